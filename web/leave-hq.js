// The leave-HQ card: when a brain was refused folders outside HQ, the core
// holds one request and this card asks the owner. The core owns the request
// and every write; the card sends only the id and one word. Loaded by the
// main window and the popup; it starts itself.

import { esc, invoke, onCoreEvent, toast } from './lib.js';

export const TITLE = 'Dovrin needs to work outside her folder';
export const NOTE_MS = 9000;
const COMPOSER_TRIES = 40;
const COMPOSER_EVERY_MS = 50;

// The list of folders as code, joined by ", ".
function codeList(items) {
  return (Array.isArray(items) ? items : []).map((f) => `<code>${esc(f)}</code>`).join(', ');
}

// The card's inner markup for a request; every value is escaped. "Allow
// always" is offered only when there is a folder it can add.
export function cardHTML(request) {
  const always = Array.isArray(request?.alwaysGrants) ? request.alwaysGrants : [];
  const fine = always.length
    ? `Allow once is for her next request only. Allow always adds ${codeList(always)} to HQ's settings and she stops asking.`
    : 'Allow once is for her next request only.';
  return `<div class="leave-hq-title" id="leaveHqTitle">${esc(TITLE)}</div>`
    + `<div class="leave-hq-folders">Folder: ${codeList(request?.folders)}</div>`
    + `<div class="leave-hq-fine">${fine}</div>`
    + '<div class="leave-hq-actions">'
    + '<button type="button" class="btn accent" data-decision="once">Allow once</button>'
    + (always.length ? '<button type="button" class="btn" data-decision="always">Allow always</button>' : '')
    + '<button type="button" class="btn" data-decision="deny">Deny</button>'
    + '</div>';
}

// The message sent in the owner's name after an allowed answer.
export function goAheadText(folders) {
  return `Go ahead, you're allowed into ${(Array.isArray(folders) ? folders : []).join(', ')} now.`;
}

// A request the core sent, or null for anything that is not one.
export function asRequest(value) {
  if (!value || typeof value !== 'object') return null;
  const id = Number(value.id);
  if (!Number.isSafeInteger(id) || id < 1) return null;
  return {
    id,
    turnId: value.turnId,
    folders: Array.isArray(value.folders) ? value.folders.map(String) : [],
    alwaysGrants: Array.isArray(value.alwaysGrants) ? value.alwaysGrants.map(String) : [],
  };
}

let card = null;

function isPopup() {
  return !!document.getElementById('popupComposer');
}

function closeCard(id) {
  if (!card) return;
  if (id !== undefined && Number(card.dataset.id) !== Number(id)) return;
  card.remove();
  card = null;
}

function note(text) {
  if (document.getElementById('toast')) {
    toast(text, NOTE_MS);
    return;
  }
  const el = document.createElement('div');
  el.className = 'leave-hq-note overlay-surface';
  el.setAttribute('role', 'status');
  el.textContent = text;
  document.body.appendChild(el);
  setTimeout(() => el.remove(), NOTE_MS);
}

function composerInput() {
  if (isPopup()) {
    return document.querySelector('#popupComposer textarea, #popupComposer input[type="text"]');
  }
  return document.getElementById('dovrinComposerInput');
}

function sendFromComposer(input, text) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  const form = input.form || input.closest('form');
  if (form && typeof form.requestSubmit === 'function') {
    form.requestSubmit();
    return;
  }
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
}

// The next turn starts through the usual door: a message in the owner's name.
function sendGoAhead(folders) {
  const text = goAheadText(folders);
  const now = composerInput();
  if (now && isPopup()) {
    sendFromComposer(now, text);
    return;
  }
  if (!location.hash.startsWith('#/dovrin')) location.hash = '#/dovrin';
  let tries = 0;
  const look = () => {
    const input = composerInput();
    if (input) {
      sendFromComposer(input, text);
      return;
    }
    tries += 1;
    if (tries < COMPOSER_TRIES) setTimeout(look, COMPOSER_EVERY_MS);
  };
  look();
}

async function decide(id, decision, buttons) {
  for (const b of buttons) b.disabled = true;
  let reply;
  try {
    reply = await invoke('leave_hq_decide', { id, decision });
  } catch (err) {
    closeCard(id);
    note(String(err?.message ?? err));
    return;
  }
  closeCard(id);
  if (reply && typeof reply.message === 'string') note(reply.message);
  if (reply && reply.allowed === true) sendGoAhead(reply.folders);
}

export function showCard(value) {
  const request = asRequest(value);
  if (!request || typeof document === 'undefined') return;
  closeCard();
  const el = document.createElement('div');
  el.className = 'leave-hq-card overlay-surface';
  el.setAttribute('role', 'alertdialog');
  el.setAttribute('aria-labelledby', 'leaveHqTitle');
  el.dataset.id = String(request.id);
  el.innerHTML = cardHTML(request);
  const buttons = [...el.querySelectorAll('button[data-decision]')];
  for (const b of buttons) {
    b.addEventListener('click', () => decide(request.id, b.dataset.decision, buttons));
  }
  document.body.appendChild(el);
  card = el;
}

function payloadOf(message) {
  return message && typeof message === 'object' && 'payload' in message ? message.payload : message;
}

export function start() {
  if (typeof document === 'undefined' || window.__leaveHqStarted) return;
  window.__leaveHqStarted = true;
  onCoreEvent('dovrin://leave-hq', (m) => showCard(payloadOf(m)));
  onCoreEvent('dovrin://leave-hq-settled', (m) => closeCard(payloadOf(m)));
  // A request made before this page listened is still shown.
  invoke('leave_hq_pending').then((pending) => { if (pending) showCard(pending); }, () => {});
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') start();
