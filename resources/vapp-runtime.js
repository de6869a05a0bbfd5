// The runtime of an installed app's pages: window.tamlix, whose every call is
// one POST to the app's own bridge, and the page functions the program calls
// when it puts the app away, gives a game its pointer back or lets keys go.
(function () {
  'use strict';
  const boot = window.__TAMLIX_APP__;
  if (!boot || Object.prototype.hasOwnProperty.call(window, 'tamlix')) return;
  const m = boot.manifest || {};
  const api = boot.base + '__tamlix/api';
  const str = (v) => String(v);

  async function call(op, args) {
    const res = await fetch(api, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tamlix-App': String(m.id) },
      // The op is the method's own: no argument can make it another call.
      body: JSON.stringify(Object.assign({}, args || {}, { op })),
    });
    const answer = await res.json();
    if (!res.ok || (answer && answer.error)) {
      throw new Error((answer && answer.error) || 'Tamlix said no (' + res.status + ')');
    }
    return answer.value;
  }
  const nothing = (p) => p.then(() => undefined);
  const freeze = (o) => Object.freeze(o);
  const perms = Array.isArray(m.permissions) ? m.permissions.map((p) => p && p.kind) : [];

  const t = {
    version: '1',
    app: freeze({ id: m.id, name: m.name, version: m.version, build: m.build, kind: m.kind }),
    storage: freeze({
      get: (k) => call('storage.get', { key: str(k) }),
      set: (k, v) => nothing(call('storage.set', { key: str(k), value: v === undefined ? null : v })),
      remove: (k) => nothing(call('storage.remove', { key: str(k) })),
      keys: () => call('storage.keys'),
    }),
    purchases: freeze({
      products: () => call('purchases.products'),
      buy: async (id) => {
        const r = await call('purchases.buy', { id: str(id) });
        try {
          if (r && r.status === 'pending' && typeof r.checkoutUrl === 'string' && r.checkoutUrl.startsWith('https://')) {
            window.open(r.checkoutUrl, '_blank', 'noopener');
          }
        } catch (_) { /* the page may not open windows */ }
        try { window.dispatchEvent(new CustomEvent('tamlix:purchase', { detail: r })); } catch (_) { /* ignored */ }
        return r;
      },
      owned: () => call('purchases.owned'),
      balance: (id) => call('purchases.balance', { id: str(id) }),
      consume: (id, n) => call('purchases.consume', { id: str(id), n: n === null || n === undefined ? 1 : n }),
      restore: () => call('purchases.restore'),
    }),
    badge: freeze({
      set: (n) => call('badge.set', { count: n === null || n === undefined ? 0 : n }),
      get: () => call('badge.get'),
      clear: () => nothing(call('badge.clear')),
    }),
    notify: (n) => call('notify', { title: n && n.title ? str(n.title) : '', body: n && n.body ? str(n.body) : '' }),
    docs: freeze({
      list: () => Promise.resolve((Array.isArray(m.docs) ? m.docs : []).map((d) => ({ title: d && d.title, path: d && d.path }))),
      open: (p) => call('docs.open', { path: p === null || p === undefined ? null : str(p) }),
    }),
    routines: freeze({
      list: () => call('routines.list'),
      get: (id) => call('routines.get', { id: str(id) }),
      set: (id, when) => call('routines.set', {
        id: str(id), at: when && when.at ? str(when.at) : '', days: (when && when.days) || 'daily',
      }),
      clear: (id) => nothing(call('routines.clear', { id: str(id) })),
    }),
    scores: freeze({
      player: () => call('scores.player'),
      board: (board, o) => call('scores.board', { board: board ? str(board) : '', limit: (o && o.limit) || 50 }),
      ticket: (board) => call('scores.ticket', { board: board ? str(board) : '' }),
      post: (board, run, ticket) => call('scores.post', {
        board: board ? str(board) : '', run: run || null, ticket: ticket ? str(ticket) : null,
      }),
    }),
    open: async (url) => {
      const text = url === null || url === undefined ? '' : str(url);
      if (!/^https:\/\/[^/]/i.test(text)) throw new Error('only https links open');
      const r = await call('open', { url: text });
      if (r && r.here) window.open(text, '_blank', 'noopener');
      return true;
    },
  };
  // The owner picks in Tamlix's own folder chooser; where Tamlix has none the
  // page's own picker (showDirectoryPicker) serves, when the engine has one.
  const pagePicker = async (mode, id) => {
    if (typeof window.showDirectoryPicker !== 'function') throw new Error('no folder picker here');
    const o = { mode };
    if (typeof id === 'string' && /^[A-Za-z0-9_-]{1,32}$/.test(id)) o.id = id;
    try {
      return await window.showDirectoryPicker(o);
    } catch (e) {
      if (e && e.name === 'AbortError') return null;
      throw e;
    }
  };
  t.files = freeze({
    pickFolder: async (o) => {
      const mode = o && o.mode === 'read' ? 'read' : 'readwrite';
      const bytes = crypto.getRandomValues(new Uint8Array(16));
      const nonce = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
      const cut = (v, n) => (v === null || v === undefined ? null : str(v).slice(0, n));
      const r = await call('files.pick_folder', { nonce, mode, title: cut(o && o.title, 120), id: cut(o && o.id, 64) });
      if (r && r.unsupported) return pagePicker(mode, o && o.id);
      return r && r.picked ? freeze(Object.assign({}, r.folder)) : null;
    },
  });
  if (perms.includes('calendar')) {
    t.calendar = freeze({
      access: () => call('calendar.access'),
      connect: () => call('calendar.connect'),
      events: (r) => call('calendar.events', { from: r && r.from, to: r && r.to }),
      create: (e) => call('calendar.create', Object.assign({}, e)),
      move: (id, to) => call('calendar.move', Object.assign({ id: str(id) }, to)),
      remove: (id) => call('calendar.delete', { id: str(id) }),
      todos: (r) => call('calendar.todos', { from: r && r.from, to: r && r.to }),
      calendars: () => call('calendar.calendars'),
      subscribe: (url) => call('calendar.subscribe', { url: url ? str(url) : '' }),
      addCalendar: (title, color) => call('calendar.add_calendar', { title: title ? str(title) : '', color: color || null }),
    });
    const opt = (v) => (v === null || v === undefined ? null : str(v));
    t.caldav = freeze({
      server: 'caldav.fastmail.com',
      status: () => call('caldav.status'),
      signIn: (email, password) => call('caldav.sign_in', { email: email ? str(email) : '', password: password ? str(password) : '' }),
      signOut: () => call('caldav.sign_out'),
      request: (r) => call('caldav.request', {
        method: r && r.method ? str(r.method) : 'GET',
        path: r && r.path ? str(r.path) : '',
        depth: opt(r && r.depth),
        body: opt(r && r.body),
        type: (r && r.type) || null,
        ifMatch: (r && r.ifMatch) || null,
        ifNoneMatch: r && r.ifNoneMatch ? '*' : null,
      }),
    });
  }
  if (perms.includes('photos')) {
    t.photos = freeze({
      access: () => call('photos.access'),
      connect: () => call('photos.connect'),
      day: (date) => call('photos.day', { date: date ? str(date) : '' }),
      thumb: (id, size) => call('photos.thumb', { id: id ? str(id) : '', size: size || 320 }),
      write: (date, o) => call('photos.write', {
        date: date ? str(date) : '', mode: o && o.mode === 'prompts' ? 'prompts' : 'entry',
        notes: o && o.notes ? str(o.notes) : '', words: (o && o.words) || 180,
      }),
    });
  }
  // Mail goes out through the owner's Fastmail account only for the maker's
  // own organisation's apps; the core checks again on every call.
  const dist = m.distribution || {};
  if (dist.visibility === 'organization' && dist.org && dist.org.id === 'tamlix') {
    const tokenArg = (o) => (o && typeof o.token === 'string' ? { token: o.token } : {});
    t.mail = freeze({
      status: () => call('mail.status'),
      connect: (token) => call('mail.connect', { token: token === null || token === undefined ? '' : str(token) }),
      disconnect: () => call('mail.disconnect'),
      identities: (o) => call('mail.identities', tokenArg(o)),
      send: (message) => call('mail.send', Object.assign({}, message)),
    });
  }
  if (perms.includes('microphone')) {
    t.voice = freeze({
      status: () => call('voice.status'),
      start: () => call('voice.start'),
      stop: () => call('voice.stop'),
      cancel: () => nothing(call('voice.cancel')),
    });
  }
  Object.defineProperty(window, 'tamlix', { value: freeze(t), enumerable: false, writable: false, configurable: false });
})();

(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__tamlixAway')) return;
  let away = false;
  const wish = new WeakMap();
  const contexts = new Set();
  const media = new Set();
  const wrap = (Base) => {
    if (!Base || Base.__tamlixWrapped) return Base;
    const Wrapped = class extends Base {
      constructor(...args) {
        super(...args);
        contexts.add(new WeakRef(this));
        if (away) { wish.set(this, true); super.suspend(); }
      }
      suspend() { wish.set(this, false); return super.suspend(); }
      resume() { wish.set(this, true); return away ? Promise.resolve() : super.resume(); }
    };
    Wrapped.__tamlixWrapped = true;
    return Wrapped;
  };
  const Plain = window.AudioContext;
  const Webkit = window.webkitAudioContext;
  const W = wrap(Plain);
  if (Plain) window.AudioContext = W;
  if (Webkit) window.webkitAudioContext = Webkit === Plain ? W : wrap(Webkit);
  const play = HTMLMediaElement.prototype.play;
  const pause = HTMLMediaElement.prototype.pause;
  HTMLMediaElement.prototype.play = function () {
    media.add(new WeakRef(this));
    wish.set(this, true);
    return away ? Promise.resolve() : play.call(this);
  };
  HTMLMediaElement.prototype.pause = function () { wish.set(this, false); return pause.call(this); };
  const each = (set, fn) => { for (const ref of set) { const o = ref.deref(); if (o) fn(o); else set.delete(ref); } };
  const fire = () => document.dispatchEvent(new Event('visibilitychange'));
  Object.defineProperty(window, '__tamlixAway', {
    enumerable: false,
    value(on) {
      if (on && !away) {
        away = true;
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        fire();
        each(contexts, (c) => { if (c.state === 'running' && wish.get(c) !== false) { c.suspend(); wish.set(c, true); } });
        const playing = new Set();
        each(media, (e) => playing.add(e));
        document.querySelectorAll('audio,video').forEach((e) => playing.add(e));
        playing.forEach((e) => { if (!e.paused) { pause.call(e); wish.set(e, true); media.add(new WeakRef(e)); } });
      } else if (!on && away) {
        away = false;
        each(contexts, (c) => { if (wish.get(c) === true && c.state !== 'closed') c.resume(); });
        each(media, (e) => { if (wish.get(e) === true && e.paused) play.call(e).catch(() => {}); });
        delete document.hidden;
        delete document.visibilityState;
        fire();
      }
    },
  });
})();

(function () {
  'use strict';
  if (typeof KeyboardEvent === 'undefined' || Object.prototype.hasOwnProperty.call(window, '__tamlixLetGo')) return;
  const down = new Map();
  window.addEventListener('keydown', (e) => { if (e.isTrusted) down.set(e.code || e.key, { e, target: e.target }); }, true);
  window.addEventListener('keyup', (e) => { if (e.isTrusted) down.delete(e.code || e.key); }, true);
  function letGo() {
    const keys = [...down.values()];
    down.clear();
    for (const { e, target } of keys) {
      const up = new KeyboardEvent('keyup', {
        key: e.key, code: e.code, location: e.location, bubbles: true, cancelable: true, composed: true,
      });
      Object.defineProperty(up, 'keyCode', { get: () => e.keyCode });
      Object.defineProperty(up, 'which', { get: () => e.which });
      const to = target && target.isConnected ? target : document.activeElement || document.body || document;
      to.dispatchEvent(up);
    }
    return keys.length;
  }
  window.addEventListener('blur', (e) => { if (e.target === window) letGo(); });
  document.addEventListener('visibilitychange', () => { if (document.hidden) letGo(); });
  window.addEventListener('pagehide', letGo);
  Object.defineProperty(window, '__tamlixLetGo', { enumerable: false, value: letGo });
})();

(function () {
  'use strict';
  if (!Element.prototype.requestPointerLock || Object.prototype.hasOwnProperty.call(window, '__tamlixRelock')) return;
  const request = Element.prototype.requestPointerLock;
  let options = null;
  let held = null;
  let lost = null;
  let dropped = null;
  let ours = false;
  Element.prototype.requestPointerLock = function (o) {
    options = o && typeof o === 'object' ? o : null;
    return request.call(this, o);
  };
  document.addEventListener('pointerlockchange', () => {
    const now = document.pointerLockElement;
    if (now) { held = now; lost = null; return; }
    if (held) {
      if (!document.hasFocus()) lost = { el: held, at: Date.now() };
      dropped = { el: held, at: Date.now() };
      held = null;
    }
  });
  document.addEventListener('pointerlockerror', (e) => { if (ours) { ours = false; e.stopImmediatePropagation(); } }, true);
  window.addEventListener('blur', () => {
    if (held) lost = { el: held, at: Date.now() };
    else if (dropped && Date.now() - dropped.at <= 300) lost = { el: dropped.el, at: dropped.at };
  });
  window.addEventListener('pointerdown', (e) => { if (e.isTrusted) lost = null; }, true);
  function ask(el) {
    if (!el.isConnected || document.pointerLockElement || !document.hasFocus()) return;
    ours = true;
    const tried = options ? request.call(el, options) : request.call(el);
    if (tried && tried.catch) tried.catch(() => { if (options) { ours = true; request.call(el); } });
  }
  Object.defineProperty(window, '__tamlixRelock', {
    enumerable: false,
    value(within, escape) {
      if (escape) {
        const el = held || (document.pointerLockElement || null);
        if (el) {
          const start = Date.now();
          const wait = () => (document.pointerLockElement && Date.now() - start < 800 ? setTimeout(wait, 20) : ask(el));
          wait();
          return 'kept';
        }
        if (dropped && Date.now() - dropped.at <= within) { ask(dropped.el); return 'asked'; }
        return 'none';
      }
      const was = lost;
      lost = null;
      if (!was || !was.el.isConnected || document.pointerLockElement) return 'none';
      if (Date.now() - was.at > within) return 'old';
      if (document.hasFocus()) { ask(was.el); return 'asked'; }
      let done = false;
      const go = () => { if (!done) { done = true; ask(was.el); } };
      window.addEventListener('focus', go, { once: true });
      setTimeout(go, 1500);
      return 'waiting';
    },
  });

  // A page that gives itself no colours follows the window's light or dark
  // look, as the system's own pages do: without this it gets a browser's light
  // defaults, black words on whatever lies behind. A page that sets a colour
  // scheme, a text colour or a background of its own is left as it made itself.
  function followTheWindow() {
    const root = document.documentElement;
    const body = document.body;
    if (!root || !body || document.querySelector('meta[name="color-scheme"]')) return;
    const clear = (el) => getComputedStyle(el).backgroundColor === 'rgba(0, 0, 0, 0)';
    const rootStyle = getComputedStyle(root);
    if (rootStyle.colorScheme && rootStyle.colorScheme !== 'normal') return;
    if (!clear(root) || !clear(body) || getComputedStyle(body).color !== 'rgb(0, 0, 0)') return;
    root.style.colorScheme = 'light dark';
    root.style.backgroundColor = 'Canvas';
    root.style.color = 'CanvasText';
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', followTheWindow, { once: true });
  else followTheWindow();
})();
