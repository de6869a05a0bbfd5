// The assistant's opening line: whether her page shows one, and reading and
// keeping it. No opener is just no line, so failures are null.

import { invoke } from './lib.js';

// The popup's clean-slate quiet: after this long a conversation counts as over.
const CLEAN_SLATE_IDLE_SECS = 900;

export function opensWithLine({ turns, busy, nowSec, idleSecs = CLEAN_SLATE_IDLE_SECS } = {}) {
  if (busy) return false;
  if (typeof nowSec !== 'number' || !Number.isFinite(nowSec)) return false;
  const list = Array.isArray(turns) ? turns : [];
  if (list.length === 0) return true;
  const last = list[list.length - 1];
  const ts = last && last.ts;
  if (typeof ts !== 'number' || !Number.isFinite(ts)) return false;
  return nowSec - ts >= idleSecs;
}

export async function fetchOpener({ summoned = false } = {}) {
  try {
    const line = await invoke('curiosity_opener', { summoned: summoned === true });
    if (line && typeof line.text === 'string' && line.text.trim() !== '') return line;
  } catch {
    // no opener
  }
  return null;
}

export async function keepOpener() {
  try {
    return (await invoke('curiosity_keep_opener')) ?? null;
  } catch {
    return null;
  }
}
