// The main window's entry module. The page watch comes first, so the page
// answers the core's watch from the moment this module loads; then
// everything is wired and the page starts.

import './page-watch.js';
import { onCoreEvent, invoke, toast } from './lib.js';
import { Store, loadAll } from './store.js';
import { setThemeApplier } from './theme-styles.js';
import { optional, callOptional, afterLoad } from './optional.js';
import { isHomeAddress, LIVE_POLL_MS } from './main/routes.js';
import {
  tick, startClock, watchClock, watchPulses, watchCursorBlink, applyTheme, initThemeToggleButton, desktopLookRead,
  mountTitleBarControls,
} from './main/theme.js';
import { wireSidebar, redrawSidebarForApps } from './main/sidebar.js';
import { wireUnread } from './main/unread-wiring.js';
import { wireRouter, route, livePoll, screenAhead } from './main/router.js';
import { wireShortcuts } from './main/shortcuts.js';
import { wireQuickOpen, loadQuickOpenLists } from './main/quick-open.js';

export { applyTheme } from './main/theme.js';
export { route } from './main/router.js';
export { renderSidebar, redrawSidebarForApps, STORE_NAME } from './main/sidebar.js';
export { openQuickOpen, closeQuickOpen } from './main/quick-open.js';
export { goToDovrinAndFocus, reloadAll, controlControl } from './main/shortcuts.js';
export {
  readOnHerPage, markReadEverywhere, dovrinTabIsWatched, markNewOnHerPage,
} from './main/unread-wiring.js';

// Modules of other parts of the program that start themselves once loaded.
const SELF_STARTING = ['leave-hq', 'browser-confirm', 'site-notify', 'permission-gate'];
// Their style sheets, added once the page has started, so that a sheet that
// is not there cannot be taken for the page failing to open.
// How long after the first screen her page's modules are fetched.
const HER_PAGE_PREFETCH_MS = 1500;
const OTHER_SHEETS = ['card-view.css', 'leave-hq.css', 'purchase-sheet.css', 'share-sheet.css', 'splash.css', 'submit-sheet.css'];

function bootStep(name) {
  window.__zorvBootStep = name;
}

function booted() {
  if (typeof window.__zorvBooted === 'function') window.__zorvBooted();
}

function bootFailed(message) {
  if (typeof window.__zorvBootFailed === 'function') window.__zorvBootFailed(message);
}

function addOtherSheets() {
  const have = new Set([...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')));
  for (const href of OTHER_SHEETS) {
    if (have.has(href)) continue;
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    document.head.appendChild(link);
  }
}

async function memoryNoticeOwed(asked) {
  let state = null;
  try {
    state = await asked;
  } catch {
    return false;
  }
  const mod = await optional('memory-ui');
  if (mod && typeof mod.setupMemoryPending === 'function') {
    try { return !!mod.setupMemoryPending(state); } catch { return false; }
  }
  return !!state && state.enabled === true && !state.setupAck && state.ledgerOpen === false;
}

// What the first-run door and the welcome tour read, asked while HQ is still
// being read (the door's only when the page opens at home), and the modules
// they and the first screen call on, loaded meanwhile. With nothing left to
// wait for between the look put on after the reads and the first screen, the
// window draws both at once instead of the whole window twice.
function aheadReads(hash) {
  optional('memory-ui');
  optional('welcome-tour');
  screenAhead(hash);
  return asking({ welcome: invoke('welcome_state'), ...(isHomeAddress(hash) ? doorReads() : {}) });
}

function doorReads() {
  return asking({ setup: invoke('setup_state'), memory: invoke('memory_state') });
}

// Each read is awaited where it is used, or dropped when a handed-back route
// leaves home.
function asking(reads) {
  for (const read of Object.values(reads)) read.catch(() => {});
  return reads;
}

// The route a relaunch handed back, when it is one: only a fragment is taken,
// anything else would move the page itself.
function handedRoute(saved) {
  return typeof saved === 'string' && saved.startsWith('#') ? saved : null;
}

// The first-run door, once per launch, only from the home address.
async function firstRunDoor(asked) {
  if (!isHomeAddress(location.hash)) return;
  const reads = asked.setup ? asked : doorReads();
  let opens = false;
  try {
    const s = await reads.setup;
    opens = !!(s && s.opensOnLaunch === true);
  } catch {
    opens = false;
  }
  if (opens) {
    history.replaceState(history.state, '', '#/setup');
    return;
  }
  if (await memoryNoticeOwed(reads.memory)) history.replaceState(history.state, '', '#/setup/memory');
}

// Runs an earlier launch left going are picked back up once the page listens
// for their turns; a reloaded page asks again and hears the running one. The
// run records come first: a run that was already a confirmed delegation is
// not confirmed again, so the follower learns it from its record.
async function resumeRuns() {
  const follow = await import('./follow.js').catch(() => null);
  if (follow) {
    follow.followTurns(onCoreEvent);
    try {
      follow.noteRunRecords(await invoke('dovrin_runs'));
    } catch {
      // The resume goes on without the records.
    }
  }
  invoke('dovrin_resume_runs').catch(err => toast(String((err && err.message) || err)));
}

// The modules of other parts that start themselves, once the first screen
// is there (or the start failed): the first screen does not wait for them.
function startOtherParts() {
  for (const name of SELF_STARTING) optional(name);
  loadQuickOpenLists();
}

export async function boot() {
  try {
    const splash = callOptional('splash', 'maybePlaySplash');
    initThemeToggleButton();
    callOptional('auth', 'startAuth');
    callOptional('voice', 'refreshVoiceStatus');
    // Asked now, used below: the route a relaunch handed back does not wait
    // for the reads of HQ.
    const handedBack = invoke('page_watch_take_route').catch(() => '');

    bootStep('reading HQ');
    const reading = loadAll();
    // Asked once the page has loaded (a module fetched before would hold up
    // its load event) while HQ is read, or once HQ is read.
    const ahead = Promise.race([afterLoad(), reading.catch(() => {})]).then(() => handedBack)
      .then((saved) => aheadReads(handedRoute(saved) || location.hash));
    await reading;
    await desktopLookRead();

    applyTheme(Store.settings ? Store.settings.theme : 'system');
    setThemeApplier(applyTheme);
    // The full load read the native material; it is not asked twice.
    const glass = typeof Store.glass === 'string' && Store.glass ? Store.glass : 'solid';
    document.documentElement.setAttribute('data-glass', glass);

    bootStep('her face');
    await callOptional('presence', 'refreshPresence');

    bootStep('setup');
    const saved = handedRoute(await handedBack);
    if (saved) history.replaceState(history.state, '', saved);
    const asked = await ahead;
    await firstRunDoor(asked);

    booted();
    addOtherSheets();
    await splash;
    await callOptional('welcome-tour', 'maybeRunWelcomeTour', [asked.welcome]);
    await route();
    tick();
    startOtherParts();
    await mountTitleBarControls();
    callOptional('demo', 'initDemo');
    resumeRuns();
    // Her page's modules load when its route does; fetched once the first
    // screen stands, a first visit to her page does not wait for them.
    setTimeout(() => optional('screens/dovrin'), HER_PAGE_PREFETCH_MS);
  } catch (err) {
    console.error(err);
    startOtherParts();
    bootFailed(String((err && err.message) || err));
  }
}

function start() {
  // Shown from here: the shell is laid out once, built (theme.css hides it till now).
  document.documentElement.removeAttribute('data-opening');
  startClock();
  watchClock();
  setInterval(livePoll, LIVE_POLL_MS);
  watchPulses();
  watchCursorBlink();
  wireSidebar({ onCoreEvent });
  wireUnread({ onCoreEvent, redraw: redrawSidebarForApps });
  wireRouter({ onCoreEvent });
  wireShortcuts({ onCoreEvent });
  wireQuickOpen();
  // Written in the first frame: a look at the clock's size now would lay out
  // the page while its modules still run, and again once it is built.
  requestAnimationFrame(tick);
  boot();
}

start();
