// The Usage screen: how much of each brain's plan is used, window by window,
// and her recent turns (when, brain and model, steps, outcome, the owner's
// words). Everything comes from what this computer already keeps.

import { esc, invoke, errText, onCoreEvent, localDate } from '../lib.js';
import { secsOf, shownPercent } from '../usage-foot.js';

export const RECENT_LIMIT = 50;
export const AFTER_TURN_MS = 300;

const BRAIN_NAMES = { viviro: 'Viviro', codex: 'Codex', gemini: 'Gemini', local: 'Local', remote: 'Remote' };
const text = (v) => (typeof v === 'string' ? v : '');

export function brainName(brain) {
  return BRAIN_NAMES[brain] || text(brain) || 'brain';
}

// The model a turn ran on as he reads it: a brain run on its own default
// names itself ("codex default"), which reads here as its default model.
export function modelWords(brain, model) {
  const m = text(model).trim();
  if (!m) return 'model not reported';
  if (/^\S+ default$/i.test(m)) return 'its default model';
  return m;
}

// Local midnight today, as Unix seconds.
export function localDayStart(now = new Date()) {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.floor(d.getTime() / 1000);
}

function whenText(value) {
  const secs = secsOf(value);
  if (!Number.isFinite(secs)) return '\u2014';
  return localDate(new Date(secs * 1000), { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function resetText(win, nowSecs) {
  const at = secsOf(win.resets_at);
  if (!Number.isFinite(at)) return '';
  if (at <= nowSecs) return 'reset since';
  return `resets ${whenText(at)}`;
}

export function windowRowHTML(win, nowSecs) {
  const pct = shownPercent(win, nowSecs);
  const n = pct === null ? 0 : Math.round(pct * 10) / 10;
  const limited = pct !== null && pct >= 100;
  return `<li class="plan-window${limited ? ' limited' : ''}">`
    + `<span class="plan-window-label">${esc(text(win.label))}</span>`
    + `<progress class="plan-window-bar" max="100" value="${esc(n)}"></progress>`
    + `<span class="plan-window-used">${esc(n)}% used</span>`
    + `<span class="plan-window-reset dim">${esc(resetText(win, nowSecs))}</span>`
    + '</li>';
}

export function brainCardHTML(rec, nowSecs) {
  const r = rec && typeof rec === 'object' ? rec : {};
  const windows = Array.isArray(r.windows) ? r.windows : [];
  const plan = text(r.plan) ? ` <span class="tag">${esc(r.plan)}</span>` : '';
  const body = windows.length ? `<ul class="plan-windows">${windows.map((w) => windowRowHTML(w, nowSecs)).join('')}</ul>` : '';
  const note = text(r.note) ? `<p class="plan-note">${esc(r.note)}</p>` : '';
  return `<div class="plan-card" data-brain="${esc(text(r.brain))}">`
    + `<h3>${esc(brainName(r.brain))}${plan}</h3>${body}${note}`
    + `<p class="plan-source dim">${esc(text(r.source))}</p></div>`;
}

export function limitsHTML(answer, error) {
  if (error) return `<p class="panel-error">Couldn't read the plan limits: ${esc(error)}</p>`;
  if (!answer) return '<p class="empty">loading…</p>';
  const now = Math.floor(Date.now() / 1000);
  const list = Array.isArray(answer.brains) ? answer.brains : [];
  return `<div class="plan-cards">${list.map((b) => brainCardHTML(b, now)).join('')}</div>`;
}

export function recentRowHTML(run) {
  const r = run && typeof run === 'object' ? run : {};
  // A stream that names no model says so, rather than leaving the column half empty.
  const model = ` <span class="dim">${esc(modelWords(r.brain, r.model))}</span>`;
  const steps = Number.isFinite(Number(r.num_turns)) && r.num_turns !== null ? esc(r.num_turns) : '\u2014';
  const outcome = r.running ? '<span class="tag warn">running</span>' : esc(text(r.outcome) || '\u2014');
  const report = r.report_turn ? ' <span class="tag">report</span>' : '';
  return `<tr data-run="${esc(text(r.run_id))}">`
    + `<td class="usage-when">${esc(whenText(r.started_at))}</td>`
    + `<td class="usage-brain">${esc(brainName(r.brain))}${model}</td>`
    + `<td class="usage-steps">${steps}</td>`
    + `<td class="usage-outcome">${outcome}${report}</td>`
    + `<td class="usage-prompt">${esc(text(r.prompt))}</td></tr>`;
}

export function recentHTML(answer, error) {
  if (error) return `<p class="panel-error">Couldn't read her turns: ${esc(error)}</p>`;
  if (!answer) return '<p class="empty">loading…</p>';
  const list = Array.isArray(answer.recent) ? answer.recent : [];
  if (!list.length) return '<p class="empty">No turns yet.</p>';
  return '<table class="usage-recent"><thead><tr><th>When</th><th>Brain and model</th><th>Steps</th><th>Outcome</th><th>Your words</th></tr></thead>'
    + `<tbody>${list.map(recentRowHTML).join('')}</tbody></table>`;
}

export function viewUsage() {
  viewUsage._pending = (root) => mountUsage(root);
  return '<div class="usage-screen">'
    + '<header class="usage-head"><h1>Usage</h1><p class="lead">How much of each plan is used, and her recent turns.</p></header>'
    + `<section class="panel usage-limits"><h2>Plan limits</h2><div class="usage-limits-body">${limitsHTML(null, null)}</div></section>`
    + `<section class="panel usage-turns"><h2>Her recent turns</h2><div class="usage-turns-body">${recentHTML(null, null)}</div></section>`
    + '</div>';
}

async function mountUsage(root) {
  const screen = root && root.querySelector('.usage-screen');
  if (!screen) return;
  const limitsBody = screen.querySelector('.usage-limits-body');
  const turnsBody = screen.querySelector('.usage-turns-body');
  let asked = 0;

  const paint = async () => {
    const mine = ++asked;
    const [limits, usage] = await Promise.all([
      invoke('read_plan_limits').then((answer) => ({ answer }), (err) => ({ error: errText(err) })),
      invoke('read_usage', { dayStart: localDayStart(), limit: RECENT_LIMIT })
        .then((answer) => ({ answer }), (err) => ({ error: errText(err) })),
    ]);
    if (mine !== asked || !screen.isConnected) return;
    limitsBody.innerHTML = limitsHTML(limits.answer, limits.error);
    turnsBody.innerHTML = recentHTML(usage.answer, usage.error);
  };

  const off = onCoreEvent('dovrin://turn-ended', () => {
    setTimeout(() => {
      if (!screen.isConnected) { off(); return; }
      paint();
    }, AFTER_TURN_MS);
  });
  await paint();
}
