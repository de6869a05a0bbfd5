// The keeper's strong-password card under a new-password box, in the keeper's
// own script world: "Use a strong password" asks the program, which has the
// keeper make one and fills it into the form's new-password boxes. Only the
// owner's own clicks count; the script keeps no reference to the password.
(function () {
  if (window.__tamlixTmGen) return;
  var st = { host: null, card: null, stage: 'offer', note: '', anchor: null, closed: false, timer: 0 };
  var signUp = /sign[\s_-]?up|register|registration|create[\s_-]?(an[\s_-]?)?account|new[\s_-]?account|join|enrol|onboard|get[\s_-]?started/i;
  var signIn = /sign[\s_-]?in|log[\s_-]?in|login/i;
  var userWords = /user|email|e-mail|login|account|identifier|phone|name/i;
  function shown(el) {
    var b = el.getBoundingClientRect();
    return b.width > 0 && b.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  }
  function wordsOf(el) {
    var labels = el.labels ? Array.prototype.map.call(el.labels, function (l) { return l.textContent; }) : [];
    return [el.name, el.id, el.getAttribute('aria-label') || '', el.getAttribute('placeholder') || ''].concat(labels).join(' ');
  }
  function scopeOf(el) { return el.closest('form') || document; }
  function boxesOf(scope) {
    return Array.prototype.filter.call(scope.querySelectorAll('input[type=password]'), function (b) {
      return shown(b) && !b.disabled && !b.readOnly;
    });
  }
  function ac(el) { return (el.getAttribute('autocomplete') || '').toLowerCase(); }
  function current(el) {
    if (ac(el).indexOf('current-password') >= 0) return true;
    if (ac(el).indexOf('new-password') >= 0) return false;
    return /current|old|existing/i.test(wordsOf(el));
  }
  function newBoxes(scope) {
    var boxes = boxesOf(scope);
    if (!boxes.length) return [];
    if (boxes.some(function (b) { return ac(b).indexOf('new-password') >= 0; }))
      return boxes.filter(function (b) { return ac(b).indexOf('new-password') >= 0; });
    if (boxes.length >= 2) return boxes.filter(function (b) { return !current(b); });
    var box = boxes[0];
    if (current(box)) return [];
    var buttons = Array.prototype.slice.call(scope.querySelectorAll('button,input[type=submit]'), 0, 8)
      .map(function (b) { return b.value || b.textContent || ''; }).join(' ');
    var page = [location.pathname, scope.getAttribute ? scope.getAttribute('action') || '' : '', buttons, wordsOf(box)].join(' ');
    if (signIn.test(buttons) && !signUp.test(buttons)) return [];
    return signUp.test(page) ? [box] : [];
  }
  function isChange(scope) { return boxesOf(scope).some(current); }
  function username(anchor) {
    var scope = scopeOf(anchor);
    var first = boxesOf(scope)[0] || anchor;
    var boxes = Array.prototype.filter.call(
      scope.querySelectorAll('input:not([type]),input[type=text],input[type=email],input[type=tel]'), function (el) {
        return el.value && shown(el) && (el.compareDocumentPosition(first) & Node.DOCUMENT_POSITION_FOLLOWING);
      });
    var named = '';
    for (var i = 0; i < boxes.length; i++) {
      if (/username|email/.test(ac(boxes[i]))) return boxes[i].value;
      if ((boxes[i].type || '').toLowerCase() === 'email' || userWords.test(wordsOf(boxes[i]))) named = boxes[i].value;
    }
    return named;
  }
  function esc(t) {
    return String(t || '').replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  var css = ':host{all:initial}.c{position:fixed;z-index:2147483647;width:300px;box-sizing:border-box;padding:6px;' +
    'border-radius:12px;border:1px solid rgba(0,0,0,.1);box-shadow:0 12px 32px rgba(0,0,0,.18);color:#1d1d1f;' +
    'background:#fff;font:13px/1.35 system-ui,sans-serif;user-select:none;opacity:0;transform:translateY(-6px);' +
    'transition:opacity .16s ease,transform .16s ease}.c.in{opacity:1;transform:none}.h{display:flex;align-items:center;' +
    'gap:6px;height:24px;font-size:11.5px;color:#6e6e73;padding:0 6px}.h b{color:#1d1d1f}.x{margin-left:auto;border:0;' +
    'background:none;font-size:15px;cursor:pointer;color:inherit}.r{display:block;width:100%;height:44px;border:0;' +
    'background:none;text-align:left;padding:4px 8px;border-radius:8px;font:inherit;color:inherit;cursor:pointer}' +
    '.r:hover{background:#0a84ff;color:#fff}.s{padding:4px 8px;min-height:36px}.ok{color:#34c759}.bad{color:#ff3b30}' +
    '@media (prefers-color-scheme:dark){.c{color:#f5f5f7;background:#2c2c2e;border-color:rgba(255,255,255,.12)}' +
    '.h b{color:#f5f5f7}}';
  function host() { return location.hostname.replace(/^www\./, ''); }
  function paint() {
    if (!st.card) return;
    var body;
    if (st.stage === 'offer') body = '<button class="r">\ud83c\udfb2 <b>Use a strong password</b><br>tessmoor makes one and keeps it for ' + esc(host()) + '</button>';
    else if (st.stage === 'making') body = '<div class="s"><b>Making a strong password</b><br>tessmoor keeps it for this site</div>';
    else if (st.stage === 'done') body = '<div class="s"><span class="ok">\u2713</span> <b>Strong password filled in</b><br>' +
      esc(st.note || 'Finish signing up; tessmoor then asks to save it.') + '</div>';
    else body = '<div class="s"><span class="bad">\u26a0</span> <b>No password made</b><br>' + esc(st.note) + '</div>';
    st.card.innerHTML = '<div class="h">\ud83d\udd11 <b>tessmoor</b> \u00b7 ' + esc(location.hostname) +
      '<button class="x" aria-label="Close">\u00d7</button></div>' + body;
    place();
  }
  function place() {
    if (!st.card || !st.anchor) return;
    var b = st.anchor.getBoundingClientRect();
    var top = b.bottom + 6;
    if (top + st.card.offsetHeight > innerHeight - 8) top = Math.max(8, b.top - st.card.offsetHeight - 6);
    st.card.style.left = Math.min(Math.max(8, b.left), innerWidth - 308) + 'px';
    st.card.style.top = top + 'px';
  }
  function build() {
    if (st.host && st.host.isConnected) return;
    st.host = document.createElement('div');
    var root = st.host.attachShadow({ mode: 'closed' });
    var style = document.createElement('style');
    style.textContent = css;
    st.card = document.createElement('div');
    st.card.className = 'c';
    st.card.setAttribute('role', 'dialog');
    st.card.setAttribute('aria-label', 'tessmoor strong password');
    root.appendChild(style);
    root.appendChild(st.card);
    (document.body || document.documentElement).appendChild(st.host);
    var fadeIn = function () { if (st.card) st.card.classList.add('in'); };
    requestAnimationFrame(fadeIn);
    setTimeout(fadeIn, 50);
    st.card.addEventListener('mousedown', function (e) { e.preventDefault(); });
    st.card.addEventListener('click', function (e) {
      if (!e.isTrusted) return;
      var t = e.target;
      if (t.closest('.x')) { st.closed = true; hide(); return; }
      if (!t.closest('.r') || st.stage !== 'offer' || !st.anchor) return;
      st.stage = 'making';
      paint();
      try {
        window.webkit.messageHandlers.tamlixTessmoorSave.postMessage(JSON.stringify(
          { tm: 'gen', u: username(st.anchor), change: isChange(scopeOf(st.anchor)) }));
      } catch (err) { /* nobody to tell */ }
    });
  }
  function hide() {
    clearTimeout(st.timer);
    if (st.host) st.host.remove();
    st.host = st.card = null;
  }
  function offer(box) {
    if (st.card && (st.anchor === box || st.stage !== 'offer')) return;
    hide();
    if (st.closed || st.stage === 'making' || box.value || newBoxes(scopeOf(box)).indexOf(box) < 0) return;
    st.anchor = box;
    st.stage = 'offer';
    st.note = '';
    build();
    paint();
  }
  function fill(password) {
    var targets = st.anchor ? newBoxes(scopeOf(st.anchor)) : [];
    if (!targets.length) {
      var first = Array.prototype.filter.call(document.querySelectorAll('input[type=password]'), function (b) {
        return newBoxes(scopeOf(b)).length > 0;
      })[0];
      targets = first ? newBoxes(scopeOf(first)) : [];
    }
    var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    targets.forEach(function (b) {
      setter.call(b, password);
      b.dispatchEvent(new Event('input', { bubbles: true }));
      b.dispatchEvent(new Event('change', { bubbles: true }));
    });
    password = null;
    build();
    if (!targets.length) {
      st.stage = 'failed';
      st.note = 'The new-password box is gone. tessmoor kept the password: Extensions > tessmoor > Generated passwords.';
    } else {
      st.stage = 'done';
      st.note = '';
      clearTimeout(st.timer);
      st.timer = setTimeout(hide, 4000);
    }
    paint();
    return targets.length;
  }
  function stage(s, n) {
    st.stage = s;
    st.note = n || '';
    build();
    paint();
    clearTimeout(st.timer);
    if (s === 'failed') st.timer = setTimeout(function () { if (st.card) { st.stage = 'offer'; st.note = ''; paint(); } }, 6000);
  }
  document.addEventListener('focusin', function (e) {
    var t = e.target;
    if (e.isTrusted && t && t.tagName === 'INPUT' && (t.type || '').toLowerCase() === 'password') offer(t);
  }, true);
  document.addEventListener('input', function (e) {
    if (e.isTrusted && e.target === st.anchor && st.stage === 'offer' && st.anchor.value) hide();
  }, true);
  addEventListener('scroll', place, true);
  addEventListener('resize', place);
  window.__tamlixTmGen = { fill: fill, stage: stage, hide: hide };
  var a = document.activeElement;
  if (a && a.tagName === 'INPUT' && (a.type || '').toLowerCase() === 'password') offer(a);
})()
