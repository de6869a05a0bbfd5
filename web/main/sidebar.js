// The sidebar: her rows at the top, this week's projects in the middle, and
// "More" on the bottom edge. Everything is drawn again from the store on each
// call and written only where the markup changed, so a redraw every five
// seconds neither flickers nor restarts a pulsing light.

import { esc, lightSpan, toast, routeParts, $, errText, sameValues } from '../lib.js';
import { Store, teamDisplayName, allProjectRows } from '../store.js';
import { badgeHTML } from '../unread.js';
import {
  iconApps, iconClock, iconGlobe, iconStore, iconQueue, iconUsage, iconGear,
} from '../icons.js';
import { optional, loaded, callLoaded } from '../optional.js';
import { applyAliases, navFor, STORE_ROWS_EVERY_MS } from './routes.js';
import { unreadCount } from './unread-wiring.js';
import { setHTMLIfChanged, teamLightState } from '../live-lights.js';

export const STORE_NAME = 'App Store';



// Display names and labels the route table needs for breadcrumbs and keys.
export function routeNames() {
  return {
    projectName(key) {
      const row = allProjectRows().find((p) => p.key === key);
      return row ? row.name : null;
    },
    companyLabel(org) {
      return callLoaded('company-stores', 'companyLabel', [org], org) || org;
    },
  };
}

export function currentRouteParts() {
  return applyAliases(routeParts(location.hash)).parts;
}

export function currentNav() {
  return navFor(currentRouteParts(), routeNames());
}

function row(nav, href, slot, label, { active = false, title = '', extra = '', kClass = 'k' } = {}) {
  return `<a class="item${active ? ' active' : ''}" data-nav="${esc(nav)}" href="${esc(href)}"`
    + `${title ? ` title="${esc(title)}"` : ''}><span class="${kClass}">${slot}</span>`
    + `<span>${esc(label)}</span>${extra}</a>`;
}

function installed() {
  const list = callLoaded('screens/appstore', 'installedApps', [], []);
  return Array.isArray(list) ? list : [];
}

function pinned() {
  const ids = callLoaded('app-pins', 'pinIds', [Store.settings], []);
  return Array.isArray(ids) ? ids : [];
}

function herLight() {
  return teamLightState(Store.liveWork, 'HQ') === 'running'
    ? lightSpan('running', 'dovrin · working')
    : lightSpan('idle', 'dovrin · quiet');
}

export function navTopHTML(active) {
  const parts = [];
  parts.push(row('overview', '#/overview', '\u263C', 'Overview', { active: active === 'overview' }));
  parts.push(row('dovrin', '#/dovrin', herLight(), 'Dovrin', {
    active: active === 'dovrin', kClass: 'k dotwrap', extra: badgeHTML(unreadCount()),
  }));
  parts.push(row('browser', '#/browser', iconGlobe(14), 'Browser', {
    active: active === 'browser', title: 'the browser, filling the page · ask her from the popup',
  }));
  const apps = installed();
  const pins = pinned();
  if (apps.length) {
    const total = callLoaded('app-badge', 'badgeTotal', [apps, pins], 0) || 0;
    const badge = callLoaded('app-badge', 'appBadgeHTML', [total, 'Apps', 'nav-badge'], '') || '';
    parts.push(row('apps', '#/apps', iconApps(14), 'Apps', {
      active: active === 'apps', title: 'the apps you installed; each opens on its own page',
      extra: `<span class="dimmer nav-count">${esc(apps.length)}</span>${badge}`,
    }));
  }
  const routines = callLoaded('screens/routines', 'routinesKnown', [], null);
  if (Array.isArray(routines) && routines.length) {
    const count = callLoaded('screens/routines', 'routinesCount', [routines], '') || '';
    parts.push(row('routines', '#/routines', iconClock(14), 'Routines', {
      active: active === 'routines',
      title: "your routines: at your time, Morning Review or an app comes to Dovrin's chat",
      extra: `<span class="dimmer nav-count">${esc(count)}</span>`,
    }));
  } else if (active === 'routines') {
    parts.push(row('routines', '#/routines', iconClock(14), 'Routines', { active: true }));
  }
  if (apps.length && pins.length) {
    parts.push(callLoaded('app-pins', 'pinnedAppsHTML', [pins, apps], '') || '');
  }
  return parts.join('');
}

export function projectName(p, overrides) {
  const o = overrides || {};
  const pick = (k) => (k != null && k !== '' && typeof o[k] === 'string' && o[k] ? o[k] : null);
  return pick(p.key) || pick(p.path) || p.name || p.slug || p.key || '';
}

export function projectsHTML(active, activeTeamKey) {
  const recent = Store.recentProjects;
  const list = recent && Array.isArray(recent.projects) ? recent.projects : [];
  if (!list.length) return '';
  const days = recent.window_days ?? 7;
  const overrides = (Store.settings && Store.settings.name_overrides) || {};
  const out = [`<div class="group-label" title="${esc(`active projects worked on or created in the last ${days} days · backlogged ones are under All projects`)}">Projects</div>`];
  for (const p of list) {
    if (!p) continue;
    const key = p.key ?? '';
    const path = p.path ?? '';
    const name = projectName(p, overrides);
    let light = '';
    if (p.live) {
      const teams = (Array.isArray(p.teams) ? p.teams : []).filter((t) => t && t.live);
      let title = `${name} · being worked on now`;
      if (teams.length) title += ' by ' + teams.map((t) => teamDisplayName(t.team)).join(', ');
      light = lightSpan('running', title);
    }
    const isActive = active === 'projects' && activeTeamKey != null && activeTeamKey === key;
    out.push(`<div class="proj${p.live ? ' live' : ''}" data-proj="${esc(key)}" data-path="${esc(path)}">`
      + `<div class="proj-row"><a class="item${isActive ? ' active' : ''}" data-nav="projects"`
      + ` href="#/projects/${esc(encodeURIComponent(key))}" title="${esc(path || key)}">`
      + `<span class="k dotwrap">${light}</span><span class="tl">${esc(name)}</span></a></div></div>`);
  }
  return out.join('');
}

export function navMoreHTML(active, activeTeamKey) {
  const stores = callLoaded('company-stores', 'companyStores', [], []) || [];
  const companyRows = Array.isArray(stores) && stores.length
    ? callLoaded('company-stores', 'companyStoresHTML',
      [stores, active === 'company' ? activeTeamKey : null], '') || ''
    : '';
  return '<div class="group-label">More</div>'
    + row('appstore', '#/appstore', iconStore(14), STORE_NAME, {
      active: active === 'appstore', title: 'apps, games and agents for Tamlix',
    })
    + companyRows
    + row('queue', '#/queue', iconQueue(14), 'Queue', { active: active === 'queue' })
    + row('activity', '#/activity', '\u25A6', 'Activity', { active: active === 'activity' })
    + row('usage', '#/usage', iconUsage(14), 'Usage', { active: active === 'usage' })
    + row('projects', '#/projects', '\u25A4', 'All projects', {
      active: active === 'projects' && !activeTeamKey,
    })
    + row('settings', '#/settings', iconGear(14), 'Settings', { active: active === 'settings' });
}

let pinDropsWired = false;

function wirePins() {
  if (pinDropsWired) return;
  const pins = loaded('app-pins');
  if (!pins || typeof pins.wirePinDrops !== 'function') return;
  pinDropsWired = true;
  try {
    // The list is handed as a reader: the drop zone lives as long as the page.
    pins.wirePinDrops($('#navTop'), { installed, toast, zone: $('#side') });
  } catch (err) {
    console.warn('pin drops:', err);
  }
}

export function renderSidebar(active, activeTeamKey = null) {
  setHTMLIfChanged($('#navTop'), navTopHTML(active));
  wirePins();

  // A rewrite replaces the focused link; put the focus on its replacement.
  let keep = null;
  const focused = document.activeElement;
  for (const id of ['nav', 'navMore']) {
    const box = $('#' + id);
    if (box && focused && box.contains(focused) && focused.getAttribute && focused.getAttribute('href')) {
      keep = { box, href: focused.getAttribute('href') };
    }
  }
  setHTMLIfChanged($('#nav'), projectsHTML(active, activeTeamKey));
  setHTMLIfChanged($('#navMore'), navMoreHTML(active, activeTeamKey));
  if (keep && (document.activeElement === document.body || !document.activeElement)) {
    const again = [...keep.box.querySelectorAll('a[href]')].find((a) => a.getAttribute('href') === keep.href);
    if (again) again.focus({ preventScroll: true });
  }

  const badge = $('#rootBadge');
  if (badge) {
    const text = Store.loadedOnce && !Store.hqRootExists ? 'no HQ root' : '';
    if (badge.textContent !== text) badge.textContent = text;
  }
  lastDrawn = drawnFrom(active, activeTeamKey);
}

export function redrawSidebarForApps() {
  if (!Store.loadedOnce || !Store.hqRootExists) return;
  const { nav, team } = currentNav();
  renderSidebar(nav, team);
}

// What one drawing is made from. A record the poll was told is unchanged
// stays the very value it held, and the lists here are replaced, never
// edited, so comparing by identity tells a poll that changed nothing shown.
function drawnFrom(nav, team) {
  return [nav, team, Store.loadedOnce, Store.hqRootExists, Store.recentProjects, Store.settings,
    Store.layout, teamLightState(Store.liveWork, 'HQ'), unreadCount(),
    callLoaded('screens/routines', 'routinesKnown', [], null), Boolean(loaded('app-badge')),
    '|', ...installed(), '|', ...pinned(), '|', ...(callLoaded('company-stores', 'companyStores', [], []) || [])];
}

let lastDrawn = null;

// After each poll: the sidebar is drawn again only when what it shows moved.
export function redrawSidebarAfterPoll() {
  if (!Store.loadedOnce || !Store.hqRootExists) return;
  const { nav, team } = currentNav();
  if (sameValues(lastDrawn, drawnFrom(nav, team))) return;
  renderSidebar(nav, team);
}

// The missing-HQ state of the sidebar: only a way to Settings.
export function renderRootMissingSidebar() {
  lastDrawn = null;
  setHTMLIfChanged($('#navTop'), '');
  setHTMLIfChanged($('#navMore'), '');
  setHTMLIfChanged($('#nav'), row('settings', '#/settings', iconGear(14), 'Settings', { active: true }));
  const badge = $('#rootBadge');
  if (badge && badge.textContent !== 'no HQ root') badge.textContent = 'no HQ root';
}

let lastStoreRead = 0;

async function readCompanyStores() {
  lastStoreRead = Date.now();
  const mod = await optional('company-stores');
  if (!mod || typeof mod.refreshCompanyStores !== 'function') return null;
  try {
    return await mod.refreshCompanyStores();
  } catch {
    return null;
  }
}

// From the live poll: the company stores are read again at most every 30 s,
// and the sidebar redrawn only when the list changed.
export async function pollCompanyStores(now = Date.now()) {
  if (now - lastStoreRead < STORE_ROWS_EVERY_MS) return;
  const before = JSON.stringify(callLoaded('company-stores', 'companyStores', [], []) || []);
  await readCompanyStores();
  const after = JSON.stringify(callLoaded('company-stores', 'companyStores', [], []) || []);
  if (after !== before) redrawSidebarForApps();
}

async function refreshAppsAndRoutines() {
  const [apps, routines] = await Promise.all([optional('screens/appstore'), optional('screens/routines')]);
  const tasks = [];
  if (apps && typeof apps.refreshInstalled === 'function') tasks.push(apps.refreshInstalled());
  if (routines && typeof routines.refreshRoutines === 'function') tasks.push(routines.refreshRoutines());
  await Promise.allSettled(tasks);
}

// The sidebar's own handlers and first reads, wired once at load.
export function wireSidebar({ onCoreEvent }) {
  const nav = $('#nav');
  if (nav) {
    nav.addEventListener('contextmenu', (e) => {
      const el = e.target instanceof Element ? e.target.closest('.proj') : null;
      if (!el) return;
      const rename = loaded('rename');
      if (!rename || typeof rename.projectByPath !== 'function' || typeof rename.openProjectMenu !== 'function') return;
      const p = rename.projectByPath(el.getAttribute('data-path') || '');
      if (!p) return;
      e.preventDefault();
      const key = el.getAttribute('data-proj') || p.key;
      const anchor = { x: e.clientX, y: e.clientY, left: e.clientX, top: e.clientY,
        right: e.clientX, bottom: e.clientY, width: 0, height: 0, clientX: e.clientX, clientY: e.clientY };
      try {
        rename.openProjectMenu(p, anchor, {
          onOpen: () => { location.hash = '#/projects/' + encodeURIComponent(key); },
        });
      } catch (err) {
        console.warn('project menu:', err);
      }
    });
  }

  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target.closest('[data-app-launch]') : null;
    if (!el) return;
    // A button inside a launcher (the pin's ×) does its own thing.
    const button = e.target.closest('button');
    if (button && el.contains(button) && button !== el) return;
    e.preventDefault();
    const id = el.getAttribute('data-app-launch');
    optional('screens/appstore').then((mod) => {
      if (!mod || typeof mod.openInstalled !== 'function') return;
      return Promise.resolve(mod.openInstalled(id)).catch((err) => toast(errText(err)));
    });
  });

  onCoreEvent('dovrin://apps-changed', () => {
    refreshAppsAndRoutines().then(redrawSidebarForApps);
  });
  onCoreEvent('dovrin://app-badge', (ev) => {
    const payload = ev && ev.payload;
    if (!payload || typeof payload.id !== 'string') return;
    callLoaded('screens/appstore', 'setInstalledBadge', [payload.id, payload.count]);
    redrawSidebarForApps();
    document.dispatchEvent(new CustomEvent('tamlix-app-badge', { detail: payload }));
  });
  for (const name of ['tamlix-routines-changed', 'tamlix-apps-changed', 'tamlix-pins-changed']) {
    // A change made elsewhere than the Routines page (set-up's Morning Review)
    // has the routines read before the count is drawn.
    document.addEventListener(name, (e) => {
      const read = e.detail && e.detail.unread ? refreshAppsAndRoutines() : Promise.resolve();
      read.then(redrawSidebarForApps);
    });
  }
  document.addEventListener('tamlix-stores-changed', () => {
    readCompanyStores().then(redrawSidebarForApps);
  });

  // Modules the synchronous drawing reads from, loaded now.
  for (const name of ['app-badge', 'rename', 'screens/routines']) optional(name);
  readCompanyStores().then(redrawSidebarForApps);
  optional('screens/appstore').then(async (mod) => {
    if (mod && typeof mod.refreshInstalled === 'function') {
      try { await mod.refreshInstalled(); } catch { /* the list stays empty */ }
    }
    redrawSidebarForApps();
  });
  optional('app-pins').then(async (mod) => {
    if (mod && typeof mod.moveTopPinsToSidebar === 'function') {
      try { await mod.moveTopPinsToSidebar(); } catch { /* nothing to move */ }
    }
    redrawSidebarForApps();
  });
  optional('screens/routines').then(() => redrawSidebarForApps());
}
