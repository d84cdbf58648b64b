// The workbench page: the host's canvas, the plug-in's requester and the
// timeline, all drawn from the state the host pushes.
import { Connection } from './connection.js';
import { Requester } from './requester.js';
import { Stage } from './stage.js';
import { Timeline } from './timeline.js';

const MESSAGE_NAMES = {
  101: 'MSG_CLOSED',
  106: 'MSG_TEXT_CHANGED',
  110: 'MSG_REFRESH',
  120: 'MSG_RESET',
  200: 'MSG_DIAL_REQUEST',
  201: 'MSG_CONTROL_COMMIT',
  212: 'MSG_ARROW_STEP',
  1000: 'MSG_SCREEN_END',
  1002: 'MSG_SCREEN_MOUSE',
};
const SHOWN_LOG = 80;

const $ = (id) => document.getElementById(id);

function logLine(entry) {
  if (entry.kind === 'call' && entry.name === 'PI_Msg') {
    const [code, , ...event] = entry.words;
    return `PI_Msg ${MESSAGE_NAMES[code] || code} [${event.join(' ')}]`;
  }
  if (entry.kind === 'paramset') {
    return `${entry.name} ${entry.words[0]} @ frame ${entry.words[1]} = ${(entry.values || []).join(', ')}`;
  }
  const texts = Object.values(entry.texts || {}).map((text) => `"${text}"`).join(' ');
  return `${entry.name}${texts ? ` ${texts}` : ''}${entry.kind === 'call' ? ` → ${entry.result}` : ''}`;
}

class Log {
  constructor(list) {
    this.list = list;
    this.last = 0;
  }

  update(entries) {
    const fresh = entries.filter((entry) => entry.n > this.last);
    if (fresh.length === 0) return;
    this.last = fresh[fresh.length - 1].n;
    for (const entry of fresh) {
      const item = document.createElement('li');
      item.className = `log-${entry.kind}`;
      item.textContent = logLine(entry);
      this.list.prepend(item);
    }
    while (this.list.children.length > SHOWN_LOG) this.list.lastChild.remove();
  }
}

function showStatus(status) {
  document.body.dataset.status = status;
  $('status').textContent = { connected: 'Connected', connecting: 'Connecting…', reconnecting: 'Reconnecting…',
    closed: 'Closed', ended: 'Session ended' }[status];
  $('closed-banner').hidden = status !== 'closed';
}

let requester;
let stage;
let timeline;
const log = new Log($('log-list'));

const connection = new Connection((state, own) => {
  requester.update(state, own);
  stage.update(state);
  timeline.update(state);
  log.update(state.log);
  $('requester-closed').hidden = state.requester.open || state.closed;
  $('undo').disabled = !state.image.applied;
  $('image-size').textContent = `${state.image.width} × ${state.image.height}`;
  const shown = state.shownMessages;
  $('notice').hidden = shown.length === 0;
  $('notice').textContent = shown.length ? `The plug-in says: ${shown[shown.length - 1]}` : '';
  document.body.dataset.version = String(state.version);
}, showStatus);

requester = new Requester($('requester'), connection);
stage = new Stage($('stage-view'), connection, $('pointer'));
timeline = new Timeline($('timeline'), connection);

$('zoom-in').addEventListener('click', () => stage.zoomBy(2));
$('zoom-out').addEventListener('click', () => stage.zoomBy(0.5));
$('zoom-actual').addEventListener('click', () => stage.actualSize());
$('zoom-fit').addEventListener('click', () => stage.fit());
$('undo').addEventListener('click', () => connection.send({ type: 'undo' }));
$('open-requester').addEventListener('click', () => connection.send({ type: 'open' }));
$('quit').addEventListener('click', () => connection.quit());

// For the browser tests: the state shown, and a way to wait until every action is answered.
window.workbench = { connection, stage, idle: () => connection.idle(), state: () => connection.state };

connection.start().then(() => {
  document.body.dataset.ready = 'true';
}, (error) => {
  showStatus('reconnecting');
  console.warn(`no state: ${error}`);
});
