// Dictation as a window sees it: whether voice can run here, whether a take
// this window started is still listening, and the one gesture that starts a
// take in her composer and, pressed again, stops it and sends what was heard.

import { errText, invoke, onCoreEvent, toast } from './lib.js';
import { callOptional } from './optional.js';

let status = null;
let listening = false;
let busy = false;
let endedWatch = null;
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
  endedWatch = onCoreEvent('dovrin://voice-ended', () => setListening(false));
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
  try {
    if (!listening) {
      status = await invoke('voice_start');
      setListening(true);
      return;
    }
    setListening(false);
    const heard = await invoke('voice_stop');
    await sendHeard(heard && heard.text);
  } catch (err) {
    setListening(false);
    toast(errText(err));
  } finally {
    busy = false;
  }
}
