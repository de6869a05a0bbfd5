// The pause switch in the title bar. HQ's pause lives in HQ: the kit's
// pause.sh writes and removes the marker, so a pause set by the assistant or
// from a terminal shows here too. The button always shows the last answer
// read from HQ, never the click.

import { invoke, toast, esc } from './lib.js';
import { iconPause, iconPlay } from './icons.js';
import { setHTMLIfChanged } from './live-lights.js';
import { onPollTick } from './store.js';

export const READ_EVERY_MS = 30000;
// Drawn, not typed: the interface font has no media glyphs.
const PLAY = 'play';
const PAUSE = 'pause';
const GLYPHS = { play: iconPlay, pause: iconPause };
const NO_SCRIPT = 'HQ has no pause.sh';

const message = (err) => (err && err.message ? err.message : String(err ?? ''));

// A read that failed counts as a state that is not available.
export function failedState(err) {
  return { available: false, reason: message(err), paused: false, since: null };
}

// The local hours and minutes of a UTC stamp, or '' when it does not read.
export function localHM(since) {
  if (typeof since !== 'string' || !/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/.test(since)) return '';
  const d = new Date(since);
  if (Number.isNaN(d.getTime())) return '';
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

// What the button shows for a state, while a switch runs or not.
export function pauseLook(state, switching) {
  const s = state || failedState('');
  if (!s.available) {
    const reason = !s.reason || /^pause\.sh not found at /.test(s.reason) ? NO_SCRIPT : s.reason;
    return { dim: true, paused: false, glyph: PAUSE, word: '', title: `pause unavailable: ${reason}` };
  }
  if (s.paused) {
    const hm = localHM(s.since);
    return {
      dim: false, paused: true, glyph: PLAY, word: switching ? 'resuming\u2026' : 'paused',
      title: `HQ is paused${hm ? ` since ${hm}` : ''}: no new work starts. Click to start work again.`,
    };
  }
  return {
    dim: false, paused: false, glyph: PAUSE, word: switching ? 'pausing\u2026' : '',
    title: 'pause HQ: nothing new starts until you press play. Work already running finishes.',
  };
}

let el = null;
let last = null;
let reading = false;
let switching = false;

function draw() {
  if (!el) return;
  el.hidden = last === null;
  if (last === null) return;
  const look = pauseLook(last, switching);
  // Each read every half minute draws the same button again: only a change is written.
  setHTMLIfChanged(el, GLYPHS[look.glyph](12) + (look.word ? ` <span class="pause-word">${esc(look.word)}</span>` : ''));
  if (el.title !== look.title) {
    el.title = look.title;
    el.setAttribute('aria-label', look.title);
  }
  el.classList.toggle('dim', look.dim);
  el.classList.toggle('paused', look.paused);
}

// The last state the button shows (for the tests and the tour).
export function shownState() {
  return last;
}

// Reads HQ's state; one read at a time.
export async function readPause() {
  if (reading) return;
  reading = true;
  try {
    last = await invoke('read_paused', {});
  } catch (err) {
    last = failedState(err);
  } finally {
    reading = false;
  }
  draw();
}

// Asks for the opposite of the last known state; a click during a switch is ignored.
export async function switchPause() {
  if (switching || last === null) return;
  const want = !last.paused;
  switching = true;
  draw();
  let failed = null;
  try {
    last = await invoke('set_paused', { paused: want });
  } catch (err) {
    failed = err;
  } finally {
    switching = false;
  }
  if (failed) {
    toast(`${want ? 'Pause' : 'Resume'} unavailable: ${message(failed)}`);
    await readPause();
    return;
  }
  draw();
}

export function mountPauseButton(span) {
  if (!span) return;
  el = span;
  el.setAttribute('role', 'button');
  el.setAttribute('tabindex', '0');
  el.addEventListener('click', () => { switchPause(); });
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); switchPause(); }
  });
  if (typeof window !== 'undefined') window.addEventListener('focus', () => { readPause(); });
  // Read again every 30 s on the live poll's own wake, which stops while the
  // window is not shown.
  if (typeof window !== 'undefined') onPollTick(READ_EVERY_MS, () => { if (!switching) readPause(); });
  draw();
}
