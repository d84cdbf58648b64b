// Actions a page puts off for a moment (a pause in typing, the end of a
// wheel turn), by name: a newer one of the same name replaces the waiting one.
const waiting = new Map();
const waiters = [];

function settled() {
  if (waiting.size > 0) return;
  for (const resolve of waiters.splice(0)) resolve();
}

function run(name) {
  const entry = waiting.get(name);
  clearTimeout(entry.timer);
  waiting.delete(name);
  entry.action();
  settled();
}

export function defer(name, milliseconds, action) {
  if (waiting.has(name)) clearTimeout(waiting.get(name).timer);
  waiting.set(name, { action, timer: setTimeout(() => run(name), milliseconds) });
}

// Runs the waiting action now, if there is one.
export function flush(name) {
  if (waiting.has(name)) run(name);
}

export function cancel(name) {
  if (!waiting.has(name)) return;
  clearTimeout(waiting.get(name).timer);
  waiting.delete(name);
  settled();
}

export function isDeferred(name) {
  return waiting.has(name);
}

// Resolves once nothing is put off.
export function deferredDone() {
  if (waiting.size === 0) return Promise.resolve();
  return new Promise((resolve) => waiters.push(resolve));
}
