// The Apps page: every installed app as a tile, grouped into sections, with
// one search box. A click opens the app; the rest is in the tile's menu.
// Every name, summary and reason comes from a package: text only, icons only
// as images.

import { invoke, esc, errText, onCoreEvent, toast } from '../lib.js';
import { callLoaded } from '../optional.js';
import { appBadgeHTML } from '../app-badge.js';
import { pinIds } from '../app-pins.js';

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

export function appCardHTML(app, pinned) {
  const name = text(app.name) || app.id;
  const icon = text(app.icon_url).startsWith('zorvapp://')
    ? `<img class="tile-icon" alt="" src="${esc(app.icon_url)}" draggable="false">`
    : `<span class="tile-icon">${esc(name.slice(0, 1).toUpperCase())}</span>`;
  const status = app.revoked
    ? `<span class="tile-status" title="${esc(text(app.revoked))}">Turned off</span>` : '';
  return `<div class="app-tile${app.revoked ? ' off' : ''}" data-app="${esc(app.id)}" draggable="true">`
    + `<button type="button" class="tile-open" data-open="${esc(app.id)}" aria-label="Open ${esc(name)}">${icon}`
    + `${appBadgeHTML(app.badge, name, 'tile-badge')}</button>`
    + `<span class="tile-name">${esc(name)}</span>${status}`
    + `<button type="button" class="tile-more" data-menu="${esc(app.id)}" title="more" aria-label="More for ${esc(name)}">\u00B7\u00B7\u00B7</button>`
    + `<div class="tile-menu" hidden>`
    + `<button type="button" data-pin-toggle="${esc(app.id)}">${pinned ? 'Unpin from sidebar' : 'Pin to sidebar'}</button>`
    + (Array.isArray(app.docs) && app.docs.length ? `<button type="button" data-docs="${esc(app.id)}">Help</button>` : '')
    + `<button type="button" data-uninstall="${esc(app.id)}">Uninstall</button></div></div>`;
}

export function appsBodyHTML(apps, query, pins) {
  const list = Array.isArray(apps) ? apps : [];
  const pinned = new Set(Array.isArray(pins) ? pins : []);
  const tiles = (items) => `<div class="app-grid">${items.map((a) => appCardHTML(a, pinned.has(a.id))).join('')}</div>`;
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
    const body = items.length ? tiles(items)
      : '<p class="empty">Nothing built here yet. Ask Dovrin to make you an app: its folder shows up here by itself and opens with no install step.</p>';
    out.push(`<section class="app-section" data-section="${esc(title)}"><h3>${esc(title)} <span class="dim">${items.length}</span></h3>${body}</section>`);
  }
  return out.join('');
}

function openApp(app) {
  if (!app || app.revoked) return;
  if (hasOwnPage(app)) {
    location.hash = `#/app/${encodeURIComponent(app.id)}`;
    return;
  }
  invoke('apps_open', { id: app.id }).catch((err) => toast(errText(err)));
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

function mountApps(root, section) {
  const page = root.querySelector('.apps-page');
  if (!page) return;
  let query = '';
  let pins = [];
  const body = page.querySelector('.apps-body');
  const count = page.querySelector('.apps-count');
  const draw = () => {
    const apps = appsKnown();
    const html = appsBodyHTML(apps, query, pins);
    if (body.innerHTML !== html) body.innerHTML = html;
    count.textContent = apps.length ? `${apps.length} installed` : '';
  };
  const refresh = async () => {
    await readApps();
    try { pins = pinIds(await invoke('get_settings', {})); } catch { /* pins stay as they were */ }
    if (document.contains(page)) draw();
  };
  const search = page.querySelector('.apps-search');
  search.addEventListener('input', () => { query = search.value; draw(); });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      if (search.value) { search.value = ''; query = ''; draw(); } else search.blur();
    } else if (e.key === 'Enter') {
      openApp(rankApps(appsKnown(), query).find((a) => !a.revoked));
    }
  });
  body.addEventListener('click', (e) => {
    const t = e.target.closest('button');
    if (!t) return;
    const byId = (id) => appsKnown().find((a) => a.id === id);
    if (t.dataset.open) openApp(byId(t.dataset.open));
    else if (t.hasAttribute('data-show-all')) { search.value = ''; query = ''; draw(); }
    else if (t.dataset.menu) {
      const menu = t.parentElement.querySelector('.tile-menu');
      for (const m of body.querySelectorAll('.tile-menu')) if (m !== menu) m.hidden = true;
      if (menu) menu.hidden = !menu.hidden;
    } else if (t.dataset.pinToggle) {
      const id = t.dataset.pinToggle;
      const on = pins.includes(id);
      savePins((ids) => (on ? ids.filter((x) => x !== id) : [...ids, id]), on ? "Couldn't unpin it: " : "Couldn't pin it: ")
        .then(refresh);
    } else if (t.dataset.docs) {
      invoke('apps_docs', { id: t.dataset.docs }).catch((err) => toast(errText(err)));
    } else if (t.dataset.uninstall) {
      if (t.textContent !== 'Uninstall?') { t.textContent = 'Uninstall?'; return; }
      const app = byId(t.dataset.uninstall);
      invoke('apps_uninstall', { id: t.dataset.uninstall }).then(() => {
        toast(`${text(app && app.name) || t.dataset.uninstall} is uninstalled. What you bought is kept.`);
        document.dispatchEvent(new CustomEvent('tamlix-apps-changed'));
      }, (err) => toast(errText(err))).then(refresh);
    }
  });
  body.addEventListener('dragstart', (e) => {
    const tile = e.target.closest('.app-tile');
    if (!tile || !e.dataTransfer) return;
    const app = appsKnown().find((a) => a.id === tile.dataset.app);
    e.dataTransfer.setData('application/x-tamlix-app', tile.dataset.app);
    e.dataTransfer.setData('text/plain', text(app && app.name) || tile.dataset.app);
  });
  const stopEvent = onCoreEvent('dovrin://apps-changed', () => { if (document.contains(page)) refresh(); });
  const onPage = () => { if (document.contains(page)) refresh(); else stopAll(); };
  const events = ['tamlix-apps-changed', 'tamlix-app-badge', 'tamlix-pins-changed'];
  for (const name of events) document.addEventListener(name, onPage);
  function stopAll() {
    stopEvent();
    for (const name of events) document.removeEventListener(name, onPage);
  }
  draw();
  refresh().then(() => {
    if (section === 'agents') page.querySelector('[data-section="Agents"]')?.scrollIntoView();
  });
}

// The Apps page; "agents" opens it at the Agents section.
export function viewApps(section) {
  viewApps._pending = (root) => mountApps(root, text(section));
  return '<div class="apps-page"><div class="apps-head"><span class="apps-count"></span>'
    + '<input type="search" class="apps-search" placeholder="Find an app, game or agent" aria-label="Find an app, game or agent"></div>'
    + '<div class="apps-body"></div></div>';
}
