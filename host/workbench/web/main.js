// The workbench page: the host's canvas, the plug-in's requester and the
// timeline, all drawn from the state the host pushes.
import { download } from './access.js';
import { Connection } from './connection.js';
import { deferredDone } from './deferred.js';
import { setText, setTitle } from './dom_writes.js';
import { RequesterPanel } from './panel.js';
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

const fixed = (word) => (word / 65536).toFixed(2);

// A log entry in words: message, control and parameter names (the host's, by number), mouse positions in pixels.
function logLine(entry, names) {
  const controlName = (id) => names.controls[id] || `control ${id}`;
  if (entry.kind === 'call' && entry.name === 'PI_Msg') {
    const [code, , ...event] = entry.words;
    const name = MESSAGE_NAMES[code] || `message ${code}`;
    if (code === 1002) {
      return `PI_Msg ${name} x ${fixed(event[0])} y ${fixed(event[1])}${event[2] > 0 ? ' held' : ' released'}` +
        `${event[4] ? ' CTRL' : ''}`;
    }
    if (code === 212) return `PI_Msg ${name} ${controlName(event[0])} ${event[1] > 0 ? '+' : ''}${event[1]}`;
    if (code === 101) return `PI_Msg ${name}${event[4] ? ' (reopen)' : ''}`;
    if ([106, 200, 201].includes(code)) return `PI_Msg ${name} ${controlName(event[0])}`;
    return `PI_Msg ${name}`;
  }
  if (entry.kind === 'call' && entry.name === 'notify') return 'notify (all parameters)';
  if (entry.kind === 'paramset') {
    const track = names.tracks[entry.words[0]] || `parameter ${entry.words[0]}`;
    const values = (entry.values || []).map((v) => (Number.isFinite(v) ? Number(v.toFixed(4)) : v)).join(', ');
    return `${entry.name} ${track} @ frame ${entry.words[1]} = ${values}`;
  }
  const texts = Object.values(entry.texts || {}).map((text) => `"${text}"`).join(' ');
  const onControl = entry.name.startsWith('RQ_') && entry.words.length > 2 && !['RQ_SET_TITLE', 'RQ_RAISE',
    'RQ_DIAL_VALUE', 'RQ_DIAL_DONE', 'RQ_ADD_CONTROL'].includes(entry.name);
  const target = onControl ? ` ${controlName(entry.words[2])}` : '';
  return `${entry.name}${target}${texts ? ` ${texts}` : ''}${entry.kind === 'call' ? ` → ${entry.result}` : ''}`;
}

class Log {
  constructor(list) {
    this.list = list;
    this.last = 0;
  }

  update(entries, names) {
    const fresh = entries.filter((entry) => entry.n > this.last);
    if (fresh.length === 0) return;
    this.last = fresh[fresh.length - 1].n;
    for (const entry of fresh) {
      const item = document.createElement('li');
      item.className = `log-${entry.kind}`;
      item.textContent = logLine(entry, names);
      this.list.prepend(item);
    }
    while (this.list.children.length > SHOWN_LOG) this.list.lastChild.remove();
    setText(document.getElementById('log-count'), `(${this.last})`);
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
  log.update(state.log, {
    controls: state.controlNames,
    tracks: Object.fromEntries(state.tracks.map((track) => [track.id, track.name])),
  });
  $('requester-closed').hidden = state.requester.open || state.closed;
  setText($('closed-preferences'), state.unsavedPreferences ? ` The preferences were not saved: ${state.unsavedPreferences}.` : '');
  $('undo').disabled = !state.image.applied;
  setText($('image-size'), `${state.image.width} × ${state.image.height}`);
  const shown = state.shownMessages;
  $('notice').hidden = shown.length === 0;
  setText($('notice'), shown.length ? `The plug-in says: ${shown[shown.length - 1]}` : '');
  $('history-undo').disabled = state.history.undo === 0;
  $('history-redo').disabled = state.history.redo === 0;
  renderDialog.update(state);
  const keys = state.keysFile;
  $('keys-save').disabled = !keys.name;
  $('keys-save').dataset.unsaved = String(keys.unsaved);
  setTitle($('keys-save'), keys.name ? `Write the keys to ${keys.name} (Ctrl+S)${keys.unsaved ? ': there are unsaved edits' : ''}`
    : 'No keys file: start serve with --keys FILE or --keys-out FILE');
  document.body.dataset.version = String(state.version);
}, showStatus);

requester = new RequesterPanel($('requester'), connection);
stage = new Stage($('stage-view'), connection, $('pointer'));
timeline = new Timeline($('timeline'), connection);

$('zoom-in').addEventListener('click', () => stage.zoomBy(2));
$('zoom-out').addEventListener('click', () => stage.zoomBy(0.5));
$('zoom-actual').addEventListener('click', () => stage.actualSize(true));
$('zoom-fit').addEventListener('click', () => stage.fit());
$('undo').addEventListener('click', () => connection.send({ type: 'undo' }));
$('open-requester').addEventListener('click', () => connection.send({ type: 'open' }));
$('history-undo').addEventListener('click', () => connection.send({ type: 'undo-edit' }));
$('history-redo').addEventListener('click', () => connection.send({ type: 'redo-edit' }));

function dialog(id, confirmId, cancelId, onConfirm) {
  const element = $(id);
  if (cancelId) $(cancelId).addEventListener('click', () => element.close());
  if (confirmId) {
    $(confirmId).addEventListener('click', () => {
      element.close();
      onConfirm();
    });
  }
  return element;
}
const quitDialog = dialog('quit-dialog', 'quit-confirm', 'quit-cancel', () => connection.quit());
$('quit').addEventListener('click', () => {
  $('quit-unsaved').hidden = !(connection.state && connection.state.keysFile.unsaved);
  quitDialog.showModal();
});
const saveKeys = () => connection.send({ type: 'save-keys' });
$('keys-save').addEventListener('click', saveKeys);
$('keys-open').addEventListener('click', () => $('keys-file').click());
$('keys-file').addEventListener('change', async () => {
  const [file] = $('keys-file').files;
  $('keys-file').value = '';
  if (file) connection.send({ type: 'open-keys', keysText: await file.text() });
});
$('download').addEventListener('click', () => download('/api/download.png'));
const shortcutsDialog = dialog('shortcuts-dialog', null, 'shortcuts-close');
$('shortcuts').addEventListener('click', () => shortcutsDialog.showModal());

for (const [id, toggle] of [['show-result', () => stage.toggleResult()], ['show-split', () => stage.toggleSplit()],
  ['show-mirror', () => stage.toggleMirror()]]) {
  $(id).addEventListener('click', () => $(id).setAttribute('aria-pressed', String(toggle())));
}

// "Render animation...": every frame of a range to numbered PNG files.
class RenderDialog {
  constructor(connection_) {
    this.connection = connection_;
    this.element = $('render-dialog');
    this.state = null;
    $('render-open').addEventListener('click', () => this.open());
    $('render-start').addEventListener('click', () => this.start());
    $('render-cancel').addEventListener('click', () => {
      if (this.state && this.state.render.active) this.connection.send({ type: 'render-cancel' });
      else this.element.close();
    });
    for (const id of ['render-first', 'render-last', 'render-name']) $(id).addEventListener('input', () => this.showPattern());
  }

  open() {
    if (!this.state) return;
    $('render-first').value = '0';
    $('render-last').value = String(this.state.frames - 1);
    $('render-status').textContent = '';
    this.showPattern();
    this.element.showModal();
    this.update(this.state);
  }

  showPattern() {
    const last = Number.parseInt($('render-last').value, 10) || 0;
    const digits = Math.max(4, String(last).length);
    const name = $('render-name').value;
    const first = Number.parseInt($('render-first').value, 10) || 0;
    // A name ending in a video extension renders one video file.
    $('render-pattern').textContent = /\.(mp4|webm|mkv|gif)$/i.test(name)
      ? ' (one video)'
      : `_${String(first).padStart(digits, '0')}.png … ${name}_${String(last).padStart(digits, '0')}.png`;
  }

  start() {
    const first = Number($('render-first').value);
    const last = Number($('render-last').value);
    const name = $('render-name').value;
    const frames = this.state.frames;
    const whole = (n) => Number.isInteger(n) && n >= 0 && n < frames;
    // The host refuses these too; said here, the user learns why.
    let problem = '';
    if (!whole(first) || !whole(last) || first > last) problem = `Frames must run from 0 to ${frames - 1}, the first not after the last.`;
    else if (!/^[A-Za-z0-9_-]([A-Za-z0-9_.-]{0,98}[A-Za-z0-9_-])?$/.test(name)) problem = 'File names may hold letters, digits, - and _ (and inner dots).';
    $('render-status').textContent = problem;
    if (!problem) this.connection.enqueue(() => ({ type: 'render', name, first, last }));
  }

  update(state) {
    this.state = state;
    const render = state.render;
    $('render-folder').textContent = render.folder;
    const progress = $('render-progress');
    progress.hidden = !render.active;
    $('render-start').disabled = render.active;
    $('render-cancel').textContent = render.active ? 'Cancel' : 'Close';
    this.element.dataset.active = String(render.active);
    if (render.active) {
      progress.max = render.total;
      progress.value = render.done;
      $('render-status').textContent = `Frame ${render.done + 1} of ${render.total}…`;
    } else if (render.ended && this.element.open) {
      const ended = render.ended;
      $('render-status').textContent = ended.error ? `Stopped after ${ended.done} of ${ended.total} frames: ${ended.error}`
        : ended.cancelled ? `Cancelled after ${ended.done} of ${ended.total} frames.`
          : `Wrote ${ended.done} frames, the first ${ended.first}.` + (ended.note ? ` Note: ${ended.note}` : '');
    }
    this.element.dataset.ended = render.ended ? (render.ended.cancelled ? 'cancelled' : 'done') : '';
  }
}
const renderDialog = new RenderDialog(connection);

const typing = () => {
  const element = document.activeElement;
  return Boolean(element) && ((element.tagName === 'INPUT' && element.type !== 'checkbox') || element.tagName === 'TEXTAREA');
};
window.addEventListener('keydown', (event) => {
  if (document.querySelector('dialog[open]')) return;
  const command = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  if (command && !event.altKey && key === 's') {
    event.preventDefault();
    saveKeys();
    return;
  }
  // In a field the browser's own undo takes back typing.
  if (command && !event.altKey && (key === 'z' || key === 'y') && !typing()) {
    event.preventDefault();
    connection.send({ type: key === 'y' || event.shiftKey ? 'redo-edit' : 'undo-edit' });
    return;
  }
  if (command || event.altKey || typing() || event.repeat && key !== 'arrowleft' && key !== 'arrowright') return;
  const actions = {
    '+': () => stage.zoomBy(2),
    '=': () => stage.zoomBy(2),
    '-': () => stage.zoomBy(0.5),
    '0': () => stage.actualSize(true),
    f: () => stage.fit(),
    b: () => stage.setBefore(true),
    '?': () => shortcutsDialog.showModal(),
    arrowleft: () => timeline.step(-1),
    arrowright: () => timeline.step(1),
    k: () => timeline.togglePlay(),
    delete: () => timeline.deleteSelected(),
    backspace: () => timeline.deleteSelected(),
  };
  const action = actions[key];
  if (!action) return;
  event.preventDefault();
  action();
});
window.addEventListener('keyup', (event) => {
  if (event.key.toLowerCase() === 'b') stage.setBefore(false);
});
window.addEventListener('blur', () => stage.setBefore(false));

// For the browser tests: the state shown, and a way to wait until every
// action is answered, the ones put off for a moment included.
async function idle() {
  await deferredDone();
  await connection.idle();
}
window.workbench = { connection, stage, timeline, idle, state: () => connection.state };

connection.start().then(() => {
  document.body.dataset.ready = 'true';
}, (error) => {
  showStatus('reconnecting');
  console.warn(`no state: ${error}`);
});
