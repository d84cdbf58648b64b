// The canvas: the current image with zoom and pan, on the host's background
// and between its layers, under the ghost segments of the host's canvas model.
// While the plug-in holds the screen, the mouse goes to it in image pixels.

import { showPicture } from './access.js';
import { LiveLayer } from './live.js';
import { RegionLayer, covers, visibleRegion } from './region.js';

const MIN_ZOOM = 1 / 16;
const MAX_ZOOM = 32;
const SVG = 'http://www.w3.org/2000/svg';
// Mouse positions the host can pass on in 16.16.
const MAX_COORDINATE = 30000;

function setSource(image, url) {
  image.hidden = !url;
  showPicture(image, url);
}

function rgb(colour) {
  return `rgb(${colour[0]}, ${colour[1]}, ${colour[2]})`;
}

function bounded(value) {
  return Math.max(-MAX_COORDINATE, Math.min(MAX_COORDINATE, value));
}

export class Stage {
  constructor(view, connection, readout) {
    this.view = view;
    this.connection = connection;
    this.readout = readout;
    this.stage = view.querySelector('.stage');
    this.backdrop = view.querySelector('.backdrop');
    this.below = view.querySelector('.layer-below');
    this.image = view.querySelector('.layer-image');
    this.above = view.querySelector('.layer-above');
    this.result = view.querySelector('.layer-result');
    this.live = new LiveLayer(view.querySelector('.layer-live'), connection);
    this.region = new RegionLayer(view.querySelector('.layer-region'));
    this.live.onPlace = () => this.clipLayers();
    this.region.onPlace = () => this.clipLayers();
    this.liveRegion = null;  // the part of the image live frames were last asked for, and their scale
    this.mirror = view.querySelector('.mirror');
    this.splitLine = view.querySelector('.split-line');
    // What the canvas shows: the result (or the image alone), the split
    // between the two, the mirror line; B held shows the image for a moment.
    this.showResult = true;
    this.split = null;  // the before side's share of the width, or null
    this.showMirror = true;
    this.before = false;
    this.fitted = false;
    this.overlay = view.querySelector('.ghosts');
    this.lines = this.overlay.querySelector('.lines');
    this.halo = this.overlay.querySelector('.halo');
    this.moved = false;  // by the user: until then the image stays centred
    this.zoom = 1;
    this.panX = 0;
    this.panY = 0;
    this.size = null;
    this.state = null;
    this.panning = null;
    this.pressed = false;
    this.moves = {};
    this.spaceHeld = false;
    this.listen();
  }

  update(state) {
    this.state = state;
    const { width, height } = state.image;
    if (!this.size || this.size.width !== width || this.size.height !== height) {
      this.size = { width, height };
      this.stage.style.width = `${width}px`;
      this.stage.style.height = `${height}px`;
      this.overlay.setAttribute('width', width);
      this.overlay.setAttribute('height', height);
      this.overlay.setAttribute('viewBox', `0 0 ${width} ${height}`);
      // A large image opens fitted; a small one at 1:1.
      this.fitted = width > this.view.clientWidth || height > this.usableHeight();
      if (this.fitted) this.fitView(); else this.actualSize();
    }
    setSource(this.image, state.image.url);
    this.showLayers();
    setSource(this.below, state.layers.below);
    setSource(this.above, state.layers.above);
    this.image.dataset.applied = String(state.image.applied);
    const background = state.background;
    if (background.kind === 'color') {
      this.backdrop.style.background = rgb(background.first);
    } else {
      this.backdrop.style.background =
        `repeating-conic-gradient(${rgb(background.second)} 0 25%, ${rgb(background.first)} 0 50%) 0 0 / 32px 32px`;
    }
    this.drawGhosts(state.ghostSegments);
    this.drawMirror(state.mirror);
    this.view.classList.toggle('editing', state.screenHeld);
  }

  showLayers() {
    if (!this.state) return;
    const url = this.state.result.url;
    const showing = this.showResult && !this.before;
    const visible = this.visible();
    if (!visible) {
      this.region.hide();
      setSource(this.result, showing ? url : null);
    } else if (showing && url) {
      // Only the part in view is fetched; a whole result already shown stays beneath it.
      this.region.cover(url, visible, this.size);
      this.region.image.style.visibility = '';
    } else {
      setSource(this.result, null);
      this.region.image.style.visibility = 'hidden';
    }
    this.result.dataset.pending = String(this.state.result.pending);
    const share = this.split;
    this.clipLayers();
    this.live.canvas.style.visibility = showing ? '' : 'hidden';
    this.followLive();
    const width = this.size ? this.size.width : 0;
    this.splitLine.style.display = share === null || this.before || !this.showResult ? 'none' : '';
    for (const name of ['x1', 'x2']) this.splitLine.setAttribute(name, String((share ?? 0) * width));
    this.splitLine.setAttribute('y1', '0');
    this.splitLine.setAttribute('y2', String(this.size ? this.size.height : 0));
    this.view.dataset.showing = !this.showResult || this.before ? 'image' : share === null ? 'result' : 'split';
  }

  // The part of the image in view, in its pixels; null when all of it is.
  visible() {
    if (!this.size) return null;
    return visibleRegion(this.size, this.zoom, this.panX, this.panY, this.view.clientWidth, this.view.clientHeight);
  }

  // The split's clip for each layer, in its own pixels: a region's layer starts where its region does.
  clipLayers() {
    const share = this.split;
    const from = (left) => (share === null ? '' : `inset(0 0 0 ${Math.max(0, share * this.size.width - left)}px)`);
    this.result.style.clipPath = share === null ? '' : `inset(0 0 0 ${share * 100}%)`;
    this.live.canvas.style.clipPath = this.live.region ? from(this.live.region.left) : this.result.style.clipPath;
    this.region.image.style.clipPath = this.region.shown ? from(this.region.shown.region.left) : '';
  }

  // Whether the exact result of the current state is on screen, whole or the part in view.
  exactShown() {
    const url = this.state && this.state.result.url;
    const visible = this.visible();
    return Boolean(url) && (visible ? this.region.shows(url, visible) : this.result.dataset.shown === url);
  }

  // The pixels a live frame covers on screen, and the part of the image in view (null for all of it).
  liveView() {
    const scale = Math.min(1, this.zoom * (window.devicePixelRatio || 1));
    // Zoomed in or panned: the part in view alone; one asked for already at this scale serves while it covers it.
    const visible = this.visible();
    const kept = this.liveRegion;
    const region = !visible ? null
      : kept && kept.scale === scale && covers(kept.region, visible) ? kept.region : visible;
    this.liveRegion = region ? { scale, region } : null;
    return { size: { width: Math.max(1, Math.ceil(this.size.width * scale)),
      height: Math.max(1, Math.ceil(this.size.height * scale)) }, region };
  }

  // The live layer while the values move; the exact result once it is painted.
  followLive() {
    const playing = Boolean(this.state && this.state.playback.playing);
    const exact = this.exactShown();
    // Play starting on a frame whose exact result is not on screen yet: its played frame stands in.
    const values = this.state ? LiveLayer.wanted(this.state, !playing || exact) : null;
    if (playing && !this.wasPlaying) this.live.startPlaying();
    if (playing && this.state.frame !== this.live.playedFrame) this.live.passFrame(this.state.frame, this.state.frames);
    this.wasPlaying = playing;
    const view = this.size ? this.liveView() : null;
    // A timeline that may play: the host learns the size its frames are shown at.
    if (view && this.state.frames > 1) this.live.prepareAhead(view.size, view.region);
    if (values && view) {
      this.live.want(values, view.size, this.state.frame, view.region, this.size, playing,
        this.state.playback.sentAhead);
    } else if (playing && exact) {
      this.live.painted(this.state.frame);  // the frame Play starts on, its exact result on screen
    } else if (this.live.active) {
      const url = this.state && this.state.result.url;
      const visible = this.visible();
      if (!url || exact) this.live.stand();
      else if (visible) {
        this.region.cover(url, visible, this.size).then(() => {
          if (this.region.shows(url, visible)) this.followLive();
        });
      } else {
        showPicture(this.result, url).then(() => {
          if (this.result.dataset.shown === url) this.followLive();
        });
      }
    }
  }

  setBefore(before) {
    this.before = before;
    this.showLayers();
  }

  toggleResult() {
    this.showResult = !this.showResult;
    this.showLayers();
    return this.showResult;
  }

  toggleSplit() {
    this.split = this.split === null ? 0.5 : null;
    this.showLayers();
    return this.split !== null;
  }

  toggleMirror() {
    this.showMirror = !this.showMirror;
    if (this.state) this.drawMirror(this.state.mirror);
    return this.showMirror;
  }

  // The mirror line and the pivot as the keys have them at this frame,
  // drawn by the host at all times; the plug-in's guide lines go on top.
  drawMirror(mirror) {
    const shown = Boolean(mirror) && this.showMirror && mirror.position.every(Number.isFinite) &&
      Number.isFinite(mirror.angle[0]);
    this.mirror.style.display = shown ? '' : 'none';
    if (!shown) return;
    const [x, y] = mirror.position;
    const radians = mirror.angle[0] * 0.017453292519944444;
    const ux = -Math.cos(radians) * 10000;
    const uy = Math.sin(radians) * 10000;
    for (const line of this.mirror.querySelectorAll('line')) {
      line.setAttribute('x1', String(x - ux));
      line.setAttribute('y1', String(y - uy));
      line.setAttribute('x2', String(x + ux));
      line.setAttribute('y2', String(y + uy));
    }
    for (const circle of this.mirror.querySelectorAll('circle')) {
      circle.setAttribute('cx', String(x));
      circle.setAttribute('cy', String(y));
    }
    this.mirror.dataset.values = JSON.stringify([x, y, mirror.angle[0]]);
  }

  // Each segment exactly as the host's canvas holds it, over a dark halo that
  // keeps it visible on light and dark pixels alike.
  drawGhosts(segments) {
    for (const group of [this.halo, this.lines]) {
      while (group.children.length > segments.length) group.lastChild.remove();
      while (group.children.length < segments.length) group.appendChild(document.createElementNS(SVG, 'line'));
      segments.forEach((segment, index) => {
        const line = group.children[index];
        ['x1', 'y1', 'x2', 'y2'].forEach((name, k) => line.setAttribute(name, String(segment[k])));
      });
    }
  }

  transform() {
    this.stage.style.transform = `translate(${this.panX}px, ${this.panY}px) scale(${this.zoom})`;
    // Lines stay thin on screen whatever the zoom.
    this.lines.setAttribute('stroke-width', String(1 / this.zoom));
    this.halo.setAttribute('stroke-width', String(3 / this.zoom));
    this.mirror.setAttribute('stroke-width', String(1 / this.zoom));
    this.mirror.style.setProperty('--dash', String(6 / this.zoom));
    for (const circle of this.mirror.querySelectorAll('circle')) circle.setAttribute('r', String(5 / this.zoom));
    this.mirror.querySelector('.mirror-halo').setAttribute('stroke-width', String(3 / this.zoom));
    this.mirror.querySelector('.pivot-halo').setAttribute('stroke-width', String(3 / this.zoom));
    this.splitLine.setAttribute('stroke-width', String(2 / this.zoom));
    this.view.dataset.zoom = String(this.zoom);
    document.getElementById('zoom-level').textContent = `${Math.round(this.zoom * 100)}%`;
    // What is in view may want another part of the result.
    this.showLayers();
  }

  // 1:1, the image centred, on whole screen pixels.
  actualSize(byUser = false) {
    if (!this.size) return;
    if (byUser) this.moved = true;
    this.zoom = 1;
    this.panX = Math.round((this.view.clientWidth - this.size.width) / 2);
    this.panY = Math.round((this.usableHeight() - this.size.height) / 2);
    this.transform();
  }

  // The view above the hint bar: a fitted or centred image keeps clear of it.
  usableHeight() {
    const hint = this.view.querySelector('.hint');
    return Math.max(1, this.view.clientHeight - (hint ? hint.offsetHeight + 8 : 0));
  }

  fit() {
    this.moved = true;
    this.fitView();
  }

  fitView() {
    if (!this.size) return;
    const zoom = Math.min(this.view.clientWidth / this.size.width, this.usableHeight() / this.size.height);
    this.zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, zoom));
    this.panX = (this.view.clientWidth - this.size.width * this.zoom) / 2;
    this.panY = (this.usableHeight() - this.size.height * this.zoom) / 2;
    this.transform();
  }

  zoomBy(factor, clientX, clientY) {
    this.moved = true;
    const box = this.view.getBoundingClientRect();
    const x = clientX ?? box.left + box.width / 2;
    const y = clientY ?? box.top + box.height / 2;
    const point = this.toImage(x, y);
    this.zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, this.zoom * factor));
    this.panX = x - box.left - point.x * this.zoom;
    this.panY = y - box.top - point.y * this.zoom;
    this.transform();
  }

  toImage(clientX, clientY) {
    const box = this.view.getBoundingClientRect();
    return { x: (clientX - box.left - this.panX) / this.zoom, y: (clientY - box.top - this.panY) / this.zoom };
  }

  // Image position to the page's coordinates; the tests aim with it.
  toClient(x, y) {
    const box = this.view.getBoundingClientRect();
    return { x: box.left + this.panX + x * this.zoom, y: box.top + this.panY + y * this.zoom };
  }

  report(event, held) {
    const point = this.toImage(event.clientX, event.clientY);
    return { type: 'mouse', x: bounded(point.x), y: bounded(point.y), held, ctrl: event.ctrlKey };
  }

  editing() {
    return Boolean(this.state && this.state.screenHeld);
  }

  listen() {
    const view = this.view;
    view.addEventListener('pointerdown', (event) => {
      if (event.button === 1 || (event.button === 0 && (!this.editing() || this.spaceHeld))) {
        event.preventDefault();
        view.setPointerCapture(event.pointerId);
        this.panning = { x: event.clientX - this.panX, y: event.clientY - this.panY };
        this.moved = true;
        view.classList.add('panning');
        return;
      }
      if (event.button !== 0 || !this.editing()) return;
      event.preventDefault();
      view.setPointerCapture(event.pointerId);
      this.pressed = true;
      // Moves after the press are reports of their own, never folded into one before it.
      this.moves.waiting = null;
      this.connection.send(this.report(event, true));
    });
    view.addEventListener('pointermove', (event) => {
      const point = this.toImage(event.clientX, event.clientY);
      this.readout.textContent = `x ${point.x.toFixed(2)}  y ${point.y.toFixed(2)}`;
      if (this.panning) {
        this.panX = event.clientX - this.panning.x;
        this.panY = event.clientY - this.panning.y;
        this.transform();
        return;
      }
      // Only moves with the button held are reported: a report with the
      // button up is a release to the plug-in, and it writes keys.
      if (!this.pressed) return;
      const report = this.report(event, this.pressed);
      const slot = this.connection.slot(this.moves, () => ({}), (waiting) => waiting.report);
      slot.report = report;
    });
    const release = (event) => {
      if (this.panning) {
        this.panning = null;
        view.classList.remove('panning');
        return;
      }
      if (!this.pressed) return;
      this.pressed = false;
      this.moves.waiting = null;
      this.connection.send(this.report(event, false));
    };
    view.addEventListener('pointerup', release);
    view.addEventListener('pointercancel', release);
    view.addEventListener('pointerleave', () => {
      this.readout.textContent = '';
    });
    view.addEventListener('wheel', (event) => {
      event.preventDefault();
      this.zoomBy(Math.exp(-event.deltaY * 0.0015), event.clientX, event.clientY);
    }, { passive: false });
    view.addEventListener('contextmenu', (event) => event.preventDefault());
    view.addEventListener('dragstart', (event) => event.preventDefault());
    const typing = () => ['INPUT', 'TEXTAREA'].includes(document.activeElement?.tagName);
    window.addEventListener('keydown', (event) => {
      if (event.code === 'Space' && !typing()) {
        this.spaceHeld = true;
        view.classList.add('space');
        event.preventDefault();
      }
    });
    new ResizeObserver(() => {
      if (this.moved) return;
      if (this.fitted) this.fitView(); else this.actualSize();
    }).observe(view);
    window.addEventListener('keyup', (event) => {
      if (event.code === 'Space') {
        this.spaceHeld = false;
        view.classList.remove('space');
      }
    });
  }
}
