// A project's build log: the page the registry records for it (or the one
// found at a conventional place), shown in a frame of its own origin, with
// what the registry and the disk say about it.

import { esc, convertFileSrc } from '../lib.js';
import { Store } from '../store.js';
import { openLocal } from '../open-local.js';

const text = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => !text(v).trim();

const SOURCE_WORDS = {
  registry: 'recorded in the registry',
  convention: 'found in the project folder; the registry records none',
};

const STATUS_TAGS = { verified: ['ok', 'found'], stub: ['warn', 'a stub'], missing: ['fail', 'missing'] };

export function buildLogFacts(info) {
  const b = info && typeof info === 'object' ? info : null;
  if (!b || b.source === 'none' || !b.source) return '';
  const [cls, word] = STATUS_TAGS[b.status] || ['', text(b.status)];
  const parts = [
    word ? `<span class="tag ${cls}">${esc(word)}</span>` : '',
    SOURCE_WORDS[b.source] ? `<span class="dim">${esc(SOURCE_WORDS[b.source])}</span>` : '',
    blank(b.declared) ? '' : `<code class="path">${esc(b.declared)}</code>`,
    blank(b.note) ? '' : `<span class="dim">(${esc(b.note)})</span>`,
  ].filter(Boolean).join(' ');
  const warn = blank(b.discrepancy) ? '' : `<p class="buildlog-discrepancy">${esc(b.discrepancy)}</p>`;
  return `<div class="buildlog-facts">${parts}</div>${warn}`;
}

// The frame's source: only a page the resolver found on disk.
export function buildLogSource(info) {
  const b = info && typeof info === 'object' ? info : null;
  return b && !blank(b.path) && (b.status === 'verified' || b.status === 'stub') ? b.path : null;
}

// The window shows local pages from HQ, ~/Tamlix and ~/Dovrin only.
export function insideHq(path, hqRoot = Store.settings && Store.settings.hq_root) {
  const root = text(hqRoot).replace(/\/+$/, '');
  return !!root && root.startsWith('/') && text(path).startsWith(`${root}/`);
}

export function buildLogPageHTML(project) {
  const p = project || {};
  const info = p.buildLogInfo;
  const source = buildLogSource(info);
  const frame = source
    ? `<div class="frame buildlog-frame"><iframe title="${esc(`${p.name || 'project'} build log`)}" sandbox="allow-scripts" referrerpolicy="no-referrer" src="${esc(convertFileSrc(source))}"></iframe></div>`
    : '<div class="frame buildlog-frame"><div class="frame-empty"><b>No build log to show</b>'
      + `<span>${info && info.status === 'missing'
        ? 'The page the registry records is not there.'
        : 'The registry records none, and no build-log.html, progress.html or report.html is in the project folder or its docs folder.'}</span></div></div>`;
  const open = source ? `<button type="button" class="btn" data-buildlog-open="${esc(source)}">Open it</button>` : '';
  const outside = source && !insideHq(source)
    ? '<p class="hint buildlog-outside">If the frame stays empty: the window shows pages from HQ, ~/Tamlix and ~/Dovrin only. Open it to read it.</p>' : '';
  return '<div class="buildlog-screen">'
    + `<header class="buildlog-head"><h1>${esc(p.name || 'Project')} <span class="dim">build log</span></h1>`
    + `${buildLogFacts(info)}</header>`
    + frame
    + outside
    + `<div class="row buildlog-actions">${open}<a class="btn" href="#/projects/${esc(encodeURIComponent(p.key || ''))}">Back to the project</a></div>`
    + '</div>';
}

export function wireBuildLog(root) {
  const screen = root && root.querySelector('.buildlog-screen');
  if (!screen) return;
  screen.addEventListener('click', (e) => {
    const b = e.target.closest('[data-buildlog-open]');
    if (b) openLocal(b.getAttribute('data-buildlog-open'));
  });
}
