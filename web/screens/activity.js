// The Activity screen: what HQ did over the last thirty days, as one merged
// feed, and what was settled over the chosen days: Decisions answered or
// dismissed, Action Items done, requests finished. Both lists are drawn in
// the order the core gives them; nothing here sorts or filters them again.

import { esc, mdInline, fmtTs, invoke, errText } from '../lib.js';
import { Store, hqRootArg, teamDisplayName } from '../store.js';
import { panelHeadHTML } from './overview.js';
import { feedRowHTML, reportLinkHTML, wireFeed } from '../feed.js';
import { projectChipHTML } from '../project-chip.js';
import { pageCount, clampPage, chunk, pagerHTML, pagesHTML, wirePager } from '../pager.js';

export const FEED_DAYS = 30;
export const FEED_LIMIT = 500;
export const RANGES = [[1, 'today'], [7, '7 days'], [30, '30 days']];

const text = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => !text(v).trim();

// The range the owner picked last, for this window's life.
let rangeDays = 7;
let decisionsPage = 0;

export function feedHTML(rows, error) {
  const list = Array.isArray(rows) ? rows : null;
  const err = error ? `<p class="panel-error">Could not read what HQ did: ${esc(error)}</p>` : '';
  if (!list) return err || '<p class="empty">loading…</p>';
  if (!list.length) return `${err}<p class="empty">Nothing happened in HQ in the last ${FEED_DAYS} days.</p>`;
  return `${err}<ul class="list feed-list">${list.map(feedRowHTML).join('')}</ul>`;
}

const STATE_TAGS = { answered: 'ok', handled: 'ok', done: 'done', cleared: 'done', dismissed: '', held: 'warn' };

function settledWhen(row) {
  if (blank(row.date)) return '<span class="t">undated</span>';
  const how = text(row.dated_by);
  return `<span class="t" title="${esc(how ? `dated by ${how}` : '')}">${esc(fmtTs(row.date))}</span>`;
}

export function settledRowHTML(row) {
  const r = row || {};
  const state = text(r.state);
  const tag = state ? `<span class="tag ${STATE_TAGS[state] ?? ''}">${esc(state)}</span>` : '';
  const team = !blank(r.team) && r.kind !== 'todo' ? `<span class="who">${esc(teamDisplayName(r.team))}</span>` : '';
  const chip = blank(r.project) ? '' : projectChipHTML(r.project);
  const reply = blank(r.reply) ? '' : `<div class="settled-reply"><span class="sc-label">you said</span> ${mdInline(r.reply)}</div>`;
  return `<li class="settled-row settled-${esc(text(r.kind))}">`
    + settledWhen(r)
    + `<div class="settled-body"><div class="settled-text">${blank(r.text) ? '<span class="dim">(no words)</span>' : mdInline(r.text)}</div>${reply}</div>`
    + `<span class="settled-meta">${tag}${team}${chip}${blank(r.report) ? '' : reportLinkHTML(r.report)}</span>`
    + '</li>';
}

function groupHTML(title, rows, empty) {
  const list = Array.isArray(rows) ? rows : [];
  const body = list.length ? `<ul class="list settled-list">${list.map(settledRowHTML).join('')}</ul>` : `<p class="empty">${esc(empty)}</p>`;
  return `<div class="settled-group"><h4 class="subhead">${esc(title)} <span class="dim">${list.length}</span></h4>${body}</div>`;
}

function decisionsHTML(rows) {
  const list = Array.isArray(rows) ? rows : [];
  if (!list.length) return groupHTML('Decisions', list, 'No Decision was settled in this time.');
  const pages = pageCount(list.length);
  decisionsPage = clampPage(decisionsPage, pages);
  const bodies = chunk(list).map((page) => `<ul class="list settled-list">${page.map(settledRowHTML).join('')}</ul>`);
  return '<div class="settled-group settled-decisions" tabindex="0" aria-label="Settled decisions — left and right arrow keys change page">'
    + `<div class="subhead-row"><h4 class="subhead">Decisions</h4>${pagerHTML(decisionsPage, pages, list.length, 'settled decision')}</div>`
    + pagesHTML(bodies, decisionsPage)
    + '</div>';
}

export function settledHTML(answer, error) {
  const err = error ? `<p class="panel-error">Could not read what was settled: ${esc(error)}</p>` : '';
  if (!answer || typeof answer !== 'object') return err || '<p class="empty">loading…</p>';
  return err
    + decisionsHTML(answer.decisions)
    + groupHTML('Action Items', answer.todos, 'No Action Item was done or cleared in this time.')
    + groupHTML('Requests', answer.queue, 'No request was finished in this time.');
}

export function rangeSegHTML(days) {
  const buttons = RANGES.map(([d, label]) => `<button type="button" role="radio" data-range="${d}" aria-checked="${d === days ? 'true' : 'false'}">${esc(label)}</button>`).join('');
  return `<div class="seg activity-range" role="radiogroup" aria-label="Settled in">${buttons}</div>`;
}

export function viewActivity() {
  viewActivity._pending = (root) => mountActivity(root);
  return '<div class="activity-screen">'
    + '<header class="activity-head"><h1>Activity</h1><p class="lead">What HQ did, and what you settled.</p></header>'
    + '<div class="activity-cols">'
    + `<section class="panel activity-feed" id="activityFeed">${panelHeadHTML('What HQ did', `the last ${FEED_DAYS} days`)}`
    + `<div class="activity-feed-body">${feedHTML(null, null)}</div></section>`
    + `<section class="panel activity-settled" id="activitySettled">${panelHeadHTML('Settled', rangeSegHTML(rangeDays))}`
    + `<div class="activity-settled-body">${settledHTML(null, null)}</div></section>`
    + '</div></div>';
}

async function readFeed() {
  const root = Store.settings && typeof Store.settings.hq_root === 'string' ? Store.settings.hq_root : '';
  const now = Number.isFinite(Store.nowUnix) ? Store.nowUnix : Math.floor(Date.now() / 1000);
  try {
    return { rows: await invoke('read_overnight', { hqRoot: root, sinceUnix: now - FEED_DAYS * 86400, limit: FEED_LIMIT }) };
  } catch (err) {
    return { rows: [], error: errText(err) };
  }
}

async function readSettled(days) {
  try {
    return { answer: await invoke('read_activity', { rangeDays: days, ...hqRootArg() }) };
  } catch (err) {
    return { answer: null, error: errText(err) };
  }
}

async function mountActivity(root) {
  const screen = root && root.querySelector('.activity-screen');
  if (!screen) return;
  const feedBody = screen.querySelector('.activity-feed-body');
  const settledBody = screen.querySelector('.activity-settled-body');
  const seg = screen.querySelector('.activity-range');
  let asked = 0;

  const paintSettled = async () => {
    const mine = ++asked;
    const days = rangeDays;
    const { answer, error } = await readSettled(days);
    if (mine !== asked || !settledBody.isConnected) return;
    settledBody.innerHTML = settledHTML(answer, error);
    const pagerHost = settledBody.querySelector('.settled-decisions');
    if (pagerHost) wirePager(pagerHost, pagerHost, (n) => { decisionsPage = n; });
    wireFeed(settledBody);
  };

  seg.addEventListener('click', (e) => {
    const b = e.target.closest('[data-range]');
    if (!b) return;
    const days = Number(b.getAttribute('data-range'));
    if (days === rangeDays) return;
    rangeDays = days;
    decisionsPage = 0;
    for (const other of seg.querySelectorAll('[data-range]')) other.setAttribute('aria-checked', String(other === b));
    paintSettled();
  });

  const feed = readFeed().then(({ rows, error }) => {
    if (!feedBody.isConnected) return;
    feedBody.innerHTML = feedHTML(rows, error);
    wireFeed(feedBody);
  });
  await Promise.all([feed, paintSettled()]);
}
