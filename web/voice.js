// Dictation as a window sees it: whether voice can run here, whether a take
// this window started is still listening, and the one gesture that starts a
// take in her composer and, pressed again, stops it and sends what was heard.
// A window's composer shows his words as he says them (its live text).

import { errText, invoke, onCoreEvent, toast } from './lib.js';
import { callOptional } from './optional.js';
import { createLiveText } from './voice-live.js';

let status = null;
let listening = false;
let busy = false;
let endedWatch = null;
let partialWatch = null;
// The composer that shows this window's live text: {text, submit}.
let composer = null;
const listeners = new Set();

function tell() {
  for (const fn of listeners) {
    try { fn({ status, listening }); } catch { /* one listener's failure is not the others' */ }
  }
}

function setListening(on) {
  if (listening === on) return;
  listening = on;
  tell();
}

// A take another window ended (or that ended itself) is over here too.
function watchEnded() {
  if (endedWatch) return;
  endedWatch = onCoreEvent('dovrin://voice-ended', () => {
    if (composer && !busy) composer.text.drop();
    setListening(false);
  });
}

// Each pass of the take's live text reaches the window that listens.
function watchPartial() {
  if (partialWatch) return;
  partialWatch = onCoreEvent('dovrin://voice-partial', (e) => {
    if (listening && composer) composer.text.partial(e && e.payload);
  });
}

// The composer this window writes his words into while he talks. `submit`
// sends what the box holds; `changed` runs after each write of his words.
// Touching the box while he talks finishes what was said (voice_cut).
// Answers the function that lets it go.
export function attachLiveComposer(box, { submit, changed } = {}) {
  const entry = { text: createLiveText(box, changed), submit: submit || (() => {}) };
  composer = entry;
  watchPartial();
  const touched = (e) => {
    if (!listening || composer !== entry) return;
    if (e.type === 'keydown' && ['Shift', 'Control', 'Alt', 'Meta', 'Enter'].includes(e.key)) return;
    entry.text.cut(() => invoke('voice_cut'));
  };
  box.addEventListener('keydown', touched);
  box.addEventListener('pointerdown', touched);
  return () => {
    box.removeEventListener('keydown', touched);
    box.removeEventListener('pointerdown', touched);
    if (composer === entry) composer = null;
  };
}

// What a window shows: the core's last status and whether this window listens.
export function voiceState() { return { status, listening }; }

export function onVoiceChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// The page when her page is on view or this window's take still runs, else the popup.
export function controlControlTarget({ onHerPage = false } = {}) {
  return onHerPage || listening ? 'page' : 'popup';
}

// Reads whether voice can run here.
export async function refreshVoiceStatus() {
  watchEnded();
  try {
    status = await invoke('voice_status');
  } catch {
    status = null;
  }
  tell();
  return status;
}

// A take this window believes is listening, that the core has ended, ends here.
export async function settleStaleTake() {
  if (!listening) return;
  try {
    const now = await invoke('voice_status');
    status = now;
    if (!now || !now.listening) setListening(false);
  } catch {
    setListening(false);
  }
}

// The words heard, put into her message box and sent.
async function sendHeard(text) {
  const words = String(text || '').trim();
  if (!words) return;
  await callOptional('screens/dovrin', 'stageForComposer', [words]);
  const form = typeof document !== 'undefined' && document.getElementById('dovrinComposer');
  if (form && typeof form.requestSubmit === 'function') form.requestSubmit();
}

// Starts a take when idle; stops it and sends what was heard when listening.
export async function toggleListening() {
  if (busy) return;
  busy = true;
  watchEnded();
  watchPartial();
  const live = composer;
  try {
    if (!listening) {
      if (live) live.text.begin();
      status = await invoke('voice_start');
      setListening(true);
      return;
    }
    setListening(false);
    const heard = await invoke('voice_stop');
    if (live) {
      // His words are in the box already: the last of them, then it goes.
      live.text.finish(heard);
      await live.submit();
    } else {
      await sendHeard(heard && heard.text);
    }
  } catch (err) {
    if (live) live.text.drop();
    setListening(false);
    toast(errText(err));
  } finally {
    busy = false;
  }
}

// Starts a take unless this window listens already.
export async function startListening() {
  if (!listening) await toggleListening();
}

// Throws this window's take away; the words it wrote stay in the box.
export async function cancelListening() {
  if (!listening) return;
  if (composer) composer.text.drop();
  setListening(false);
  await invoke('voice_cancel').catch(() => {});
}
