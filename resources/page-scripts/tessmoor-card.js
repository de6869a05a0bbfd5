// The keeper's sign-in card under a login page's username box, run in the
// keeper's own script world: the site's saved logins, one click to sign in,
// and the progress of a sign-in. Defined once per page; only the owner's own
// clicks count.
(function () {
  if (window.__tamlixTmCard) return;
  var st = { host: null, root: null, card: null, data: null, stage: 'list', note: '', closed: false, timer: 0 };
  var userSel = 'input[type=email],input[autocomplete~=username],input[autocomplete~=email],input[name*=user i],' +
    'input[name*=email i],input[name*=login i],input[id*=user i],input[id*=email i]';
  function visible(el) {
    var b = el.getBoundingClientRect();
    return b.width > 0 && b.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  }
  function anchor() {
    var pw = Array.prototype.filter.call(document.querySelectorAll('input[type=password]'), visible)[0];
    var users = Array.prototype.filter.call(document.querySelectorAll(userSel), visible);
    if (pw) {
      var before = users.filter(function (u) { return u.compareDocumentPosition(pw) & Node.DOCUMENT_POSITION_FOLLOWING; });
      return before.length ? before[before.length - 1] : pw;
    }
    return users[0] || null;
  }
  function place() {
    if (!st.card) return;
    var a = anchor(), x = innerWidth - 312, y = 12;
    if (a) {
      var b = a.getBoundingClientRect();
      if (b.bottom >= 0 && b.top <= innerHeight) {
        x = Math.min(Math.max(8, b.left), innerWidth - 308);
        y = b.bottom + 6;
        if (y + st.card.offsetHeight > innerHeight - 8) y = Math.max(8, b.top - 6 - st.card.offsetHeight);
      }
    }
    st.card.style.left = x + 'px';
    st.card.style.top = y + 'px';
  }
  function esc(t) {
    return String(t === undefined || t === null ? '' : t).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  var css = ':host{all:initial}.c{position:fixed;z-index:2147483647;width:300px;box-sizing:border-box;padding:6px;' +
    'border-radius:12px;border:1px solid rgba(0,0,0,.1);box-shadow:0 12px 32px rgba(0,0,0,.18),0 2px 6px rgba(0,0,0,.08);' +
    'color:#1d1d1f;background:#fff;font:13px/1.35 system-ui,-apple-system,sans-serif;user-select:none;' +
    'opacity:0;transform:translateY(-6px) scale(.98);transition:opacity .16s ease,transform .16s ease}' +
    '.c.in{opacity:1;transform:none}.h{display:flex;align-items:center;gap:6px;font-size:11.5px;color:#6e6e73;padding:4px 6px;' +
    'overflow:hidden;white-space:nowrap;text-overflow:ellipsis}.h b{color:#1d1d1f}.h .x{margin-left:auto;border:0;background:none;' +
    'font-size:15px;color:inherit;cursor:pointer}.r{display:flex;gap:8px;align-items:center;width:100%;border:0;background:none;' +
    'text-align:left;padding:7px 8px;border-radius:8px;color:inherit;font:inherit;cursor:pointer}.r:hover,.r:focus-visible{' +
    'background:#0a84ff;color:#fff;outline:none}.l{width:28px;height:28px;border-radius:7px;background:#e8e8ed;color:#3a3a3c;' +
    'display:flex;align-items:center;justify-content:center;font-weight:bold;font-size:13px;text-transform:uppercase;flex:none}' +
    '.s{display:flex;gap:8px;align-items:center;padding:7px 8px}.sp{width:16px;height:16px;box-sizing:border-box;border-radius:50%;' +
    'border:2px solid rgba(10,132,255,.25);border-top-color:#0a84ff;animation:t .8s linear infinite}@keyframes t{to{transform:rotate(1turn)}}' +
    '.ok{color:#34c759}.bad{color:#ff3b30}@media (prefers-color-scheme:dark){.c{color:#f5f5f7;background:#2c2c2e;' +
    'border-color:rgba(255,255,255,.12)}.h{color:#a1a1a6}.h b{color:#f5f5f7}.l{background:#3a3a3c;color:#f5f5f7}}';
  function letter() {
    var h = (st.data.host || '').replace(/^www\./, '');
    return h ? h[0].toUpperCase() : '?';
  }
  function paint() {
    if (!st.card) return;
    var d = st.data, body = '';
    if (st.stage === 'list') {
      body = d.logins.map(function (l) {
        return '<button class="r" data-h="' + esc(l.h) + '"><span class="l">' + esc(letter()) + '</span><span><b>' +
          esc(l.label) + '</b><br>' + esc(l.hint || 'password') + '</span></button>';
      }).join('');
    } else if (st.stage === 'filling') {
      body = '<div class="s"><span class="sp"></span><span><b>' + esc(d.who || 'Signing in') +
        '</b><br>Confirm with the keeper to fill your password</span></div>';
    } else if (st.stage === 'done') {
      body = '<div class="s"><span class="ok">\u2713</span><span><b>' + esc(st.note || 'Signed in') + '</b><br>' +
        esc(d.who || '') + '</span></div>';
    } else {
      body = '<div class="s"><span class="bad">\u26a0</span><span><b>Not signed in</b><br>' + esc(st.note) + '</span></div>';
    }
    st.card.innerHTML = '<div class="h">\ud83d\udd11 <b>tessmoor</b> \u00b7 <span>' + esc(d.host) +
      '</span><button class="x" aria-label="Close">\u00d7</button></div>' + body;
    place();
  }
  function build() {
    if (st.host && st.host.isConnected) return;
    st.host = document.createElement('div');
    st.root = st.host.attachShadow({ mode: 'closed' });
    var style = document.createElement('style');
    style.textContent = css;
    st.card = document.createElement('div');
    st.card.className = 'c';
    st.card.setAttribute('role', 'dialog');
    st.card.setAttribute('aria-label', 'tessmoor sign-in');
    st.root.appendChild(style);
    st.root.appendChild(st.card);
    (document.body || document.documentElement).appendChild(st.host);
    var fadeIn = function () { if (st.card) st.card.classList.add('in'); };
    requestAnimationFrame(fadeIn);
    setTimeout(fadeIn, 50);
    st.card.addEventListener('click', function (e) {
      if (!e.isTrusted) return;
      var t = e.target;
      if (t.closest && t.closest('.x')) { st.closed = true; hide(); return; }
      var row = t.closest && t.closest('.r');
      if (!row || st.stage !== 'list') return;
      var h = row.getAttribute('data-h');
      st.data.logins.forEach(function (l) { if (l.h === h) st.data.who = l.label; });
      st.stage = 'filling';
      paint();
      try { window.webkit.messageHandlers.tamlixTessmoorSave.postMessage(JSON.stringify({ tm: 'fill', h: h })); } catch (err) { /* nobody to tell */ }
    });
  }
  function hide() {
    clearTimeout(st.timer);
    if (st.host) st.host.remove();
    st.host = st.root = st.card = null;
  }
  function show(d) {
    if (d) st.data = d;
    if (!st.data || !st.data.logins || !st.data.logins.length) return;
    st.closed = false;
    st.stage = st.data.auto ? 'filling' : 'list';
    if (st.data.auto && st.data.logins.length === 1) st.data.who = st.data.logins[0].label;
    build();
    paint();
  }
  function stage(s, n) {
    if (!st.data) return;
    st.stage = s;
    st.note = n || '';
    build();
    paint();
    clearTimeout(st.timer);
    if (s === 'done') st.timer = setTimeout(hide, 2200);
    if (s === 'failed') st.timer = setTimeout(function () { st.stage = 'list'; st.note = ''; paint(); }, 5000);
  }
  addEventListener('scroll', place, true);
  addEventListener('resize', place);
  addEventListener('focus', function (e) {
    if (!e.isTrusted || !st.closed || !st.data) return;
    var t = e.target;
    if (t && (t.type === 'password' || t === anchor())) {
      st.closed = false;
      st.stage = 'list';
      build();
      paint();
    }
  }, true);
  window.__tamlixTmCard = { show: show, stage: stage, hide: hide };
})()
