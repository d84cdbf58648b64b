// The workbench as a person uses it, in headless Chromium: vitrelle-host serve
// on the bundled chart, the page driven with the mouse and the keyboard.
//   VITRELLE_HOST       the vitrelle-host program
//   VITRELLE_SAMPLE     the image to serve (640 x 480)
//   VITRELLE_ARTIFACTS  where the screenshots go
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HOST = process.env.VITRELLE_HOST;
const SAMPLE = process.env.VITRELLE_SAMPLE;
const ARTIFACTS = process.env.VITRELLE_ARTIFACTS || path.join(os.tmpdir(), 'vitrelle-web-artifacts');
const SKIP = 77;

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  return null;
}

// Without a browser the tests cannot run; CI must have one, a developer may not.
const CHROMIUM = onPath('chromium') || onPath('chromium-browser');
let playwright;
let PNG;
try {
  playwright = await import('playwright-core');
  ({ PNG } = await import('pngjs'));
} catch {
  playwright = null;
}
if (!HOST || !SAMPLE) {
  console.error('VITRELLE_HOST and VITRELLE_SAMPLE must be set');
  process.exit(2);
}
if (!CHROMIUM || !playwright) {
  const missing = !CHROMIUM ? 'chromium is not on PATH' : 'npm ci has not been run in tests/web';
  if (process.env.CI) {
    console.error(`browser tests cannot run: ${missing}`);
    process.exit(1);
  }
  console.error(`skipped: ${missing}`);
  process.exit(SKIP);
}

const children = [];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vitrelle-web-'));
fs.mkdirSync(ARTIFACTS, { recursive: true });

// Starts vitrelle-host serve and waits for the address it prints, token and all.
function serve(name, extra = [], { port = '0', image = SAMPLE } = {}) {
  const config = path.join(work, `${name}-config`);
  fs.mkdirSync(config, { recursive: true });
  const child = spawn(HOST, ['serve', image, '--port', port, '--config', config, ...extra],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let output = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = /Workbench on (http:\/\/\S+)/.exec(output);
      if (found) resolve(found[1]);
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    exited.then(() => reject(new Error(`serve exited early:\n${output}`)));
  });
  return { child, url, exited, output: () => output };
}

async function launch() {
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium refuses to run as root with its sandbox; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return playwright.chromium.launchPersistentContext(fs.mkdtempSync(path.join(work, 'profile-')), {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: true,
    args,
    viewport: { width: 1280, height: 820 },
    acceptDownloads: true,
  });
}

async function openPage(context, url) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  return page;
}

// The printed address without its token, and the token itself.
const baseOf = (printed) => `${new URL(printed).origin}/`;
const tokenOf = (printed) => new URL(printed).searchParams.get('token');

const settle = (page) => page.evaluate(() => window.workbench.idle());
const state = (page) => page.evaluate(() => window.workbench.state());
const control = (page, id) => page.locator(`.requester-panel [data-control="${id}"]`).first();
const field = (page, id) => page.locator(`#control-${id}`);
const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });

async function imageBytes(page, selector) {
  const base64 = await page.evaluate(async (css) => {
    const image = document.querySelector(css);
    const bytes = new Uint8Array(await (await fetch(image.currentSrc)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return text;
  }, selector);
  return Buffer.from(base64, 'latin1');
}

// Waits until the <img> shows the host's latest picture, then reads its pixels.
async function shownPixels(page, selector) {
  await page.waitForFunction((css) => {
    const image = document.querySelector(css);
    return image && image.complete && image.naturalWidth > 0 && image.dataset.src && image.dataset.shown === image.dataset.src;
  }, selector);
  return PNG.sync.read(await imageBytes(page, selector));
}

function assertSamePixels(actual, expected, what) {
  assert.equal(actual.width, expected.width, `${what}: width`);
  assert.equal(actual.height, expected.height, `${what}: height`);
  if (!actual.data.equals(expected.data)) {
    let first = -1;
    let count = 0;
    for (let i = 0; i < actual.data.length; i += 4) {
      if (actual.data.readUInt32BE(i) !== expected.data.readUInt32BE(i)) {
        if (first < 0) first = i / 4;
        count += 1;
      }
    }
    assert.fail(`${what}: ${count} pixels differ, the first at (${first % actual.width}, ${Math.floor(first / actual.width)})`);
  }
}

// What `vitrelle-host apply` writes for these values: the image and the preview.
function applyByCommandLine(name, [x, y], angle, fade, extra = []) {
  const out = path.join(work, `${name}.png`);
  const preview = path.join(work, `${name}-preview.png`);
  const config = path.join(work, `${name}-config`);
  fs.mkdirSync(config, { recursive: true });
  execFileSync(HOST, ['apply', SAMPLE, out, '--pivot', `${x},${y}`, '--angle', String(angle), '--fade', String(fade),
    '--preview', preview, '--config', config, ...extra]);
  return { image: PNG.sync.read(fs.readFileSync(out)), preview: PNG.sync.read(fs.readFileSync(preview)) };
}

// Waits until the canvas shows the result of the host's current state, then reads its pixels.
async function resultPixels(p) {
  await settle(p);
  await p.waitForFunction(() => {
    const shown = window.workbench.state();
    const image = document.querySelector('.layer-result');
    return !shown.result.pending && shown.result.frame === shown.frame && image.dataset.shown === shown.result.url &&
      image.complete && image.naturalWidth > 0;
  });
  return PNG.sync.read(await imageBytes(p, '.layer-result'));
}

// The result `vitrelle-host apply` gives for the values the keys have at the page's frame.
async function assertResultIsApply(p, name, what) {
  const { mirror } = await state(p);
  const expected = applyByCommandLine(name, mirror.position, mirror.angle[0], mirror.fade[0]);
  assertSamePixels(await resultPixels(p), expected.image, what);
}

function keysAt(snapshot, frame) {
  return Object.fromEntries(snapshot.tracks.map((track) => [track.name, track.keys.find((k) => k.frame === frame)?.values]));
}

// Drags on the canvas between two image positions, in steps.
async function drag(page, from, to, { ctrl = false } = {}) {
  const [a, b] = await page.evaluate(([p, q]) => [window.workbench.stage.toClient(...p), window.workbench.stage.toClient(...q)], [from, to]);
  if (ctrl) await page.keyboard.down('Control');
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
  if (ctrl) await page.keyboard.up('Control');
  await settle(page);
}

async function ghostLines(page) {
  return page.$$eval('.ghosts .lines line', (lines) => lines.map((line) =>
    ['x1', 'y1', 'x2', 'y2'].map((name) => Number(line.getAttribute(name)))));
}

let server;
let context;
let page;
let url;

before(async () => {
  server = serve('main');
  url = await server.url;
  context = await launch();
  page = await openPage(context, url);
});

after(async () => {
  if (context) await context.close();
  // Whatever a failed test left running.
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
});

test('the panel shows every control the plug-in laid out, with its built-in texts', async () => {
  const snapshot = await state(page);
  const requester = snapshot.requester;
  assert.equal(await page.locator('.requester-title').textContent(), 'Vitrelle');
  assert.deepEqual(await page.locator('.requester-panel').evaluate((e) => [e.offsetWidth, e.offsetHeight]), [185, 337]);
  assert.equal(requester.controls.length, 14);
  for (const c of requester.controls) {
    const element = control(page, c.id);
    assert.equal(await element.getAttribute('data-kind'), c.kind, `kind of control ${c.id}`);
    if (c.kind === 'checkbox') continue;  // placed by its box, its text before it
    const box = await element.evaluate((e) => [e.offsetLeft, e.offsetTop, e.offsetWidth, e.offsetHeight]);
    assert.deepEqual(box.slice(0, 2), [c.x, c.y], `position of control ${c.id}`);
    if (c.width) assert.equal(box[2], c.width, `width of control ${c.id}`);
    if (c.height) assert.equal(box[3], c.height, `height of control ${c.id}`);
  }
  const setHelp = 'Click here to Set your parameters on screen\n' + '\t'.repeat(16) +
    'left mouse button to move X and Y pivot\n' + '\t'.repeat(16) + 'CTRL + left mouse button to change to angle';
  const fields = [
    [20, 'Pivot X', '', '320.00', 'Mirror pivot on X axis'],
    [30, 'Pivot Y', '', '240.00', 'Mirror pivot on Y axis'],
    [40, 'Angle', '°', '0.00', 'Mirror angle in degrees'],
    [45, 'Fade', '%', '100.00', 'Mirror opacity in per cent'],
  ];
  for (const [id, label, unit, text, help] of fields) {
    assert.equal(await page.locator(`[data-label-for="${id}"]`).textContent(), label);
    assert.equal(await control(page, id).locator('.suffix').textContent(), unit);
    assert.equal(await field(page, id).inputValue(), text);
    assert.equal(await field(page, id).getAttribute('title'), help);
  }
  const buttons = [
    [50, 'Set', setHelp],
    [10, 'Apply Filter', 'Click hete to Apply the mirror filter'],
    [80, 'Preview', 'Click here to see a preview !'],
    [70, '', 'This is your preview'],
  ];
  for (const [id, text, help] of buttons) {
    assert.equal((await control(page, id).textContent()).trim(), text);
    assert.equal(await control(page, id).getAttribute('title'), help);
  }
  assert.equal(await control(page, 50).getAttribute('aria-pressed'), 'false');
  assert.equal(await control(page, 80).locator('input').isChecked(), true);
  assert.equal(await page.locator('.picture img').isVisible(), true);
  await shot(page, '1-start');
});

let source;
let pictureBefore;

test('typing 12a5 in Pivot X leaves 125, one text change a keystroke; a pause confirms it and the canvas shows the result', async () => {
  source = await shownPixels(page, '.layer-image');
  assertSamePixels(await resultPixels(page), applyByCommandLine('opened', [320, 240], 0, 1).image, 'result at the start');
  pictureBefore = await control(page, 70).locator('img').getAttribute('data-src');
  const before = (await state(page)).log.at(-1).n;
  await field(page, 20).click({ clickCount: 3 });
  await page.keyboard.type('12a5');
  await settle(page);
  // The field keeps the typing while it has the focus, though the plug-in rewrote the value.
  assert.equal(await field(page, 20).inputValue(), '125');
  const snapshot = await state(page);
  const calls = snapshot.calls.filter((e) => e.n > before && e.name === 'PI_Msg');
  assert.deepEqual(calls.map((e) => [e.code, ...e.words.slice(2)]),
    [...Array(4).fill([106, 20, 0, 0, 0, 0]), [201, 20, 0, 0, 0, 0]]);
  // The letter was taken out before the 5 came, and the commit read 125.
  assert.deepEqual(keysAt(snapshot, 0).Position, [125, 240, 0]);
  await assertResultIsApply(page, 'typed', 'result after typing');
});

test('Enter commits: the field and the preview follow the host\'s notification', async () => {
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await field(page, 20).inputValue(), '125.00');
  const snapshot = await state(page);
  assert.deepEqual(keysAt(snapshot, 0).Position, [125, 240, 0]);
  assert.notEqual(await control(page, 70).locator('img').getAttribute('data-src'), pictureBefore);
  const expected = applyByCommandLine('committed', [125, 240], 0, 1);
  assertSamePixels(await shownPixels(page, '.picture img'), expected.preview, 'preview');
  await shot(page, '2-committed');
});

test('with Set on, drags move the pivot and the guide lines, CTRL-drags turn the angle, releases write keys', async () => {
  const tick = page.locator('.ruler .tick', { hasText: /^10$/ });
  await tick.click();
  await settle(page);
  assert.equal(await page.locator('#timeline').getAttribute('data-frame'), '10');

  await control(page, 50).click();
  await settle(page);
  assert.equal(await control(page, 50).getAttribute('aria-pressed'), 'true');
  let snapshot = await state(page);
  assert.equal(snapshot.ghostSegments.length, 6);
  assert.deepEqual(await ghostLines(page), snapshot.ghostSegments);
  assert.deepEqual(snapshot.ghostSegments[1], [115, 240, 135, 240]);  // the pivot's cross

  await drag(page, [200, 300], [230, 260]);
  assert.equal(await field(page, 20).inputValue(), '155.00');
  assert.equal(await field(page, 30).inputValue(), '200.00');
  snapshot = await state(page);
  assert.deepEqual(await ghostLines(page), snapshot.ghostSegments);
  assert.deepEqual(snapshot.ghostSegments[1], [145, 200, 165, 200]);

  // From right of the pivot to above it: the angle of the pointer's direction to the pivot.
  await drag(page, [185, 200], [155, 170], { ctrl: true });
  assert.equal(await field(page, 40).inputValue(), '270.00');
  snapshot = await state(page);
  assert.deepEqual(await ghostLines(page), snapshot.ghostSegments);

  // The keys hold the values the fields show (the angle's constant is not quite pi).
  const keys = keysAt(snapshot, 10);
  const shown = { Position: [155, 200, 0], Angle: [270], Fade: [1] };
  for (const [track, values] of Object.entries(shown)) {
    const mark = page.locator(`.key[data-track="${track}"][data-frame="10"]`);
    assert.equal(await mark.isVisible(), true, `${track} key on the timeline`);
    const marked = JSON.parse(await mark.getAttribute('data-values'));
    assert.deepEqual(marked, keys[track]);
    assert.deepEqual(marked.map((v) => v.toFixed(2)), values.map((v) => v.toFixed(2)), `${track} key`);
  }
  assert.equal(await page.locator('.key[data-track="Position"][data-frame="0"]').count(), 1);
  await assertResultIsApply(page, 'dragged', 'result after dragging');
  await shot(page, '3-editing');
});

test('with Set on, a hover reports nothing and writes no key', async () => {
  const before = await state(page);
  const from = await page.evaluate(() => window.workbench.stage.toClient(100, 100));
  await page.mouse.move(from.x, from.y);
  await page.mouse.move(from.x + 120, from.y + 80, { steps: 10 });
  await settle(page);
  const after = await state(page);
  assert.equal(after.screenHeld, true);
  assert.deepEqual(after.tracks, before.tracks);
  const last = before.calls.at(-1).n;
  assert.deepEqual(after.calls.filter((e) => e.n > last), []);
  // Nor may any other client report a release without a press.
  const port = Number(new URL(url).port);
  const refused = await request(port, { method: 'POST', target: '/api/event', headers: { 'Content-Type': 'application/json' },
    body: '{"type":"mouse","x":10,"y":10,"held":false,"ctrl":false}' });
  assert.equal(refused.status, 400);
  assert.deepEqual((await state(page)).tracks, before.tracks);
});

test('scrubbing shows each frame\'s result: the values between keys, the mirror line, before and after', async () => {
  const lane = await page.locator('.ruler').boundingBox();
  await page.mouse.move(lane.x + lane.width * (2.5 / 30), lane.y + 8);
  await page.mouse.down();
  await page.mouse.move(lane.x + lane.width * (5.5 / 30), lane.y + 8, { steps: 5 });
  await page.mouse.up();
  await settle(page);
  const snapshot = await state(page);
  assert.equal(snapshot.frame, 5);
  // Halfway between the keys of frames 0 and 10.
  assert.deepEqual(snapshot.mirror.position, [140, 220, 0]);
  assert.deepEqual(snapshot.mirror.angle, keysAt(snapshot, 10).Angle);  // before its only key: that key's value
  assert.deepEqual(JSON.parse(await page.locator('.ghosts .mirror').getAttribute('data-values')).slice(0, 2), [140, 220]);
  assert.equal(await page.locator('.ghosts .mirror').isVisible(), true);
  await assertResultIsApply(page, 'scrubbed', 'result after scrubbing');

  assert.equal(await page.locator('.stage-view').getAttribute('data-showing'), 'result');
  await page.locator('.stage-view').hover();
  await page.keyboard.down('b');
  assert.equal(await page.locator('.stage-view').getAttribute('data-showing'), 'image');
  assert.equal(await page.locator('.layer-result').isHidden(), true);
  await page.keyboard.up('b');
  assert.equal(await page.locator('.layer-result').isVisible(), true);
  await page.locator('#show-split').click();
  assert.equal(await page.locator('.stage-view').getAttribute('data-showing'), 'split');
  assert.equal(await page.locator('.layer-result').evaluate((e) => e.style.clipPath), 'inset(0px 0px 0px 50%)');
  await shot(page, '3b-split');
  await page.locator('#show-split').click();
  await page.locator('#show-mirror').click();
  assert.equal(await page.locator('.ghosts .mirror').isHidden(), true);
  await page.locator('#show-mirror').click();
  await page.locator('.ruler .tick', { hasText: /^10$/ }).click();
  await settle(page);
});

test('"Apply Filter" shows exactly what vitrelle-host apply writes; undo returns the source; the download is the result', async () => {
  const keys = keysAt(await state(page), 10);
  const expected = applyByCommandLine('applied', keys.Position, keys.Angle[0], keys.Fade[0]);
  await control(page, 10).click();
  await settle(page);
  assert.equal(await page.locator('.layer-image').getAttribute('data-applied'), 'true');
  assertSamePixels(await shownPixels(page, '.layer-image'), expected.image, 'canvas after Apply Filter');
  await shot(page, '4-applied');
  // The live result is what a second Apply would make of the image now.
  const twice = await resultPixels(page);
  await page.keyboard.press('Control+z');
  await settle(page);
  assertSamePixels(await shownPixels(page, '.layer-image'), source, 'canvas after Ctrl+Z of the Apply');
  assert.equal(await page.locator('#undo').isDisabled(), true);
  assertSamePixels(await resultPixels(page), expected.image, 'result of the source again');
  await page.keyboard.press('Control+Shift+z');
  await settle(page);
  assertSamePixels(await shownPixels(page, '.layer-image'), expected.image, 'canvas after Ctrl+Shift+Z');
  assertSamePixels(await resultPixels(page), twice, 'result after the redo');

  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
  assert.equal(download.suggestedFilename(), `${path.parse(SAMPLE).name}-mirrored.png`);
  assertSamePixels(PNG.sync.read(fs.readFileSync(await download.path())), expected.image, 'downloaded PNG');

  await page.locator('#undo').click();
  await settle(page);
  assertSamePixels(await shownPixels(page, '.layer-image'), source, 'canvas after undo');
  assert.equal(await page.locator('#undo').isDisabled(), true);
  // Nothing applied: the source's own name.
  const [unchanged] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
  assert.equal(unchanged.suggestedFilename(), `${path.parse(SAMPLE).name}.png`);
});

test('a second tab shows the same state and follows the first', async () => {
  const second = await openPage(context, url);
  const view = async (p) => ({
    fields: await Promise.all([20, 30, 40, 45].map((id) => field(p, id).inputValue())),
    set: await control(p, 50).getAttribute('aria-pressed'),
    ghosts: await ghostLines(p),
    frame: await p.locator('#timeline').getAttribute('data-frame'),
    keys: await p.$$eval('.key', (marks) => marks.map((m) => [m.dataset.track, m.dataset.frame, m.dataset.values])),
    picture: await control(p, 70).locator('img').getAttribute('data-src'),
  });
  assert.deepEqual(await view(second), await view(page));

  const pictureBefore = (await view(second)).picture;
  await control(second, 46).locator('.arrow-down').click();
  await settle(second);
  assert.equal(await field(second, 45).inputValue(), '99.00');
  const pictureAfter = (await view(second)).picture;
  assert.notEqual(pictureAfter, pictureBefore);
  await page.waitForFunction((src) => document.querySelector('#control-45').value === '99.00' &&
    document.querySelector('.picture img').dataset.shown === src, pictureAfter);
  assert.deepEqual(await view(page), await view(second));
  await shot(second, '5-second-tab');
  await second.close();
});

test('the angle dial turns in whole degrees while dragged and lets go with a commit; Reset restores the defaults', async () => {
  const before = (await state(page)).calls.at(-1).n;
  const angle = Number(await field(page, 40).inputValue());
  const knob = await page.locator('.dial-knob').boundingBox();
  const centre = { x: knob.x + knob.width / 2, y: knob.y + knob.height / 2 };
  await page.mouse.move(centre.x, centre.y);
  await page.mouse.down();
  await page.mouse.move(centre.x + 40, centre.y, { steps: 8 });  // pointing at 0 degrees
  await settle(page);
  assert.equal(await page.locator('#dial-popover').isVisible(), true);
  await shot(page, '6-dial');
  await page.mouse.move(centre.x, centre.y - 40, { steps: 8 });  // on round to 90
  await page.mouse.up();
  await settle(page);
  assert.equal(await page.locator('#dial-popover').isHidden(), true);
  // The shortest way round to 0 degrees, then a quarter turn on.
  const stepped = Math.round(((((0 - angle) % 360) + 540) % 360) - 180) + 90;
  const turned = angle + stepped;
  assert.equal(await field(page, 40).inputValue(), turned.toFixed(2));
  const snapshot = await state(page);
  const calls = snapshot.calls.filter((e) => e.n > before && e.name === 'PI_Msg').map((e) => e.words);
  assert.deepEqual(calls[0].slice(0, 1).concat(calls[0].slice(2)), [200, 41, 0, 0, 0, 0]);
  assert.deepEqual(calls.at(-1).slice(0, 1).concat(calls.at(-1).slice(2)), [201, 41, 0, 0, 0, 0]);
  const steps = calls.slice(1, -1);
  assert.ok(steps.every((w) => w[0] === 212 && w[2] === 41 && Number.isInteger(w[3])));
  assert.equal(steps.reduce((sum, w) => sum + w[3], 0), stepped);
  assert.equal(Number(await page.locator('.dial-knob').getAttribute('data-dial')).toFixed(2), turned.toFixed(2));
  assert.equal(keysAt(snapshot, 10).Angle[0].toFixed(2), turned.toFixed(2));

  await page.locator('.requester-reset').click();
  await settle(page);
  assert.deepEqual(await Promise.all([20, 30, 40, 45].map((id) => field(page, id).inputValue())),
    ['320.00', '240.00', '0.00', '100.00']);
  assert.deepEqual(keysAt(await state(page), 10), { Position: [320, 240, 0], Angle: [0], Fade: [1] });
});

// A request as a local process would send it, with the session's token unless told otherwise.
function request(port, { method = 'GET', target = '/api/state', headers = {}, body, token = tokenOf(url) } = {}) {
  return new Promise((resolve, reject) => {
    const sent = http.request({ host: '127.0.0.1', port, method, path: target,
      headers: { Host: `127.0.0.1:${port}`, ...(token ? { 'X-Vitrelle-Token': token } : {}), ...headers } }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, text, headers: response.headers }));
    });
    sent.on('error', reject);
    if (body !== undefined) sent.write(body);
    sent.end();
  });
}

// The host's own state, not a page's copy, which may lag behind it.
const hostState = async (port) => JSON.parse((await request(port)).text);

// The host's state once it has nothing left to do by itself: past the requests
// it renders the live result on its own, and publishes that as a new version.
async function quietHostState(port) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const shown = await hostState(port);
    if (!shown.result.pending && !shown.playback.playing && !shown.render.active) return shown;
    assert.ok(Date.now() < deadline, 'the host settles');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('other sites, other host names and malformed requests are refused, and the session goes on', async () => {
  const port = Number(new URL(url).port);
  const json = { 'Content-Type': 'application/json' };
  const post = (body, headers = {}) => ({ method: 'POST', target: '/api/event', headers: { ...json, ...headers }, body });
  const cases = [
    ['a foreign Origin', post('{"type":"refresh"}', { Origin: 'http://evil.example' }), 403],
    ['another port\'s Origin', post('{"type":"refresh"}', { Origin: `http://127.0.0.1:${port + 1}` }), 403],
    ['a cross-site fetch', post('{"type":"refresh"}', { 'Sec-Fetch-Site': 'cross-site' }), 403],
    ['a rebound host name', { headers: { Host: `evil.example:${port}` } }, 403],
    ['a form post', post('type=refresh', { 'Content-Type': 'application/x-www-form-urlencoded' }), 415],
    ['no JSON', post('{"type":'), 400],
    ['an unknown type', post('{"type":"format-disk"}'), 400],
    ['a control the requester lacks', post('{"type":"commit","control":99}'), 400],
    ['a text for an arrow control', post('{"type":"text","control":21,"text":"1"}'), 400],
    ['a step out of range', post('{"type":"step","control":21,"step":100000}'), 400],
    ['a position out of range', post('{"type":"mouse","x":1e9,"y":0,"held":true,"ctrl":false}'), 400],
    ['a text too long', post(JSON.stringify({ type: 'text', control: 20, text: '1'.repeat(401) })), 400],
    ['a control character', post(JSON.stringify({ type: 'text', control: 20, text: '1\n2' })), 400],
    ['an extra member', post('{"type":"reset","file":"/etc/passwd"}'), 400],
    ['a frame past the timeline', post('{"type":"frame","frame":30}'), 400],
    ['a path out of the page', { target: '/..%2f..%2fetc%2fpasswd' }, 404],
    ['a path into the tree', { target: '/api/picture/..%2f..%2fetc%2fpasswd.png' }, 404],
  ];
  await settle(page);
  const version = (await quietHostState(port)).version;
  for (const [what, options, status] of cases) {
    assert.equal((await request(port, options)).status, status, what);
  }
  assert.equal((await hostState(port)).version, version, 'no refused request reached the plug-in');

  // A page of another origin, in the browser: its request is stopped before it is sent.
  const foreign = await openPage(context, url.replace('127.0.0.1', 'localhost'));
  const outcome = await foreign.evaluate(async (target) => {
    try {
      const response = await fetch(`${target}api/event`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: '{"type":"reset"}' });
      return `answered ${response.status}`;
    } catch (error) {
      return 'refused';
    }
  }, baseOf(url));
  assert.equal(outcome, 'refused');
  await foreign.close();
  assert.equal((await hostState(port)).version, version);

  const ok = await request(port, post('{"type":"refresh"}', { Origin: `http://127.0.0.1:${port}` }));
  assert.equal(ok.status, 200);
  assert.ok(JSON.parse(ok.text).version > version);
});

test('without the session\'s token every request gets 401, its update channel too; no cookie is set', async () => {
  const port = Number(new URL(url).port);
  const token = tokenOf(url);
  const json = { 'Content-Type': 'application/json' };
  // What another local process could send: the right Host and Origin, but no token.
  const stolen = { ...json, Origin: `http://127.0.0.1:${port}`, 'Sec-Fetch-Site': 'same-origin' };
  const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
  const cases = [
    ['the page', { target: '/', token: null }],
    ['the page by name', { target: '/index.html', token: null }],
    ['the state', { token: null }],
    ['the download', { target: '/api/download.png', token: null }],
    ['an action with a stolen Host and Origin', { method: 'POST', target: '/api/event', headers: stolen,
      body: '{"type":"reset"}', token: null }],
    ['quit', { method: 'POST', target: '/api/quit', headers: stolen, body: '{}', token: null }],
    ['the update channel', { target: '/api/updates', headers: upgrade, token: null }],
    ['the update channel with a wrong token', { target: '/api/updates', token: null,
      headers: { ...upgrade, 'Sec-WebSocket-Protocol': `vitrelle, token.${'0'.repeat(64)}` } }],
    ['a wrong token', { token: '0'.repeat(64) }],
    ['the token shortened', { token: token.slice(0, 63) }],
    ['the token as a cookie', { token: null, headers: { Cookie: `vitrelle-${port}=${token}; token=${token}` } }],
    ['the token in an API address', { target: `/api/state?token=${token}`, token: null }],
    ['a wrong token in the address', { target: `/?token=${'0'.repeat(64)}`, token: null }],
  ];
  const version = (await quietHostState(port)).version;
  for (const [what, options] of cases) assert.equal((await request(port, options)).status, 401, what);
  assert.equal((await hostState(port)).version, version, 'nothing reached the plug-in');
  assert.equal(server.child.exitCode, null, 'the workbench goes on');

  // The page's scripts hold nothing of the session; the page itself comes only with the token, and sets no cookie.
  assert.equal((await request(port, { target: '/main.js', token: null })).status, 200);
  const opened = await request(port, { target: `/?token=${token}`, token: null });
  assert.equal(opened.status, 200);
  assert.equal(opened.headers['set-cookie'], undefined);
  assert.deepEqual(await context.cookies(), []);
});

test('another server on another loopback port, visited after the workbench, is sent nothing that opens it', async () => {
  const port = Number(new URL(url).port);
  const token = tokenOf(url);
  const heard = [];
  const other = http.createServer((incoming, answer) => {
    heard.push({ url: incoming.url, headers: incoming.headers });
    answer.writeHead(200, { 'Content-Type': 'text/html' });
    answer.end('<!doctype html><title>other</title><link rel="icon" href="/favicon.ico"><img src="/picture.png">');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const otherBase = `http://127.0.0.1:${other.address().port}/`;
  try {
    // As the user would: the workbench in a tab, then the other server's page, in that tab and in a new one.
    const tab = await openPage(context, url);
    await tab.goto(otherBase);
    await tab.waitForLoadState('load');
    const fresh = await context.newPage();
    await fresh.goto(`${otherBase}again`);
    await fresh.waitForLoadState('load');
    await fresh.close();
    await tab.close();
  } finally {
    await new Promise((resolve) => other.close(resolve));
  }
  assert.ok(heard.length >= 2, 'the other server was visited');
  const everything = JSON.stringify(heard);
  assert.ok(!everything.includes(token), 'the token never reached the other server');
  // Whatever it heard, replayed against the workbench, opens nothing.
  for (const { url: target, headers } of heard) {
    const replayed = { ...headers, host: `127.0.0.1:${port}` };
    for (const api of ['/', '/api/state', '/api/image.png', `/api${target}`]) {
      const answer = await request(port, { target: api, headers: replayed, token: null });
      assert.equal(answer.status, 401, `${api} with the headers sent to ${target}`);
    }
  }
});

test('no memory address reaches the page: host handles are short names', async () => {
  const snapshot = await state(page);
  const large = [];
  JSON.stringify(snapshot, (key, value) => {
    if (typeof value === 'number' && Math.abs(value) > 2 ** 31) large.push([key, value]);
    return value;
  });
  assert.deepEqual(large, []);
  // The host's buffers and handles in the messages: named, one name an address.
  const named = snapshot.log.flatMap((e) => e.words.filter((w) => typeof w === 'string'));
  assert.ok(named.length > 0);
  for (const name of named) assert.match(name, /^#\d{1,4}$/);
});

test('sixteen tabs stay live and follow one edit within a second', async () => {
  const tabs = [];
  for (let i = 0; i < 16; i++) tabs.push(await openPage(context, url));
  const fade = Number(await field(tabs[0], 45).inputValue());
  const expected = (fade - 1).toFixed(2);
  const started = Date.now();
  await tabs[15].evaluate(() => window.workbench.connection.send({ type: 'step', control: 46, step: -1 }));
  // The page open since the start follows too.
  await Promise.all([...tabs, page].map((tab) => tab.waitForFunction(
    (text) => document.querySelector('#control-45').value === text, expected, { timeout: 1000 })));
  console.log(`16 tabs and the first page showed the edit after ${Date.now() - started} ms`);
  for (const tab of [...tabs, page]) assert.equal(await tab.locator('#status').textContent(), 'Connected');
  for (const tab of tabs) await tab.close();
  await field(page, 45).fill(fade.toFixed(2));
  await page.keyboard.press('Enter');
  await settle(page);
});

test('a second workbench cannot take the port of the first', async () => {
  const port = new URL(url).port;
  const second = spawn(HOST, ['serve', SAMPLE, '--port', port, '--config', path.join(work, 'second-config')],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  second.stderr.on('data', (chunk) => { output += chunk; });
  const code = await new Promise((resolve) => second.on('exit', resolve));
  assert.equal(code, 1);
  assert.match(output, /cannot listen/);
});

test('closing the requester with the reopen choice, and opening it again', async () => {
  await page.locator('.requester-close').click();
  await page.locator('#close-reopen').check();
  await page.locator('#close-confirm').click();
  await settle(page);
  assert.equal(await page.locator('#requester').isHidden(), true);
  const closed = (await state(page)).calls.filter((e) => e.name === 'PI_Msg' && e.code === 101).at(-1);
  assert.equal(closed.words[6], 1);
  await page.locator('#open-requester').click();
  await settle(page);
  assert.equal(await page.locator('#requester').isVisible(), true);
  assert.equal(await field(page, 40).inputValue(), '0.00');
});

test('Ctrl-C during on-screen editing: editing ends, the plug-in closes last, the host exits cleanly', async () => {
  await control(page, 50).click();
  await settle(page);
  assert.equal((await state(page)).screenHeld, true);
  server.child.kill('SIGINT');
  const { code } = await server.exited;
  assert.equal(code, 0, server.output());
  assert.match(server.output(), /Workbench closed/);
  await page.waitForSelector('body[data-status="closed"]');
  const calls = (await state(page)).calls.filter((e) => e.kind === 'call').map((e) => [e.name, e.code]);
  assert.deepEqual(calls.slice(-2), [['PI_Msg', 1000], ['PI_Close', 0]]);
  await shot(page, '7-closed');
});

// A layer of the chart's size: an opaque colour below, translucent stripes above.
function writeLayer(name, pixel) {
  const layer = new PNG({ width: 640, height: 480 });
  for (let y = 0; y < 480; y++) {
    for (let x = 0; x < 640; x++) layer.data.set(pixel(x, y), (y * 640 + x) * 4);
  }
  const file = path.join(work, `${name}.png`);
  fs.writeFileSync(file, PNG.sync.write(layer));
  return file;
}

test('the layers beneath and above and the host\'s background are on the canvas and in the preview', async () => {
  const below = writeLayer('below', () => [30, 90, 200, 255]);
  const above = writeLayer('above', (x) => (x % 64 < 16 ? [255, 255, 0, 128] : [0, 0, 0, 0]));
  const layers = ['--below', below, '--above', above, '--background', 'color:10,200,30'];
  const other = serve('layers', layers);
  const layered = await openPage(context, await other.url);
  assertSamePixels(await shownPixels(layered, '.layer-below'), PNG.sync.read(fs.readFileSync(below)), 'layer beneath');
  assertSamePixels(await shownPixels(layered, '.layer-above'), PNG.sync.read(fs.readFileSync(above)), 'layer above');
  const order = await layered.$$eval('.stage > *', (children) => children.map((e) => e.className.baseVal ?? e.className));
  assert.deepEqual(order, ['backdrop', 'layer layer-below', 'layer layer-image', 'layer layer-result', 'layer layer-region',
    'layer layer-live', 'layer layer-above', 'ghosts']);
  assert.equal(await layered.locator('.backdrop').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(10, 200, 30)');
  const expected = applyByCommandLine('layered', [320, 240], 0, 1, layers);
  assertSamePixels(await shownPixels(layered, '.picture img'), expected.preview, 'preview over the layers');
  await shot(layered, '8-layers');
  await layered.close();
  other.child.kill('SIGINT');
  const { code } = await other.exited;
  assert.equal(code, 0, other.output());
});

test('closing the last page leaves the workbench running until Quit', async () => {
  const other = serve('stay');
  const otherPage = await openPage(context, await other.url);
  await otherPage.close();
  // Past the 4 seconds a reload is given.
  await new Promise((resolve) => setTimeout(resolve, 5000));
  assert.equal(other.child.exitCode, null, 'still running');
  const again = await openPage(context, await other.url);
  await again.locator('#quit').click();
  await again.locator('#quit-confirm').click();
  const { code } = await other.exited;
  assert.equal(code, 0, other.output());
  await again.waitForSelector('body[data-status="closed"]');
  await again.close();
});

test('with --exit-on-close, closing the last page ends the workbench', async () => {
  const other = serve('close', ['--exit-on-close']);
  const otherPage = await openPage(context, await other.url);
  await otherPage.close();
  const { code } = await other.exited;
  assert.equal(code, 0, other.output());
  assert.match(other.output(), /Workbench closed/);
});

test('--port 80: the address has no port, and the page works through it', async (t) => {
  const other = serve('port-80', [], { port: '80' });
  const outcome = await Promise.race([other.url, other.exited.then(() => null)]).catch(() => null);
  if (!outcome) {
    t.skip(`port 80 is not ours here: ${other.output().trim()}`);
    return;
  }
  assert.match(outcome, /^http:\/\/127\.0\.0\.1\/\?token=[0-9a-f]{64}$/);
  const tab = await openPage(context, outcome);
  await tab.waitForSelector('body[data-status="connected"]');
  assert.equal(tab.url(), outcome);
  await control(tab, 46).locator('.arrow-down').click();
  await settle(tab);
  assert.equal(await field(tab, 45).inputValue(), '99.00');
  await tab.close();
  other.child.kill('SIGINT');
  assert.equal((await other.exited).code, 0, other.output());
});

test('a lost connection disables the page under a banner and refuses edits visibly; it comes back by itself', async () => {
  const first = serve('restart');
  const printed = await first.url;
  const tab = await openPage(context, printed);
  await tab.waitForSelector('body[data-status="connected"]');
  assert.equal(await tab.locator('#connection-banner').isHidden(), true);

  // The channel drops: the page finds the same session again.
  await tab.evaluate(() => window.workbench.connection.socket.close());
  await tab.waitForSelector('body[data-status="reconnecting"]', { timeout: 5000 });
  await tab.waitForSelector('body[data-status="connected"]', { timeout: 10000 });
  await control(tab, 46).locator('.arrow-down').click();
  await settle(tab);
  assert.equal(await field(tab, 45).inputValue(), '99.00');

  // The workbench gone: inert page, a banner, and an edit is refused in plain sight.
  first.child.kill('SIGKILL');
  await first.exited;
  await tab.waitForSelector('body[data-status="reconnecting"]', { timeout: 5000 });
  assert.match(await tab.locator('#connection-banner').textContent(), /connection to the workbench is lost/);
  assert.equal(await tab.locator('main').evaluate((e) => e.inert), true);
  assert.equal(await tab.locator('#timeline').evaluate((e) => e.inert), true);
  await tab.evaluate(() => window.workbench.connection.send({ type: 'step', control: 46, step: -1 }));
  assert.match(await tab.locator('#connection-banner').textContent(), /Not sent/);
  assert.equal(await field(tab, 45).inputValue(), '99.00');
  await shot(tab, '9-disconnected');

  // Started again on the port: a new token, so this page's session has ended.
  const second = serve('restart-again', [], { port: new URL(printed).port });
  const reprinted = await second.url;
  assert.notEqual(new URL(reprinted).searchParams.get('token'), new URL(printed).searchParams.get('token'));
  await tab.waitForSelector('body[data-status="ended"]', { timeout: 10000 });
  assert.match(await tab.locator('#connection-banner').textContent(), /session has ended/);
  await tab.goto(reprinted);
  await tab.waitForSelector('body[data-status="connected"]');
  assert.equal(await tab.locator('#connection-banner').isHidden(), true);
  assert.equal(await field(tab, 45).inputValue(), '100.00');
  await tab.close();
  second.child.kill('SIGINT');
  assert.equal((await second.exited).code, 0, second.output());
});

// Key lines for `vitrelle-host animate`, from the host's tracks.
function animateByCommandLine(name, tracks, frames) {
  const lines = tracks.flatMap((track) => track.keys.map((key) => `${key.frame} ${track.name} ${key.values.join(' ')}`));
  const keys = path.join(work, `${name}.keys`);
  fs.writeFileSync(keys, `${lines.join('\n')}\n`);
  const folder = path.join(work, name);
  const config = path.join(work, `${name}-config`);
  fs.mkdirSync(folder, { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  execFileSync(HOST, ['animate', SAMPLE, path.join(folder, 'frame_%04d.png'), '--keys', keys, '--frames', String(frames),
    '--config', config]);
  return (frame) => PNG.sync.read(fs.readFileSync(path.join(folder, `frame_${String(frame).padStart(4, '0')}.png`)));
}

async function typeValue(p, id, text) {
  await field(p, id).click({ clickCount: 3 });
  await p.keyboard.type(text);
  await p.keyboard.press('Enter');
  await settle(p);
}

// A click on the frame's cell of the ruler, as a user picks a frame.
async function goToFrame(p, frame) {
  const ruler = await p.locator('.ruler').boundingBox();
  const frames = (await state(p)).frames;
  await p.mouse.click(ruler.x + ruler.width * ((frame + 0.5) / frames), ruler.y + 8);
  await settle(p);
  assert.equal((await state(p)).frame, frame);
}

const keyFrames = (snapshot) => Object.fromEntries(snapshot.tracks.map((t) => [t.name, t.keys.map((k) => k.frame)]));

let timelineServer;
let timelinePage;
let renderFolder;

test('"Render animation…" writes the frames `animate` writes, with progress and a cancel', async () => {
  renderFolder = path.join(work, 'rendered');
  fs.mkdirSync(renderFolder, { recursive: true });
  timelineServer = serve('timeline', ['--frames', '240', '--fps', '48', '--render-folder', renderFolder]);
  timelinePage = await openPage(context, await timelineServer.url);
  const p = timelinePage;
  await typeValue(p, 40, '30');
  await goToFrame(p, 20);
  await typeValue(p, 40, '90');
  await typeValue(p, 20, '200');
  const { tracks } = await state(p);
  assert.deepEqual(keyFrames(await state(p)), { Position: [20], Angle: [0, 20], Fade: [] });

  await p.locator('#render-open').click();
  await p.locator('#render-name').fill('../take1');
  await p.locator('#render-start').click();
  assert.match(await p.locator('#render-status').textContent(), /File names may hold/);
  await p.locator('#render-name').fill('take1');
  await p.locator('#render-last').fill('23');
  assert.match(await p.locator('#render-pattern').textContent(), /take1_0023\.png/);
  await p.locator('#render-start').click();
  await p.waitForSelector('#render-dialog[data-ended="done"]');
  assert.match(await p.locator('#render-status').textContent(), /Wrote 24 frames/);
  const expected = animateByCommandLine('take1', tracks, 24);
  assert.deepEqual(fs.readdirSync(renderFolder).sort(), Array.from({ length: 24 }, (_, f) => `take1_${String(f).padStart(4, '0')}.png`));
  for (let frame = 0; frame < 24; frame++) {
    const number = String(frame).padStart(4, '0');
    const written = fs.readFileSync(path.join(renderFolder, `take1_${number}.png`));
    assertSamePixels(PNG.sync.read(written), expected(frame), `rendered frame ${frame}`);
    assert.ok(written.equals(fs.readFileSync(path.join(work, 'take1', `frame_${number}.png`))), `frame ${frame}: the same file`);
  }
  // The session is as it was: the same frame, the image untouched.
  assert.equal((await state(p)).frame, 20);
  assertSamePixels(await shownPixels(p, '.layer-image'), PNG.sync.read(fs.readFileSync(SAMPLE)), 'image after rendering');

  await p.locator('#render-name').fill('take2');
  await p.locator('#render-last').fill('239');
  await p.locator('#render-start').click();
  await p.waitForSelector('#render-dialog[data-active="true"]');
  assert.equal(await p.locator('#render-progress').isVisible(), true);
  await shot(p, '9-rendering');
  await p.locator('#render-cancel').click();
  await p.waitForSelector('#render-dialog[data-ended="cancelled"]');
  const ended = (await state(p)).render.ended;
  assert.ok(ended.done < 240, `cancelled after ${ended.done} frames`);
  assert.equal(fs.readdirSync(renderFolder).filter((name) => name.startsWith('take2_')).length, ended.done);
  assert.match(await p.locator('#render-status').textContent(), /Cancelled after/);
  await p.locator('#render-cancel').click();
  assert.equal(await p.locator('#render-dialog').isHidden(), true);
});

test('keys are picked, moved and deleted on the timeline, and animate renders what it holds; Ctrl+Z and Ctrl+Shift+Z', async () => {
  const p = timelinePage;
  const before = await state(p);
  const mark = await p.locator('.key[data-track="Angle"][data-frame="20"]').boundingBox();
  const ruler = await p.locator('.ruler').boundingBox();
  await p.mouse.move(mark.x + mark.width / 2, mark.y + mark.height / 2);
  await p.mouse.down();
  await p.mouse.move(ruler.x + ruler.width * (12.5 / 240), mark.y + mark.height / 2, { steps: 5 });
  await p.mouse.up();
  await settle(p);
  assert.deepEqual(keyFrames(await state(p)), { Position: [20], Angle: [0, 12], Fade: [] });
  assert.equal(await p.locator('.key.selected').getAttribute('data-frame'), '12');

  await p.locator('.key[data-track="Position"][data-frame="20"]').click();
  await p.keyboard.press('Delete');
  await settle(p);
  const edited = await state(p);
  assert.deepEqual(keyFrames(edited), { Position: [], Angle: [0, 12], Fade: [] });
  // The plug-in heard of it: its fields show the keys' values at this frame.
  assert.equal(await field(p, 20).inputValue(), '320.00');
  assert.equal(await field(p, 40).inputValue(), '90.00');

  await goToFrame(p, 8);
  const now = animateByCommandLine('edited', edited.tracks, 9);
  const shown = await resultPixels(p);
  assertSamePixels(shown, now(8), 'result at frame 8 after the edits');
  const old = animateByCommandLine('unedited', before.tracks, 9);
  assert.ok(!shown.data.equals(old(8).data), 'the edits changed frame 8');

  await p.keyboard.press('Control+z');
  await settle(p);
  assert.deepEqual(keyFrames(await state(p)), { Position: [20], Angle: [0, 12], Fade: [] });
  await p.keyboard.press('Control+z');
  await settle(p);
  assert.deepEqual(keyFrames(await state(p)), { Position: [20], Angle: [0, 20], Fade: [] });
  assert.deepEqual((await state(p)).tracks, before.tracks);
  await p.keyboard.press('Control+Shift+z');
  await settle(p);
  assert.deepEqual(keyFrames(await state(p)), { Position: [20], Angle: [0, 12], Fade: [] });
  assert.equal((await state(p)).history.redo, 1);
});

test('play advances the frames at --fps and stops at the end; with Loop it goes round until paused', async () => {
  const p = timelinePage;
  await goToFrame(p, 225);
  await p.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => window.seen.push(Number(document.querySelector('#timeline').dataset.frame)))
      .observe(document.querySelector('#timeline'), { attributes: true, attributeFilter: ['data-frame'] });
  });
  await p.keyboard.press('k');
  await p.waitForFunction(() => window.workbench.state().playback.playing);
  assert.equal(await p.locator('#play').textContent(), 'Pause');
  await p.waitForFunction(() => !window.workbench.state().playback.playing, null, { timeout: 10000 });
  const seen = await p.evaluate(() => window.seen);
  assert.equal((await state(p)).frame, 239);
  assert.ok(new Set(seen).size >= 5, `frames seen: ${seen}`);
  assert.ok(seen.every((frame, i) => i === 0 || frame >= seen[i - 1]), `frames in order: ${seen}`);

  await goToFrame(p, 232);
  await p.locator('#loop').check();
  await p.evaluate(() => { window.seen = []; });
  await p.locator('#play').click();
  await p.waitForFunction(() => window.seen.some((frame, i) => i > 0 && frame < window.seen[i - 1]), null, { timeout: 10000 });
  await p.locator('#play').click();
  await p.waitForFunction(() => !window.workbench.state().playback.playing);
  assert.equal(await p.locator('#play').textContent(), 'Play');
});

test('on footage the timeline is its length at its rate; scrubbing, stepping and Play show each frame mirrored, as animate renders it', { timeout: 60000 }, async () => {
  // Twelve frames at the broadcast rate, each drawn differently, losslessly.
  const clip = path.join(work, 'clip.mkv');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=96x64:rate=24000/1001',
    '-frames:v', '12', '-c:v', 'ffv1', clip]);
  const keys = path.join(work, 'clip.keys');
  fs.writeFileSync(keys, '0 Angle 20\n11 Angle 160\n0 Position 30 20\n11 Position 70 44\n0 Fade 0.9\n');
  const other = serve('clip', ['--keys', keys], { image: clip });
  const p = await openPage(context, await other.url);
  await settle(p);
  const opened = await state(p);
  assert.equal(opened.frames, 12);
  assert.equal(opened.playback.rate, '24000/1001');
  assert.equal(await p.locator('#fps').textContent(), '23.976 fps');
  const ticks = await p.locator('.ruler .tick').allTextContents();
  assert.equal(Math.max(...ticks.map(Number)), Number(ticks.at(-1)));
  assert.ok(Number(ticks.at(-1)) <= 11, `ruler ticks: ${ticks}`);

  // What animate makes of frame N of the clip with these keys.
  const config = path.join(work, 'clip-animate-config');
  fs.mkdirSync(config, { recursive: true });
  const animated = (frame) => {
    const out = path.join(work, 'clip-animate', `f_${frame}_%04d.png`);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    execFileSync(HOST, ['animate', clip, out, '--keys', keys, '--range', `${frame}-${frame}`, '--config', config]);
    return PNG.sync.read(fs.readFileSync(out.replace('%04d', String(frame).padStart(4, '0'))));
  };
  const shown = [];
  for (const [how, frame] of [['scrubbed to', 7], ['stepped to', 8], ['scrubbed back to', 2]]) {
    if (how === 'stepped to') {
      await p.locator('.stage-view').hover();
      await p.keyboard.press('ArrowRight');
      await settle(p);
      assert.equal((await state(p)).frame, frame);
    } else {
      await goToFrame(p, frame);
    }
    const pixels = await resultPixels(p);
    assertSamePixels(pixels, animated(frame), `${how} frame ${frame}`);
    assert.ok(!pixels.data.equals((await shownPixels(p, '.layer-image')).data), `frame ${frame} mirrored`);
    shown.push(pixels.data);
  }
  assert.ok(!shown[0].equals(shown[1]) && !shown[1].equals(shown[2]), 'each frame its own picture');

  // Play from frame 2 to the end: the frames in order, each painted from its own picture of the clip.
  await p.evaluate(() => {
    window.seen = [];
    window.painted = [];
    const timeline = document.querySelector('#timeline');
    const image = document.querySelector('.layer-image');
    const live = document.querySelector('.layer-live');
    new MutationObserver(() => window.seen.push([Number(timeline.dataset.frame), image.dataset.shown]))
      .observe(document.body, { attributes: true, subtree: true, attributeFilter: ['data-frame', 'data-shown'] });
    new MutationObserver(() => window.painted.push(live.dataset.frame))
      .observe(live, { attributes: true, attributeFilter: ['data-paints'] });
  });
  await p.keyboard.press('k');
  await p.waitForFunction(() => window.workbench.state().playback.playing);
  await p.waitForFunction(() => !window.workbench.state().playback.playing, null, { timeout: 20000 });
  const { seen, painted } = await p.evaluate(() => ({ seen: window.seen, painted: window.painted }));
  const frames = seen.map(([frame]) => frame);
  assert.ok(frames.every((frame, i) => i === 0 || frame >= frames[i - 1]), `frames in order: ${frames}`);
  assert.ok(new Set(frames).size >= 5, `frames seen: ${frames}`);
  assert.ok(new Set(seen.map(([, picture]) => picture)).size >= 5, `pictures of the clip shown: ${JSON.stringify(seen)}`);
  assert.ok(new Set(painted).size >= 5, `frames painted: ${painted}`);
  assert.equal((await state(p)).frame, 11);
  assertSamePixels(await resultPixels(p), animated(11), 'the last frame after Play');
  await p.close();
  other.child.kill('SIGINT');
  await other.exited;
});

test('keyboard: arrows and Page Up/Down in a field and the wheel over it step; zoom keys; ? lists the shortcuts', async () => {
  const p = timelinePage;
  await goToFrame(p, 30);
  const before = (await state(p)).calls.at(-1).n;
  await field(p, 30).click();
  for (const key of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'PageDown']) await p.keyboard.press(key);
  await settle(p);
  assert.equal(await field(p, 30).inputValue(), '233.00');
  let snapshot = await state(p);
  assert.equal(keysAt(snapshot, 30).Position[1], 233);
  const messages = snapshot.calls.filter((e) => e.n > before && e.name === 'PI_Msg').map((e) => [e.code, e.words[2], e.words[3]]);
  assert.equal(messages.filter(([code]) => code === 212).reduce((sum, [, control, step]) => sum + (control === 31 ? step : 0), 0), -7);
  assert.deepEqual(messages.at(-1), [201, 31, 0]);

  const angle = Number(await field(p, 40).inputValue());
  await field(p, 40).hover();
  await p.mouse.wheel(0, -100);
  await p.mouse.wheel(0, -100);
  await settle(p);
  assert.equal(await field(p, 40).inputValue(), (angle + 2).toFixed(2));
  snapshot = await state(p);
  assert.equal(keysAt(snapshot, 30).Angle[0], angle + 2);

  await p.locator('.brand').click();  // out of the field
  const zoom = async () => Number(await p.locator('.stage-view').getAttribute('data-zoom'));
  await p.keyboard.press('0');
  assert.equal(await zoom(), 1);
  await p.keyboard.press('+');
  assert.equal(await zoom(), 2);
  await p.keyboard.press('-');
  await p.keyboard.press('-');
  assert.equal(await zoom(), 0.5);
  await p.keyboard.press('f');
  // Fitted into the view above the hint bar.
  const view = await p.locator('.stage-view').evaluate((e) => [e.clientWidth,
    e.clientHeight - e.querySelector('.hint').offsetHeight - 8]);
  assert.equal((await zoom()).toFixed(6), Math.min(view[0] / 640, view[1] / 480).toFixed(6));
  // With "Set" on, Space-drag pans and reports nothing to the plug-in.
  await control(p, 50).click();
  await settle(p);
  const last = (await state(p)).calls.at(-1).n;
  const pan = async () => p.locator('.stage').evaluate((e) => e.style.transform);
  const panned = await pan();
  const centre = await p.evaluate(() => window.workbench.stage.toClient(320, 240));
  await p.keyboard.down('Space');
  await p.mouse.move(centre.x, centre.y);
  await p.mouse.down();
  await p.mouse.move(centre.x + 60, centre.y + 30, { steps: 4 });
  await p.mouse.up();
  await p.keyboard.up('Space');
  await settle(p);
  assert.notEqual(await pan(), panned);
  assert.deepEqual((await state(p)).calls.filter((e) => e.n > last && e.code === 1002), []);
  await control(p, 50).click();
  await settle(p);
  await p.locator('.brand').click();

  await p.keyboard.press('?');
  assert.equal(await p.locator('#shortcuts-dialog').isVisible(), true);
  assert.match(await p.locator('#shortcuts-dialog').textContent(), /Ctrl\+Shift\+Z/);
  await shot(p, '10-shortcuts');
  await p.keyboard.press('Escape');
  assert.equal(await p.locator('#shortcuts-dialog').isHidden(), true);
});

test('the message log is a collapsed panel in words; Quit asks first', async () => {
  const p = timelinePage;
  assert.equal(await p.locator('details.log').evaluate((e) => e.open), false);
  await p.locator('details.log summary').click();
  const lines = await p.locator('#log-list li').allTextContents();
  for (const line of ['PI_Msg MSG_SCREEN_END', 'RQ_SET_FLAGS CTL_SET', 'RQ_SET_IMAGE CTL_PREVIEW_IMAGE']) {
    assert.ok(lines.includes(line), `${line} in\n${lines.slice(0, 10).join('\n')}`);
  }
  assert.ok(lines.every((line) => !/^PI_Msg \d/.test(line)));
  await p.locator('details.log summary').click();

  await p.locator('#quit').click();
  assert.equal(await p.locator('#quit-dialog').isVisible(), true);
  await p.locator('#quit-cancel').click();
  await settle(p);
  assert.equal(timelineServer.child.exitCode, null);
  await p.locator('#quit').click();
  await p.locator('#quit-confirm').click();
  const { code } = await timelineServer.exited;
  assert.equal(code, 0, timelineServer.output());
  await timelinePage.close();
});

// What `animate --keys-out` writes of a keys file.
function keysOutOf(name, keys) {
  const folder = path.join(work, name);
  const config = path.join(work, `${name}-config`);
  fs.mkdirSync(folder, { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  const out = path.join(work, `${name}.keys`);
  execFileSync(HOST, ['animate', SAMPLE, path.join(folder, 'frame_%04d.png'), '--keys', keys, '--frames', '48',
    '--range', '0-0', '--keys-out', out, '--config', config]);
  return fs.readFileSync(out, 'utf8');
}

test('--keys loads a keys file, Save keys and Ctrl+S write it as --keys-out does, Open keys… reads one; Quit names unsaved edits', async () => {
  const sweep = fileURLToPath(new URL('../../examples/sweep.keys', import.meta.url));
  const saved = path.join(work, 'saved.keys');
  const keysServer = serve('keys', ['--keys', sweep, '--keys-out', saved, '--frames', '48']);
  const p = await openPage(context, await keysServer.url);
  const loaded = await state(p);
  assert.deepEqual(keyFrames(loaded), { Position: [0, 47], Angle: [0, 24, 47], Fade: [0, 47] });
  // Written at the start, as animate writes it.
  assert.equal(fs.readFileSync(saved, 'utf8'), keysOutOf('sweep-out', sweep));
  assert.equal(await p.locator('#keys-save').getAttribute('data-unsaved'), 'false');

  await p.locator('.key[data-track="Angle"][data-frame="24"]').click();
  await p.keyboard.press('Delete');
  await settle(p);
  const edited = await state(p);
  assert.deepEqual(keyFrames(edited).Angle, [0, 47]);
  assert.equal(await p.locator('#keys-save').getAttribute('data-unsaved'), 'true');
  await p.locator('#quit').click();
  assert.equal(await p.locator('#quit-unsaved').isVisible(), true);
  await p.locator('#quit-cancel').click();

  await p.keyboard.press('Control+s');
  await settle(p);
  assert.equal(await p.locator('#keys-save').getAttribute('data-unsaved'), 'false');
  const text = fs.readFileSync(saved, 'utf8');
  assert.equal(text, keysOutOf('saved-out', saved), 'what --keys-out writes of the saved file');
  // Served again from the saved file: the same animation.
  const again = serve('keys-again', ['--keys', saved, '--frames', '48']);
  const q = await openPage(context, await again.url);
  assert.deepEqual((await state(q)).tracks, edited.tracks);
  await q.close();
  again.child.kill('SIGINT');
  await again.exited;

  await p.locator('#keys-file').setInputFiles(sweep);
  await p.waitForFunction(() => window.workbench.state().keysFile.unsaved);
  await settle(p);
  assert.deepEqual((await state(p)).tracks, loaded.tracks);
  // A file naming a parameter the set lacks changes nothing, and says why.
  await p.locator('#keys-file').setInputFiles({ name: 'bad.keys', mimeType: 'text/plain', buffer: Buffer.from('0 Zoom 2\n') });
  await p.waitForSelector('#refused-banner:not([hidden])');
  assert.match(await p.locator('#refused-banner').textContent(), /Zoom/);
  assert.deepEqual((await state(p)).tracks, loaded.tracks);
  await p.locator('#quit').click();
  assert.equal(await p.locator('#quit-unsaved').isVisible(), true);
  await p.locator('#quit-confirm').click();
  assert.equal((await keysServer.exited).code, 0, keysServer.output());
});

// A picture of the given size: a gradient, so that every part of it differs.
function writeImage(name, width, height) {
  const image = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      image.data.set([(x * 255 / width) | 0, (y * 255 / height) | 0, ((x + y) & 255), 255], (y * width + x) * 4);
    }
  }
  const file = path.join(work, `${name}.png`);
  fs.writeFileSync(file, PNG.sync.write(image));
  return file;
}

// An opaque picture averaged down as the host does for a live frame: each
// output pixel the mean of the source pixels whose centres fall in it.
function scaleDown(image, width, height) {
  const out = new PNG({ width, height });
  const edge = (i, n, total) => Math.floor((i * total + Math.floor(n / 2)) / n);
  for (let y = 0; y < height; y++) {
    const top = edge(y, height, image.height);
    const bottom = Math.max(top + 1, edge(y + 1, height, image.height));
    for (let x = 0; x < width; x++) {
      const left = edge(x, width, image.width);
      const right = Math.max(left + 1, edge(x + 1, width, image.width));
      const sum = [0, 0, 0, 0];
      for (let j = top; j < Math.min(bottom, image.height); j++) {
        for (let i = left; i < Math.min(right, image.width); i++) {
          for (let c = 0; c < 4; c++) sum[c] += image.data[(j * image.width + i) * 4 + c];
        }
      }
      const count = (Math.min(bottom, image.height) - top) * (Math.min(right, image.width) - left);
      for (let c = 0; c < 4; c++) out.data[(y * width + x) * 4 + c] = Math.floor((sum[c] + Math.floor(count / 2)) / count);
    }
  }
  return out;
}

test('during a drag on a 3840 × 2160 image the canvas follows at the screen\'s size over the update channel, exactly as the engine renders it; the release shows apply\'s exact result', { timeout: 120000 }, async () => {
  const large = writeImage('drag-large', 3840, 2160);
  const other = serve('drag-large', [], { image: large });
  const p = await openPage(context, await other.url);
  await settle(p);
  const fetchedLive = [];
  p.on('request', (r) => { if (new URL(r.url()).pathname === '/api/live') fetchedLive.push(r.url()); });
  await control(p, 50).click();
  await settle(p);
  await p.evaluate(() => {
    const canvas = document.querySelector('.layer-live');
    window.paintTimes = [];
    new MutationObserver(() => window.paintTimes.push(performance.now()))
      .observe(canvas, { attributes: true, attributeFilter: ['data-paints'] });
  });
  const [a, b] = await p.evaluate(() => [window.workbench.stage.toClient(1200, 700), window.workbench.stage.toClient(2400, 1500)]);
  await p.mouse.move(a.x, a.y);
  fetchedLive.length = 0;  // before the channel opened, the first frame may have been fetched
  await p.mouse.down();
  const started = await p.evaluate(() => performance.now());
  const steps = 20;
  for (let i = 1; i <= steps; i++) {
    await p.mouse.move(a.x + ((b.x - a.x) * i) / steps, a.y + ((b.y - a.y) * i) / steps);
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
  // Held still: the canvas comes to the values the fields show.
  await settle(p);
  await p.waitForFunction(() => {
    const canvas = document.querySelector('.layer-live');
    const held = ['pivotX', 'pivotY', 'angle', 'fade'].map((name) =>
      Number.parseFloat(window.workbench.state().requester.controls.find((c) => c.name === name).text));
    const shown = canvas.dataset.values ? JSON.parse(canvas.dataset.values) : null;
    return !canvas.hidden && shown && shown.x === held[0] && shown.y === held[1] && shown.angle === held[2] &&
      Math.abs(shown.fade - held[3] / 100) < 1e-9;
  });
  const painted = await p.evaluate((from) => window.paintTimes.filter((t) => t >= from), started);
  const gaps = painted.slice(1).map((t, i) => t - painted[i]);
  console.log(`live frames during the drag: ${painted.length}, longest gap ${Math.max(0, ...gaps).toFixed(0)} ms`);
  assert.ok(painted.length >= 5, `the canvas followed the drag (${painted.length} frames)`);
  const live = await p.evaluate(async () => {
    const canvas = document.querySelector('.layer-live');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const latin1 = (bytes) => {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return text;
    };
    // The engine's own frame at those values, fetched whole.
    const values = JSON.parse(canvas.dataset.values);
    const query = new URLSearchParams({ ...values, w: canvas.width, h: canvas.height });
    const response = await fetch(`/api/live?${query}`,
      { headers: { 'X-Vitrelle-Token': new URLSearchParams(location.search).get('token') } });
    const engine = new Uint8Array(await response.arrayBuffer());
    return { width: canvas.width, height: canvas.height, values, text: latin1(data), engine: latin1(engine),
      format: canvas.dataset.format, bytes: Number(canvas.dataset.bytes) };
  });
  // Over the update channel, laid over the base the page keeps, yet the engine's pixels to the byte.
  assert.equal(fetchedLive.length, 1, `during the drag only the test fetched a frame: ${fetchedLive.join(' ')}`);
  assert.equal(live.format, 'spans', 'the last frame carried only what differs from the image');
  assert.ok(live.bytes < live.width * live.height * 4, `${live.bytes} bytes sent`);
  assert.ok(live.text === live.engine, 'the canvas holds the engine\'s frame exactly');
  const view = await p.locator('.stage').boundingBox();
  // The screen's resolution, not the image's.
  assert.ok(live.width < 3840 && Math.abs(live.width - view.width) <= 2, `${live.width} wide for ${view.width} on screen`);
  const { x, y, angle, fade } = live.values;
  const out = path.join(work, 'drag-large-applied.png');
  execFileSync(HOST, ['apply', large, out, '--pivot', `${x},${y}`, '--angle', String(angle), '--fade', String(fade),
    '--config', path.join(work, 'drag-large-config')]);
  const expected = scaleDown(PNG.sync.read(fs.readFileSync(out)), live.width, live.height);
  const shown = Buffer.from(live.text, 'latin1');
  // Mirroring the averaged image and averaging the mirrored one differ only
  // near the mirror line and by rounding: nearly every pixel within 6 levels.
  let far = 0;
  let total = 0;
  for (let i = 0; i < shown.length; i++) {
    const d = Math.abs(shown[i] - expected.data[i]);
    total += d;
    if (d > 6) far += 1;
  }
  assert.ok(far / shown.length < 0.01, `${far} of ${shown.length} channel values differ by more than 6`);
  assert.ok(total / shown.length < 1, `mean difference ${(total / shown.length).toFixed(3)}`);

  await p.mouse.up();
  await settle(p);
  await p.waitForSelector('.layer-live[hidden]', { state: 'attached' });
  const keys = (await state(p)).mirror;
  execFileSync(HOST, ['apply', large, out, '--pivot', `${keys.position[0]},${keys.position[1]}`, '--angle',
    String(keys.angle[0]), '--fade', String(keys.fade[0]), '--config', path.join(work, 'drag-large-config')]);
  assertSamePixels(await resultPixels(p), PNG.sync.read(fs.readFileSync(out)), 'result after the release');
  await p.close();
  other.child.kill('SIGINT');
  await other.exited;
});

// The region of the result the page shows while zoomed in, its pixels as fetched, and the part in view.
async function shownRegion(p) {
  await settle(p);
  await p.waitForFunction(() => {
    const shown = window.workbench.state();
    const image = document.querySelector('.layer-region');
    const visible = window.workbench.stage.visible();
    const region = image.dataset.region ? JSON.parse(image.dataset.region) : null;
    const covered = region && visible && region.left <= visible.left && region.top <= visible.top &&
      region.left + region.width >= visible.left + visible.width && region.top + region.height >= visible.top + visible.height;
    return !shown.result.pending && image.dataset.shown === shown.result.url && !image.hidden && image.complete && covered;
  });
  const region = JSON.parse(await p.locator('.layer-region').getAttribute('data-region'));
  const visible = await p.evaluate(() => window.workbench.stage.visible());
  return { region, visible, pixels: PNG.sync.read(await imageBytes(p, '.layer-region')) };
}

function crop(image, { left, top, width, height }) {
  const out = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    image.data.copy(out.data, y * width * 4, ((top + y) * image.width + left) * 4, ((top + y) * image.width + left + width) * 4);
  }
  return out;
}

const inside = (outer, inner) => outer.left <= inner.left && outer.top <= inner.top &&
  outer.left + outer.width >= inner.left + inner.width && outer.top + outer.height >= inner.top + inner.height;

test('zoomed in to 400 % on a corner, the page fetches only that part of the result, exactly as apply writes it, after Apply and after a drag; a pan within it fetches nothing', { timeout: 90000 }, async () => {
  const [width, height] = [1920, 1080];
  const image = writeImage('zoom-hd', width, height);
  const other = serve('zoom-hd', [], { image });
  const p = await openPage(context, await other.url);
  await settle(p);
  const keys = (await state(p)).mirror;
  const config = path.join(work, 'zoom-hd-config');
  const applied = path.join(work, 'zoom-hd-applied.png');
  const apply = (from, to, mirror) => {
    execFileSync(HOST, ['apply', from, to, '--pivot', `${mirror.position[0]},${mirror.position[1]}`, '--angle',
      String(mirror.angle[0]), '--fade', String(mirror.fade[0]), '--config', config]);
    return PNG.sync.read(fs.readFileSync(to));
  };
  apply(image, applied, keys);
  await control(p, 10).click();
  // Fitted, the whole result comes as before: what a second Apply makes of the image.
  const whole = await resultPixels(p);
  assertSamePixels(whole, apply(applied, path.join(work, 'zoom-hd-twice.png'), keys), 'the whole result, fitted');
  const wholeBytes = (await imageBytes(p, '.layer-result')).length;

  const fetched = [];
  p.on('response', (response) => {
    const { pathname } = new URL(response.url());
    if (pathname.startsWith('/api/') && pathname !== '/api/event' && pathname !== '/api/state') {
      fetched.push({ pathname, bytes: Number(response.headers()['content-length']) });
    }
  });
  // 400 % about the image's bottom right corner, which stays where it is on screen.
  await p.evaluate(([x, y]) => {
    const stage = window.workbench.stage;
    const corner = stage.toClient(x, y);
    stage.zoomBy(4 / stage.zoom, corner.x, corner.y);
  }, [width, height]);
  assert.equal(await p.locator('.stage-view').getAttribute('data-zoom'), '4');
  assert.equal(await p.locator('.layer-region').evaluate((e) => getComputedStyle(e).imageRendering), 'pixelated');
  let shown = await shownRegion(p);
  assert.ok(shown.visible && inside(shown.region, shown.visible), `${JSON.stringify(shown.region)} covers the view`);
  assert.equal(shown.region.left + shown.region.width, width, 'the corner is in it');
  assert.ok(shown.region.width * shown.region.height < (width * height) / 8, `a part: ${JSON.stringify(shown.region)}`);
  assertSamePixels(shown.pixels, crop(whole, shown.region), 'the region after Apply');
  // Painted where its part of the image is on screen, one image pixel four screen pixels.
  const placed = await p.evaluate((r) => {
    const box = document.querySelector('.layer-region').getBoundingClientRect();
    const at = window.workbench.stage.toClient(r.left, r.top);
    return { dx: box.left - at.x, dy: box.top - at.y, width: box.width, height: box.height };
  }, shown.region);
  assert.ok(Math.abs(placed.dx) < 0.01 && Math.abs(placed.dy) < 0.01, `placed at ${JSON.stringify(placed)}`);
  assert.equal(placed.width, shown.region.width * 4);
  assert.equal(placed.height, shown.region.height * 4);
  assert.deepEqual(fetched.map((f) => f.pathname), ['/api/result-region.png'], 'nothing but the region fetched');
  assert.ok(fetched[0].bytes < wholeBytes / 4, `${fetched[0].bytes} bytes for the region, ${wholeBytes} for the whole`);

  // A pan of a few pixels stays within what was fetched.
  const pan = async (dx, dy) => {
    const view = await p.locator('.stage-view').boundingBox();
    const at = { x: view.x + view.width / 2, y: view.y + view.height / 2 };
    await p.mouse.move(at.x, at.y);
    await p.mouse.down({ button: 'middle' });
    await p.mouse.move(at.x + dx, at.y + dy, { steps: 4 });
    await p.mouse.up({ button: 'middle' });
  };
  await control(p, 50).click();
  await settle(p);
  fetched.length = 0;
  await pan(12, 8);
  await settle(p);
  const nudged = await p.evaluate(() => window.workbench.stage.visible());
  assert.notDeepEqual(nudged, shown.visible, 'the view moved');
  assert.ok(inside(shown.region, nudged), 'still within the region fetched');
  assert.deepEqual(fetched, [], 'a small pan fetches nothing');

  // A drag of the pivot in view: live frames of the part in view alone, then its exact result.
  const [a, b] = await p.evaluate((r) => [window.workbench.stage.toClient(r.left + r.width * 0.4, r.top + r.height * 0.5),
    window.workbench.stage.toClient(r.left + r.width * 0.6, r.top + r.height * 0.7)], shown.visible);
  await p.mouse.move(a.x, a.y);
  await p.mouse.down();
  for (let i = 1; i <= 6; i++) {
    await p.mouse.move(a.x + ((b.x - a.x) * i) / 6, a.y + ((b.y - a.y) * i) / 6);
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
  await p.waitForFunction(() => Number(document.querySelector('.layer-live').dataset.paints || 0) > 0);
  const live = await p.evaluate(() => {
    const canvas = document.querySelector('.layer-live');
    return { width: canvas.width, height: canvas.height, region: JSON.parse(canvas.dataset.region),
      visible: window.workbench.stage.visible(), bytes: Number(canvas.dataset.bytes) };
  });
  await p.mouse.up();
  assert.ok(live.region && inside(live.region, live.visible), `live frames of ${JSON.stringify(live.region)}`);
  assert.deepEqual([live.width, live.height], [live.region.width, live.region.height], 'at full resolution, no larger');
  // Over the update channel: at most a whole region's frame and its base, far from the whole image's.
  assert.ok(!fetched.some((f) => f.pathname === '/api/live'), 'no frame fetched');
  assert.ok(live.bytes <= 64 + live.height * 4 + live.width * live.height * 8, `${live.bytes} bytes for a frame`);
  shown = await shownRegion(p);
  const moved = (await state(p)).mirror;
  assert.notDeepEqual(moved.position, keys.position, 'the drag moved the pivot');
  assertSamePixels(shown.pixels, crop(apply(applied, path.join(work, 'zoom-hd-dragged.png'), moved), shown.region),
    'the region after the release');
  assert.ok(!fetched.some((f) => f.pathname === '/api/result.png'), 'the whole result was not fetched');

  // Panned out of what was fetched: the part now in view.
  fetched.length = 0;
  const before = shown.region;
  await pan(shown.region.width * 4, 0);
  shown = await shownRegion(p);
  assert.ok(inside(shown.region, shown.visible) && shown.region.left < before.left, `${JSON.stringify([before, shown.region, shown.visible])}`);
  assert.deepEqual([...new Set(fetched.map((f) => f.pathname))], ['/api/result-region.png']);
  await shot(p, '10-zoomed-region');
  await p.close();
  other.child.kill('SIGINT');
  await other.exited;
});

test('Play on a 1920 × 1080 image shows frames rendered at the screen\'s size and sent ahead, exactly as the engine renders them, counting those it drops; the pause shows the exact result', { timeout: 60000 }, async () => {
  const image = writeImage('play-hd', 1920, 1080);
  const keys = path.join(work, 'play-hd.keys');
  fs.writeFileSync(keys, '0 Angle 0\n47 Angle 90\n0 Position 600 400\n47 Position 1300 700\n');
  const other = serve('play-hd', ['--keys', keys, '--frames', '48', '--fps', '24'], { image });
  const p = await openPage(context, await other.url);
  await settle(p);
  await p.evaluate(() => {
    window.paintedFrames = [];
    window.playedPixels = null;
    const canvas = document.querySelector('.layer-live');
    new MutationObserver(() => {
      window.paintedFrames.push([performance.now(), canvas.dataset.frame, canvas.dataset.format]);
      // One frame of the middle, as painted from what the host sent ahead.
      if (!window.playedPixels && canvas.dataset.format === 'played ahead' && Number(canvas.dataset.frame) >= 10) {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        window.playedPixels = { width: canvas.width, height: canvas.height, frame: canvas.dataset.frame,
          values: JSON.parse(canvas.dataset.values), data: Array.from(data) };
      }
    }).observe(canvas, { attributes: true, attributeFilter: ['data-paints'] });
  });
  await p.keyboard.press('k');
  await p.waitForFunction(() => window.workbench.state().playback.playing);
  await p.waitForFunction(() => !window.workbench.state().playback.playing, null, { timeout: 20000 });
  const painted = await p.evaluate(() => window.paintedFrames);
  const distinct = new Set(painted.map(([, frame]) => frame)).size;
  // Frames come ahead of the timeline over their own channel, packed, yet the engine's pixels to the byte.
  const ahead = painted.filter(([, , format]) => format === 'played ahead').length;
  assert.ok(ahead >= painted.length * 0.8, `${ahead} of ${painted.length} frames painted from those sent ahead`);
  const played = await p.evaluate(async () => {
    const { width, height, values, frame, data } = window.playedPixels;
    const query = new URLSearchParams({ ...values, w: width, h: height });
    const response = await fetch(`/api/live?${query}`,
      { headers: { 'X-Vitrelle-Token': new URLSearchParams(location.search).get('token') } });
    const engine = new Uint8Array(await response.arrayBuffer());
    // Through a canvas of its own, as the page's went: translucent pixels are rounded on the way.
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (engine.length !== width * height * 4) return { frame, size: data.length, same: false };
    context.putImageData(new ImageData(new Uint8ClampedArray(engine.buffer), width, height), 0, 0);
    const expected = context.getImageData(0, 0, width, height).data;
    return { frame, size: data.length, same: expected.every((v, i) => v === data[i]) };
  });
  assert.ok(played.same, `frame ${played.frame} as painted while playing is the engine's frame (${played.size} bytes)`);
  const seconds = (painted.at(-1)[0] - painted[0][0]) / 1000;
  const dropped = Number(await p.locator('.layer-live').getAttribute('data-dropped'));
  console.log(`play at 24 fps on 1920x1080: ${distinct} distinct frames painted in ${seconds.toFixed(2)} s ` +
    `(${(distinct / seconds).toFixed(1)} a second), ${dropped} dropped`);
  assert.ok(distinct >= 10, `distinct frames painted while playing: ${distinct}`);
  assert.match(await p.locator('#fps').textContent(), new RegExp(`24 fps · ${dropped} dropped`));
  // Paused at the end: the exact result of the last frame.
  const { mirror } = await state(p);
  const out = path.join(work, 'play-hd-last.png');
  execFileSync(HOST, ['apply', image, out, '--pivot', `${mirror.position[0]},${mirror.position[1]}`, '--angle',
    String(mirror.angle[0]), '--fade', String(mirror.fade[0]), '--config', path.join(work, 'play-hd-config')]);
  assertSamePixels(await resultPixels(p), PNG.sync.read(fs.readFileSync(out)), 'result after play');
  await p.close();
  other.child.kill('SIGINT');
  await other.exited;
});

test('the wheel zooms the timeline around the pointer, so keys of a long timeline come apart; Shift+wheel moves along', async () => {
  const keys = path.join(work, 'long.keys');
  fs.writeFileSync(keys, '0 Angle 0\n10 Angle 10\n20 Angle 20\n99999 Angle 90\n');
  const other = serve('long', ['--keys', keys, '--frames', '100000']);
  const p = await openPage(context, await other.url);
  const marks = async () => p.$$eval('.key[data-track="Angle"]', (all) =>
    Object.fromEntries(all.map((m) => [m.dataset.frame, m.getBoundingClientRect().left])));
  const before = await marks();
  assert.ok(Math.abs(before[10] - before[0]) < 1, 'on top of each other at first');
  const ruler = await p.locator('.ruler').boundingBox();
  // Over the keys at the start: the frame under the pointer stays under it.
  await p.mouse.move(ruler.x + ruler.width * (10.5 / 100000), ruler.y + 8);
  for (let i = 0; i < 33; i++) await p.mouse.wheel(0, -100);
  await p.waitForFunction(() => document.querySelector('#timeline').dataset.view !== undefined);
  const zoomed = await marks();
  assert.ok(zoomed[20] - zoomed[10] > 20, `apart: ${JSON.stringify(zoomed)}`);
  assert.equal(zoomed[99999], undefined, 'the last key is out of view');
  // A click in the zoomed ruler picks the frame under it.
  await p.mouse.click(zoomed[10] + 3, ruler.y + 8);
  await settle(p);
  assert.equal((await state(p)).frame, 10);
  await p.keyboard.down('Shift');
  await p.mouse.wheel(0, 100);
  await p.keyboard.up('Shift');
  assert.notEqual(await p.locator('#timeline').getAttribute('data-view'), '0+10');
  await p.close();
  other.child.kill('SIGINT');
  await other.exited;
});

test('the layout fits 1280 × 720 to 3840 × 2160 without overlap; a large image opens fitted; fields hold six digits; Preview off leaves an empty frame', async () => {
  const large = writeImage('large', 3840, 2160);
  const other = serve('layout', [], { image: large });
  const p = await openPage(context, await other.url);
  for (const [width, height] of [[1280, 720], [3840, 2160]]) {
    await p.setViewportSize({ width, height });
    // The stage refits from a resize observer, which runs after the next layout.
    await p.waitForFunction((w) => window.innerWidth === w, width);
    await p.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const boxes = await p.evaluate(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { name: e.id || e.className || e.tagName, x: r.left, y: r.top, w: r.width, h: r.height }; };
      const visible = (e) => e.getBoundingClientRect().width > 0 && getComputedStyle(e).visibility !== 'hidden';
      const all = (css) => [...document.querySelectorAll(css)].filter(visible).map(box);
      return {
        regions: all('body > header, .stage-view, .side, body > footer'),
        toolbar: all('.toolbar > *'),
        transport: all('.transport > *'),
        side: all('#requester, .log'),
        stage: box(document.querySelector('.stage')),
        view: box(document.querySelector('.stage-view')),
        hint: box(document.querySelector('.stage-view .hint')),
        knob: box(document.querySelector('.dial-knob')),
        panel: box(document.querySelector('.requester-panel')),
        toolbarScroll: document.querySelector('.toolbar').scrollWidth - document.querySelector('.toolbar').clientWidth,
        page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
      };
    });
    const overlap = (a, b) => a.x < b.x + b.w - 0.5 && b.x < a.x + a.w - 0.5 && a.y < b.y + b.h - 0.5 && b.y < a.y + a.h - 0.5;
    for (const group of ['regions', 'toolbar', 'transport', 'side']) {
      const list = boxes[group];
      for (let i = 0; i < list.length; i++) {
        const a = list[i];
        assert.ok(a.x >= 0 && a.y >= 0 && a.x + a.w <= width + 0.5 && a.y + a.h <= height + 0.5, `${width}x${height}: ${a.name} on screen`);
        for (let j = i + 1; j < list.length; j++) {
          assert.ok(!overlap(a, list[j]), `${width}x${height}: ${a.name} overlaps ${list[j].name}`);
        }
      }
    }
    assert.ok(boxes.toolbarScroll <= 0, `${width}x${height}: the toolbar fits on one line`);
    assert.deepEqual(boxes.page, [width, height], `${width}x${height}: nothing scrolls`);
    const toolbarHeight = boxes.regions[0].h;
    assert.ok(toolbarHeight < 50, `${width}x${height}: one toolbar row (${toolbarHeight}px)`);
    // The whole image in view.
    const { stage, view } = boxes;
    assert.ok(stage.x >= view.x - 0.5 && stage.y >= view.y - 0.5 && stage.x + stage.w <= view.x + view.w + 0.5 &&
      stage.y + stage.h <= view.y + view.h + 0.5, `${width}x${height}: the image is fitted`);
    assert.ok(!overlap(stage, boxes.hint), `${width}x${height}: the hint bar is off the image`);
    const { knob, panel } = boxes;
    assert.ok(knob.x >= panel.x && knob.x + knob.w <= panel.x + panel.w + 0.5, `${width}x${height}: the dial inside its panel`);
    await shot(p, `11-layout-${width}x${height}`);
  }
  await p.setViewportSize({ width: 1280, height: 720 });
  await typeValue(p, 20, '123456');
  await typeValue(p, 30, '-98765.5');
  assert.equal(await field(p, 20).inputValue(), '123456.00');
  for (const id of [20, 30, 40, 45]) {
    const [scroll, client] = await field(p, id).evaluate((e) => [e.scrollWidth, e.clientWidth]);
    assert.ok(scroll <= client, `field ${id} shows all of its text (${scroll} > ${client})`);
  }
  await control(p, 80).locator('input').click();
  await settle(p);
  assert.equal(await control(p, 80).locator('input').isChecked(), false);
  const picture = control(p, 70);
  assert.equal(await picture.isVisible(), true);
  assert.equal(await picture.locator('img').isHidden(), true);  // no broken-image sign
  await shot(p, '12-preview-off');
  await p.close();
  other.child.kill('SIGINT');
  const { code } = await other.exited;
  assert.equal(code, 0, other.output());
});
