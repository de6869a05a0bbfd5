// The brains' sign-in state as every window shows it: one snapshot from the
// core, read once and then replaced whole by each dovrin://auth-changed,
// drawn as the provider rows, the banner over the composer, the paused row
// and the paste box of a sign-in that wants a code. Every button with
// data-auth-action is handled here, wherever it is drawn.

import { invoke, onCoreEvent, esc, toast } from './lib.js';

const NAMES = { viviro: 'Viviro Code', codex: 'Codex', gemini: 'Gemini (Google Antigravity)' };
const PAGES = { viviro: 'Viviro', codex: 'ChatGPT', gemini: 'Google' };
const SIGN_IN_LABEL = { viviro: 'Sign in with Viviro', codex: 'Sign in with ChatGPT', gemini: 'Sign in with Google' };

let snapshot = null;
let changes = 0; // events seen: a command's answer older than an event is not applied
const views = new Set();
const lastAccount = new Map();
let started = false;

const str = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => !str(v).trim();

function providersOf(snap) {
  return snap && Array.isArray(snap.providers) ? snap.providers : [];
}

function rowOf(snap, provider) {
  return providersOf(snap).find((p) => p && p.provider === provider) || null;
}

export function authSnapshot() {
  return snapshot;
}

function take(next) {
  if (!next || typeof next !== 'object') return;
  const { reason: _reason, exitCode: _exit, ...snap } = next;
  snapshot = snap;
  repaint();
}

// A command's answer, kept only when no event came while it was open.
async function answered(call) {
  const mark = changes;
  const value = await call;
  if (changes === mark && value && typeof value === 'object' && Array.isArray(value.providers)) take(value);
  return value;
}

export async function refreshAuth() {
  try {
    await answered(invoke('auth_status'));
  } catch (err) {
    console.warn('auth_status:', err);
  }
}

// ---------------------------------------------------------------- codes in a message

// The core's own refusal, for a message the composer stops before it is sent.
export const SIGN_IN_CODE_REFUSAL =
  'That looks like a sign-in code, so it was not sent to her or kept. Paste it in the Google sign-in box (Settings → Brains → Gemini).';

const GOOGLE_CODE = /(?:^|[^A-Za-z0-9])(?:4\/0|4%2[Ff]0)[A-Za-z0-9_-]{30}/;
const utf8Length = (text) => new TextEncoder().encode(text).length;

// The core's rule, for the composer: a Google-style code anywhere, or a
// sign-in callback address whose query carries a code.
export function containsAuthCode(text) {
  const t = str(text);
  if (GOOGLE_CODE.test(t)) return true;
  const lower = t.replace(/[A-Z]+/g, (c) => c.toLowerCase());
  for (const word of lower.split(/[\s"'()<>]+/u)) {
    const bytes = utf8Length(word);
    const address = (bytes >= 7 && word.startsWith('http://')) || (bytes > 7 && word.startsWith('https://'));
    const q = word.indexOf('?');
    if (!address || q < 0) continue;
    const before = word.slice(0, q);
    if (!before.includes('oauth') && !before.includes('callback')) continue;
    if (word.slice(q + 1).split('&').some((piece) => piece.startsWith('code=') && utf8Length(piece) > 12)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- pieces

function button(action, provider, label, { cls = 'btn tiny', account, disabled } = {}) {
  const extra = account ? ` data-account="${esc(account)}"` : '';
  return `<button class="${esc(cls)}" type="button" data-auth-action="${esc(action)}" data-provider="${esc(provider)}"${extra}${disabled ? ' disabled' : ''}>${esc(label)}</button>`;
}

export function pendingActionsHTML(provider, { cls = 'btn tiny' } = {}) {
  return button('retry', provider, 'Try again', { cls }) + button('cancel', provider, 'Cancel sign-in', { cls });
}

function stageWords(signIn) {
  const page = PAGES[signIn.provider] || 'the provider';
  if (!blank(signIn.error)) return str(signIn.error);
  switch (signIn.stage) {
    case 'waiting-for-code':
      return signIn.mode === 'paste' || signIn.provider === 'viviro'
        ? `Finish on ${page}'s page; if it shows a code, paste it here.`
        : `Finish on ${page}'s page in your browser.`;
    case 'checking':
      return 'Checking the code…';
    case 'failed':
      return 'This sign-in has stopped. Press Try again.';
    default:
      return `Opening ${page}'s page…`;
  }
}

const takesCode = (signIn) => signIn && (signIn.provider === 'viviro' || signIn.provider === 'gemini');

export function pastePanelHTML(signIn, { compact = false } = {}) {
  if (!signIn || typeof signIn !== 'object' || signIn.mode === 'terminal') return '';
  const provider = str(signIn.provider);
  const page = PAGES[provider] || 'the provider';
  let html = `<div class="auth-paste${compact ? ' compact' : ''}" data-provider="${esc(provider)}" data-stage="${esc(str(signIn.stage) || 'starting')}">`;
  html += `<p class="auth-stage">${esc(stageWords(signIn))}</p>`;
  if (takesCode(signIn) && signIn.stage === 'waiting-for-code') {
    html +=
      `<form class="auth-code" data-provider="${esc(provider)}">` +
      `<input class="auth-code-box" name="code" type="text" autocomplete="off" spellcheck="false" aria-label="Code from ${esc(page)}'s page" placeholder="Paste the code">` +
      '<button class="btn tiny accent" type="submit">Sign in</button></form>' +
      '<p class="auth-code-error" hidden></p>';
  }
  if (!blank(signIn.url)) html += button('open-page', provider, `Open ${page}'s page`);
  return html + '</div>';
}

function inApp(snap, provider) {
  const s = snap && snap.signIn;
  return s && s.mode !== 'terminal' && (!provider || s.provider === provider) ? s : null;
}

export function pasteStripHTML(snap) {
  const s = inApp(snap);
  if (!s || !takesCode(s)) return '';
  return `<div class="auth-strip" data-provider="${esc(s.provider)}">${pastePanelHTML(s)}<div class="auth-strip-actions">${pendingActionsHTML(s.provider)}</div></div>`;
}

export function orderLineHTML(snap) {
  const order = snap && Array.isArray(snap.order) ? snap.order.filter((w) => typeof w === 'string') : [];
  if (!order.length) return '';
  const cross = blank(snap.crossover) ? '' : ` · when one can't answer: ${esc(snap.crossover.trim())}`;
  return `<p class="auth-order">Order: ${order.map(esc).join(' → ')}${cross}</p>`;
}

// Said while the brains' sandbox cannot run on this computer.
export function sandboxLineHTML(snap) {
  if (!snap || blank(snap.sandbox)) return '';
  return `<p class="auth-sandbox hint">${esc(snap.sandbox.trim())}</p>`;
}

function stateWords(row) {
  if (!row.installed) return 'not installed';
  if (row.auth === 'signed-in') {
    const who = row.account && (row.account.email || row.account.label);
    return who ? `signed in · ${who}` : 'signed in';
  }
  if (row.auth === 'signed-out') return row.signIn === 'variable' ? 'no key' : 'signed out';
  return row.checkedAt ? "couldn't tell" : 'checking…';
}

function rowActions(row, snap) {
  const p = row.provider;
  if (!row.installed) {
    let out = '';
    if (row.canInstall) out += button('install', p, row.installing ? 'Installing…' : 'Install Viviro', { disabled: row.installing });
    return out + button('check', p, 'Check again');
  }
  if (inApp(snap, p) || (snap && snap.signIn && snap.signIn.provider === p)) return pendingActionsHTML(p);
  let out = '';
  // A brain whose key comes from a variable of the environment has no sign-in to offer.
  if (row.auth !== 'signed-in' && row.signIn !== 'variable') {
    out += button('sign-in', p, SIGN_IN_LABEL[p] || 'Sign in');
    if (p === 'viviro') out += button('sign-in', p, 'Use a Console account', { account: 'console', cls: 'btn tiny ghost' });
    if (p === 'gemini') out += button('sign-in', p, 'In a terminal window', { account: 'window', cls: 'btn tiny ghost' });
  }
  if (row.signOut && row.auth === 'signed-in') out += button('sign-out', p, 'Sign out');
  return out + button('check', p, 'Check again', { cls: 'btn tiny ghost' });
}

// A brain that was not found: the folders looked in stay folded under one
// line, so each missing brain does not print the whole search path.
export function detailHTML(row) {
  const detail = str(row.detail);
  const looked = !row.installed && /^no (\S+) on PATH or in (.+)$/.exec(detail);
  if (!looked) return `<p class="auth-detail">${esc(detail)}</p>`;
  const folders = looked[2].split(', ').filter((f) => f.trim());
  return `<details class="more auth-looked"><summary>Not found on PATH or in ${folders.length} other folders</summary>`
    + `<ul class="hint auth-folders">${folders.map((f) => `<li>${esc(f)}</li>`).join('')}</ul></details>`;
}

export function providerListHTML(snap) {
  const rows = providersOf(snap);
  if (!rows.length) return '<div class="hint">reading…</div>';
  const items = rows.map((row) => {
    const p = str(row.provider);
    let html = `<li class="auth-row" data-provider="${esc(p)}" data-auth="${esc(str(row.auth))}">`;
    // The spaces keep the name and its state two words wherever the row is drawn.
    html += `<div class="auth-row-head"><span class="auth-name">${esc(NAMES[p] || p)}</span> <span class="auth-state">${esc(stateWords(row))}</span> ${rowActions(row, snap)}</div>`;
    // What to do first, then where it was looked for.
    if (!blank(row.installHint)) html += `<p class="auth-hint">${esc(row.installHint)}</p>`;
    if (row.installed && !blank(row.versionNote)) html += `<p class="auth-hint auth-version">${esc(row.versionNote)}</p>`;
    if (!blank(row.detail) && row.auth !== 'signed-in') html += detailHTML(row);
    const s = inApp(snap, p);
    if (s) html += pastePanelHTML(s);
    return html + '</li>';
  });
  return `<ul class="auth-rows">${items.join('')}</ul>`;
}

export function bannerHTML(snap, { onlyAsk = false } = {}) {
  const b = snap && snap.banner;
  if (!b || typeof b !== 'object' || (onlyAsk && b.ask !== true)) return '';
  const p = str(b.provider);
  let actions = '';
  if (b.state === 'not-installed') {
    const row = rowOf(snap, p);
    if (row && row.canInstall) actions += button('install', p, row.installing ? 'Installing…' : 'Install Viviro', { disabled: row.installing });
    actions += button('check', p, 'Check again');
  } else if (b.state === 'too-old' || b.state === 'no-key') {
    actions += button('check', p, 'Check again');
  } else if (b.state === 'signed-out') {
    actions += button('sign-in', p, 'Sign in', { cls: 'btn tiny accent' }) + button('check', p, 'Check again');
  } else if (b.state === 'signing-in') {
    actions += pendingActionsHTML(p);
  }
  const label = b.ask === true ? '<span class="tag auth-decision">Decision</span>' : '';
  const paste = b.state === 'signing-in' ? pastePanelHTML(inApp(snap, p)) : '';
  return `<div class="auth-banner" data-state="${esc(str(b.state))}" data-provider="${esc(p)}">${label}<p class="auth-banner-text">${esc(str(b.text))}</p><div class="auth-banner-actions">${actions}</div>${paste}</div>`;
}

export function brainPause(snap) {
  if (!snap || blank(snap.pausedReason)) return null;
  const provider = str(snap.primary);
  const row = rowOf(snap, provider);
  const canSignIn = Boolean(row && row.installed && row.auth !== 'signed-in' && row.signIn === 'terminal');
  return { text: snap.pausedReason, provider, canSignIn, paste: inApp(snap, provider) };
}

// ---------------------------------------------------------------- the code box

export function codeBoxState() {
  const el = document.activeElement;
  const any = document.querySelector('.auth-code-box');
  const box = el && el.classList && el.classList.contains('auth-code-box') ? el : any;
  if (!box || !box.value && box !== el) return null;
  const form = box.closest('form');
  return {
    provider: form ? form.getAttribute('data-provider') : '',
    value: box.value,
    focused: box === el,
    start: box.selectionStart,
    end: box.selectionEnd,
  };
}

export function restoreCodeBox(state) {
  if (!state) return;
  const box = Array.from(document.querySelectorAll('.auth-code-box')).find(
    (b) => (b.closest('form') || {}).getAttribute?.('data-provider') === state.provider,
  );
  if (!box) return;
  box.value = state.value;
  if (state.focused) {
    box.focus({ preventScroll: true });
    try {
      box.setSelectionRange(state.start, state.end);
    } catch {
      // the caret stays where the browser put it
    }
  }
}

// ---------------------------------------------------------------- views

function paint(view) {
  if (!view.el.isConnected && view.painted) {
    views.delete(view);
    return;
  }
  let html = '';
  try {
    html = String(view.render(snapshot) || '');
  } catch (err) {
    console.warn('auth view:', err);
    return;
  }
  view.painted = true;
  if (html === view.last) return;
  view.last = html;
  const box = codeBoxState();
  view.el.innerHTML = html;
  view.el.hidden = html === '';
  restoreCodeBox(box);
}

function repaint() {
  for (const view of Array.from(views)) paint(view);
}

export function mountAuthView(element, render) {
  if (!element || typeof render !== 'function') return;
  for (const v of views) if (v.el === element) views.delete(v);
  const view = { el: element, render, last: null, painted: false };
  views.add(view);
  paint(view);
}

// ---------------------------------------------------------------- actions

function message(err) {
  return typeof err === 'string' ? err : (err && err.message) || String(err);
}

// A modal question in the page itself: the answer resolves the promise.
function confirmPanel(title, lines, yes) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    dialog.className = 'auth-confirm panel';
    dialog.setAttribute('aria-label', title);
    dialog.innerHTML =
      `<h4>${esc(title)}</h4>` +
      lines.map((l) => (l.code ? `<pre class="auth-confirm-code">${esc(l.code)}</pre>` : `<p>${esc(l.text)}</p>`)).join('') +
      `<div class="row"><button class="btn accent" type="button" data-answer="yes">${esc(yes)}</button>` +
      '<button class="btn" type="button" data-answer="no">Cancel</button></div>';
    let settled = false;
    const done = (ok) => {
      if (settled) return;
      settled = true;
      if (dialog.open) dialog.close();
      dialog.remove();
      resolve(ok);
    };
    dialog.addEventListener('click', (e) => {
      const b = e.target.closest('[data-answer]');
      if (b) done(b.getAttribute('data-answer') === 'yes');
    });
    dialog.addEventListener('cancel', () => done(false));
    document.body.appendChild(dialog);
    if (typeof dialog.showModal === 'function') dialog.showModal();
  });
}

async function install(provider, btn) {
  const name = NAMES[provider] || provider;
  const busy = (on) => {
    if (btn) {
      btn.disabled = on;
      btn.textContent = on ? 'Installing…' : 'Install Viviro';
    }
  };
  busy(true);
  try {
    const shown = await invoke('auth_install', { provider });
    if (shown && shown.kind === 'confirm') {
      busy(false);
      const ok = await confirmPanel(
        `Run ${name}'s installer?`,
        [
          { text: `From ${shown.address}, ${shown.size} bytes.` },
          { text: `SHA-256 ${shown.sha256}` },
          { code: (shown.firstLines || []).join('\n') },
        ],
        'Run installer',
      );
      if (!ok) return;
      busy(true);
      await answered(invoke('auth_install', { provider, confirm: shown.sha256 }));
    } else {
      take(shown);
    }
    toast(`${name} is installed. Now press Sign in: your browser opens to sign in with your Viviro account.`);
  } catch (err) {
    toast(`Couldn't install ${name}: ${message(err)}`);
  } finally {
    busy(false);
  }
}

async function signIn(provider, account) {
  lastAccount.set(provider, account || '');
  const args = account ? { provider, account } : { provider };
  const start = await invoke('auth_sign_in', args);
  const kind = start && start.kind;
  if (kind === 'opened-terminal') toast('Finish signing in in the terminal window; this clears by itself.');
  else if (kind === 'browser') toast(`${PAGES[provider] || 'The'}'s page opens in your browser.`);
  else if (kind === 'not-installed') toast(str(start.installHint));
  else if (kind === 'failed') toast(`Couldn't start the sign-in: ${str(start.reason)}`);
  return start;
}

async function act(action, provider, el) {
  try {
    switch (action) {
      case 'sign-in':
        return await signIn(provider, el.getAttribute('data-account') || '');
      case 'retry':
        return await signIn(provider, lastAccount.get(provider) || '');
      case 'cancel':
        return await answered(invoke('auth_sign_in_cancel', { provider }));
      case 'check':
        return await answered(invoke('auth_recheck', provider ? { provider } : {}));
      case 'install':
        return await install(provider, el);
      case 'open-page':
        return await invoke('auth_sign_in_open_page', { provider });
      case 'sign-out': {
        const name = NAMES[provider] || provider;
        const ok = await confirmPanel(`Sign out of ${name}?`, [{ text: 'It is signed out on this computer, terminals included.' }], 'Sign out');
        if (ok) await answered(invoke('auth_sign_out', { provider }));
        return null;
      }
      default:
        return null;
    }
  } catch (err) {
    toast(message(err));
    return null;
  }
}

function onClick(e) {
  const el = e.target && e.target.closest ? e.target.closest('[data-auth-action]') : null;
  if (!el || el.disabled) return;
  e.preventDefault();
  act(el.getAttribute('data-auth-action'), el.getAttribute('data-provider') || '', el);
}

async function onSubmit(e) {
  const form = e.target && e.target.closest ? e.target.closest('form.auth-code') : null;
  if (!form) return;
  e.preventDefault();
  const box = form.querySelector('.auth-code-box');
  const note = form.parentElement ? form.parentElement.querySelector('.auth-code-error') : null;
  const provider = form.getAttribute('data-provider') || '';
  const code = box ? box.value : '';
  try {
    await answered(invoke('auth_sign_in_code', { provider, code }));
    if (box) box.value = '';
  } catch (err) {
    if (note) {
      note.textContent = message(err);
      note.hidden = false;
    } else toast(message(err));
  }
}

function waitsOnOwner() {
  return Boolean(snapshot && (snapshot.banner || snapshot.signIn));
}

export function startAuth() {
  if (started) return;
  started = true;
  onCoreEvent('dovrin://auth-changed', (event) => {
    changes += 1;
    take(event && event.payload);
  });
  // A turn that found the brain signed out changes what the banner says.
  let lastRead = 0;
  onCoreEvent('dovrin://turn-activity', () => {
    const now = Date.now();
    if (now - lastRead < 2000) return;
    lastRead = now;
    refreshAuth();
  });
  document.addEventListener('click', onClick);
  document.addEventListener('submit', onSubmit);
  window.addEventListener('focus', () => {
    if (waitsOnOwner()) answered(invoke('auth_recheck', { keepRefusal: true })).catch(() => {});
  });
  refreshAuth();
}
