// Tells the core whether a composer holds a message the owner is writing, so
// that a landed report's turn waits for his next message instead of
// talking over him.

import { invoke } from './lib.js';

export const SETTLE_MS = 250;

// Words that are not only white space, or a file attached.
export function hasDraft(words, attached = 0) {
  return String(words ?? '').trim() !== '' || Number(attached) > 0;
}

let sent = null;
let timer = null;

// Sends the state once it has held for a moment, and only when it changed.
// The words go with it: the core keeps them to hand back after a reload.
export function noteComposerDraft(words, attached = 0, { now = false } = {}) {
  const want = hasDraft(words, attached);
  const text = want ? String(words ?? '') : '';
  const key = `${want}\n${text}`;
  clearTimeout(timer);
  const send = () => {
    if (key === sent) return;
    sent = key;
    invoke('dovrin_composer_draft', want ? { hasDraft: true, text } : { hasDraft: false })
      .catch(() => { if (sent === key) sent = null; });
  };
  if (now) send();
  else timer = setTimeout(send, SETTLE_MS);
}

// Follows a composer field; `attached` says how many files wait with it.
export function watchComposer(field, attached = () => 0) {
  if (!field) return () => {};
  const on = () => noteComposerDraft(field.value, attached());
  field.addEventListener('input', on);
  on();
  return () => field.removeEventListener('input', on);
}

// The message went out: nothing waits in front of him now.
export function draftSent() {
  noteComposerDraft('', 0, { now: true });
}
