// The quiet line under a reply of hers: which files that turn changed or made,
// how many commands it ran, and an Undo when the core says the turn can be put
// back. Each turn is asked about once and its answer kept, unless it was
// still running; a refusal means its run records are gone and the line stays
// empty.

import { invoke, esc, toast, errText, onCoreEvent } from './lib.js';

const answers = new Map(); // turn id -> the answer, or null when the core had no record

const str = (v) => (typeof v === 'string' ? v : '');
const nameOf = (path) => str(path).split('/').filter(Boolean).pop() || str(path);

export function turnChangesSlotHTML(turnId) {
  const id = Number(turnId);
  if (!Number.isSafeInteger(id) || id <= 0) return '';
  return `<div class="turn-changes dimmer" data-turn-changes="${id}"></div>`;
}

function filesWords(verb, files) {
  if (!files.length) return '';
  const names = files.map((f) => {
    const why = str(f.kept);
    return `<span class="turn-file" title="${esc(str(f.path) + (why ? ` (left as is: ${why})` : ''))}">${esc(nameOf(f.path))}</span>`;
  });
  return `${verb} ${names.join(', ')}`;
}

// The line for one answer; nothing when the turn touched no file and ran nothing.
export function turnChangesHTML(c) {
  if (!c || typeof c !== 'object') return '';
  const files = (Array.isArray(c.files) ? c.files : []).filter((f) => f && str(f.path));
  const commands = Number.isSafeInteger(c.commands) && c.commands > 0 ? c.commands : 0;
  if (!files.length && !commands) return '';
  const parts = [
    filesWords('changed', files.filter((f) => f.kind !== 'created')),
    filesWords('made', files.filter((f) => f.kind === 'created')),
    commands ? `ran ${commands} command${commands === 1 ? '' : 's'}` : '',
  ].filter(Boolean);
  let tail = '';
  if (c.undone === true) tail = ' · <span class="turn-undone">undone</span>';
  else if (c.can_undo === true) tail = ` <button type="button" class="btn tiny" data-turn-undo="${Number(c.turn_id)}">Undo</button>`;
  else if (files.length && str(c.no_undo)) tail = ` · <span class="turn-no-undo">${esc(c.no_undo)}</span>`;
  return `${parts.join(' · ')}${tail}`;
}

async function ask(id) {
  let answer = null;
  try {
    answer = await invoke('turn_changes', { turnId: id });
  } catch {
    answer = null;
  }
  if (answer && answer.running === true) answers.delete(id);
  else answers.set(id, answer);
  return answer;
}

function paint(slot, answer) {
  slot.innerHTML = turnChangesHTML(answer);
  slot.hidden = slot.innerHTML === '';
}

async function fill(slot, force = false) {
  const id = Number(slot.getAttribute('data-turn-changes'));
  if (!Number.isSafeInteger(id) || id <= 0) return;
  slot.setAttribute('data-filled', '');
  const answer = !force && answers.has(id) ? answers.get(id) : await ask(id);
  if (slot.isConnected) paint(slot, answer);
}

// Fills every line drawn under `root` that is not filled yet.
export function fillTurnChanges(root, force = false) {
  if (!root || !root.querySelectorAll) return;
  for (const slot of root.querySelectorAll(force ? '[data-turn-changes]' : '[data-turn-changes]:not([data-filled])')) fill(slot, force);
}

// Keeps the lines under `list` filled as replies are drawn, asks again for a
// turn when it ends, and carries out Undo; answers the function that stops it.
export function wireTurnChanges(list) {
  if (!list) return () => {};
  fillTurnChanges(list);
  const seen = new MutationObserver(() => fillTurnChanges(list));
  seen.observe(list, { childList: true, subtree: true });
  const offEnded = onCoreEvent('dovrin://turn-ended', (ev) => {
    const id = Number(ev && ev.payload && ev.payload.turn_id);
    if (!Number.isSafeInteger(id)) return;
    answers.delete(id);
    for (const slot of list.querySelectorAll(`[data-turn-changes="${id}"]`)) fill(slot, true);
  });
  const onClick = async (e) => {
    const button = e.target.closest && e.target.closest('[data-turn-undo]');
    if (!button || !list.contains(button)) return;
    const id = Number(button.getAttribute('data-turn-undo'));
    button.disabled = true;
    button.textContent = 'Undoing…';
    try {
      toast(await invoke('turn_undo', { turnId: id }));
    } catch (err) {
      toast(`Couldn't undo: ${errText(err)}`);
    }
    answers.delete(id);
    for (const slot of list.querySelectorAll(`[data-turn-changes="${id}"]`)) fill(slot, true);
  };
  list.addEventListener('click', onClick);
  return () => {
    seen.disconnect();
    list.removeEventListener('click', onClick);
    if (typeof offEnded === 'function') offEnded();
  };
}
