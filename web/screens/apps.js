// The Apps page: every installed app as a tile, grouped into sections, with
// one search box. A click opens the app; the rest is in the tile's menu.
// Every name, summary and reason comes from a package: text only, icons only
// as images.

import { invoke, esc, errText, onCoreEvent, toast } from '../lib.js';
import { callLoaded, loaded, optional } from '../optional.js';
import { appBadgeHTML } from '../app-badge.js';
import { pinIds } from '../app-pins.js';
import { latestSubmission, openAppeal, reviewItemsHTML } from '../submission-review.js';

const text = (v) => (typeof v === 'string' ? v : '');

// The installed list as last read, for the pages that draw it.
let known = [];
export function appsKnown() {
  const shared = callLoaded('screens/appstore', 'installedApps', [], null);
  return Array.isArray(shared) ? shared : known;
}

async function readApps() {
  const shared = await Promise.resolve(callLoaded('screens/appstore', 'refreshInstalled', [], null)).catch(() => null);
  if (Array.isArray(shared)) return shared;
  try {
    const list = await invoke('apps_list', {});
    known = Array.isArray(list) ? list : [];
  } catch {
    known = [];
  }
  return appsKnown();
}

// The list with one app's badge set: a whole non-negative count, else 0.
export function withBadge(apps, id, count) {
  const n = typeof count === 'number' && Number.isInteger(count) && count > 0 ? count : 0;
  return (Array.isArray(apps) ? apps : []).map((a) => (a && a.id === id ? { ...a, badge: n } : a));
}

export function originOf(app) {
  const o = text(app && app.origin);
  return o === 'local' || o === 'shared' ? o : 'store';
}

// The sections without a search, in order; empty ones left out but Local.
export function groupApps(apps) {
  const list = (Array.isArray(apps) ? apps : []).filter((a) => a && typeof a.id === 'string');
  const zorv = list.filter((a) => a.zorv === true);
  const rest = list.filter((a) => a.zorv !== true);
  const store = rest.filter((a) => originOf(a) === 'store');
  const sections = [
    ['Zorv Apps', zorv],
    ['Apps', store.filter((a) => a.kind !== 'game' && a.kind !== 'agent')],
    ['Games', store.filter((a) => a.kind === 'game')],
    ['Agents', store.filter((a) => a.kind === 'agent')],
    ['Shared with you', rest.filter((a) => originOf(a) === 'shared')],
  ].filter(([, items]) => items.length);
  sections.push(['Local, on this computer', rest.filter((a) => originOf(a) === 'local')]);
  const byName = (a, b) => text(a.name).localeCompare(text(b.name));
  return sections.map(([title, items]) => ({ title, items: [...items].sort(byName) }));
}

export function filterApps(apps, query) {
  const q = text(query).trim().toLowerCase();
  if (!q) return Array.isArray(apps) ? apps : [];
  return (Array.isArray(apps) ? apps : []).filter((a) => a && ['name', 'category', 'summary', 'publisher']
    .some((k) => text(a[k]).toLowerCase().includes(q)));
}

function rankOf(app, q) {
  const name = text(app.name).toLowerCase();
  if (name.startsWith(q)) return 0;
  if (name.split(/[\s\-_.]+/).some((w) => w.startsWith(q))) return 1;
  return name.includes(q) ? 2 : 3;
}

export function rankApps(apps, query) {
  const q = text(query).trim().toLowerCase();
  return [...filterApps(apps, q)].sort((a, b) => rankOf(a, q) - rankOf(b, q) || text(a.name).localeCompare(text(b.name)));
}

// Opens on its own page: it has an entry, no native program, and the store did not pull it.
export function hasOwnPage(app) {
  return !!app && !!text(app.entry) && !app.native_app && !app.revoked;
}

// What a visit adds to the installed list: each app's ready update (a store
// build above the installed one), its folder when one is listed and not
// running, and a tile for each listed folder whose id is not installed.
export function withVisitFacts(apps, { updates, folders, stopped, submissions } = {}) {
  const list = (Array.isArray(apps) ? apps : []).filter((a) => a && typeof a.id === 'string');
  const ups = new Map();
  for (const u of Array.isArray(updates) ? updates : []) {
    if (u && typeof u.id === 'string' && !ups.has(u.id)) ups.set(u.id, u);
  }
  const idle = (Array.isArray(folders) ? folders : []).filter((f) => f && typeof f.path === 'string' && !f.running);
  const firstFolder = new Map();
  for (const f of idle) if (!firstFolder.has(f.id)) firstFolder.set(f.id, f);
  const stops = stopped instanceof Set ? stopped : new Set(Array.isArray(stopped) ? stopped : []);
  const out = list.map((a) => {
    const u = ups.get(a.id);
    const entry = { ...a };
    if (u && Number(u.build) > Number(a.build)) entry.update_ready = u;
    const f = firstFolder.get(a.id);
    if (f && !text(a.folder)) entry.dev_folder = f;
    if (stops.has(a.id)) entry.submit_stopped = true;
    const sent = latestSubmission(submissions, a.id);
    if (sent) entry.submission = sent;
    return entry;
  });
  const installed = new Set(list.map((a) => a.id));
  for (const [id, f] of firstFolder) {
    if (installed.has(id)) continue;
    out.push({ id: `folder:${f.path}`, name: text(f.name) || text(f.shown) || f.path, origin: 'local',
      kind: text(f.kind), category: text(f.category), version: text(f.version), summary: text(f.summary),
      zorv: f.zorv === true, local_folder: f });
  }
  return out;
}

// The ids of the apps whose Submit stopped before anything was sent, from
// the submission state; none when the state does not say.
export function stoppedIds(state) {
  const rows = state && typeof state === 'object' ? state.stopped : null;
  if (!Array.isArray(rows)) return null;
  return rows.map((r) => r && r.app && text(r.app.id)).filter(Boolean);
}

// The one status under a tile's name, the first that applies.
function tileStatusHTML(app, can) {
  if (app.local_folder) {
    const err = text(app.local_folder.error);
    return err ? `<span class="tile-status" title="${esc(err)}">Doesn't run yet</span>`
      : '<span class="tile-status">Run this folder</span>';
  }
  if (app.revoked) return `<span class="tile-status" title="${esc(text(app.revoked))}">Turned off</span>`;
  if (app.update_ready && !app.folder) {
    const u = app.update_ready;
    const what = text(u.version) || `build ${Number(u.build) || ''}`.trim();
    const tip = `installs ${what} from the ${text(u.store) || 'App Store'}; your saved games and settings stay`;
    return `<button type="button" class="tile-status tile-update" data-update="${esc(app.id)}" title="${esc(tip)}">Update</button>`;
  }
  if (can.submit && app.submit_stopped && app.submittable) {
    return `<button type="button" class="tile-status" data-not-sent="${esc(app.id)}">Not sent</button>`;
  }
  if (app.native_app && app.native_app.running) return '<span class="tile-status">running</span>';
  return '';
}

// The lines under a tile's menu items that tell where the app comes from.
export function appNotes(app) {
  const notes = [];
  const line = (words, tip) => notes.push({ words, tip: tip || '' });
  if (app.revoked) line(`Turned off: the App Store pulled it. ${text(app.revoked)}`.trim());
  const version = text(app.version);
  if (text(app.category) || version) {
    let words = [text(app.category), version ? `Version ${version}` : ''].filter(Boolean).join(' \u00B7 ');
    if (app.update_ready && text(app.update_ready.version)) {
      words += ` \u00B7 ${text(app.update_ready.version)} in the ${text(app.update_ready.store) || 'App Store'}`;
    }
    line(words);
  }
  if (app.shared && text(app.shared.by)) line(`Shared by ${text(app.shared.by)}`, text(app.trust));
  const cards = (Array.isArray(app.cards) ? app.cards : []).map((c) => text(c && c.title)).filter(Boolean);
  if (cards.length) line(`Adds ${cards.join(', ')} cards to Dovrin's chat`);
  if (app.native_app) {
    line([`Native ${text(app.native_app.platform)} app`.replace('  ', ' '), text(app.native_app.signer)].filter(Boolean).join(' \u00B7 '));
  }
  if (app.dev_folder) {
    line(app.from_store === 'App Store' || !text(app.from_store)
      ? `The App Store's copy is the one that opens; its folder: ${text(app.dev_folder.shown) || text(app.dev_folder.path)}`
      : `The copy from ${text(app.from_store)} is the one that opens; its folder: ${text(app.dev_folder.shown) || text(app.dev_folder.path)}`);
  }
  if (text(app.folder)) line(`Runs from its folder, picking up each change: ${text(app.folder_shown) || text(app.folder)}`);
  return notes;
}

// The words and tooltip of an app's Submit button, here and on its own page;
// none when it cannot be submitted.
export function submitButtonWords(app) {
  if (!app || !app.submittable) return null;
  // submit_update is the version sent before, when this one is newer.
  const prev = text(app.submit_update);
  if (!prev) return { words: 'Submit\u2026', tip: '' };
  const v = text(app.version);
  const tip = prev !== v
    ? `send version ${v} for review as an update (${prev} was sent before)`
    : 'send this version for review as an update';
  return { words: 'Submit update\u2026', tip };
}

function submitItemHTML(app) {
  const b = submitButtonWords(app);
  if (!b) return '';
  return `<button type="button" data-submit="${esc(app.id)}"${b.tip ? ` title="${esc(b.tip)}"` : ''}>${b.words}</button>`;
}

// The tile's menu, its items in order, then the notes, then what removes it.
function tileMenuHTML(app, pinned, name, can) {
  const id = esc(app.id);
  if (app.local_folder) {
    const path = esc(app.local_folder.path);
    const notes = [text(app.category), text(app.version) ? `Version ${text(app.version)}` : '']
      .filter(Boolean).join(' \u00B7 ');
    return `<div class="tile-menu" hidden><button type="button" data-reveal="${path}">Show folder</button>`
      + (notes ? `<p class="tile-note">${esc(notes)}</p>` : '')
      + `<p class="tile-note">${esc(`Its folder: ${text(app.local_folder.shown) || app.local_folder.path}`)}</p>`
      + `<button type="button" data-local-remove="${path}">Remove from Local</button></div>`;
  }
  const native = app.native_app;
  const items = [];
  if (native && native.running) items.push(`<button type="button" data-quit="${id}">Quit ${esc(name)}</button>`);
  items.push(`<button type="button" data-pin-toggle="${id}">${pinned ? 'Unpin from sidebar' : 'Pin to sidebar'}</button>`);
  if (native) {
    items.push(`<button type="button" data-autostart="${id}" data-on="${native.autostart ? '' : '1'}">`
      + `${native.autostart ? "Don't open when Tamlix starts" : 'Open when Tamlix starts'}</button>`);
  }
  if (Array.isArray(app.docs) && app.docs.length) items.push(`<button type="button" data-docs="${id}">Help</button>`);
  if (app.dev_folder) {
    const path = esc(text(app.dev_folder.path));
    items.push(`<button type="button" data-run-folder="${path}">Run from its folder</button>`,
      `<button type="button" data-reveal="${path}">Show folder</button>`);
  }
  if (can.submit) {
    items.push(submitItemHTML(app));
    // Not sent shows only for an app that can still be sent, and so does its Dismiss.
    if (app.submit_stopped && app.submittable) items.push(`<button type="button" data-dismiss-stopped="${id}">Dismiss Not sent</button>`);
  }
  if (app.submission) items.push(reviewItemsHTML(app.submission));
  if (can.share && app.shareable) items.push(`<button type="button" data-share="${id}">Share privately\u2026</button>`);
  const notes = appNotes(app).map((n) => `<p class="tile-note"${n.tip ? ` title="${esc(n.tip)}"` : ''}>${esc(n.words)}</p>`);
  const end = text(app.folder)
    ? `<button type="button" data-reveal="${esc(text(app.folder))}">Show folder</button>`
      + `<button type="button" data-local-remove="${esc(text(app.folder))}">Remove from Local</button>`
    : `<button type="button" data-uninstall="${id}">Uninstall</button>`;
  return `<div class="tile-menu" hidden>${items.join('')}${notes.join('')}${end}</div>`;
}

// can.submit and can.share: the Submit sheet and the private share sheet are
// there to open; without them their items are left out rather than dead.
export function appCardHTML(app, pinned, can = {}) {
  if (app.team_agent) return teamAgentTileHTML(app);
  const name = text(app.name) || app.id;
  const icon = text(app.icon_url).startsWith('zorvapp://')
    ? `<img class="tile-icon" alt="" src="${esc(app.icon_url)}" draggable="false">`
    : `<span class="tile-icon">${esc(name.slice(0, 1).toUpperCase())}</span>`;
  return `<div class="app-tile${app.revoked ? ' off' : ''}" data-app="${esc(app.id)}" draggable="true">`
    + `<button type="button" class="tile-open" data-open="${esc(app.id)}" aria-label="Open ${esc(name)}">${icon}`
    + `${appBadgeHTML(app.badge, name, 'tile-badge')}</button>`
    + `<span class="tile-name">${esc(name)}</span>${tileStatusHTML(app, can)}`
    + `<button type="button" class="tile-more" data-menu="${esc(app.id)}" aria-label="More for ${esc(name)}">\u00B7\u00B7\u00B7</button>`
    + `${tileMenuHTML(app, pinned, name, can)}</div>`;
}

export function appsBodyHTML(apps, query, pins, can = {}) {
  const list = Array.isArray(apps) ? apps : [];
  const pinned = new Set(Array.isArray(pins) ? pins : []);
  const tiles = (items) => `<div class="app-grid">${items.map((a) => appCardHTML(a, pinned.has(a.id), can)).join('')}</div>`;
  const q = text(query).trim();
  if (q) {
    const found = rankApps(list, q);
    if (!found.length) {
      return `<p class="empty">Nothing matches \u201C${esc(q)}\u201D. <button type="button" class="btn" data-show-all>Show all</button></p>`;
    }
    return `<section class="app-section"><h3>Results <span class="dim">${found.length}</span></h3>${tiles(found)}</section>`;
  }
  const out = [];
  if (!list.length) {
    out.push('<p class="empty">Nothing installed yet. Get an app in the <a href="#/appstore">App Store</a> and it shows here, one click away.</p>');
  }
  for (const { title, items } of groupApps(list)) {
    const local = title === 'Local, on this computer';
    const add = '<button type="button" class="btn" data-add-folder>Add a folder\u2026</button>';
    const body = items.length ? tiles(items)
      : `<p class="empty">Nothing built here yet. Ask Dovrin to make you an app: its folder shows up here by itself and opens with no install step. ${local ? add : ''}</p>`;
    const head = `${esc(title)} <span class="dim">${items.length}</span>${local && items.length ? ` ${add}` : ''}`;
    out.push(`<section class="app-section" data-section="${esc(title)}"><h3>${head}</h3>${body}</section>`);
  }
  return out.join('');
}

// The sheets a tile's menu can open, by whether their modules have loaded.
function sheetsThere() {
  const share = loaded('share-sheet');
  const submit = loaded('submit-sheet');
  return {
    share: !!(share && typeof share.openShareSheet === 'function'),
    submit: !!(submit && typeof submit.openSubmitSheet === 'function'),
  };
}

// The left edge of what can be seen of an element: that of the nearest box
// that clips it (the pane beside the sidebar), else the window's.
function shownLeft(el) {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (getComputedStyle(p).overflowX !== 'visible') return Math.max(0, p.getBoundingClientRect().left);
  }
  return 0;
}

// The assistant's page reads its draft from here when it opens.
const HER_DRAFT_KEY = 'tamlix.dovrin.draft';

function askHer(words) {
  try { window.localStorage.setItem(HER_DRAFT_KEY, JSON.stringify({ text: words, files: [] })); } catch { /* the page opens empty */ }
  location.hash = '#/dovrin';
}

// After every open the list is read again, so a native app's state shows.
const REREAD_AFTER_OPEN_MS = 1500;

function openApp(app, reread) {
  if (!app || app.revoked) return;
  if (app.team_agent) {
    openTeamAgent(app);
    return;
  }
  if (app.local_folder) {
    const replace = appsKnown().some((a) => a.id === app.local_folder.id);
    invoke('apps_local_open', { path: app.local_folder.path, replace })
      .catch((err) => toast(errText(err))).then(reread);
    return;
  }
  if (hasOwnPage(app)) {
    location.hash = `#/app/${encodeURIComponent(app.id)}`;
    return;
  }
  if (!app.native_app && !text(app.entry)) {
    askHer(`Ask the ${text(app.name) || app.id} agent: `);
    return;
  }
  invoke('apps_open', { id: app.id }).catch((err) => toast(errText(err)));
  if (reread) setTimeout(reread, REREAD_AFTER_OPEN_MS);
}

async function savePins(change, failWords) {
  try {
    const settings = await invoke('get_settings', {});
    const next = change(pinIds(settings));
    await invoke('set_settings', { settings: { ...settings, pinned_apps: next } });
    document.dispatchEvent(new CustomEvent('tamlix-pins-changed'));
  } catch (err) {
    toast(`${failWords}${errText(err)}`);
  }
}

const appsChanged = () => document.dispatchEvent(new CustomEvent('tamlix-apps-changed'));

// The Update button: the install sheet's facts first; a yes or no only when
// this version asks for more or comes under another key.
async function updateApp(app, button, ask, after) {
  const name = text(app.name) || app.id;
  button.textContent = 'Updating\u2026';
  button.disabled = true;
  let sheet;
  try {
    sheet = await invoke('apps_prepare_update', { id: app.id });
  } catch (err) {
    toast(`Couldn't update ${name}: ${errText(err)}`);
    after(false);
    return;
  }
  const token = sheet && sheet.token;
  const keyChange = !!(sheet && sheet.key_change);
  const more = Array.isArray(sheet && sheet.more) ? sheet.more.filter((m) => typeof m === 'string') : [];
  if (more.length || keyChange) {
    const words = (more.length ? `This version also asks for: ${more.join(', ')}.` : `${name} ${text(sheet.version)} comes under another key.`)
      + (keyChange ? '' : ' Your saved data stays.');
    if (!(await ask(words))) {
      invoke('apps_cancel', { token }).catch(() => {});
      after(false);
      return;
    }
  }
  try {
    await invoke('apps_install', { token, replace: keyChange });
    const version = text(sheet && sheet.version) || text(app.update_ready && app.update_ready.version);
    toast(keyChange ? `${name} ${version} is installed in place of the copy you had.`
      : `${name} is updated to ${version}. Your saved games and settings stayed.`);
    after(true);
    appsChanged();
  } catch (err) {
    invoke('apps_cancel', { token }).catch(() => {});
    toast(`Couldn't update ${name}: ${errText(err)}`);
    after(false);
  }
}

// A button that acts on its second click; the first asks by its label, which
// a redraw of the page keeps (data-asked).
function secondClick(button, asking) {
  if (button.textContent === asking) {
    delete button.dataset.asked;
    return true;
  }
  button.textContent = asking;
  button.dataset.asked = asking;
  return false;
}

// ---- Team agents: the agents store's listings, and what was booked or
// requested through them with where each agent's requests go ----

// The agents store as last read; a failed read leaves it as it was.
let agentCatalog = { agents: [], bookings: [], relays: [] };
let repaintAgents = () => {};
const listOf = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

function takeCatalog(reply) {
  if (!reply || typeof reply !== 'object') return;
  agentCatalog = { agents: listOf(reply.agents), bookings: listOf(reply.bookings), relays: listOf(reply.relays) };
  repaintAgents();
}

// At most two capital letters: the first of each of the first two words.
export function publisherInitials(publisher) {
  const words = text(publisher).trim().split(/[\s\-_.]+/).filter(Boolean);
  return words.slice(0, 2).map((w) => Array.from(w)[0].toUpperCase()).join('');
}

// A tile for each listing whose name is not an installed app's id.
export function withTeamAgents(apps, catalog) {
  const list = Array.isArray(apps) ? apps : [];
  const ids = new Set(list.map((a) => a && a.id));
  const tiles = listOf(catalog && catalog.agents).filter((g) => text(g.name) && !ids.has(text(g.name))).map((g) => ({
    id: `agent:${g.name}`, name: text(g.title) || g.name, kind: 'agent', category: text(g.category),
    summary: text(g.tagline) || text(g.description), publisher: text(g.publisher), team_agent: g,
  }));
  return [...list, ...tiles];
}

export function teamAgentTileHTML(app) {
  const g = app.team_agent;
  const name = text(app.name);
  const id = esc(app.id);
  const actions = (Array.isArray(g.actions) ? g.actions : []).filter((a) => typeof a === 'string' && a);
  const notes = [
    [g.demo ? 'demo' : 'private', text(g.publisher), text(g.category)].filter(Boolean).join(' \u00B7 '),
    text(g.disclaimer),
    actions.length ? `can ${actions.join(', ')} in your name, only after your Allow` : '',
    [text(g.source), text(g.commit)].filter(Boolean).join(' @ '),
  ].filter(Boolean);
  return `<div class="app-tile team-agent" data-app="${id}">`
    + `<button type="button" class="tile-open" data-open="${id}" aria-label="Ask ${esc(name)}">`
    + `<span class="tile-icon">${esc(publisherInitials(g.publisher) || name.slice(0, 1).toUpperCase())}</span></button>`
    + `<span class="tile-name">${esc(name)}</span>`
    + `<button type="button" class="tile-more" data-menu="${id}" aria-label="More for ${esc(name)}">\u00B7\u00B7\u00B7</button>`
    + `<div class="tile-menu" hidden>${notes.map((n) => `<p class="tile-note">${esc(n)}</p>`).join('')}`
    + '<a class="tile-note" href="#/settings/connect">Shared team agents</a>'
    + `<button type="button" data-agent-remove="${esc(g.name)}">Remove</button></div></div>`;
}

// Installed: asked through the assistant; installable: got; else its settings.
function openTeamAgent(app) {
  const g = app.team_agent;
  if (g.installed === true) {
    askHer(text(g.try_line) || `Ask the ${text(app.name)}: `);
  } else if (g.installable === true) {
    invoke('store_install', { name: g.name }).then((reply) => {
      toast('Installed. Ask Dovrin, or press Ask.');
      takeCatalog(reply);
    }, refused);
  } else {
    location.hash = '#/settings';
  }
}

function readAgentCatalog() {
  return invoke('store_catalog', {}).then(takeCatalog, () => {});
}

// A refusal says why, and the page reads what it shows again.
function refused(err) {
  toast(errText(err));
  return readAgentCatalog();
}

const STATE_WORDS = { '': 'booked', requested: 'waiting for an answer', confirmed: 'confirmed', declined: 'declined' };

function bookingHTML(b) {
  const status = text(b.status);
  const state = STATE_WORDS[status] ?? status;
  const settle = status === 'requested'
    ? `<button type="button" class="btn tiny" data-settle="${esc(text(b.code))}" data-status="confirmed">Confirmed</button>`
      + `<button type="button" class="btn tiny" data-settle="${esc(text(b.code))}" data-status="declined">Declined</button>`
    : '';
  return `<li class="booking" data-code="${esc(text(b.code))}">`
    + `<span class="booking-slot">${esc(text(b.slot).replace('T', ' '))}</span> `
    + `<span class="booking-what">${esc(`${text(b.what)} with ${text(b.with)}`)}</span> `
    + `<span class="booking-state">${esc(state)}</span>`
    + (text(b.to) ? ` <span class="booking-to dim">${esc(`to ${text(b.to)}`)}</span>` : '')
    + (b.demo === true ? ' <span class="booking-demo dim">demo</span>' : '')
    + ` <span class="booking-code dim">${esc(text(b.code))}</span>${settle}</li>`;
}

function relayFormHTML(r) {
  const via = text(r.via) === 'text' ? 'text' : 'email';
  const option = (value, words) => `<option value="${value}"${via === value ? ' selected' : ''}>${words}</option>`;
  // The core's sentences say what is wrong with an address, not the browser's.
  return `<form class="relay-form" data-relay="${esc(text(r.agent))}" novalidate>`
    + `<label>${esc(`${text(r.title)}'s requests go to`)}</label>`
    + `<input type="email" name="email" placeholder="e-mail address" value="${esc(text(r.email))}" aria-label="e-mail address">`
    + `<input type="tel" name="sms" placeholder="mobile number" value="${esc(text(r.sms))}" aria-label="mobile number">`
    + `<select name="via" aria-label="send by">${option('email', 'by e-mail')}${option('text', 'by text message')}</select>`
    + `${r.demo === true ? '<span class="dim">demo</span>' : ''}<button type="submit" class="btn">Save</button></form>`;
}

// Nothing when there is nothing booked and no agent takes requests.
export function agentBookingsHTML(catalog) {
  const bookings = listOf(catalog && catalog.bookings);
  const relays = listOf(catalog && catalog.relays);
  if (!bookings.length && !relays.length) return '';
  const newest = [...bookings].sort((a, b) => (Number(b.at) || 0) - (Number(a.at) || 0));
  return '<section class="app-section agent-bookings" data-section="Booked and requested through agents">'
    + '<h3>Booked and requested through agents</h3>'
    + (newest.length ? `<ul class="bookings">${newest.map(bookingHTML).join('')}</ul>` : '')
    + relays.map(relayFormHTML).join('') + '</section>';
}

function mountTeamAgents(page, body, redraw) {
  const part = page.querySelector('.apps-agents');
  const drawPart = () => {
    const html = agentBookingsHTML(agentCatalog);
    if (part.innerHTML !== html) part.innerHTML = html;
  };
  repaintAgents = () => { if (document.contains(page)) { redraw(); drawPart(); } };
  body.addEventListener('click', (e) => {
    const t = e.target.closest('[data-agent-remove]');
    if (!t || !secondClick(t, 'Remove?')) return;
    const name = t.dataset.agentRemove;
    const g = agentCatalog.agents.find((a) => a.name === name);
    invoke('store_remove', { name }).then((reply) => {
      toast(`${text(g && g.title) || name} is removed.`);
      takeCatalog(reply);
    }, refused);
  });
  part.addEventListener('click', (e) => {
    const t = e.target.closest('[data-settle]');
    if (!t) return;
    const status = t.dataset.status;
    invoke('store_settle', { code: t.dataset.settle, status }).then((reply) => {
      toast(status === 'confirmed' ? 'Marked confirmed.' : 'Marked declined; that time is open again.');
      takeCatalog(reply);
    }, refused);
  });
  part.addEventListener('submit', (e) => {
    const form = e.target.closest('.relay-form');
    if (!form) return;
    e.preventDefault();
    const field = (n) => form.elements.namedItem(n).value;
    invoke('store_set_relay', { name: form.dataset.relay, email: field('email'), sms: field('sms'), via: field('via') })
      .then((reply) => {
        toast('Saved. Requests go there now.');
        takeCatalog(reply);
      }, refused);
  });
  drawPart();
  return readAgentCatalog();
}

function mountApps(root, section) {
  const page = root.querySelector('.apps-page');
  if (!page) return;
  let query = '';
  let pins = [];
  let folders = [];
  let updates = [];
  let stopped = [];
  let submissions = [];
  const body = page.querySelector('.apps-body');
  const count = page.querySelector('.apps-count');
  const shown = () => withTeamAgents(withVisitFacts(appsKnown(), { updates, folders, stopped, submissions }), agentCatalog);
  // The reads that redraw the page (updates, Not sent marks, the sheets'
  // modules) land at any moment: a redraw leaves a tile's open menu open and
  // a button's question asked.
  const draw = () => {
    const installed = appsKnown();
    const html = appsBodyHTML(shown(), query, pins, sheetsThere());
    if (body.innerHTML !== html) {
      const menuOf = (button) => button.parentElement.querySelector('.tile-menu');
      const same = (a) => {
        const keys = Object.keys(a.dataset).filter((k) => k !== 'asked');
        return (b) => keys.length > 0 && keys.every((k) => b.dataset[k] === a.dataset[k]);
      };
      const opener = [...body.querySelectorAll('[data-menu]')].find((b) => menuOf(b) && !menuOf(b).hidden);
      const flipped = !!opener && menuOf(opener).classList.contains('flip');
      const asked = [...body.querySelectorAll('button[data-asked]')];
      body.innerHTML = html;
      const buttons = [...body.querySelectorAll('button')];
      const again = opener && buttons.find(same(opener));
      const menu = again && menuOf(again);
      if (menu) {
        menu.hidden = false;
        menu.classList.toggle('flip', flipped);
      }
      for (const old of asked) {
        const b = buttons.find(same(old));
        if (b) secondClick(b, old.dataset.asked);
      }
    }
    count.textContent = installed.length ? `${installed.length} installed` : '';
  };
  const readFolders = () => invoke('apps_local', {}).then((list) => { if (Array.isArray(list)) folders = list; }, () => {});
  const readUpdates = () => invoke('apps_updates', {}).then((list) => {
    if (Array.isArray(list)) updates = list;
    if (document.contains(page)) draw();
  }, () => {});
  // A failed read leaves the Not sent marks as they were.
  const takeStopped = (state) => {
    const ids = stoppedIds(state);
    if (!ids) return;
    stopped = ids;
    if (Array.isArray(state.submissions)) submissions = state.submissions;
    if (document.contains(page)) draw();
  };
  const readStopped = () => invoke('submit_state', { refresh: false }).then(takeStopped, () => {});
  const refresh = async () => {
    const pinRead = invoke('get_settings', {}).then((s) => { pins = pinIds(s); }, () => {});
    await Promise.all([readApps(), readFolders(), pinRead]);
    if (document.contains(page)) draw();
  };
  const ask = (words) => Promise.resolve(window.confirm(words));
  const search = page.querySelector('.apps-search');
  search.addEventListener('input', () => { query = search.value; draw(); });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      if (search.value) { search.value = ''; query = ''; draw(); } else search.blur();
    } else if (e.key === 'Enter') {
      openApp(rankApps(shown(), query).find((a) => !a.revoked), refresh);
    }
  });
  // An open tile menu closes with Escape or a click anywhere outside it (once
  // that click is done, so nothing moves under the pointer while it lands).
  const openMenus = () => [...body.querySelectorAll('.tile-menu')].filter((m) => !m.hidden);
  const onPress = (e) => {
    if (!document.contains(page)) { document.removeEventListener('click', onPress); return; }
    const inside = e.target && e.target.closest && e.target.closest('.tile-menu, [data-menu]');
    if (!inside) for (const m of openMenus()) m.hidden = true;
  };
  document.addEventListener('click', onPress);
  const onKey = (e) => {
    if (!document.contains(page)) { document.removeEventListener('keydown', onKey); return; }
    if (e.key === 'Escape' && openMenus().length) {
      for (const m of openMenus()) m.hidden = true;
      e.preventDefault();
      return;
    }
    const inField = e.target && e.target.closest && e.target.closest('input, textarea, select, [contenteditable="true"]');
    if ((e.key === '/' && !inField) || ((e.ctrlKey || e.metaKey) && (e.key === 'f' || e.key === 'F'))) {
      e.preventDefault();
      search.focus();
      search.select();
    }
  };
  document.addEventListener('keydown', onKey);
  const done = (words) => (res) => { if (words) toast(words); return res; };
  const fail = (err) => toast(errText(err));
  // The private share and Submit sheets draw their items once their modules are there.
  optional('share-sheet').then((m) => { if (m && document.contains(page)) draw(); });
  optional('submit-sheet').then((m) => { if (m && document.contains(page)) draw(); });
  body.addEventListener('click', (e) => {
    const t = e.target.closest('button');
    if (!t) return;
    const byId = (id) => shown().find((a) => a.id === id);
    const d = t.dataset;
    if (d.open) openApp(byId(d.open), refresh);
    else if (t.hasAttribute('data-show-all')) { search.value = ''; query = ''; draw(); }
    else if (d.share && sheetsThere().share) loaded('share-sheet').openShareSheet(d.share, { invoke, toast }).then(refresh);
    else if ((d.submit || d.notSent) && sheetsThere().submit) {
      for (const m of body.querySelectorAll('.tile-menu')) m.hidden = true;
      loaded('submit-sheet').openSubmitSheet(d.submit || d.notSent);
    }
    else if (d.menu) {
      const menu = t.parentElement.querySelector('.tile-menu');
      for (const m of body.querySelectorAll('.tile-menu')) if (m !== menu) m.hidden = true;
      if (menu) {
        menu.hidden = !menu.hidden;
        menu.classList.remove('flip');
        // One that would run off the page's left edge (under the sidebar) opens the other way.
        if (!menu.hidden && menu.getBoundingClientRect().left < shownLeft(menu)) menu.classList.add('flip');
      }
    } else if (d.dismissStopped) {
      for (const m of body.querySelectorAll('.tile-menu')) m.hidden = true;
      invoke('submit_forget_stopped', { id: d.dismissStopped }).then(takeStopped, (err) => {
        fail(err);
        return readStopped();
      });
    } else if (d.appeal) {
      for (const m of body.querySelectorAll('.tile-menu')) m.hidden = true;
      const app = shown().find((a) => a.submission && a.submission.id === d.appeal);
      openAppeal(d.appeal, text(app && app.name)).then((state) => {
        if (!state) return;
        takeStopped(state);
        toast('Your appeal is sent: a person at the App Store looks at it again.');
      });
    } else if (d.withdraw) {
      if (!secondClick(t, 'Withdraw it?')) return;
      for (const m of body.querySelectorAll('.tile-menu')) m.hidden = true;
      invoke('submit_withdraw', { id: d.withdraw }).then((state) => {
        takeStopped(state);
        toast('Withdrawn: the App Store no longer reviews it.');
      }, fail);
    } else if (d.pinToggle) {
      const id = d.pinToggle;
      const on = pins.includes(id);
      savePins((ids) => (on ? ids.filter((x) => x !== id) : [...ids, id]), on ? "Couldn't unpin it: " : "Couldn't pin it: ")
        .then(refresh);
    } else if (d.update) {
      const app = byId(d.update);
      if (app) {
        updateApp(app, t, ask, (ok) => {
          if (ok) updates = updates.filter((u) => u.id !== app.id);
          else readUpdates();
          refresh();
        });
      }
    } else if (d.quit) {
      invoke('apps_native_quit', { id: d.quit }).catch(fail).then(refresh);
    } else if (d.autostart) {
      const on = d.on === '1';
      invoke('apps_native_autostart', { id: d.autostart, on })
        .then(done(on ? 'It opens when Tamlix starts.' : 'It no longer opens when Tamlix starts.'), fail).then(refresh);
    } else if (d.docs) {
      invoke('apps_docs', { id: d.docs }).catch(fail);
    } else if (d.runFolder) {
      invoke('apps_local_open', { path: d.runFolder, replace: true }).catch(fail).then(refresh);
    } else if (d.reveal) {
      invoke('apps_local_reveal', { path: d.reveal }).catch(fail);
    } else if (d.localRemove) {
      if (!secondClick(t, 'Remove from Local?')) return;
      const app = shown().find((a) => text(a.folder) === d.localRemove || (a.local_folder && a.local_folder.path === d.localRemove));
      invoke('apps_local_remove', { path: d.localRemove })
        .then(done(`${text(app && app.name) || d.localRemove} is off this page. Its folder is where it was.`), fail)
        .then(() => { appsChanged(); return refresh(); });
    } else if (t.hasAttribute('data-add-folder')) {
      invoke('apps_local_add', {}).then((res) => {
        if (res === null || res === undefined || res === false) return;
        toast("Added. It's in Local, on this computer: Open runs it.");
        appsChanged();
      }, fail).then(refresh);
    } else if (d.uninstall) {
      if (!secondClick(t, 'Uninstall?')) return;
      const app = byId(d.uninstall);
      invoke('apps_uninstall', { id: d.uninstall }).then(() => {
        toast(`${text(app && app.name) || d.uninstall} is uninstalled. What you bought is kept.`);
        appsChanged();
      }, fail).then(refresh);
    }
  });
  body.addEventListener('contextmenu', (e) => {
    const tile = e.target.closest('.app-tile');
    const more = tile && tile.querySelector('.tile-more');
    if (!more) return;
    e.preventDefault();
    more.click();
  });
  body.addEventListener('dragstart', (e) => {
    const tile = e.target.closest('.app-tile');
    if (!tile || !e.dataTransfer) return;
    const app = appsKnown().find((a) => a.id === tile.dataset.app);
    if (!app) return;
    e.dataTransfer.setData('application/x-tamlix-app', tile.dataset.app);
    e.dataTransfer.setData('text/plain', text(app.name) || tile.dataset.app);
  });
  const stopEvent = onCoreEvent('dovrin://apps-changed', () => { if (document.contains(page)) refresh(); });
  const stopSubmissions = onCoreEvent('dovrin://submissions-changed', () => {
    if (document.contains(page)) readStopped(); else stopSubmissions();
  });
  const onPage = (e) => {
    if (!document.contains(page)) { stopAll(); return; }
    const d = e && e.type === 'tamlix-app-badge' ? e.detail : null;
    // A badge changes in place: the list is not read again for it.
    if (d && typeof d.id === 'string') { known = withBadge(known, d.id, d.count); draw(); return; }
    refresh();
  };
  const events = ['tamlix-apps-changed', 'tamlix-app-badge', 'tamlix-pins-changed'];
  for (const name of events) document.addEventListener(name, onPage);
  function stopAll() {
    stopEvent();
    stopSubmissions();
    document.removeEventListener('keydown', onKey);
    document.removeEventListener('click', onPress);
    for (const name of events) document.removeEventListener(name, onPage);
  }
  draw();
  const agentsRead = mountTeamAgents(page, body, draw);
  readStopped();
  refresh().then(() => {
    // The team agents' tiles may come in after the list.
    if (section === 'agents') agentsRead.then(() => page.querySelector('[data-section="Agents"]')?.scrollIntoView());
    readUpdates();
  });
}

// The Apps page; "agents" opens it at the Agents section.
export function viewApps(section) {
  viewApps._pending = (root) => mountApps(root, text(section));
  return '<div class="apps-page"><div class="apps-head"><span class="apps-count"></span>'
    + '<input type="search" class="apps-search" placeholder="Find an app, game or agent" aria-label="Find an app, game or agent"></div>'
    + '<div class="apps-body"></div><div class="apps-agents"></div></div>';
}
