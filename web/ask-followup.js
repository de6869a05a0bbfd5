// Follow-up questions about a Decision without answering it: the ask button opens
// the popup with an empty composer whose placeholder names the Decision, and a chip
// counts the messages already exchanged about it and opens that conversation.
// The document is touched only inside functions, so node can import this.

import { esc, invoke, onCoreEvent, toast, errText } from './lib.js';
import { iconChat } from './icons.js';
import { splitDecision } from './decision-text.js';

export const PLACEHOLDER_MAX = 120;
export const PLACEHOLDER_PREFIX = 'ask about: ';
export const PLACEHOLDER_FALLBACK = 'ask her about this decision';

const ASK_ID = /^[A-Za-z0-9._-]{1,160}$/;

export function isAskId(id) {
  return typeof id === 'string' && ASK_ID.test(id);
}

// One plain line: Markdown links reduced to their words, code and emphasis
// marks dropped, control characters and runs of white space made one space.
export function plainLine(text) {
  return String(text ?? '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`/g, '')
    .replace(/\*\*|__/g, '')
    .replace(/[\u0000-\u001F\u007F-\u009F]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export function followupPlaceholder(text) {
  const split = splitDecision(text);
  const headline = plainLine(split.labelled ? split.question : text);
  if (!headline) return PLACEHOLDER_FALLBACK;
  const full = PLACEHOLDER_PREFIX + headline;
  if (full.length <= PLACEHOLDER_MAX) return full;
  let cut = full.slice(0, PLACEHOLDER_MAX - 1);
  const space = cut.lastIndexOf(' ');
  if (space > PLACEHOLDER_MAX * 0.6) cut = cut.slice(0, space);
  cut = cut.replace(/[\s.,;:!?\-–—]+$/u, '');
  return `${cut}…`;
}

// The quiet line under the composer once the owner types.
export function attachedDecisionLine(placeholder, id) {
  const p = typeof placeholder === 'string' ? placeholder : '';
  if (p.startsWith(PLACEHOLDER_PREFIX) && p.length > PLACEHOLDER_PREFIX.length) return p.slice(PLACEHOLDER_PREFIX.length);
  if (isAskId(id)) return `decision ${id}`;
  return 'a decision';
}

function messageCount(threads, id) {
  const t = threads && typeof threads === 'object' ? threads[id] : null;
  const n = t && typeof t.messages === 'number' && Number.isFinite(t.messages) ? Math.floor(t.messages) : 0;
  return n > 0 ? n : 0;
}

export function askFollowupHTML(id, text, threads) {
  if (!isAskId(id)) return '';
  const n = messageCount(threads, id);
  const chip = n
    ? `<button type="button" class="chip ask-thread-chip" data-ask-thread="${esc(id)}" title="open the conversation about this decision">${n} ${n === 1 ? 'message' : 'messages'}</button>`
    : '';
  const tip = 'ask Dovrin a follow-up about this decision — it stays open';
  return (
    chip +
    `<button type="button" class="btn tiny icon-btn ask-followup" data-ask-followup="${esc(id)}" data-ask-placeholder="${esc(followupPlaceholder(text))}" title="${esc(tip)}" aria-label="${esc(tip)}">${iconChat(12)}</button>`
  );
}

export function debounce(fn, ms = 150) {
  let timer = null;
  return (...args) => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn(...args);
    }, ms);
  };
}

export function onAsksChanged(handler) {
  return onCoreEvent('dovrin://asks-changed', (ev) => {
    const p = ev && ev.payload && typeof ev.payload === 'object' ? ev.payload : {};
    handler({ reason: typeof p.reason === 'string' ? p.reason : '', ids: Array.isArray(p.ids) ? p.ids : [] });
  });
}

export function onThreadLine(handler) {
  return onCoreEvent('dovrin://transcript-appended', (ev) => {
    const turn = ev && ev.payload && ev.payload.turn;
    const id = turn && turn.ask_id;
    if (isAskId(id)) handler(id);
  });
}


const wired = new WeakSet();

export function wireAskFollowups(root) {
  if (!root || wired.has(root)) return;
  wired.add(root);
  root.addEventListener('click', async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const ask = t.closest('[data-ask-followup]');
    if (ask && root.contains(ask)) {
      e.preventDefault();
      const askId = ask.getAttribute('data-ask-followup') || '';
      if (!isAskId(askId)) return;
      const placeholder = ask.getAttribute('data-ask-placeholder') || PLACEHOLDER_FALLBACK;
      try {
        await invoke('dovrin_summon', { askId, placeholder });
      } catch (err) {
        toast(`Could not open Dovrin: ${errText(err)}`);
      }
      return;
    }
    const chip = t.closest('[data-ask-thread]');
    if (chip && root.contains(chip)) {
      e.preventDefault();
      const askId = chip.getAttribute('data-ask-thread') || '';
      if (!isAskId(askId)) return;
      try {
        await invoke('open_ask_thread', { askId });
      } catch {
        location.hash = `#/dovrin/ask/${encodeURIComponent(askId)}`;
      }
    }
  });
}
