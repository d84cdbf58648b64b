// The page's line to the host: the latest state, pushed by server-sent events,
// and one queue of user actions sent one at a time, in order, as a host
// reports them. Queued actions are thunks that make their request when their
// turn comes, so a drag can keep changing its waiting report instead of
// piling up a backlog.

export class Connection {
  constructor(onState, onStatus) {
    this.onState = onState;
    this.onStatus = onStatus;
    this.state = null;
    this.queue = [];
    this.sending = false;
    this.idleWaiters = [];
    this.events = null;
  }

  async start() {
    const response = await fetch('/api/state', { cache: 'no-store' });
    this.apply(await response.json());
    this.listen();
  }

  listen() {
    this.events = new EventSource('/api/events');
    this.events.onopen = () => this.onStatus(this.state && this.state.closed ? 'closed' : 'connected');
    this.events.onmessage = (event) => this.apply(JSON.parse(event.data));
    this.events.onerror = () => {
      if (this.state && this.state.closed) {
        this.events.close();
        this.onStatus('closed');
      } else {
        this.onStatus('reconnecting');
      }
    };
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
      const response = await fetch('/api/event', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(request),
      });
      const body = await response.json();
      if (response.ok) this.apply(body, true);
      else console.warn(`${request.type} refused: ${body.error}`);
    } catch (error) {
      console.warn(`${request.type} not sent: ${error}`);
    }
  }

  // Resolves once every queued action has been answered.
  idle() {
    if (!this.sending && this.queue.length === 0) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  async quit() {
    await this.idle();
    await fetch('/api/quit', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  }
}
