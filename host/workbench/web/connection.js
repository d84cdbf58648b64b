// The page's line to the host: the latest state, pushed over a WebSocket,
// and one queue of user actions sent one at a time, in order, as a host
// reports them. Queued actions are thunks that make their request when their
// turn comes, so a drag can keep changing its waiting report instead of
// piling up a backlog.
//
// While the line is down the page is inert under a banner and actions are
// refused, visibly; it reconnects by itself. A workbench started anew has a
// new token, which this page does not hold: the session has then ended.

import { authorisedFetch, CHANNEL_PROTOCOLS } from './access.js';

const RETRY_FIRST_MS = 250;
const RETRY_MOST_MS = 4000;
const BANNER_TEXTS = {
  reconnecting: 'The connection to the workbench is lost. Reconnecting… The controls are disabled until it is back.',
  ended: 'This workbench session has ended: the workbench was stopped or started again. ' +
    'Open the address it printed (with its new token) to go on.',
};
const REFUSED_SHOWN_MS = 8000;
const REFUSED_TEXT = 'Not sent: the workbench is not connected. Repeat the change once it is back.';

export class Connection {
  constructor(onState, onStatus) {
    this.onState = onState;
    this.onStatus = onStatus;
    this.state = null;
    this.status = 'connecting';
    this.queue = [];
    this.sending = false;
    this.idleWaiters = [];
    this.socket = null;
    this.retries = 0;
    this.refused = 0;
    this.started = null;
    this.forgetTimer = 0;
    this.onFrame = null;  // a live frame's message
    this.onChannel = null;  // a new update channel: what the old one carried is gone
  }

  // Resolves once the page has the state and hears its updates, or knows
  // that the session has ended.
  start() {
    return new Promise((resolve) => {
      this.started = resolve;
      this.connect();
    });
  }

  async connect() {
    let response;
    try {
      response = await authorisedFetch('/api/state');
    } catch {
      this.retryLater();
      return;
    }
    if (response.status === 401) {
      this.setStatus('ended');
      this.ready();
      return;
    }
    if (!response.ok) {
      this.retryLater();
      return;
    }
    this.apply(await response.json());
    this.listen();
  }

  retryLater() {
    this.setStatus('reconnecting');
    const delay = Math.min(RETRY_FIRST_MS * 2 ** this.retries, RETRY_MOST_MS);
    this.retries += 1;
    setTimeout(() => this.connect(), delay);
  }

  ready() {
    if (this.started) this.started();
    this.started = null;
  }

  listen() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(`${scheme}//${location.host}/api/updates`, CHANNEL_PROTOCOLS);
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      this.retries = 0;
      this.onChannel?.();
      this.setStatus(this.state && this.state.closed ? 'closed' : 'connected');
      this.ready();
    };
    // States come as text; live frames, asked for with askLive, as binary.
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') this.apply(JSON.parse(event.data));
      else this.onFrame?.(event.data);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (this.status === 'ended') return;
      if (this.state && this.state.closed) {
        this.setStatus('closed');
        this.ready();
      } else {
        this.retryLater();
      }
    };
  }

  // A live frame asked for over the update channel, which the page opened
  // with the token; false while the channel is not open.
  askLive(sequence, query) {
    if (!this.socket || this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(JSON.stringify({ live: sequence, query }));
    return true;
  }

  get live() {
    return this.status === 'connected' || this.status === 'connecting' || this.status === 'closed';
  }

  setStatus(status) {
    this.status = status;
    this.showBanner();
    if (this.live && this.refused) this.forgetRefusedLater();
    this.onStatus(status);
  }

  showBanner() {
    const down = !this.live;
    const banner = document.getElementById('connection-banner');
    if (banner) {
      const texts = [down ? BANNER_TEXTS[this.status] : '', this.refused ? REFUSED_TEXT : ''];
      banner.hidden = !down && !this.refused;
      banner.textContent = texts.filter(Boolean).join(' ');
      banner.dataset.refused = String(this.refused);
    }
    // Nothing but the banner can be used while the line is down.
    for (const element of document.body.children) {
      if (element !== banner) element.inert = down;
    }
  }

  // An action that could not reach the host: said, not dropped in silence.
  refuse(request) {
    this.refused += 1;
    console.warn(`${request.type} not sent: the workbench is not connected`);
    this.showBanner();
    if (this.live) this.forgetRefusedLater();
  }

  // Once the line is back, the word about refused changes stays a while.
  forgetRefusedLater() {
    clearTimeout(this.forgetTimer);
    this.forgetTimer = setTimeout(() => {
      if (!this.live) return;
      this.refused = 0;
      this.showBanner();
    }, REFUSED_SHOWN_MS);
  }

  // States can arrive twice, from a response and from the stream; only newer ones count.
  // own: the state answers this page's own request, which is heard even when
  // the stream brought the same state first.
  apply(state, own = false) {
    if (this.state && (own ? state.version < this.state.version : state.version <= this.state.version)) return;
    this.state = state;
    this.onState(state, own);
    if (state.closed) this.onStatus('closed');
  }

  // make() returns the request to send, or null when there is nothing left to
  // send; answered() runs once the host's answer is shown.
  enqueue(make, answered = null) {
    if (!this.live) {
      const request = make();
      if (request !== null) this.refuse(request);
      if (answered) answered();
      return;
    }
    this.queue.push({ make, answered });
    this.pump();
  }

  // A request that later calls may still change while it waits: slot() gives
  // the waiting one, or a new one made of fresh() and queued.
  slot(holder, fresh, toRequest) {
    if (holder.waiting) return holder.waiting;
    const slot = fresh();
    holder.waiting = slot;
    this.enqueue(() => {
      if (holder.waiting === slot) holder.waiting = null;
      return toRequest(slot);
    });
    return slot;
  }

  send(request) {
    this.enqueue(() => request);
  }

  async pump() {
    if (this.sending) return;
    this.sending = true;
    document.body.dataset.busy = 'true';
    // The caller fills a slot after queueing it; its thunk runs after that.
    await null;
    while (this.queue.length > 0) {
      const item = this.queue.shift();
      const request = item.make();
      if (request !== null) await this.post(request);
      if (item.answered) item.answered();
    }
    this.sending = false;
    delete document.body.dataset.busy;
    for (const resolve of this.idleWaiters.splice(0)) resolve();
  }

  async post(request) {
    try {
      const response = await authorisedFetch('/api/event', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(request),
      });
      if (response.status === 401) {
        // Another workbench on this port now; this page's token is not its.
        this.refuse(request);
        this.setStatus('ended');
        return;
      }
      const body = await response.json();
      if (response.ok) this.apply(body, true);
      else this.refusedByHost(request, body.error);
    } catch {
      this.refuse(request);
    }
  }

  // The host's reason, where the user sees it; the field it came from shows the host's value again.
  refusedByHost(request, reason) {
    console.warn(`${request.type} refused: ${reason}`);
    const banner = document.getElementById('refused-banner');
    if (!banner) return;
    banner.textContent = `Not done: ${reason}.`;
    banner.dataset.type = request.type;
    banner.hidden = false;
    clearTimeout(this.refusedTimer);
    this.refusedTimer = setTimeout(() => { banner.hidden = true; }, REFUSED_SHOWN_MS);
  }

  // Resolves once every queued action has been answered.
  idle() {
    if (!this.sending && this.queue.length === 0) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  async quit() {
    await this.idle();
    if (!this.live) {
      this.refuse({ type: 'quit' });
      return;
    }
    try {
      await authorisedFetch('/api/quit', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    } catch {
      this.refuse({ type: 'quit' });
    }
  }
}
