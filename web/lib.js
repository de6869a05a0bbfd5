// The one way from a page to the core, and the small helpers every screen shares.
//
// Nothing here runs at load time: the page API is looked up at each call, so a
// substitute put into the page after this module loaded (the phone's pages do
// that) is honoured, and node can import the module for its tests.

const noop = () => {};

// ---------------------------------------------------------------- the bridge

// Fired on the window once the page knows whether the demo can be shown
// (the root's data-demo-available): a screen drawn before then draws again.
export const DEMO_STATE_EVENT = 'tamlix:demo-state';

export function shellBridge() {
  const api = globalThis.ipc;
  return api && (typeof api === 'object' || typeof api === 'function') ? api : undefined;
}

export async function invoke(cmd, args, options) {
  const api = shellBridge();
  if (!api || typeof api.invoke !== 'function') {
    throw new Error('window.ipc.invoke is not available in this webview');
  }
  // The shell tells a raw-bytes call by its third argument, so it is passed only when given.
  if (options) return api.invoke(cmd, args, options);
  if (gathered) return new Promise((resolve, reject) => gathered.push({ cmd, args, resolve, reject }));
  return api.invoke(cmd, args);
}

// The calls `fn` makes before its first wait go to the core as one request
// where the page API takes calls together (each still answered, or refused,
// on its own); elsewhere each goes alone. A poll's twenty reads cost the
// window about what one does.
let gathered = null;

export function together(fn) {
  const api = shellBridge();
  if (gathered || !api || typeof api.invokeAll !== 'function') return fn();
  const calls = [];
  gathered = calls;
  try {
    return fn();
  } finally {
    gathered = null;
    sendTogether(api, calls);
  }
}

// The last answer to each command asked together, with its tag: the poll asks
// the same reads every few seconds, and an answer the page holds already
// comes back as a word, so it is neither taken nor read again. What a call
// then gets is the very value it got last time.
const heldAnswers = new Map();

function sendTogether(api, calls) {
  if (calls.length === 0) return;
  if (calls.length === 1) {
    const [c] = calls;
    Promise.resolve().then(() => api.invoke(c.cmd, c.args)).then(c.resolve, c.reject);
    return;
  }
  const held = calls.map((c) => heldAnswers.get(c.cmd));
  Promise.resolve()
    .then(() => api.invokeAll(calls.map((c, i) => ({ cmd: c.cmd, args: c.args, seen: held[i] ? held[i].tag : '' }))))
    .then((answers) => {
      calls.forEach((c, i) => {
        const a = Array.isArray(answers) ? answers[i] : undefined;
        if (a && a.same === true && held[i]) {
          c.resolve(held[i].value);
        } else if (a && Object.hasOwn(a, 'ok')) {
          if (typeof a.tag === 'string') heldAnswers.set(c.cmd, { tag: a.tag, value: a.ok });
          c.resolve(a.ok);
        } else {
          c.reject(a && Object.hasOwn(a, 'error') ? a.error : 'Tamlix gave no answer to ' + c.cmd);
        }
      });
    }, (err) => calls.forEach((c) => c.reject(err)));
}

// Calls an unlisten function, swallowing a throw or a rejected promise: the
// shell's own unlisten fails when called twice, and nobody can act on that.
function quietly(fn) {
  try {
    const out = fn();
    if (out && typeof out.then === 'function') out.then(undefined, noop);
  } catch {
    // already gone
  }
}

export function onCoreEvent(event, handler) {
  const api = shellBridge();
  if (!api || typeof api.listen !== 'function') return noop;
  let current = noop;
  let cancelled = false;
  let subscription;
  try {
    subscription = Promise.resolve(api.listen(event, handler));
  } catch {
    subscription = Promise.resolve(undefined);
  }
  subscription.then((unlisten) => {
    if (typeof unlisten !== 'function') return;
    // Unlistened before the subscription arrived: drop it as soon as it exists.
    if (cancelled) queueMicrotask(() => quietly(unlisten));
    else current = unlisten;
  }, noop);
  return () => {
    if (cancelled) return;
    cancelled = true;
    const taken = current;
    current = noop;
    quietly(taken);
  };
}

export function convertFileSrc(path) {
  const api = shellBridge();
  if (api && typeof api.convertFileSrc === 'function') return api.convertFileSrc(path);
  return 'file://' + path;
}

// ---------------------------------------------------------------- text

// Every C0 control but tab, line feed and carriage return, and DEL. Global, for
// use with replace.
export const CONTROL_CHARS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/g;

const textOf = (v) => (v === undefined || v === null ? '' : String(v));

export function stripControls(value) {
  return textOf(value).replace(CONTROL_CHARS, '');
}

export function scrubControls(field) {
  if (!field) return false;
  const value = textOf(field.value);
  const clean = stripControls(value);
  if (clean === value) return false;
  let caret = value.length;
  try {
    if (typeof field.selectionStart === 'number') caret = field.selectionStart;
  } catch {
    // this kind of input has no caret
  }
  const at = stripControls(value.slice(0, caret)).length;
  field.value = clean;
  try {
    field.setSelectionRange(at, at);
  } catch {
    // a field that refuses a selection keeps the browser's caret
  }
  return true;
}

// The same values, each the very one of the last look: a look that redraws
// from the store's records can skip its work while they stand, since the
// store replaces them, never changes them in place, when a read brings them.
export function sameValues(a, b) {
  return a !== null && b !== null && a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

// Everything that keeps itself current by the second looks on one timer, at
// the turn of the second as the clock turns: one wake of the page a second
// however many look (the clock's own when the page draws the seconds), none
// while the page is not shown, and a look at once when it is shown again.
// Gives the function that stops `look`.
const secondLooks = new Set();
let secondTimer = 0;

function lookEachSecond() {
  for (const look of Array.from(secondLooks)) {
    try { look(); } catch (error) { console.error(error); }
  }
}

function armSecond() {
  clearTimeout(secondTimer);
  secondTimer = 0;
  if (!secondLooks.size || document.visibilityState === 'hidden') return;
  secondTimer = setTimeout(() => {
    secondTimer = 0;
    lookEachSecond();
    armSecond();
  }, 1005 - (Date.now() % 1000));
}

let secondSightWired = false;

export function everySecond(look) {
  secondLooks.add(look);
  if (!secondSightWired && typeof document !== 'undefined') {
    secondSightWired = true;
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'hidden') lookEachSecond();
      armSecond();
    });
  }
  if (!secondTimer) armSecond();
  return () => {
    secondLooks.delete(look);
    if (!secondLooks.size) armSecond();
  };
}

export function reducedMotion() {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function esc(value) {
  return textOf(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// What the owner reads when the core has no command of that name: a part of
// the program this version does not have yet.
export const NOT_IN_THIS_VERSION = "that isn't in this version of Tamlix yet";
const UNKNOWN_COMMAND = /^Command [a-z0-9_]+ not found$/;

// The text of a refusal, as the pages show it.
export function errText(err) {
  let t;
  if (err === undefined || err === null) t = '';
  else if (typeof err === 'string') t = err;
  else if (typeof err.message === 'string') t = err.message;
  else t = String(err);
  return UNKNOWN_COMMAND.test(t.trim()) ? NOT_IN_THIS_VERSION : t;
}

// ---------------------------------------------------------------- addresses and paths

export function routeParts(fragment) {
  let text = textOf(fragment);
  if (text.startsWith('#')) {
    text = text.slice(1);
    if (text.startsWith('/')) text = text.slice(1);
  }
  return text.split('/').filter((part) => part !== '').map((part) => {
    try {
      return decodeURIComponent(part);
    } catch {
      // a bad link must never stop the router
      return part;
    }
  });
}

export function joinPath(...parts) {
  return parts
    .filter((part) => part !== undefined && part !== null && part !== '')
    .map((part, i) => (i === 0 ? String(part).replace(/\/+$/, '') : String(part).replace(/^\/+|\/+$/g, '')))
    .join('/');
}

// ---------------------------------------------------------------- the document

export function $(selector, root = document) {
  return root.querySelector(selector);
}

export function $$(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

// ---------------------------------------------------------------- looks and platform

export const LOOKS = ['glass', 'pro', 'terminal', 'terminal-amber'];

export function lookOf(settings) {
  const style = settings ? settings.style : undefined;
  return LOOKS.includes(style) ? style : 'glass';
}

export function isWindows() {
  if (typeof navigator === 'undefined' || !navigator) return false;
  return /win/i.test(`${navigator.platform || ''} ${navigator.userAgent || ''}`);
}

// A date in the owner's locale with the given fields. Each of Date's own
// toLocale…String calls builds a formatter whose native memory stays until a
// full collection, which a quiet page seldom has: a clock written every
// second held megabytes a minute. So one formatter is kept per locale and
// set of fields (a handful, from the page's own calls).
const dateFormats = new Map();

export function localDateFormat(fields, locale) {
  const key = `${locale || ''}|${JSON.stringify(fields)}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, fields);
    dateFormats.set(key, format);
  }
  return format;
}

export function localDate(date, fields, locale) {
  return localDateFormat(fields, locale).format(date);
}

export function fmtTs(stamp) {
  if (stamp === undefined || stamp === null || stamp === '') return '\u2014';
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return stamp;
  return localDate(date, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function lightSpan(state, title) {
  return `<span class="light ${esc(state)}" title="${esc(title || state)}"></span>`;
}

// ---------------------------------------------------------------- markdown subset

const CODE_SPAN = /`([^`]+)`/g;
const LINK = /\[([^\]]+)\]\(([^)\s]+)\)/g;
const BOLD = /\*\*([^*]+)\*\*/g;
const ITALIC = /\*([^*]+)\*/g;
const TOKEN = /\u0000(\d+)\u0000/g;
const SAFE_LINK = /^(?:https?|mailto):/i;

export function mdInline(text) {
  const stash = [];
  const keep = (html) => `\u0000${stash.push(html) - 1}\u0000`;
  // The placeholders are made of U+0000, so the text may carry none of its own.
  let html = esc(textOf(text).replace(/\u0000/g, ''));
  html = html.replace(CODE_SPAN, (_, inner) => keep(`<code>${inner}</code>`));
  html = html.replace(LINK, (_, label, href) => keep(SAFE_LINK.test(href)
    ? `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`
    : `${label} (${href})`));
  html = html.replace(BOLD, '<b>$1</b>');
  html = html.replace(ITALIC, '<i>$1</i>');
  // A link's text may hold a code span's placeholder, so put back until none is left.
  for (let round = 0; round <= stash.length && html.includes('\u0000'); round++) {
    html = html.replace(TOKEN, (_, i) => stash[Number(i)] ?? '');
  }
  return html;
}

// A line of marks with "{keys}" in it as markup: the marks rendered over the
// whole line first (a pair may enclose the keys), then the keys as key caps.
const KEYS_MARK = '\u0001keys\u0001';
export function mdWithKeys(line, keys) {
  const caps = (Array.isArray(keys) ? keys : []).map((k) => `<kbd>${esc(k)}</kbd>`).join(' ');
  return mdInline(textOf(line).split('{keys}').join(KEYS_MARK)).split(KEYS_MARK).join(caps);
}

export function stripMd(text) {
  return textOf(text)
    .replace(CODE_SPAN, '$1')
    .replace(LINK, '$1')
    .replace(BOLD, '$1')
    .replace(ITALIC, '$1');
}

const FENCE = /^( *)(`{3,}|~{3,})(.*)$/;
const BULLET = /^(\s*)([-*+])(\s+)(.*)$/;
const ORDERED = /^(\s*)(\d{1,9})([.)])(\s+)(.*)$/;
const HEADING = /^ {0,3}(#{1,6})(?:\s+(.*))?$/;
const BLANK = /^\s*$/;

function fenceOf(line) {
  const m = FENCE.exec(line);
  if (!m) return null;
  const [, indent, run, info] = m;
  if (run[0] === '`' && info.includes('`')) return null;
  const words = info.trim().split(/\s+/).filter(Boolean);
  const first = (words[0] || '').toLowerCase();
  let lang = '';
  let card = '';
  if (first === 'html' || first === 'htm') lang = 'html';
  else if (first === 'card' && /^[a-z0-9-]{1,32}$/.test(words[1] || '')) card = words[1];
  return { indent: indent.length, char: run[0], size: run.length, lang, card };
}

// The fence opening at lines[at]: its block and the index of the line after it.
function renderFence(lines, at, fence, closeIndent, strip) {
  const mark = fence.char === '`' ? '`' : '~';
  const closing = new RegExp(`^ {0,${closeIndent}}${mark}{${fence.size},}\\s*$`);
  const body = [];
  let i = at + 1;
  let closed = false;
  for (; i < lines.length; i++) {
    if (closing.test(lines[i])) {
      closed = true;
      i++;
      break;
    }
    const lead = /^ */.exec(lines[i])[0].length;
    body.push(lines[i].slice(Math.min(lead, strip)));
  }
  let attrs = '';
  if (fence.lang) attrs = ' data-lang="html"';
  else if (fence.card) attrs = ` data-card="${esc(fence.card)}"`;
  if (attrs && !closed) attrs += ' data-unclosed';
  return { html: `<pre class="md-pre"${attrs}><code>${esc(body.join('\n'))}</code></pre>`, next: i };
}

function itemOf(line, paragraphPending) {
  let m = BULLET.exec(line);
  if (m) {
    return { ordered: false, start: 1, column: m[1].length + 1 + m[3].length, text: m[4] };
  }
  m = ORDERED.exec(line);
  // A year and a full stop inside prose is not a list.
  if (m && (!paragraphPending || m[2] === '1')) {
    return { ordered: true, start: Number(m[2]), column: m[1].length + m[2].length + 1 + m[4].length, text: m[5] };
  }
  return null;
}

function renderItem(parts) {
  let html = '';
  let run = [];
  const flush = () => {
    if (run.length) html += mdInline(run.join('\n'));
    run = [];
  };
  for (const part of parts) {
    if (typeof part === 'string') run.push(part);
    else {
      flush();
      html += part.html;
    }
  }
  flush();
  return `<li>${html}</li>`;
}

export function mdBlock(text, options) {
  const headings = Boolean(options && options.headings);
  const lines = textOf(text).replace(/\r\n?/g, '\n').split('\n');
  const out = [];
  let paragraph = [];
  let list = null;

  const closeParagraph = () => {
    if (paragraph.length) out.push(`<p class="md-p">${mdInline(paragraph.join('\n'))}</p>`);
    paragraph = [];
  };
  const closeList = () => {
    if (!list) return;
    const tag = list.ordered ? 'ol' : 'ul';
    const start = list.ordered && list.start !== 1 ? ` start="${list.start}"` : '';
    out.push(`<${tag} class="md-list"${start}>${list.items.map(renderItem).join('')}</${tag}>`);
    list = null;
  };
  const nestedFence = (line) => {
    const fence = list ? fenceOf(line) : null;
    return fence && fence.indent >= 1 && fence.indent <= list.column + 3 ? fence : null;
  };

  let i = 0;
  while (i < lines.length) {
    const line = lines[i];

    const nested = nestedFence(line);
    if (nested) {
      const block = renderFence(lines, i, nested, nested.indent + 3, nested.indent);
      list.items[list.items.length - 1].push({ html: block.html });
      i = block.next;
      continue;
    }

    const fence = fenceOf(line);
    if (fence && fence.indent <= 3) {
      closeParagraph();
      closeList();
      const block = renderFence(lines, i, fence, 3, 0);
      out.push(block.html);
      i = block.next;
      continue;
    }

    if (BLANK.test(line)) {
      if (list) {
        let next = i + 1;
        while (next < lines.length && BLANK.test(lines[next])) next++;
        if (next < lines.length) {
          const item = itemOf(lines[next], false);
          if (nestedFence(lines[next]) || (item && item.ordered === list.ordered)) {
            i = next;
            continue;
          }
        }
      }
      closeParagraph();
      closeList();
      i++;
      continue;
    }

    if (headings) {
      const m = HEADING.exec(line);
      if (m) {
        closeParagraph();
        closeList();
        const level = m[1].length;
        const title = (m[2] || '').replace(/(?:^|\s+)#+\s*$/, '').trim();
        out.push(`<h4 class="md-h md-h${level}">${mdInline(title)}</h4>`);
        i++;
        continue;
      }
    }

    const item = itemOf(line, paragraph.length > 0);
    if (item) {
      closeParagraph();
      if (!list || list.ordered !== item.ordered) {
        closeList();
        list = { ordered: item.ordered, start: item.start, items: [], column: 0 };
      }
      list.column = item.column;
      list.items.push([item.text]);
      i++;
      continue;
    }

    if (list && /^\s+\S/.test(line)) {
      list.items[list.items.length - 1].push(line.trim());
      i++;
      continue;
    }

    closeList();
    paragraph.push(line);
    i++;
  }
  closeParagraph();
  closeList();
  return out.join('');
}

// ---------------------------------------------------------------- style sheets

// A module's own sheet, linked once into the document's head.
export function addStyleSheet(href) {
  if (typeof document === 'undefined' || document.querySelector(`link[rel="stylesheet"][href="${href}"]`)) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  document.head.appendChild(link);
}

// The style sheet put in once, resolving when it has loaded (or failed to):
// what a module adds over the page waits for it, so it is never drawn
// unstyled where the page's flow puts it.
export function styleSheetReady(href) {
  if (typeof document === 'undefined') return Promise.resolve();
  const have = document.querySelector(`link[rel="stylesheet"][href="${href}"]`);
  if (have && have.sheet) return Promise.resolve();
  const link = have || document.createElement('link');
  const loaded = new Promise((resolve) => {
    link.addEventListener('load', resolve, { once: true });
    link.addEventListener('error', resolve, { once: true });
  });
  if (!have) {
    link.rel = 'stylesheet';
    link.href = href;
    document.head.appendChild(link);
  }
  return loaded;
}

// ---------------------------------------------------------------- toast

let toastTimer = null;

export function toast(message, duration) {
  if (typeof document === 'undefined') return;
  const el = document.getElementById('toast');
  if (!el) return;
  const text = textOf(message);
  el.textContent = text;
  const ms = Number.isFinite(duration) && duration > 0
    ? duration
    : Math.min(9000, Math.max(2600, 1200 + 55 * [...text].length));
  el.classList.add('show');
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    el.classList.remove('show');
  }, ms);
}

// ---------------------------------------------------------------- keyboard

// A browser drawer tab is a native view in the same window: while it holds the
// keys the page still reports focus, so only the core can tell.
export async function pageHasKeyboard() {
  if (typeof document === 'undefined' || !document.hasFocus()) return false;
  try {
    return !(await invoke('drawer_has_keyboard', {}));
  } catch {
    return true;
  }
}

export function focusWithKeyboard(el, options) {
  if (!el) return;
  el.focus(options);
  invoke('page_claim_keyboard', {}).then((claimed) => {
    if (claimed === true && el.isConnected && document.activeElement !== el) el.focus(options);
  }, noop);
}
