// The chip under a reply of hers that drew on her memory: it lists the
// passages she was shown, read afresh each time it opens, and forgets one for
// good only on a second, explicit press after the archivist has said what
// would go.

import { invoke, esc, errText } from './lib.js';

// Record ids forgotten in this window: hidden on every line at once.
const forgotten = new Set();

const str = (v) => (typeof v === 'string' ? v : '');

export function shownPassages(list) {
  return (Array.isArray(list) ? list : []).filter((p) => p && typeof p.id === 'number' && !forgotten.has(p.id));
}

function countWords(n) {
  return n === 1 ? 'one passage' : `${n} passages`;
}

// The chip for one transcript line; nothing for a line without passages.
export function ledgerChipHTML(turn) {
  if (!turn || turn.role !== 'dovrin' || typeof turn.id !== 'string' || !turn.id) return '';
  const n = shownPassages(turn.ledger).length;
  if (!n) return '';
  return `<details class="turn-ledger" data-ledger-line="${esc(turn.id)}">`
    + `<summary class="dimmer">drew on ${countWords(n)} from memory</summary>`
    + '<div class="turn-ledger-body" aria-live="polite"></div></details>';
}

export function passagesHTML(list, { armed = null, preview = '', said = '' } = {}) {
  const items = shownPassages(list);
  const head = said ? `<p class="ledger-said">${esc(said)}</p>` : '';
  if (!items.length) return head + '<p class="empty">No passage is left on this reply.</p>';
  const rows = items.map((p) => {
    const meta = [str(p.kind), str(p.source), str(p.ts)].filter(Boolean).join(' · ');
    const snippet = p.redacted ? '(kept out of view)' : str(p.snippet);
    const confirm = armed === p.id
      ? `<p class="ledger-preview">${esc(preview)}</p>`
        + `<button type="button" class="btn tiny danger" data-ledger-confirm="${p.id}">forget it</button>`
      : `<button type="button" class="btn tiny" data-ledger-forget="${p.id}">forget this</button>`;
    return `<li class="ledger-passage"><span class="ledger-meta dimmer">${esc(meta)}</span>`
      + `<span class="ledger-snippet">${esc(snippet)}</span>${confirm}</li>`;
  }).join('');
  return `${head}<ol class="ledger-passages">${rows}</ol>`;
}

// Delegated wiring of every chip under `root`, once per root.
export function wireTurnLedger(root) {
  if (!root || root.__ledgerWired) return;
  root.__ledgerWired = true;
  const held = new Map();
  const bodyOf = (chip) => chip.querySelector('.turn-ledger-body');
  const paint = (chip, view = {}) => {
    const body = bodyOf(chip);
    if (body) body.innerHTML = passagesHTML(held.get(chip.dataset.ledgerLine) || [], view);
  };
  root.addEventListener('toggle', async (ev) => {
    const chip = ev.target;
    if (!(chip instanceof HTMLElement) || !chip.matches('details.turn-ledger') || !chip.open) return;
    const id = chip.dataset.ledgerLine;
    bodyOf(chip).innerHTML = '<p class="dim">reading…</p>';
    try {
      held.set(id, await invoke('ledger_passages', { id }));
      paint(chip);
    } catch (err) {
      bodyOf(chip).innerHTML = `<p class="panel-error">${esc("Couldn't read those passages: " + errText(err))}</p>`;
    }
  }, true);
  root.addEventListener('click', async (ev) => {
    const button = ev.target.closest('[data-ledger-forget], [data-ledger-confirm]');
    const chip = button && button.closest('details.turn-ledger');
    if (!chip) return;
    const id = chip.dataset.ledgerLine;
    const confirmed = button.hasAttribute('data-ledger-confirm');
    const recordId = Number(button.getAttribute(confirmed ? 'data-ledger-confirm' : 'data-ledger-forget'));
    button.disabled = true;
    try {
      const answer = await invoke('ledger_forget', { id, recordId, confirmed });
      const output = str(answer && answer.output);
      if (!confirmed) {
        paint(chip, { armed: recordId, preview: output });
        return;
      }
      held.set(id, Array.isArray(answer && answer.remaining) ? answer.remaining : []);
      if (answer && answer.deleted) forget(root, recordId);
      paint(chip, { said: output });
    } catch (err) {
      paint(chip, { said: "Couldn't forget that: " + errText(err) });
    }
  });
}

// A forgotten record leaves every line of this window.
function forget(root, recordId) {
  forgotten.add(recordId);
  for (const chip of root.querySelectorAll('details.turn-ledger')) {
    const summary = chip.querySelector('summary');
    const list = root.__ledgerLines && root.__ledgerLines.get(chip.dataset.ledgerLine);
    const n = list ? shownPassages(list).length : null;
    if (n === 0) chip.remove();
    else if (n !== null && summary) summary.textContent = `drew on ${countWords(n)} from memory`;
  }
}

// Her page tells the chips which passages each line carries, so a forget can
// recount them without reading again.
export function noteLedgerLines(root, turns) {
  if (!root) return;
  const map = root.__ledgerLines || new Map();
  for (const t of turns || []) if (t && typeof t.id === 'string' && Array.isArray(t.ledger)) map.set(t.id, t.ledger);
  root.__ledgerLines = map;
}
