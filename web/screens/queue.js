// The Queue screen: every request of QUEUE.md, grouped into project cards, each row
// saying honestly what is true of it right now (worked on, waiting its turn, stopped
// and needing a look, or finished). It never shows a row as worked on when no live
// run is doing it, and never invents a routing. It heads with the request box and
// the drainer's state, clears done rows to the archive and lists the routines.
//
// The markup is drawn from the last good reads kept here, so the five-second redraw
// keeps the view, the open details and the opened done lists; the mount reads again
// and repaints the body only. The page re-reads after every change it makes.

import { esc, mdInline, invoke, toast, fmtTs, isWindows, errText } from '../lib.js';
import { Store, KNOWN_TEAMS, projectRows, hqRootArg, teamDisplayName } from '../store.js';
import { editButtonHTML, editingFor, editorBlockHTML, queueEditKey, wireInlineEdit, keepEditorFocus, IN_FLIGHT_MESSAGE } from '../inline-edit.js';
import { actionItemLinkHTML, todoAttr } from '../row-links.js';
import { keepPlace } from '../scroll-hold.js';
import { iconRetry, iconArchive, iconSend, iconEdit } from '../icons.js';
import { ageWords, stageForDovrin } from '../action-items.js';
import { wireFeed, reportLinkHTML as reportLink } from '../feed.js';

const str = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => !str(v).trim();


// ---------------------------------------------------------------- buckets and states

export const BUCKETS = {
  dispatched: { heading: 'Dispatched', tag: 'in flight', empty: 'Nothing dispatched right now.' },
  decision: { heading: 'Waiting on your decision', tag: 'waiting on your decision', empty: 'No queue row is waiting on a decision of yours.' },
  unchecked: { heading: 'Finished, not checked', tag: 'finished &middot; not checked', empty: 'Nothing finished and unchecked.' },
  held: { heading: 'Held, not run', tag: 'held', empty: 'Nothing held.' },
  queued: { heading: 'Queued', tag: 'queued', empty: 'Nothing queued — the queue is caught up.' },
  failed: { heading: 'Failed', tag: 'failed', empty: 'Nothing failed.' },
  superseded: { heading: 'Superseded', tag: 'superseded', empty: 'Nothing superseded.' },
  done: { heading: 'Done', tag: 'done', empty: 'Nothing done yet.' },
  dismissed: { heading: 'Dismissed', tag: 'dismissed', empty: 'Nothing dismissed.' },
};

export const GROUPS = [
  { key: 'now', heading: 'Working now', count: 'working', empty: 'Nothing is being worked on right now.' },
  { key: 'look', heading: 'Needs a look', count: 'needs a look', empty: 'Nothing needs a look.' },
  { key: 'waiting', heading: 'Waiting to start', count: 'waiting', empty: 'Nothing is waiting to start.' },
  { key: 'done', heading: 'Done', count: 'done', empty: 'Nothing done yet.' },
];

const GROUP_KEYS = GROUPS.map((g) => g.key);

export function bucketOf(q) {
  const r = q || {};
  const status = str(r.status);
  if (r.superseded && typeof r.superseded === 'object') return 'superseded';
  if (status === 'needs-owner') {
    const kind = r.hold && str(r.hold.kind);
    return kind === 'decision' || kind === 'unchecked' || kind === 'held' ? kind : 'held';
  }
  if (['dispatched', 'queued', 'failed', 'done', 'dismissed'].includes(status)) return status;
  return 'other';
}

const RUN_STATES = {
  working: ['now', 'Working on it now'],
  paused: ['now', 'Paused for a moment'],
  stalled: ['look', 'Stuck: no progress for a while'],
  finishing: ['now', 'Finished, wrapping up'],
  merging: ['now', 'Finished, being merged in'],
  waiting: ['waiting', 'Waiting its turn'],
  checking: ['look', 'Not answering; checking on it'],
};

// What a row leads with: its group and its plain words.
export function plainState(q) {
  const r = q || {};
  const status = str(r.status);
  if (status === 'ticked') return { group: 'look', words: 'Ticked by hand, not checked' };
  if (status === 'closed') return { group: 'done', words: 'Closed without a check' };
  const bucket = bucketOf(r);
  switch (bucket) {
    case 'dispatched': {
      if (!blank(r.landed_report)) return { group: 'now', words: 'Finished, wrapping up' };
      const w = r.waiting && typeof r.waiting === 'object' ? r.waiting : null;
      if (w) {
        const place = Number(w.place);
        return { group: 'waiting', words: place === 1 ? 'Starts next' : `Waiting its turn (${place} in line)` };
      }
      const run = RUN_STATES[str(r.run)];
      if (run) return { group: run[0], words: run[1] };
      return { group: 'look', words: 'Sent, but nothing is running it' };
    }
    case 'decision': return { group: 'look', words: 'Waiting on your decision' };
    case 'queued': return { group: 'waiting', words: 'Waiting to start' };
    case 'unchecked': return { group: 'look', words: 'Finished, not checked yet' };
    case 'held': return { group: 'look', words: 'On hold' };
    case 'failed': return { group: 'look', words: "Didn't finish" };
    case 'superseded': return { group: 'done', words: 'Answered again later' };
    case 'done': return { group: 'done', words: r.done_check === 'unchecked' ? 'Done, not on your test list' : 'Done' };
    case 'dismissed': return { group: 'done', words: 'Put aside' };
    default: return { group: 'look', words: status || 'other' };
  }
}

// The light of a row (a class of the shared lights): the running pulse only for a
// dispatched row a live run is working; the solid amber dot for a Decision; the
// dim one for a queued row; none for the rest.
export function lightOf(q) {
  const bucket = bucketOf(q);
  if (bucket === 'dispatched' && blank(q.landed_report) && !q.waiting && str(q.run) === 'working') return 'running';
  if (bucket === 'decision') return 'blocked';
  if (bucket === 'queued') return 'waiting';
  return '';
}

function lastPart(path) {
  const bits = str(path).replace(/[\\/]+$/, '').split(/[\\/]/);
  return bits[bits.length - 1] || str(path);
}

function stampWords(stamp) {
  return blank(stamp) ? '' : fmtTs(str(stamp));
}

function supersededTag(s) {
  const at = stampWords(s.at);
  const when = at ? ` ${esc(at)}` : '';
  if (str(s.by) === 'later-answer') return `superseded — answered again${when}`;
  const state = str(s.ask_state);
  let what;
  if (state === 'answered') what = 'answered again';
  else if (state === 'handled') what = 'ask dismissed';
  else if (state === 'held') what = 'ask held';
  else what = `ask ${esc(state || 'settled')}`;
  return `superseded — ${what}${when}`;
}

function tagIgnoringTick(q, opts) {
  const r = q || {};
  const status = str(r.status);
  if (status === 'done' && r.done_check === 'unchecked') return 'done &middot; not on QA list';
  const bucket = bucketOf(r);
  if (bucket === 'dispatched') {
    if (!blank(r.landed_report)) return 'report in &middot; not closed yet';
    const w = r.waiting && typeof r.waiting === 'object' ? r.waiting : null;
    if (w) {
      const place = Number(w.place);
      return `dispatched &middot; waiting &middot; ${place === 1 ? 'next' : `number ${esc(String(place))}`} in line for ${esc(lastPart(w.repo))}`;
    }
    switch (str(r.run)) {
      case 'working':
      case 'checking':
        return BUCKETS.dispatched.tag;
      case 'paused': return 'dispatched &middot; paused';
      case 'stalled': return 'dispatched &middot; stalled';
      case 'finishing': return 'finished &middot; wrapping up';
      case 'merging': return 'finished &middot; waiting to merge';
      case 'waiting': return 'dispatched &middot; waiting to start';
      default: return 'dispatched &middot; not running';
    }
  }
  if (bucket === 'superseded') return supersededTag(r.superseded);
  if (r.hold && !blank(r.hold.label)) return esc(r.hold.label);
  if (bucket === 'queued') {
    const since = stampWords(r.added);
    let tag = since ? `queued since ${esc(since)}` : BUCKETS.queued.tag;
    if (opts && opts.skippingSince) tag += ` &middot; not picked up since ${esc(opts.skippingSince)}`;
    return tag;
  }
  if (BUCKETS[bucket]) return BUCKETS[bucket].tag;
  return esc(status || 'other');
}

// The status tag, as markup (the middle dots are entities). `opts.skippingSince`
// is given on the Queue page only.
export function statusTagHTML(q, opts = {}) {
  const r = q || {};
  const status = str(r.status);
  if (status === 'ticked') return 'ticked &middot; not done';
  if (status === 'closed') return 'closed &middot; not done';
  const tag = tagIgnoringTick(r, opts);
  return r.hand_ticked === true ? `${tag} &middot; ticked by hand` : tag;
}

// ---------------------------------------------------------------- projects and teams

function escapeRe(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function hasWholeWord(text, word) {
  const w = str(word).trim();
  if (!w) return false;
  return new RegExp(`\\b${escapeRe(w)}\\b`, 'i').test(str(text));
}

// The registry's projects as the page matches them: tag (slug), display name,
// the name before any parenthesis, the route key and the owner agent.
export function registryProjects(rows) {
  return (Array.isArray(rows) ? rows : []).map((p) => ({
    tag: str(p.slug).replace(/`/g, '').trim(),
    name: str(p.name),
    matchName: str(p.registryName || p.name).split('(')[0].trim(),
    key: str(p.key),
    owner: str(p.owner),
  }));
}

const REPORT_PREFIX = /^\d{8}-\d{4}-/;

function tagOfReport(report, tags) {
  if (blank(report)) return null;
  const base = lastPart(report).replace(/\.md$/i, '');
  if (!REPORT_PREFIX.test(base)) return null;
  const rest = base.replace(REPORT_PREFIX, '');
  let best = null;
  for (const tag of tags) {
    if (!tag) continue;
    if ((rest === tag || rest.startsWith(`${tag}-`)) && (!best || tag.length > best.length)) best = tag;
  }
  return best;
}

// The project a row belongs to, as a tag, or null ("Other requests").
export function projectOfRow(q, projects) {
  const r = q || {};
  if (!blank(r.project)) return str(r.project).trim();
  const list = Array.isArray(projects) ? projects : [];
  const tags = list.map((p) => p.tag).filter(Boolean).concat(['hq']);
  const fromReport = tagOfReport(r.report, tags) || tagOfReport(r.landed_report, tags);
  if (fromReport) return fromReport;
  for (const p of list) {
    if (p.matchName.length > 2 && hasWholeWord(r.text, p.matchName)) return p.tag || p.matchName;
  }
  return null;
}

// Who a row is for: HQ's routing when it has one, the owner's address as a
// guess, or a guess from the words, said as a guess.
export function teamCell(q, { projects = [], teams = [], projectsTeam = '' } = {}) {
  const r = q || {};
  if (!blank(r.team)) return { kind: 'routed', text: str(r.team) };
  if (!blank(r.to)) return { kind: 'addressed', text: `asked: ${str(r.to)}`, why: 'addressed here, but HQ has not routed it yet' };
  for (const p of projects) {
    if (p.matchName.length > 2 && hasWholeWord(r.text, p.matchName)) {
      const owner = p.owner || projectsTeam || 'the projects team';
      return {
        kind: 'guess',
        text: projectsTeam || owner,
        why: `registry owner ${owner} for ${p.name || p.matchName} (the project registry)`,
      };
    }
  }
  for (const t of teams) {
    if (!t) continue;
    for (const word of [str(t.name), str(t.key)]) {
      if (word.length > 2 && hasWholeWord(r.text, word)) {
        return { kind: 'guess', text: `likely ${str(t.name) || str(t.key)}`, why: `mentions ${word}` };
      }
    }
  }
  return { kind: 'none', text: 'not routed yet' };
}

// Words that plainly speak of the application itself.
const APP_WORDS = [
  'tamlix', 'the app', 'this app', 'sidebar', 'queue page', 'overview page', 'decisions card', 'action items card',
  'throttle dial', 'pause button', 'settings page', 'activity page', 'usage page', 'projects page', 'popup',
  'the overview', 'the queue screen', 'menu bar', 'title bar', 'dark mode', 'light mode',
];

export function isAppRequest(text, { projects = [], teams = [] } = {}) {
  const t = str(text);
  if (!APP_WORDS.some((w) => hasWholeWord(t, w))) return false;
  if (projects.some((p) => p.tag !== 'tamlix-app' && p.matchName.length > 2 && hasWholeWord(t, p.matchName))) return false;
  if (teams.some((d) => d && [str(d.name), str(d.key)].some((w) => w.length > 2 && hasWholeWord(t, w)))) return false;
  return true;
}

// ---------------------------------------------------------------- the drainer

const LOG_LINE = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}) \| (.*)$/;
const SKIP_WORDS = 'a dispatch is already running';

export function drainRuns(tail) {
  const runs = [];
  for (const line of str(tail).split('\n')) {
    const m = LOG_LINE.exec(line.replace(/\r$/, ''));
    if (!m || m[6].startsWith('refresh')) continue;
    runs.push({
      minute: `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}`,
      at: new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]).getTime(),
      message: m[6],
      line,
    });
  }
  return runs;
}

// The skip streak: the latest runs that all said a dispatch was already running.
export function skipStreak(tail, now = Date.now()) {
  const runs = drainRuns(tail);
  let n = 0;
  while (n < runs.length && runs[runs.length - 1 - n].message.includes(SKIP_WORDS)) n++;
  if (n < 2) return null;
  const first = runs[runs.length - n];
  return { count: n, since: minuteWords(first.at, now), atLeast: n === runs.length };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A local minute as he reads one: its time today, "tomorrow at" it, or its
// day and time, never the log's own stamp.
export function minuteWords(ms, now = Date.now()) {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  const pad = (v) => String(v).padStart(2, '0');
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const day = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const today = day(new Date(now));
  const then = day(d);
  if (then === today) return time;
  if (then === day(new Date(today + 36 * 3600 * 1000))) return `tomorrow at ${time}`;
  if (then === day(new Date(today - 12 * 3600 * 1000))) return `yesterday at ${time}`;
  return `${d.getDate()} ${MONTHS[d.getMonth()]} at ${time}`;
}


// The banner: { tone, html }. `drainOff` is true, false, or null when the
// kill switch could not be checked.
export function drainerBanner(tail, drainOff, { windows = false, now = Date.now() } = {}) {
  const runs = drainRuns(tail);
  const last = runs.length ? runs[runs.length - 1] : null;
  const lastWords = last ? `${esc(minuteWords(last.at, now))} — ${esc(last.message)}` : '';
  const every = windows ? 'every 5 minutes while Tamlix is open' : 'about every 30 minutes';
  const stepSecs = windows ? 300 : 1800;
  const estimate = last ? `; next look around ${esc(minuteWords(last.at + stepSecs * 1000, now))}` : '';
  if (drainOff === true) {
    return {
      tone: 'halted',
      html: 'Nothing is picked up on its own: HQ holds the switch <code>.drain-off</code> that stops it.' +
        (last ? ` Last run: ${lastWords}.` : ''),
    };
  }
  const streak = skipStreak(tail, now);
  if (streak) {
    return {
      tone: 'warn',
      html: `New requests wait: ${streak.atLeast ? 'at least the last' : 'the last'} ${streak.count} looks for them found a run still going, since ${esc(streak.since)}, and started nothing new.`,
    };
  }
  if (drainOff === false) {
    let html = `New requests are picked up on their own, ${every}${estimate}.`;
    if (last && last.message.includes('halted by .drain-off')) {
      html += ' The last run was halted by <code>.drain-off</code>; the switch is gone now, so the next run should proceed.';
    }
    return { tone: 'ok', html };
  }
  return {
    tone: 'unknown',
    html: `Whether requests are picked up on their own is not known: HQ's switch could not be checked.${last ? ` Last line: ${lastWords}` : ''}${estimate ? ` (${every}${estimate})` : ''}`,
  };
}

// ---------------------------------------------------------------- views and cards

export function normaliseView(filter) {
  const f = str(filter);
  if (f === 'all' || f === 'archived' || GROUP_KEYS.includes(f) || Object.hasOwn(BUCKETS, f)) return f;
  return 'all';
}

export function rowInView(q, view) {
  if (view === 'all' || view === 'archived') return true;
  if (GROUP_KEYS.includes(view)) return plainState(q).group === view;
  return bucketOf(q) === view;
}

function rowTime(q) {
  const t = Date.parse(str(q && (q.dismissed || q.added)));
  return Number.isNaN(t) ? -Infinity : t;
}

// Rows grouped into project cards in card order.
export function projectCards(rows, projects) {
  const byKey = new Map();
  (Array.isArray(rows) ? rows : []).forEach((q, index) => {
    if (!q || typeof q !== 'object') return;
    const tag = projectOfRow(q, projects);
    const key = tag === null ? '' : tag;
    if (!byKey.has(key)) byKey.set(key, { tag, rows: [], first: index });
    byKey.get(key).rows.push(q);
  });
  const rank = (card) => {
    const groups = new Set(card.rows.map((q) => plainState(q).group));
    for (let i = 0; i < 3; i++) if (groups.has(GROUP_KEYS[i])) return i;
    return 3;
  };
  const newest = (card) => Math.max(...card.rows.map(rowTime));
  return [...byKey.values()].sort((a, b) => {
    const ra = rank(a);
    const rb = rank(b);
    if (ra !== rb) return ra - rb;
    if ((a.tag === null) !== (b.tag === null)) return a.tag === null ? 1 : -1;
    const na = newest(a);
    const nb = newest(b);
    if (na !== nb) return nb > na ? 1 : -1;
    return a.first - b.first;
  });
}

export function cardCounts(rows) {
  const counts = {};
  for (const q of rows) {
    const g = plainState(q).group;
    counts[g] = (counts[g] || 0) + 1;
  }
  return GROUPS.filter((g) => counts[g.key]).map((g) => `${counts[g.key]} ${g.count}`).join(' · ');
}

// ---------------------------------------------------------------- page state

// The most rows one read of the queue gives.
const MAX_SHOWN = 500;

const S = {
  rows: null,
  rowsError: '',
  done: null,
  doneError: '',
  tail: null,
  drainOff: null,
  routines: null,
  routinesError: '',
  counts: null,
  view: 'all',
  openDetails: new Set(),
  openDone: new Set(),
  composerNote: null,
};

// For tests: back to a fresh window.
export function resetQueueState() {
  S.rows = null;
  S.counts = null;
  S.rowsError = '';
  S.done = null;
  S.doneError = '';
  S.tail = null;
  S.drainOff = null;
  S.routines = null;
  S.routinesError = '';
  S.view = 'all';
  S.openDetails.clear();
  S.openDone.clear();
  S.composerNote = null;
}

function hqRoot() {
  const r = Store.settings && Store.settings.hq_root;
  return typeof r === 'string' ? r : '';
}

function context() {
  let rows = [];
  try {
    rows = projectRows();
  } catch {
    rows = [];
  }
  return {
    projects: registryProjects(rows),
    teams: KNOWN_TEAMS.slice(),
    projectsTeam: str(Store.layout && Store.layout.projects_team),
  };
}

function rowKey(q) {
  return queueEditKey(q);
}

// ---------------------------------------------------------------- markup

function lightHTML(kind) {
  if (!kind) return '<span class="light none"></span>';
  const title = { running: 'a run is working on it', blocked: 'waiting on your decision', waiting: 'queued', paused: 'needs a look', done: 'done' }[kind] || kind;
  return `<span class="light ${kind}" title="${esc(title)}"></span>`;
}


function whyHTML(q) {
  const h = q.hold && typeof q.hold === 'object' ? q.hold : null;
  if (h && str(h.kind) === 'decision' && !blank(h.ask_text)) {
    const more = Number(h.more_asks) > 0 ? ` (and ${Number(h.more_asks)} more from the same report)` : '';
    return (
      `<div class="qrow-why">waiting on your decision: ${mdInline(h.ask_text)}${esc(more)}` +
      (blank(h.ask_report) ? '' : ` · ${reportLink(h.ask_report, 'its report')}`) +
      ' · <a href="#/overview/decisions">open Decisions</a></div>'
    );
  }
  if (h && !blank(h.why)) {
    return `<div class="qrow-why" title="${esc(str(q.reason))}">${esc(h.why)}</div>`;
  }
  const reason = str(q.reason).trim();
  if (!reason) return '';
  if (reason.toLowerCase().startsWith('disk full')) {
    return `<div class="qrow-why">why: <b>disk full</b>${esc(reason.slice(9))}, held until there is room</div>`;
  }
  return `<div class="qrow-why">why: ${esc(reason)}</div>`;
}

function teamCellHTML(q, ctx) {
  const cell = teamCell(q, ctx);
  if (cell.kind === 'routed') return `<span class="tag qrow-team">${esc(teamDisplayName(cell.text))}</span>`;
  const title = cell.why ? ` title="${esc(cell.why)}"` : '';
  return `<span class="tag guess qrow-team"${title}>${esc(cell.text)}</span>`;
}

function canRetry(bucket) {
  return ['dispatched', 'decision', 'unchecked', 'held', 'failed', 'dismissed'].includes(bucket);
}

function controlsHTML(q) {
  const bucket = bucketOf(q);
  const key = encodeURIComponent(rowKey(q));
  const parts = [
    editButtonHTML({
      kind: 'queue',
      key: rowKey(q),
      text: str(q.text),
      added: q.added ?? '',
      blocked: str(q.status) === 'dispatched' ? IN_FLIGHT_MESSAGE : null,
      deletable: true,
      askable: true,
      icon: iconEdit(13),
    }),
  ];
  if (canRetry(bucket)) {
    parts.push(`<button type="button" class="icon-btn qrow-retry" data-q-retry="${esc(key)}" title="Retry: queue it again" aria-label="retry">${iconRetry(13)}</button>`);
  }
  // A row ticked by hand claims to be done, so its Dismiss is the done row's,
  // which checks that claim; a stuck row's Dismiss puts it aside.
  if (bucket === 'done' || q.hand_ticked === true || str(q.status) === 'ticked') {
    parts.push(`<button type="button" class="icon-btn qrow-dismiss" data-q-dismiss-done="${esc(key)}" title="Dismiss: take it off the list" aria-label="dismiss">${iconArchive(13)}</button>`);
  } else if (['dispatched', 'decision', 'unchecked', 'held', 'failed'].includes(bucket)) {
    parts.push(`<button type="button" class="icon-btn qrow-dismiss" data-q-dismiss="${esc(key)}" title="Dismiss: put it aside" aria-label="dismiss">${iconArchive(13)}</button>`);
  }
  return `<div class="qrow-controls">${parts.join('')}</div>`;
}

function rowHTML(q, ctx, { archived = false, skippingSince = '' } = {}) {
  const key = rowKey(q);
  const state = plainState(q);
  const editing = archived ? null : editingFor('queue', key);
  const title = str(q.title).trim();
  const words = editing
    ? editorBlockHTML(editing)
    : `<div class="ask-text qrow-text" data-edit-target>${mdInline(title || str(q.text))}</div>`;
  const points = Array.isArray(q.points) ? q.points.filter((p) => !blank(p)).slice(0, 3) : [];
  const pointsHTML = points.length ? `<ul class="qrow-points">${points.map((p) => `<li>${mdInline(p)}</li>`).join('')}</ul>` : '';
  const when = state.group === 'done' ? q.dismissed || q.added : q.added;
  const ago = ageWords(str(when));
  const line = [`<span class="qrow-state">${esc(state.words)}</span>`];
  if (ago) line.push(`<span class="dim">asked ${esc(ago)}</span>`);
  if (!blank(q.report)) line.push(reportLink(q.report, 'read the report'));
  if (!blank(q.routine)) line.push(`<span class="chip qrow-routine">routine · ${esc(q.routine)}</span>`);
  const open = S.openDetails.has(key);
  line.push(`<button type="button" class="linklike qrow-details-toggle" data-q-details="${esc(encodeURIComponent(key))}" aria-expanded="${open}">${open ? 'Hide details' : 'Details'}</button>`);
  // A disk-full hold keeps its row queued, so its why shows outside the look group too.
  const diskFull = str(q.reason).trim().toLowerCase().startsWith('disk full');
  const why = state.group === 'look' || diskFull ? whyHTML(q) : '';
  const details = open
    ? '<div class="qrow-details">' +
      `<div><span class="dim">What was asked:</span> ${esc(str(q.text))}</div>` +
      `<div class="qrow-tag">${statusTagHTML(q, { skippingSince })}</div>` +
      `<div>${teamCellHTML(q, ctx)}</div>` +
      (blank(q.added) ? '' : `<div class="dim">added ${esc(fmtTs(q.added))}</div>`) +
      (blank(q.session) ? '' : `<div class="dim">session ${esc(q.session)}</div>`) +
      actionItemLinkHTML(q) +
      '</div>'
    : '';
  const kind = blank(q.work_kind) ? '' : `<span class="tag wo-kind" title="Kind of work">${esc(q.work_kind)}</span>`;
  return (
    `<li class="qrow qrow-${state.group}" data-q-key="${esc(encodeURIComponent(key))}"${todoAttr(q)}>` +
    `<div class="qrow-main">${lightHTML(lightOf(q))}${kind}${words}</div>` +
    pointsHTML +
    `<div class="qrow-line">${line.join(' · ')}</div>` +
    why +
    details +
    (archived ? '' : controlsHTML(q)) +
    '</li>'
  );
}

function projectHeadHTML(card, ctx) {
  if (card.tag === null) return '<span class="qcard-name">Other requests</span>';
  const p = ctx.projects.find((x) => x.tag === card.tag);
  if (p && p.key) return `<a class="qcard-name" href="#/projects/${esc(encodeURIComponent(p.key))}">${esc(p.name || card.tag)}</a>`;
  return `<span class="qcard-name">${esc(card.tag === 'hq' ? 'HQ' : card.tag)}</span>`;
}

function cardLight(rows) {
  const groups = new Set(rows.map((q) => plainState(q).group));
  if (groups.has('now')) return 'running';
  if (groups.has('look')) return 'paused';
  if (groups.has('waiting')) return 'waiting';
  return 'done';
}

function cardHTML(card, ctx, { filtered = false, archived = false, skippingSince = '' } = {}) {
  const cardKey = card.tag === null ? '' : card.tag;
  const open = [];
  for (const g of GROUP_KEYS.slice(0, 3)) {
    for (const q of card.rows) if (plainState(q).group === g) open.push(q);
  }
  const done = card.rows.filter((q) => plainState(q).group === 'done');
  const showAll = filtered || archived || S.openDone.has(cardKey);
  const shownDone = showAll ? done : done.slice(0, 3);
  const rows = open.concat(shownDone).map((q) => rowHTML(q, ctx, { archived, skippingSince })).join('');
  let more = '';
  if (!filtered && !archived && done.length > 3) {
    more = S.openDone.has(cardKey)
      ? `<button type="button" class="linklike qcard-more" data-q-done-toggle="${esc(encodeURIComponent(cardKey))}">Show fewer</button>`
      : `<button type="button" class="linklike qcard-more" data-q-done-toggle="${esc(encodeURIComponent(cardKey))}">Show ${done.length - 3} more done</button>`;
  }
  return (
    `<section class="panel qcard" data-q-card="${esc(encodeURIComponent(cardKey))}">` +
    `<header class="qcard-head">${lightHTML(cardLight(card.rows))}${projectHeadHTML(card, ctx)}<span class="dim qcard-counts">${esc(cardCounts(card.rows))}</span></header>` +
    `<ul class="qrows">${rows}</ul>${more}</section>`
  );
}

function tilesHTML(rows) {
  const counts = {};
  for (const q of rows) {
    const g = plainState(q).group;
    counts[g] = (counts[g] || 0) + 1;
  }
  return (
    '<nav class="queue-tiles" aria-label="show">' +
    GROUPS.map((g) => {
      const pressed = S.view === g.key;
      const href = pressed ? '#/queue' : `#/queue/${g.key}`;
      return `<a class="queue-tile${pressed ? ' pressed' : ''}" href="${href}" data-q-tile="${g.key}" aria-pressed="${pressed}"><b>${counts[g.key] || 0}</b> ${esc(g.heading)}</a>`;
    }).join('') +
    '</nav>'
  );
}

function bannerHTML() {
  if (S.tail === null && S.drainOff === null) return '';
  const b = drainerBanner(S.tail, S.drainOff, { windows: isWindows() });
  return `<div class="queue-drainer drainer-${b.tone}" role="status">${b.html}</div>`;
}

const VERDICTS = {
  ok: 'runs unattended',
  'at-cap': 'at its cap — stopped until the 1st',
  paused: 'paused',
  'no-cap': "no cap — won't run unattended",
  app: 'her message · sent by the app, no cost',
};

export function routineVerdictWords(verdict) {
  return VERDICTS[verdict] || str(verdict);
}

function dollars(n) {
  return typeof n === 'number' && Number.isFinite(n) ? `$${n.toFixed(2)}` : '$?';
}

function routinesHTML() {
  let body;
  const p = S.routines;
  if (!p) {
    body = S.routinesError ? `<p class="panel-error">Could not read the routines: ${esc(S.routinesError)}</p>` : '<p class="empty">loading…</p>';
  } else {
    const list = Array.isArray(p.routines) ? p.routines : [];
    const orphans = Array.isArray(p.orphan_runs) ? p.orphan_runs.filter((s) => typeof s === 'string') : [];
    const rows = list.map((r) => {
      const cap = typeof r.cap_usd === 'number' ? r.cap_usd : null;
      const spent = typeof r.spent_usd === 'number' ? r.spent_usd : 0;
      const over = cap !== null && spent > cap;
      const runs = Array.isArray(r.runs) ? r.runs.length : 0;
      const unknown = Number(r.unknown_cost_runs) || 0;
      const bits = [
        `<span class="tag routine-verdict verdict-${esc(str(r.verdict))}">${esc(routineVerdictWords(str(r.verdict)))}</span>`,
        `<b>${esc(str(r.slug))}</b>`,
        blank(r.team) ? '' : `<span class="tag">${esc(r.team)}</span>`,
        blank(r.every) ? '' : `<span class="dim">every ${esc(r.every)}</span>`,
        str(r.kind) === 'digest' ? '' : `<span class="routine-spend${over ? ' over' : ''}">${dollars(spent)} of ${cap === null ? 'no cap' : dollars(cap)}</span>`,
        unknown ? `<span class="dim">${unknown} ${unknown === 1 ? 'run' : 'runs'} not yet costed</span>` : '',
        `<span class="dim">${runs} ${runs === 1 ? 'run' : 'runs'} this month</span>`,
      ].filter(Boolean);
      return `<li class="routine">${bits.join(' · ')}<div class="dim routine-text">${esc(str(r.text))}</div></li>`;
    });
    const orphanLine = orphans.length
      ? `<p class="panel-error routine-orphans">Runs this month name routines that are no longer in HQ's list: ${orphans.map(esc).join(', ')}</p>`
      : '';
    body = rows.length
      ? `<ul class="routines">${rows.join('')}</ul>${orphanLine}`
      : `<p class="empty">No team routines yet. Ask Dovrin for one and it is queued on its schedule, within the spending limit you give it for the month. Her own routines, like the Morning Review, are on <a href="#/routines">Routines</a>.</p>${orphanLine}`;
    if (S.routinesError) body = `<p class="panel-error">Could not read the routines again: ${esc(S.routinesError)}</p>${body}`;
  }
  return `<section class="panel queue-routines"><header class="panel-head"><h3>Team routines</h3></header>${body}</section>`;
}

function listHTML() {
  const ctx = context();
  const view = S.view;
  if (view === 'archived') {
    if (S.done === null) {
      return S.doneError ? `<p class="panel-error">Could not read QUEUE-DONE.md: ${esc(S.doneError)}</p>` : '<p class="empty">loading…</p>';
    }
    const err = S.doneError ? `<p class="panel-error">Could not read QUEUE-DONE.md again: ${esc(S.doneError)}</p>` : '';
    if (!S.done.length) {
      return `${err}<p class="empty">Nothing archived yet.</p><p class="dim">Clear done moves finished items there, so this list keeps what was asked and what shipped.</p>`;
    }
    return err + projectCards(S.done, ctx.projects).map((c) => cardHTML(c, ctx, { archived: true })).join('');
  }
  if (S.rows === null) {
    return S.rowsError ? `<p class="panel-error">Could not read the queue: ${esc(S.rowsError)}</p>` : '<p class="empty">loading…</p>';
  }
  const err = S.rowsError ? `<p class="panel-error">Could not read the queue again: ${esc(S.rowsError)}</p>` : '';
  const rows = S.rows.filter((q) => q && typeof q === 'object' && rowInView(q, view));
  if (!rows.length) {
    let empty = 'Nothing in the queue yet. Say what you want done above.';
    if (GROUP_KEYS.includes(view)) empty = GROUPS.find((g) => g.key === view).empty;
    else if (BUCKETS[view]) empty = BUCKETS[view].empty;
    return `${err}<p class="empty">${esc(empty)}</p>`;
  }
  const streak = skipStreak(S.tail);
  const opts = { filtered: view !== 'all', skippingSince: streak ? streak.since : '' };
  return err + projectCards(rows, ctx.projects).map((c) => cardHTML(c, ctx, opts)).join('');
}

function toolsHTML() {
  const rows = Array.isArray(S.rows) ? S.rows : [];
  const done = rows.filter((q) => q && str(q.status) === 'done').length;
  const archived = Array.isArray(S.done) ? S.done.length : null;
  const inArchive = S.view === 'archived';
  return (
    '<div class="queue-tools">' +
    `<button type="button" class="btn tiny" data-q-clear-done${done ? '' : ' disabled'} title="move done rows to QUEUE-DONE.md">Clear done (${done})</button>` +
    `<a class="btn tiny${inArchive ? ' pressed' : ''}" href="${inArchive ? '#/queue' : '#/queue/archived'}" data-q-archive aria-pressed="${inArchive}">Archive${archived === null ? '' : ` (${archived})`}</a>` +
    '</div>'
  );
}

function viewHeading() {
  if (S.view === 'all') return '';
  if (S.view === 'archived') return '<h3 class="queue-view-head">Archive</h3>';
  const g = GROUPS.find((x) => x.key === S.view);
  const heading = g ? g.heading : BUCKETS[S.view] ? BUCKETS[S.view].heading : S.view;
  return `<h3 class="queue-view-head">${esc(heading)} <a class="dim" href="#/queue">show everything</a></h3>`;
}

function bodyHTML() {
  const rows = Array.isArray(S.rows) ? S.rows : [];
  return bannerHTML() + tilesHTML(rows) + toolsHTML() + viewHeading() + `<div class="queue-list">${listHTML()}</div>`
    + notShownHTML(rowsNotShown(rows, S.counts)) + routinesHTML();
}

// ---------------------------------------------------------------- the request box

export function queueComposerHTML(opts = {}) {
  const o = opts && typeof opts === 'object' ? opts : {};
  const data = [];
  for (const k of ['project', 'to', 're', 'answers']) if (!blank(o[k])) data.push(` data-${k}="${esc(o[k])}"`);
  if (o.queuePage) data.push(' data-queue-page');
  const id = o.id === undefined ? 'queueNewRequest' : str(o.id);
  const placeholder = blank(o.placeholder) ? 'say what you want done…' : str(o.placeholder);
  return (
    `<form${id ? ` id="${esc(id)}"` : ''} class="queue-composer" data-queue-composer${data.join('')} novalidate>` +
    `<textarea class="queue-composer-text" rows="2" placeholder="${esc(placeholder)}" aria-label="a new request"></textarea>` +
    `<button type="submit" class="btn accent tiny">${iconSend(12)} queue it</button>` +
    '<p class="queue-composer-note dim" role="status" hidden></p>' +
    '</form>'
  );
}

export function queueArgsForComposer(text, data, ctx) {
  const to = str(data.to) || null;
  const re = str(data.re) || null;
  const answers = str(data.answers) || null;
  let project = str(data.project) || null;
  if (!project && data.queuePage && isAppRequest(text, ctx)) project = 'tamlix-app';
  return { text, kind: to || re || answers ? 'reply' : 'request', to, re, answers, project };
}

const wiredForms = new WeakSet();

export function wireQueueComposers(root, { after } = {}) {
  const scope = root || (typeof document !== 'undefined' ? document : null);
  if (!scope) return;
  for (const form of scope.querySelectorAll('form[data-queue-composer]')) {
    if (wiredForms.has(form)) continue;
    wiredForms.add(form);
    const box = form.querySelector('.queue-composer-text');
    const button = form.querySelector('button[type="submit"]');
    const note = form.querySelector('.queue-composer-note');
    const say = (text, bad) => {
      if (!note) return;
      note.textContent = text;
      note.hidden = !text;
      note.classList.toggle('panel-error', !!bad);
    };
    const send = async () => {
      const text = str(box && box.value).trim();
      if (!text || (button && button.disabled)) return;
      if (button) button.disabled = true;
      const data = {
        project: form.getAttribute('data-project'),
        to: form.getAttribute('data-to'),
        re: form.getAttribute('data-re'),
        answers: form.getAttribute('data-answers'),
        queuePage: form.hasAttribute('data-queue-page'),
      };
      const args = { ...hqRootArg(), ...queueArgsForComposer(text, data, context()) };
      try {
        await invoke('append_queue_item', args);
        if (box) box.value = '';
        say('Queued — Dovrin will pick it up', false);
        toast('Queued — Dovrin will pick it up');
      } catch (e) {
        say(`Could not queue that: ${errText(e)}`, true);
      }
      if (button) button.disabled = false;
      if (typeof after === 'function') {
        try {
          await after();
        } catch {
          // the next read shows it
        }
      }
    };
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      send();
    });
    if (box) {
      box.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
          e.preventDefault();
          send();
        }
      });
    }
  }
}

// ---------------------------------------------------------------- reads

async function readQueue() {
  try {
    const rows = await invoke('read_queue', { hqRoot: hqRoot(), limit: 0 });
    S.rows = Array.isArray(rows) ? rows : [];
    S.rowsError = '';
  } catch (e) {
    S.rowsError = errText(e);
    return;
  }
  // One read gives at most the newest 500 rows; the counts say how many more QUEUE.md holds.
  try {
    S.counts = await invoke('read_queue_counts', { hqRoot: hqRoot() });
  } catch {
    S.counts = null;
  }
}

// The rows QUEUE.md holds beyond those the read gave: counted rows and those
// dismissed by status alone, which the read returns too.
export function rowsNotShown(rows, counts) {
  const shown = Array.isArray(rows) ? rows.length : 0;
  if (!counts || typeof counts !== 'object') return 0;
  const held = Number(counts.total) + Number(counts.dismissed);
  return Number.isFinite(held) && held > shown ? held - shown : 0;
}

export function notShownHTML(n) {
  if (!(n > 0)) return '';
  return `<p class="queue-more dim" data-queue-more>${n} older ${n === 1 ? 'request' : 'requests'} in QUEUE.md `
    + `${n === 1 ? "isn't" : "aren't"} shown here: the page shows the newest ${MAX_SHOWN}.</p>`;
}

async function readArchive() {
  try {
    const rows = await invoke('read_queue_done', { hqRoot: hqRoot(), limit: 0 });
    S.done = Array.isArray(rows) ? rows : [];
    S.doneError = '';
  } catch (e) {
    S.doneError = errText(e);
  }
}

async function readDrainer() {
  const root = hqRoot();
  if (!root) return;
  const [tail, off] = await Promise.allSettled([
    invoke('read_text_tail', { path: `${root.replace(/\/+$/, '')}/Log/DRAIN.md`, maxBytes: 16384 }),
    invoke('path_exists', { path: `${root.replace(/\/+$/, '')}/.drain-off` }),
  ]);
  if (tail.status === 'fulfilled') S.tail = typeof tail.value === 'string' ? tail.value : '';
  S.drainOff = off.status === 'fulfilled' ? off.value === true : null;
}

async function readRoutines() {
  try {
    const p = await invoke('read_routines', { hqRoot: hqRoot() || null });
    S.routines = p && typeof p === 'object' ? p : { routines: [], orphan_runs: [] };
    S.routinesError = '';
  } catch (e) {
    S.routinesError = errText(e);
  }
}

async function readAll() {
  await Promise.all([readQueue(), readArchive(), readDrainer()]);
  await readRoutines();
}

// ---------------------------------------------------------------- the screen

export function viewQueue(filter) {
  S.view = normaliseView(filter);
  viewQueue._pending = (root) => mountQueue(root);
  return (
    '<div class="queue-screen">' +
    '<header class="queue-head"><h1>Queue</h1></header>' +
    queueComposerHTML({ queuePage: true }) +
    `<div class="queue-body">${bodyHTML()}</div>` +
    '</div>'
  );
}

function paint(root) {
  const body = root && root.querySelector('.queue-body');
  if (!body) return;
  const html = bodyHTML();
  if (body.innerHTML !== html) {
    keepPlace(root, () => keepEditorFocus(() => {
      body.innerHTML = html;
    }));
  }
  wireFeed(body);
}

async function refresh(root, { archive = false } = {}) {
  await Promise.all([readQueue(), archive ? readArchive() : null, readDrainer()]);
  paint(root);
}

function findRow(encodedKey, rows) {
  let key = '';
  try {
    key = decodeURIComponent(encodedKey);
  } catch {
    return null;
  }
  return (Array.isArray(rows) ? rows : []).find((q) => q && rowKey(q) === key) || null;
}

function rowArgs(q) {
  const args = { text: str(q.text) };
  if (!blank(q.added)) args.added = q.added;
  return args;
}

async function setStatus(q, to, after) {
  const verb = to === 'queued' ? 'retry' : 'dismiss';
  if (to === 'queued' && str(q.status) === 'dispatched' && !blank(q.run) && blank(q.landed_report)) {
    toast('A run is working on this right now; retrying would send it twice.');
    return;
  }
  try {
    const reply = await invoke('queue_set_status', { ...rowArgs(q), to });
    if (typeof reply === 'string' && reply) toast(reply);
  } catch (e) {
    toast(`Could not ${verb} that: ${errText(e)}`);
  }
  await after();
}

async function dismissDone(q, after) {
  try {
    const reply = await invoke('dismiss_queue_item', { ...hqRootArg(), ...rowArgs(q) });
    const outcome = reply && str(reply.outcome);
    if ((outcome === 'qa' || outcome === 'closed') && !blank(reply.message)) toast(reply.message);
  } catch (e) {
    toast(`Could not dismiss that: ${errText(e)}`);
  }
  await after();
}

async function clearDone(root, button) {
  if (button) button.disabled = true;
  try {
    const reply = await invoke('clear_done_queue_items', { ...hqRootArg() });
    toast(typeof reply === 'string' && reply ? reply : 'Cleared.');
  } catch (e) {
    toast(`Could not clear done rows: ${errText(e)}`);
  }
  await refresh(root, { archive: true });
}

// The rows' Retry and Dismiss, for this screen and for a glance of the queue
// elsewhere: `rows` gives the rows drawn, `after` re-reads once an action is done.
export const queueRowControlsHTML = (q) => controlsHTML(q || {});

const wiredRowControls = new WeakSet();

export function wireQueueRowControls(root, { rows = () => [], after = async () => {} } = {}) {
  if (!root || wiredRowControls.has(root)) return;
  wiredRowControls.add(root);
  root.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const hit = (sel) => {
      const el = t.closest(sel);
      return el && root.contains(el) ? el : null;
    };
    let el;
    if ((el = hit('[data-q-retry]'))) {
      e.preventDefault();
      const q = findRow(el.getAttribute('data-q-retry') || '', rows());
      if (q) setStatus(q, 'queued', after);
    } else if ((el = hit('[data-q-dismiss]'))) {
      e.preventDefault();
      const q = findRow(el.getAttribute('data-q-dismiss') || '', rows());
      if (q) setStatus(q, 'dismissed', after);
    } else if ((el = hit('[data-q-dismiss-done]'))) {
      e.preventDefault();
      const q = findRow(el.getAttribute('data-q-dismiss-done') || '', rows());
      if (q) dismissDone(q, after);
    }
  });
}

const wiredRoots = new WeakSet();

function wireScreen(root) {
  if (wiredRoots.has(root)) return;
  wiredRoots.add(root);
  wireQueueRowControls(root, { rows: () => S.rows, after: () => refresh(root) });
  root.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const hit = (sel) => {
      const el = t.closest(sel);
      return el && root.contains(el) ? el : null;
    };
    let el;
    // Opens or shuts what the element's key names, and draws again.
    const toggle = (attr, open) => {
      e.preventDefault();
      let key = '';
      try {
        key = decodeURIComponent(el.getAttribute(attr) || '');
      } catch {
        return;
      }
      if (open.has(key)) open.delete(key);
      else open.add(key);
      paint(root);
    };
    if ((el = hit('[data-q-details]'))) {
      toggle('data-q-details', S.openDetails);
    } else if ((el = hit('[data-q-done-toggle]'))) {
      toggle('data-q-done-toggle', S.openDone);
    } else if ((el = hit('[data-q-clear-done]'))) {
      e.preventDefault();
      clearDone(root, el);
    }
  });
}

// Handlers are set at every mount: another screen may have put its own on the same root.
function wireEditor(root) {
  const again = () => refresh(root);
  wireInlineEdit(root, {
    queue: {
      save: (st, newText) => invoke('edit_queue_item', { ...hqRootArg(), text: st.text, added: st.added || null, newText }),
      remove: (st) => invoke('delete_queue_item', { ...hqRootArg(), text: st.text, added: st.added || null }),
      ask: (st, words) => stageForDovrin(`About the queue item "${words}": `),
      after: again,
    },
  });
}

async function mountQueue(root) {
  if (!root) return;
  wireScreen(root);
  wireEditor(root);
  wireQueueComposers(root, { after: () => refresh(root) });
  await readAll();
  paint(root);
}
