// The result while a value changes: the host runs the mirror engine on the
// image scaled to the size it is shown at, with the values the plug-in's
// fields hold now, and the page paints the pixels as they come. Over the
// update channel each change is asked for as it happens and the host renders
// the newest it has heard while the last one is on its way; without the
// channel one frame is fetched at a time. Either way the newest values win,
// and once the exact result of the current state is painted, this layer
// steps aside.
import { authorisedFetch } from './access.js';
import { BASE_AND_SPANS, HEADER_BYTES, layOut, SPANS, WHOLE } from './live_frame.js';
import { PlayedFrames } from './played_frames.js';
import { place } from './region.js';

// The fields show two decimals of the values the keys hold.
const SAME_PIXELS = 0.0051;
const SAME_FADE = 0.000051;
// Played frames kept until the timeline reaches them; the host sends a few ahead.
const KEPT_PLAYED = 8;
const AHEAD_STALLED_MS = 250;

// The values the plug-in's fields hold, or null while any is not a number.
export function heldValues(state) {
  const text = (name) => {
    const control = (state.requester.controls || []).find((c) => c.name === name);
    return control ? Number.parseFloat(control.text) : Number.NaN;
  };
  const values = { x: text('pivotX'), y: text('pivotY'), angle: text('angle'), fade: text('fade') / 100 };
  return Object.values(values).every(Number.isFinite) ? values : null;
}

// The query of /api/live, which the update channel takes too.
function liveQuery({ values, size, region }) {
  const query = new URLSearchParams({ x: values.x, y: values.y, angle: values.angle, fade: values.fade,
    w: size.width, h: size.height });
  if (region) {
    for (const [name, value] of [['rx', region.left], ['ry', region.top], ['rw', region.width], ['rh', region.height]]) {
      query.set(name, String(value));
    }
  }
  return query.toString();
}

const sameValues = (a, b) => a.x === b.x && a.y === b.y && a.angle === b.angle && a.fade === b.fade;

function sameAsKeys(values, mirror) {
  return Boolean(mirror) && Math.abs(values.x - mirror.position[0]) < SAME_PIXELS &&
    Math.abs(values.y - mirror.position[1]) < SAME_PIXELS && Math.abs(values.angle - mirror.angle[0]) < SAME_PIXELS &&
    Math.abs(values.fade - mirror.fade[0]) < SAME_FADE;
}

export class LiveLayer {
  constructor(canvas, connection = null) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.connection = connection;
    this.wanted = null;
    this.busy = false;
    this.active = false;
    this.paints = 0;
    this.shownKey = '';
    this.shownAsked = 0;
    this.region = null;  // where a region's frame lies, in the image's pixels
    this.onPlace = null;
    // Asked for over the update channel and not yet come, by sequence number.
    this.sequence = 0;
    this.asked = new Map();
    this.askedKey = '';
    this.base = null;  // { key, pixels }: what frames of spans are laid over
    this.composed = null;
    // While playing, the host sends the next frames at the size asked for
    // under this number, over a channel of their own; they wait here, by
    // frame, for the timeline.
    this.playedFrames = new PlayedFrames((kept) => this.cameAhead(kept), () => {
      this.aheadKey = '';
    });
    this.aheadNumber = 0;
    this.aheadKey = '';
    this.ahead = new Map();
    this.aheadCame = -Infinity;  // when the last of them came
    this.playStarted = -Infinity;
    this.playWanted = null;  // the played frame fetched for and not yet painted
    if (connection) {
      connection.onFrame = (buffer) => this.arrived(buffer);
      connection.onChannel = () => this.forgetChannel();
    }
    // Frames the timeline passed while playing, and those of them never painted.
    this.played = 0;
    this.dropped = 0;
    this.playedFrame = null;
    this.paintedFrame = null;
    this.playPainted = null;
  }

  // A frame the timeline moved to, of frames; those it moved past without
  // their picture ever painted are dropped, also those whose state the page
  // never saw (states come coalesced when the page falls behind).
  passFrame(frame, frames) {
    const moved = this.playedFrame === null ? 1 : (frame - this.playedFrame + frames) % frames;
    this.played += Math.max(1, moved);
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
    this.playStarted = performance.now();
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
  // playing: Play's frames are those the host sent ahead on their own channel
  // (sentAhead: it sends this timeline's), fetched when none has come; never
  // asked for over the update channel, whose states then keep their time.
  want(values, size, frame = null, region = null, image = null, playing = false, sentAhead = false) {
    const key = JSON.stringify([values, size, region]);
    this.active = true;
    const waiting = this.busy || this.asked.size > 0;
    if (key === this.shownKey && !waiting) {
      this.painted(frame);  // the same picture: already on screen
      return;
    }
    const wanted = { values, size, key, frame, frames: [frame], region, image, asked: performance.now() };
    if (playing && this.playAhead(wanted, sentAhead)) return;
    if (!playing && this.ask(wanted)) return;
    // What was asked for over the channel is older: not to be painted over this.
    this.asked.clear();
    this.wanted = wanted;
    if (!this.busy) this.pump();
  }

  // The size (and the part of the image) played frames are to be sent at,
  // told the host before Play starts, so that the first frames come ahead too.
  prepareAhead(size, region) {
    if (!this.connection) return;
    const key = JSON.stringify([size, region]);
    const values = { x: 0, y: 0, angle: 0, fade: 1 };
    if (key !== this.aheadKey && this.playedFrames.ask(this.aheadNumber + 1, liveQuery({ values, size, region }))) {
      this.aheadNumber += 1;
      this.aheadKey = key;
      this.ahead.clear();
    }
  }

  // A played frame the host sent ahead is painted at once; false when it has
  // not come and is not on its way (it is then fetched).
  playAhead(wanted, sentAhead) {
    this.playWanted = null;
    if (!this.connection) return false;
    const kept = this.ahead.get(wanted.frame);
    if (!kept || !sameValues(kept.values, wanted.values)) {
      this.playWanted = wanted;
      // While the host sends them, the frame is on its way: fetching it too would only
      // double what the page has to take in. It is fetched when none has come for a while.
      const since = Math.max(this.aheadCame, this.playStarted);
      return sentAhead && this.playedFrames.open && performance.now() - since < AHEAD_STALLED_MS;
    }
    this.ahead.delete(wanted.frame);
    this.asked.clear();
    this.wanted = null;
    this.showPlayed(wanted, kept);
    return true;
  }

  showPlayed(wanted, kept) {
    this.show(wanted, kept.bytes, kept.width, kept.height, kept.at, [0, 0], kept.sent);
    this.canvas.dataset.format = 'played ahead';
  }

  // Over the update channel: asked for at once; false without the channel.
  ask(wanted) {
    if (!this.connection) return false;
    const last = this.asked.get(this.sequence);
    if (last && last.key === wanted.key) {
      // The same picture is on its way: it stands for this frame too.
      last.frames.push(wanted.frame);
      last.frame = wanted.frame;
      return true;
    }
    const sequence = this.sequence + 1;
    if (!this.connection.askLive(sequence, liveQuery(wanted))) return false;
    this.sequence = sequence;
    this.asked.set(sequence, wanted);
    return true;
  }

  // The old channel's frames will not come, and the new one starts without a base.
  forgetChannel() {
    this.asked.clear();
    this.base = null;
  }

  // A live frame's message from the update channel.
  arrived(buffer) {
    const received = performance.now();
    const words = new Uint32Array(buffer, 0, 8);
    const [sequence, width, height, left, top, wholeWidth, wholeHeight, format] = words;
    const wanted = this.asked.get(sequence);
    // Those asked for before it were passed over for it.
    for (const older of this.asked.keys()) if (older <= sequence) this.asked.delete(older);
    const count = width * height;
    if (!this.composed || this.composed.length !== count) this.composed = new Uint32Array(count);
    const pixels = layOut(words, buffer, HEADER_BYTES, this, this.composed);
    if (!pixels) return;
    const bytes = new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, count * 4);
    if (!this.active || !wanted) return;
    this.show(wanted, bytes, width, height, [left, top, wholeWidth, wholeHeight],
      [received - wanted.asked, performance.now() - received], buffer.byteLength);
    this.canvas.dataset.format = { [WHOLE]: 'whole', [SPANS]: 'spans', [BASE_AND_SPANS]: 'base and spans' }[format];
    for (const frame of wanted.frames.slice(0, -1)) this.painted(frame);
  }

  // A played frame sent ahead: painted if the timeline is at it and waits, else kept for it.
  cameAhead(kept) {
    if (kept.number !== this.aheadNumber) return;
    this.aheadCame = performance.now();
    const waiting = this.playWanted;
    if (this.active && waiting && waiting.frame === kept.frame && sameValues(kept.values, waiting.values)) {
      this.playWanted = null;
      this.showPlayed(waiting, kept);
      return;
    }
    this.ahead.delete(kept.frame);
    this.ahead.set(kept.frame, kept);
    if (this.ahead.size > KEPT_PLAYED) this.ahead.delete(this.ahead.keys().next().value);
  }

  // The exact result is on screen: this layer is no longer needed.
  stand() {
    this.active = false;
    this.wanted = null;
    this.asked.clear();
    this.canvas.hidden = true;
    this.shownKey = '';
  }

  // Without the update channel: one fetch at a time.
  async pump() {
    this.busy = true;
    while (this.wanted) {
      const wanted = this.wanted;
      this.wanted = null;
      let width = 0;
      let height = 0;
      let at = null;
      let bytes = null;
      let received = 0;
      try {
        const response = await authorisedFetch(`/api/live?${liveQuery(wanted)}`);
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
      this.show(wanted, bytes, width, height, at, [received - wanted.asked, 0], bytes.length);
      this.canvas.dataset.format = 'fetched';
    }
    this.busy = false;
  }

  // Paints a frame's pixels; times: until they were all here, then making them ready to paint.
  show(wanted, bytes, width, height, at, times, sent) {
    const { values, key, frame, region, image } = wanted;
    // A frame asked for before the one on screen, by the other way, comes too late;
    // one painted already (a played frame that came while it was fetched) is not painted again.
    if (wanted.asked < this.shownAsked || wanted.shown) return;
    wanted.shown = true;
    this.shownAsked = wanted.asked;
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
    this.canvas.dataset.bytes = String(sent);
    const now = performance.now();
    this.canvas.dataset.ms = (now - wanted.asked).toFixed(1);
    // Where the time went: until the pixels were here, making them ready, painting them.
    this.canvas.dataset.split = [times[0], times[1], now - wanted.asked - times[0] - times[1]]
      .map((t) => t.toFixed(1)).join(',');
  }

  // Whether the state wants the live layer: values not yet keys, or a result still to come.
  // exactShown: whether that result is on screen yet; until it is, a settled state wants the layer too.
  static wanted(state, exactShown = true) {
    if (state.closed || !state.requester || !state.requester.open || !state.mirror) return null;
    const values = heldValues(state);
    if (!values) return null;
    const settled = !state.result.pending && state.result.frame === state.frame && sameAsKeys(values, state.mirror);
    return settled && exactShown ? null : values;
  }
}
