// The permission card: the question on show at the core's permission gate,
// answered Allow, Always or Don't. The core owns the questions; the card
// sends only the id and one word. Loaded by the main window and the popup;
// it starts itself.

import { invoke, onCoreEvent, toast } from './lib.js';
import {
  asQuestion, questionTitle as titleOf, questionFine as fineOf, questionButtons as buttonsOf, questionHTML as cardHTML,
  GUARDED_LINE, DEFAULT_LINE,
} from './question-cards.js';

export { asQuestion, titleOf, fineOf, buttonsOf, cardHTML, GUARDED_LINE, DEFAULT_LINE };

export const NOTE_MS = 9000;
export const ROUTE_CHECK_MS = 300;
const HER_PAGE = '#/dovrin';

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
