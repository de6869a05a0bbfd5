// Messages the owner sent while she was busy: the core holds them in order in
// holds.json and sends the oldest at each turn boundary. A page only shows
// the list, lets him edit or withdraw a message that still waits, and asks
// the core to hold a new one; it never sends or records a held message itself.

import { invoke, esc, errText, onCoreEvent, stripControls, toast } from './lib.js';

// The core's word while a turn runs: the message is held instead.
export const BUSY_REFUSAL = "i'm still on the last one. give it a second.";
export const TOO_LATE_EDIT = 'too late to edit — that one already went to her';
export const TOO_LATE_WITHDRAW = 'too late to withdraw — that one already went to her';
export const HOLD_FAILED = 'Could not hold that: ';
export const EMPTY_EDIT = 'a waiting message needs words; withdraw it instead';

const str = (v) => (typeof v === 'string' ? v : '');

let held = [];
let wired = false;
const listeners = new Set();

// A list as the core sends it: holds with a string id and text, in order.
export function cleanHolds(list) {
  return (Array.isArray(list) ? list : [])
    .filter((h) => h && typeof h.id === 'string' && h.id && typeof h.text === 'string')
    .map((h) => ({ id: h.id, text: h.text, ts: typeof h.ts === 'number' ? h.ts : 0, ask_id: str(h.ask_id) }));
}

export function heldNow() {
  return held;
}

function setHeld(list) {
  held = cleanHolds(list);
  for (const fn of Array.from(listeners)) {
    try {
      fn(held);
    } catch (err) {
      console.error('holds listener:', err);
    }
  }
}

export function onHoldsChanged(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Hears the core's list after every change, once per page.
export function followHolds(listen = onCoreEvent) {
  if (wired) return;
  wired = true;
  listen('dovrin://holds-changed', (ev) => setHeld(ev && ev.payload));
}

// Reads the list afresh; a failed read keeps the last one and says why.
export async function readHolds() {
  setHeld(await invoke('dovrin_holds'));
  return held;
}

// Holds a message; answers the hold's id (or the quick lane's "turn-" id when
// it answered at once). Rejects with the sentence to show, the core's after
// "Could not hold that: ".
export async function holdMessage(text, askId) {
  const args = { prompt: stripControls(text) };
  if (askId) args.askId = askId;
  try {
    return await invoke('dovrin_hold', args);
  } catch (err) {
    throw new Error(HOLD_FAILED + errText(err));
  }
}

// Resolves to null when done, or to the sentence to show.
export async function editHold(id, text) {
  try {
    return (await invoke('dovrin_hold_edit', { id, text: stripControls(text) })) ? null : TOO_LATE_EDIT;
  } catch (err) {
    return errText(err);
  }
}

export async function withdrawHold(id) {
  try {
    return (await invoke('dovrin_hold_withdraw', { id })) ? null : TOO_LATE_WITHDRAW;
  } catch (err) {
    return errText(err);
  }
}

// The list's markup. `editing` is the id of the hold being edited, with its
// text as it stands in the editor.
export function holdsHTML(list, { editing = null, draft = '', errors = {} } = {}) {
  const items = cleanHolds(list);
  if (!items.length) return '';
  const rows = items.map((h, i) => {
    const error = errors[h.id] ? `<p class="hold-error panel-error" role="alert">${esc(errors[h.id])}</p>` : '';
    if (editing === h.id) {
      return `<li class="hold editing" data-hold="${esc(h.id)}">`
        + `<textarea class="hold-edit" rows="2" aria-label="edit the waiting message">${esc(draft)}</textarea>`
        + '<div class="row hold-tools"><button type="button" class="btn tiny accent" data-hold-save>save</button>'
        + '<button type="button" class="btn tiny" data-hold-cancel>cancel</button></div>' + error + '</li>';
    }
    return `<li class="hold" data-hold="${esc(h.id)}">`
      + `<span class="hold-place dimmer">${i === 0 ? 'next' : `then ${i + 1}`}</span>`
      + `<span class="hold-text">${esc(h.text)}</span>`
      + '<span class="hold-tools"><button type="button" class="btn tiny" data-hold-edit>edit</button>'
      + '<button type="button" class="btn tiny" data-hold-withdraw>withdraw</button></span>' + error + '</li>';
  }).join('');
  const n = items.length;
  const head = n === 1 ? 'one message waits for her to finish.' : `${n} messages wait for her to finish; they go to her in this order.`;
  return `<div class="holds" role="region" aria-label="waiting messages"><p class="holds-head dim">${head}</p>`
    + `<ol class="holds-list">${rows}</ol></div>`;
}

// Draws the list into `host` and keeps it current: edit, save, cancel and
// withdraw, each answered in place.
export function mountHolds(host) {
  const view = { editing: null, draft: '', errors: {} };
  const draw = () => {
    if (!host.isConnected) return false;
    host.innerHTML = holdsHTML(held, view);
    const box = host.querySelector('.hold-edit');
    if (box && document.activeElement !== box) {
      box.focus();
      box.setSelectionRange(box.value.length, box.value.length);
    }
    return true;
  };
  const off = onHoldsChanged(() => {
    if (view.editing && !held.some((h) => h.id === view.editing)) {
      view.errors[view.editing] = '';
      view.editing = null;
    }
    if (!draw()) off();
  });
  host.addEventListener('input', (ev) => {
    if (ev.target.classList.contains('hold-edit')) view.draft = ev.target.value;
  });
  host.addEventListener('keydown', (ev) => {
    if (!ev.target.classList.contains('hold-edit')) return;
    if (ev.key === 'Escape') {
      ev.preventDefault();
      view.editing = null;
      draw();
    } else if (ev.key === 'Enter' && !ev.shiftKey) {
      ev.preventDefault();
      host.querySelector('[data-hold-save]').click();
    }
  });
  host.addEventListener('click', async (ev) => {
    const button = ev.target.closest('button');
    const row = ev.target.closest('[data-hold]');
    if (!button || !row) return;
    const id = row.getAttribute('data-hold');
    const hold = held.find((h) => h.id === id);
    if (button.hasAttribute('data-hold-edit') && hold) {
      view.editing = id;
      view.draft = hold.text;
      view.errors[id] = '';
      draw();
    } else if (button.hasAttribute('data-hold-cancel')) {
      view.editing = null;
      draw();
    } else if (button.hasAttribute('data-hold-save')) {
      if (!view.draft.trim()) {
        view.errors[id] = EMPTY_EDIT;
        draw();
        return;
      }
      button.disabled = true;
      const said = await editHold(id, view.draft);
      // The row may be gone by now (it went to her), so the sentence is said aloud too.
      if (said) toast(said);
      view.errors[id] = said || '';
      if (!said) view.editing = null;
      draw();
    } else if (button.hasAttribute('data-hold-withdraw')) {
      button.disabled = true;
      const said = await withdrawHold(id);
      if (said) toast(said);
      view.errors[id] = said || '';
      draw();
    }
  });
  draw();
  return { redraw: draw, stop: off };
}
