// The Overview (home) screen: greeting and weather, the brain sign-in banner, What's rolling
// (one card per project with work going) and, in a fold at the foot, the Decisions and Action
// Items cards. The live poll never rebuilds this screen (it holds text fields), so every card
// keeps itself current from the store, once a second or on its own events, and a container is
// only rewritten when its markup changed.

import { esc, mdInline, mdBlock, stripMd, invoke, onCoreEvent, toast, errText, localDate, sameValues, lightSpan, everySecond } from '../lib.js';
import { Store, loadAll, loadAsks, loadAskThreads, loadActionItems, teamDisplayName, todoPath, hqRootArg, onPollTick } from '../store.js';
import { iconCheck, iconArchive, iconClose, iconSend } from '../icons.js';
import { chunk, clampPage, pageCount, pagerHTML, pagesHTML, wirePager } from '../pager.js';
import { keepPlace } from '../scroll-hold.js';
import { wireInlineEdit, keepEditorFocus } from '../inline-edit.js';
import { reportLinkHTML as reportLink, feedRowHTML } from '../feed.js';
import { parseStamp, retryControlHTML, retryErrorHTML, startWorkingRetry } from '../working-retry.js';
import { optional, loaded } from '../optional.js';
import { clockText } from '../main/theme-rules.js';

// ---------------------------------------------------------------------------------------------
// Modules of other parts of the app. They are loaded on first use; until one has arrived, or
// when it cannot be loaded, what it draws is simply left out.

const asked = new Set();

function mod(name) {
  const m = loaded(name);
  if (!m) want(name);
  return m;
}

function want(name) {
  const p = optional(name);
  if (!asked.has(name)) {
    asked.add(name);
    p.then((m) => {
      if (!m) return;
      // What was drawn without it must be drawn again.
      workingOnLast = null;
      decisionsSig = null;
    });
  }
  return p;
}

export const OPTIONAL_MODULES = ['work-steps', 'project-chip', 'decision-text', 'ask-followup', 'action-items', 'auth', 'feed', 'weather'];

// Ask for them as soon as the page has this module, so the first draw usually has them.
if (typeof document !== 'undefined') for (const name of OPTIONAL_MODULES) want(name);

function call(name, fn, ...args) {
  const m = mod(name);
  if (!m || typeof m[fn] !== 'function') return undefined;
  try {
    return m[fn](...args);
  } catch (e) {
    console.error(`${name}.${fn}:`, e);
    return undefined;
  }
}

// ---------------------------------------------------------------------------------------------
// Small readers: a missing or wrongly typed field counts as absent.

const str = (v) => (typeof v === 'string' ? v : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const blank = (v) => !str(v).trim();
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;


function wireReports(root) {
  if (!root) return;
  const feed = mod('feed');
  if (feed && typeof feed.wireFeed === 'function') {
    try {
      feed.wireFeed(root);
    } catch (e) {
      console.error('wireFeed:', e);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Run rows of What's rolling.

export function fmtSpan(seconds) {
  let s = Number(seconds);
  if (!Number.isFinite(s) || s < 0) s = 0;
  s = Math.floor(s);
  if (s < 60) return 'under a minute';
  const mins = Math.floor(s / 60);
  if (mins < 60) return `${mins} min`;
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return m ? `${h} h ${m} min` : `${h} h`;
}

export function fmtCount(n) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '?';
  return String(Math.round(n * 10) / 10);
}

export function workLightHTML(state) {
  const st = str(state);
  let cls = st;
  if (st === 'working') cls = 'running';
  else if (st === 'checking' || st === 'held') cls = 'checking';
  return `<span class="light ${esc(cls)}" title="${esc(st)}"></span>`;
}

export function kindTagHTML(kind) {
  const k = str(kind).trim();
  return k ? `<span class="tag wo-kind" title="Kind of work">${esc(k)}</span>` : '';
}

export function plainWords(row) {
  const r = row || {};
  const title = str(r.title).trim();
  if (!title) return null;
  const points = (Array.isArray(r.points) ? r.points : []).filter((p) => !blank(p)).slice(0, 3).map((p) => p.trim());
  return { title, kind: str(r.kind), points };
}

export function runStepsHTML(row) {
  const steps = (Array.isArray(row && row.steps) ? row.steps : [])
    .filter((s) => s && !blank(s.words))
    .map((s) => ({ icon: str(s.icon) || 'terminal', words: s.words.trim() }));
  if (!steps.length) return '';
  return str(call('work-steps', 'stepsHTML', steps, 'row', 12, 'It'));
}

export function quietFor(row) {
  const q = num(row && row.quiet_secs);
  return q !== null && q >= 600;
}

export function runFilesHTML(row) {
  const files = (Array.isArray(row && row.files) ? row.files : []).filter((f) => !blank(f));
  if (!files.length) return '';
  const last = files.slice(-4);
  const names = last
    .map((f) => {
      const base = f.split('/').filter(Boolean).pop() || f;
      return `<span title="${esc(f)}">${esc(base)}</span>`;
    })
    .join(', ');
  const more = files.length - last.length;
  return `<div class="dim wo-files">Changed ${names}${more > 0 ? ` +${more}` : ''}</div>`;
}

function lastSegment(path) {
  return str(path).split(/[\\/]/).filter(Boolean).pop() || str(path);
}

function agoWords(stamp, now, word) {
  const t = parseStamp(stamp);
  if (Number.isNaN(t)) return '';
  const age = (now - t) / 1000;
  return age < 60 ? `${word} just now` : `${word} ${fmtSpan(age)} ago`;
}

function stateWords(r, busy) {
  const st = str(r.state);
  const ended = !!str(r.ended_at);
  switch (st) {
    case 'working':
      return 'working';
    case 'paused': {
      const hb = num(r.heartbeat_age_secs);
      return hb !== null ? `paused — no sign of life for ${fmtSpan(hb)}` : 'paused';
    }
    case 'waiting': {
      const on = str(r.waiting_on);
      const place = num(r.place_in_line);
      const cap = num(r.slot_cap);
      if (!on && place === null && cap !== null) return `waiting for a free run slot (${cap} running)`;
      const where = on ? `waiting on ${lastSegment(on)}` : 'waiting to start';
      return place !== null ? `${where}, number ${place} in line` : where;
    }
    case 'stalled': {
      const idle = num(r.idle_secs);
      return idle !== null ? `stalled for ${fmtSpan(idle)}` : 'stalled';
    }
    case 'merging':
      return 'finished, waiting to merge';
    case 'finishing':
      if (busy) {
        if (r.agent_running === true) {
          return ended ? 'working: reported, its agent resumed to finish' : 'working: its agent still running, off the status board';
        }
        return r.holds_lock === true ? 'working: landing its work, holding its repo' : 'working: landing its work';
      }
      if (ended) {
        if (r.agent_running === true) return 'reported, its agent resumed to finish';
        return r.holds_lock === true ? 'finished, wrapping up, still holding its repo' : 'finished, wrapping up';
      }
      return r.agent_running === true ? 'off the status board, its agent still running' : 'off the status board, still holding its repo';
    case 'checking':
      return 'no sign of life — checking';
    default:
      return st;
  }
}

function timeWords(r, busy, now) {
  const st = str(r.state);
  const el = num(r.elapsed_secs);
  const ended = str(r.ended_at);
  if (st === 'working' && el !== null) {
    const quiet = quietFor(r) ? `<span class="wo-quiet"> · nothing new for ${esc(fmtSpan(r.quiet_secs))}</span>` : '';
    return `running ${esc(fmtSpan(el))}${quiet}`;
  }
  if (st === 'waiting' && el !== null) return `waiting ${esc(fmtSpan(el))}`;
  if (st === 'stalled' && el !== null) return `started ${esc(fmtSpan(el))} ago`;
  if (st === 'finishing' && !ended && el !== null) return `started ${esc(fmtSpan(el))} ago`;
  if ((st === 'merging' || st === 'finishing') && ended) return esc(agoWords(ended, now, busy ? 'reported' : 'finished'));
  return '';
}

function reasonHTML(r) {
  const st = str(r.state);
  const pid = num(r.pid);
  const pidText = pid !== null ? ` pid ${esc(pid)}` : '';
  if (st === 'paused' && !blank(r.paused_reason)) return `waiting: ${mdInline(r.paused_reason)}`;
  if (st === 'waiting' && (!blank(r.behind_task) || num(r.behind_pid) !== null)) {
    const stalled = r.behind_stalled === true ? '<b class="warn">a stalled run, </b>' : '';
    const what = !blank(r.behind_task) ? `“${mdInline(r.behind_task)}”` : 'another run';
    const bp = num(r.behind_pid);
    return `behind ${stalled}${what}${bp !== null ? ` pid ${esc(bp)}` : ''}`;
  }
  if (st === 'stalled') {
    return `alive, but no transcript write, commit or change in its tree for ${esc(fmtSpan(r.idle_secs))}${pidText}`;
  }
  if (st === 'finishing' && r.holds_lock === true) {
    const lead = str(r.ended_at) ? 'its report is in; it' : 'its process is alive and';
    return `${lead} still holds the repo lock, so a branch landing in that repo waits for it${pidText}`;
  }
  if (st === 'merging' && !blank(r.merge_branch)) {
    const base = blank(r.merge_base) ? 'its base' : esc(r.merge_base);
    return `${esc(r.merge_branch)} lands on ${base} when the main checkout is free; HQ's drainer retries it`;
  }
  return '';
}

function progressHTML(r) {
  const p = r.progress;
  if (!p || typeof p !== 'object' || Array.isArray(p)) return '';
  const done = num(p.done);
  const of = num(p.of);
  let bar = '';
  if (done !== null && of !== null && of > 0) {
    const pct = (Math.min(1, Math.max(0, done / of)) * 100).toFixed(1);
    // A progress element rather than a styled div: inline style attributes are refused by the
    // page's policy, and it carries the progress-bar role by itself.
    bar = `<progress class="wo-bar" max="100" value="${pct}" aria-valuenow="${pct}" aria-valuemin="0" aria-valuemax="100">${pct}%</progress>`;
  }
  const note = blank(p.note) ? '' : `<p class="dim wo-pnote">${mdInline(p.note)}</p>`;
  return `<div class="wo-progress">${bar}<span class="wo-count">${esc(fmtCount(p.done))} of ${esc(fmtCount(p.of))}</span>${note}</div>`;
}

// Opened clamped tasks and batch items, for the life of the window.
const openTasks = new Set();
const openBatchItems = new Set();

function taskKey(r) {
  return `${str(r.team)}|${str(r.since)}|${str(r.task).slice(0, 60)}`;
}

function taskHTML(r) {
  const pw = plainWords(r);
  const task = str(r.task);
  const key = taskKey(r);
  const open = openTasks.has(key);
  if (pw) {
    const toggle = blank(task)
      ? ''
      : ` data-roll-task="${esc(key)}" title="${open ? 'Hide what it was asked' : 'Show what it was asked'}"`;
    const points = pw.points.length ? `<ul class="wo-points">${pw.points.map((p) => `<li>${esc(p)}</li>`).join('')}</ul>` : '';
    const asked = open && !blank(task) ? `<p class="dim wo-asked">What it was asked: ${mdInline(task)}</p>` : '';
    return `<div class="wo-title${open ? ' open' : ''}"${toggle}>${kindTagHTML(pw.kind)}<span>${esc(pw.title)}</span></div>${points}${asked}`;
  }
  if (blank(task)) return '';
  return `<p class="wo-task clamp${open ? ' open' : ''}" data-roll-task="${esc(key)}">${mdInline(task)}</p>`;
}

export function workingRowHTML(row, now, options = {}) {
  const r = row && typeof row === 'object' ? row : {};
  const st = str(r.state);
  const busy = st === 'finishing' && r.busy === true;
  const cls = busy ? 'working' : st;
  const team = str(r.team);
  const head = [
    workLightHTML(cls),
    st === 'stalled' ? '<span class="tag warn wo-pill wo-stalled">STALLED</span>' : '',
    team && options.team !== false ? `<span class="tag wo-team">${esc(teamDisplayName(team))}</span>` : '',
    `<span class="wo-state">${esc(stateWords(r, busy))}</span>`,
  ];
  const tw = timeWords(r, busy, now);
  if (tw) head.push(`<span class="dimmer wo-time">${tw}</span>`);
  if (['merging', 'finishing', 'waiting', 'checking'].includes(st) && !blank(r.last_report)) head.push(reportLink(r.last_report));
  const doing = ['working', 'stalled', 'finishing'].includes(st) ? runStepsHTML(r) + runFilesHTML(r) : '';
  const reason = reasonHTML(r);
  const note = st === 'waiting' && !blank(r.note) ? `<p class="wo-note">${esc(r.note)}</p>` : '';
  return (
    `<li class="wo-row wo-${esc(cls)}">` +
    `<div class="wo-head">${head.join('')}</div>` +
    taskHTML(r) +
    doing +
    progressHTML(r) +
    (reason ? `<p class="dim wo-reason">${reason}</p>` : '') +
    note +
    '</li>'
  );
}

function batchOf(r) {
  const b = r && r.batch;
  return b && typeof b === 'object' && !Array.isArray(b) ? b : null;
}

function batchKeyOf(r) {
  const b = batchOf(r);
  if (!b) return '';
  if (typeof b.key === 'string') return b.key;
  if (typeof b.key === 'number') return String(b.key);
  return '';
}

export function groupBatches(rows) {
  const out = [];
  const groups = new Map();
  for (const r of Array.isArray(rows) ? rows : []) {
    const key = batchKeyOf(r);
    if (!key) {
      out.push(r);
      continue;
    }
    let g = groups.get(key);
    if (!g) {
      g = { batch: true, key, items: [] };
      groups.set(key, g);
      out.push(g);
    }
    g.items.push(r);
  }
  for (const g of groups.values()) {
    g.items = g.items
      .map((r, i) => ({ r, i, n: num(batchOf(r).n) ?? 0 }))
      .sort((a, b) => a.n - b.n || a.i - b.i)
      .map((x) => x.r);
  }
  return out;
}

const BATCH_LIVE = ['working', 'paused', 'stalled', 'checking'];

function batchItemHTML(item, groupKey, isNow) {
  const st = str(item.state);
  const n = num(batchOf(item).n) ?? 0;
  const key = `${groupKey}#${n}`;
  const open = openBatchItems.has(key);
  const done = st === 'done' || st === 'merging';
  const pw = plainWords(item);
  const task = str(item.task);
  let body;
  if (pw) {
    const toggle = ` data-batch-item="${esc(key)}" title="${open ? 'Hide what it was asked' : 'Show what it was asked'}"`;
    const points = pw.points.length ? `<ul class="wo-points">${pw.points.map((p) => `<li>${esc(p)}</li>`).join('')}</ul>` : '';
    const asked = open && !blank(task) ? `<p class="dim wo-asked">What it was asked: ${mdInline(task)}</p>` : '';
    body = `<div class="wo-title${open ? ' open' : ''}"${toggle}>${kindTagHTML(pw.kind)}<span>${esc(pw.title)}</span></div>${points}${asked}`;
  } else {
    const whole = isNow || open;
    body = `<p class="wo-task clamp3${whole ? ' open' : ''}" data-batch-item="${esc(key)}"${whole ? '' : ' title="Show all of it"'}>${mdInline(task)}</p>`;
  }
  let mark = '';
  if (isNow) mark = '<span class="tag wo-pill wo-now">NOW</span>';
  else if (done) mark = `<span class="tag done wo-pill">DONE</span>${blank(item.last_report) ? '' : reportLink(item.last_report)}`;
  const cls = `wo-item${isNow ? ' wo-item-now' : ''}${done ? ' wo-item-done' : ''}`;
  return `<li class="${cls}" value="${esc(n)}"><span class="wo-n">${esc(n)}</span><div class="wo-item-body">${body}</div>${mark}</li>`;
}

export function batchBlockHTML(group, now, options = {}) {
  const items = Array.isArray(group && group.items) ? group.items : [];
  const of = Math.max(items.reduce((m, r) => Math.max(m, num(batchOf(r).of) ?? 0), 0), items.length);
  const live = items.filter((r) => BATCH_LIVE.includes(str(r.state)));
  const doneCount = items.filter((r) => (r.state === 'done' && r.unverified !== true) || r.state === 'merging').length;
  const nowItem = items.find((r) => !!batchOf(r).now && BATCH_LIVE.includes(str(r.state))) || null;
  const merging = items.some((r) => r.state === 'merging');
  let state;
  if (live.length) state = live.some((r) => r.state === 'working') ? 'working' : str(live[0].state);
  else state = merging ? 'merging' : 'done';
  const stalled = state === 'stalled';
  const words = [`batch of ${of} request${of === 1 ? '' : 's'}`];
  if (stalled) {
    const first = live.find((r) => r.state === 'stalled');
    const idle = num(first && first.idle_secs);
    words.push(idle !== null ? `stalled for ${esc(fmtSpan(idle))}` : 'stalled');
  }
  if (merging && !live.length) words.push('finished, waiting to merge');
  if (nowItem) words.push(`on item <b>${esc(num(batchOf(nowItem).n) ?? 0)}</b>`);
  else if (live.length && !stalled) words.push('working through them');
  if (doneCount > 0) words.push(`${doneCount} done`);
  const lead = live[0] || items[0] || {};
  let tw = '';
  const el = num(lead.elapsed_secs);
  if (live.length && el !== null) tw = stalled ? `started ${fmtSpan(el)} ago` : `running ${fmtSpan(el)}`;
  else if (!live.length && str(lead.ended_at)) tw = agoWords(lead.ended_at, now, 'ended');
  const team = str(items[0] && items[0].team);
  const head = [
    workLightHTML(state),
    !live.length && !merging ? '<span class="tag done wo-pill wo-done-pill">DONE</span>' : '',
    team && options.team !== false ? `<span class="tag wo-team">${esc(teamDisplayName(team))}</span>` : '',
    `<span class="wo-state">${words.join(' · ')}</span>`,
    tw ? `<span class="dimmer wo-time">${esc(tw)}</span>` : '',
  ].join('');
  let steps = '';
  if (live.length) {
    const withSteps = [nowItem, ...live].find((r) => r && Array.isArray(r.steps) && r.steps.some((s) => s && !blank(s.words)));
    if (withSteps) steps = runStepsHTML(withSteps);
  }
  const list = items.map((r) => batchItemHTML(r, str(group.key), r === nowItem)).join('');
  return `<li class="wo-row wo-batch wo-${esc(state)}"><div class="wo-head">${head}</div>${steps}<ol class="wo-items">${list}</ol></li>`;
}

export function workingNoteHTML(rows) {
  const c = { w: 0, paused: 0, stalled: 0, waiting: 0, finishing: 0, merging: 0, checking: 0, held: 0, died: 0, done: 0, unchecked: 0 };
  for (const r of Array.isArray(rows) ? rows : []) {
    const st = str(r && r.state);
    if (st === 'working' || (st === 'finishing' && r.busy === true)) c.w += 1;
    else if (st === 'done') {
      if (r.unverified === true) c.unchecked += 1;
      else c.done += 1;
    } else if (st in c) c[st] += 1;
  }
  const parts = [];
  if (c.w) parts.push(`<b>${c.w}</b> working`);
  if (c.paused) parts.push(`${c.paused} paused`);
  if (c.stalled) parts.push(`<b class="warn">${c.stalled}</b> stalled`);
  if (c.waiting) parts.push(`${c.waiting} waiting`);
  if (c.finishing) parts.push(`${c.finishing} wrapping up`);
  if (c.merging) parts.push(`${c.merging} waiting to merge`);
  if (c.checking) parts.push(`${c.checking} checking`);
  if (c.held) parts.push(`${c.held} held (disk full)`);
  if (c.died) parts.push(`${c.died} died`);
  if (c.unchecked) parts.push(`${c.unchecked} finished · not checked`);
  if (c.done) parts.push(`${c.done} done`);
  return parts.join(' · ');
}

let rollTasksWired = false;
let batchItemsWired = false;

function toggleOpen(ev, attr, set) {
  const t = ev.target;
  const el = t && typeof t.closest === 'function' ? t.closest(`[${attr}]`) : null;
  if (!el) return;
  const link = t.closest('a');
  if (link && el.contains(link)) return;
  const key = el.getAttribute(attr) || '';
  if (set.has(key)) set.delete(key);
  else set.add(key);
  el.classList.toggle('open');
  // Show the opened text now, not at the next tick.
  workingOnLast = null;
  if (workingCheck) workingCheck();
}

export function wireRollTasks() {
  if (rollTasksWired || typeof document === 'undefined') return;
  rollTasksWired = true;
  document.addEventListener('click', (ev) => toggleOpen(ev, 'data-roll-task', openTasks));
}

export function wireBatchItems() {
  if (batchItemsWired || typeof document === 'undefined') return;
  batchItemsWired = true;
  document.addEventListener('click', (ev) => toggleOpen(ev, 'data-batch-item', openBatchItems));
}

// ---------------------------------------------------------------------------------------------
// Project cards of What's rolling.

export const ROLL_DONE_SHOWN = 3;
export const ROLL_KEEP_CARDS = 4;
export const ROLL_DENSE_AT = 5;
export const ROLL_BUSY_TASKS = 3;
export const ROLLING_STATES = ['working', 'paused', 'stalled', 'checking', 'waiting', 'finishing', 'merging'];

const rolling = (r) => ROLLING_STATES.includes(str(r && r.state));

export function onWorkingCard(row) {
  const r = row || {};
  if (r.state === 'waiting' && !str(r.waiting_on) && num(r.place_in_line) === null && num(r.slot_cap) === null) return false;
  if (r.state === 'checking' && !blank(r.note)) return false;
  return true;
}

const baseName = (p) => str(p).split(/[\\/]/).pop();

export function finishedRunRows(finished, boardRows) {
  const known = new Set(
    (Array.isArray(boardRows) ? boardRows : []).map((r) => (r && !blank(r.last_report) ? baseName(r.last_report) : '')).filter(Boolean),
  );
  const out = [];
  for (const f of Array.isArray(finished) ? finished : []) {
    if (!f || blank(f.report)) continue;
    if (known.has(baseName(f.report))) continue;
    out.push({
      team: str(f.team),
      project: str(f.project) || null,
      task: str(f.task),
      state: 'done',
      since: str(f.started_at) || null,
      elapsed_secs: num(f.elapsed_secs),
      ended_at: f.ended_at,
      last_report: f.report,
      title: f.title,
      kind: f.kind,
      points: f.points,
    });
  }
  return out;
}

export function rollingKey(item) {
  const first = item && item.batch === true ? item.items[0] || {} : item || {};
  const project = str(first.project).trim();
  return project ? `p:${project}` : `t:${str(first.team)}`;
}

function endedMs(r) {
  const t = parseStamp(r && r.ended_at);
  return Number.isNaN(t) ? -Infinity : t;
}

function byNewestEnded(a, b) {
  return endedMs(b) - endedMs(a);
}

function newCard(key, item, idle) {
  const first = item && item.batch === true ? item.items[0] || {} : item || {};
  const project = key.startsWith('p:') ? key.slice(2) : null;
  return { key, project, team: str(first.team), items: [], done: [], idle };
}

export function rollingGroups(rows, finished) {
  const grouped = groupBatches(rows);
  const cards = [];
  const byKey = new Map();
  const setAside = [];
  for (const it of grouped) {
    const live = it.batch === true ? it.items.some(rolling) : rolling(it);
    if (!live) {
      setAside.push(it);
      continue;
    }
    const key = rollingKey(it);
    let card = byKey.get(key);
    if (!card) {
      card = newCard(key, it, false);
      byKey.set(key, card);
      cards.push(card);
    }
    card.items.push(it);
  }
  const ended = [];
  for (const it of setAside) {
    for (const r of it.batch === true ? it.items : [it]) if (!rolling(r)) ended.push(r);
  }
  const endedAll = ended.concat(finishedRunRows(finished, rows));
  const idle = [];
  const idleByKey = new Map();
  for (const r of endedAll) {
    const key = rollingKey(r);
    const live = byKey.get(key);
    if (live) {
      live.done.push(r);
      continue;
    }
    let card = idleByKey.get(key);
    if (!card) {
      card = newCard(key, r, true);
      idleByKey.set(key, card);
      idle.push(card);
    }
    card.done.push(r);
  }
  for (const c of cards) c.done.sort(byNewestEnded);
  for (const c of idle) c.done.sort(byNewestEnded);
  idle.sort((a, b) => byNewestEnded(a.done[0], b.done[0]));
  return { cards, idle, finished: endedAll };
}

function endedState(r) {
  return r.state === 'died' || r.state === 'held' ? r.state : 'done';
}

export function rollDoneHTML(row, now) {
  const r = row || {};
  const st = endedState(r);
  const pw = plainWords(r);
  const task = str(r.task);
  // A run that could not do its work says why in a sentence of its own.
  const failed = st === 'died' && str(r.died_how) === 'failed';
  const lead = failed ? '<b>failed </b>' : st === 'died' ? '<b>died </b>' : st === 'held' ? '<b>disk full </b>' : '';
  const what = pw ? esc(pw.title) : !blank(task) ? mdInline(task) : 'a run';
  const when = agoWords(r.ended_at, now, '').trim();
  const parts = [
    workLightHTML(st),
    pw ? kindTagHTML(pw.kind) : '',
    `<span class="roll-done-text" title="${esc(stripMd(task))}">${lead}${what}</span>`,
    when ? `<span class="dimmer roll-done-when">${esc(when)}</span>` : '',
    st === 'done' && !blank(r.last_report) ? reportLink(r.last_report) : '',
    st === 'died' ? retryControlHTML(r) : '',
  ];
  const err = st === 'died' ? retryErrorHTML(r) : '';
  const why = failed && !blank(r.died_reason) ? `<p class="dim roll-done-why">${esc(r.died_reason)}</p>` : '';
  return `<li class="roll-done roll-done-${st}"><div class="roll-done-line">${parts.join('')}</div>${why}${err}</li>`;
}

// "Garden-app", "Garden" and "GARDEN" are one name.
export function sameName(a, b) {
  const norm = (s) =>
    str(s)
      .toLowerCase()
      .replace(/[-_ ]?app$/, '')
      .replace(/[^\p{L}\p{N}]/gu, '');
  const x = norm(a);
  return x !== '' && x === norm(b);
}

function cardLabel(card) {
  if (card.project) {
    const label = call('project-chip', 'projectLabel', card.project);
    if (label && typeof label === 'object' && str(label.name)) {
      const href = str(label.href);
      return { name: label.name, href: href.startsWith('#/') ? href : null };
    }
    const own = Store.projectIndex && str(Store.projectIndex.hq_slug);
    return { name: own && own === card.project ? 'Dovrin' : card.project, href: null };
  }
  return { name: card.team ? teamDisplayName(card.team) : 'Unassigned', href: null };
}

function nameHTML(label) {
  const inner = esc(label.name);
  return label.href ? `<a class="roll-name" href="${esc(label.href)}">${inner}</a>` : `<span class="roll-name">${inner}</span>`;
}

function cardRows(card) {
  return card.items.flatMap((it) => (it.batch === true ? it.items : [it]));
}

export function cardLiveCount(card) {
  if (!card || card.idle || card.pause) return 0;
  return cardRows(card).filter(rolling).length;
}

function leadState(card) {
  const rows = cardRows(card);
  if (rows.some((r) => r.state === 'working' || r.busy === true)) return 'working';
  for (const st of ['stalled', 'paused', 'checking', 'finishing', 'waiting', 'merging']) {
    if (rows.some((r) => r.state === st)) return st;
  }
  return 'checking';
}

export function rollingCardHTML(card, now) {
  const label = cardLabel(card);
  const done = card.done.slice(0, ROLL_DONE_SHOWN).map((r) => rollDoneHTML(r, now)).join('');
  const doneList = done ? `<ul class="roll-dones">${done}</ul>` : '';
  if (card.idle) {
    const newest = card.done[0] || {};
    const t = parseStamp(newest.ended_at);
    const word = endedState(newest) === 'died' ? 'failed' : 'finished';
    let when = word;
    if (!Number.isNaN(t)) when = (now - t) / 1000 < 60 ? `${word} just now` : `${word} ${fmtSpan((now - t) / 1000)} ago`;
    return (
      `<article class="card roll-card roll-idle" data-roll-key="${esc(card.key)}">` +
      `<header class="roll-head">${workLightHTML(endedState(newest))}${nameHTML(label)}<span class="dim roll-count">${esc(when)}</span></header>` +
      `${doneList}</article>`
    );
  }
  const lead = leadState(card);
  const n = cardLiveCount(card);
  const showTeam = !!card.project && cardRows(card).some((r) => str(r.team) && !sameName(teamDisplayName(r.team), label.name));
  const opts = { team: showTeam };
  const rows = card.items.map((it) => (it.batch === true ? batchBlockHTML(it, now, opts) : workingRowHTML(it, now, opts))).join('');
  return (
    `<article class="card roll-card roll-${esc(lead)}" data-roll-key="${esc(card.key)}">` +
    `<header class="roll-head">${workLightHTML(lead)}${nameHTML(label)}<span class="dim roll-count">${n} task${n === 1 ? '' : 's'}</span></header>` +
    `<ul class="roll-rows">${rows}</ul>${doneList}</article>`
  );
}

export function rollingLayout(cards, liveCount) {
  const list = Array.isArray(cards) ? cards : [];
  if (list.length < ROLL_DENSE_AT) return { wide: list.slice(), rest: [] };
  const count = (c) => Number(liveCount(c)) || 0;
  const busy = new Set(list.filter((c) => count(c) >= ROLL_BUSY_TASKS));
  if (!busy.size) return { wide: [], rest: list.slice() };
  if (busy.size % 2 === 1 && busy.size < list.length) {
    let best = null;
    for (const c of list) if (!busy.has(c) && (best === null || count(c) > count(best))) best = c;
    if (best) busy.add(best);
  }
  return { wide: list.filter((c) => busy.has(c)), rest: list.filter((c) => !busy.has(c)) };
}

export function brainPauseRowHTML(pause) {
  if (!pause || blank(pause.text)) return '';
  const provider = str(pause.provider);
  let control = '';
  let under = '';
  if (pause.paste) {
    control = str(call('auth', 'pendingActionsHTML', provider, { cls: 'btn tiny' }));
    under = str(call('auth', 'pastePanelHTML', pause.paste, { compact: true }));
  } else if (pause.canSignIn === true) {
    control = `<button class="btn tiny" type="button" data-auth-action="sign-in" data-provider="${esc(provider)}">Sign in to ${esc(provider)}</button>`;
  }
  return (
    '<li class="wo-row wo-paused">' +
    `<div class="wo-head">${workLightHTML('paused')}<span class="tag wo-team">Dovrin</span><span class="wo-state">${esc(pause.text)}</span>${control}</div>` +
    `${under}</li>`
  );
}

function pauseCardHTML(pause) {
  return (
    '<article class="card roll-card roll-paused roll-pause-card">' +
    `<header class="roll-head">${workLightHTML('paused')}<span class="roll-name">Dovrin</span></header>` +
    `<ul class="roll-rows">${brainPauseRowHTML(pause)}</ul></article>`
  );
}

export function diskFullNoticeHTML(liveWork) {
  const d = liveWork && liveWork.disk_full;
  if (!d || typeof d !== 'object' || Array.isArray(d)) return '';
  const free = str(d.free).trim();
  const words = free ? `disk full: ${esc(free)} free, nothing will start` : 'disk full: almost no space left, nothing will start';
  return `<div class="roll-disk-full" role="status"><span class="tag warn">DISK FULL</span> ${words}</div>`;
}

function workingRows(liveWork) {
  const all = liveWork && Array.isArray(liveWork.rows) ? liveWork.rows : [];
  return all.filter((r) => r && typeof r === 'object' && onWorkingCard(r));
}

// Whether the card shows a time: only a project card does (its runs' ages and
// ends); the pause card, the counts and the notices do not.
export function workingOnDrawsTime(liveWork, finished) {
  const rows = workingRows(liveWork);
  return rows.length > 0 || finishedRunRows(finished, rows).length > 0;
}

export function workingOnCardHTML(liveWork, now, pause, finished, reading = false) {
  const rows = workingRows(liveWork);
  const g = rollingGroups(rows, finished);
  const hasPause = !!(pause && !blank(pause.text));
  const live = (hasPause ? [{ pause: true }] : []).concat(g.cards);
  const room = Math.max(0, ROLL_KEEP_CARDS - live.length);
  const shown = live.concat(g.idle.slice(0, room));
  const draw = (c) => (c.pause ? pauseCardHTML(pause) : rollingCardHTML(c, now));
  let grids;
  if (!shown.length) grids = reading && !liveWork ? '<p class="empty">reading what is running…</p>' : '<p class="empty">nothing running</p>';
  else {
    const { wide, rest } = rollingLayout(shown, cardLiveCount);
    grids = '';
    if (wide.length) grids += `<div class="roll-grid roll-wide">${wide.map(draw).join('')}</div>`;
    if (rest.length) grids += `<div class="roll-grid roll-dense ${rest.length >= 3 ? 'roll-three' : 'roll-two'}">${rest.map(draw).join('')}</div>`;
  }
  const counts = workingNoteHTML(hasPause ? rows.concat([{ state: 'paused' }]) : rows);
  const note = counts ? `${plural(g.cards.length, 'project')} · ${counts}` : '';
  const boardError = Store.statusError ? `<div class="panel-error">Could not read STATUS.json: ${esc(Store.statusError)}</div>` : '';
  const stale = staleTeamsHTML(Store.status, now, staleAfterSecs);
  return `<section class="panel working-on" id="workingOnCard">${panelHeadHTML("What's rolling", note)}${boardError}${stale}${diskFullNoticeHTML(liveWork)}${grids}</section>`;
}

// The age after which a team's word on the board is shown as stale; the
// core says it once (null until it has).
let staleAfterSecs = null;

function readStaleAge() {
  if (staleAfterSecs !== null) return;
  invoke('stale_after_secs').then((secs) => {
    if (Number.isSafeInteger(secs) && secs > 0) staleAfterSecs = secs;
    refreshWorkingOn();
  }).catch(() => {});
}

// Pure: the teams STATUS.json says are running whose last word (heartbeat,
// else since) is older than `staleSecs` at `now` (milliseconds).
export function staleTeams(status, now, staleSecs) {
  const teams = status && typeof status === 'object' && status.teams && typeof status.teams === 'object' ? status.teams : {};
  if (!Number.isFinite(staleSecs) || staleSecs <= 0) return [];
  const out = [];
  for (const [key, t] of Object.entries(teams)) {
    if (!t || typeof t !== 'object' || str(t.state) !== 'running') continue;
    const at = parseStamp(str(t.heartbeat) || str(t.since));
    if (Number.isNaN(at)) continue;
    const age = (now - at) / 1000;
    if (age > staleSecs) out.push({ key, name: teamDisplayName(key), age });
  }
  return out;
}

export function staleTeamsHTML(status, now, staleSecs) {
  const list = staleTeams(status, now, staleSecs);
  if (!list.length) return '';
  return `<ul class="wo-stale">${list.map((t) => `<li>${lightSpan('stale', 'stale')} `
    + `<b>${esc(t.name)}</b> <span class="dim">says running, but has not updated in ${esc(fmtSpan(t.age))}</span></li>`).join('')}</ul>`;
}

function currentPause() {
  const auth = mod('auth');
  if (!auth || typeof auth.brainPause !== 'function' || typeof auth.authSnapshot !== 'function') return null;
  try {
    return auth.brainPause(auth.authSnapshot());
  } catch {
    return null;
  }
}

function currentWorkingOnHTML(pause = currentPause()) {
  return workingOnCardHTML(Store.liveWork, Date.now(), pause, Store.finishedRuns, Store.liveWorkLate);
}

// What a card without times is drawn from; null where the sign-in module's
// own state draws part of it (a code being pasted).
function workingOnInputs(pause) {
  if (pause && pause.paste) return null;
  return [Store.liveWork, Store.finishedRuns, Store.liveWorkLate, Store.statusError, Store.status, staleAfterSecs,
    pause ? pause.text : null, pause ? pause.provider : null, pause ? pause.canSignIn : null];
}

// Cleared with workingOnLast wherever the card must be drawn again.
let workingOnLast = null;
let workingOnFrom = null;
let workingTimer = null;
let workingCheck = null;

// Draws the card now, as its next look would.
export function refreshWorkingOn() {
  if (workingCheck) workingCheck();
}

export function mountWorkingOn(root) {
  if (workingTimer) workingTimer();
  workingTimer = null;
  const check = () => {
    const el = document.getElementById('workingOnCard');
    if (!el || (root && !root.contains(el))) {
      if (workingCheck === check) {
        if (workingTimer) workingTimer();
        workingTimer = null;
        workingCheck = null;
      }
      return;
    }
    // A card that shows no time draws the same from the same data: the look
    // builds nothing then, which keeps an idle window from churning its heap.
    const pause = currentPause();
    const from = workingOnInputs(pause);
    if (workingOnLast !== null && sameValues(from, workingOnFrom)) return;
    const html = currentWorkingOnHTML(pause);
    // A team the board says is running may go stale with no new data.
    const ages = staleAfterSecs !== null && staleTeams(Store.status, Date.now(), 1).length > 0;
    workingOnFrom = from && !ages && !workingOnDrawsTime(Store.liveWork, Store.finishedRuns) ? from : null;
    if (html === workingOnLast) return;
    workingOnLast = html;
    const active = document.activeElement;
    const focusReport = active && el.contains(active) ? active.getAttribute('data-open-report') : null;
    const box = call('auth', 'codeBoxState');
    keepPlace(root, () => {
      el.outerHTML = html;
    });
    const fresh = document.getElementById('workingOnCard');
    wireReports(fresh);
    if (box) call('auth', 'restoreCodeBox', box);
    if (focusReport !== null && fresh) {
      const link = Array.from(fresh.querySelectorAll('[data-open-report]')).find((a) => a.getAttribute('data-open-report') === focusReport);
      if (link) link.focus({ preventScroll: true });
    }
  };
  workingCheck = check;
  workingTimer = everySecond(check);
  return check;
}

// ---------------------------------------------------------------------------------------------
// Decisions card.

export const GO_WITH_IT_REPLY = 'go with the recommendation';
const SETTLED = ['answered', 'handled', 'held'];
const SETTLED_WORDS = { answered: 'answered', handled: 'dismissed', held: 'held' };

let decisionsPage = 0;
let decisionsSig = null;
let decisionsInFlight = 0;
let decisionsUnsubs = [];
let decisionsTimer = null;
// A refusal stays under its entry until the next attempt, across redraws of the card.
const decisionErrors = new Map();
// What the owner typed under an entry (and whether its dismiss form is open) stays until it is
// sent or cancelled: any redraw, the card's own or the screen's poll, draws it back.
const decisionDrafts = new Map();

function draftOf(id) {
  return decisionDrafts.get(id) || { reply: '', why: '', open: false };
}

function setDraft(id, change) {
  const d = { ...draftOf(id), ...change };
  if (!d.reply && !d.why && !d.open) decisionDrafts.delete(id);
  else decisionDrafts.set(id, d);
}

export function canActOnAsk(ask, curated) {
  return curated === true && !!ask && typeof ask.id === 'string' && !!ask.id && !ask.id.startsWith('a-asks-') && ask.state === 'open';
}

// The listed entries: the owner's flagged TODO.md lines first, in file order, then the asks
// still to settle in the decision order.
export function decisionEntries(todos, asks, sortAsks) {
  const out = [];
  (Array.isArray(todos) ? todos : []).forEach((t, index) => {
    if (t && t.decision === true && t.checked === false) {
      out.push({ source: 'todo', index, text: str(t.text), project: str(t.project) });
    }
  });
  const items = (asks && Array.isArray(asks.items) ? asks.items : []).filter((a) => a && !SETTLED.includes(a.state));
  let ordered = items;
  if (typeof sortAsks === 'function') {
    try {
      ordered = sortAsks(items) || items;
    } catch {
      ordered = items;
    }
  }
  for (const a of ordered) out.push({ source: 'ask', ask: a });
  return out;
}

function currentEntries() {
  const dt = mod('decision-text');
  return decisionEntries(Store.todos, Store.asks, dt && dt.sortAsks);
}

export function decisionsNoteHTML() {
  const n = currentEntries().length;
  return n ? `<b>${n}</b> waiting` : '';
}

export function stoppedRowsHTML(queueRows) {
  const n = (Array.isArray(queueRows) ? queueRows : []).filter(
    (q) => q && str(q.status).trim().toLowerCase() === 'needs-owner' && q.dismissed !== true,
  ).length;
  if (!n) return '<p class="empty">Nothing waiting on you.</p>';
  const words = n === 1 ? `${n} queue row stopped and waits on you` : `${n} queue rows stopped and wait on you`;
  return `<p class="empty">No decisions waiting. ${words} · <a href="#/queue">open Queue</a></p>`;
}

// What the signature is made from: one list, so the look's memo and the
// signature cannot come to read different records.
function decisionsInputs() {
  return [Store.asks, Store.asksError, Store.todoError, Store.queueError, Store.todos, Store.askThreads];
}

let decisionsFrom = null;

export function decisionsSignature() {
  const [asks, asksError, todoError, queueError, todos, threads] = decisionsInputs();
  const flagged = decisionEntries(todos, null).map((e) => [e.index, e.text, e.project]);
  return JSON.stringify([asks, asksError, todoError, queueError, flagged, threads]);
}

function splitText(text) {
  const dt = mod('decision-text');
  if (dt && typeof dt.splitDecision === 'function') {
    try {
      const s = dt.splitDecision(text);
      if (s && typeof s === 'object') return s;
    } catch {
      /* shown as written */
    }
  }
  return { question: text, why: [], recommend: [], labelled: false };
}

function projectChip(tag) {
  if (blank(tag)) return '';
  const chip = call('project-chip', 'projectChipHTML', tag);
  return typeof chip === 'string' ? chip : `<span class="tag ptag">${esc(tag)}</span>`;
}

function askControlsHTML(id) {
  const draft = draftOf(id);
  return (
    '<form class="queue-composer decision-form decision-answer" data-decision-form="answer" data-own-wiring novalidate>' +
    `<input type="text" class="decision-reply" name="reply" placeholder="reply…" required autocomplete="off" value="${esc(draft.reply)}">` +
    `<button type="submit" class="btn accent tiny icon-btn" title="answer (enter)" aria-label="answer">${iconSend(12)}</button>` +
    `<button type="button" class="btn tiny icon-btn" data-decision-dismiss-open title="dismiss without answering: asks why first">${iconArchive(12)} Dismiss</button>` +
    '</form>' +
    `<form class="queue-composer decision-form decision-dismiss" data-decision-form="dismiss" data-own-wiring novalidate${draft.open ? '' : ' hidden'}>` +
    `<input type="text" class="decision-why" name="why" placeholder="why? (optional) — Enter confirms, Esc cancels" autocomplete="off" value="${esc(draft.why)}">` +
    `<button type="submit" class="btn tiny icon-btn" title="confirm dismiss (enter)" aria-label="confirm dismiss">${iconCheck(12)}</button>` +
    `<button type="button" class="btn tiny icon-btn" data-decision-dismiss-cancel title="cancel (esc)" aria-label="cancel">${iconClose(12)}</button>` +
    '</form>' +
    '<p class="panel-error decision-error" role="alert" hidden></p>'
  );
}

function withError(controls, id) {
  const msg = decisionErrors.get(id);
  if (!msg) return controls;
  return controls.replace(
    '<p class="panel-error decision-error" role="alert" hidden></p>',
    `<p class="panel-error decision-error" role="alert">${esc(msg)}</p>`,
  );
}

function askEntryHTML(ask, curated) {
  const text = str(ask.text);
  const act = canActOnAsk(ask, curated);
  const sp = splitText(text);
  let body;
  if (!sp.labelled) body = `<div class="decision-q">${mdInline(text)}</div>`;
  else {
    const q = str(sp.question).trim() ? `<div class="decision-q">${mdInline(sp.question)}</div>` : '';
    const why = (Array.isArray(sp.why) ? sp.why : [])
      .map((w) => `<div class="decision-why"><span class="sc-label">Why it matters</span> ${mdInline(w)}</div>`)
      .join('');
    const recs = Array.isArray(sp.recommend) ? sp.recommend : [];
    let rec = '';
    if (recs.length) {
      const go = act
        ? `<button type="button" class="btn accent tiny icon-btn decision-go" data-decision-go title="${esc(`go with it: answers “${GO_WITH_IT_REPLY}”`)}" aria-label="go with the recommendation">${iconCheck(12)} go with it</button>`
        : '';
      const lines = recs.map((r) => `<div><span class="sc-label">Recommend</span> ${mdInline(r)}</div>`).join('');
      rec = `<div class="decision-rec"><div class="decision-rec-lines">${lines}</div>${go}</div>`;
    }
    body = q + why + rec;
  }
  const meta = [
    projectChip(ask.project),
    blank(ask.team) ? '' : `<span class="tag">${esc(teamDisplayName(ask.team))}</span>`,
    ask.state !== 'open' && !blank(ask.state) ? `<span class="tag warn">${esc(ask.state)}</span>` : '',
    blank(ask.report) ? '' : reportLink(ask.report),
    str(call('ask-followup', 'askFollowupHTML', str(ask.id), text, Store.askThreads)),
  ].join('');
  return (
    `<div class="decision" data-ask-id="${esc(str(ask.id))}">${body}` +
    (meta ? `<div class="decision-meta">${meta}</div>` : '') +
    (act ? withError(askControlsHTML(str(ask.id)), str(ask.id)) : '') +
    '</div>'
  );
}

function todoEntryHTML(e) {
  const chip = projectChip(e.project);
  return (
    `<div class="decision decision-todo" data-todo-index="${e.index}">` +
    `<label class="decision-check"><input type="checkbox" data-decision-todo="${e.index}"><span class="decision-text">${mdInline(e.text)}</span></label>` +
    (chip ? `<div class="decision-meta">${chip}</div>` : '') +
    '</div>'
  );
}

export function decisionsCardHTML() {
  const entries = currentEntries();
  const curated = !!(Store.asks && Store.asks.curated === true);
  const errs = [];
  if (Store.asksError) errs.push(`<div>Could not read the teams' asks: ${esc(Store.asksError)}</div>`);
  if (Store.todoError) errs.push(`<div>TODO.md read error: ${esc(Store.todoError)}</div>`);
  if (Store.queueError) errs.push(`<div>Could not read the queue: ${esc(Store.queueError)}</div>`);
  const errLine = errs.length ? `<div class="panel-error decisions-error">${errs.join('')}</div>` : '';
  const fallback =
    Store.asks && Store.asks.curated !== true
      ? '<p class="dim decisions-fallback">None of these was put here by hand yet: they are the questions your teams\' reports left open for you.</p>'
      : '';
  const pages = pageCount(entries.length);
  decisionsPage = clampPage(decisionsPage, pages);
  let list;
  if (!entries.length) list = `<h4 class="subhead">Awaiting you</h4>${stoppedRowsHTML(Store.queue)}`;
  else {
    const bodies = chunk(entries).map((page) =>
      page.map((e) => (e.source === 'todo' ? todoEntryHTML(e) : askEntryHTML(e.ask, curated))).join(''),
    );
    list =
      `<div class="subhead-row"><h4 class="subhead">Awaiting you</h4>${pagerHTML(decisionsPage, pages, entries.length, 'decision')}</div>` +
      pagesHTML(bodies, decisionsPage);
  }
  decisionsSig = decisionsSignature();
  return (
    '<section class="panel decisions" id="decisionsCard" tabindex="0" aria-label="Decisions — left and right arrow keys change page">' +
    panelHeadHTML('Decisions', decisionsNoteHTML()) +
    errLine +
    fallback +
    `<div id="decisionsPager" class="decisions-pager">${list}</div>` +
    '</section>'
  );
}

function setEntryBusy(entry, busy) {
  for (const c of entry.querySelectorAll('button, input')) c.disabled = busy;
}

function showEntryError(entry, text) {
  const line = entry && entry.isConnected ? entry.querySelector('.decision-error') : null;
  if (line) {
    line.textContent = text;
    line.hidden = false;
  } else toast(text);
}

// After a refusal: was the ask settled elsewhere while this card still showed it open?
async function settledElsewhere(id, error) {
  try {
    await loadAsks();
  } catch {
    return null;
  }
  if (Store.asksError) return null;
  const payload = Store.asks;
  if (!payload || payload.curated !== true) return null;
  const found = (Array.isArray(payload.items) ? payload.items : []).find((a) => a && a.id === id);
  if (found && found.state === 'open') return null;
  return settledWord(found ? found.state : null, errText(error));
}

export function settledWord(state, refusal) {
  let st = str(state);
  if (!st) {
    const m = /is already ([^\s;,.]+)/.exec(str(refusal));
    st = m ? m[1] : '';
  }
  if (!st) return 'settled';
  return SETTLED_WORDS[st] || st;
}

async function runDecisionCommand(entry, kind, id, text, rerender) {
  const answer = kind === 'answer';
  setEntryBusy(entry, true);
  const err = entry.querySelector('.decision-error');
  if (err) err.hidden = true;
  decisionErrors.delete(id);
  decisionsInFlight += 1;
  let result;
  try {
    result = answer ? await invoke('asks_answer', { ...hqRootArg(), id, reply: text }) : await invoke('asks_dismiss', { ...hqRootArg(), id, why: text });
  } catch (e) {
    const word = await settledElsewhere(id, e);
    decisionsInFlight -= 1;
    if (word) {
      toast(`That decision was already ${word} — the list was out of date and has been refreshed.`);
      redrawDecisions(rerender);
      return;
    }
    const message = `${answer ? 'Could not answer' : 'Could not dismiss'}: ${errText(e)}`;
    decisionErrors.set(id, message);
    const live = entry.isConnected ? entry : document.querySelector(`#decisionsCard .decision[data-ask-id="${CSS.escape(id)}"]`);
    showEntryError(live, message);
    if (live) setEntryBusy(live, false);
    return;
  }
  decisionsInFlight -= 1;
  decisionDrafts.delete(id);
  toast(typeof result === 'string' && result.trim() ? result : answer ? 'Answered' : 'Dismissed');
  try {
    await rerender();
  } catch (e) {
    toast(`${answer ? 'Answered' : 'Dismissed'}, but the screen could not refresh: ${errText(e)}`);
  }
}

async function toggleFlagged(box, rerender) {
  const index = Number(box.getAttribute('data-decision-todo'));
  const item = Array.isArray(Store.todos) ? Store.todos[index] : null;
  const before = !box.checked;
  if (!item) {
    box.checked = before;
    return;
  }
  let matched;
  try {
    matched = await invoke('toggle_todo', { path: todoPath(), text: str(item.text), fromChecked: before });
  } catch (e) {
    box.checked = before;
    toast(`Could not update TODO.md: ${errText(e)}`);
    return;
  }
  if (matched === false) {
    box.checked = before;
    toast('Could not find that exact line in TODO.md (it may have changed) — reloading');
  }
  try {
    await rerender();
  } catch (e) {
    toast(errText(e));
  }
}

export function wireDecisionsCard(scope, rerender) {
  const card = scope && (scope.id === 'decisionsCard' ? scope : scope.querySelector('#decisionsCard'));
  if (!card || card.dataset.wired) return;
  card.dataset.wired = '1';
  const entryOf = (el) => el.closest('.decision[data-ask-id]');
  card.addEventListener('change', (ev) => {
    const box = ev.target.closest('[data-decision-todo]');
    if (box) toggleFlagged(box, rerender);
  });
  card.addEventListener('submit', (ev) => {
    const form = ev.target.closest('[data-decision-form]');
    if (!form) return;
    ev.preventDefault();
    const entry = entryOf(form);
    if (!entry) return;
    const id = entry.getAttribute('data-ask-id');
    if (form.getAttribute('data-decision-form') === 'answer') {
      const field = form.querySelector('.decision-reply');
      const reply = field.value.trim();
      if (!reply) {
        field.focus();
        return;
      }
      runDecisionCommand(entry, 'answer', id, reply, rerender);
    } else {
      const why = form.querySelector('input.decision-why').value.trim();
      runDecisionCommand(entry, 'dismiss', id, why, rerender);
    }
  });
  card.addEventListener('click', (ev) => {
    const t = ev.target;
    const entry = entryOf(t);
    if (!entry) return;
    const dismissForm = entry.querySelector('[data-decision-form="dismiss"]');
    if (t.closest('[data-decision-go]')) {
      runDecisionCommand(entry, 'answer', entry.getAttribute('data-ask-id'), GO_WITH_IT_REPLY, rerender);
    } else if (t.closest('[data-decision-dismiss-open]') && dismissForm) {
      dismissForm.hidden = false;
      setDraft(entry.getAttribute('data-ask-id'), { open: true });
      dismissForm.querySelector('input.decision-why').focus();
    } else if (t.closest('[data-decision-dismiss-cancel]') && dismissForm) {
      closeDismiss(entry, false);
    }
  });
  card.addEventListener('input', (ev) => {
    const field = ev.target;
    const entry = field.closest && entryOf(field);
    if (!entry || !field.matches('input.decision-reply, input.decision-why')) return;
    setDraft(entry.getAttribute('data-ask-id'), field.matches('.decision-reply') ? { reply: field.value } : { why: field.value });
  });
  card.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || !ev.target.classList || !ev.target.classList.contains('decision-why')) return;
    const entry = entryOf(ev.target);
    if (!entry) return;
    ev.preventDefault();
    closeDismiss(entry, true);
  });
  const pager = card.querySelector('#decisionsPager');
  if (pager) wirePager(pager, card, (n) => {
    decisionsPage = n;
  });
}

function closeDismiss(entry, focusAnswer) {
  const form = entry.querySelector('[data-decision-form="dismiss"]');
  if (!form) return;
  form.querySelector('input.decision-why').value = '';
  form.hidden = true;
  setDraft(entry.getAttribute('data-ask-id'), { why: '', open: false });
  if (focusAnswer) {
    const reply = entry.querySelector('.decision-reply');
    if (reply) reply.focus();
  }
}

export function refreshDecisionsCard(root, rerender) {
  redrawDecisions(rerender, root);
}

function redrawDecisions(rerender, root) {
  const card = document.getElementById('decisionsCard');
  if (!card) return;
  let focus = null;
  const active = document.activeElement;
  if (active && card.contains(active) && (active.classList.contains('decision-reply') || active.classList.contains('decision-why'))) {
    const entry = active.closest('.decision[data-ask-id]');
    focus = {
      id: entry && entry.getAttribute('data-ask-id'),
      cls: active.classList.contains('decision-reply') ? 'decision-reply' : 'decision-why',
      start: active.selectionStart,
      end: active.selectionEnd,
    };
  }
  const cardHadFocus = active === card;
  const html = decisionsCardHTML();
  keepPlace(root || card.parentElement, () => {
    card.outerHTML = html;
  });
  const fresh = document.getElementById('decisionsCard');
  if (!fresh) return;
  if (cardHadFocus) fresh.focus({ preventScroll: true });
  for (const entry of fresh.querySelectorAll('.decision[data-ask-id]')) {
    if (focus && focus.id === entry.getAttribute('data-ask-id')) {
      const f = entry.querySelector(`input.${focus.cls}`);
      if (f) {
        f.focus({ preventScroll: true });
        try {
          f.setSelectionRange(focus.start, focus.end);
        } catch {
          /* a field without a caret */
        }
      }
    }
  }
  wireDecisionsCard(fresh, rerender);
  wireReports(fresh);
}

function debounce(fn, ms) {
  let t = null;
  return (...a) => {
    clearTimeout(t);
    t = setTimeout(() => fn(...a), ms);
  };
}

export function mountDecisionsLive(root, rerender) {
  for (const u of decisionsUnsubs) {
    try {
      u();
    } catch {
      /* already gone */
    }
  }
  decisionsUnsubs = [];
  if (decisionsTimer) decisionsTimer();
  const reread = debounce(async () => {
    if (!document.getElementById('decisionsCard')) return;
    await Promise.allSettled([loadAsks(), loadAskThreads()]);
    if (!document.getElementById('decisionsCard') || decisionsInFlight > 0) return;
    redrawDecisions(rerender, root);
  }, 150);
  decisionsUnsubs.push(onCoreEvent('dovrin://asks-changed', () => reread()));
  want('ask-followup').then((m) => {
    if (m && typeof m.onThreadLine === 'function' && decisionsTimer === timer) {
      try {
        decisionsUnsubs.push(m.onThreadLine(() => reread()));
      } catch {
        /* no thread lines then */
      }
    }
  });
  const timer = everySecond(() => {
    if (!document.getElementById('decisionsCard') || (root && !root.contains(document.getElementById('decisionsCard')))) {
      timer();
      if (decisionsTimer === timer) decisionsTimer = null;
      return;
    }
    if (decisionsInFlight > 0) return;
    // From the same records the text compared is the same: nothing is built.
    const from = decisionsInputs();
    if (decisionsSig !== null && sameValues(from, decisionsFrom)) return;
    decisionsFrom = from;
    if (decisionsSignature() !== decisionsSig) redrawDecisions(rerender, root);
  });
  decisionsTimer = timer;
}

// ---------------------------------------------------------------------------------------------
// The screen's frame, the fold and the Action Items card.

const FOLD_KEY = 'tamlix.overview.listsOpen';

export function partOfDay(hour) {
  if (hour < 5) return 'night';
  if (hour < 12) return 'morning';
  if (hour < 17) return 'afternoon';
  if (hour < 22) return 'evening';
  return 'night';
}

export function greeting(hour) {
  const part = partOfDay(hour);
  return part === 'night' ? 'Still up' : `Good ${part}`;
}

export function panelHeadHTML(title, note) {
  const n = note ? `<span class="dim panel-note">${note}</span>` : '';
  return `<header class="panel-head"><h3>${esc(title)}</h3>${n}</header>`;
}

export function foldSummaryHTML(decisionsNote, actionNote) {
  const one = (title, note) => `<span class="fold-part">${title}${note ? ` <span class="dim">${note}</span>` : ''}</span>`;
  return `${one('Decisions', decisionsNote)} · ${one('Action Items', actionNote)}`;
}

function foldOpen() {
  try {
    return localStorage.getItem(FOLD_KEY) === '1';
  } catch {
    return false;
  }
}

function aiItems() {
  const p = Store.actionItems;
  return p && Array.isArray(p.items) ? p.items.filter((i) => i && typeof i === 'object') : [];
}

export function actionItemsNoteHTML(items) {
  const list = Array.isArray(items) ? items : [];
  const done = list.filter((i) => i.checked === true).length;
  const open = list.length - done;
  const parts = [];
  if (open > 0) parts.push(`<b>${open}</b> open`);
  if (done > 0) parts.push(`${done} done`);
  return parts.join(' · ');
}

function actionItemsBodyHTML() {
  const m = mod('action-items');
  const errs = [];
  if (Store.actionItemsError) errs.push(`<div>Could not read the Action Items: ${esc(Store.actionItemsError)}</div>`);
  const clearErr = m && typeof m.clearAllError === 'function' ? str(call('action-items', 'clearAllError')) : '';
  if (clearErr) errs.push(`<div>${esc(clearErr)}</div>`);
  const err = errs.length ? `<div class="panel-error">${errs.join('')}</div>` : '';
  const payload = Store.actionItems;
  if (!payload) return err || '<p class="empty">loading…</p>';
  const items = aiItems();
  if (!items.length) {
    const none = payload.exists === false
      ? ' TODO.md does not exist yet; adding one creates it. <button type="button" class="btn tiny" data-todo-start>Start TODO.md</button>'
      : '';
    return `${err}<p class="empty">Nothing to do.${none}</p>`;
  }
  const ordered = items.filter((i) => i.checked !== true).concat(items.filter((i) => i.checked === true));
  const row = (item) => {
    const html = m ? call('action-items', 'actionItemRowHTML', item, 'card') : undefined;
    if (typeof html === 'string') return html;
    // Read-only until the Action Items controls have loaded.
    return `<li class="action-item${item.checked === true ? ' done' : ''}" data-ai-row="${esc(str(item.id))}"><span class="ai-lead">${mdInline(item.text)}</span></li>`;
  };
  const ticked = items.length - items.filter((i) => i.checked !== true).length;
  const clearAll =
    ticked > 1 ? `<button type="button" class="btn tiny ai-clear-all" data-ai-clear-all title="move them to TODO-DONE.md">clear ${ticked} ticked</button>` : '';
  return `${err}<ul class="ai-list">${ordered.map(row).join('')}</ul>${clearAll}`;
}

function actionItemsCardHTML() {
  return (
    '<section class="panel action-items-card" id="action-items">' +
    `<div class="ai-head">${panelHeadHTML('Action Items', actionItemsNoteHTML(aiItems()))}</div>` +
    '<form id="actionItemAdd" class="ai-add" novalidate>' +
    '<input type="text" name="text" placeholder="something to do…" maxlength="400" required autocomplete="off">' +
    '<button type="submit" class="btn accent tiny">add</button>' +
    '</form>' +
    '<p class="panel-error ai-add-error" role="alert" hidden></p>' +
    `<div class="ai-body">${actionItemsBodyHTML()}</div>` +
    '</section>'
  );
}

function paintActionItems(root) {
  const card = document.getElementById('action-items');
  if (!card || (root && !root.contains(card))) return;
  const body = card.querySelector('.ai-body');
  const head = card.querySelector('.ai-head');
  // A read that changed nothing leaves the rows as they are: replacing them
  // under a pressed button would lose his click.
  const bodyHTML = actionItemsBodyHTML();
  const headHTML = panelHeadHTML('Action Items', actionItemsNoteHTML(aiItems()));
  if (body && body.__painted === bodyHTML && head && head.__painted === headHTML) return;
  keepPlace(root, () =>
    keepEditorFocus(() => {
      if (body) body.innerHTML = body.__painted = bodyHTML;
      if (head) head.innerHTML = head.__painted = headHTML;
    }),
  );
  wireReports(body);
}

async function reloadActionItems(root) {
  const m = await want('action-items');
  if (m && typeof m.scheduleActionItemsReload === 'function') {
    m.scheduleActionItemsReload();
    return;
  }
  await loadActionItems();
  paintActionItems(root);
}

function wireAddForm(root) {
  const form = document.getElementById('actionItemAdd');
  if (!form) return;
  const field = form.querySelector('input[name="text"]');
  const button = form.querySelector('button[type="submit"]');
  const error = form.parentElement.querySelector('.ai-add-error');
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const text = field.value.trim();
    if (!text) return;
    button.disabled = true;
    if (error) error.hidden = true;
    try {
      await invoke('action_item_add', { ...hqRootArg(), text });
      field.value = '';
    } catch (e) {
      if (error) {
        error.textContent = `Could not add that: ${errText(e)}`;
        error.hidden = false;
      }
    }
    button.disabled = false;
    reloadActionItems(root);
  });
}

let aiUnsub = null;

// A missing TODO.md started with its one seed row, for him or an agent to follow.
function wireTodoStart(root) {
  if (!root || root.__todoStart) return;
  root.__todoStart = true;
  root.addEventListener('click', async (e) => {
    const b = e.target.closest && e.target.closest('[data-todo-start]');
    if (!b) return;
    b.disabled = true;
    try {
      await invoke('create_todo_if_absent', { path: todoPath() });
      await loadActionItems();
      paintActionItems(root);
    } catch (err) {
      b.disabled = false;
      toast(`TODO.md was not started: ${errText(err)}`);
    }
  });
}

function mountActionItems(root) {
  wireTodoStart(root);
  if (aiUnsub) {
    try {
      aiUnsub();
    } catch {
      /* already gone */
    }
    aiUnsub = null;
  }
  wireAddForm(root);
  want('action-items').then((m) => {
    const card = document.getElementById('action-items');
    if (!m || !card || !root.contains(card)) return;
    paintActionItems(root);
    const body = card.querySelector('.ai-body');
    if (typeof m.wireActionItemControls === 'function' && body) {
      try {
        m.wireActionItemControls(body);
      } catch (e) {
        console.error('wireActionItemControls:', e);
      }
    }
    if (typeof m.onActionItemsChanged === 'function') {
      try {
        const unsub = m.onActionItemsChanged(() => paintActionItems(root));
        if (aiUnsub) aiUnsub();
        aiUnsub = typeof unsub === 'function' ? unsub : null;
      } catch {
        /* the card then changes only with the screen */
      }
    }
  });
}

function wireEditor(root) {
  want('action-items').then((m) => {
    if (!m) return;
    const after = async () => {
      if (typeof m.reloadActionItemsNow === 'function') await m.reloadActionItemsNow();
    };
    const action = { after };
    if (typeof m.saveActionItemEdit === 'function') action.save = (s, t) => m.saveActionItemEdit(s, t);
    if (typeof m.saveActionItemDue === 'function') action.setDue = (s, d) => m.saveActionItemDue(s, d);
    if (typeof m.dismissActionItem === 'function') action.remove = (s) => m.dismissActionItem(s);
    if (typeof m.askAboutActionItem === 'function') action.ask = (s, w) => m.askAboutActionItem(s, w);
    wireInlineEdit(root, { action });
  });
}

let foldTimer = null;

function mountFold(root) {
  const fold = document.getElementById('overviewLists');
  if (!fold) return;
  fold.addEventListener('toggle', () => {
    try {
      localStorage.setItem(FOLD_KEY, fold.open ? '1' : '0');
    } catch {
      /* the choice then lasts this window only */
    }
  });
  const summary = fold.querySelector('summary');
  let last = summary ? summary.innerHTML : '';
  let from = null;
  if (foldTimer) foldTimer();
  const timer = everySecond(() => {
    if (!fold.isConnected) {
      timer();
      if (foldTimer === timer) foldTimer = null;
      return;
    }
    // The line counts the store's to-do lines, asks and Action Items: from the
    // same records it reads the same.
    const inputs = [Store.todos, Store.asks, Store.actionItems, mod('decision-text')];
    if (sameValues(inputs, from)) return;
    from = inputs;
    const html = foldSummaryHTML(decisionsNoteHTML(), actionItemsNoteHTML(aiItems()));
    if (html !== last && summary) {
      summary.innerHTML = html;
      last = summary.innerHTML;
    }
  });
  foldTimer = timer;
}

function mountAuthBanner(root) {
  want('auth').then((auth) => {
    const host = document.getElementById('overviewAuthBanner');
    if (!auth || !host || !root.contains(host) || typeof auth.mountAuthView !== 'function') return;
    const render = (snap) => {
      let html = '';
      try {
        html = str(auth.bannerHTML && auth.bannerHTML(snap, { onlyAsk: true }));
        const pause = auth.brainPause ? auth.brainPause(snap) : null;
        const pauseShowsBox = !!(pause && !blank(pause.text) && pause.paste);
        if (!pauseShowsBox && auth.pasteStripHTML) html += str(auth.pasteStripHTML(snap));
      } catch (e) {
        console.error('sign-in banner:', e);
      }
      return html;
    };
    try {
      auth.mountAuthView(host, render);
    } catch (e) {
      console.error('mountAuthView:', e);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The recap: RECAP.md as the kit's morning-refresh.sh last wrote it. Its Slot: and Next: lines
// give the card its label and the time of the next one; with none written yet, a few rows of
// the overnight feed stand in, marked as computed.

export const RECAP_TIMES = '06:52, 13:07 and 19:22';
export const RECAP_POLL_MS = 60000;
const SLOT_LABELS = { overnight: 'Overnight', midday: 'Midday', evening: 'This evening' };
const COMPUTED_ROWS = 5;

// The last answer of read_recap (undefined until one came) or its error, kept across mounts.
let recapAnswer;
let recapError = null;
let recapDrawn = '';
let recapTimer = null;

export function recapAgo(secs, nowSecs) {
  const s = Math.max(0, nowSecs - secs);
  if (s < 90) return 'just now';
  if (s < 5400) return `${Math.round(s / 60)} min ago`;
  if (s < 129600) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} days ago`;
}

function recapWhen(secs, nowSecs) {
  const date = new Date(secs * 1000);
  const sameDay = new Date(nowSecs * 1000).toDateString() === date.toDateString();
  const time = localDate(date, { hour: '2-digit', minute: '2-digit' });
  return sameDay ? time : `${localDate(date, { weekday: 'short' })} ${time}`;
}

export function recapCardHTML(recap, error, overnight, nowSecs = Date.now() / 1000) {
  const open = '<section id="recapCard" class="panel recap-card">';
  if (error) {
    return `${open}${panelHeadHTML('Recap')}<p class="panel-error">Could not read the recap: ${esc(error)}</p></section>`;
  }
  if (recap === undefined) return `${open}${panelHeadHTML('Recap')}<p class="dim">reading…</p></section>`;
  if (!recap || typeof recap !== 'object' || blank(recap.body)) {
    const rows = (Array.isArray(overnight) ? overnight : []).slice(0, COMPUTED_ROWS);
    return `${open}${panelHeadHTML('Recap')}`
      + `<p class="dim">No recap written yet: HQ's recap is written at ${RECAP_TIMES}.</p>`
      + (rows.length
        ? '<p class="dim recap-computed">Computed from the team board and the reports, not written by her:</p>'
          + `<ul class="feed recap-feed">${rows.map((r) => feedRowHTML(r)).join('')}</ul>`
        : '')
      + '</section>';
  }
  const label = SLOT_LABELS[str(recap.slot)] || 'Recap';
  const written = num(recap.written_unix);
  const by = str(recap.by).trim();
  const note = [written !== null ? `written ${esc(recapAgo(written, nowSecs))}` : '', by ? `by ${esc(by)}` : '']
    .filter(Boolean).join(' ');
  const next = num(recap.next_unix);
  let foot = '';
  if (next !== null) {
    foot = next > nowSecs
      ? `Next recap at ${esc(recapWhen(next, nowSecs))}.`
      : `The next recap was due at ${esc(recapWhen(next, nowSecs))} and has not been written yet.`;
  }
  return `${open}${panelHeadHTML(label, note)}`
    + (blank(recap.title) ? '' : `<h4 class="recap-title">${esc(recap.title)}</h4>`)
    + `<div class="recap-body">${mdBlock(str(recap.body), { headings: true })}</div>`
    + (foot ? `<p class="dim recap-next">${foot}</p>` : '')
    + '</section>';
}

function currentRecapHTML() {
  recapDrawn = recapCardHTML(recapAnswer, recapError, Store.overnight);
  return recapDrawn;
}

// Reads RECAP.md again and redraws the card when what it shows changed.
function mountRecap(root) {
  const args = hqRootArg();
  const redraw = () => {
    const card = root.querySelector('#recapCard');
    if (!card) return;
    const before = recapDrawn;
    const html = currentRecapHTML();
    if (html === before) return;
    keepPlace(root, () => { card.outerHTML = html; });
    wireReports(root.querySelector('#recapCard'));
  };
  const read = () => {
    if (!args.hqRoot) return Promise.resolve();
    return invoke('read_recap', args).then((answer) => {
      recapAnswer = answer;
      recapError = null;
    }, (err) => {
      recapError = errText(err);
    }).then(redraw);
  };
  read();
  // One timer however often the screen is drawn again; it stops once the card has left.
  if (recapTimer) recapTimer();
  const stop = onPollTick(RECAP_POLL_MS, () => {
    if (!root.querySelector('#recapCard')) {
      stop();
      if (recapTimer === stop) recapTimer = null;
      return;
    }
    read();
  });
  recapTimer = stop;
}

// ---------------------------------------------------------------------------------------------
// The to-try list: TRY.md as the kit's qa.sh keeps it, the finished work he can try by hand.
// He ticks an item once he has tried it; qa.sh then moves it to TRY-DONE.md.

export const TRY_POLL_MS = 30000;

let tryAnswer;
let tryError = null;
let tryTickError = '';
let tryTimer = null;

export function tryCardHTML(answer, error, tickError = '') {
  const open = '<section id="qaCard" class="panel try-card">';
  const tickLine = tickError ? `<p class="panel-error try-error" role="alert">${esc(tickError)}</p>` : '';
  if (error) {
    return `${open}${panelHeadHTML('To try')}<p class="panel-error">Could not read the to-try list: ${esc(error)}</p></section>`;
  }
  if (answer === undefined) return `${open}${panelHeadHTML('To try')}<p class="dim">reading…</p></section>`;
  const items = (answer && Array.isArray(answer.items) ? answer.items : []).filter((i) => i && !blank(i.id));
  if (!items.length) {
    const none = answer && answer.exists === false ? ' Finished work that comes with something for you to try shows up here.' : '';
    return `${open}${panelHeadHTML('To try')}${tickLine}<p class="empty">Nothing to try.${none}</p></section>`;
  }
  const row = (item) => {
    const asked = str(item.qa_words).trim();
    const project = str(item.project).trim();
    const extra = [asked && asked !== str(item.text).trim() ? `asked: ${esc(asked)}` : '', project ? esc(project) : '']
      .filter(Boolean).join(' · ');
    return `<li class="try-item" data-try-row="${esc(item.id)}">`
      + `<label><input type="checkbox" data-try-tick="${esc(item.id)}" title="tried it"> <span>${mdInline(str(item.text))}</span></label>`
      + (extra ? `<div class="dim try-extra">${extra}</div>` : '')
      + '</li>';
  };
  return `${open}${panelHeadHTML('To try', `<b>${items.length}</b> to try`)}${tickLine}`
    + `<ul class="ai-list try-list">${items.map(row).join('')}</ul></section>`;
}

const tryRoots = new WeakSet();

function readTryList(root) {
  const redraw = () => {
    const card = root.querySelector('#qaCard');
    if (!card) return;
    const html = tryCardHTML(tryAnswer, tryError, tryTickError);
    if (card.__drawn === html) return;
    // The section stays: a route that just scrolled to it keeps its highlight.
    const t = document.createElement('template');
    t.innerHTML = html;
    keepPlace(root, () => { card.innerHTML = t.content.firstElementChild.innerHTML; });
    card.__drawn = html;
  };
  return invoke('read_try_list', hqRootArg()).then((answer) => {
    tryAnswer = answer;
    tryError = null;
  }, (err) => {
    tryError = errText(err);
  }).then(redraw);
}

function mountTryCard(root) {
  if (!tryRoots.has(root)) {
    tryRoots.add(root);
    root.addEventListener('change', async (ev) => {
      const box = ev.target;
      if (!(box instanceof HTMLInputElement) || !box.matches('#qaCard [data-try-tick]') || !box.checked) return;
      box.disabled = true;
      const id = box.getAttribute('data-try-tick');
      try {
        const ticked = await invoke('try_tick', { ...hqRootArg(), id });
        tryTickError = ticked === true ? '' : `No open line of TRY.md carries ${id} any more; the list was read again.`;
      } catch (err) {
        tryTickError = `Could not tick that: ${errText(err)}`;
      }
      const card = root.querySelector('#qaCard');
      if (card) card.__drawn = null; // the box he ticked is drawn again whatever the answer
      await readTryList(root);
    });
  }
  readTryList(root);
  // One timer however often the screen is drawn again; it stops once the card has left.
  if (tryTimer) tryTimer();
  const stop = onPollTick(TRY_POLL_MS, () => {
    if (!root.querySelector('#qaCard')) {
      stop();
      if (tryTimer === stop) tryTimer = null;
      return;
    }
    readTryList(root);
  });
  tryTimer = stop;
}

function refreshWeatherCard(root) {
  want('weather').then(async (w) => {
    if (!w) return;
    const paint = () => {
      const card = document.getElementById('weatherCard');
      if (!card || !root.contains(card) || typeof w.weatherCardHTML !== 'function') return;
      const html = str(w.weatherCardHTML());
      if (card.innerHTML !== html) keepPlace(root, () => (card.innerHTML = html));
    };
    paint(); // the card as it stands, since it may have loaded after the draw
    try {
      if (typeof w.refreshWeather === 'function' && (await w.refreshWeather({}))) paint();
    } catch {
      /* the card stays as it was */
    }
  });
}

function dateText(d) {
  return localDate(d, { weekday: 'long', day: 'numeric', month: 'long' });
}

export function viewOverview() {
  for (const name of OPTIONAL_MODULES) want(name);
  const now = new Date();
  const weather = str(call('weather', 'weatherCardHTML'));
  const rolling = currentWorkingOnHTML();
  workingOnLast = rolling;
  workingOnFrom = null;
  const open = foldOpen();
  const decisions = decisionsCardHTML();
  const summary = foldSummaryHTML(decisionsNoteHTML(), actionItemsNoteHTML(aiItems()));
  viewOverview._pending = (root) => mountOverview(root);
  return (
    '<div class="overview">' +
    '<div class="overview-head">' +
    `<div class="overview-greet"><h1>${esc(greeting(now.getHours()))}</h1>` +
    `<div class="dim"><span id="overviewClock">${esc(clockText(now))}</span> · <span>${esc(dateText(now))}</span></div></div>` +
    `<div id="weatherCard" class="weather-card">${weather}</div>` +
    '</div>' +
    '<div id="overviewAuthBanner" hidden></div>' +
    rolling +
    (hqRootArg().hqRoot ? currentRecapHTML() : '') +
    `<details id="overviewLists" class="overview-lists"${open ? ' open' : ''}>` +
    `<summary>${summary}</summary>` +
    `<div class="overview-lists-body">${decisions}${actionItemsCardHTML()}${tryCardHTML(tryAnswer, tryError, tryTickError)}</div>` +
    '</details>' +
    '</div>'
  );
}

function mountOverview(root) {
  const rerender = async () => {
    await loadAll();
    keepPlace(root, () => {
      root.innerHTML = viewOverview();
    });
    const pending = viewOverview._pending;
    viewOverview._pending = null;
    if (pending) await pending(root);
  };
  wireDecisionsCard(root, rerender);
  mountFold(root);
  mountWorkingOn(root);
  readStaleAge();
  wireRollTasks();
  wireBatchItems();
  startWorkingRetry();
  mountAuthBanner(root);
  want('ask-followup').then((m) => {
    if (m && typeof m.wireAskFollowups === 'function') {
      try {
        m.wireAskFollowups(root);
      } catch (e) {
        console.error('wireAskFollowups:', e);
      }
    }
  });
  mountDecisionsLive(root, rerender);
  wireEditor(root);
  mountActionItems(root);
  want('feed').then(() => wireReports(root));
  mountRecap(root);
  mountTryCard(root);
  refreshWeatherCard(root);
}

// The Queue screen's request box, offered here for the project page.
export function queueComposerHTML(...args) {
  return str(call('screens/queue', 'queueComposerHTML', ...args));
}

export async function wireQueueComposers(...args) {
  const m = await want('screens/queue');
  if (m && typeof m.wireQueueComposers === 'function') return m.wireQueueComposers(...args);
  return undefined;
}
