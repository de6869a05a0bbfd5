// Links that ask for a new window open as new drawer tabs, and a sign-in
// pop-up's window.close() closes its window: both become navigations to a
// host that never resolves, which the drawer cancels and acts on.
(function () {
  if (window.__tamlixNewTab) return;
  Object.defineProperty(window, '__tamlixNewTab', { value: true, configurable: false, writable: false });
  var signal = 'https://tamlix-tabs.invalid';
  var top = window === window.top;
  if (top) {
    try {
      var ownClose = window.close.bind(window);
      window.close = function () {
        var opened = true;
        try { opened = !!window.opener; } catch (e) { opened = true; }
        if (opened) location.href = signal + '/close';
        else ownClose();
      };
    } catch (e) { /* left as the page has it */ }
  }
  try {
    var ownOpen = window.open.bind(window);
    var named = new Map();
    window.open = function (address, name, features) {
      var blank = arguments.length === 0 || address === undefined || address === null || address === '';
      var key = typeof name === 'string' ? name : '';
      var known = key && named.get(key);
      if (known && !known.closed) return ownOpen.apply(window, arguments);
      var args = Array.prototype.slice.call(arguments);
      if (blank) args[0] = 'about:blank';
      var made = ownOpen.apply(window, args);
      if (made && key && key.charAt(0) !== '_') named.set(key, made);
      return made;
    };
  } catch (e) { /* left as the page has it */ }
  function frameNamed(name) {
    try {
      var frames = window.top.frames;
      for (var i = 0; i < frames.length; i += 1) {
        try { if (frames[i].name === name) return true; } catch (e) { /* another site's frame */ }
      }
    } catch (e) { /* no top to ask */ }
    return false;
  }
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey) return;
    var path = event.composedPath ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i += 1) {
      var el = path[i];
      if (el && (el.tagName === 'A' || el.tagName === 'AREA') && el.href) { link = el; break; }
    }
    if (!link || link.hasAttribute('download')) return;
    var target = (link.getAttribute('target') || '').trim();
    if (!link.hasAttribute('target')) {
      var base = document.querySelector('base[target]');
      target = base ? (base.getAttribute('target') || '').trim() : '';
    }
    var modified = event.metaKey || event.shiftKey || event.ctrlKey;
    var lower = target.toLowerCase();
    var newWindow = modified || lower === '_blank'
      || (target !== '' && lower !== '_self' && lower !== '_parent' && lower !== '_top' && !frameNamed(target));
    if (!newWindow) return;
    var address = String(link.href);
    if (!/^https?:/i.test(address)) return;
    event.preventDefault();
    setTimeout(function () { location.href = signal + '/open?u=' + encodeURIComponent(address); }, 0);
  }, true);
})();
