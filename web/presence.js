// Which face she wears on her page when nothing local decides it: worried when
// HQ's log says the brains ran out of credits, busy while a team is running,
// otherwise at rest. Her page's own moments (thinking through a turn, talking
// while her reply streams, a smile when it lands) are local expressions: while
// one shows, the shared face is left alone.

import { invoke, joinPath } from './lib.js';
import { Store } from './store.js';

const TAIL_BYTES = 4096;
const CREDITS_OUT = 'CREDITS EXHAUSTED';

let portrait = null;
let local = null;

// Pure: the face for the store's status file and the end of PROMOTIONS.md.
export function faceFor(status, promotionsTail) {
  if (typeof promotionsTail === 'string' && promotionsTail.includes(CREDITS_OUT)) return 'sad';
  const teams = status && typeof status === 'object' && status.teams && typeof status.teams === 'object'
    ? Object.values(status.teams) : [];
  if (teams.some((t) => t && t.state === 'running')) return 'thinking2';
  return 'idle';
}

// Her page hands its portrait here; a later one replaces it.
export function attachPortrait(controller) {
  portrait = controller && typeof controller.show === 'function' ? controller : null;
}

function mounted() {
  if (portrait && typeof portrait.alive === 'function' && !portrait.alive()) portrait = null;
  return portrait;
}

export function localExpression() {
  return local ? local.state : null;
}

// Shows a face of her page's own; with `ms` it lasts that long, then the
// shared face comes back.
export function showExpression(state, ms = 0) {
  if (local) clearTimeout(local.timer);
  local = { state, timer: null };
  const p = mounted();
  if (p) p.show(state);
  if (ms > 0) {
    const mine = local;
    mine.timer = setTimeout(() => {
      if (local === mine) clearExpression();
    }, ms);
  }
}

export function clearExpression() {
  if (local) clearTimeout(local.timer);
  local = null;
  return refreshPresence();
}

async function promotionsTail() {
  const root = Store.settings && Store.settings.hq_root;
  if (!root || !Store.hqRootExists) return '';
  try {
    const text = await invoke('read_text_tail', { path: joinPath(root, 'Log', 'PROMOTIONS.md'), maxBytes: TAIL_BYTES });
    return typeof text === 'string' ? text : '';
  } catch {
    return '';
  }
}

export async function refreshPresence() {
  const tail = askPresence();
  if (tail) showPresence(await tail);
}

// The poll reads the log's tail together with its own reads: this starts
// that read, or answers null when no face of her page waits on it.
export function askPresence() {
  if (!mounted() || local) return null;
  return promotionsTail();
}

export function showPresence(tail) {
  const p = mounted();
  if (!p || local) return;
  p.show(faceFor(Store.status, tail));
}
