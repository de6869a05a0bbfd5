// Passkey prompts: a bare web view cannot ask the system for a passkey, so a
// page's request is held and handed to the program, which answers through
// __tamlixPasskeyCancel or, once the password keeper owns the credentials,
// __tamlixPasskeyReplay.
(function () {
  if (window.__tamlixPasskey) return;
  var proto = window.CredentialsContainer && window.CredentialsContainer.prototype;
  Object.defineProperty(window, '__tamlixPasskey', { value: true, configurable: false, writable: false });
  if (!proto || typeof proto.get !== 'function') return;
  var nativeGet = proto.get;
  var nativeCreate = proto.create;
  var waiting = [];
  function post(op, tries) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.tamlixPasskey) {
      try { handlers.tamlixPasskey.postMessage(op); } catch (e) { /* the program answers or cancels */ }
      return;
    }
    if (tries < 60) setTimeout(function () { post(op, tries + 1); }, 250);
  }
  function wrap(op, native) {
    return function (options) {
      if (!options || !options.publicKey || options.mediation === 'conditional') return native.apply(this, arguments);
      return new Promise(function (resolve, reject) {
        var entry = { op: op, options: options, resolve: resolve, reject: reject };
        waiting.push(entry);
        if (options.signal) {
          options.signal.addEventListener('abort', function () {
            var at = waiting.indexOf(entry);
            if (at >= 0) waiting.splice(at, 1);
            reject(options.signal.reason || new DOMException('aborted', 'AbortError'));
          });
        }
        post(op, 0);
      });
    };
  }
  proto.get = wrap('get', nativeGet);
  if (typeof nativeCreate === 'function') proto.create = wrap('create', nativeCreate);
  window.__tamlixPasskeyCancel = function () {
    var all = waiting.splice(0);
    all.forEach(function (w) { w.reject(new DOMException('The passkey was not used.', 'NotAllowedError')); });
  };
  window.__tamlixPasskeyReplay = function () {
    var all = waiting.splice(0);
    all.forEach(function (w) {
      try {
        navigator.credentials[w.op](w.options).then(w.resolve, w.reject);
      } catch (e) {
        w.reject(e);
      }
    });
    return all.length;
  };
})();
