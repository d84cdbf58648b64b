// The workbench server under the clients that used to stall it, on the
// loopback address only: slow senders, silent sockets and update channels
// that are never read, all at once, while the page's own requests go on.
// Prints the figures; asserts only generous bounds.
//   VITRELLE_HOST    the vitrelle-host program
//   VITRELLE_SAMPLE  the image to serve
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const HOST = process.env.VITRELLE_HOST;
const SAMPLE = process.env.VITRELLE_SAMPLE;
if (!HOST || !SAMPLE) {
  console.error('VITRELLE_HOST and VITRELLE_SAMPLE must be set');
  process.exit(2);
}

const SLOW = 200;
const IDLE = 500;
const UNREAD = 50;
const EDITS = 2500;
const READ_TIMEOUT_MS = 10000;  // the server's time for a request's header
// Measured well inside that time, while every client is still there.
const MEASURE_MS = 6000;
// Under AddressSanitizer freed memory waits in its quarantine: no bound on RSS then.
const SANITIZED = Boolean(process.env.ASAN_OPTIONS);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vitrelle-load-'));
const sockets = [];
let child;
let drip;

after(() => {
  clearInterval(drip);
  for (const socket of sockets) socket.destroy();
  if (child && child.exitCode === null) child.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
});

function start() {
  child = spawn(HOST, ['serve', SAMPLE, '--port', '0', '--config', work], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = /Workbench on (http:\/\/\S+)/.exec(output);
      if (found) resolve(new URL(found[1]));
    });
    child.on('exit', () => reject(new Error(`serve exited early:\n${output}`)));
  });
}

function rssMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => resolve(socket));
    socket.on('error', reject);
    sockets.push(socket);
  });
}

function request(port, token, { method = 'GET', target = '/api/state', body } = {}) {
  const started = process.hrtime.bigint();
  return new Promise((resolve, reject) => {
    const headers = { Host: `127.0.0.1:${port}`, 'X-Vitrelle-Token': token };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    // A fresh connection each time, as a new page load would make.
    const sent = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false }, (response) => {
      let size = 0;
      response.on('data', (chunk) => { size += chunk.length; });
      response.on('end', () => resolve({ status: response.statusCode, size,
        ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    });
    sent.setTimeout(15000, () => sent.destroy(new Error(`${target} not answered in 15 s`)));
    sent.on('error', reject);
    if (body !== undefined) sent.write(body);
    sent.end();
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test('slow, silent and unread clients cost sockets, not answers', { timeout: 120000 }, async () => {
  const address = await start();
  const port = Number(address.port);
  const token = address.searchParams.get('token');
  const rssBefore = rssMiB(child.pid);
  const quiet = await Promise.all(Array.from({ length: 5 }, () => request(port, token)));

  // A header line every 2 seconds, never the end of the header.
  const slow = await Promise.all(Array.from({ length: SLOW }, () => connect(port)));
  const slowClosed = slow.map((socket) => new Promise((resolve) => socket.on('close', () => resolve(Date.now()))));
  const slowStarted = Date.now();
  for (const socket of slow) socket.write(`GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
  drip = setInterval(() => {
    for (const socket of slow) if (!socket.destroyed) socket.write('X-Slow: 1\r\n');
  }, 2000);

  const idle = await Promise.all(Array.from({ length: IDLE }, () => connect(port)));

  // Update channels opened and then never read.
  const unread = await Promise.all(Array.from({ length: UNREAD }, () => connect(port)));
  for (const socket of unread) {
    socket.write(`GET /api/updates HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nSec-WebSocket-Protocol: vitrelle, token.${token}\r\n` +
      'Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n' +
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n');
    socket.pause();
  }

  // Many states for the channels to fall behind on, with the page's requests among them.
  const latencies = [];
  let edits = 0;
  for (let i = 0; i < EDITS && Date.now() - slowStarted < MEASURE_MS; i++, edits++) {
    const edit = await request(port, token, { method: 'POST', target: '/api/event', body: '{"type":"refresh"}' });
    assert.equal(edit.status, 200);
    if (i % 10 === 0) {
      const answer = await request(port, token);
      assert.equal(answer.status, 200);
      latencies.push(answer.ms);
    }
  }
  const stateSize = (await request(port, token)).size;
  const image = await request(port, token, { target: '/api/image.png' });
  assert.equal(image.status, 200);
  const rssLoaded = rssMiB(child.pid);
  const open = [slow, idle, unread].map((group) => group.filter((s) => !s.destroyed).length);
  console.log(`load: ${open[0]} slow, ${open[1]} silent, ${open[2]} unread channels; ` +
    `${edits} states of ${(stateSize / 1024).toFixed(0)} KiB published meanwhile`);
  console.log(`load: GET /api/state ${median(quiet.map((a) => a.ms)).toFixed(1)} ms on a cold server, under load median ` +
    `${median(latencies).toFixed(1)} ms, worst ${Math.max(...latencies).toFixed(1)} ms (${latencies.length} requests)`);
  const queued = (edits * stateSize) / 2 ** 20;
  console.log(`load: server RSS ${rssBefore.toFixed(1)} MiB before, ${rssLoaded.toFixed(1)} MiB under load ` +
    `(the states published came to ${queued.toFixed(0)} MiB)`);
  assert.deepEqual(open, [SLOW, IDLE, UNREAD], 'every client was still connected while measured');
  assert.ok(Math.max(...latencies) < 1000, 'answered within a second under load');
  // Had an unread channel kept every state it was offered, it alone would hold them all.
  if (!SANITIZED) {
    assert.ok(rssLoaded - rssBefore < 32, `memory stayed bounded: ${(rssLoaded - rssBefore).toFixed(1)} MiB more`);
  }

  // The slow senders are cut off once their time for a header is up.
  const cut = await Promise.all(slowClosed);
  clearInterval(drip);
  const after = Math.max(...cut) - slowStarted;
  console.log(`load: the last slow sender was dropped after ${(after / 1000).toFixed(1)} s`);
  assert.ok(after < READ_TIMEOUT_MS + 5000, 'slow senders are dropped after the header time-out');
  assert.equal((await request(port, token)).status, 200);
});
