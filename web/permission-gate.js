// The permission card: the question on show at the core's permission gate,
// answered Allow, Always or Don't. The core owns the questions; the card
// sends only the id and one word. Loaded by the main window and the popup;
// it starts itself.

import { esc, invoke, onCoreEvent, toast } from './lib.js';

export const NOTE_MS = 9000;
export const ROUTE_CHECK_MS = 300;
export const GUARDED_LINE = 'Viviro Code guards this file: it always asks, whatever HQ\'s settings allow.';
export const DEFAULT_LINE = 'Viviro Code would have asked here; nobody was there to say yes.';
const HER_PAGE = '#/dovrin';

function text(value) {
  return typeof value === 'string' ? value : '';
}

// A question the core sent, or null for anything that is not one.
export function asQuestion(value) {
  if (!value || typeof value !== 'object') return null;
  const id = Number(value.id);
  if (!Number.isSafeInteger(id) || id < 1) return null;
  return {
    id,
    tool: text(value.tool),
    action: text(value.action),
    target: text(value.target),
    detail: text(value.detail),
    folder: typeof value.folder === 'string' && value.folder ? value.folder : null,
    guarded: value.guarded === true,
    fine: typeof value.fine === 'string' ? value.fine : null,
    always: typeof value.always === 'string' && value.always ? value.always : null,
  };
}

export function titleOf(q) {
  if (q.tool.startsWith('app:') && q.target) return q.target;
  if (q.action === 'run') return 'Dovrin wants to run a command';
  const action = q.action || 'use';
  const target = q.target || q.tool || 'a tool';
  return `Dovrin wants to ${action} ${target}`;
}

export function fineOf(q) {
  if (q.fine !== null) return q.fine;
  return q.guarded ? GUARDED_LINE : DEFAULT_LINE;
}

// The buttons in order: [label, decision].
export function buttonsOf(q) {
  const out = [['Allow', 'allow']];
  if (q.folder) out.push([`Always for ${q.folder}`, 'always']);
  else if (q.always) out.push([q.always, 'always']);
  out.push(['Don\'t', 'deny']);
  return out;
}

// The card's inner markup; every value is escaped.
export function cardHTML(q) {
  let html = `<div class="permission-gate-title" id="permissionGateTitle">${esc(titleOf(q))}</div>`;
  if (q.action === 'run') html += `<pre class="permission-gate-code"><code>${esc(q.target)}</code></pre>`;
  if (q.detail) html += `<pre class="permission-gate-code"><code>${esc(q.detail)}</code></pre>`;
  html += `<div class="permission-gate-fine">${esc(fineOf(q))}</div>`;
  html += '<div class="permission-gate-actions">';
  for (const [label, decision] of buttonsOf(q)) {
    html += `<button type="button" class="btn${decision === 'allow' ? ' accent' : ''}" data-decision="${esc(decision)}">${esc(label)}</button>`;
  }
  return `${html}</div>`;
}

let card = null;

function closeCard(id) {
  if (!card) return;
  if (id !== undefined && Number(card.dataset.id) !== Number(id)) return;
  card.remove();
  card = null;
}

function note(message) {
  if (document.getElementById('toast')) {
    toast(message, NOTE_MS);
    return;
  }
  const el = document.createElement('div');
  el.className = 'permission-gate-note';
  el.setAttribute('role', 'status');
  el.textContent = message;
  document.body.appendChild(el);
  setTimeout(() => el.remove(), NOTE_MS);
}

// Where the card goes: the popup's composer (first inside it), above the
// assistant's composer, or at the end of her page; nowhere else.
function place(el) {
  const popup = document.getElementById('popupComposer');
  if (popup) {
    popup.insertBefore(el, popup.firstChild);
    return true;
  }
  const input = document.getElementById('dovrinComposerInput');
  if (input) {
    const composer = input.closest('form') || input.parentElement;
    composer.parentElement.insertBefore(el, composer);
    return true;
  }
  if (location.hash.startsWith(HER_PAGE)) {
    (document.getElementById('view') || document.body).appendChild(el);
    return true;
  }
  return false;
}

function typingSomewhere() {
  const a = document.activeElement;
  if (!a) return false;
  return a.tagName === 'TEXTAREA' || a.isContentEditable || (a.tagName === 'INPUT' && !['button', 'checkbox', 'radio', 'submit'].includes(a.type));
}

async function decide(id, decision, buttons) {
  for (const b of buttons) b.disabled = true;
  let reply;
  try {
    reply = await invoke('permission_gate_decide', { id, decision });
  } catch (err) {
    closeCard(id);
    note(String(err?.message ?? err));
    return;
  }
  closeCard(id);
  if (typeof reply === 'string' && reply) note(reply);
}

export function showQuestion(value) {
  if (typeof document === 'undefined') return;
  const q = asQuestion(value);
  closeCard();
  if (!q) return;
  const el = document.createElement('div');
  el.className = 'permission-gate-card';
  el.setAttribute('role', 'alertdialog');
  el.setAttribute('aria-labelledby', 'permissionGateTitle');
  el.dataset.id = String(q.id);
  el.innerHTML = cardHTML(q);
  const buttons = [...el.querySelectorAll('button[data-decision]')];
  for (const b of buttons) b.addEventListener('click', () => decide(q.id, b.dataset.decision, buttons));
  putOnPage(el);
}

// Places the card and, unless he is typing somewhere, gives Don't the focus.
function putOnPage(el) {
  if (!place(el)) return;
  card = el;
  const buttons = el.querySelectorAll('button[data-decision]');
  if (!typingSomewhere() && buttons.length) buttons[buttons.length - 1].focus();
}

// Her page drawn again while a question is on show (a second route to it
// while the page is still starting, say) replaces the view and the card with
// it; the question is still open, so the card goes back where it belongs.
function keepOnPage() {
  if (!card || card.isConnected) return;
  const el = card;
  card = null;
  putOnPage(el);
}

function payloadOf(message) {
  return message && typeof message === 'object' && 'payload' in message ? message.payload : message;
}

async function showPending() {
  let pending = null;
  try {
    pending = await invoke('permission_gate_pending');
  } catch {
    return;
  }
  if (pending) showQuestion(pending);
  else closeCard();
}

function addSheet() {
  if (document.querySelector('link[href="permission-gate.css"]')) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = 'permission-gate.css';
  document.head.appendChild(link);
}

export function start() {
  if (typeof document === 'undefined' || window.__permissionGateStarted) return;
  window.__permissionGateStarted = true;
  addSheet();
  onCoreEvent('dovrin://permission-gate', (m) => showQuestion(payloadOf(m)));
  onCoreEvent('dovrin://permission-gate-settled', (m) => closeCard(payloadOf(m)));
  const view = document.getElementById('view');
  if (view) new MutationObserver(keepOnPage).observe(view, { childList: true });
  let timer = null;
  window.addEventListener('hashchange', () => {
    clearTimeout(timer);
    timer = setTimeout(showPending, ROUTE_CHECK_MS);
  });
  showPending();
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') start();
