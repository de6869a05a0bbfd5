// Following the turn that runs now, as the core's turn events tell it: what
// it answers, her reply as it streams, the steps she is taking, and how it
// ended. The listeners are set once for the page's life, so a turn that
// streams while another screen is on view is whole when her page comes back.
// The reducer is pure, so node can test it as it stands.

import { onCoreEvent } from './lib.js';

export const TURN_EVENTS = Object.freeze([
  'turn-started', 'turn-predicted', 'turn-confirmed', 'turn-delta', 'turn-activity', 'turn-ended',
]);
// A turn keeps this many steps; older ones only count.
const STEPS_KEPT = 40;

const ACTIONS_TAG = '<dovrin-actions';

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v) => (typeof v === 'string' ? v : '');

export function newTurn(turnId) {
  return { turnId, text: '', steps: [], stepCount: 0, running: true, speed: '', holdId: '', askId: '',
    reportPath: '', prompt: '', label: '', at: 0, ended: null };
}

// One turn's next state after one of its events (a turn not yet known starts
// from `newTurn`: a page opened mid-turn hears its pieces before its start).
export function applyTurnEvent(turn, name, payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const cur = turn || newTurn(num(p.turn_id));
  switch (name) {
    case 'turn-started':
      return { ...newTurn(cur.turnId), text: cur.text, steps: cur.steps, stepCount: cur.stepCount,
        prompt: str(p.text), label: str(p.label), at: num(p.at) || 0, holdId: str(p.hold_id), askId: str(p.ask_id),
        reportPath: str(p.report_path) };
    case 'turn-predicted':
    case 'turn-confirmed':
      return { ...cur, speed: str(p.speed) || cur.speed };
    case 'turn-delta':
      return { ...cur, text: cur.text + str(p.text) };
    case 'turn-activity': {
      const step = { icon: str(p.icon), words: str(p.words) };
      if (!step.words) return cur;
      return { ...cur, steps: cur.steps.concat([step]).slice(-STEPS_KEPT), stepCount: cur.stepCount + 1 };
    }
    case 'turn-ended':
      return { ...cur, running: false, text: str(p.text) || cur.text,
        ended: { outcome: str(p.outcome), source: str(p.source), detail: p.detail == null ? '' : str(p.detail) } };
    default:
      return cur;
  }
}

// What of a reply still streaming may be shown: her action block (from the
// first "<dovrin-actions" on) never, nor a trailing piece that may be the
// start of that tag; a closed card block is left out, an unclosed one ends
// the visible text. The finished reply replaces all of this.
export function visibleReply(text) {
  let t = str(text);
  const at = t.indexOf(ACTIONS_TAG);
  if (at >= 0) t = t.slice(0, at);
  for (let k = Math.min(ACTIONS_TAG.length - 1, t.length); k > 0; k--) {
    if (ACTIONS_TAG.startsWith(t.slice(t.length - k))) {
      t = t.slice(0, t.length - k);
      break;
    }
  }
  return dropCardBlocks(t);
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})\s*card\b.*$/i;

function dropCardBlocks(text) {
  const lines = text.split('\n');
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    const m = FENCE_OPEN.exec(lines[i]);
    if (!m) {
      out.push(lines[i]);
      continue;
    }
    const mark = m[1][0];
    const close = new RegExp(`^ {0,3}\\${mark}{${m[1].length},}\\s*$`);
    let j = i + 1;
    while (j < lines.length && !close.test(lines[j])) j++;
    if (j >= lines.length) break;
    i = j;
  }
  return out.join('\n');
}

// ---------------------------------------------------------------- the page's follower

// Turns by id: the running one (and a quick answer beside it), and ended
// ones until the page has their stored line.
const turns = new Map();
const KEEP_ENDED = 8;
// Turns whose run record says a delegation was confirmed before this launch.
const confirmedTurns = new Set();
let wired = false;
const listeners = new Set();

export function liveTurns() {
  return Array.from(turns.values());
}

export function turnById(id) {
  return turns.get(id) || null;
}

// The turn that runs now, if any (the newest running one).
export function runningTurn() {
  let found = null;
  for (const t of turns.values()) if (t.running) found = t;
  return found;
}

export function forgetTurn(id) {
  turns.delete(id);
}

// Calls `fn(name, turn, payload)` after every turn event; answers the unsubscribe.
export function onTurn(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function takeTurnEvent(name, payload) {
  const id = num(payload && payload.turn_id);
  if (id === null) return;
  const before = turns.get(id);
  let next = applyTurnEvent(before, name, payload);
  // A resumed run's prediction is sent again, its confirmation not.
  if (confirmedTurns.has(id) && name !== 'turn-confirmed' && next.speed !== 'delegation') next = { ...next, speed: 'delegation' };
  turns.delete(id);
  turns.set(id, next);
  const ended = [...turns.values()].filter((t) => !t.running);
  for (const t of ended.slice(0, Math.max(0, ended.length - KEEP_ENDED))) turns.delete(t.turnId);
  for (const fn of Array.from(listeners)) {
    try {
      fn(name, next, payload);
    } catch (err) {
      console.error('turn listener:', err);
    }
  }
}

// The run records of the data folder (`dovrin_runs`): the turns they confirmed as delegations.
export function noteRunRecords(records) {
  for (const r of Array.isArray(records) ? records : []) {
    const id = num(r && r.turn_id);
    if (id !== null && id > 0 && r.confirmed === true) confirmedTurns.add(id);
  }
}

// Starts following, once per page.
export function followTurns(listen = onCoreEvent) {
  if (wired) return;
  wired = true;
  for (const name of TURN_EVENTS) {
    listen(`dovrin://${name}`, (ev) => takeTurnEvent(name, ev && ev.payload));
  }
}

// A page that opened while a turn was already running learns of it here.
export function noteRunning(turnId, fields = {}) {
  const id = num(turnId);
  if (id === null || turns.has(id)) return;
  takeTurnEvent('turn-started', { turn_id: id, text: str(fields.text), at: num(fields.at) || 0,
    report_path: str(fields.report_path) || undefined });
}
