// Drag-to-paint on the workbench, in headless Chromium (a benchmark, not a
// test): for images of 640 x 480, 1920 x 1080 and 3840 x 2160 shown fitted in
// a 1280 x 820 window, with "Set" on,
//   pointer to paint  from a mouse move sent to the page to the live frame of
//                     its values painted (each move waits for its frame)
//   request to paint  from the live frame's request leaving the page to its pixels painted,
//                     one move at a time and then while dragging on ("flowing" when compared)
//   updates a second  frames of new values painted while the pointer moves every 16 ms for 2 s
//                     (moves sent by the page's own clock)
// and the server's CPU time beside the wall time of the continuous drag, the
// bytes of a frame and the machine's load average; then the same drag on the
// largest image zoomed in to 400 %, where only the part in view is rendered.
//   VITRELLE_HOST=build/bin/vitrelle-host node tests/web/live.bench.mjs
// With VITRELLE_HOST_BASE set to another build, each drag and each Play (but
// the smallest image's) runs on both in turn, three rounds, and the medians
// are printed side by side with ratios. VITRELLE_BENCH_ONLY=play skips the drags.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const HOST = process.env.VITRELLE_HOST || 'build/bin/vitrelle-host';
const BASE = process.env.VITRELLE_HOST_BASE;
const playwright = await import('playwright-core');
const { PNG } = await import('pngjs');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vitrelle-live-bench-'));

// grain: each channel also off by up to 40 levels at random, as a photo's
// grain is, which packs far worse than smooth colours.
function writeImage(width, height, grain = 0) {
  const image = new PNG({ width, height });
  let seed = 12345;
  const noise = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return grain ? ((seed >>> 16) % (2 * grain + 1)) - grain : 0;
  };
  const level = (v) => Math.max(0, Math.min(255, v));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      image.data.set([level(((x * 255 / width) | 0) + noise()), level(((y * 255 / height) | 0) + noise()),
        level(((x + y) & 255) + noise()), 255], (y * width + x) * 4);
    }
  }
  const file = path.join(work, `${width}x${height}${grain ? '-grain' : ''}.png`);
  fs.writeFileSync(file, PNG.sync.write(image));
  return file;
}

const ticks = Number(process.env.CLK_TCK || 100);
const cpu = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticks;
};

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

const args = ['--disable-gpu', '--no-first-run'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await playwright.chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args });

const median = (values) => percentile(values, 0.5);
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

async function serveImage(host, image, config, extra = []) {
  const child = spawn(host, ['serve', image, '--port', '0', '--config', config, ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve) => {
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = /Workbench on (http:\/\/\S+)/.exec(output);
      if (found) resolve(found[1]);
    });
  });
  return { child, url };
}

// One drag on a served image, fitted or zoomed in about its centre.
async function dragRun(host, image, width, height, config, zoom) {
  const { child, url } = await serveImage(host, image, config);
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const frameBytes = [];
  // A build that fetches its frames says their size in the answer's header.
  const fetchedBytes = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname === '/api/live') fetchedBytes.push(Number(response.headers()['content-length']));
  });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  if (zoom) {
    await page.evaluate(([w, h, z]) => {
      const stage = window.workbench.stage;
      const centre = stage.toClient(w / 2, h / 2);
      stage.zoomBy(z / stage.zoom, centre.x, centre.y);
    }, [width, height, zoom]);
  }
  await page.locator('.requester-panel [data-control="50"]').first().click();
  await page.evaluate(() => window.workbench.idle());
  // Within what is in view, so that every move lands on the image.
  const span = zoom ? 0.025 : 0.2;
  const from = await page.evaluate(([w, h, s]) => window.workbench.stage.toClient(w * (0.5 - s), h * (0.5 - s)), [width, height, span]);
  const to = await page.evaluate(([w, h, s]) => window.workbench.stage.toClient(w * (0.5 + s), h * (0.5 + s)), [width, height, span]);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();

  // One move at a time, each waiting for its frame.
  const pointer = [];
  const request = [];
  const parts = [];  // until the pixels are here, making them ready, painting them
  const steps = 40;
  for (let i = 1; i <= steps; i++) {
    const before = await page.evaluate(() => Number(document.querySelector('.layer-live').dataset.paints || 0));
    const started = process.hrtime.bigint();
    await page.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * (i % 2 ? i : i - 0.5)) / steps);
    await page.waitForFunction((n) => {
      const canvas = document.querySelector('.layer-live');
      const held = ['pivotX', 'pivotY'].map((name) =>
        Number.parseFloat(window.workbench.state().requester.controls.find((c) => c.name === name).text));
      const shown = canvas.dataset.values ? JSON.parse(canvas.dataset.values) : null;
      return Number(canvas.dataset.paints || 0) > n && shown && shown.x === held[0] && shown.y === held[1];
    }, before, { polling: 'raf' });
    pointer.push(Number(process.hrtime.bigint() - started) / 1e6);
    const [ms, split, bytes] = await page.evaluate(() => ['ms', 'split', 'bytes'].map((name) =>
      document.querySelector('.layer-live').dataset[name]));
    request.push(Number(ms));
    if (bytes) frameBytes.push(Number(bytes));
    parts.push((split || '0,0,0').split(',').map(Number));
  }

  // A continuous drag: a move every 16 ms for 2 s; an update is a frame of values not painted just before.
  await page.evaluate(() => {
    const canvas = document.querySelector('.layer-live');
    window.updates = 0;
    window.flowing = [];
    let last = canvas.dataset.values;
    new MutationObserver(() => {
      if (canvas.dataset.values !== last) window.updates += 1;
      last = canvas.dataset.values;
      window.flowing.push(Number(canvas.dataset.ms));
    }).observe(canvas, { attributes: true, attributeFilter: ['data-paints'] });
  });
  const cpuBefore = cpu(child.pid);
  const wallStarted = process.hrtime.bigint();
  // Sent from within the page on a clock of its own, so that the driver's round trips do not set the pace.
  await page.evaluate(async ([a, b]) => {
    const view = document.getElementById('stage-view');
    const started = performance.now();
    for (let i = 0; i < 125; i++) {
      const t = i / 125;
      view.dispatchEvent(new PointerEvent('pointermove', { clientX: b.x + (a.x - b.x) * t, clientY: b.y + (a.y - b.y) * t * t,
        pointerId: 1, pointerType: 'mouse', isPrimary: true, buttons: 1, bubbles: true }));
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, started + (i + 1) * 16 - performance.now())));
    }
  }, [from, to]);
  const wall = Number(process.hrtime.bigint() - wallStarted) / 1e9;
  const cpuUsed = cpu(child.pid) - cpuBefore;
  const paints = await page.evaluate(() => window.updates);
  const flowing = await page.evaluate(() => window.flowing);
  const size = await page.evaluate(() => [document.querySelector('.layer-live').width, document.querySelector('.layer-live').height]);
  await page.mouse.up();
  await page.evaluate(() => window.workbench.idle());
  await page.close();
  child.kill('SIGINT');
  await new Promise((resolve) => child.on('exit', resolve));
  return { pointer: median(pointer), request: median(request), pointer90: percentile(pointer, 0.9),
    request90: percentile(request, 0.9), flowing: median(flowing), rate: paints / wall, cpu: cpuUsed, wall, size,
    bytes: median(frameBytes.length ? frameBytes : fetchedBytes),
    parts: [0, 1, 2].map((k) => median(parts.map((p) => p[k]))) };
}

const line = (r) => `pointer to paint median ${r.pointer.toFixed(1)} ms, p90 ${r.pointer90.toFixed(1)} ms; request to paint ` +
  `median ${r.request.toFixed(1)} ms, p90 ${r.request90.toFixed(1)} ms (until the pixels are here ${r.parts[0].toFixed(1)}, ` +
  `laying them over the base ${r.parts[1].toFixed(1)}, paint ${r.parts[2].toFixed(1)}); dragging on: request to paint median ` +
  `${r.flowing.toFixed(1)} ms, ${r.rate.toFixed(1)} updates/s; ` +
  `${(r.bytes / 1e6).toFixed(2)} MB a frame; server CPU ${r.cpu.toFixed(2)} s in ${r.wall.toFixed(2)} s wall`;

// Both builds in turn, three rounds: the medians of each named figure, and this build's over the
// base's; gives the medians' picker for the caller's own lines.
async function inTurn(what, runOne, names) {
  const runs = { base: [], head: [] };
  for (let round = 0; round < 3; round++) {
    runs.base.push(await runOne(BASE));
    runs.head.push(await runOne(HOST));
  }
  const pick = (build, name) => median(runs[build].map((r) => r[name]));
  for (const name of names) {
    const base = pick('base', name);
    const head = pick('head', name);
    console.log(`compare: ${what} ${name}: base ${base.toFixed(2)}, this ${head.toFixed(2)}` +
      `${base ? `, ratio ${(head / base).toFixed(2)}` : ''}`);
  }
  return pick;
}

async function compare(image, width, height, config, zoom) {
  const what = `${width}x${height}${zoom ? ` at ${zoom * 100} %` : ''}`;
  const pick = await inTurn(what, (host) => dragRun(host, image, width, height, config, zoom),
    ['request', 'flowing', 'pointer', 'rate', 'cpu']);
  console.log(`compare: ${what} bytes a frame: base ${pick('base', 'bytes')}, this ${pick('head', 'bytes')}; load ${load()}`);
}

// Play of 96 frames at fps, keys that change every frame.
async function play(host, width, height, image, config, fps) {
  const keys = path.join(work, `play-${width}.keys`);
  fs.writeFileSync(keys, `0 Angle 0\n95 Angle 180\n0 Position ${width * 0.3} ${height * 0.4}\n95 Position ${width * 0.7} ${height * 0.6}\n`);
  const player = spawn(host, ['serve', image, '--port', '0', '--config', config, '--keys', keys, '--frames', '96',
    '--fps', String(fps)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const playUrl = await new Promise((resolve) => {
    let output = '';
    player.stdout.on('data', (chunk) => {
      output += chunk;
      const found = /Workbench on (http:\/\/\S+)/.exec(output);
      if (found) resolve(found[1]);
    });
  });
  const tab = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  await tab.goto(playUrl);
  await tab.waitForSelector('body[data-ready="true"]');
  await tab.evaluate(() => window.workbench.idle());
  await tab.evaluate(() => {
    window.paintedFrames = [];
    const canvas = document.querySelector('.layer-live');
    new MutationObserver(() => window.paintedFrames.push([performance.now(), canvas.dataset.frame, canvas.dataset.format,
      Number(canvas.dataset.bytes)])).observe(canvas, { attributes: true, attributeFilter: ['data-paints'] });
  });
  const playCpu = cpu(player.pid);
  const playStarted = process.hrtime.bigint();
  await tab.keyboard.press('k');
  await tab.waitForFunction(() => window.workbench.state().playback.playing);
  await tab.waitForFunction(() => !window.workbench.state().playback.playing, null, { timeout: 60000 });
  const playWall = Number(process.hrtime.bigint() - playStarted) / 1e9;
  const painted = await tab.evaluate(() => window.paintedFrames);
  const distinct = new Set(painted.map(([, frame]) => frame)).size;
  // The rate while the timeline moves: from its first frame after the one Play starts on (which
  // is on screen through the wait before the timeline moves), n frames making n - 1 intervals.
  const moving = painted.filter(([, frame]) => frame !== '0');
  const span = (moving.at(-1)[0] - moving[0][0]) / 1000;
  const movingDistinct = new Set(moving.map(([, frame]) => frame)).size;
  const dropped = await tab.locator('.layer-live').getAttribute('data-dropped');
  // How many were painted from the frames the host sent ahead, and their size as sent.
  const ahead = painted.filter(([, , format]) => format === 'played ahead');
  const r = { distinct, rate: (movingDistinct - 1) / span, dropped: Number(dropped), cpu: cpu(player.pid) - playCpu, wall: playWall,
    ahead: ahead.length, sent: ahead.length ? median(ahead.map(([, , , bytes]) => bytes)) : 0 };
  await tab.close();
  player.kill('SIGINT');
  await new Promise((resolve) => player.on('exit', resolve));
  return r;
}

const playLine = (r) => `${r.distinct} of 96 frames painted, ${r.rate.toFixed(1)} distinct frames a second, ${r.dropped} dropped, ` +
  `${r.ahead} painted from frames sent ahead (${(r.sent / 1e6).toFixed(2)} MB each); ` +
  `server CPU ${r.cpu.toFixed(2)} s in ${r.wall.toFixed(2)} s wall`;

// Play on both builds in turn, three rounds.
async function comparePlay(width, height, image, config, fps, kind = '') {
  const what = `play ${width}x${height}${kind} at ${fps} fps`;
  await inTurn(what, (host) => play(host, width, height, image, config, fps), ['rate', 'dropped', 'cpu', 'sent']);
  console.log(`compare: ${what}; load ${load()}`);
}

for (const [width, height] of [[640, 480], [1920, 1080], [3840, 2160]]) {
  const image = writeImage(width, height);
  const config = path.join(work, `config-${width}`);
  fs.mkdirSync(config);
  const zooms = process.env.VITRELLE_BENCH_ONLY === 'play' ? [] : width === 3840 ? [0, 4] : [0];
  for (const zoom of zooms) {
    if (BASE) {
      await compare(image, width, height, config, zoom);
      continue;
    }
    const r = await dragRun(HOST, image, width, height, config, zoom);
    console.log(`live: ${width}x${height}${zoom ? ` at ${zoom * 100} %` : ''} shown at ${r.size[0]}x${r.size[1]}: ${line(r)}; ` +
      `load ${load()}`);
  }
  for (const fps of width === 3840 ? [24, 30] : [24]) {
    if (BASE) {
      if (width > 640) await comparePlay(width, height, image, config, fps);
      continue;
    }
    const r = await play(HOST, width, height, image, config, fps);
    console.log(`play: ${width}x${height} at ${fps} fps asked: ${playLine(r)}; load ${load()}`);
  }
}
// The largest at the highest rate again, on a grainy image.
{
  const image = writeImage(3840, 2160, 40);
  const config = path.join(work, 'config-grain');
  fs.mkdirSync(config);
  if (BASE) {
    await comparePlay(3840, 2160, image, config, 30, ' grainy');
  } else {
    const r = await play(HOST, 3840, 2160, image, config, 30);
    console.log(`play: 3840x2160 grainy at 30 fps asked: ${playLine(r)}; load ${load()}`);
  }
}
await browser.close();
fs.rmSync(work, { recursive: true, force: true });
