// Her unread messages in this window, the read marks shared with the phone
// and the popup, and her chime when a reply finishes while he looks elsewhere.

import { invoke, pageHasKeyboard, routeParts } from '../lib.js';
import { createUnread } from '../unread.js';
import { chimeForReply, playChime } from '../chime.js';
import { optional, callOptional } from '../optional.js';
import { applyAliases } from './routes.js';
import { herIds, newestHers, isPhoneMark, linesUpToMark, popupReadIds } from './unread-rules.js';

let unread = null;

function counterCount() {
  if (!unread) return 0;
  const c = typeof unread.count === 'function' ? unread.count() : unread.count;
  return Number(c) || 0;
}

export function unreadCount() {
  return counterCount();
}

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function onHerPage() {
  return applyAliases(routeParts(location.hash)).parts[0] === 'dovrin';
}

async function readTranscript(limit) {
  try {
    const turns = await invoke('read_transcript', { limit });
    return Array.isArray(turns) ? turns : [];
  } catch {
    return null;
  }
}

async function advanceSeen(turn) {
  if (!turn) return;
  await callOptional('popup-seen', 'advanceSeen', [storage(), turn]);
}

function setReadMark(id) {
  return invoke('read_mark_set', { id }).catch(() => {});
}

async function showNewFrom(was) {
  await callOptional('screens/dovrin', 'showNewFrom', [was]);
}

export async function markReadEverywhere() {
  const turns = await readTranscript(30);
  const newest = newestHers(turns);
  if (newest) await setReadMark(newest.id);
}

export async function dovrinTabIsWatched() {
  if (!onHerPage()) return false;
  try {
    return !!(await pageHasKeyboard());
  } catch {
    return false;
  }
}

export async function markNewOnHerPage() {
  if (!unread || !onHerPage() || counterCount() === 0) return;
  await showNewFrom(unread.peek());
}

export async function readOnHerPage() {
  if (!unread) return;
  const was = unread.clear();
  await showNewFrom(was || null);
  const last = await readTranscript(1);
  if (last && last.length) await advanceSeen(last[last.length - 1]);
}

async function onAppended(payload) {
  const turn = payload && payload.turn;
  if (!turn) return;
  const watching = await dovrinTabIsWatched();
  if (watching) await advanceSeen(turn);
  if (turn.role !== 'dovrin') return;
  if (watching && typeof turn.id === 'string' && turn.id) setReadMark(turn.id);
  if (unread && unread.arrive(turn, watching)) await markNewOnHerPage();
}

async function onReadElsewhere(mark) {
  if (!isPhoneMark(mark)) return;
  const turns = await readTranscript(200);
  if (!turns) return;
  const { lines, found } = linesUpToMark(turns, mark);
  if (unread && counterCount() !== 0) unread.readSome(turns, herIds(lines));
  if (found) await advanceSeen(found);
}

async function onReadInPopup(payload) {
  if (!unread) return;
  const ids = popupReadIds(payload);
  if (!ids) {
    unread.clear();
    return;
  }
  if (counterCount() === 0) return;
  const turns = await readTranscript(200);
  if (!turns || counterCount() === 0) return;
  unread.readSome(turns, ids);
}

async function onTurnEnded(payload) {
  const facts = {
    cancelled: !!payload && payload.outcome === 'cancelled',
    onHerPage: onHerPage(),
    pageVisible: document.visibilityState === 'visible',
    popupVisible: false,
  };
  if (!chimeForReply(facts)) return;
  let state = null;
  try {
    state = await invoke('popup_state');
  } catch {
    state = null;
  }
  if (!chimeForReply({ ...facts, popupVisible: !!state && state.visible === true })) return;
  playChime('reply finished');
}

// Wired at the page's load, before its start. `redraw` redraws the sidebar
// for the current route.
export function wireUnread({ onCoreEvent, redraw }) {
  unread = createUnread(storage(), (count) => {
    redraw();
    if (Number(count) === 0) markReadEverywhere();
  });
  onCoreEvent('dovrin://transcript-appended', (ev) => { onAppended(ev && ev.payload); });
  onCoreEvent('dovrin://read-elsewhere', (ev) => { onReadElsewhere(ev && ev.payload); });
  onCoreEvent('dovrin://read-in-popup', (ev) => { onReadInPopup(ev && ev.payload); });
  onCoreEvent('dovrin://turn-ended', (ev) => { onTurnEnded(ev && ev.payload); });
  window.addEventListener('focus', () => {
    dovrinTabIsWatched().then((watching) => { if (watching) readOnHerPage(); });
  });
  window.addEventListener('tamlix:her-page-read', () => {
    if (counterCount() !== 0 && onHerPage()) readOnHerPage();
  });
  optional('popup-seen');
}
