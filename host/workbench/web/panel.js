// The requester as the plug-in laid it out: every control at its position,
// size and kind, and every user action reported with the host's message.
import { showPicture } from './access.js';
import { cancel, defer, flush } from './deferred.js';
import { setText, setTitle } from './dom_writes.js';
import { mergeText, moveCaret } from './text_merge.js';

// The plug-in's angle arrows carry its dial.
const DIAL_CONTROL = 'angleStep';
// Sizes the plug-in left to the host (a width or height of 0).
const HOST_SIZE = {
  field: [60, 18],
  arrows: [14, 18],
  toggle: [80, 18],
  button: [80, 20],
  checkbox: [14, 14],
  separator: [0, 2],
  picture: [0, 0],
};
const MAX_STEP = 1000;
// A pause this long in typing confirms the field, as Enter would.
const TYPING_PAUSE = 700;
// The wheel's steps are confirmed once it has rested this long.
const WHEEL_REST = 400;
const KEY_STEPS = { ArrowUp: 1, ArrowDown: -1, PageUp: 10, PageDown: -10 };

function make(tag, className, parent) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (parent) parent.appendChild(element);
  return element;
}

function place(element, control, kind) {
  const [width, height] = HOST_SIZE[kind] || [0, 0];
  element.style.left = `${control.x}px`;
  element.style.top = `${control.y}px`;
  element.style.width = `${control.width || width}px`;
  element.style.height = `${control.height || height}px`;
}

// Degrees to the range -180 to 180.
function wrap(degrees) {
  return ((((degrees + 180) % 360) + 360) % 360) - 180;
}

// Long numbers get a smaller type rather than a clipped end; the field's
// width is the plug-in's. Measuring forces a layout, so a text already
// fitted is left as it is.
function fitText(input) {
  const fitted = `${input.className}|${input.value}`;
  if (input.dataset.fitted === fitted) return;
  input.dataset.fitted = fitted;
  input.style.fontSize = '';
  let size = 11;
  while (input.scrollWidth > input.clientWidth && size > 7) {
    size -= 0.5;
    input.style.fontSize = `${size}px`;
  }
  // Not laid out yet: to be measured again once it is.
  if (input.clientWidth === 0) delete input.dataset.fitted;
}

function clampStep(step) {
  return Math.max(-MAX_STEP, Math.min(MAX_STEP, step));
}

export class RequesterPanel {
  constructor(window_, connection) {
    this.window = window_;
    this.panel = window_.querySelector('.requester-panel');
    this.title = window_.querySelector('.requester-title');
    this.connection = connection;
    this.layout = null;
    this.views = new Map();  // control id -> its elements
    this.steps = {};         // per arrows control, the step still waiting
    this.dial = null;
    window_.querySelector('.requester-reset').addEventListener('click', () => connection.send({ type: 'reset' }));
    this.setUpClose(window_.querySelector('.requester-close'));
  }

  setUpClose(button) {
    const dialog = document.getElementById('close-dialog');
    const reopen = dialog.querySelector('#close-reopen');
    button.addEventListener('click', () => {
      reopen.checked = false;
      dialog.showModal();
    });
    dialog.querySelector('#close-cancel').addEventListener('click', () => dialog.close());
    dialog.querySelector('#close-confirm').addEventListener('click', () => {
      dialog.close();
      this.connection.send({ type: 'close', reopen: reopen.checked });
    });
  }

  update(state, own) {
    const requester = state.requester;
    this.window.hidden = !requester.open;
    if (!requester.open) {
      this.layout = null;
      return;
    }
    const layout = JSON.stringify([requester.width, requester.height,
      requester.controls.map((c) => [c.id, c.kind, c.x, c.y, c.width, c.height])]);
    if (layout !== this.layout) this.build(requester, layout);
    setText(this.title, requester.title);
    for (const control of requester.controls) this.refresh(control, own);
  }

  build(requester, layout) {
    this.layout = layout;
    this.views.clear();
    this.panel.replaceChildren();
    this.panel.style.width = `${requester.width}px`;
    this.panel.style.height = `${requester.height}px`;
    for (const control of requester.controls) {
      const { kind } = control;
      const builder = {
        field: () => this.buildField(control),
        arrows: () => this.buildArrows(control),
        toggle: () => this.buildPressable(control, 'toggle'),
        checkbox: () => this.buildCheckbox(control, requester.width),
        button: () => this.buildPressable(control, 'button'),
        picture: () => this.buildPicture(control),
        separator: () => this.buildSeparator(control),
      }[kind];
      const view = builder ? builder() : this.buildUnknown(control);
      view.kind = kind;
      view.root.dataset.control = control.id;
      view.root.dataset.kind = kind;
      this.views.set(control.id, view);
    }
    // Each field's arrows sit on its row, after it.
    this.arrowsOf = new Map();
    for (const field of requester.controls.filter((c) => c.kind === 'field')) {
      const arrows = requester.controls.find((c) => c.kind === 'arrows' && Math.abs(c.y - field.y) < 6 && c.x > field.x);
      if (arrows) this.arrowsOf.set(field.id, arrows.id);
    }
  }

  buildField(control) {
    const root = make('div', 'ctl field-box', this.panel);
    place(root, control, 'field');
    const input = make('input', 'field', root);
    input.type = 'text';
    input.spellcheck = false;
    input.autocomplete = 'off';
    input.maxLength = 400;
    // The unit sits inside the field's right end: the row has no room after the arrows.
    const suffix = make('span', 'suffix', root);
    const label = make('label', 'ctl label', this.panel);
    label.style.top = `${control.y}px`;
    label.style.width = `${Math.max(control.x - 14, 0)}px`;
    label.dataset.labelFor = control.id;
    input.id = `control-${control.id}`;
    label.htmlFor = input.id;
    // syncing: text changes the host has not answered yet; held: keystrokes
    // made meanwhile, replayed one by one on the host's answer.
    const view = { root, input, label, suffix, base: control.text, touched: false, syncing: 0, held: [] };
    input.value = control.text;
    // A host reports each keystroke after the plug-in has answered the one
    // before, which may have rewritten the text: keystrokes wait their turn.
    input.addEventListener('beforeinput', (event) => {
      const kinds = { insertText: 'insert', deleteContentBackward: 'back', deleteContentForward: 'forward' };
      if ((view.syncing === 0 && view.held.length === 0) || !kinds[event.inputType]) return;
      event.preventDefault();
      view.held.push({ kind: kinds[event.inputType], data: event.data || '' });
    });
    input.addEventListener('input', () => {
      fitText(input);
      view.touched = true;
      this.syncField(control.id);
      // Confirmed after a pause; the field keeps the typing until it is left
      // or Enter is pressed, so the plug-in's rewrite does not jump under the caret.
      defer(`type-${control.id}`, TYPING_PAUSE, () => {
        if (!view.touched && view.held.length === 0) return;
        view.keep = true;
        this.confirm(control.id);
      });
    });
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        cancel(`type-${control.id}`);
        view.keep = false;
        this.confirm(control.id);
        return;
      }
      const step = KEY_STEPS[event.key];
      if (step === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
      event.preventDefault();
      this.fieldStep(control.id, step);
    });
    input.addEventListener('keyup', (event) => {
      if (KEY_STEPS[event.key] !== undefined) flush(`step-${control.id}`);
    });
    input.addEventListener('wheel', (event) => {
      if (event.deltaY === 0) return;
      event.preventDefault();
      this.fieldStep(control.id, event.deltaY < 0 ? 1 : -1, WHEEL_REST);
    }, { passive: false });
    // Leaving a field the user changed confirms it, as Enter does.
    input.addEventListener('blur', () => {
      cancel(`type-${control.id}`);
      flush(`step-${control.id}`);
      const kept = view.keep;
      view.keep = false;
      if (view.touched || view.held.length > 0) this.confirm(control.id);
      else if (kept) this.showHostText(control.id);
    });
    return view;
  }

  // A step of the field's arrows, as the arrows themselves report it; the
  // commit follows when the key is let go, or the wheel rests.
  fieldStep(id, amount, rest = 0) {
    const arrows = this.arrowsOf.get(id);
    if (arrows === undefined) return;
    const view = this.views.get(id);
    if (view.touched || view.held.length > 0) {
      cancel(`type-${id}`);
      this.confirm(id);
    }
    view.keep = false;
    this.step(arrows, amount);
    defer(`step-${id}`, rest || 60000, () => this.connection.send({ type: 'commit', control: arrows }));
  }

  showHostText(id) {
    const view = this.views.get(id);
    const control = this.connection.state.requester.controls.find((c) => c.id === id);
    if (!control || view.input.value === control.text) return;
    view.input.value = control.text;
    view.base = control.text;
  }

  confirm(id) {
    const view = this.views.get(id);
    if (view.syncing > 0 || view.held.length > 0) view.held.push({ kind: 'commit' });
    else this.commitField(id);
  }

  // The field's text as the user has it now goes to the host, unless the host has it already.
  syncField(id) {
    const view = this.views.get(id);
    view.syncing += 1;
    this.connection.enqueue(() => {
      if (view.input.value === view.base) return null;
      view.base = view.input.value;
      return { type: 'text', control: id, text: view.base };
    }, () => {
      view.syncing -= 1;
      this.replay(id);
    });
  }

  replay(id) {
    const view = this.views.get(id);
    while (view.syncing === 0 && view.held.length > 0 && this.views.get(id) === view) {
      const key = view.held.shift();
      if (key.kind === 'commit') {
        this.commitField(id);
        continue;
      }
      const input = view.input;
      let start = input.selectionStart ?? input.value.length;
      let end = input.selectionEnd ?? start;
      if (start === end && key.kind === 'back') start = Math.max(0, start - 1);
      if (start === end && key.kind === 'forward') end = Math.min(input.value.length, end + 1);
      const data = key.kind === 'insert' ? key.data : '';
      input.value = input.value.slice(0, start) + data + input.value.slice(end);
      input.setSelectionRange(start + data.length, start + data.length);
      view.touched = true;
      this.syncField(id);
    }
  }

  commitField(id) {
    this.syncField(id);
    this.views.get(id).touched = false;
    this.connection.send({ type: 'commit', control: id });
  }

  buildArrows(control) {
    const root = make('div', 'ctl arrows', this.panel);
    place(root, control, 'arrows');
    const up = make('button', 'arrow arrow-up', root);
    const down = make('button', 'arrow arrow-down', root);
    up.tabIndex = -1;
    down.tabIndex = -1;
    up.setAttribute('aria-label', 'step up');
    down.setAttribute('aria-label', 'step down');
    const view = { root, up, down };
    this.holdToStep(up, control.id, +1);
    this.holdToStep(down, control.id, -1);
    if (control.name === DIAL_CONTROL) this.buildDial(control, view);
    return view;
  }

  // A press steps once, holding repeats, and the release confirms.
  holdToStep(button, id, direction) {
    let timer = null;
    let held = false;
    const stop = () => {
      clearTimeout(timer);
      if (!held) return;
      held = false;
      this.connection.send({ type: 'commit', control: id });
    };
    button.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      button.setPointerCapture(event.pointerId);
      held = true;
      this.step(id, direction);
      const repeat = () => {
        this.step(id, direction);
        timer = setTimeout(repeat, 50);
      };
      timer = setTimeout(repeat, 400);
    });
    button.addEventListener('pointerup', stop);
    button.addEventListener('pointercancel', stop);
    button.addEventListener('lostpointercapture', stop);
  }

  step(id, amount) {
    const holder = (this.steps[id] ||= {});
    const slot = this.connection.slot(holder, () => ({ step: 0 }),
      (waiting) => (waiting.step === 0 ? null : { type: 'step', control: id, step: clampStep(waiting.step) }));
    slot.step += amount;
  }

  buildDial(control, view) {
    const knob = make('button', 'ctl dial-knob', this.panel);
    const width = control.width || HOST_SIZE.arrows[0];
    // Inside the requester, even when the arrows end near its edge.
    const panelWidth = parseInt(this.panel.style.width, 10) || Infinity;
    knob.style.left = `${Math.min(control.x + width + 1, panelWidth - 15)}px`;
    knob.style.top = `${control.y + 2}px`;
    knob.tabIndex = -1;
    knob.setAttribute('aria-label', 'angle dial');
    knob.dataset.control = control.id;
    knob.innerHTML = '<svg viewBox="-7 -7 14 14"><circle r="6"/><line x1="0" y1="0" x2="5" y2="0"/></svg>';
    const popover = document.getElementById('dial-popover');
    view.knob = knob;
    view.needles = [knob.querySelector('line'), popover.querySelector('line')];
    const holder = {};
    let centre = null;
    const end = () => {
      if (!centre) return;
      centre = null;
      popover.hidden = true;
      this.connection.send({ type: 'commit', control: control.id });
    };
    knob.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      knob.setPointerCapture(event.pointerId);
      const box = knob.getBoundingClientRect();
      centre = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      // Beside the requester, not over its fields; the knob stays the dial's centre.
      const panelBox = this.panel.getBoundingClientRect();
      popover.style.left = `${Math.max(52, panelBox.left - 56)}px`;
      popover.style.top = `${centre.y}px`;
      popover.hidden = false;
      this.connection.send({ type: 'dial', control: control.id });
    });
    knob.addEventListener('pointermove', (event) => {
      if (!centre) return;
      const dx = event.clientX - centre.x;
      const dy = event.clientY - centre.y;
      if (Math.hypot(dx, dy) < 6) return;
      // Counter-clockwise from the right, as the angle is counted on the canvas.
      const pointer = (Math.atan2(-dy, dx) * 180) / Math.PI;
      const slot = this.connection.slot(holder, () => ({}), (waiting) => {
        const step = Math.round(wrap(waiting.pointer - this.dialDegrees(control.id)));
        return step === 0 ? null : { type: 'step', control: control.id, step: clampStep(step) };
      });
      slot.pointer = pointer;
    });
    knob.addEventListener('pointerup', end);
    knob.addEventListener('pointercancel', end);
    knob.addEventListener('lostpointercapture', end);
  }

  dialDegrees(id) {
    const control = this.connection.state.requester.controls.find((c) => c.id === id);
    return control ? control.dial : 0;
  }

  // A push button or a toggle button: either reports its press as a commit.
  buildPressable(control, kind) {
    const root = make('button', `ctl ${kind}`, this.panel);
    place(root, control, kind);
    root.addEventListener('click', () => this.connection.send({ type: 'commit', control: control.id }));
    return { root };
  }

  buildCheckbox(control, panelWidth) {
    // The box sits where the plug-in put the control, its text before it.
    const root = make('label', 'ctl checkbox', this.panel);
    root.style.top = `${control.y}px`;
    root.style.right = `${panelWidth - control.x - HOST_SIZE.checkbox[0]}px`;
    const text = make('span', 'checkbox-text', root);
    const box = make('input', '', root);
    box.type = 'checkbox';
    box.addEventListener('click', (event) => {
      // The host shows what the plug-in's flags say, not the click.
      event.preventDefault();
      this.connection.send({ type: 'commit', control: control.id });
    });
    return { root, text, box };
  }

  buildPicture(control) {
    const root = make('div', 'ctl picture', this.panel);
    place(root, control, 'picture');
    const image = make('img', '', root);
    image.alt = '';
    image.draggable = false;
    image.hidden = true;
    return { root, image };
  }

  buildSeparator(control) {
    const root = make('div', 'ctl separator', this.panel);
    place(root, control, 'separator');
    return { root };
  }

  buildUnknown(control) {
    const root = make('div', 'ctl unknown', this.panel);
    place(root, control, 'unknown');
    return { root };
  }

  refresh(control, own) {
    const view = this.views.get(control.id);
    const on = control.on;
    view.root.dataset.on = String(on);
    const help = control.help || '';
    switch (view.kind) {
      case 'field':
        setText(view.label, control.label);
        setText(view.suffix, control.suffix);
        view.input.classList.toggle('with-suffix', Boolean(control.suffix));
        this.refreshField(view, control, own);
        fitText(view.input);
        setTitle(view.input, help);
        setTitle(view.label, help);
        break;
      case 'toggle':
        setText(view.root, control.text);
        view.root.setAttribute('aria-pressed', String(on));
        setTitle(view.root, help);
        break;
      case 'checkbox':
        setText(view.text, control.text);
        view.box.checked = on;
        setTitle(view.root, help);
        break;
      case 'button':
        setText(view.root, control.text);
        setTitle(view.root, help);
        break;
      case 'picture':
        setTitle(view.root, help);
        if (control.picture) {
          showPicture(view.image, control.picture.url);
          view.image.width = control.picture.width;
          view.image.height = control.picture.height;
          view.image.hidden = false;
        } else {
          view.image.hidden = true;
          showPicture(view.image, null);
        }
        break;
      case 'arrows':
        setTitle(view.root, help);
        if (view.needles) {
          for (const needle of view.needles) needle.setAttribute('transform', `rotate(${-control.dial})`);
          view.knob.dataset.dial = String(control.dial);
        }
        break;
      default:
        setTitle(view.root, help);
    }
  }

  // The host's text, with whatever the user typed since the page last told the host.
  refreshField(view, control, own) {
    const input = view.input;
    const before = input.value;
    if (view.keep && document.activeElement === input) {
      view.base = control.text;
      return;
    }
    // Another page's change must not undo typing this page is still sending.
    if (before !== view.base && !own) return;
    const merged = mergeText(view.base, control.text, before);
    view.base = control.text;
    if (merged !== before) {
      const caret = input.selectionStart ?? before.length;
      input.value = merged;
      if (document.activeElement === input) {
        const position = moveCaret(before, merged, caret);
        input.setSelectionRange(position, position);
      }
    }
    if (merged !== control.text) this.syncField(control.id);
  }
}
