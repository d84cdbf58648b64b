// The page's side of the played frames' channel: a worker holds it (see
// played_worker.js), opened once the page shows a timeline that can play.
import { CHANNEL_PROTOCOLS } from './access.js';

export class PlayedFrames {
  // onFrame({ frame, number, values, width, height, at, sent, bytes }): a frame sent ahead.
  // onClosed(): the channel closed; the next ask opens it again.
  constructor(onFrame, onClosed) {
    this.onFrame = onFrame;
    this.onClosed = onClosed;
    this.worker = null;
    this.open = false;
  }

  // The next frames at the size and region in query, under number.
  ask(number, query) {
    if (typeof Worker === 'undefined') return false;
    if (!this.worker) {
      this.worker = new Worker('played_worker.js', { type: 'module' });
      this.worker.onmessage = ({ data }) => {
        if (data.closed) {
          this.open = false;
          this.onClosed();
          return;
        }
        this.onFrame({ ...data, bytes: new Uint8ClampedArray(data.pixels) });
      };
    }
    if (!this.open) {
      const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
      this.worker.postMessage({ open: `${scheme}//${location.host}/api/played`, protocols: CHANNEL_PROTOCOLS });
      this.open = true;
    }
    this.worker.postMessage({ ahead: number, query });
    return true;
  }
}
