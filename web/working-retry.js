// Retry of a run that died without a report: its task goes back in the Queue the way a typed
// request does, through append_queue_item. The app never dispatches; HQ routes the row.
// Appending starts a paid run at once, so one click only arms the control and the second queues.

import { esc, invoke, toast, errText } from './lib.js';
import { Store } from './store.js';

export const RETRY_ARM_MS = 4000;

// Per window, never persisted.
const inFlight = new Set();
const sent = new Set();
const errors = new Map();
let armed = null; // { key, timer }
let started = false;

const str = (v) => (typeof v === 'string' ? v : '');

// Reads the stamps the core writes: ISO 8601, or "YYYY-MM-DD HH:MM[:SS]" with an optional UTC
// mark, which counts as UTC. NaN when it cannot be read.
export function parseStamp(v) {
  if (typeof v !== 'string' || !v.trim()) return NaN;
  const s = v.trim();
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?\s*(?:UTC|Z)?$/i.exec(s);
  if (m) return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0));
  return Date.parse(s);
}

export function retryKey(row) {
  const r = row || {};
  return JSON.stringify([str(r.team), str(r.ended_at), str(r.task)]);
}

// The row text as the queue stores it, so that a row read back from QUEUE.md compares equal.
export function normaliseTask(text) {
  return str(text).replace(/\s+/g, ' ').trim().split('<!--').join('< !--').split('-->').join('-- >');
}

export function requeuedBy(row, queueRows) {
  if (!row || !Array.isArray(queueRows)) return null;
  const task = normaliseTask(row.task);
  if (!task) return null;
  const ended = parseStamp(row.ended_at);
  // Without an end the first request cannot be told from its retry; never hide the button then.
  if (Number.isNaN(ended)) return null;
  for (const q of queueRows) {
    if (!q || normaliseTask(q.text) !== task) continue;
    const added = parseStamp(q.added);
    if (!Number.isNaN(added) && added >= ended) return q;
  }
  return null;
}

export function retryControlHTML(row) {
  if (!row || row.state !== 'died' || !normaliseTask(row.task)) return '';
  const key = retryKey(row);
  if (inFlight.has(key)) {
    return `<button class="btn tiny wo-retry" type="button" disabled data-wo-retry="${esc(key)}">queueing…</button>`;
  }
  if (sent.has(key) || requeuedBy(row, Store.queue)) {
    return '<span class="dim wo-requeued" title="this task is back in the Queue">queued again</span>';
  }
  const team = str(row.team);
  const tip = `Put this task back in the Queue${team ? ` for ${team}` : ''}; Dovrin routes it like a request you typed`;
  const label = armed && armed.key === key ? 'confirm retry' : 'Retry';
  return `<button class="btn tiny wo-retry" type="button" title="${esc(tip)}" data-wo-retry="${esc(key)}">${label}</button>`;
}

export function retryErrorHTML(row) {
  if (!row) return '';
  const msg = errors.get(retryKey(row));
  return msg ? `<div class="wo-retry-error">${esc(msg)}</div>` : '';
}

export function retryQueuedNote(paused) {
  return paused
    ? 'Queued again — HQ is paused, so it waits in the Queue until you press play'
    : 'Queued again — Dovrin will route it';
}

function disarm() {
  if (armed) clearTimeout(armed.timer);
  armed = null;
}

function findDiedRow(key) {
  const rows = Store.liveWork && Array.isArray(Store.liveWork.rows) ? Store.liveWork.rows : [];
  return rows.find((r) => r && r.state === 'died' && retryKey(r) === key) || null;
}

// The pause control belongs to another part of the app; without it HQ counts as running.
async function hqPaused() {
  try {
    const mod = await import('./pause.js');
    const p = mod.pauseState && mod.pauseState().pause;
    return !!(p && p.available && p.paused);
  } catch {
    return false;
  }
}

export async function onRetryClick(ev) {
  const t = ev && ev.target;
  const btn = t && typeof t.closest === 'function' ? t.closest('[data-wo-retry]') : null;
  if (!btn || btn.disabled) return;
  ev.preventDefault();
  const key = btn.getAttribute('data-wo-retry') || '';
  if (inFlight.has(key) || sent.has(key)) return;
  const row = findDiedRow(key);
  if (!row) {
    disarm();
    toast('That run is no longer on the card');
    return;
  }
  if (requeuedBy(row, Store.queue)) {
    disarm();
    sent.add(key);
    return;
  }
  if (!armed || armed.key !== key) {
    disarm();
    const timer = setTimeout(() => {
      if (armed && armed.key === key) armed = null;
    }, RETRY_ARM_MS);
    armed = { key, timer };
    btn.textContent = 'confirm retry';
    return;
  }
  disarm();
  inFlight.add(key);
  btn.disabled = true;
  btn.textContent = 'queueing…';
  const args = {
    text: row.task,
    kind: 'request',
    to: str(row.team) || null,
    re: null,
    answers: null,
    project: str(row.project) || null,
  };
  const root = Store.settings && Store.settings.hq_root;
  if (root) args.hqRoot = root;
  try {
    await invoke('append_queue_item', args);
    sent.add(key);
    errors.delete(key);
    toast(retryQueuedNote(await hqPaused()));
  } catch (e) {
    errors.set(key, `Could not queue the retry: ${errText(e)}`);
  } finally {
    inFlight.delete(key);
  }
}

export function startWorkingRetry() {
  if (started || typeof document === 'undefined') return;
  started = true;
  document.addEventListener('click', onRetryClick);
}
