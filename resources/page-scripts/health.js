// The top frame's own script errors, kept for the program's log: their kind,
// message and the host of the script that threw, never the page's words or address.
(function () {
  if (window.__tamlixHealth) return;
  var own = Object.getOwnPropertyDescriptor(window, 'ipc');
  var ipc = !!(own && !own.configurable && !own.writable);
  var errors = [];
  var more = 0;
  function keep(kind, msg, from) {
    if (errors.length >= 5) {
      more += 1;
      return;
    }
    errors.push({ kind: kind, msg: String(msg).slice(0, 160), from: from });
  }
  function hostOf(address) {
    try { return new URL(address).host; } catch (e) { return ''; }
  }
  window.addEventListener('error', function (event) {
    if (!(event instanceof ErrorEvent)) return;
    keep('error', event.message || '', hostOf(event.filename || ''));
  }, true);
  window.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    var msg = reason && reason.message !== undefined ? (reason.name || 'Error') + ': ' + reason.message : String(reason);
    keep('rejection', msg, '');
  });
  Object.defineProperty(window, '__tamlixHealth', {
    value: function () { return JSON.stringify({ errors: errors, more: more, ipc: ipc }); },
    configurable: true, writable: true,
  });
})();
