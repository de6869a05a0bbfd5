// Her chime. The core plays the sound and keeps its own gap between chimes;
// the page also holds back a second request inside that gap and when the
// owner silenced it in the settings.

import { invoke } from './lib.js';
import { Store } from './store.js';

const GAP_MS = 4000;
const OFF_WORDS = new Set(['off', 'none', 'false', 'no', '0']);

let lastPlayed = null;

export function chimeForReply({ cancelled, onHerPage, pageVisible, popupVisible } = {}) {
  if (cancelled) return false;
  if (onHerPage && pageVisible) return false;
  if (popupVisible) return false;
  return true;
}

export function chimeOnFromConf(value) {
  if (value === undefined || value === null) return true;
  return !OFF_WORDS.has(String(value).trim().toLowerCase());
}

// Resolves to whether the core played it; never throws.
export async function playChime(reason) {
  try {
    if (Store.settings && Store.settings.chime_muted === true) {
      console.debug(`chime off (${reason})`);
      return false;
    }
    const now = Date.now();
    if (lastPlayed !== null && now >= lastPlayed && now - lastPlayed < GAP_MS) {
      console.debug(`chime held back, one just played (${reason})`);
      return false;
    }
    lastPlayed = now;
    console.debug(`chime: ${reason}`);
    return (await invoke('play_chime')) === true;
  } catch (e) {
    try {
      console.warn('chime failed', e);
    } catch {
      // nothing left to report to
    }
    return false;
  }
}
