// The result while a value changes: the host runs the mirror engine on the
// image scaled to the size it is shown at, with the values the plug-in's
// fields hold now, and the page paints the pixels as they come. One frame is
// asked for at a time and the newest values always win; once the exact
// result of the current state is painted, this layer steps aside.
import { authorisedFetch } from './access.js';
import { place } from './region.js';

// The fields show two decimals of the values the keys hold.
const SAME_PIXELS = 0.0051;
const SAME_FADE = 0.000051;

// The values the plug-in's fields hold, or null while any is not a number.
export function heldValues(state) {
  const text = (name) => {
    const control = (state.requester.controls || []).find((c) => c.name === name);
    return control ? Number.parseFloat(control.text) : Number.NaN;
  };
  const values = { x: text('pivotX'), y: text('pivotY'), angle: text('angle'), fade: text('fade') / 100 };
  return Object.values(values).every(Number.isFinite) ? values : null;
}

function sameAsKeys(values, mirror) {
  return Boolean(mirror) && Math.abs(values.x - mirror.position[0]) < SAME_PIXELS &&
    Math.abs(values.y - mirror.position[1]) < SAME_PIXELS && Math.abs(values.angle - mirror.angle[0]) < SAME_PIXELS &&
    Math.abs(values.fade - mirror.fade[0]) < SAME_FADE;
}

export class LiveLayer {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.wanted = null;
    this.busy = false;
    this.active = false;
    this.paints = 0;
    this.shownKey = '';
    this.region = null;  // where a region's frame lies, in the image's pixels
    this.onPlace = null;
    // Frames the timeline passed while playing, and those of them never painted.
    this.played = 0;
    this.dropped = 0;
    this.playedFrame = null;
    this.paintedFrame = null;
    this.playPainted = null;
  }

  // A frame the timeline moved to; those it moved past without their picture
  // ever painted are dropped.
  passFrame(frame) {
    this.played += 1;
    this.playedFrame = frame;
    this.countDropped();
  }

  countDropped() {
    // The frame the timeline is at may still come.
    const passed = this.played - (this.playPainted.has(this.playedFrame) ? 0 : 1);
    this.dropped = Math.max(this.dropped, passed - this.playPainted.size);
    this.canvas.dataset.dropped = String(this.dropped);
    this.canvas.dataset.played = String(this.played);
  }

  startPlaying() {
    this.played = 0;
    this.dropped = 0;
    this.playedFrame = null;
    this.playPainted = new Set();
  }

  painted(frame) {
    this.paintedFrame = frame;
    if (this.playPainted && frame !== null) {
      this.playPainted.add(frame);
      this.countDropped();
    }
  }

  // values: what to show; size: the pixels the image covers on screen;
  // region: the part of the image (in its pixels) in view, or null for all of it.
  want(values, size, frame = null, region = null, image = null) {
    const key = JSON.stringify([values, size, region]);
    this.active = true;
    if (key === this.shownKey && !this.busy) {
      this.painted(frame);  // the same picture: already on screen
      return;
    }
    this.wanted = { values, size, key, frame, region, image, asked: performance.now() };
    if (!this.busy) this.pump();
  }

  // The exact result is on screen: this layer is no longer needed.
  stand() {
    this.active = false;
    this.wanted = null;
    this.canvas.hidden = true;
    this.shownKey = '';
  }

  async pump() {
    this.busy = true;
    while (this.wanted) {
      const { values, size, key, frame, region, image, asked } = this.wanted;
      this.wanted = null;
      const query = new URLSearchParams({ x: values.x, y: values.y, angle: values.angle, fade: values.fade,
        w: size.width, h: size.height });
      if (region) {
        for (const [name, value] of [['rx', region.left], ['ry', region.top], ['rw', region.width], ['rh', region.height]]) {
          query.set(name, String(value));
        }
      }
      let width = 0;
      let height = 0;
      let at = null;
      let bytes = null;
      let answered = 0;
      let received = 0;
      try {
        const response = await authorisedFetch(`/api/live?${query}`);
        answered = performance.now();
        if (response.ok) {
          width = Number(response.headers.get('X-Width'));
          height = Number(response.headers.get('X-Height'));
          at = (response.headers.get('X-Region') || '').split(',').map(Number);
          bytes = new Uint8ClampedArray(await response.arrayBuffer());
          received = performance.now();
        }
      } catch {
        bytes = null;
      }
      if (!this.active || !bytes || bytes.length !== width * height * 4) continue;
      if (this.canvas.width !== width || this.canvas.height !== height) {
        this.canvas.width = width;
        this.canvas.height = height;
      }
      this.context.putImageData(new ImageData(bytes, width, height), 0, 0);
      // A region's frame covers its part of the image: its place at the frame's scale, in the image's pixels.
      const scaleX = image && at.length === 4 && at[2] > 0 ? image.width / at[2] : 0;
      const scaleY = image && at.length === 4 && at[3] > 0 ? image.height / at[3] : 0;
      this.region = region && scaleX && scaleY
        ? { left: at[0] * scaleX, top: at[1] * scaleY, width: width * scaleX, height: height * scaleY } : null;
      place(this.canvas, this.region);
      this.onPlace?.();
      this.canvas.hidden = false;
      this.shownKey = key;
      this.painted(frame);
      this.paints += 1;
      this.canvas.dataset.frame = String(frame);
      this.canvas.dataset.values = JSON.stringify(values);
      this.canvas.dataset.region = JSON.stringify(region);
      this.canvas.dataset.paints = String(this.paints);
      const now = performance.now();
      this.canvas.dataset.ms = (now - asked).toFixed(1);
      // Where the time went: until the answer's header, its pixels, their painting.
      this.canvas.dataset.split = [answered - asked, received - answered, now - received].map((t) => t.toFixed(1)).join(',');
    }
    this.busy = false;
  }

  // Whether the state wants the live layer: values not yet keys, or a result still to come.
  static wanted(state) {
    if (state.closed || !state.requester || !state.requester.open || !state.mirror) return null;
    const values = heldValues(state);
    if (!values) return null;
    const settled = !state.result.pending && state.result.frame === state.frame && sameAsKeys(values, state.mirror);
    return settled ? null : values;
  }
}
