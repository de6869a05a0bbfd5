// "What she did" under a reply of hers: the turn's run as plain past-tense
// lines (a tool call each, with its failure and why), the guard's checks,
// and, while the tab she drove is open, a button that shows it.

import { esc, invoke, toast, errText } from './lib.js';

const text = (v) => (typeof v === 'string' ? v : '');

const KIND_MARKS = { read: 'read', run: 'ran', write: 'wrote', helper: 'helper', web: 'web', browser: 'browser', send: 'sent', other: 'other' };

// The fold under a reply; its body is read when the owner opens it.
export function runActivityHTML(turnId) {
  const id = Number(turnId);
  if (!Number.isSafeInteger(id) || id <= 0) return '';
  return `<details class="run-activity" data-run-turn="${id}"><summary>What she did</summary>`
    + '<div class="run-activity-body"><p class="dim">reading…</p></div></details>';
}

function guardLineHTML(g) {
  const verdict = text(g && g.verdict);
  const words = [text(g && g.action), text(g && g.target)].filter((w) => w.trim()).join(' ');
  const reason = text(g && g.reason);
  return `<li class="run-guard${verdict === 'deny' ? ' denied' : ''}"><span class="tag${verdict === 'deny' ? ' fail' : ''}">${esc(verdict || 'checked')}</span>`
    + ` ${esc(words || 'a tool call')}${reason ? ` <span class="dim">— ${esc(reason)}</span>` : ''}</li>`;
}

export function runActivityBodyHTML(answer) {
  const a = answer || {};
  const steps = Array.isArray(a.steps) ? a.steps : [];
  const guard = Array.isArray(a.guard) ? a.guard : [];
  const lines = steps.map((s) => `<li class="run-step run-${esc(text(s && s.kind) || 'other')}">`
    + `<span class="run-step-kind dimmer">${esc(KIND_MARKS[text(s && s.kind)] || 'other')}</span>`
    + `<span class="run-step-text">${esc(text(s && s.text))}</span>`
    + (text(s && s.error) ? `<span class="run-step-error">${esc(s.error)}</span>` : '')
    + '</li>').join('');
  const soFar = a.running === true ? ' <span class="dim">so far</span>' : '';
  const body = lines
    ? `<ol class="run-steps">${lines}</ol>`
    : `<p class="dim">${a.running === true ? 'No tool used yet.' : 'She answered without using any tools.'}</p>`;
  const checks = guard.length ? `<h4 class="subhead">Checks</h4><ul class="run-guards">${guard.map(guardLineHTML).join('')}</ul>` : '';
  const watch = typeof a.tab === 'number'
    ? `<button type="button" class="btn tiny" data-run-watch="${esc(String(a.turn_id ?? ''))}">watch</button>` : '';
  return `<div class="run-activity-head">${steps.length} step${steps.length === 1 ? '' : 's'}${soFar}${watch}</div>${body}${checks}`;
}

const wired = new WeakSet();

// One delegated pair of listeners per root.
export function wireRunActivity(root) {
  if (!root || wired.has(root)) return;
  wired.add(root);
  root.addEventListener('toggle', async (e) => {
    const fold = e.target;
    if (!fold || !fold.matches || !fold.matches('details.run-activity') || !fold.open) return;
    const body = fold.querySelector('.run-activity-body');
    try {
      const answer = await invoke('run_activity', { turnId: Number(fold.getAttribute('data-run-turn')) });
      body.innerHTML = runActivityBodyHTML(answer);
    } catch (err) {
      body.innerHTML = `<p class="dim">${esc(errText(err))}</p>`;
    }
  }, true);
  root.addEventListener('click', async (e) => {
    const b = e.target.closest && e.target.closest('[data-run-watch]');
    if (!b) return;
    e.preventDefault();
    try {
      await invoke('run_watch', { turnId: Number(b.getAttribute('data-run-watch')) });
    } catch (err) {
      toast(errText(err));
    }
  });
}
