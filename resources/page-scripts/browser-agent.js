(function (cmd) {
  // Runs whole with each command, in the agents' own script world: the page's
  // scripts can neither see nor change what is kept here. Control numbers
  // live on this world's window and never touch the page's DOM.
  var W = window;
  var R = W.__tamlixRefs || (W.__tamlixRefs = { n: 0, m: new WeakMap(), a: {} });
  var SEL = 'a[href],button,input:not([type=hidden]),textarea,select,summary,[role=button],[role=link],' +
    '[role=checkbox],[role=menuitem],[role=menuitemcheckbox],[role=tab],[role=option],[role=switch],[role=radio],' +
    '[role=textbox],[role=combobox],[role=searchbox],[contenteditable=""],[contenteditable=true],' +
    '[contenteditable=plaintext-only],tr[role=row]';

  function clip(s, n) {
    s = s == null ? '' : String(s);
    s = s.replace(/[\u200B-\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/g, '')
      .replace(/[ \t\u00A0]+/g, ' ')
      .replace(/ *\n */g, '\n')
      .replace(/\n{3,}/g, '\n\n')
      .trim();
    return s.length > n ? s.slice(0, n) + ' \u2026' : s;
  }
  function refOf(el) {
    var r = R.m.get(el);
    if (r === undefined) {
      r = ++R.n;
      R.m.set(el, r);
      R.a[r] = new WeakRef(el);
    }
    return r;
  }
  function byRef(r) {
    var w = R.a[r];
    var el = w && w.deref();
    return el && el.isConnected ? el : null;
  }
  function target(r) {
    var el = byRef(r);
    if (!el) throw new Error('control ' + r + ' is not on the page any more; read the page again');
    return el;
  }
  function style(el) { return getComputedStyle(el); }
  function shown(el) {
    var b = el.getBoundingClientRect();
    if (b.width < 1 || b.height < 1) return false;
    var s = style(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && s.opacity !== '0';
  }
  function where(el) {
    var b = el.getBoundingClientRect();
    if (b.bottom < 0) return 'above';
    if (b.top > W.innerHeight) return 'below';
    if (b.right < 0) return 'off to the left';
    if (b.left > W.innerWidth) return 'off to the right';
    return 'on screen';
  }
  function reactClick(el) {
    for (var k of Object.keys(el))
      if (k.indexOf('__reactProps') === 0) {
        var p = el[k];
        if (p && (p.onClick || p.onMouseDown || p.onPointerDown)) return true;
      }
    return false;
  }
  function clickable(el) {
    if (!el || el.nodeType !== 1 || el === document.body || el === document.documentElement) return false;
    var tag = el.tagName.toLowerCase();
    if (['html', 'body', 'head', 'script', 'style', 'option', 'br', 'hr'].indexOf(tag) >= 0) return false;
    if (el.matches(SEL) || (el.parentElement && el.parentElement.closest(SEL))) return false;
    if (el.hasAttribute('onclick') || (el.hasAttribute('tabindex') && el.tabIndex >= 0)) return true;
    if (style(el).cursor !== 'pointer') return reactClick(el);
    var p = el.parentElement;
    return !p || p === document.body || style(p).cursor !== 'pointer' || p.matches(SEL);
  }
  function controlOf(el) {
    var at = el;
    for (var i = 0; at && at !== document.body && i <= 12; i++, at = at.parentElement)
      if (at.nodeType === 1 && (at.matches(SEL) || clickable(at))) return at;
    return el;
  }
  function picked(el) {
    var mark = ['data-state', 'data-selected', 'data-active'].map(function (a) { return el.getAttribute(a); })
      .filter(function (v) { return v != null; })[0];
    if (mark != null && /^(active|on|checked|selected|true)$/i.test(mark)) return true;
    return /(^|[\s_-])(selected|is-active|active|checked|current)($|[\s_-])/i.test(el.getAttribute('class') || '');
  }
  function editable(el) {
    var tag = el.tagName.toLowerCase();
    if (tag === 'textarea') return true;
    if (tag === 'input')
      return ['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'range', 'color']
        .indexOf((el.type || '').toLowerCase()) < 0;
    if (el.isContentEditable) return true;
    return /^(textbox|searchbox|combobox)$/.test(el.getAttribute('role') || '');
  }
  function kind(el) {
    var tag = el.tagName.toLowerCase();
    if (tag === 'input') return 'input:' + (el.getAttribute('type') || 'text').toLowerCase();
    if (tag === 'textarea' || tag === 'select') return tag;
    if (el.isContentEditable) return 'editable text';
    if (el.getAttribute('role')) return el.getAttribute('role');
    if (tag === 'a') return 'link';
    if (!el.matches(SEL) && clickable(el)) return 'clickable';
    return tag;
  }
  function isPassword(el) {
    return el.tagName.toLowerCase() === 'input' && /password/i.test(el.type || '');
  }
  function label(el) {
    var tag = el.tagName.toLowerCase();
    var s = el.getAttribute('aria-label') || el.getAttribute('data-tooltip') || '';
    if (!s && (tag === 'input' || tag === 'textarea' || tag === 'select')) {
      var byFor = el.id ? document.querySelector('label[for="' + CSS.escape(el.id) + '"]') : null;
      var around = el.closest('label');
      s = (byFor && byFor.innerText) || (around && clip(around.innerText, 60).split('\n')[0]) ||
        el.getAttribute('placeholder') || el.getAttribute('name') || '';
      if (!s && tag === 'input' && /^(submit|button|reset)$/i.test(el.type)) s = el.value;
    }
    if (!s && tag !== 'input' && tag !== 'textarea' && tag !== 'select' && !el.isContentEditable)
      s = el.innerText || el.textContent || '';
    if (!s) {
      var img = el.querySelector && el.querySelector('img[alt]:not([alt=""])');
      s = el.getAttribute('title') || el.getAttribute('alt') || (img && img.getAttribute('alt')) || '';
    }
    return clip(s, 140).replace(/\n+/g, ' \u00B7 ');
  }
  function value(el) {
    var tag = el.tagName.toLowerCase();
    if (isPassword(el)) return '(password field)';
    if (tag === 'input' && /^(checkbox|radio)$/i.test(el.type)) return el.checked ? 'checked' : 'unchecked';
    if (tag === 'input' || tag === 'textarea') return clip(el.value, 300);
    if (tag === 'select') {
      var o = el.options[el.selectedIndex];
      return o ? clip(o.text, 120) : undefined;
    }
    if (el.isContentEditable) return clip(el.innerText, 600);
    var aria = el.getAttribute('aria-checked') || el.getAttribute('aria-selected') || el.getAttribute('aria-pressed');
    if (aria) return aria;
    if (!el.matches(SEL) && picked(el)) return 'selected';
    return undefined;
  }
  function info(el) {
    var e = { ref: refOf(el), kind: kind(el), label: label(el), where: where(el) };
    var v = value(el);
    if (v !== undefined && v !== '') e.value = v;
    if (el.tagName.toLowerCase() === 'a' && !/^javascript:/i.test(el.getAttribute('href') || ''))
      e.href = clip(el.href, 140);
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') e.disabled = true;
    if (document.activeElement === el) e.focused = true;
    if (e.kind === 'clickable') {
      var b = el.getBoundingClientRect();
      e.at = [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
    }
    return e;
  }
  function root() {
    var m = document.querySelector('main,[role=main]');
    return m && (m.innerText || '').length > 200 ? m : document.body;
  }
  function scroller() {
    var d = document.scrollingElement || document.documentElement;
    var best = null, area = 0;
    if (d.scrollHeight - d.clientHeight > 40) {
      best = d;
      area = 0.6 * W.innerWidth * W.innerHeight;
    }
    var all = document.querySelectorAll('div,main,section,ul,table,[role=main],[role=list],[role=grid]');
    for (var i = 0; i < all.length && i < 6000; i++) {
      var el = all[i];
      if (el.scrollHeight - el.clientHeight <= 40 || el.clientHeight < 120) continue;
      if (!/^(auto|scroll|overlay)$/.test(style(el).overflowY)) continue;
      var a = el.clientWidth * el.clientHeight;
      if (a > area) { best = el; area = a; }
    }
    return best || d;
  }
  function pageInfo() {
    var s = scroller();
    return { url: location.href, title: document.title,
      scroll: { at: Math.round(s.scrollTop), height: Math.round(s.scrollHeight), view: Math.round(s.clientHeight) } };
  }
  function center(el) {
    el.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
    var b = el.getBoundingClientRect();
    return [b.left + b.width / 2, b.top + b.height / 2];
  }
  function mouse(el, at) {
    var p = at || center(el);
    var hit = document.elementFromPoint(p[0], p[1]);
    var to = hit && (hit === el || el.contains(hit)) ? hit : el;
    var f = { bubbles: true, cancelable: true, composed: true, view: W, clientX: p[0], clientY: p[1], button: 0,
      buttons: 1, pointerId: 1, pointerType: 'mouse', isPrimary: true };
    try {
      to.dispatchEvent(new PointerEvent('pointerover', f));
      to.dispatchEvent(new MouseEvent('mouseover', f));
      to.dispatchEvent(new PointerEvent('pointerdown', f));
    } catch (e) {}
    to.dispatchEvent(new MouseEvent('mousedown', f));
    try { el.focus({ preventScroll: true }); } catch (e) {}
    f.buttons = 0;
    try { to.dispatchEvent(new PointerEvent('pointerup', f)); } catch (e) {}
    to.dispatchEvent(new MouseEvent('mouseup', f));
    if (typeof to.click === 'function') to.click(); else el.click();
  }
  function int(v) { var n = parseInt(v, 10); return isNaN(n) ? 0 : n; }
  function controlsOfPage(skip, cap) {
    var list = [], seen = {}, count = 0, next;
    var all = document.body ? document.body.getElementsByTagName('*') : [];
    var big = 0.4 * W.innerWidth * W.innerHeight;
    for (var i = 0; i < all.length && i < 30000; i++) {
      var el = all[i];
      if (!(el.matches(SEL) || clickable(el)) || !shown(el)) continue;
      var e = info(el);
      var free = e.kind === 'editable text' || e.kind.indexOf('input') === 0 || e.kind.indexOf('textarea') >= 0;
      if (!e.label && e.value === undefined && !free) continue;
      if (e.kind === 'clickable') {
        var b = el.getBoundingClientRect();
        if (b.width * b.height > big && !el.hasAttribute('onclick')) continue;
        var inner = el.querySelectorAll(SEL), same = false;
        for (var j = 0; j < inner.length && !same; j++) same = label(inner[j]) === e.label;
        if (same) continue;
      }
      var key = e.kind + '|' + e.label + '|' + (e.href || '');
      var keep = e.kind.indexOf('input') === 0 || /textarea|editable|clickable/.test(e.kind);
      if (seen[key] && !keep) continue;
      seen[key] = true;
      count++;
      if (count <= skip) continue;
      if (list.length >= cap) { next = count - 1; break; }
      list.push(e);
    }
    return { list: list, next: next };
  }
  function words(el) { return clip(label(el) + ' ' + (value(el) || ''), 400).toLowerCase(); }
  function findByWords(text, nth, test) {
    var want = clip(text, 300).toLowerCase(), hits = [];
    if (!want) return { ok: false, error: 'find needs text or a point' };
    var all = document.body.getElementsByTagName('*');
    for (var i = 0; i < all.length && i < 30000; i++) {
      var el = all[i];
      if (!(el.matches(SEL) || clickable(el)) || !shown(el) || (test && !test(el))) continue;
      if (words(el).indexOf(want) >= 0) hits.push(el);
    }
    var exact = hits.filter(function (el) { return label(el).toLowerCase() === want; });
    var pool = exact.length ? exact : hits;
    var el = pool[Math.max(1, int(nth) || 1) - 1];
    if (!el) return { ok: false, error: 'no \u201c' + clip(text, 300) + '\u201d is showing on the page; read_page to see what is there' };
    return { ok: true, ref: refOf(el), label: label(el), matches: pool.length };
  }
  // Words that make a step one the owner must allow: it sends, submits,
  // posts, deletes or pays. A floor, not a wall: the assistant may say so too.
  var RISK = /(^|[^A-Za-z0-9])(send|submit|post|publish|tweet|delete|remove|trash|discard|spam|pay|buy|purchase|place order|checkout|check out|donate|transfer|subscribe|unsubscribe|confirm|sign up|book now|reserve)(?![A-Za-z0-9])/i;
  function searchForm(form) {
    if (!form) return false;
    if (form.closest('[role=search]')) return true;
    return !!form.querySelector('input[type=search],input[name=q],input[name=query],input[name=search],' +
      'input[name=search_query],input[name=k]');
  }
  function submitControl(el) {
    var tag = el.tagName.toLowerCase(), type = (el.getAttribute('type') || '').toLowerCase();
    return (tag === 'button' && (type === '' || type === 'submit')) || (tag === 'input' && /^(submit|image)$/.test(type));
  }
  function formOf(el) { return el.form || (el.closest && el.closest('form')); }
  function risk(el) {
    var own = [el.getAttribute('aria-label'), el.getAttribute('data-tooltip'), el.getAttribute('title')];
    var text = (el.innerText || '').trim();
    if (text.length <= 40) own.push(text);
    if (el.tagName.toLowerCase() === 'input') own.push(el.value);
    own.push(el.getAttribute('name'));
    var words = own.filter(function (w) { return w; }).join(' ').slice(0, 400);
    var m = RISK.exec(words);
    if (m) return 'it says \u201c' + m[2] + '\u201d';
    var form = formOf(el);
    if (form && submitControl(el) && !searchForm(form)) return 'it submits a form';
    var href = el.tagName.toLowerCase() === 'a' ? el.getAttribute('href') || '' : '';
    if (/delete|remove|logout|signout|unsubscribe|checkout|pay/i.test(href)) return 'its link goes to ' + clip(href, 80);
    return '';
  }
  function pressRisk(el, key, mods) {
    if (key !== 'Enter') return '';
    if (mods.meta || mods.ctrl) return '\u2318/Ctrl-Enter sends or submits on most sites';
    if (!el) return '';
    var tag = el.tagName.toLowerCase();
    if (tag === 'textarea' || el.isContentEditable) return '';
    if (tag === 'input') return formOf(el) && !searchForm(formOf(el)) ? 'Enter in this field submits its form' : '';
    return risk(el);
  }
  function submitsForm(el, action, key) {
    if (!el || !formOf(el)) return false;
    if (action === 'press') return key === 'Enter' && el.tagName.toLowerCase() === 'input';
    return submitControl(el);
  }
  function keyName(k) { return KEYS[String(k).toLowerCase()] || String(k); }
  function describe(el, action) {
    var mods = cmd.mods || {};
    var c = el ? info(el) : { label: 'the page', kind: 'page' };
    c.risk = action === 'press' ? pressRisk(el, keyName(cmd.key), mods) : action === 'type' ? '' : risk(el);
    c.submits = action === 'type' ? false : submitsForm(el, action, keyName(cmd.key));
    c.site = location.host;
    if (el) {
      c.editable = editable(el);
      c.password = isPassword(el);
    }
    return c;
  }
  var NO_PASSWORD = 'that is a password field; she never types passwords, he does';
  function refusePassword(el, inside) {
    if (isPassword(el) || (inside && isPassword(inside))) throw new Error(NO_PASSWORD);
  }
  function middle(el) { el.scrollIntoView({ block: 'center', inline: 'center' }); }
  function isRich(el) {
    var tag = el.tagName.toLowerCase();
    return el.isContentEditable && tag !== 'input' && tag !== 'textarea';
  }
  // The box that takes the words: the control itself, or the first field inside it.
  function boxOf(el) {
    if (editable(el) || el.tagName.toLowerCase() === 'select') return el;
    return el.querySelector('input:not([type=hidden]),textarea,[contenteditable=""],[contenteditable=true],' +
      '[contenteditable=plaintext-only]');
  }
  function boxLength(el) {
    var tag = el.tagName.toLowerCase();
    return tag === 'input' || tag === 'textarea' ? String(el.value).length : (el.textContent || '').length;
  }
  // The caret at the end of the box, or all of it selected to be replaced.
  function placeCaret(el, replace) {
    var tag = el.tagName.toLowerCase();
    if (tag === 'input' || tag === 'textarea') {
      try {
        if (replace) el.select();
        else el.setSelectionRange(el.value.length, el.value.length);
      } catch (e) { /* a field kind without a caret */ }
      return;
    }
    var range = document.createRange();
    range.selectNodeContents(el);
    if (!replace) range.collapse(false);
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }
  function caret(el, replace) {
    refusePassword(el);
    if (el.tagName.toLowerCase() === 'select') return { ok: true, rich: false };
    var box = boxOf(el);
    if (box) refusePassword(el, box);
    if (!box || !isRich(box)) return { ok: true, rich: false };
    middle(box);
    box.focus({ preventScroll: true });
    placeCaret(box, replace);
    return { ok: true, rich: true, value: value(box) || '', n: boxLength(box) };
  }
  function fire(el, name) { el.dispatchEvent(new Event(name, { bubbles: true })); }
  function chooseOption(el, text) {
    var want = text.trim().toLowerCase(), pick = -1;
    for (var i = 0; i < el.options.length && pick < 0; i++)
      if (el.options[i].text.trim().toLowerCase() === want || el.options[i].value.toLowerCase() === want) pick = i;
    for (var j = 0; j < el.options.length && pick < 0; j++)
      if (el.options[j].text.toLowerCase().indexOf(want) >= 0) pick = j;
    if (pick < 0) throw new Error('no option like \u201c' + text + '\u201d');
    el.selectedIndex = pick;
    fire(el, 'input');
    fire(el, 'change');
  }
  function typeInto(el, text, replace, placed, how) {
    refusePassword(el);
    middle(el);
    var answer = function (typedHow, of) {
      var focused = document.activeElement;
      var from = of || (focused && focused !== document.body ? focused : el);
      return { ok: true, how: typedHow, value: value(from) || '', label: label(el) };
    };
    if (el.tagName.toLowerCase() === 'select') {
      chooseOption(el, text);
      return answer('typed', el);
    }
    var box = boxOf(el);
    if (!box) throw new Error('control is not a text field');
    refusePassword(el, box);
    var tag = box.tagName.toLowerCase();
    var inBox = document.activeElement && (document.activeElement === box || box.contains(document.activeElement));
    if (!(placed && inBox)) {
      box.focus({ preventScroll: true });
      if (isRich(box)) placeCaret(box, replace);
    }
    if (tag === 'input' || tag === 'textarea') {
      var before = box.value;
      placeCaret(box, replace);
      var expected = replace ? text : before + text;
      var done = false;
      try { done = document.execCommand('insertText', false, text); } catch (e) { done = false; }
      if (!done || box.value !== expected) {
        var proto = tag === 'input' ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(box, expected);
        fire(box, 'input');
        fire(box, 'change');
      }
      return answer('typed');
    }
    if (!how) {
      // Editors that keep their own copy of the text take a paste whole.
      var focused = document.activeElement;
      var to = focused && box.contains(focused) ? focused : box;
      var data = new DataTransfer();
      data.setData('text/plain', text);
      var paste = new ClipboardEvent('paste', { bubbles: true, cancelable: true, composed: true, clipboardData: data });
      if (!to.dispatchEvent(paste)) return answer('paste');
    }
    placeCaret(box, replace);
    if (replace) document.execCommand('delete', false);
    text.split('\n').forEach(function (line, i) {
      if (i > 0 && !document.execCommand('insertLineBreak', false)) document.execCommand('insertParagraph', false);
      if (line) document.execCommand('insertText', false, line);
    });
    return answer('typed');
  }
  function boxValue(el) {
    var box = boxOf(el) || el;
    return { ok: true, value: value(box) || '', n: boxLength(box) };
  }
  function findField(text) {
    var words = clip(text, 300), want = words.toLowerCase();
    if (!want) return { ok: false, error: 'field needs the words on it' };
    var all = document.querySelectorAll(SEL), exact = [], partial = [];
    for (var i = 0; i < all.length && i < 30000; i++) {
      var el = all[i];
      if (!(editable(el) || el.tagName.toLowerCase() === 'select') || !shown(el)) continue;
      var name = label(el).toLowerCase(), hint = (el.getAttribute('placeholder') || '').toLowerCase();
      if (name === want || hint === want) exact.push(el);
      else if ([name, hint, (el.getAttribute('name') || '').toLowerCase()].join(' \u00b7 ').indexOf(want) >= 0)
        partial.push(el);
    }
    var pool = exact.length ? exact : partial;
    if (!pool.length) return { ok: false, error: 'no field labelled \u201c' + words + '\u201d is showing on the page' };
    var el2 = pool[Math.min(Math.max(1, int(cmd.nth) || 1), pool.length) - 1];
    return { ok: true, ref: refOf(el2), label: label(el2), matches: pool.length };
  }
  var KEYS = { enter: 'Enter', return: 'Enter', tab: 'Tab', escape: 'Escape', esc: 'Escape', backspace: 'Backspace',
    delete: 'Delete', up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight', home: 'Home',
    end: 'End', pageup: 'PageUp', pagedown: 'PageDown', ' ': ' ' };
  var KEY_CODES = { Enter: 13, Tab: 9, Escape: 27, ArrowUp: 38, ArrowDown: 40, ArrowLeft: 37, ArrowRight: 39,
    PageUp: 33, PageDown: 34, Home: 36, End: 35, Backspace: 8, ' ': 32 };
  function keyCodeOf(name) {
    if (Object.prototype.hasOwnProperty.call(KEY_CODES, name)) return KEY_CODES[name];
    if (cmd.appKeys && (name === 'f' || name === 'F')) return 70;
    return 0;
  }
  function keyEvent(type, name, code, mods) {
    var e = new KeyboardEvent(type, { key: name, code: name === ' ' ? 'Space' : name, bubbles: true, cancelable: true,
      composed: true, metaKey: !!mods.meta, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt });
    Object.defineProperty(e, 'keyCode', { get: function () { return code; } });
    Object.defineProperty(e, 'which', { get: function () { return code; } });
    return e;
  }
  function focusable(el) {
    if (el.disabled || !shown(el)) return false;
    if (el.hasAttribute('tabindex') && el.tabIndex < 0) return false;
    return el.matches(SEL) || el.hasAttribute('tabindex');
  }
  function moveFocus(from, back) {
    var list = [].slice.call(document.querySelectorAll(SEL + ',[tabindex]')).filter(focusable);
    var at = list.indexOf(from), next;
    if (at < 0) {
      // From outside the list: the first one after it in document order (or before it, going back).
      next = back ? list.filter(function (el) { return from.compareDocumentPosition(el) & 2; }).pop()
        : list.filter(function (el) { return from.compareDocumentPosition(el) & 4; })[0];
    } else {
      next = list[back ? at - 1 : at + 1];
    }
    if (next) next.focus();
  }
  function press(el, key, mods) {
    var name = keyName(key), code = keyCodeOf(name);
    if (!code) throw new Error('key ' + key + ' is not one she can press');
    var go = el.dispatchEvent(keyEvent('keydown', name, code, mods));
    if (name === 'Enter') el.dispatchEvent(keyEvent('keypress', name, code, mods));
    el.dispatchEvent(keyEvent('keyup', name, code, mods));
    if (!go) return { ok: true };
    // A synthetic key does nothing by itself: what the browser would have done.
    var tag = el.tagName.toLowerCase();
    if (name === 'Enter') {
      var form = tag === 'input' ? formOf(el) : null;
      if (form) form.requestSubmit ? form.requestSubmit() : form.submit();
      else if (tag === 'a' || tag === 'button' || el.getAttribute('role') === 'button' || el.getAttribute('role') === 'link')
        el.click();
    } else if (name === 'Backspace') {
      if (editable(el) && !el.readOnly && !el.disabled) document.execCommand('delete', false);
    } else if (name === 'Tab') {
      moveFocus(el, !!mods.shift);
    }
    return { ok: true };
  }

  // A video's transcript: YouTube's own panel, else the video's caption track.
  function txStamp(t) {
    var parts = String(t || '').trim().split(':');
    if (parts.length < 2 || parts.length > 3 || parts.some(function (p) { return !/^\d+$/.test(p); })) return null;
    return parts.reduce(function (a, p) { return a * 60 + Number(p); }, 0);
  }
  function txMedia() {
    var v = document.querySelector('video');
    if (!v || !isFinite(v.duration) || v.duration <= 0) return null;
    return { current: Math.round(v.currentTime), duration: Math.round(v.duration), paused: !!v.paused };
  }
  function txTitle() {
    var h = document.querySelector('h1.ytd-watch-metadata, #title h1, ytd-watch-metadata h1');
    return clip((h && h.innerText) || document.title, 300);
  }
  function youtube() { return /(^|\.)youtube\.com$/i.test(location.hostname); }
  function transcript() {
    var T = W.__tamlixTx;
    if (!T || T.url !== location.href) T = W.__tamlixTx = { url: location.href, clicked: false, closed: false, n: -1, done: null, trackOn: false };
    if (T.done) return { ok: true, state: 'done', source: 'youtube', title: txTitle(), media: txMedia(), segments: T.done };
    var panel = null;
    var first = document.querySelector('ytd-engagement-panel-section-list-renderer transcript-segment-view-model, ytd-engagement-panel-section-list-renderer ytd-transcript-segment-renderer');
    if (first) panel = first.closest('ytd-engagement-panel-section-list-renderer');
    if (panel && panel.getAttribute('visibility') === 'ENGAGEMENT_PANEL_VISIBILITY_EXPANDED') {
      var segs = [];
      panel.querySelectorAll('transcript-segment-view-model, ytd-transcript-segment-renderer').forEach(function (seg) {
        var stamp = seg.querySelector('.ytwTranscriptSegmentViewModelTimestamp, .segment-timestamp');
        var words = seg.querySelector('span.ytAttributedStringHost, .segment-text');
        var text = clip((words || seg).innerText, 2000);
        if (text) segs.push([txStamp(stamp && stamp.innerText), text]);
      });
      if (!segs.length || segs.length !== T.n) { T.n = segs.length; return { ok: true, state: 'pending' }; }
      if (T.clicked && !T.closed) {
        T.closed = true;
        var close = [].slice.call(panel.querySelectorAll('ytd-engagement-panel-title-header-renderer button'))
          .filter(function (b) { return /close/i.test(b.getAttribute('aria-label') || ''); })[0];
        if (close) close.click();
      }
      T.done = segs;
      return { ok: true, state: 'done', source: 'youtube', title: txTitle(), media: txMedia(), segments: segs };
    }
    if (youtube()) {
      if (T.clicked) return { ok: true, state: 'pending' };
      var button = document.querySelector('ytd-video-description-transcript-section-renderer button') ||
        [].slice.call(document.querySelectorAll('button')).filter(function (b) {
          return /show transcript/i.test((b.getAttribute('aria-label') || '') + ' ' + (b.innerText || ''));
        })[0];
      if (button) { T.clicked = true; button.click(); return { ok: true, state: 'pending' }; }
    }
    var video = document.querySelector('video');
    var tracks = video ? [].slice.call(video.textTracks || []).filter(function (t) { return t.kind === 'captions' || t.kind === 'subtitles'; }) : [];
    var lang = (navigator.language || '').toLowerCase(), track = tracks[0];
    tracks.forEach(function (t) { if (t.language && lang.indexOf(t.language.toLowerCase()) === 0) track = t; });
    if (!track) return { ok: false, error: video ? 'this video has no transcript or captions' : 'there is no video on this page' };
    if (track.mode === 'disabled') { track.mode = 'hidden'; T.trackOn = true; }
    if (!track.cues || !track.cues.length) return { ok: true, state: 'pending' };
    var lines = [];
    for (var i = 0; i < track.cues.length; i++) {
      var text = clip(track.cues[i].text, 2000);
      if (text) lines.push([Math.floor(track.cues[i].startTime), text]);
    }
    if (T.trackOn) { track.mode = 'disabled'; T.trackOn = false; }
    return { ok: true, state: 'done', source: 'captions', title: txTitle(), media: txMedia(), segments: lines };
  }

  // Files the owner allowed, gathered here piece by piece and then handed to
  // the page's file field.
  var UP = W.__tamlixUp || (W.__tamlixUp = {});
  function upload(id) {
    var u = UP[id];
    if (!u) throw new Error('the file did not reach the page (did it reload?); attach it again');
    return u;
  }
  function upAnswer(u) {
    if (u.state === 'error') return { ok: false, error: u.error || 'the page did not take the file' };
    var a = { ok: true, state: u.state, how: u.how || '' };
    if (u.note) a.note = u.note;
    return a;
  }
  function fileFieldOf(el) {
    if (el.tagName === 'INPUT' && el.type === 'file') return el;
    var lab = el.closest && el.closest('label');
    if (lab && lab.control && lab.control.type === 'file') return lab.control;
    return el.querySelector ? el.querySelector('input[type=file]') : null;
  }
  function fileObjects(u) {
    return u.meta.map(function (m, i) {
      return new File(u.parts[i] || [], m.name, { type: m.type || '', lastModified: m.modified || Date.now() });
    });
  }
  function putFiles(u, field, how) {
    if (field.disabled) throw new Error("the page's file field is disabled");
    var files = fileObjects(u), note = '';
    if (!field.multiple && files.length > 1) {
      note = 'This field takes one file; only ' + files[0].name + ' was attached.';
      files = files.slice(0, 1);
    }
    var dt = new DataTransfer();
    files.forEach(function (f) { dt.items.add(f); });
    field.files = dt.files;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
    var accept = field.getAttribute('accept');
    if (accept) note += (note ? ' ' : '') + 'The field takes: ' + accept + '.';
    u.state = 'done';
    u.how = how;
    u.note = note;
    u.parts = [];
  }
  function unhook(u) {
    if (u.restore) { u.restore(); u.restore = null; }
  }
  // The first file field the page opens (by a click, its own or a script's)
  // gets the files in place of the system's picker.
  function hookPicker(u) {
    var timer;
    var catcher = function (e) {
      var t = e.target;
      if (!t || t.tagName !== 'INPUT' || t.type !== 'file' || u.state !== 'armed') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      unhook(u);
      try { putFiles(u, t, 'into the file field the page opened'); }
      catch (err) { u.state = 'error'; u.error = String((err && err.message) || err); }
    };
    document.addEventListener('click', catcher, true);
    // A field the page's script opens with click() or showPicker() asks first (the tabs' picker script).
    document.addEventListener('tamlix-file-picker', catcher, true);
    timer = setTimeout(function () {
      if (u.state === 'armed') { u.state = 'missed'; unhook(u); }
    }, 8000);
    u.restore = function () {
      document.removeEventListener('click', catcher, true);
      document.removeEventListener('tamlix-file-picker', catcher, true);
      clearTimeout(timer);
    };
  }
  function nearbyField(el) {
    var all = document.querySelectorAll('input[type=file]');
    if (all.length === 1) return all[0];
    if (!all.length || !el) return null;
    var at = (el.closest && el.closest('dialog,[role=dialog],form')) || el.parentElement;
    for (var level = 0; at && level < 6; level++, at = at.parentElement) {
      var inside = at.querySelectorAll('input[type=file]');
      if (inside.length === 1) return inside[0];
      if (inside.length > 1) return null;
    }
    return null;
  }
  function dropOn(u, el) {
    var dt = new DataTransfer();
    fileObjects(u).forEach(function (f) { dt.items.add(f); });
    var b = el.getBoundingClientRect(), x = b.left + b.width / 2, y = b.top + b.height / 2;
    ['dragenter', 'dragover', 'drop'].forEach(function (type) {
      el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, clientX: x, clientY: y }));
    });
    u.state = 'done';
    u.how = 'dropped on the control; read the page to check it took';
    u.parts = [];
  }

  var ops = {
    transcript: transcript,
    chunk: function () {
      var u = UP[cmd.id] || (UP[cmd.id] = { parts: [], state: 'loading', meta: [] });
      var raw = atob(String(cmd.b64)), bytes = new Uint8Array(raw.length);
      for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
      var at = int(cmd.file);
      (u.parts[at] || (u.parts[at] = [])).push(bytes);
      return { ok: true };
    },
    attach: function () {
      var u = upload(cmd.id);
      var el = target(cmd.ref);
      u.meta = Array.isArray(cmd.files) ? cmd.files : [];
      var field = fileFieldOf(el);
      if (field) {
        center(el);
        putFiles(u, field, "into the page's file field");
      } else {
        u.state = 'armed';
        hookPicker(u);
        mouse(el, null);
      }
      return upAnswer(u);
    },
    attachState: function () { return upAnswer(upload(cmd.id)); },
    attachFallback: function () {
      var u = upload(cmd.id);
      if (u.state === 'done') return upAnswer(u);
      unhook(u);
      var el = byRef(cmd.ref);
      var field = nearbyField(el);
      if (field) putFiles(u, field, "into the page's file field");
      else if (el) dropOn(u, el);
      else return { ok: false, state: 'missed', error: 'the page opened no file field for that control; read_page again and pass the ref of the file field or the drop area' };
      return upAnswer(u);
    },
    attachCancel: function () {
      var u = UP[cmd.id];
      if (u) unhook(u);
      delete UP[cmd.id];
      return { ok: true };
    },
    read: function () {
      var a = pageInfo();
      a.contentType = document.contentType;
      try { a.selection = clip(String(getSelection()), 2000); } catch (e) {}
      var text = clip((root() && root().innerText) || (document.body && document.body.innerText) || '', 2000000);
      var start = Math.max(0, int(cmd.offset));
      var size = int(cmd.size) || 12000;
      size = Math.max(1000, Math.min(30000, size));
      a.text = text.slice(start, start + size);
      a.textFrom = start;
      a.textTotal = text.length;
      if (start + size < text.length) a.textNext = start + size;
      var cap = cmd.controls === undefined ? 150 : Math.min(400, int(cmd.controls));
      var c = controlsOfPage(Math.max(0, int(cmd.controlsFrom)), cap);
      if (c.next !== undefined) a.controlsNext = c.next;
      a.controls = c.list;
      var f = document.activeElement;
      if (f && f !== document.body && (f.matches(SEL) || clickable(f))) a.focused = info(f);
      var frames = document.getElementsByTagName('iframe').length;
      if (frames) a.frames = frames;
      return a;
    },
    click: function () {
      var el = target(cmd.ref);
      mouse(el, Array.isArray(cmd.at) ? [Number(cmd.at[0]), Number(cmd.at[1])] : null);
      return { ok: true };
    },
    scroll: function () {
      if (cmd.ref !== undefined) center(target(cmd.ref));
      else {
        var s = scroller(), step = 0.85 * s.clientHeight;
        if (cmd.direction === 'top') s.scrollTop = 0;
        else if (cmd.direction === 'bottom') s.scrollTop = s.scrollHeight;
        else if (cmd.direction === 'up') s.scrollTop -= step;
        else s.scrollTop += step;
        if (s === document.scrollingElement && s !== document.documentElement) W.scrollTo(0, s.scrollTop);
      }
      return { ok: true, page: pageInfo() };
    },
    find: function () {
      if (Array.isArray(cmd.at)) {
        var x = Number(cmd.at[0]), y = Number(cmd.at[1]);
        if (x < 0 || y < 0 || x > W.innerWidth || y > W.innerHeight)
          return { ok: false, error: 'the point ' + x + ',' + y + ' is outside the view (' + W.innerWidth + 'x' +
            W.innerHeight + '); scroll first or read_page again' };
        var hit = document.elementFromPoint(x, y);
        if (!hit) return { ok: false, error: 'nothing is at ' + x + ',' + y };
        var el = controlOf(hit);
        return { ok: true, ref: refOf(el), label: label(el) || clip(hit.innerText, 140), matches: 1 };
      }
      return findByWords(cmd.text, cmd.nth);
    },
    field: function () { return findField(cmd.text); },
    describe: function () { return { ok: true, control: describe(target(cmd.ref), cmd.action) }; },
    describeKey: function () {
      var el = document.activeElement;
      return { ok: true, control: describe(el && el !== document.body ? el : null, 'press') };
    },
    caret: function () { return caret(target(cmd.ref), !!cmd.replace); },
    type: function () { return typeInto(target(cmd.ref), String(cmd.text), !!cmd.replace, !!cmd.placed, cmd.how); },
    value: function () { return boxValue(target(cmd.ref)); },
    press: function () {
      var el;
      if (cmd.ref !== undefined) {
        el = target(cmd.ref);
        middle(el);
        el.focus({ preventScroll: true });
      } else {
        el = document.activeElement || document.body;
      }
      return press(el, String(cmd.key), cmd.mods || {});
    },
  };
  try {
    var run = ops[cmd.op];
    return JSON.stringify(run ? run() : { ok: false, error: 'unknown command' });
  } catch (e) {
    return JSON.stringify({ ok: false, error: String((e && e.message) || e) });
  }
})
