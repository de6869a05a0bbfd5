// The feed of what HQ did, and the report links drawn all over the window:
// a click on one opens the report inside the application, an HQ report on
// its finished-work page.

import { esc, mdInline, fmtTs, toast } from './lib.js';
import { Store, teamDisplayName } from './store.js';
import { callOptional } from './optional.js';

const text = (v) => (typeof v === 'string' ? v : '');

// A report's file name when the path names one of HQ's reports: the key
// "Log/Reports/<name>.md", or a path in the HQ folder's Log/Reports.
export function hqReportName(path, hqRoot = Store.settings && Store.settings.hq_root) {
  const p = text(path).trim().replace(/\\/g, '/');
  const m = /^(.*?)(?:^|\/)Log\/Reports\/([^/]+)$/.exec(p);
  if (!m) return null;
  const [, folder, name] = m;
  if (name.startsWith('.') || name.length < 3 || !name.endsWith('.md')) return null;
  if (!p.startsWith('/')) return folder === '' ? name : null;
  const root = text(hqRoot).trim().replace(/\\/g, '/').replace(/\/+$/, '');
  if (!root) return null;
  // A root written from the home folder matches the same path written out.
  if (root.startsWith('~/')) return folder.endsWith(root.slice(1)) ? name : null;
  return folder === root ? name : null;
}

export function taskRoute(name) {
  return `#/task/${encodeURIComponent(name)}`;
}

// A report file outside HQ's reports: a Markdown file named by its whole path.
function isReportFile(path) {
  const p = text(path).trim();
  return (p.startsWith('/') || p.startsWith('~/')) && p.endsWith('.md');
}

// Opens a report: HQ's own on the finished-work page, another report file in
// the browser drawer's page view. Nothing else is handed to the drawer, which
// would search the web for it.
export async function openReport(path) {
  const name = hqReportName(path);
  if (name) {
    location.hash = taskRoute(name);
    return true;
  }
  if (!isReportFile(path)) {
    toast(`Couldn't open that report: ${reportRefusal(path)}`);
    return false;
  }
  const shown = await callOptional('page-drawer', 'openInPageDrawer', [text(path)], false);
  if (shown === false || shown === undefined) {
    toast(`Couldn't open that report: ${reportRefusal(path)}`);
    return false;
  }
  return true;
}

function reportRefusal(path) {
  if (!text(path).trim()) return 'it has no path';
  if (!text(path).trim().endsWith('.md')) return "it isn't a report";
  if (!isReportFile(path)) return "it isn't one of HQ's reports";
  return "it isn't one of HQ's reports, and this version of Tamlix has no browser drawer to show it in";
}

const wired = new WeakSet();

export function wireFeed(root) {
  if (!root || typeof root.querySelectorAll !== 'function') return;
  for (const el of root.querySelectorAll('[data-open-report]')) {
    if (wired.has(el)) continue;
    wired.add(el);
    const open = (e) => {
      e.preventDefault();
      openReport(el.getAttribute('data-open-report'));
    };
    el.addEventListener('click', open);
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') open(e);
    });
  }
}

export function reportLinkHTML(path, label = 'report') {
  return `<a class="report-link" role="link" tabindex="0" data-open-report="${esc(path)}">${esc(label)}</a>`;
}

const KIND_WORDS = {
  dispatch: 'sent',
  report: 'reported',
  progress: 'progress',
  agent_start: 'started',
  agent_stop: 'stopped',
  failed: 'failed',
};

export function kindWord(kind) {
  const k = text(kind);
  return Object.hasOwn(KIND_WORDS, k) ? KIND_WORDS[k] : k.replace(/_/g, ' ');
}

// One row of the merged feed, as the core merged it: when, who, what, the
// report and where it came from.
export function feedRowHTML(row) {
  const r = row || {};
  const who = text(r.team) ? teamDisplayName(r.team) : '';
  const agent = text(r.agent);
  const sources = Array.isArray(r.sources) ? r.sources.filter((s) => typeof s === 'string') : [];
  const report = text(r.report);
  return '<li class="feed-row">'
    + `<span class="t">${esc(fmtTs(text(r.ts)))}</span>`
    + `<span class="feed-kind">${esc(kindWord(r.kind))}</span>`
    + (who ? `<span class="who">${esc(who)}${agent ? ` · ${esc(agent)}` : ''}</span>` : '')
    + `<span class="feed-text">${text(r.text).trim() ? mdInline(r.text) : '<span class="dim">(no words)</span>'}</span>`
    + (report ? reportLinkHTML(report) : '')
    + (sources.length ? `<span class="feed-sources dimmer" title="${esc(`from ${sources.join(', ')}`)}">\u2022</span>` : '')
    + '</li>';
}
