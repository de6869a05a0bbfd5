// How long the popup stays up for what it shows. The core runs the idle
// clock; the page only asks for more time to read, tells it he is using the
// strip, and pins it while he writes.

import { invoke } from './lib.js';

export const IDLE_MAX_SECS = 600;
// Words a reader gets through in a second, read slowly.
const WORDS_PER_SEC = 3;
const ACTIVITY_GAP_MS = 1000;

// The seconds to read the text on top of the base allowance, at most 600.
export function readingSecs(text, baseSecs) {
  const words = String(text ?? '').split(/\s+/).filter(Boolean).length;
  const base = Number.isFinite(baseSecs) && baseSecs > 0 ? baseSecs : 10;
  return Math.min(IDLE_MAX_SECS, Math.ceil(base + words / WORDS_PER_SEC));
}

export function askForReading(text, baseSecs) {
  return invoke('popup_reading', { secs: readingSecs(text, baseSecs), hold: false }).catch(() => {});
}

// One call a second at most however fast he types or moves.
export function activityNoter(send = () => invoke('popup_activity').catch(() => {}), now = () => Date.now()) {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < ACTIVITY_GAP_MS) return false;
    last = t;
    send();
    return true;
  };
}

export function pin(on) {
  return invoke('popup_pin', { on: !!on }).catch(() => {});
}
