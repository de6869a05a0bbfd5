// Find in page: counts, highlights and steps through the matches of the
// owner's words (letter case ignored, any run of white space between words),
// at most __CAP__ of them. Answers JSON text {count, index, capped}.
(function (query, step) {
  var CAP = __CAP__;
  var st = window.__tamlixFind;
  if (!st) {
    st = { q: null, r: [], i: -1, sheet: null };
    Object.defineProperty(window, '__tamlixFind', { value: st, configurable: true, writable: true });
  }
  var highlights = typeof CSS !== 'undefined' && CSS.highlights && typeof Highlight === 'function';
  function answer(count, index, capped) { return JSON.stringify({ count: count, index: index, capped: capped }); }
  function unpaint() {
    if (highlights) {
      CSS.highlights.delete('tamlix-find');
      CSS.highlights.delete('tamlix-find-now');
    }
  }
  if (query === null) {
    unpaint();
    if (st.sheet) document.adoptedStyleSheets = document.adoptedStyleSheets.filter(function (s) { return s !== st.sheet; });
    st.q = null; st.r = []; st.i = -1; st.sheet = null;
    return answer(0, -1, false);
  }
  if (highlights && !st.sheet) {
    try {
      st.sheet = new CSSStyleSheet();
      st.sheet.replaceSync('::highlight(tamlix-find){background-color:rgba(255,214,0,.5);color:inherit}::highlight(tamlix-find-now){background-color:rgb(255,150,50);color:#000}');
      document.adoptedStyleSheets = document.adoptedStyleSheets.concat([st.sheet]);
    } catch (e) { st.sheet = null; }
  }
  var stale = st.r.some(function (r) { return !r.startContainer.isConnected; });
  var fresh = step === 0 || query !== st.q || stale;
  var capped = false;
  if (fresh) {
    var remembered = query === st.q ? st.i : -1;
    st.q = query; st.r = []; st.i = -1;
    var words = query.trim().split(/\s+/).filter(Boolean)
      .map(function (w) { return w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); });
    if (words.length) {
      var matcher = new RegExp(words.join('\\s+'), 'gi');
      var hidden = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEMPLATE: 1, TEXTAREA: 1, SELECT: 1, OPTION: 1, IFRAME: 1,
        OBJECT: 1, SVG: 1, HEAD: 1, TITLE: 1 };
      var shown = new Map();
      var blocks = new Map();
      var isShown = function (el) {
        if (shown.has(el)) return shown.get(el);
        var yes;
        if (hidden[el.tagName.toUpperCase()]) yes = false;
        else if (typeof el.checkVisibility === 'function') yes = el.checkVisibility({ visibilityProperty: true });
        else yes = el.getClientRects().length > 0;
        shown.set(el, yes);
        return yes;
      };
      var blockOf = function (el) {
        for (var e = el; e && e !== document.body; e = e.parentElement) {
          if (blocks.has(e)) return blocks.get(e);
          var d = getComputedStyle(e).display;
          if (d.indexOf('inline') !== 0 && d !== 'contents') { blocks.set(e, e); return e; }
        }
        return document.body;
      };
      var nodes = [], starts = [], text = '', lastBlock = null;
      var walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_TEXT);
      for (var n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.nodeValue || !n.parentElement || !isShown(n.parentElement)) continue;
        var block = blockOf(n.parentElement);
        if (lastBlock !== null && block !== lastBlock) text += '\n';
        lastBlock = block;
        nodes.push(n);
        starts.push(text.length);
        text += n.nodeValue;
      }
      var locate = function (offset, strict) {
        var lo = 0, hi = starts.length - 1, at = 0;
        while (lo <= hi) {
          var mid = (lo + hi) >> 1;
          if (strict ? starts[mid] < offset : starts[mid] <= offset) { at = mid; lo = mid + 1; } else { hi = mid - 1; }
        }
        return { node: nodes[at], offset: Math.min(Math.max(offset - starts[at], 0), nodes[at].nodeValue.length) };
      };
      var m;
      while ((m = matcher.exec(text)) !== null) {
        if (m[0].length === 0) { matcher.lastIndex += 1; continue; }
        if (st.r.length >= CAP) { capped = true; break; }
        var a = locate(m.index, false), b = locate(m.index + m[0].length, true);
        try {
          var range = document.createRange();
          range.setStart(a.node, a.offset);
          range.setEnd(b.node, b.offset);
          st.r.push(range);
        } catch (e) { /* a range the document refuses */ }
      }
    }
    st.capped = capped;
    if (remembered >= 0 && remembered < st.r.length) st.i = remembered;
    else if (st.r.length) {
      st.i = 0;
      for (var k = 0; k < st.r.length; k += 1) {
        if (st.r[k].getBoundingClientRect().bottom >= 0) { st.i = k; break; }
      }
    }
  } else if (st.r.length) {
    capped = !!st.capped;
    st.i = (st.i + step + st.r.length) % st.r.length;
  }
  unpaint();
  if (st.r.length) {
    var now = st.r[st.i];
    if (highlights) {
      var all = new Highlight();
      st.r.forEach(function (r) { all.add(r); });
      CSS.highlights.set('tamlix-find', all);
      var current = new Highlight(now);
      current.priority = 1;
      CSS.highlights.set('tamlix-find-now', current);
    } else {
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(now);
    }
    var box = now.getBoundingClientRect();
    if (box.top < 0 || box.bottom > innerHeight || box.left < 0 || box.right > innerWidth) {
      var el = now.startContainer.parentElement;
      if (el) el.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
  }
  return answer(st.r.length, st.r.length ? st.i : -1, capped);
})(__Q__, __STEP__)
