// Watches a page's sign-in forms for the keeper's save offer, in the keeper's
// own script world: on a submit, a button click or Enter in a box it posts
// the form's username and password (or the username alone, the first step of
// a two-step sign-in) to the program. Runs once per page.
(function () {
  if (window.__tamlixTmSave) return;
  window.__tamlixTmSave = true;
  var last = null;
  var words = /user|email|e-mail|login|account|identifier|phone|name/i;
  function post(o) {
    var text = JSON.stringify(o);
    if (text === last) return;
    last = text;
    try { window.webkit.messageHandlers.tamlixTessmoorSave.postMessage(text); } catch (e) { /* nobody to tell */ }
  }
  function counts(el) {
    var b = el.getBoundingClientRect();
    return !!el.value && b.width > 0 && b.height > 0;
  }
  function said(el) {
    return [el.name, el.id, el.getAttribute('aria-label') || '', el.getAttribute('placeholder') || ''].join(' ');
  }
  function userBox(scope, before) {
    var boxes = Array.prototype.filter.call(
      scope.querySelectorAll('input:not([type]),input[type=text],input[type=email],input[type=tel]'), function (el) {
        return counts(el) && (!before || (el.compareDocumentPosition(before) & Node.DOCUMENT_POSITION_FOLLOWING));
      });
    var named = null;
    for (var i = 0; i < boxes.length; i++) {
      var el = boxes[i];
      if (/username|email/i.test(el.getAttribute('autocomplete') || '')) return el;
      if ((el.type || '').toLowerCase() === 'email' || words.test(said(el))) named = el;
    }
    return named || boxes[0] || null;
  }
  function grab(from) {
    var form = from && (from.form || (from.closest && from.closest('form')));
    var scope = form || document;
    var pws = Array.prototype.filter.call(scope.querySelectorAll('input[type=password]'), counts);
    if (!pws.length) {
      if (!form) return;
      var u = userBox(form, null);
      if (u && ((u.type || '').toLowerCase() === 'email' || /username|email/i.test(u.getAttribute('autocomplete') || '') ||
          words.test((u.name || '') + ' ' + (u.id || '')))) post({ u: u.value });
      return;
    }
    var fresh = pws.filter(function (p) { return (p.getAttribute('autocomplete') || '').toLowerCase() === 'new-password'; });
    var pw = fresh.length ? fresh[fresh.length - 1] : pws[pws.length - 1];
    var user = userBox(scope, pws[0]);
    post({ u: user ? user.value : '', p: pw.value });
  }
  document.addEventListener('submit', function (e) { grab(e.target); }, true);
  document.addEventListener('click', function (e) {
    var t = e.target && e.target.closest && e.target.closest('button,input[type=submit],input[type=button],[role=button]');
    if (t) grab(t);
  }, true);
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && e.target && e.target.tagName === 'INPUT') grab(e.target);
  }, true);
})()
