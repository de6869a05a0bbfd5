// The purchase sheet: one card that confirms and pays for what the store
// sells, drawn from the core's quote. It is drawn in the sheet window over a
// running app, and over a paid app's install sheet in the main window; every
// word about the product and the account comes from the quote, and every
// press goes back through the purchase_sheet_* commands.

import { esc, errText } from './lib.js';

const svg = (body) => `<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" fill="none" `
  + `stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;

export const iconCheck = svg('<path d="M5 12.5l4.5 4.5L19 7.5"/>');
export const iconFingerprint = svg('<path d="M12 11v3.5c0 2-.6 3.8-1.7 5.3"/><path d="M8.5 9.5a3.5 3.5 0 017 0V13c0 2.3-.5 4.4-1.4 6.2"/>'
  + '<path d="M5.6 16.5c.6-1.3.9-2.7.9-4.2V9.5a5.5 5.5 0 0111 0v3"/><path d="M4 7.5A8.5 8.5 0 0120 8"/>');
export const iconHello = svg('<path d="M4 8V5a1 1 0 011-1h3M16 4h3a1 1 0 011 1v3M20 16v3a1 1 0 01-1 1h-3M8 20H5a1 1 0 01-1-1v-3"/>'
  + '<path d="M9 10v1M15 10v1M9.5 15a3.5 3.5 0 005 0"/>');
const iconLock = svg('<rect x="5" y="11" width="14" height="9" rx="2"/><path d="M8 11V8a4 4 0 018 0v3"/>');
const iconCard = svg('<rect x="3" y="6" width="18" height="12" rx="2"/><path d="M3 10h18"/>');

// The confirm button's label, mark and hint for the way this computer confirms.
export function confirmWith(method, local) {
  if (local && method === 'password') return { label: 'Buy', mark: iconCheck, hint: 'A test purchase: nothing is charged' };
  if (method === 'touch-id') return { label: 'Pay with Touch ID', mark: iconFingerprint, hint: 'Touch ID to confirm' };
  if (method === 'windows-hello') {
    return { label: 'Pay with Windows Hello', mark: iconHello, hint: 'Windows Hello to confirm' };
  }
  return { label: 'Pay', mark: '', hint: 'Your Tamlix account password' };
}

export function initialMode(quote) {
  const q = quote || {};
  if (q.local) return 'confirm';
  if (q.wallet && !q.card) return 'card';
  if (q.method === 'password') return 'password';
  return 'confirm';
}

const text = (v) => (typeof v === 'string' ? v : '');

function payWithHTML(q) {
  if (q.local) return 'Nothing is charged';
  if (text(q.card)) return `<span class="ps-cardmark">${iconCard}</span>${esc(q.card)}`;
  if (q.wallet) return 'No card yet';
  return 'Card, on Stripe&rsquo;s secure page';
}

function actionHTML(q, state, words) {
  const busy = !!state.busy;
  const off = busy ? ' disabled' : '';
  if (state.mode === 'done') return `<div class="ps-done">${iconCheck}<span>Done</span></div>`;
  if (state.mode === 'card') {
    const test = q.test_card
      ? `<button type="button" class="ps-btn ps-main" data-ps="test-card"${off}>`
        + `${state.busy === 'card' ? 'Adding&hellip;' : 'Use Stripe test card (Visa 4242)'}</button>`
      : '';
    return '<p class="ps-prompt">Add a card to pay with. It&rsquo;s kept by Stripe for your account, never by Tamlix.</p>'
      + `${test}<button type="button" class="ps-btn${q.test_card ? '' : ' ps-main'}" data-ps="add-card"${off}>Add Card&hellip;</button>`;
  }
  if (state.mode === 'password') {
    const back = q.method === 'password' ? ''
      : `<button type="button" class="ps-link" data-ps="use-confirm">${q.method === 'windows-hello' ? 'Use Windows Hello' : 'Use Touch ID'}</button>`;
    return '<form class="ps-form" data-ps="password-form"><label class="ps-label" for="psPassword">Password for '
      + `<b>${esc(q.account)}</b></label>`
      + '<input id="psPassword" class="ps-input" type="password" name="password" placeholder="Tamlix account password" '
      + `autocomplete="current-password" spellcheck="false" required${off}>`
      + `<button type="submit" class="ps-btn ps-main"${off}>${busy ? 'Paying&hellip;' : `Pay ${esc(q.price)}`}</button>${back}</form>`;
  }
  const mark = words.mark ? `<span class="ps-mark${busy ? ' ps-pulse' : ''}">${words.mark}</span>` : '';
  return `<button type="button" class="ps-btn ps-main ps-confirm" data-ps="confirm"${off}>${mark}`
    + `<span>${busy ? 'Confirming&hellip;' : esc(words.label)}</span></button>`
    + (q.local ? '' : '<button type="button" class="ps-link" data-ps="use-password">Use Password</button>');
}

function footHTML(q, state, words) {
  if (q.local) return `${esc(words.hint)}.`;
  if (state.mode === 'password') return 'Checked by the App Store, never kept on this computer.';
  if (q.method === 'password') return 'Confirm with your Tamlix account password.';
  return `${esc(words.hint)}, or your Tamlix account password.`;
}

// The card's markup for a quote in a state {mode, error, busy}; pure.
export function purchaseSheetHTML(quote, state = {}) {
  const q = quote || {};
  const mode = state.mode || initialMode(q);
  const st = { ...state, mode };
  const words = confirmWith(q.method, !!q.local);
  const app = q.kind === 'App';
  const name = app ? text(q.app_name) : text(q.title);
  const under = app ? text(q.seller) : text(q.app_name);
  const icon = text(q.icon) ? `<img class="ps-icon" alt="" src="${esc(q.icon)}">` : '<span class="ps-icon"></span>';
  const rows = [['Price', esc(q.price)]];
  if (!app) rows.push(['Seller', esc(q.seller)]);
  if (!q.local) rows.push(['Account', esc(q.account)]);
  rows.push(['Pay with', payWithHTML(q)]);
  const note = q.local ? 'Test purchase &middot; app installed from a file &middot; no store, no money'
    : q.test ? 'Test purchase &middot; Stripe test mode &middot; no money moves' : '';
  return `<div class="ps-card" role="dialog" aria-modal="true" aria-label="${esc(`Buy ${name} for ${text(q.price)}`)}">`
    + `<div class="ps-bar"${mode === 'done' ? ' hidden' : ''}><span class="ps-store">App Store</span>`
    + '<button type="button" class="ps-cancel" data-ps="cancel">Cancel</button></div>'
    + `<div class="ps-head">${icon}<div class="ps-names"><div class="ps-name">${esc(name)}</div>`
    + `<div class="ps-sub">${esc(under)}</div>`
    + `<div class="ps-kind">${esc(q.kind)}${text(q.terms) ? ` &middot; ${esc(q.terms)}` : ''}</div></div></div>`
    + `<dl class="ps-rows">${rows.map(([k, v]) => `<div class="ps-row"><dt>${k}</dt><dd>${v}</dd></div>`).join('')}</dl>`
    + (note ? `<div class="ps-note">${note}</div>` : '')
    + (st.error ? `<div class="ps-error" role="alert">${esc(st.error)}</div>` : '')
    + `<div class="ps-action">${actionHTML(q, st, words)}</div>`
    + `<div class="ps-foot">${iconLock}<span>${footHTML(q, st, words)}</span></div></div>`;
}

// What the card does with a pay answer: its next mode and sentence, or its end.
export function payOutcome(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  switch (a.status) {
    case 'purchased': return { mode: 'done', end: a, delay: 1100 };
    case 'pending': return { mode: 'done', end: a, delay: 600 };
    case 'use-password': return { mode: 'password' };
    case 'wrong-password': return { mode: 'password', error: text(a.error) || "That password isn't right." };
    case 'not-confirmed': return { mode: 'confirm', error: 'Not confirmed. Nothing was charged.' };
    case 'no-card': return { mode: 'card' };
    case 'cancelled': return { end: a, delay: 0 };
    default: return { error: text(a.error) || "The purchase didn't go through. Nothing was charged." };
  }
}

// Draws the card into `host` and runs it; `onEnd` is called once with the end.
export function mountPurchaseSheet(host, quote, options = {}) {
  const invoke = options.invoke;
  const onEnd = typeof options.onEnd === 'function' ? options.onEnd : () => {};
  const closeOnOutside = options.closeOnOutside !== false;
  const later = options.setTimeout || ((f, ms) => setTimeout(f, ms));
  const frame = options.requestAnimationFrame || ((f) => (globalThis.requestAnimationFrame ? requestAnimationFrame(f) : later(f, 16)));
  let q = quote;
  const state = { mode: initialMode(q), error: '', busy: false };
  let ended = false;

  const card = () => host.querySelector('.ps-card');
  const draw = () => {
    const wasIn = card()?.classList.contains('ps-in');
    host.innerHTML = purchaseSheetHTML(q, state);
    if (wasIn) card()?.classList.add('ps-in');
    wire();
  };
  const end = (result, delay = 0) => {
    if (ended) return;
    ended = true;
    host.ownerDocument.removeEventListener('keydown', onKey, true);
    later(() => {
      card()?.classList.remove('ps-in');
      card()?.classList.add('ps-out');
      later(() => onEnd(result), 280);
    }, delay);
  };
  const cancel = () => {
    if (state.busy || ended) return;
    Promise.resolve(invoke('purchase_sheet_cancel', { token: q.token })).catch(() => {});
    end({ status: 'cancelled' });
  };
  const pay = async (password) => {
    state.busy = true;
    state.error = '';
    draw();
    let answer;
    try {
      answer = await invoke('purchase_sheet_pay', { token: q.token, password: password ?? null });
    } catch (err) {
      answer = { status: 'failed', error: errText(err) };
    }
    state.busy = false;
    const next = payOutcome(answer);
    if (next.mode) state.mode = next.mode;
    state.error = next.error || '';
    if (next.end && next.mode !== 'done') {
      end(next.end, next.delay);
      return;
    }
    draw();
    if (next.end) end(next.end, next.delay);
    else if (state.mode === 'password') host.querySelector('#psPassword')?.focus();
  };
  const addCard = async (test) => {
    state.mode = 'card';
    state.busy = test ? 'card' : 'page';
    state.error = '';
    draw();
    try {
      q = await invoke('purchase_sheet_add_card', { token: q.token, test });
      state.mode = q.method === 'password' ? 'password' : 'confirm';
    } catch (err) {
      state.mode = 'card';
      state.error = errText(err);
    }
    state.busy = false;
    draw();
  };
  function wire() {
    const on = (name, fn) => host.querySelector(`[data-ps="${name}"]`)?.addEventListener('click', fn);
    on('cancel', cancel);
    on('confirm', () => { if (!state.busy) pay(null); });
    on('use-password', () => {
      state.mode = 'password';
      state.error = '';
      draw();
      host.querySelector('#psPassword')?.focus();
    });
    on('use-confirm', () => {
      state.mode = 'confirm';
      state.error = '';
      draw();
    });
    on('test-card', () => { if (!state.busy) addCard(true); });
    on('add-card', () => { if (!state.busy) addCard(false); });
    host.querySelector('[data-ps="password-form"]')?.addEventListener('submit', (e) => {
      e.preventDefault();
      const value = host.querySelector('#psPassword')?.value || '';
      if (value && !state.busy) pay(value);
    });
    const first = host.querySelector('[data-ps="confirm"]') || host.querySelector('[data-ps="test-card"]')
      || host.querySelector('[data-ps="add-card"]');
    first?.focus();
  }
  function onKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancel();
    }
  }
  host.ownerDocument.addEventListener('keydown', onKey, true);
  if (closeOnOutside) host.addEventListener('click', (e) => { if (e.target === host) cancel(); });
  draw();
  if (state.mode === 'password') host.querySelector('#psPassword')?.focus();
  frame(() => frame(() => card()?.classList.add('ps-in')));
  return { cancel };
}
