// The console's only link to the emulator: the control API, version 1. Gestures go through
// its routes; everything the page shows comes from one snapshot per stream connection and
// then from the event stream alone.

const BASE = '/api/v1';
const TOKEN_KEY = 'vantor.apiToken';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export class Api {
  // askToken(): a promise of the token typed by the user, or null when they cancel.
  constructor(askToken) {
    this.askToken = askToken;
    this.asking = null;
  }

  get token() {
    return sessionStorage.getItem(TOKEN_KEY) || '';
  }

  // One prompt at a time: requests that meet a 401 together share it.
  async renewToken() {
    if (!this.asking) {
      this.asking = this.askToken().finally(() => { this.asking = null; });
    }
    const token = await this.asking;
    if (token === null) return false;
    sessionStorage.setItem(TOKEN_KEY, token);
    return true;
  }

  async request(method, path, body) {
    for (;;) {
      const headers = {};
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      if (this.token) headers['Authorization'] = `Bearer ${this.token}`;
      const res = await fetch(BASE + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: 'no-store',
      });
      if (res.status === 401) {
        sessionStorage.removeItem(TOKEN_KEY);
        if (await this.renewToken()) continue;
        throw new ApiError(401, 'The API asks for a token.');
      }
      // A text that is not JSON (a recorded scenario's YAML) is handed over as it is.
      const type = res.headers.get('Content-Type') || '';
      if (res.ok && !type.includes('json')) return res.text();
      let data = null;
      try {
        data = await res.json();
      } catch {
        data = null;
      }
      if (!res.ok) throw new ApiError(res.status, (data && data.error) || `${res.status} ${res.statusText}`);
      return data;
    }
  }

  get(path) { return this.request('GET', path); }
  post(path, body = {}) { return this.request('POST', path, body); }
  put(path, body) { return this.request('PUT', path, body); }
  del(path) { return this.request('DELETE', path); }

  // The event stream's socket. A browser cannot set headers on the upgrade, so the token
  // is offered as the subprotocol "vantor.bearer.<token in base64url>" next to
  // "vantor.v1", which the server selects.
  openEvents() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const url = `${scheme}//${location.host}${BASE}/events`;
    if (!this.token) return new WebSocket(url);
    const bytes = new TextEncoder().encode(this.token);
    const b64url = btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    return new WebSocket(url, ['vantor.v1', `vantor.bearer.${b64url}`]);
  }
}

// The event stream with one reconnect loop: when the socket drops, onDown() is called and a
// new socket is tried after a growing pause (0.5 s doubling to 8 s); onUp() runs on every
// (re)connection, before any of its events are handed to onEvent().
export class EventStream {
  constructor(api, { onEvent, onUp, onDown }) {
    this.api = api;
    this.onEvent = onEvent;
    this.onUp = onUp;
    this.onDown = onDown;
    this.delay = 500;
    this.timer = null;
    this.socket = null;
  }

  start() {
    if (this.socket || this.timer) return;
    const ws = this.api.openEvents();
    this.socket = ws;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      this.delay = 500;
      this.onUp();
    };
    ws.onmessage = (m) => {
      let ev;
      try {
        ev = JSON.parse(m.data);
      } catch {
        return;
      }
      this.onEvent(ev);
    };
    ws.onclose = () => {
      if (this.socket !== ws) return;
      this.socket = null;
      this.onDown(opened);
      this.timer = setTimeout(() => {
        this.timer = null;
        this.start();
      }, this.delay);
      this.delay = Math.min(this.delay * 2, 8000);
    };
  }

  // Drops the current socket and connects again at once (after a new token).
  restart() {
    clearTimeout(this.timer);
    this.timer = null;
    const ws = this.socket;
    this.socket = null;
    if (ws) ws.close();
    this.start();
  }
}
