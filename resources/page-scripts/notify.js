// Web notifications for a drawer tab. A web view inside a program has no
// working Notification, so the page's requests go into an outbox that the
// program drains; it decides from the owner's own choice, never from what the
// page says, and hands the state back with settle.
(function () {
  if (window.__tamlixNotify) return;
  var choices = __PERMS__;
  var origin = location.origin;
  var state = Object.prototype.hasOwnProperty.call(choices, origin) ? choices[origin] : 'default';
  if (state !== 'granted' && state !== 'denied') state = 'default';
  choices = null;
  var outbox = [];
  var asked = false;
  var waiting = [];
  var live = new Map();
  var nextId = 1;
  var idKey = typeof Symbol === 'function' ? Symbol('id') : '__tamlixNotificationId';

  function later(fn) { setTimeout(fn, 0); }
  function resolveAll(value) {
    var all = waiting.splice(0);
    all.forEach(function (w) {
      try { if (w.callback) w.callback(value); } catch (e) { later(function () { throw e; }); }
      w.resolve(value);
    });
  }
  function fire(target, type) {
    var event = new Event(type, { cancelable: type === 'click' });
    var handler = target['on' + type];
    if (typeof handler === 'function') {
      try { handler.call(target, event); } catch (e) { later(function () { throw e; }); }
    }
    target.dispatchEvent(event);
    return event;
  }
  function absolute(value) {
    if (value === undefined || value === null || value === '') return '';
    try { return new URL(String(value), location.href).href; } catch (e) { return ''; }
  }
  function cut(value, limit) { return String(value === undefined || value === null ? '' : value).slice(0, limit); }

  class TamlixNotification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      var o = options || {};
      this.title = String(title);
      this.body = o.body === undefined ? '' : String(o.body);
      this.tag = o.tag === undefined ? '' : String(o.tag);
      this.icon = absolute(o.icon);
      this.image = absolute(o.image);
      this.badge = absolute(o.badge);
      this.dir = o.dir || 'auto';
      this.lang = o.lang || '';
      this.data = o.data === undefined ? null : o.data;
      this.silent = !!o.silent;
      this.requireInteraction = !!o.requireInteraction;
      this.renotify = !!o.renotify;
      this.timestamp = typeof o.timestamp === 'number' ? o.timestamp : Date.now();
      this.actions = [];
      this.onclick = null;
      this.onshow = null;
      this.onclose = null;
      this.onerror = null;
      var id = nextId++;
      Object.defineProperty(this, idKey, { value: id, enumerable: false, writable: false });
      var self = this;
      if (state !== 'granted') {
        later(function () { fire(self, 'error'); });
        return;
      }
      live.set(id, this);
      outbox.push({ k: 'show', n: id, title: cut(this.title, 300), body: cut(this.body, 1000), tag: cut(this.tag, 200),
        icon: cut(this.icon, 2000), silent: this.silent });
      later(function () { fire(self, 'show'); });
    }
    close() {
      var id = this[idKey];
      if (!live.has(id)) return;
      live.delete(id);
      outbox.push({ k: 'close', n: id });
      var self = this;
      later(function () { fire(self, 'close'); });
    }
    static get permission() { return state; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return new Promise(function (resolve) {
        if (state !== 'default') {
          if (typeof callback === 'function') callback(state);
          resolve(state);
          return;
        }
        waiting.push({ resolve: resolve, callback: typeof callback === 'function' ? callback : null });
        if (!asked) {
          asked = true;
          outbox.push({ k: 'ask' });
        }
      });
    }
  }
  Object.defineProperty(TamlixNotification, 'name', { value: 'Notification' });
  try {
    Object.defineProperty(window, 'Notification', { value: TamlixNotification, writable: true, configurable: true, enumerable: false });
  } catch (e) {
    window.Notification = TamlixNotification;
  }

  if (window.ServiceWorkerRegistration && window.ServiceWorkerRegistration.prototype) {
    var reg = window.ServiceWorkerRegistration.prototype;
    reg.showNotification = function (title, options) {
      if (state !== 'granted') {
        return Promise.reject(new TypeError('No notification permission has been granted for this origin.'));
      }
      new TamlixNotification(title, options);
      return Promise.resolve();
    };
    reg.getNotifications = function () { return Promise.resolve(Array.from(live.values())); };
  }

  if (navigator.permissions && typeof navigator.permissions.query === 'function') {
    var nativeQuery = navigator.permissions.query.bind(navigator.permissions);
    navigator.permissions.query = function (descriptor) {
      if (descriptor && descriptor.name === 'notifications') {
        var status = new EventTarget();
        Object.defineProperty(status, 'state', { get: function () { return state === 'default' ? 'prompt' : state; } });
        Object.defineProperty(status, 'name', { value: 'notifications' });
        status.onchange = null;
        return Promise.resolve(status);
      }
      return nativeQuery(descriptor);
    };
  }

  Object.defineProperty(window, '__tamlixNotify', {
    value: Object.freeze({
      drain: function () {
        return JSON.stringify({ o: location.origin, p: state, q: outbox.splice(0, 20) });
      },
      settle: function (next) {
        if (next !== 'granted' && next !== 'denied' && next !== 'default') return;
        state = next;
        asked = false;
        if (next !== 'default') resolveAll(next);
      },
      dismiss: function () {
        if (state !== 'default') return;
        asked = false;
        resolveAll('default');
      },
      click: function (id) {
        var n = live.get(id);
        if (!n) return false;
        try { window.focus(); } catch (e) { /* a focus the window does not take */ }
        fire(n, 'click');
        return true;
      },
      closed: function (id) {
        var n = live.get(id);
        if (!n) return;
        live.delete(id);
        fire(n, 'close');
      },
    }),
    enumerable: false, writable: false, configurable: false,
  });
})();
