// The ledger chip under a reply (or her opening line): which past passages
// of the ledger she was shown for it, each with where it came from.

import { esc, fmtTs } from './lib.js';
import { openLocal } from './open-local.js';

const text = (v) => (typeof v === 'string' ? v : '');

function refsOf(refs) {
  return (Array.isArray(refs) ? refs : []).filter((r) => r && typeof r === 'object');
}

// A source that names a file can be opened; anything else is only shown.
export function openableSource(source) {
  const s = text(source).trim();
  return s.startsWith('/') || s.startsWith('~/') ? s : null;
}

function refHTML(r) {
  const source = text(r.source);
  const open = openableSource(source);
  const from = open
    ? `<button type="button" class="btn tiny ledger-source" data-ledger-open="${esc(open)}" title="${esc(open)}">${esc(open.split('/').filter(Boolean).pop() || open)}</button>`
    : (source ? `<span class="ledger-source dim">${esc(source)}</span>` : '');
  const words = r.redacted === true ? '<span class="dim">(kept private, not shown)</span>' : esc(text(r.snippet));
  return `<li class="ledger-ref"><span class="tag">${esc(text(r.kind) || 'note')}</span>`
    + (text(r.ts) ? ` <span class="t">${esc(fmtTs(r.ts))}</span>` : '')
    + ` ${from}<div class="ledger-snippet">${words}</div></li>`;
}

// Nothing for a line that stood on no passage.
export function ledgerChipHTML(refs, key = '') {
  const list = refsOf(refs);
  if (!list.length) return '';
  const n = list.length;
  return `<span class="ledger-chip" data-ledger-key="${esc(key)}">`
    + `<button type="button" class="tag ledger-toggle" aria-expanded="false">from ${n} past note${n === 1 ? '' : 's'}</button>`
    + `<ul class="ledger-refs" hidden>${list.map(refHTML).join('')}</ul></span>`;
}

const wired = new WeakSet();

export function wireLedgerChips(root) {
  if (!root || wired.has(root)) return;
  wired.add(root);
  root.addEventListener('click', (e) => {
    const toggle = e.target.closest && e.target.closest('.ledger-toggle');
    if (toggle) {
      const list = toggle.parentElement.querySelector('.ledger-refs');
      list.hidden = !list.hidden;
      toggle.setAttribute('aria-expanded', String(!list.hidden));
      return;
    }
    const open = e.target.closest && e.target.closest('[data-ledger-open]');
    if (open) openLocal(open.getAttribute('data-ledger-open'));
  });
}
