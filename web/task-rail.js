// The slim rail beside her conversation: what runs now, from the live-work
// board, and the tasks that finished in the last hours, each with its
// headline, whether it needs the owner and whether he has opened it. The
// headlines are asked for once per report. Her own turns are on it too, from
// the turn events the moment they start and end (the board hears of them
// only at its next poll), and from the conversation her page holds for those
// before this page.

import { esc, invoke, lightSpan, sameValues } from './lib.js';
import { onTurn } from './follow.js';
import { Store, teamDisplayName, STORE_READ_EVENT, BOARD_LANDED_EVENT } from './store.js';
import { stepsHTML } from './work-steps.js';
import { hqReportName, taskRoute } from './feed.js';
import { setHTMLIfChanged } from './live-lights.js';

export const SUMMARIES_PER_CALL = 40;
// Her turns that ended this long ago or less count as finished in the last hours.
export const HER_DONE_SECS = 12 * 3600;
export const HER_DONE_SHOWN = 5;

const text = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => !text(v).trim();
const ENDED = new Set(['done', 'died']);

// The report's key "Log/Reports/<name>", which task_summaries answers under.
export function reportKey(path) {
  const name = hqReportName(path);
  return name ? `Log/Reports/${name}` : null;
}

// Her own turns: the one running now (with its steps) and the newest that
// ended in the last hours, from this page's turn events and, for those it did
// not hear, the transcript's pairs of his line and her reply. Report turns are
// the tasks' business, not hers.
export function herTurns(turns = [...heard.values()], transcript = [], nowSec = Date.now() / 1000) {
  let running = null;
  const done = new Map();
  for (const t of Array.isArray(transcript) ? transcript : []) {
    if (!t || typeof t.turn_id !== 'number' || blank(t.text)) continue;
    const d = done.get(t.turn_id) || { turnId: t.turn_id, words: '', at: 0, outcome: 'ok' };
    if (t.role === 'owner') d.words = text(t.text);
    else if (t.role === 'dovrin') d.at = Number(t.ts) || 0;
    done.set(t.turn_id, d);
  }
  for (const t of Array.isArray(turns) ? turns : []) {
    if (!t || typeof t.turnId !== 'number' || !blank(t.reportPath)) continue;
    if (t.running) {
      running = { turnId: t.turnId, words: text(t.prompt), label: text(t.label), steps: Array.isArray(t.steps) ? t.steps : [] };
      continue;
    }
    const d = done.get(t.turnId) || { turnId: t.turnId, words: '', at: 0, outcome: 'ok' };
    if (!blank(t.prompt)) d.words = text(t.prompt);
    d.at = d.at || nowSec;
    d.outcome = (t.ended && text(t.ended.outcome)) || 'ok';
    done.set(t.turnId, d);
  }
  const recent = [...done.values()]
    .filter((d) => d.words && d.at > 0 && nowSec - d.at <= HER_DONE_SECS && (!running || d.turnId !== running.turnId))
    .sort((a, b) => b.at - a.at || b.turnId - a.turnId)
    .slice(0, HER_DONE_SHOWN);
  return { running: running && running.words ? running : null, done: recent };
}

export function railRuns(live = Store.liveWork, finished = Store.finishedRuns, her = { running: null, done: [] }) {
  // The board's row for her turn says what her own row already says, later:
  // in the words the board gives it (a long or many-lined message is cut
  // there), which her turn's start names, or else in hers.
  const hers = new Set([her.running, ...her.done].filter(Boolean)
    .flatMap((t) => [t.words, text(t.label)]).map((w) => w.trim()).filter(Boolean));
  const rows = (live && Array.isArray(live.rows) ? live.rows : [])
    .filter((r) => !(r && text(r.team) === 'HQ' && hers.has(text(r.task).trim())));
  const now = rows.filter((r) => r && !ENDED.has(text(r.state)));
  const done = [];
  const seen = new Set();
  const add = (r, report) => {
    const key = reportKey(report);
    if (!key || seen.has(key)) return;
    seen.add(key);
    done.push({ key, team: text(r.team), words: text(r.title) || text(r.task), ended: text(r.ended_at) });
  };
  for (const r of rows) if (r && text(r.state) === 'done' && !blank(r.last_report)) add(r, r.last_report);
  for (const r of Array.isArray(finished) ? finished : []) if (r && !blank(r.report)) add(r, r.report);
  return { now, done, her };
}

function herName() {
  return teamDisplayName('HQ') || 'Dovrin';
}

function herNowHTML(t) {
  return `<li class="rail-row rail-now rail-her">${lightSpan('running', 'working on your message')}`
    + `<span class="rail-words"><b>${esc(herName())}</b> ${esc(t.words)}</span>`
    + stepsHTML(t.steps, 'row', 11, herName())
    + '</li>';
}

function herDoneHTML(d) {
  const stopped = d.outcome === 'cancelled' ? '<span class="tag">stopped</span>'
    : d.outcome && d.outcome !== 'ok' ? '<span class="tag warn">no answer</span>' : '';
  return `<li class="rail-row rail-done rail-her"><a href="#/dovrin" data-rail-turn="${esc(String(d.turnId))}" title="her reply in the conversation">`
    + `<span class="rail-words"><b>${esc(herName())}</b> ${esc(d.words)}</span></a>${stopped}</li>`;
}

function nowRowHTML(r) {
  const state = text(r.state);
  const who = teamDisplayName(text(r.team)) || 'a team';
  const words = text(r.title) || text(r.task) || 'working';
  return `<li class="rail-row rail-now">${lightSpan(state === 'working' ? 'running' : state, state)}`
    + `<span class="rail-words"><b>${esc(who)}</b> ${esc(words)}</span>`
    + stepsHTML(r.steps, 'row', 11, who)
    + '</li>';
}

function doneRowHTML(d, summary) {
  const s = summary || {};
  const headline = text(s.headline) || d.words || d.key.slice('Log/Reports/'.length);
  const needs = s.needs_you === true ? '<span class="tag warn">needs you</span>' : '';
  const unseen = s.seen === false ? '<span class="rail-unseen" title="not opened yet"></span>' : '';
  return `<li class="rail-row rail-done${s.closed ? ' closed' : ''}">`
    + `<a href="${esc(taskRoute(d.key.slice('Log/Reports/'.length)))}" title="${esc(d.key)}">`
    + `${unseen}<span class="rail-words">${d.team ? `<b>${esc(teamDisplayName(d.team))}</b> ` : ''}${esc(headline)}</span></a>${needs}</li>`;
}

export function taskRailHTML(summaries = new Map(), runs = railRuns()) {
  const her = runs.her || { running: null, done: [] };
  const nowRows = (her.running ? herNowHTML(her.running) : '') + runs.now.map(nowRowHTML).join('');
  const doneRows = runs.done.map((d) => doneRowHTML(d, summaries.get(d.key))).join('') + her.done.map(herDoneHTML).join('');
  const now = nowRows ? `<ul class="rail-list">${nowRows}</ul>` : '<p class="empty">Nothing running.</p>';
  const done = doneRows ? `<ul class="rail-list">${doneRows}</ul>` : '<p class="empty">Nothing finished in the last hours.</p>';
  return '<aside class="task-rail" aria-label="Work">'
    + `<h4 class="subhead">Running</h4>${now}<h4 class="subhead">Finished</h4>${done}</aside>`;
}

const summaries = new Map();
const asked = new Set();
// A count that moves on with every turn event, so a rail drawn before draws again.
let herSeen = 0;
// Her turns as their events left them, kept here: her page lets go of a turn
// once its reply is stored.
const heard = new Map();
const HEARD_KEPT = 20;
// Moves on whenever a summary comes or goes, so a rail drawn before it draws again.
let summariesSeen = 0;

async function askSummaries(keys) {
  const fresh = keys.filter((k) => !asked.has(k)).slice(0, SUMMARIES_PER_CALL);
  if (!fresh.length) return false;
  for (const k of fresh) asked.add(k);
  try {
    const answer = await invoke('task_summaries', { reports: fresh });
    for (const s of Array.isArray(answer) ? answer : []) if (s && typeof s.report === 'string') summaries.set(s.report, s);
    summariesSeen += 1;
    return true;
  } catch {
    for (const k of fresh) asked.delete(k);
    return false;
  }
}

// The owner's marks as the data folder holds them now: a task opened or closed
// on the phone, or in another window, loses its dot here too.
export async function readTaskMarks() {
  let seen;
  let closed;
  try {
    [seen, closed] = await Promise.all([invoke('read_task_seen', {}), invoke('read_task_closed', {})]);
  } catch {
    return false;
  }
  const has = (list) => new Set(Array.isArray(list) ? list.filter((k) => typeof k === 'string') : []);
  const opened = has(seen);
  const done = has(closed);
  let changed = false;
  for (const [key, s] of summaries) {
    const next = { ...s, seen: opened.has(key), closed: done.has(key) };
    if (next.seen !== s.seen || next.closed !== s.closed) {
      summaries.set(key, next);
      changed = true;
    }
  }
  if (changed) {
    summariesSeen += 1;
    paintAll();
  }
  return changed;
}

// Draws the rail into the host and keeps it current from the store until the
// host leaves the page: it draws again when a read of HQ or a late board
// lands, or a summary comes, and builds nothing while the board, the finished
// runs and the summaries are the ones it last drew.
const hosts = new Set();

function paintAll() {
  for (const paint of hosts) paint();
}

// `lines`: the conversation's lines as the page beside holds them (her page's
// own reads of the transcript), for her turns this page heard no event of.
export function mountTaskRail(host, lines = () => []) {
  if (!host) return () => {};
  let drawnFrom = null;
  const paint = () => {
    if (!host.isConnected) {
      stop();
      return;
    }
    const transcript = Array.isArray(lines()) ? lines() : [];
    const last = transcript[transcript.length - 1];
    const from = [Store.liveWork, Store.finishedRuns, summariesSeen, herSeen, `${transcript.length}:${last && last.id}`];
    if (sameValues(from, drawnFrom)) return;
    drawnFrom = from;
    const runs = railRuns(Store.liveWork, Store.finishedRuns, herTurns([...heard.values()], transcript));
    setHTMLIfChanged(host, taskRailHTML(summaries, runs));
    askSummaries(runs.done.map((d) => d.key)).then((got) => {
      if (got) paintAll();
    });
  };
  // A finished turn of hers opens her reply in the conversation beside.
  const onClick = (ev) => {
    const a = ev.target.closest && ev.target.closest('[data-rail-turn]');
    if (!a) return;
    const reply = document.querySelector(`article.turn-dovrin[data-turn="${CSS.escape(a.dataset.railTurn)}"]`);
    if (!reply) return;
    ev.preventDefault();
    reply.scrollIntoView({ block: 'center' });
  };
  host.addEventListener('click', onClick);
  const stop = () => {
    hosts.delete(paint);
    host.removeEventListener('click', onClick);
    if (hosts.size === 0) {
      window.removeEventListener(STORE_READ_EVENT, paintAll);
      window.removeEventListener(BOARD_LANDED_EVENT, paintAll);
      if (offTurns) offTurns();
      offTurns = null;
    }
  };
  if (hosts.size === 0) {
    window.addEventListener(STORE_READ_EVENT, paintAll);
    window.addEventListener(BOARD_LANDED_EVENT, paintAll);
    offTurns = onTurn((name, turn) => {
      if (name !== 'turn-started' && name !== 'turn-activity' && name !== 'turn-ended') return;
      if (!turn || typeof turn.turnId !== 'number') return;
      heard.delete(turn.turnId);
      heard.set(turn.turnId, turn);
      if (heard.size > HEARD_KEPT) heard.delete(heard.keys().next().value);
      herSeen += 1;
      paintAll();
    });
  }
  hosts.add(paint);
  paint();
  readTaskMarks();
  return stop;
}

let offTurns = null;

// Her page has read or added lines of the conversation.
export function railLinesChanged() {
  paintAll();
}

// A task the owner opened or closed: its summary is asked for again.
export function forgetSummary(key) {
  summaries.delete(key);
  asked.delete(key);
  summariesSeen += 1;
  paintAll();
}
