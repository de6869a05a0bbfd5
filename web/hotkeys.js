// The owner's shortcuts as the pages know them: the view the core sends, the
// double-tap of dictation's modifier heard inside a page when the core does
// not hear it itself, and the reader Settings records a new shortcut with.

import { invoke, onCoreEvent } from './lib.js';

export const TAP_MS = 450;
export const TAP_HOLD_MS = 600;

const MODIFIERS = [
  // binding word, the page's key names
  ['Control', ['Control']],
  ['Alt', ['Alt', 'AltGraph']],
  ['Shift', ['Shift']],
  ['Super', ['Meta', 'OS', 'Super']],
];

let view = null;
let recording = false;
const listeners = new Set();

export function currentHotkeys() { return view; }

export function setHotkeys(next) {
  if (!next || !next.popup || !next.dictation) return;
  view = next;
  for (const fn of listeners) {
    try { fn(view); } catch { /* one listener's failure is not the others' */ }
  }
}

export function onHotkeys(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function setRecordingKeys(on) { recording = !!on; }

let loaded = false;
export function loadHotkeys() {
  if (loaded) return;
  loaded = true;
  invoke('hotkeys_get').then(setHotkeys, () => {});
  onCoreEvent('dovrin://hotkeys-changed', (e) => setHotkeys(e && e.payload));
}

// The key name whose double-tap is dictation's: "Alt" before the first read.
export function dictationTapKey(v = view) {
  if (!v) return 'Alt';
  return v.dictation && typeof v.dictation.tap === 'string' ? v.dictation.tap : null;
}

export function isDictationTap(key, v = view) {
  if (recording || !v || v.tap_native) return false;
  return dictationTapKey(v) === key;
}

// The key caps of a shortcut, for the tour.
export function liveKeys(kind, v = view) {
  const s = v && v[kind];
  return s && Array.isArray(s.keys) ? s.keys.slice() : [];
}

// Two clean taps of one key: pressed and let go with nothing between, each
// held at most 600 ms, the second press within 450 ms of the first.
export function createTapMachine() {
  let down = null; // time of the press, while the key is down and nothing else came
  let first = null; // time of the first clean tap's press
  return {
    feed(kind, isTapKey, now) {
      if (kind === 'reset' || !isTapKey) {
        down = null;
        first = null;
        return false;
      }
      if (kind === 'down') {
        if (down === null) down = now;
        return false;
      }
      if (down === null) return false;
      const pressed = down;
      down = null;
      if (now - pressed > TAP_HOLD_MS) {
        first = null;
        return false;
      }
      if (first !== null && pressed - first <= TAP_MS) {
        first = null;
        return true;
      }
      first = pressed;
      return false;
    },
  };
}

export function watchDoubleTap(onDouble) {
  const machine = createTapMachine();
  const feed = (kind, e) => {
    if (!view || view.tap_native || recording) return;
    if (e.repeat) return;
    const key = dictationTapKey();
    if (machine.feed(kind, key !== null && e.key === key, performance.now())) onDouble();
  };
  window.addEventListener('keydown', (e) => feed('down', e), true);
  window.addEventListener('keyup', (e) => feed('up', e), true);
  window.addEventListener('blur', () => machine.feed('reset', false, 0));
}

function modifierOf(key) {
  for (const [word, names] of MODIFIERS) if (names.includes(key)) return word;
  return null;
}

const NOTES = {
  popup: 'The pop-up needs a key combination: hold a modifier and press a key.',
  search: 'The search needs a key combination: hold a modifier and press a key.',
};

// Settings' reader for one shortcut: feed it each key down and up.
export function keyRecorder(which) {
  const held = new Set();
  const taps = createTapMachine();
  let tapping = null;
  return (type, event, now) => {
    const key = event && event.key;
    const mod = modifierOf(key);
    if (type === 'up') {
      if (mod) held.delete(mod);
      if (which === 'dictation' && mod && mod === tapping && taps.feed('up', true, now))
        return { binding: `double:${mod}` };
      return null;
    }
    if (type !== 'down' || (event && event.repeat)) return null;
    if (mod) {
      held.add(mod);
      if (mod !== tapping) taps.feed('reset', false, now);
      tapping = mod;
      taps.feed('down', true, now);
      return null;
    }
    taps.feed('reset', false, now);
    tapping = null;
    if (key === 'Escape' && held.size === 0) return { cancel: true };
    const code = event && event.code;
    if (!code) return null;
    const strong = held.has('Control') || held.has('Alt') || held.has('Super');
    if (!strong && !/^F\d+$/.test(code)) return NOTES[which] ? { note: NOTES[which] } : null;
    const parts = MODIFIERS.map(([word]) => word).filter((w) => held.has(w));
    return { binding: [...parts, code].join('+') };
  };
}
