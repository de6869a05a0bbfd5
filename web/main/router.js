// The router: the address names one screen, drawn into #view with its
// breadcrumb and sidebar row; the live poll reloads the store every five
// seconds and redraws in place only what changed and holds no input.

import { invoke, esc, routeParts, $, errText } from '../lib.js';
import { Store, loadAll, checkHqRoot, BOARD_LANDED_EVENT, announcePollTick } from '../store.js';
import { optional, required, loaded, callOptional, callLoaded } from '../optional.js';
import {
  applyAliases, hashOf, OVERLAY_ROUTES, SCREEN_MODULES, PENDING_ORDER, pendingApplies,
  LIVE_POLL_MS, LAYOUT_CLASSES, OFFSCREEN_QUIET_MS, OFFSCREEN_CAP_MS, resolveRoute,
  setupCrumbWord, pollMayRedraw, drawsOffscreen, pollView, pollChanged, liveWorkSignatureOf,
  cardIdsFor, isCardName, isActionItemId, navigateAction, isSubmitId,
} from './routes.js';
import {
  renderSidebar, renderRootMissingSidebar, redrawSidebarForApps, redrawSidebarAfterPoll, pollCompanyStores,
  routeNames,
} from './sidebar.js';
import { readOnHerPage } from './unread-wiring.js';
import { applyTheme, tick } from './theme.js';

let routeGen = 0;
let lastRouteHash = null;
let herPageSent = null;
// The route being drawn, so that a failure draws its card under the right breadcrumb.
let resolving = null;

const CRUMB_PREFIX = '<span class="p">dovrin</span> \u276F ';

export function crumbHTML(segments) {
  return CRUMB_PREFIX + segments.map((s) => {
    const text = esc(s.text);
    if (s.href) return `<a href="${esc(s.href)}">${text}</a>`;
    return s.bold ? `<b>${text}</b>` : text;
  }).join(' \u276F ');
}

function setCrumb(segments) {
  const crumb = $('#crumb');
  if (crumb) crumb.innerHTML = crumbHTML(segments);
}

function note(text) {
  invoke('page_watch_note', { note: text }).catch(() => {});
}

// Tells the core whether this window shows her page, the browser page or
// set-up (whose brain step shows her replies); only changes are sent, and a
// failed send is sent again on the next route.
export function tellHerPage(herPage, browserPage, setupPage = false) {
  const key = `${!!herPage}|${!!browserPage}|${!!setupPage}`;
  if (key === herPageSent) return;
  herPageSent = key;
  invoke('main_page_shown', { herPage: !!herPage, browserPage: !!browserPage, setupPage: !!setupPage }).catch(() => {
    if (herPageSent === key) herPageSent = null;
  });
}

function leaveStore() {
  callLoaded('screens/appstore', 'leaveAppStore');
}

function leaveAppView() {
  callLoaded('screens/app-view', 'leaveAppView');
}

function clearLayout(view) {
  for (const cls of LAYOUT_CLASSES) view.classList.remove(cls);
  document.body.classList.remove('in-store');
}

function holdScroll(view, top) {
  const mod = loaded('scroll-hold');
  if (mod && typeof mod.holdScroll === 'function') {
    try {
      mod.holdScroll(view, top);
      return;
    } catch (err) {
      console.warn('scroll hold:', err);
    }
  }
  view.scrollTop = top;
}

function editorOnScreen() {
  return !!callLoaded('inline-edit', 'editorOnScreen', [], false);
}

// Whether the program carries no module at that path: its own origin then
// answers with the main page (or, in a plain server, with no script at all).
async function notInThisVersion(path) {
  try {
    const answer = await fetch(new URL(`../${path}.js`, import.meta.url), { cache: 'no-store' });
    return !answer.ok || !/javascript/i.test(answer.headers.get('content-type') || '');
  } catch {
    return false;
  }
}

// The module of the screen a route draws, loaded ahead: at the start, while
// HQ is read, so that nothing is waited for between the look put on and the
// first screen drawn, and the window draws both at once. A module that would
// not load is left to the route, which says so.
export function screenAhead(hash) {
  try {
    const parts = applyAliases(routeParts(hash)).parts;
    if (OVERLAY_ROUTES[parts[0]] || parts[0] === 'setup') return;
    const entry = SCREEN_MODULES[resolveRoute(parts, routeNames()).screen];
    if (entry) optional(entry[0]);
  } catch {
    // the route loads its module when it draws
  }
}

async function screenFunction(key) {
  const [path, name] = SCREEN_MODULES[key];
  let mod = loaded(path);
  try {
    mod = mod || await required(path);
  } catch (err) {
    if (await notInThisVersion(path)) {
      const missing = new Error(`${path} is not in this version`);
      missing.notInThisVersion = true;
      throw missing;
    }
    throw err;
  }
  const fn = mod[name];
  if (typeof fn !== 'function') throw new Error(`${path} has no ${name}`);
  return fn;
}

function runOwnPending(fn, root, keep = false) {
  const p = fn && fn._pending;
  if (typeof p !== 'function') return undefined;
  if (!keep) fn._pending = null;
  try {
    const out = p(root);
    if (out && typeof out.then === 'function') {
      return Promise.resolve(out).catch((err) => console.error('screen wiring:', err));
    }
    return out;
  } catch (err) {
    console.error('screen wiring:', err);
    return undefined;
  }
}

// Every screen's pending wiring that applies, in one order; the results are
// kept so that an off-screen build can wait for the asynchronous ones.
function runPending(root, screen) {
  const results = [];
  for (const key of PENDING_ORDER) {
    if (!pendingApplies(key, screen)) continue;
    const [path, name] = SCREEN_MODULES[key];
    const mod = loaded(path);
    const fn = mod && mod[name];
    if (typeof fn !== 'function') continue;
    results.push(runOwnPending(fn, root, key === 'projects'));
  }
  return results;
}

function settleOffscreen(buffer, promises) {
  return new Promise((resolve) => {
    let quietTimer = null;
    let allDone = promises.length === 0;
    const finish = () => {
      observer.disconnect();
      clearTimeout(quietTimer);
      clearTimeout(capTimer);
      resolve();
    };
    const rearm = () => {
      clearTimeout(quietTimer);
      quietTimer = setTimeout(() => { if (allDone) finish(); }, OFFSCREEN_QUIET_MS);
    };
    const observer = new MutationObserver(rearm);
    observer.observe(buffer, { childList: true, subtree: true, attributes: true, characterData: true });
    const capTimer = setTimeout(finish, OFFSCREEN_CAP_MS);
    Promise.allSettled(promises).then(() => { allDone = true; rearm(); });
    rearm();
  });
}

// A poll's redraw is built off-screen, and swapped in only when its settled
// markup differs from what is on screen.
async function pollSwap(view, markup, gen, screen) {
  const buffer = document.createElement('div');
  buffer.className = 'poll-buffer';
  buffer.setAttribute('aria-hidden', 'true');
  buffer.style.width = `${view.clientWidth}px`;
  buffer.innerHTML = markup;
  document.body.appendChild(buffer);
  let moved = false;
  try {
    const promises = runPending(buffer, screen).filter((r) => r && typeof r.then === 'function');
    await settleOffscreen(buffer, promises);
    if (gen !== routeGen) return false;
    // He may have clicked into a box while the redraw settled off-screen.
    if (editorOnScreen()) return false;
    const current = view.querySelector(':scope > .view-root') || view;
    if (current.innerHTML === buffer.innerHTML) return false;
    const top = view.scrollTop;
    buffer.classList.remove('poll-buffer');
    buffer.classList.add('view-root');
    buffer.style.removeProperty('width');
    if (!buffer.getAttribute('style')) buffer.removeAttribute('style');
    buffer.removeAttribute('aria-hidden');
    view.replaceChildren(buffer);
    moved = true;
    holdScroll(view, top);
    return true;
  } finally {
    if (!moved) buffer.remove();
  }
}

// The card in place of a screen that did not draw, under the breadcrumb and
// sidebar row of the address it was asked for.
function showBrokenCard(resolved, missing) {
  const view = $('#view');
  if (!view) return;
  for (const cls of LAYOUT_CLASSES) view.classList.remove(cls);
  if (resolved) {
    setCrumb(resolved.crumb);
    renderSidebar(resolved.nav, resolved.team);
  }
  view.innerHTML = missing
    ? '<div class="rootcard-wrap"><div class="rootcard panel">'
      + `<p>That page isn't in this version of Tamlix yet.</p><div class="row">`
      + '<a class="btn accent" href="#/overview">Overview</a></div></div></div>'
    : '<div class="rootcard-wrap"><div class="rootcard panel">'
      + '<p>This page would not open.</p><div class="row">'
      + '<button type="button" class="btn accent" data-route-retry>Try again</button>'
      + '<a class="btn" href="#/overview">Overview</a></div></div></div>';
  const retry = view.querySelector('[data-route-retry]');
  if (retry) retry.addEventListener('click', () => location.reload());
}

export function renderRootMissingCard() {
  const view = $('#view');
  if (!view) return;
  clearLayout(view);
  leaveStore();
  leaveAppView();
  const root = Store.settings && Store.settings.hq_root != null ? Store.settings.hq_root : '';
  const label = 'Set up a new HQ here';
  view.innerHTML = '<div class="rootcard-wrap"><div class="rootcard panel">'
    + `<p>No HQ at <code>${esc(root)}</code> yet. Set one up there, or point Settings at an HQ you already have.</p>`
    + `<div class="row"><button type="button" class="btn accent" data-seed-hq>${esc(label)}</button>`
    + '<a class="btn" href="#/settings/folders">Open Settings</a></div>'
    + '<p class="panel-error" hidden></p></div></div>';
  renderRootMissingSidebar();
  const button = view.querySelector('[data-seed-hq]');
  const error = view.querySelector('.panel-error');
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.textContent = 'setting up\u2026';
    error.hidden = true;
    try {
      await invoke('seed_hq');
    } catch (err) {
      error.textContent = "Couldn't set it up: " + errText(err);
      error.hidden = false;
      button.disabled = false;
      button.textContent = label;
      return;
    }
    try { await loadAll(); } catch { /* the route below shows what is known */ }
    route();
  });
}

export function scrollToOverviewCard(name) {
  if (!isCardName(name)) return;
  const el = cardIdsFor(name).map((id) => document.getElementById(id)).find(Boolean);
  if (!el) return;
  const fold = el.closest('details');
  if (fold && !fold.open) fold.open = true;
  el.scrollIntoView({ block: 'start' });
  el.classList.remove('arrived');
  void el.offsetWidth;
  el.classList.add('arrived');
  setTimeout(() => el.classList.remove('arrived'), 1700);
}

export function focusActionItem(id) {
  if (!isActionItemId(id)) return;
  callOptional('row-links', 'focusWhenPresent', [
    `.action-item[data-ai-row="${id}"]`, { cls: 'ai-target', hold: 4500 },
  ]);
}

async function routeSetup(parts, view) {
  const step = parts[1];
  tellHerPage(false, false, true);
  clearLayout(view);
  leaveStore();
  leaveAppView();
  const gen = routeGen;
  const fn = await screenFunction('setup');
  if (gen !== routeGen) return;
  view.innerHTML = fn(step);
  view.scrollTop = 0;
  // The walkthrough scrolls in a pane of its own, over its footer of answers.
  view.classList.toggle('setup-active', !!view.querySelector('[data-setup-walk]'));
  setCrumb([{ text: 'setup' }, { text: setupCrumbWord(step), bold: true }]);
  if (Store.hqRootExists) renderSidebar('setup', null);
  runOwnPending(fn, view);
  tick();
}

export async function routeNow({ keepScroll = false, poll = false } = {}) {
  const gen = ++routeGen;
  const view = $('#view');
  if (!view) return;
  const top = keepScroll ? view.scrollTop : 0;

  const aliased = applyAliases(routeParts(location.hash));
  const parts = aliased.parts;
  if (aliased.changed) history.replaceState(history.state, '', hashOf(parts));
  const [a, b, c] = parts;

  const overlay = OVERLAY_ROUTES[a];
  if (overlay) {
    const back = lastRouteHash || '#/overview';
    const open = () => callOptional(overlay.mod, overlay.fn);
    if (a === 'welcome-package') {
      history.replaceState(history.state, '', back);
      open();
    } else {
      open();
      history.replaceState(history.state, '', back);
    }
    return routeNow({ keepScroll: true });
  }

  lastRouteHash = location.hash;

  if (a === 'setup') return routeSetup(parts, view);

  if (!Store.hqRootExists && Store.loadedOnce && a !== 'settings') {
    tellHerPage(false, false);
    renderRootMissingCard();
    setCrumb([{ text: 'settings' }]);
    return;
  }

  const r = resolveRoute(parts, routeNames());
  resolving = { gen, route: r };
  const fn = await screenFunction(r.screen);
  if (gen !== routeGen) return;
  const markup = fn(...r.args);

  const offscreen = drawsOffscreen(poll, a);
  if (offscreen) {
    await pollSwap(view, markup, gen, r.screen);
    if (gen !== routeGen) return;
  } else {
    view.innerHTML = markup;
    holdScroll(view, r.layout === 'dovrin-active' ? 0 : top);
  }

  for (const cls of LAYOUT_CLASSES) view.classList.toggle(cls, cls === r.layout);
  document.body.classList.toggle('in-store', r.inStore);
  if (!r.inStore) leaveStore();
  if (r.screen !== 'app') leaveAppView();

  tellHerPage(a === 'dovrin', a === 'browser');
  setCrumb(r.crumb);
  if (r.nav === 'dovrin' && document.hasFocus()) readOnHerPage();
  renderSidebar(r.nav, r.team);
  if (!offscreen) runPending(view, r.screen);
  // One mark per drawn route, so a start or a route change can be timed from outside the page.
  if (!poll && typeof performance !== 'undefined' && performance.mark) performance.mark(`tamlix:drawn:${r.screen}`);

  if (r.screen === 'overview' && (!a || a === 'overview') && !keepScroll && b) {
    scrollToOverviewCard(b);
    if (b === 'action-items' && c) focusActionItem(c);
  }
  if (r.screen === 'hire') {
    callLoaded('memory-ui', 'wireHire', [view]);
  }
  if (r.screen === 'settings') {
    const settings = loaded('screens/settings');
    if (settings && typeof settings.wireSettings === 'function') settings.wireSettings(view, applyTheme);
  }
  tick();
}

// Never throws: a screen that would not draw is reported, and a navigation
// shows a card with a way out; a poll leaves the screen as it was.
export async function route(options = {}) {
  try {
    await routeNow(options);
  } catch (err) {
    console.error(err);
    const message = String((err && err.message) || err).slice(0, 200);
    note(`a screen would not draw (${location.hash}): ${message}`);
    if (!options.poll) {
      const resolved = resolving && resolving.gen === routeGen ? resolving.route : null;
      showBrokenCard(resolved, !!(err && err.notInThisVersion));
    }
  }
}

// A poll still waiting on its reads (a file that will not answer, a busy
// machine) is never joined by another: the next one starts after it ends.
let pollInFlight = false;

// A page not shown (the window minimized or hidden) draws nothing, so it reads
// nothing either: the poll it missed runs the moment it is shown again.
let pollMissed = false;

export async function livePoll() {
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') {
    pollMissed = true;
    return;
  }
  pollMissed = false;
  if (pollInFlight || !Store.settings) return;
  announcePollTick();
  pollInFlight = true;
  try {
    // While the HQ folder is missing only the folder is looked for; once it
    // is there the whole store is read again.
    const hadRoot = Store.hqRootExists;
    if (hadRoot || await checkHqRoot()) await pollOnce(hadRoot);
  } finally {
    pollInFlight = false;
  }
}

// The missing-HQ card stands in for every screen but Settings and set-up, so
// when the folder comes or goes the screen on view is drawn again.
function rootCardMayChange(hash, editorOpen) {
  if (editorOpen) return false;
  const first = applyAliases(routeParts(hash)).parts[0];
  return first !== 'settings' && first !== 'setup';
}

async function pollOnce(hadRoot) {
  const view = () => pollView(Store, liveWorkSignatureOf(Store.liveWork));
  const before = view();
  // Her face's reading of the log goes with the poll's reads, not alone.
  let presence = null;
  const alongside = () => { presence = callLoaded('presence', 'askPresence', [], null); return presence; };
  try { await loadAll({ asOne: true, alongside }); } catch { /* the next poll tries again */ }
  if (presence) callLoaded('presence', 'showPresence', [await presence]);
  else await callOptional('presence', 'refreshPresence');
  const changed = pollChanged(before, view());
  redrawSidebarAfterPoll();
  const redraw = Store.hqRootExists !== hadRoot
    ? rootCardMayChange(location.hash, editorOnScreen())
    : changed && pollMayRedraw(location.hash, editorOnScreen());
  if (redraw) await route({ keepScroll: true, poll: true });
  pollCompanyStores();
}

export function startLivePoll() {
  return setInterval(livePoll, LIVE_POLL_MS);
}

function onNavigate(ev) {
  const payload = ev && ev.payload;
  const action = navigateAction(payload && payload.route, location.hash, (p) => {
    try { return decodeURIComponent(p); } catch { return p; }
  });
  if (!action) return;
  if (action.set) {
    location.hash = action.set;
    return;
  }
  if (action.scroll.card) scrollToOverviewCard(action.scroll.card);
  if (action.scroll.item) focusActionItem(action.scroll.item);
}

export function wireRouter({ onCoreEvent }) {
  window.addEventListener('hashchange', () => route());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'hidden' && pollMissed) livePoll();
  });
  onCoreEvent('dovrin://navigate', onNavigate);
  callOptional('row-links', 'wireRowLinks');
  callOptional('update', 'listenForUpdates');
  onCoreEvent('dovrin://company-link-signin', (ev) => {
    callOptional('company-stores', 'showLinkSignIn', [ev && ev.payload]);
  });
  onCoreEvent('dovrin://submit-open-sheet', (ev) => {
    const payload = ev && ev.payload;
    if (!payload || !isSubmitId(payload.id)) return;
    callOptional('submit-sheet', 'queueSubmitSheet', [payload.id, payload]);
  });
  // A very large queue's board lands after the first screen was drawn: its
  // lights, the Overview's card and the screens drawn from it are drawn again.
  window.addEventListener(BOARD_LANDED_EVENT, () => {
    if (lastRouteHash === null) return;
    redrawSidebarForApps();
    callLoaded('screens/overview', 'refreshWorkingOn');
    if (pollMayRedraw(location.hash, editorOnScreen())) route({ keepScroll: true, poll: true });
  });
  window.addEventListener('tamlix:projects-changed', () => {
    const parts = applyAliases(routeParts(location.hash)).parts;
    redrawOnProjectsChange(parts);
  });
  for (const name of ['scroll-hold', 'inline-edit', 'presence']) optional(name);
}

function redrawOnProjectsChange(parts) {
  const { nav, team } = navForCurrent(parts);
  renderSidebar(nav, team);
  if (parts[0] === 'projects') route({ keepScroll: true });
}

function navForCurrent(parts) {
  const r = resolveRoute(parts, routeNames());
  return { nav: parts[0] === 'setup' ? 'setup' : r.nav, team: r.team };
}
