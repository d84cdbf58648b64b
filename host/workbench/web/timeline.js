import { setText } from './dom_writes.js';

// The timeline: the current frame, the key frames of each track, stepping and
// scrubbing. A frame change reaches the plug-in as the host's notification.

// Values too large for JSON arrive as null.
function describe(values) {
  return values.map((value) => (Number.isFinite(value) ? value.toFixed(2) : String(value))).join(', ');
}

export class Timeline {
  constructor(root, connection) {
    this.root = root;
    this.connection = connection;
    this.ruler = root.querySelector('.ruler');
    this.lanes = root.querySelector('.lanes');
    this.playhead = root.querySelector('.playhead');
    this.frameInput = root.querySelector('#frame-number');
    this.frameCount = root.querySelector('#frame-count');
    this.state = null;
    this.scrub = {};
    this.rulerFrames = 0;
    // The frames in view: the wheel zooms in around the pointer, so keys of a
    // long timeline come apart; Shift+wheel moves along.
    this.view = { start: 0, count: 1 };
    this.selected = new Set();  // "track id:frame" of the selected keys
    this.moving = null;
    this.playButton = document.getElementById('play');
    this.loop = document.getElementById('loop');
    this.deleteButton = document.getElementById('key-delete');
    this.listen();
    this.listenKeys();
  }

  update(state) {
    this.state = state;
    const frames = state.frames;
    if (this.rulerFrames !== frames) {
      this.view = { start: 0, count: frames };
      this.drawRuler(frames);
    }
    // A playing or stepped frame out of view brings the view along.
    if (state.frame < this.view.start || state.frame >= this.view.start + this.view.count) {
      this.setView(state.frame - (state.frame < this.view.start ? 0 : this.view.count - 1), this.view.count, false);
    }
    if (document.activeElement !== this.frameInput) this.frameInput.value = String(state.frame);
    this.frameInput.max = String(frames - 1);
    setText(this.frameCount, String(frames - 1));
    this.root.dataset.frame = String(state.frame);
    this.playhead.style.left = `${this.percent(state.frame)}%`;
    const exists = new Set(state.tracks.flatMap((track) => track.keys.map((key) => `${track.id}:${key.frame}`)));
    for (const key of [...this.selected]) if (!exists.has(key)) this.selected.delete(key);
    if (!this.moving) this.drawTracks(state.tracks, frames);
    const playing = state.playback.playing;
    setText(this.playButton, playing ? 'Pause' : 'Play');
    this.playButton.setAttribute('aria-pressed', String(playing));
    this.loop.checked = state.playback.loop || (!playing && this.loop.checked);
    // Frames shown late enough to be skipped are counted while it plays, and
    // the count of the last Play stays (none dropped is worth knowing too).
    const canvas = document.querySelector('.layer-live');
    const dropped = canvas ? Number(canvas.dataset.dropped || 0) : 0;
    const played = Boolean(canvas && canvas.dataset.played);
    setText(document.getElementById('fps'), `${Number(state.playback.fps.toFixed(3))} fps` +
      (state.playback.playing || played ? ` · ${dropped} dropped` : ''));
    this.deleteButton.disabled = this.selected.size === 0;
  }

  step(by) {
    if (!this.state) return;
    const current = this.scrub.waiting ? this.scrub.waiting.frame : this.state.frame;
    this.goTo(current + by);
  }

  togglePlay() {
    if (!this.state) return;
    this.connection.send(this.state.playback.playing ? { type: 'pause' } : { type: 'play', loop: this.loop.checked });
  }

  selectedKeys() {
    return [...this.selected].map((key) => key.split(':').map(Number));
  }

  deleteSelected() {
    if (this.selected.size === 0) return;
    this.connection.send({ type: 'delete-keys', keys: this.selectedKeys() });
    this.selected.clear();
    this.deleteButton.disabled = true;
  }

  // Keys are picked with a click (Shift adds or takes away) and moved by
  // dragging; the host's key store changes only when the drag ends.
  listenKeys() {
    this.lanes.addEventListener('pointerdown', (event) => {
      const mark = event.target.closest('.key');
      if (!mark || event.button !== 0) return;
      event.stopPropagation();
      event.preventDefault();
      // Picking a key leaves a field, as any click elsewhere does.
      if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
      const key = `${mark.dataset.trackId}:${mark.dataset.frame}`;
      if (event.shiftKey) {
        if (this.selected.has(key)) this.selected.delete(key); else this.selected.add(key);
      } else if (!this.selected.has(key)) {
        this.selected = new Set([key]);
      }
      this.drawTracks(this.state.tracks, this.state.frames);
      this.deleteButton.disabled = this.selected.size === 0;
      if (!this.selected.has(key)) return;
      this.lanes.setPointerCapture(event.pointerId);
      this.moving = { start: this.frameAt(event.clientX), by: 0 };
    });
    this.lanes.addEventListener('pointermove', (event) => {
      if (!this.moving) return;
      const frames = this.selectedKeys().map(([, frame]) => frame);
      const low = -Math.min(...frames);
      const high = this.state.frames - 1 - Math.max(...frames);
      const by = Math.max(low, Math.min(high, this.frameAt(event.clientX) - this.moving.start));
      if (by === this.moving.by) return;
      this.moving.by = by;
      for (const mark of this.lanes.querySelectorAll('.key.selected')) {
        mark.style.left = `${this.percent(Number(mark.dataset.frame) + by)}%`;
      }
    });
    const end = () => {
      if (!this.moving) return;
      const { by } = this.moving;
      this.moving = null;
      this.drawn = null;  // the marks were moved by hand: drawn again whatever comes
      if (by !== 0) {
        const keys = this.selectedKeys();
        this.connection.send({ type: 'move-keys', keys, by });
        this.selected = new Set(keys.map(([track, frame]) => `${track}:${frame + by}`));
      } else {
        this.drawTracks(this.state.tracks, this.state.frames);
      }
    };
    this.lanes.addEventListener('pointerup', end);
    this.lanes.addEventListener('pointercancel', end);
    this.playButton.addEventListener('click', () => this.togglePlay());
    this.loop.addEventListener('change', () => {
      if (this.state && this.state.playback.playing) this.connection.send({ type: 'play', loop: this.loop.checked });
    });
    this.deleteButton.addEventListener('click', () => this.deleteSelected());
  }

  // The centre of a frame's cell, in per cent of the lane.
  percent(frame) {
    return ((frame + 0.5 - this.view.start) / this.view.count) * 100;
  }

  inView(frame) {
    return frame >= this.view.start && frame < this.view.start + this.view.count;
  }

  // count frames from start, kept inside the timeline; redraws unless told not to.
  setView(start, count, redraw = true) {
    const frames = this.state.frames;
    const shown = Math.max(Math.min(frames, 10), Math.min(frames, Math.round(count)));
    this.view = { start: Math.max(0, Math.min(frames - shown, Math.round(start))), count: shown };
    this.root.dataset.view = `${this.view.start}+${this.view.count}`;
    this.drawRuler(frames);
    if (redraw) {
      this.playhead.style.left = `${this.percent(this.state.frame)}%`;
      this.drawTracks(this.state.tracks, frames);
    }
  }

  drawRuler(frames) {
    this.rulerFrames = frames;
    this.ruler.replaceChildren();
    const { start, count } = this.view;
    const every = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000]
      .find((n) => count / n <= 30) || 50000;
    for (let frame = Math.ceil(start / every) * every; frame < Math.min(frames, start + count); frame += every) {
      const tick = document.createElement('span');
      tick.className = 'tick';
      tick.style.left = `${this.percent(frame)}%`;
      tick.textContent = String(frame);
      this.ruler.appendChild(tick);
    }
  }

  // Redrawn only when what it shows changed: while playing, every frame's state brings the same keys.
  drawTracks(tracks, frames) {
    const drawn = JSON.stringify([tracks, frames, this.view, [...this.selected]]);
    if (drawn === this.drawn) return;
    this.drawn = drawn;
    this.lanes.replaceChildren();
    for (const track of tracks) {
      const row = document.createElement('div');
      row.className = 'track';
      const name = document.createElement('span');
      name.className = 'track-name';
      name.textContent = track.name;
      const lane = document.createElement('div');
      lane.className = 'lane';
      lane.dataset.track = track.name;
      for (const key of track.keys) {
        if (key.frame < 0 || key.frame >= frames || !this.inView(key.frame)) continue;
        const mark = document.createElement('span');
        mark.className = 'key';
        if (this.selected.has(`${track.id}:${key.frame}`)) mark.classList.add('selected');
        mark.dataset.track = track.name;
        mark.dataset.trackId = String(track.id);
        mark.dataset.frame = String(key.frame);
        mark.dataset.values = JSON.stringify(key.values);
        mark.style.left = `${this.percent(key.frame)}%`;
        mark.title = `${track.name} at frame ${key.frame}: ${describe(key.values)}`;
        lane.appendChild(mark);
      }
      row.append(name, lane);
      this.lanes.appendChild(row);
    }
  }

  // Scrubbing sends only the frame the pointer is on when the host is ready for it.
  goTo(frame) {
    if (!this.state) return;
    const target = Math.max(0, Math.min(this.state.frames - 1, Math.round(frame)));
    const slot = this.connection.slot(this.scrub, () => ({}), (waiting) =>
      (waiting.frame === this.connection.state.frame ? null : { type: 'frame', frame: waiting.frame }));
    slot.frame = target;
  }

  frameAt(clientX) {
    const box = this.ruler.getBoundingClientRect();
    return Math.floor(this.view.start + ((clientX - box.left) / box.width) * this.view.count);
  }

  keyFrames() {
    const frames = new Set();
    for (const track of this.state.tracks) for (const key of track.keys) frames.add(key.frame);
    return [...frames].sort((a, b) => a - b);
  }

  listen() {
    const area = this.root.querySelector('.scrub-area');
    let scrubbing = false;
    area.addEventListener('wheel', (event) => {
      if (!this.state) return;
      event.preventDefault();
      const { start, count } = this.view;
      const delta = event.deltaY || event.deltaX;
      if (event.shiftKey) {
        this.setView(start + Math.sign(delta) * Math.max(1, count / 10), count);
        return;
      }
      const box = this.ruler.getBoundingClientRect();
      const share = Math.max(0, Math.min(1, (event.clientX - box.left) / box.width));
      const zoomed = count * (delta > 0 ? 1.25 : 0.8);
      // The frame under the pointer stays there.
      this.setView(start + share * count - share * zoomed, zoomed);
    }, { passive: false });
    area.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || !this.state) return;
      if (!event.shiftKey && this.selected.size > 0) {
        this.selected.clear();
        this.deleteButton.disabled = true;
      }
      scrubbing = true;
      area.setPointerCapture(event.pointerId);
      this.goTo(this.frameAt(event.clientX));
    });
    area.addEventListener('pointermove', (event) => {
      if (scrubbing) this.goTo(this.frameAt(event.clientX));
    });
    const stop = () => {
      scrubbing = false;
    };
    area.addEventListener('pointerup', stop);
    area.addEventListener('pointercancel', stop);
    const current = () => (this.scrub.waiting ? this.scrub.waiting.frame : this.state.frame);
    const buttons = {
      'frame-first': () => 0,
      'frame-previous': () => current() - 1,
      'frame-next': () => current() + 1,
      'frame-last': () => this.state.frames - 1,
      'key-previous': () => [...this.keyFrames()].reverse().find((f) => f < current()) ?? current(),
      'key-next': () => this.keyFrames().find((f) => f > current()) ?? current(),
    };
    for (const [id, target] of Object.entries(buttons)) {
      document.getElementById(id).addEventListener('click', () => this.state && this.goTo(target()));
    }
    this.frameInput.addEventListener('change', () => {
      const frame = Number.parseInt(this.frameInput.value, 10);
      if (Number.isFinite(frame)) this.goTo(frame);
    });
  }
}
