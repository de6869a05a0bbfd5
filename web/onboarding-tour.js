// The feature tour: a card with her face and one line, laid over the real
// screens with a shade and a lit hole on the part she is talking about. The
// stops and the card's placement are pure (node tests them); the overlay
// touches the document only inside its functions.

import { invoke, esc, mdWithKeys, onCoreEvent, joinPath, toast, errText } from './lib.js';
import { mountPortrait } from './portrait-ambient.js';
import { Store, loadSettings, loadAll, setupFinished } from './store.js';
import { optional } from './optional.js';

export const FIRST_REQUEST = 'Write a one-page note in projects/ about what this HQ is for and how I should use it, from what you know about me so far';

export function firstMessage(filedRequest) {
  if (typeof filedRequest === 'string' && filedRequest.trim()) {
    return 'I just put my first request on the Queue: "' + filedRequest.trim()
      + '". Pick it up and do it now, and tell me what else you can do for me here.';
  }
  return 'I just finished setup. Look around my HQ and tell me three useful things you could do for me today, then do the first one.';
}

export const POPUP_KEYS = Object.freeze(['Alt', 'Space']);
export const DICTATION_KEYS = Object.freeze(['Alt', 'twice,', 'anywhere,']);
const HER_PAGE = '#/dovrin';

// Each stop: route (null stays where the window is), the parts to light in
// order of preference (`union` lights them all together), title, line, the
// keys it names, what it does, and whether the owner's keys are his there.
export const TOUR_STOPS = Object.freeze([
  {
    id: 'overview', route: '#/overview', lit: ['#workingOnCard', '.overview-head'], title: 'Overview',
    line: "this is **Overview**. **What's rolling** is the heart of it: a card for each project with work running, every task on it live, the last few done under it.",
  },
  {
    id: 'lists', route: '#/overview', lit: ['#overviewLists'], title: 'Decisions and action items', act: 'fold',
    line: '**Decisions** and **Action items** live in this fold at the foot of Overview, shut until you open it. a call only you can make lands in Decisions instead of someone guessing, and you answer in a line. action items are yours to do, not mine.',
  },
  {
    id: 'queue', route: '#/queue', lit: ['[data-queue-box]', '#queueInput', 'textarea[placeholder^="say what you want done"]', 'input[placeholder^="say what you want done"]'],
    title: 'The queue', act: 'request', interactive: true,
    line: "the **Queue** page, and this one's real. I wrote a first request in its box: change it or keep it, and press **Return**. it lands on your queue, gets picked up, and shows under What's rolling while it runs.",
  },
  {
    id: 'projects', route: '#/projects', lit: ['#projectsTable', '#view table', '#side'], title: 'Projects',
    line: '**Projects**: everything your teams build. the ones in play are in the sidebar; open one for what it uses, who works on what, and buttons to its app and pages.',
  },
  {
    id: 'appstore', route: '#/appstore', lit: ['#nav [data-nav="appstore"]', '[data-nav="appstore"]'], title: 'The App Store', narrow: true,
    line: 'the **App Store**: apps, games and agents for Tamlix. **Get** one and it shows under **Apps** in the sidebar, opening on its own page; some teach me new cards for our chat.',
  },
  {
    id: 'drawer', route: HER_PAGE, lit: ['.drawer-preview', '#drawerPreview', '[data-drawer-toggle]', '#browserBtn'], title: 'The browser drawer', act: 'drawer',
    line: "the **browser drawer**. that's your HQ's own README, open in it. we look at the same page: say \"let's go to youtube\" and I open it. I can read what's open and, with your yes, click and type in it.",
  },
  {
    id: 'browser', route: '#/browser', lit: ['#nav [data-nav="browser"]', '[data-nav="browser"]'], title: 'The browser page', narrow: true, keys: 'popup',
    line: '**Browser**, in the sidebar: the same tabs, filling the window. browse here like anywhere else; ask me about the page from **{keys}** and I see what you see.',
  },
  {
    id: 'voice', route: HER_PAGE, lit: ['#micBtn', '[data-mic]', '.mic-btn'], title: 'Voice', keys: 'dictation', needsVoice: true,
    line: '**voice**. tap **{keys}** and talk instead of typing. tap it again and it sends.',
  },
  {
    id: 'popup', route: HER_PAGE, lit: [], title: 'From anywhere', keys: 'popup', act: 'summon', popup: true,
    line: "that's my popup, up over everything: **{keys}** brings it from any app. I'm showing you around it down there; follow along, and we carry on here when you're done.",
  },
  {
    id: 'controls', route: null, lit: ['#pauseCtl', '#throttleDial'], union: true, title: 'The controls',
    line: 'up here: **pause** stops new work across HQ, and the dial trades model power for cost. Settings has the rest, including this tour.',
  },
  {
    id: 'me', route: HER_PAGE, lit: ['#dovrinComposerInput'], title: 'Me, your turn', act: 'stage',
    line: 'and this is me. ask anything here: a question I answer myself, real work I do or hand to a team, and I tell you when it lands. I put a first message in my box. press **Return** after the tour and watch me work.',
  },
].map((s) => Object.freeze(s)));

// The stops this window shows: the voice stop only where dictation runs.
export function stopsFor({ voice = false } = {}) {
  return TOUR_STOPS.filter((s) => !s.needsVoice || voice);
}

export function clampStop(i, n) {
  const k = Math.floor(Number(i) || 0);
  return Math.max(0, Math.min(n - 1, k));
}

// A stop's line as markup: marks rendered, "{keys}" as key caps.
export function stopLineHTML(stop, keys) {
  return mdWithKeys(stop.line, keys);
}

// The lit rectangle from the parts' rectangles (null for a part not drawn):
// the first drawn larger than 2 px each way, or all of them together for a
// union stop; padded by 6 px and kept 4 px inside the window. Null: nothing.
export function litRect(rects, union, win) {
  const drawn = (rects || []).filter((r) => r && r.width > 2 && r.height > 2);
  if (!drawn.length) return null;
  const chosen = union ? drawn : [drawn[0]];
  let left = Math.min(...chosen.map((r) => r.left)) - 6;
  let top = Math.min(...chosen.map((r) => r.top)) - 6;
  let right = Math.max(...chosen.map((r) => r.left + r.width)) + 6;
  let bottom = Math.max(...chosen.map((r) => r.top + r.height)) + 6;
  left = Math.max(4, left);
  top = Math.max(4, top);
  right = Math.min(win.width - 4, right);
  bottom = Math.min(win.height - 4, bottom);
  if (right <= left || bottom <= top) return null;
  return { left, top, width: right - left, height: bottom - top };
}

const GAP = 14;
const EDGE = 12;

// Where the card goes: below the lit part if it fits, else above, else to
// the right, else to the left, else in the middle.
export function placeCard(rect, card, win) {
  const middle = { left: Math.max(EDGE, (win.width - card.width) / 2), top: Math.max(EDGE, (win.height - card.height) / 2), side: 'middle' };
  if (!rect) return middle;
  const clampX = (x) => Math.max(EDGE, Math.min(win.width - card.width - EDGE, x));
  const clampY = (y) => Math.max(EDGE, Math.min(win.height - card.height - EDGE, y));
  const bottom = rect.top + rect.height;
  const right = rect.left + rect.width;
  const fitsAcross = card.width + 2 * EDGE <= win.width;
  const fitsDown = card.height + 2 * EDGE <= win.height;
  if (fitsAcross && bottom + GAP + card.height <= win.height - EDGE) return { left: clampX(rect.left), top: bottom + GAP, side: 'below' };
  if (fitsAcross && rect.top - GAP - card.height >= EDGE) return { left: clampX(rect.left), top: rect.top - GAP - card.height, side: 'above' };
  if (fitsDown && right + GAP + card.width <= win.width - EDGE) return { left: right + GAP, top: clampY(rect.top), side: 'right' };
  if (fitsDown && rect.left - GAP - card.width >= EDGE) return { left: rect.left - GAP - card.width, top: clampY(rect.top), side: 'left' };
  return middle;
}

export const NO_HQ_LINE = "The tour shows your HQ, and there isn't one yet. Set it up here first.";
export const LAYOUT_EVERY_MS = 250;
export const MOVE_ON_AFTER_FILE_MS = 900;
export const FOLD_KEY = 'tamlix.overview.listsOpen';

// ================================================================ the overlay


const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let T = null;

export function tourOpen() {
  return !!T;
}

async function waitFor(find, tries = 20, every = 100) {
  for (let i = 0; i < tries; i++) {
    const el = find();
    if (el) return el;
    await sleep(every);
  }
  return null;
}

function firstOf(selectors) {
  for (const s of selectors) {
    let el = null;
    try { el = document.querySelector(s); } catch { el = null; }
    if (el) return el;
  }
  return null;
}

async function keysFor(kind) {
  const fallback = kind === 'dictation' ? DICTATION_KEYS : POPUP_KEYS;
  const mod = await optional('hotkeys');
  if (!mod || typeof mod.liveKeys !== 'function') return fallback;
  try {
    const keys = mod.liveKeys(kind);
    return Array.isArray(keys) && keys.length ? keys.map(String) : fallback;
  } catch {
    return fallback;
  }
}

async function voiceRuns() {
  try {
    const s = await invoke('voice_status');
    return !!(s && s.available === true);
  } catch {
    return false;
  }
}

async function readAgain() {
  try { await loadSettings(); } catch { /* the last copy stands */ }
  try { await loadAll(); } catch { /* the last copy stands */ }
}

// Starts the tour at a stop (default the first); false when there is no HQ
// to show, in which case the owner is told and sent to the Overview.
export async function startTour(stop = 0) {
  await readAgain();
  if (!Store.hqRootExists) {
    toast(NO_HQ_LINE);
    location.hash = '#/overview';
    return false;
  }
  if (T) endTour(false, null);
  const keys = { popup: await keysFor('popup'), dictation: await keysFor('dictation') };
  const stops = stopsFor({ voice: await voiceRuns() });
  T = {
    stops, keys, i: 0, openedFold: false, popupUp: false, filedRequest: '', staged: '', moveTimer: null,
    layoutTimer: null, offs: [], overlay: null, card: null, hole: null,
  };
  buildOverlay();
  showStop(clampStop(stop, stops.length));
  return true;
}

function buildOverlay() {
  const overlay = document.createElement('div');
  overlay.className = 'tour-overlay';
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-modal', 'true');
  overlay.setAttribute('aria-label', "Dovrin's tour");
  overlay.dataset.tour = '';
  Object.assign(overlay.style, { position: 'fixed', inset: '0', zIndex: '9000', pointerEvents: 'none' });
  const hole = document.createElement('div');
  hole.className = 'tour-hole';
  Object.assign(hole.style, {
    position: 'fixed', borderRadius: '10px', boxShadow: '0 0 0 9999px rgba(0, 0, 0, 0.55)', pointerEvents: 'none',
  });
  const card = document.createElement('div');
  card.className = 'tour-card panel';
  card.tabIndex = -1;
  Object.assign(card.style, { position: 'fixed', pointerEvents: 'auto', maxWidth: '420px' });
  overlay.append(hole, card);
  document.body.appendChild(overlay);
  T.overlay = overlay;
  T.card = card;
  T.hole = hole;

  const onKey = (e) => onTourKey(e);
  window.addEventListener('keydown', onKey, true);
  T.offs.push(() => window.removeEventListener('keydown', onKey, true));
  const onFocus = (e) => {
    if (!T) return;
    const stop = T.stops[T.i];
    if (stop.interactive || stop.popup) return;
    if (T.card.contains(e.target)) return;
    focusMain();
  };
  document.addEventListener('focusin', onFocus, true);
  T.offs.push(() => document.removeEventListener('focusin', onFocus, true));
  T.offs.push(onCoreEvent('dovrin://popup-tour-done', () => {
    if (!T || T.stops[T.i].act !== 'summon') return;
    T.popupUp = false;
    go(T.i + 1);
  }));
  const onResize = () => layout();
  window.addEventListener('resize', onResize);
  T.offs.push(() => window.removeEventListener('resize', onResize));
  T.layoutTimer = setInterval(layout, LAYOUT_EVERY_MS);
}

function onTourKey(e) {
  if (!T) return;
  const stop = T.stops[T.i];
  const inCard = T.card.contains(e.target);
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    endTour(true);
    return;
  }
  // On the queue stop the keys outside the card are the owner's.
  if (stop.interactive && !inCard) return;
  if (e.key === 'ArrowRight' || e.key === 'Enter') {
    e.preventDefault();
    e.stopPropagation();
    go(T.i + 1);
  } else if (e.key === 'ArrowLeft') {
    e.preventDefault();
    e.stopPropagation();
    go(T.i - 1);
  }
}

function focusMain() {
  if (!T) return;
  const main = T.card.querySelector('[data-tour-next]') || T.card;
  main.focus({ preventScroll: true });
}

function go(i) {
  if (!T) return;
  if (i >= T.stops.length) {
    endTour(true);
    return;
  }
  showStop(clampStop(i, T.stops.length));
}

function shutFold() {
  if (!T || !T.openedFold) return;
  T.openedFold = false;
  const fold = document.getElementById('overviewLists');
  if (fold) fold.open = false;
  else {
    try { localStorage.setItem(FOLD_KEY, '0'); } catch { /* no storage */ }
  }
}

function drawCard() {
  const stop = T.stops[T.i];
  const n = T.stops.length;
  const last = T.i === n - 1;
  const keys = stop.keys ? T.keys[stop.keys] : [];
  const segs = T.stops.map((_, k) => `<span class="tour-seg${k < T.i ? ' done' : ''}${k === T.i ? ' now' : ''}"></span>`).join('');
  T.card.innerHTML = '<div class="tour-head">'
    + '<span class="tour-face" data-tour-face aria-hidden="true"></span>'
    + `<b class="tour-title">${esc(stop.title)}</b> <span class="dimmer tour-count">${T.i + 1} of ${n}</span>`
    + '<button type="button" class="btn tiny tour-end" data-tour-end title="end the tour (esc)">end tour</button></div>'
    + `<p class="tour-line">${stopLineHTML(stop, keys)}</p>`
    + `<div class="tour-segs" aria-hidden="true">${segs}</div>`
    + '<div class="row tour-buttons">'
    + (T.i > 0 ? '<button type="button" class="btn" data-tour-back>back</button>' : '')
    + `<button type="button" class="btn accent" data-tour-next>${last ? 'talk to Dovrin' : 'next'}</button></div>`;
  T.card.classList.remove('step-in');
  void T.card.offsetWidth;
  T.card.classList.add('step-in');
  T.card.dataset.stop = stop.id;
  const face = T.card.querySelector('[data-tour-face]');
  if (face) mountPortrait(face, { state: 'idle', label: '' });
  T.card.querySelector('[data-tour-end]').addEventListener('click', () => endTour(true));
  T.card.querySelector('[data-tour-next]').addEventListener('click', () => go(T.i + 1));
  const back = T.card.querySelector('[data-tour-back]');
  if (back) back.addEventListener('click', () => go(T.i - 1));
}

function layout() {
  if (!T) return;
  const stop = T.stops[T.i];
  const win = { width: window.innerWidth, height: window.innerHeight };
  const rects = stop.lit.map((s) => {
    const el = firstOf([s]);
    return el ? el.getBoundingClientRect() : null;
  });
  const rect = litRect(rects, !!stop.union, win);
  if (rect) {
    Object.assign(T.hole.style, { display: '', left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px` });
    T.overlay.dataset.lit = 'yes';
  } else {
    // Nothing lit: the whole window is shaded.
    Object.assign(T.hole.style, { display: '', left: '50%', top: '50%', width: '0px', height: '0px' });
    T.overlay.dataset.lit = 'no';
  }
  const box = T.card.getBoundingClientRect();
  const at = placeCard(rect, { width: box.width, height: box.height }, win);
  T.card.style.left = `${at.left}px`;
  T.card.style.top = `${at.top}px`;
  T.card.dataset.side = at.side;
}

// The popup's own tour belongs to the popup stop: leaving that stop by the
// card (next, back, end tour, Escape) puts the popup and its tour away, so
// the two tours never run apart.
function leavePopupStop() {
  if (!T || !T.popupUp) return;
  T.popupUp = false;
  invoke('popup_dismiss', { read: false }).catch(() => {});
}

function showStop(i) {
  if (T.stops[T.i] && T.stops[T.i].popup && i !== T.i) leavePopupStop();
  T.i = i;
  clearTimeout(T.moveTimer);
  const stop = T.stops[i];
  if (stop.act !== 'fold') shutFold();
  if (stop.route && location.hash !== stop.route) location.hash = stop.route;
  drawCard();
  layout();
  setTimeout(layout, 120);
  if (!stop.interactive && !stop.popup) focusMain();
  runAct(stop, i);
}

async function runAct(stop, i) {
  const still = () => T && T.i === i;
  switch (stop.act) {
    case 'fold': {
      const fold = await waitFor(() => document.getElementById('overviewLists'));
      if (!still() || !fold) return;
      if (!fold.open) {
        fold.open = true;
        T.openedFold = true;
      }
      break;
    }
    case 'request': {
      const box = await waitFor(() => firstOf(stop.lit));
      if (!still() || !box) return;
      if (!box.value) {
        box.value = FIRST_REQUEST;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }
      box.focus();
      try { box.setSelectionRange(box.value.length, box.value.length); } catch { /* not a text field */ }
      const filed = () => {
        if (!still()) return;
        T.filedRequest = box.value.trim();
        clearTimeout(T.moveTimer);
        T.moveTimer = setTimeout(() => { if (still()) go(i + 1); }, MOVE_ON_AFTER_FILE_MS);
      };
      const onKey = (e) => { if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && box.value.trim()) filed(); };
      box.addEventListener('keydown', onKey, true);
      T.offs.push(() => box.removeEventListener('keydown', onKey, true));
      if (box.form) {
        const onSubmit = () => { if (box.value.trim()) filed(); };
        box.form.addEventListener('submit', onSubmit, true);
        T.offs.push(() => box.form && box.form.removeEventListener('submit', onSubmit, true));
      }
      break;
    }
    case 'drawer':
      if (!Store.hqRootExists) return;
      setTimeout(() => {
        if (!still()) return;
        const root = Store.settings && Store.settings.hq_root;
        window.dispatchEvent(new CustomEvent('tamlix:open-in-drawer', { detail: { url: joinPath(root, 'README.md') } }));
      }, 250);
      break;
    case 'summon':
      T.popupUp = true;
      invoke('tour_summon').catch(() => { if (still()) T.popupUp = false; });
      break;
    case 'stage': {
      const box = await waitFor(() => document.getElementById('dovrinComposerInput'));
      if (!still()) return;
      T.staged = firstMessage(T.filedRequest);
      if (box && !box.value) {
        box.value = T.staged;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }
      break;
    }
    default:
      break;
  }
}

// Ends the tour. With `finish`, the walkthrough is recorded as finished;
// then the window goes to her page (or `where`), and a staged first message
// is handed to her box if it is not there already.
export async function endTour(finish = false, where = HER_PAGE) {
  if (!T) return;
  const t = T;
  shutFold();
  leavePopupStop();
  T = null;
  clearInterval(t.layoutTimer);
  clearTimeout(t.moveTimer);
  for (const off of t.offs) { try { off(); } catch { /* already gone */ } }
  if (t.overlay) t.overlay.remove();
  if (finish) {
    try {
      await invoke('setup_record_step', { step: 'tour', status: 'done', result: { filedRequest: t.filedRequest || '' } });
    } catch (err) {
      console.warn('setup record:', errText(err));
    }
    try {
      setupFinished(await invoke('setup_finish'), toast);
    } catch (err) {
      // The walkthrough opens again at the next launch.
      console.warn('setup finish:', errText(err));
    }
  }
  if (where) location.hash = where;
  if (!t.staged) return;
  setTimeout(async () => {
    const box = document.getElementById('dovrinComposerInput');
    if (box && box.value.includes(t.staged)) return;
    const dovrin = await optional('screens/dovrin');
    if (!dovrin || typeof dovrin.stageForComposer !== 'function') return;
    try {
      dovrin.stageForComposer(t.staged);
      if (typeof dovrin.focusDovrinComposer === 'function') dovrin.focusDovrinComposer();
    } catch (err) {
      console.warn('first message:', err);
    }
  }, 300);
}
