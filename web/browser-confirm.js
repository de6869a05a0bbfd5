// The Allow card of the assistant's browser steps: a click or key press that
// sends, submits, posts, deletes or pays, a sign-in page, a text, an app
// install. The core holds the question; the card sends back the card's id
// and Allow or Don't. Loaded by the main window and the popup; it starts itself.

import { invoke, onCoreEvent } from './lib.js';
import { asConfirmCard as asCard, confirmTitle as titleOf, confirmPlace as placeOf, confirmHTML as cardHTML } from './question-cards.js';

export { asCard, titleOf, placeOf, cardHTML };

export const ROUTE_CHECK_MS = 300;
const HER_PAGE = '#/dovrin';

let card = null;

export function closeCard(id) {
  if (!card) return;
  if (id !== undefined && Number(card.dataset.id) !== Number(id)) return;
  card.remove();
  card = null;
}

function place(el) {
  const popup = document.getElementById('popupComposer');
  if (popup) {
    el.classList.add('inline', 'in-popup');
    popup.insertBefore(el, popup.firstChild);
    return true;
  }
  // Above her composer: its wrapper, else the composer's own form.
  const input = document.getElementById('dovrinComposerInput');
  const wrap = document.getElementById('dovrinComposerWrap') || (input && (input.closest('form') || input.parentElement));
  if (wrap) {
    el.classList.add('inline');
    wrap.parentElement.insertBefore(el, wrap);
    return true;
  }
  if (location.hash.startsWith(HER_PAGE)) {
    document.body.appendChild(el);
    return true;
  }
  return false;
}

function typingSomewhere() {
  const a = document.activeElement;
  if (!a) return false;
  return a.tagName === 'TEXTAREA' || (a.tagName === 'INPUT' && !['button', 'checkbox', 'radio', 'submit'].includes(a.type));
}

export function showCard(value) {
  if (typeof document === 'undefined') return;
  closeCard();
  const c = asCard(value);
  if (!c) return;
  const el = document.createElement('div');
  el.className = 'browser-confirm overlay-surface';
  el.setAttribute('role', 'alertdialog');
  el.dataset.id = String(c.id);
  el.innerHTML = cardHTML(c);
  const buttons = [...el.querySelectorAll('button[data-allow]')];
  for (const b of buttons) {
    b.addEventListener('click', () => {
      for (const x of buttons) x.disabled = true;
      closeCard(c.id);
      invoke('browser_confirm_decide', { id: c.id, allow: b.dataset.allow === '1' }).catch(() => {});
    });
  }
  if (!place(el)) return;
  card = el;
  if (!typingSomewhere()) buttons[1].focus();
}

function payloadOf(message) {
  return message && typeof message === 'object' && 'payload' in message ? message.payload : message;
}

async function showPending() {
  let pending = null;
  try {
    pending = await invoke('browser_confirm_pending');
  } catch {
    return;
  }
  if (pending) showCard(pending);
  else closeCard();
}

export function start() {
  if (typeof document === 'undefined' || window.__browserConfirmStarted) return;
  window.__browserConfirmStarted = true;
  onCoreEvent('dovrin://browser-confirm', (m) => showCard(payloadOf(m)));
  onCoreEvent('dovrin://browser-confirm-settled', (m) => closeCard(payloadOf(m)));
  let timer = null;
  window.addEventListener('hashchange', () => {
    clearTimeout(timer);
    timer = setTimeout(showPending, ROUTE_CHECK_MS);
  });
  showPending();
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') start();
