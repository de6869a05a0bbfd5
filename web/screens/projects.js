// The Projects screen and a project's own page. The list is the registry's
// rows and HQ's own project folders, grouped by status, each with its
// working light and a strip of its changes per day; a project's page adds
// its heat map, what it is made with and who works on it, its documents,
// the work on it now and a request box of its own. Names, paths and every
// other word from HQ reach the page as text.

import { esc, mdInline, mdBlock, invoke, toast, lightSpan, errText, localDate, joinPath, everySecond } from '../lib.js';
import {
  Store, allProjectRows, findProject, registryPath, projectsDir, loadAll, refreshProjects, projectIsCurrentWork,
  teamDisplayName,
} from '../store.js';
import { heatmapHTML, loadActivity, changeTotal, countWord, HEATMAP_DAYS } from '../heatmap.js';
import { setHTMLIfChanged, projectWorking } from '../live-lights.js';
import { stepsHTML } from '../work-steps.js';
import { wireFeed, reportLinkHTML } from '../feed.js';
import { openLocal } from '../open-local.js';
import { buildLogPageHTML, wireBuildLog, buildLogSource } from './buildlog.js';
import { queueComposerHTML, wireQueueComposers } from './queue.js';
import { togetherPanelHTML, mountTogether, invitesPanelHTML, mountInvites } from '../together.js';

export const PROFILE_RETRY_MS = 4000;
export const PROFILE_RETRIES = 8;
export const GROUPS = [
  { key: 'active', title: 'Active' },
  { key: 'backlog', title: 'Backlog' },
  { key: 'archived', title: 'Archived' },
  { key: 'hq', title: 'HQ projects', note: 'folders in HQ\u2019s projects folder that the registry does not list' },
];
// The statuses the application writes; archiving moves a folder and is not done here.
export const ALLOWED_STATUSES = ['Active', 'Backlog'];

const text = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => !text(v).trim();

// The search, kept across redraws for this window's life.
let query = '';
let searchCaret = null;

export function statusGroup(p) {
  if (p.unregistered) return 'hq';
  const word = text(p.status).trim().split(/\s+/)[0].toLowerCase().replace(/[^a-z]/g, '');
  return word === 'backlog' || word === 'archived' ? word : 'active';
}

export function searchText(p) {
  return [p.name, p.registryName, p.slug, p.path, p.purpose, p.stack, p.owner, p.status].map(text).join(' ').toLowerCase();
}

export function matches(p, q) {
  const words = text(q).toLowerCase().split(/\s+/).filter(Boolean);
  const hay = searchText(p);
  return words.every((w) => hay.includes(w));
}

function projectHref(p) {
  return `#/projects/${encodeURIComponent(p.key)}`;
}

function working(p) {
  return projectIsCurrentWork(p);
}

function statusControlHTML(p) {
  if (p.unregistered) return '<span class="dim">not registered</span>';
  const group = statusGroup(p);
  const word = text(p.status).trim() || 'Active';
  if (p.locked) return `<span class="tag lock" title="owned by another team">${esc(word)}</span>`;
  if (group === 'archived' || blank(p.cellPath)) return `<span class="tag">${esc(word)}</span>`;
  const current = group === 'backlog' ? 'Backlog' : 'Active';
  const options = ALLOWED_STATUSES.map((s) => `<option value="${s}"${s === current ? ' selected' : ''}>${s}</option>`).join('');
  return `<select class="project-status" data-status-path="${esc(p.cellPath)}" aria-label="${esc(`Status of ${p.name}`)}" title="${esc(word)}">${options}</select>`;
}

function buildLogCellHTML(p) {
  return buildLogSource(p.buildLogInfo) ? `<a href="#/log/${esc(encodeURIComponent(p.key))}">build log</a>` : '';
}

function rowHTML(p) {
  const hidden = matches(p, query) ? '' : ' hidden';
  const light = working(p) ? lightSpan('running', 'being worked on now') : lightSpan('idle', 'quiet');
  const renamed = p.renamed ? ` <span class="dim" title="${esc(`the registry calls it ${p.registryName}`)}">renamed</span>` : '';
  const missing = p.pathExists ? '' : ' <span class="tag warn" title="its folder is not there">no folder</span>';
  const strip = p.pathExists && !blank(p.path)
    ? `<span class="hm-strip project-strip" data-heat-path="${esc(p.path)}"></span>` : '';
  return `<tr class="project-row" data-project-key="${esc(p.key)}"${hidden}>`
    + `<td class="project-name">${light} <a href="${esc(projectHref(p))}">${esc(p.name)}</a>${renamed}${missing}</td>`
    + `<td class="project-purpose">${blank(p.purpose) ? '' : esc(p.purpose)}</td>`
    + `<td class="project-activity-cell">${strip}</td>`
    + `<td>${statusControlHTML(p)}</td>`
    + `<td>${buildLogCellHTML(p)}</td>`
    + '</tr>';
}

export function projectsListHTML(rows = allProjectRows()) {
  const err = Store.registryError ? `<p class="panel-error">Could not read the registry: ${esc(Store.registryError)}</p>` : '';
  if (!rows.length) {
    return `${err}<p class="empty">No projects yet. A project is a row of the registry (${esc(Store.settings ? registryPath() : 'REGISTRY.md')}) or a folder in HQ's projects folder.</p>`;
  }
  const sections = GROUPS.map((g) => {
    const members = rows.filter((p) => statusGroup(p) === g.key);
    if (!members.length) return '';
    const note = `${members.length}${g.note ? ` · ${esc(g.note)}` : ''}`;
    return `<section class="panel projects-group" data-group="${g.key}">`
      + `<header class="panel-head"><h3>${esc(g.title)}</h3><span class="dim panel-note">${note}</span></header>`
      + '<table class="projects-table"><thead><tr><th>Project</th><th>What it is</th>'
      + `<th title="changes per day, the last ${HEATMAP_DAYS} days">Activity</th><th>Status</th><th></th></tr></thead>`
      + `<tbody>${members.map(rowHTML).join('')}</tbody></table></section>`;
  }).join('');
  const shown = rows.filter((p) => matches(p, query)).length;
  const none = `<p class="empty projects-none"${shown ? ' hidden' : ''}>No project matches what you are looking for.</p>`;
  return err + sections + none;
}

export function viewProjects() {
  viewProjects._pending = (root) => mountProjects(root);
  const rows = allProjectRows();
  return '<div class="projects-screen">'
    + '<header class="projects-head"><h1>Projects</h1>'
    + `<p class="lead">${rows.length} project${rows.length === 1 ? '' : 's'} in the registry and HQ's projects folder.</p>`
    + `<div class="search-row"><input type="search" id="projectsSearch" placeholder="find a project…" aria-label="Find a project" autocomplete="off" value="${esc(query)}"></div>`
    + invitesPanelHTML()
    + '</header>'
    + `<div class="projects-body">${projectsListHTML(rows)}</div>`
    + '</div>';
}

async function paintStrips(scope) {
  const hosts = Array.from(scope.querySelectorAll('[data-heat-path]'));
  await Promise.all(hosts.map(async (host) => {
    const activity = await loadActivity(host.getAttribute('data-heat-path'));
    host.outerHTML = heatmapHTML(activity, { strip: true }).replace('<span class="hm-strip"', '<span class="hm-strip project-strip"');
  }));
}

function applySearch(screen) {
  let shown = 0;
  for (const row of screen.querySelectorAll('.project-row')) {
    const p = findProject(row.getAttribute('data-project-key'));
    const on = !p || matches(p, query);
    row.hidden = !on;
    if (on) shown += 1;
  }
  const none = screen.querySelector('.projects-none');
  if (none) none.hidden = shown > 0;
}

async function setStatus(select) {
  const status = select.value;
  select.disabled = true;
  try {
    await invoke('set_project_status', { registryPath: registryPath(), projectPath: select.getAttribute('data-status-path'), status });
    toast(`Status set to ${status}`);
    try { await loadAll(); } catch { /* the next poll reads it */ }
    window.dispatchEvent(new Event('tamlix:projects-changed'));
  } catch (err) {
    toast(`Couldn't set the status: ${errText(err)}`);
    select.disabled = false;
    try { await loadAll(); } catch { /* keep what is shown */ }
  }
}

function mountProjects(root) {
  const screen = root && root.querySelector('.projects-screen');
  if (!screen) return undefined;
  const search = screen.querySelector('#projectsSearch');
  if (search) {
    search.addEventListener('input', () => {
      query = search.value;
      searchCaret = [search.selectionStart, search.selectionEnd];
      applySearch(screen);
    });
    search.addEventListener('focus', () => { searchCaret = [search.selectionStart, search.selectionEnd]; });
    search.addEventListener('blur', () => { if (search.isConnected) searchCaret = null; });
    // A redraw of the poll replaces the field under a typing owner: give the new one his caret.
    if (searchCaret && document.activeElement !== search) {
      const caret = searchCaret;
      requestAnimationFrame(function refocus() {
        if (!search.isConnected) return;
        if (!search.closest('#view') || search.closest('.poll-buffer')) { requestAnimationFrame(refocus); return; }
        search.focus();
        search.setSelectionRange(caret[0], caret[1]);
      });
    }
  }
  screen.addEventListener('change', (e) => {
    if (e.target.matches && e.target.matches('select.project-status')) setStatus(e.target);
  });
  return Promise.all([paintStrips(screen), mountInvites(screen, { afterJoin: async () => { await loadAll(); await refreshProjects(); } })]);
}

// ---------------------------------------------------------------- a project's page

function factsHTML(p) {
  const rows = [
    ['Slug', p.slug ? `<code>${esc(p.slug.replace(/`/g, ''))}</code>` : ''],
    ['Stack', esc(p.stack)],
    ['Owner agent', esc(p.owner)],
    ['Git', esc(p.git)],
    ['Notes', p.notes ? mdInline(p.notes) : ''],
    ['Registry', p.unregistered ? 'not registered' : esc(p.section || '')],
  ].filter(([, v]) => v);
  const kv = rows.map(([k, v]) => `<dt>${esc(k)}</dt><dd>${v}</dd>`).join('');
  return kv ? `<dl class="kv">${kv}</dl>` : '<p class="empty">The registry says nothing more about it.</p>';
}

function shortDay(unixSecs, now = new Date()) {
  const d = new Date(Number(unixSecs) * 1000);
  if (Number.isNaN(d.getTime()) || !(unixSecs > 0)) return '';
  const sameDay = d.toDateString() === now.toDateString();
  return sameDay
    ? localDate(d, { hour: '2-digit', minute: '2-digit' })
    : localDate(d, { month: 'short', day: 'numeric' });
}

const GENERIC_PARTS = ['Docs & notes', 'Tests', 'Setup', 'Other files'];

function listWords(items) {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

// Who did most of what: the biggest parts, each with the member who changed it most.
export function crewLead(crew) {
  const members = (Array.isArray(crew) ? crew : []).filter((m) => m && Array.isArray(m.parts) && m.parts.length);
  const sums = new Map();
  for (const m of members) for (const part of m.parts) sums.set(part.name, (sums.get(part.name) || 0) + (Number(part.edits) || 0));
  let names = [...sums.keys()];
  if (names.some((n) => !GENERIC_PARTS.includes(n))) names = names.filter((n) => !GENERIC_PARTS.includes(n));
  const largest = Math.max(0, ...names.map((n) => sums.get(n)));
  const kept = names.filter((n) => sums.get(n) * 10 >= largest && largest > 0)
    .sort((a, b) => sums.get(b) - sums.get(a)).slice(0, 4);
  const byMember = new Map();
  for (const part of kept) {
    let best = null;
    let bestEdits = -1;
    for (const m of members) {
      const own = m.parts.find((x) => x.name === part);
      const edits = own ? Number(own.edits) || 0 : -1;
      if (edits > bestEdits) { best = m; bestEdits = edits; }
    }
    if (!best) continue;
    if (!byMember.has(best)) byMember.set(best, []);
    byMember.get(best).push(part.toLowerCase());
  }
  const phrases = [...byMember.entries()].map(([m, parts]) => `${text(m.name)} on the ${listWords(parts)}`);
  return phrases.length ? `${phrases.join('; ')}.` : '';
}

export function profileHTML(profile, p) {
  const pr = profile || {};
  const tools = Array.isArray(pr.tools) ? pr.tools : [];
  const crew = Array.isArray(pr.crew) ? pr.crew : [];
  const pages = Array.isArray(pr.pages) ? pr.pages : [];
  const days = Number.isFinite(pr.window_days) ? pr.window_days : 90;
  const uses = tools.length
    ? tools.map((t) => `<span class="tag" title="${esc(text(t.why))}">${esc(text(t.name))}</span>`).join(' ')
    : `<span class="dim">${blank(p && p.stack) ? 'nothing its folder says yet' : esc(p.stack)}</span>`;
  const withParts = crew.filter((m) => Array.isArray(m.parts) && m.parts.length);
  const lookers = crew.filter((m) => !Array.isArray(m.parts) || !m.parts.length);
  let who;
  if (!crew.length) {
    who = `<p class="empty">No AI has worked in this project's folder in the last ${days} days.</p>`;
  } else {
    const rows = withParts.map((m) => {
      const ids = Array.isArray(m.ids) ? m.ids.join(', ') : '';
      const sessions = Number(m.sessions) || 0;
      const parts = m.parts.map((part, i) => `<span class="tag${i === 0 ? ' ok' : ''}" title="${esc(`${Number(part.edits) || 0} changes`)}">${esc(text(part.name))}</span>`).join(' ');
      return `<li class="crew-row"><span class="crew-name" title="${esc(`${ids} · ${sessions} session${sessions === 1 ? '' : 's'}`)}">${esc(text(m.name))}</span>`
        + `<span class="dim crew-maker">${esc(text(m.maker))}</span><span class="crew-parts">${parts}</span>`
        + `<span class="t">${esc(shortDay(m.last))}</span></li>`;
    }).join('');
    const lead = crewLead(crew);
    who = (lead ? `<p class="crew-lead">${esc(lead)}</p>` : '')
      + (rows ? `<ul class="list crew-list">${rows}</ul>` : '')
      + (lookers.length ? `<p class="dim">Also looked in, changed nothing: ${esc(lookers.map((m) => text(m.name)).join(', '))}</p>` : '');
  }
  const note = `<p class="dimmer crew-note">Over the last ${days} days${pr.complete === false ? '; the newest records are still being read' : ''}.</p>`;
  const open = pages.length
    ? `<div class="row project-pages">${pages.map((pg) => `<button type="button" class="btn" data-open-path="${esc(text(pg.path))}" title="${esc(text(pg.path))}">${esc(text(pg.label))}</button>`).join('')}</div>`
    : '';
  return `<h4 class="subhead">Uses</h4><div class="project-uses">${uses}</div>`
    + `<h4 class="subhead">Who works on what</h4>${who}${note}`
    + (open ? `<h4 class="subhead">Open</h4>${open}` : '');
}

export function docsHTML(brain) {
  const docs = brain && Array.isArray(brain.docs) ? brain.docs : [];
  if (!docs.length) return '<p class="empty">Nothing is written about it yet: no README, charter, brief or knowledge file.</p>';
  return `<div class="row project-docs-list">${docs.map((d) => `<button type="button" class="btn" data-open-path="${esc(text(d.path))}" title="${esc(text(d.path))}">${esc(text(d.label))}</button>`).join('')}</div>`;
}

// The sections of a status note that say where a project stands, in the order shown.
export const STANDING_SECTIONS = Object.freeze(['Current state', 'Last thing done', 'Next thing', 'Blockers']);

// "Where it stands" from a status note, else Dovrin's note; nothing when neither says anything.
export function standsHTML(status, note) {
  const sections = status && status.sections && typeof status.sections === 'object' ? status.sections : {};
  const rows = STANDING_SECTIONS.filter((h) => !blank(sections[h]))
    .map((h) => `<dt>${esc(h)}</dt><dd>${mdBlock(text(sections[h]))}</dd>`);
  if (rows.length) return `<h4 class="subhead">Where it stands</h4><dl class="project-stands">${rows.join('')}</dl>`;
  if (note && !blank(note.heading)) {
    return `<h4 class="subhead">Dovrin's note</h4><div class="project-dovrin-note"><p><b>${esc(text(note.heading))}</b></p>`
      + (blank(note.first_paragraph) ? '' : `<p>${mdInline(text(note.first_paragraph))}</p>`) + '</div>';
  }
  return '';
}

// The status note (status/<slug>.md in the projects folder, else HQ's
// knowledge file), and Dovrin's note when no status note says where it stands.
async function readStanding(slug, docs) {
  const places = [];
  if (slug) places.push(joinPath(projectsDir(), 'status', `${slug}.md`));
  const knowledge = docs.find((d) => d && d.kind === 'knowledge' && !blank(d.path));
  if (knowledge) places.push(text(knowledge.path));
  for (const path of places) {
    const status = await invoke('read_status_note', { path }).catch(() => null);
    if (standsHTML(status, null)) return { status, note: null };
  }
  const dovrin = docs.find((d) => d && d.kind === 'dovrin' && !blank(d.path));
  const note = dovrin ? await invoke('read_dovrin_note', { path: text(dovrin.path) }).catch(() => null) : null;
  return { status: null, note };
}

// The runs on this project now, from the live-work board.
export function projectRunsHTML(p, live = Store.liveWork) {
  const slug = text(p.slug).replace(/`/g, '').trim();
  const rows = (live && Array.isArray(live.rows) ? live.rows : [])
    .filter((r) => r && slug && text(r.project).replace(/`/g, '').trim() === slug && text(r.state) !== 'done');
  if (!rows.length) return '<p class="empty">No team is working on it right now.</p>';
  return `<ul class="list project-runs">${rows.map((r) => `<li>${lightSpan(r.state === 'working' ? 'running' : text(r.state), text(r.state))}`
    + `<span class="who">${esc(teamDisplayName(text(r.team)))}</span><span>${esc(text(r.title) || text(r.task))}</span>`
    + `${stepsHTML(r.steps, 'row', 11, teamDisplayName(text(r.team)))}${blank(r.last_report) ? '' : reportLinkHTML(r.last_report)}</li>`).join('')}</ul>`;
}

export function projectRequestsHTML(p, queue = Store.queue) {
  const slug = text(p.slug).replace(/`/g, '').trim();
  const rows = (Array.isArray(queue) ? queue : []).filter((q) => q && slug && text(q.project).replace(/`/g, '').trim() === slug);
  if (!rows.length) return '';
  return `<ul class="list project-requests">${rows.map((q) => `<li><span class="tag">${esc(text(q.status) || 'queued')}</span>`
    + `<span>${mdInline(q.text)}</span>${blank(q.report) ? '' : reportLinkHTML(q.report, 'read the report')}</li>`).join('')}</ul>`;
}

function headLightHTML(p) {
  return working(p) || projectWorking(Store.liveWork, p.slug)
    ? lightSpan('running', 'being worked on now') : lightSpan('idle', 'quiet');
}

// An unknown key draws the list, wired as the list.
// A project the page does not know yet (a folder just made, a project just
// joined) has the list read again: once it is there the screen draws it.
function listInstead(view) {
  const html = viewProjects();
  const listPending = viewProjects._pending;
  view._pending = async (root) => {
    const drawn = typeof listPending === 'function' ? listPending(root) : null;
    try { await refreshProjects(); } catch { /* the list shown stands */ }
    return drawn;
  };
  return html;
}

export function viewProject(key) {
  const p = findProject(key);
  if (!p) return listInstead(viewProject);
  viewProject._pending = (root) => mountProject(root, p.key);
  const slug = text(p.slug).replace(/`/g, '').trim();
  const logLink = buildLogSource(p.buildLogInfo) ? ` · <a href="#/log/${esc(encodeURIComponent(p.key))}">build log</a>` : '';
  return `<div class="project-screen" data-project-key="${esc(p.key)}">`
    + '<header class="project-head">'
    + `<h1><span class="project-light">${headLightHTML(p)}</span> ${esc(p.name)}</h1>`
    + `<button type="button" class="btn tiny" data-project-rename${p.path ? '' : ' disabled'}>Rename</button>`
    + (blank(p.purpose) ? '' : `<p class="lead">${esc(p.purpose)}</p>`)
    + `<p class="project-meta">${p.unregistered ? '<span class="tag">HQ folder</span>' : `<span class="tag">${esc(text(p.status) || 'Active')}</span>`}`
    + `${p.locked ? ' <span class="tag lock">owned by another team</span>' : ''}`
    + ` <code class="path">${esc(p.path || p.key)}</code>${p.pathExists ? '' : ' <span class="tag warn">its folder is not there</span>'}${logLink}</p>`
    + '</header>'
    + '<div class="project-cols">'
    + `<section class="panel project-activity"><header class="panel-head"><h3>Activity</h3><span class="dim panel-note project-activity-note">the last ${HEATMAP_DAYS} days</span></header>`
    + `<div class="project-heatmap">${p.pathExists && p.path ? '<p class="dim">reading…</p>' : '<p class="empty">No folder to count changes in.</p>'}</div></section>`
    + `<section class="panel project-work"><header class="panel-head"><h3>Work</h3></header><div class="project-runs-host">${projectRunsHTML(p)}</div>`
    + (slug ? queueComposerHTML({ project: slug, id: '', placeholder: `ask for something on ${p.name}…` }) : '')
    + `<div class="project-requests-host">${projectRequestsHTML(p)}</div></section>`
    + `<section class="panel project-profile"><header class="panel-head"><h3>Made with, and by</h3></header><div class="project-profile-body">${p.path ? '<p class="dim">reading…</p>' : ''}</div></section>`
    + togetherPanelHTML(p)
    + `<section class="panel project-facts"><header class="panel-head"><h3>In the registry</h3></header>${factsHTML(p)}</section>`
    + `<section class="panel project-docs"><header class="panel-head"><h3>What is written about it</h3></header><div class="project-docs-body"><p class="dim">reading…</p></div></section>`
    + '</div></div>';
}

async function paintProfile(screen, p) {
  const body = screen.querySelector('.project-profile-body');
  if (!body || !p.path) return;
  for (let asked = 0; ; asked++) {
    let profile;
    try {
      profile = await invoke('project_profile', { dir: p.path });
    } catch (err) {
      body.innerHTML = `<p class="dim">${esc(errText(err))}</p>`;
      return;
    }
    if (!body.isConnected) return;
    body.innerHTML = profileHTML(profile, p);
    if (profile && profile.complete !== false) return;
    if (asked >= PROFILE_RETRIES) return;
    await new Promise((done) => setTimeout(done, PROFILE_RETRY_MS));
    if (!body.isConnected) return;
  }
}

async function paintDocs(screen, p) {
  const body = screen.querySelector('.project-docs-body');
  if (!body) return;
  try {
    const slug = text(p.slug).replace(/`/g, '').trim() || text(p.folderSlug);
    const brain = await invoke('read_project_brain', slug ? { dir: p.path, slug } : { dir: p.path });
    if (!body.isConnected) return;
    body.innerHTML = docsHTML(brain);
    const { status, note } = await readStanding(slug, brain && Array.isArray(brain.docs) ? brain.docs : []);
    const stands = standsHTML(status, note);
    if (stands && body.isConnected) body.insertAdjacentHTML('afterbegin', `<div class="project-standing">${stands}</div>`);
  } catch (err) {
    if (body.isConnected) body.innerHTML = `<p class="dim">${esc(errText(err))}</p>`;
  }
}

async function paintHeatmap(screen, p) {
  const host = screen.querySelector('.project-heatmap');
  if (!host || !p.pathExists || !p.path) return;
  const activity = await loadActivity(p.path);
  if (!host.isConnected) return;
  host.innerHTML = heatmapHTML(activity);
  const note = screen.querySelector('.project-activity-note');
  if (note) note.textContent = `${changeTotal(activity.counts)} ${countWord(activity.source)} in the last ${HEATMAP_DAYS} days`;
}

function mountProject(root, key) {
  const screen = root && root.querySelector('.project-screen');
  if (!screen) return undefined;
  const p = findProject(key);
  if (!p) return undefined;
  screen.addEventListener('click', async (e) => {
    const open = e.target.closest('[data-open-path]');
    if (open) {
      openLocal(open.getAttribute('data-open-path'));
      return;
    }
    const rename = e.target.closest('[data-project-rename]');
    if (rename) {
      const mod = await import('../rename.js');
      mod.openRenameEditor(findProject(key) || p, { anchor: rename });
    }
  });
  wireQueueComposers(screen, { after: async () => {
    try { await loadAll(); } catch { /* the next poll reads it */ }
    const host = screen.querySelector('.project-requests-host');
    if (host) setHTMLIfChanged(host, projectRequestsHTML(findProject(key) || p));
  } });
  wireFeed(screen);
  // The live poll never redraws this page: its lights and runs follow the store here.
  const stop = everySecond(() => {
    if (!screen.isConnected) { stop(); return; }
    const now = findProject(key) || p;
    setHTMLIfChanged(screen.querySelector('.project-light'), headLightHTML(now));
    setHTMLIfChanged(screen.querySelector('.project-runs-host'), projectRunsHTML(now));
    setHTMLIfChanged(screen.querySelector('.project-requests-host'), projectRequestsHTML(now));
    wireFeed(screen);
  });
  return Promise.all([paintHeatmap(screen, p), paintDocs(screen, p), paintProfile(screen, p), mountTogether(screen, p)]);
}

// ---------------------------------------------------------------- a project's build log

export function viewLog(key) {
  const p = key ? findProject(key) : null;
  if (!p) return listInstead(viewLog);
  viewLog._pending = (root) => wireBuildLog(root);
  return buildLogPageHTML(p);
}
