// The slim rail beside her conversation: what runs now, from the live-work
// board, and the tasks that finished in the last hours, each with its
// headline, whether it needs the owner and whether he has opened it. The
// headlines are asked for once per report.

import { esc, invoke, lightSpan, sameValues } from './lib.js';
import { Store, teamDisplayName, STORE_READ_EVENT, BOARD_LANDED_EVENT } from './store.js';
import { stepsHTML } from './work-steps.js';
import { hqReportName, taskRoute } from './feed.js';
import { setHTMLIfChanged } from './live-lights.js';

export const SUMMARIES_PER_CALL = 40;

const text = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => !text(v).trim();
const ENDED = new Set(['done', 'died']);

// The report's key "Log/Reports/<name>", which task_summaries answers under.
export function reportKey(path) {
  const name = hqReportName(path);
  return name ? `Log/Reports/${name}` : null;
}

export function railRuns(live = Store.liveWork, finished = Store.finishedRuns) {
  const rows = live && Array.isArray(live.rows) ? live.rows : [];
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
  return { now, done };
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
  const now = runs.now.length
    ? `<ul class="rail-list">${runs.now.map(nowRowHTML).join('')}</ul>`
    : '<p class="empty">Nothing running.</p>';
  const done = runs.done.length
    ? `<ul class="rail-list">${runs.done.map((d) => doneRowHTML(d, summaries.get(d.key))).join('')}</ul>`
    : '<p class="empty">Nothing finished in the last hours.</p>';
  return '<aside class="task-rail" aria-label="Work">'
    + `<h4 class="subhead">Running</h4>${now}<h4 class="subhead">Finished</h4>${done}</aside>`;
}

const summaries = new Map();
const asked = new Set();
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

export function mountTaskRail(host) {
  if (!host) return () => {};
  let drawnFrom = null;
  const paint = () => {
    if (!host.isConnected) {
      stop();
      return;
    }
    const from = [Store.liveWork, Store.finishedRuns, summariesSeen];
    if (sameValues(from, drawnFrom)) return;
    drawnFrom = from;
    const runs = railRuns();
    setHTMLIfChanged(host, taskRailHTML(summaries, runs));
    askSummaries(runs.done.map((d) => d.key)).then((got) => {
      if (got) paintAll();
    });
  };
  const stop = () => {
    hosts.delete(paint);
    if (hosts.size === 0) {
      window.removeEventListener(STORE_READ_EVENT, paintAll);
      window.removeEventListener(BOARD_LANDED_EVENT, paintAll);
    }
  };
  if (hosts.size === 0) {
    window.addEventListener(STORE_READ_EVENT, paintAll);
    window.addEventListener(BOARD_LANDED_EVENT, paintAll);
  }
  hosts.add(paint);
  paint();
  readTaskMarks();
  return stop;
}

// A task the owner opened or closed: its summary is asked for again.
export function forgetSummary(key) {
  summaries.delete(key);
  asked.delete(key);
  summariesSeen += 1;
  paintAll();
}
