// The page half of the browser drawer. Each tab is a native web view that the
// core lays over an empty slot of the drawer; this controller measures the
// slot and tells the core where to put the view, takes the view down while one
// of the program's own surfaces would sit on top of it (a native view paints
// over everything) or while the drawer slides, and redraws the address bar,
// buttons, tab strip and find bar from the drawer state. Every text a site
// controls (titles, addresses, names) is set as text or escaped.

import { esc, errText } from './lib.js';
import { filePath, hostOf, plainTitle, siteName, tabMark } from './browser-names.js';

// ---------------------------------------------------------------- constants

export const OCCLUDERS = '.submit-shade, .quickopen, .dial-menu, .ctx-menu, .rename-panel, .leavehq, .dl-menu, '
  + '.tour-card, .browser-lock-pop, .site-ask, #toast.show, .update-notice, .update-sheet, .ext-menu';
export const SETTLE_MS = 320;
export const MIN_WIDTH = 320;
export const WIDTH_KEY = 'tamlix.drawerWidth';
export const SPLIT_KEY = 'tamlix.browserSplit';
const TAB_NAME_MAX = 60;
const GROUP_NAME_MAX = 40;
const DRAG_START = 5;
const FIND_WAIT_MS = 120;

export const GROUP_COLORS = ['grey', 'blue', 'red', 'yellow', 'green', 'pink', 'purple', 'cyan', 'orange'];

// ---------------------------------------------------------------- pure helpers

const round = (n) => Math.round(Number(n) || 0);

// The slot's rectangle in whole CSS pixels, or null below 1 pixel.
export function slotRect(el) {
  if (!el || typeof el.getBoundingClientRect !== 'function') return null;
  const r = el.getBoundingClientRect();
  const rect = { x: round(r.left ?? r.x), y: round(r.top ?? r.y), width: round(r.width), height: round(r.height) };
  return rect.width < 1 || rect.height < 1 ? null : rect;
}

export function intersects(a, b) {
  if (!a || !b) return false;
  const ax = a.x ?? a.left;
  const ay = a.y ?? a.top;
  const bx = b.x ?? b.left;
  const by = b.y ?? b.top;
  return ax < bx + b.width && bx < ax + a.width && ay < by + b.height && by < ay + a.height;
}

// The drawer's width between its limits: at least `lo` (320 without an app),
// at most the app's fixed width and the host width less 96 (never below 320).
export function clampWidth(width, lo, hi, hostWidth) {
  const low = Number.isFinite(lo) ? lo : MIN_WIDTH;
  let high = Math.max(MIN_WIDTH, (Number(hostWidth) || 0) - 96);
  if (Number.isFinite(hi)) high = Math.min(high, hi);
  return Math.round(Math.max(low, Math.min(high, Number(width) || 0)));
}

const APP_ID = /^[a-z0-9-]+$/;

// The installed app a drawer address shows, or null.
export function appIdOf(url) {
  let u;
  try {
    u = new URL(String(url ?? ''));
  } catch {
    return null;
  }
  if (u.protocol === 'zorvapp:') return APP_ID.test(u.hostname) ? u.hostname : null;
  if (u.protocol === 'http:' && u.hostname === 'zorvapp.localhost') {
    const first = u.pathname.split('/')[1] || '';
    return APP_ID.test(first) ? first : null;
  }
  return null;
}

// The drawer's width and drag limits for an installed app's desktop screen.
export function appFit(screen, hostWidth) {
  if (!screen || !(Number(screen.width) > 0)) return null;
  const width = Number(screen.width);
  const room = Math.max(0, (Number(hostWidth) || 0) - 96);
  const minWidth = Number(screen.minWidth) > 0 ? Number(screen.minWidth) : 320;
  const min = Math.max(320, Math.min(minWidth, width));
  let w = Math.min(width, room);
  if (room >= min) w = Math.max(w, min);
  return { width: Math.round(w), min, max: screen.resizable === false ? width : null, fill: room < min };
}

// What the address bar shows while the owner is not editing it.
export function displayUrl(url) {
  const u = String(url ?? '');
  if (u === '' || u === 'about:blank') return '';
  const path = filePath(u);
  if (path !== null) return path;
  const app = appIdOf(u);
  if (app) return `app · ${app}`;
  return u.replace(/^([a-z][a-z0-9+.-]*:\/\/[^/?#]+)\/$/i, '$1').replace(/^https:\/\//i, '');
}

// Whether the conversation keeps a readable column beside the drawer.
export function canDock(hostWidth, drawerWidth) {
  return (Number(hostWidth) || 0) - (Number(drawerWidth) || 0) - 24 >= 340;
}

export function localTitle(title, url) {
  const t = String(title ?? '').trim();
  if (t && !/\.[A-Za-z0-9]{1,5}$/.test(t) && !/^file:/i.test(t) && !t.startsWith('/') && !/^[A-Za-z]:[\\/]/.test(t)) return t;
  const path = filePath(url) ?? String(url ?? '');
  return plainTitle(path.split('/').pop() || path);
}

export function webLabel(view) {
  const v = view || {};
  if (filePath(v.url) !== null) return localTitle(v.title, v.url);
  const t = String(v.title ?? '').trim();
  return t || hostOf(v.url) || 'browser';
}

// A side's view of the drawer state: with split on, its own tabs and groups
// and the tab it shows.
export function paneView(state, side) {
  const s = state || {};
  if (!s.split) return s;
  const tabs = (s.tabs || []).filter((t) => (t.pane || 0) === side);
  const groupIds = new Set(tabs.map((t) => t.group).filter((g) => g !== null && g !== undefined));
  const groups = (s.groups || []).filter((g) => groupIds.has(g.id));
  const active = (s.focus || 0) === side ? s.active : s.other;
  const tab = tabs.find((t) => t.id === active);
  return { ...s, tabs, groups, active: tab ? tab.id : null, url: tab ? tab.url : '', title: tab ? tab.title : '',
    loading: tab ? !!tab.loading : false };
}

const hasPage = (view) => !!view && !!view.url && view.url !== 'about:blank';

function readStorage(storage, key) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

function writeStorage(storage, key, value) {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, String(value));
  } catch { /* storage that cannot be written is left as it is */ }
}

export function savedSplit(storage = globalThis.localStorage) {
  const v = Number(readStorage(storage, SPLIT_KEY));
  return readStorage(storage, SPLIT_KEY) !== null && v >= 0.2 && v <= 0.8 ? v : 0.5;
}

export function splitShare(x, rowWidth) {
  const w = Number(rowWidth) || 0;
  if (w <= 0) return 0.5;
  const m = Math.min(0.5, Math.max(0.2, 280 / w));
  return Math.min(1 - m, Math.max(m, (Number(x) || 0) / w));
}

export function savedWidth(storage = globalThis.localStorage) {
  const raw = readStorage(storage, WIDTH_KEY);
  const v = Number(raw);
  return raw !== null && Number.isFinite(v) && v >= MIN_WIDTH ? v : null;
}

// The drag of a drawer's edge. `limits()` answers {min, max, fill} (an app's
// limits, or none); `onWidth` hears every new width and null after a reset.
export function wireResize({ grip, drawer, host, limits = () => ({}), onWidth = () => {}, storage = globalThis.localStorage }) {
  const start = savedWidth(storage);
  if (start !== null) { drawer.style.width = `${start}px`; onWidth(start); }
  let dragging = false;
  const down = (ev) => {
    if (ev.button !== 0 || limits().fill) return;
    ev.preventDefault();
    dragging = true;
    grip.setPointerCapture?.(ev.pointerId);
    drawer.classList.add('resizing');
  };
  const move = (ev) => {
    if (!dragging) return;
    const r = drawer.getBoundingClientRect();
    const l = limits();
    const w = clampWidth(r.right - ev.clientX, l.min ?? MIN_WIDTH, l.max ?? undefined, (host || document.body).clientWidth);
    drawer.style.width = `${w}px`;
    onWidth(w);
  };
  const up = () => {
    if (!dragging) return;
    dragging = false;
    drawer.classList.remove('resizing');
    if (!limits().app) writeStorage(storage, WIDTH_KEY, Math.round(drawer.getBoundingClientRect().width));
  };
  const reset = () => {
    drawer.style.width = '';
    writeStorage(storage, WIDTH_KEY, null);
    onWidth(null);
  };
  grip.addEventListener('pointerdown', down);
  grip.addEventListener('pointermove', move);
  grip.addEventListener('pointerup', up);
  grip.addEventListener('pointercancel', up);
  grip.addEventListener('dblclick', reset);
  return () => {
    grip.removeEventListener('pointerdown', down);
    grip.removeEventListener('pointermove', move);
    grip.removeEventListener('pointerup', up);
    grip.removeEventListener('pointercancel', up);
    grip.removeEventListener('dblclick', reset);
  };
}

// ---------------------------------------------------------------- the strip's pure functions

export function tabTitle(tab) {
  const t = tab || {};
  const named = String(t.name ?? '').trim();
  if (named) return named;
  const url = String(t.url ?? '');
  if (!url || url === 'about:blank') return String(t.title ?? '').trim() || 'new tab';
  if (filePath(url) !== null) return webLabel(t);
  if (/^https?:/i.test(url)) {
    const site = siteName(url, t.title);
    if (site) return site;
  }
  return String(t.title ?? '').trim() || webLabel(t);
}

export function stripDensity(width, count, reserved = 0) {
  if (!count) return 'full';
  const each = ((Number(width) || 0) - (Number(reserved) || 0)) / count;
  if (each >= 96) return 'full';
  if (each >= 44) return 'compact';
  return 'icon';
}

export function groupLabel(group) {
  return String(group?.name ?? '').trim();
}

export function stripItems(tabs, groups) {
  const byId = new Map((groups || []).map((g) => [g.id, g]));
  const counts = new Map();
  for (const t of tabs || []) if (byId.has(t.group)) counts.set(t.group, (counts.get(t.group) || 0) + 1);
  const seen = new Set();
  const items = [];
  for (const t of tabs || []) {
    const g = byId.get(t.group) || null;
    if (g && !seen.has(g.id)) {
      seen.add(g.id);
      items.push({ kind: 'chip', group: g, count: counts.get(g.id) });
    }
    if (!g || !g.collapsed) items.push({ kind: 'tab', tab: t, group: g });
  }
  return items;
}

// Where a dropped tab lands: `items` are the strip's items without it,
// `slot` the gap it was let go in, `chipGroup` the group whose chip it is over.
export function dropPlan(items, slot, tabs, dragId, chipGroup = null) {
  if (chipGroup !== null && chipGroup !== undefined) return { before: null, group: chipGroup, into: true };
  const dragged = (tabs || []).find((t) => t.id === dragId) || {};
  const from = dragged.group ?? null;
  const prev = items[slot - 1];
  const next = items[slot];
  let before = null;
  if (next && next.kind === 'chip') {
    const first = (tabs || []).find((t) => t.group === next.group.id && t.id !== dragId);
    before = first ? first.id : null;
  } else if (next) {
    before = next.tab.id;
  }
  let group = null;
  if (prev && prev.kind === 'chip' && !prev.group.collapsed) group = prev.group.id;
  else {
    const pg = prev && prev.kind === 'tab' ? prev.tab.group ?? null : null;
    const ng = next && next.kind === 'tab' ? next.tab.group ?? null : null;
    if (pg !== null && pg === ng) group = pg;
    else if (pg !== null && pg === from) group = pg;
  }
  if (group === null && from !== null && (tabs || []).filter((t) => t.group === from).length === 1) group = from;
  return { before, group, into: false };
}

function tabTooltip(tab, group) {
  const name = tabTitle(tab);
  const lines = [name];
  const url = String(tab.url ?? '');
  const empty = !url || url === 'about:blank';
  if (!empty) {
    const local = filePath(url) !== null;
    const title = local ? localTitle(tab.title, url) : String(tab.title ?? '').trim();
    if (String(tab.name ?? '').trim() && title && title !== name) lines.push(title);
    if (!local) lines.push(url);
    if (tab.byHer) lines.push('opened by Dovrin');
  }
  if (group) lines.push(`in ${groupLabel(group) || `the ${group.color} group`}`);
  return lines.join('\n');
}

// ---------------------------------------------------------------- the controller

let downloadsWired = false;

export function createBrowserDrawer(opts) {
  const { els, split = null, canSplit = false, invoke, icons = {}, onError = () => {}, notify = () => {},
    onAppFit = () => {}, onAppTab = () => false } = opts;
  const sides = [els];
  if (split && split.right) sides.push(split.right);
  let state = { url: '', title: '', loading: false, open: false, tabs: [], active: null, groups: [], split: false,
    focus: 0, other: null };
  let shown = false;
  let occluded = false;
  let settling = false;
  let lastRect = '';
  let frame = 0;
  let settleTimer = 0;
  let disposed = false;
  let dragLive = false;
  let fittedApp = null;
  const screensAsked = new Map();
  const cleanups = [];
  const listen = (target, type, fn, o) => {
    target.addEventListener(type, fn, o);
    cleanups.push(() => target.removeEventListener(type, fn, o));
  };
  const fail = (e) => onError(errText(e));

  if (!downloadsWired) {
    downloadsWired = true;
    import('./drawer-download.js').then((m) => m.wireDownloads(), () => {});
  }

  // -- derived
  const webMode = () => els.drawer.dataset.mode === 'web' && els.drawer.classList.contains('open');
  const twoUp = () => canSplit && sides.length > 1 && !!state.split;
  const focus = () => (state.split ? state.focus || 0 : 0);
  const viewOf = (side) => (twoUp() ? paneView(state, side) : state);
  const sideInUse = () => (twoUp() && focus() === 1 ? 1 : 0);
  const paneArg = (side) => (twoUp() ? side : null);

  // -- placement
  function covered(rect) {
    if (!rect || typeof document === 'undefined') return false;
    for (const el of document.querySelectorAll(OCCLUDERS)) {
      if (els.drawer.contains(el) || el.hidden) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      const cs = getComputedStyle(el);
      if (cs.visibility === 'hidden' || cs.display === 'none' || Number(cs.opacity) === 0) continue;
      if (intersects(rect, { x: r.left, y: r.top, width: r.width, height: r.height })) return true;
    }
    return false;
  }

  function hide() {
    if (!shown) return;
    shown = false;
    lastRect = '';
    invoke('browser_hide', { close: false, brief: occluded || settling }).catch(() => {});
  }

  function placeNow() {
    frame = 0;
    if (disposed) return;
    if (twoUp()) {
      const left = slotRect(sides[0].slot);
      const right = slotRect(sides[1].slot);
      occluded = covered(left) || covered(right);
      const want = (hasPage(viewOf(0)) || hasPage(viewOf(1))) && webMode() && !settling && !occluded && left && right
        && sides[0].slot.isConnected;
      if (!want) { hide(); return; }
      const key = JSON.stringify([left, right]);
      if (shown && key === lastRect) return;
      shown = true;
      lastRect = key;
      invoke('browser_layout', { left, right }).catch(() => {});
      return;
    }
    const rect = slotRect(els.slot);
    occluded = covered(rect);
    const want = hasPage(viewOf(0)) && webMode() && !settling && !occluded && rect && els.slot.isConnected;
    if (!want) { hide(); return; }
    const key = JSON.stringify(rect);
    if (!shown) {
      shown = true;
      lastRect = key;
      invoke('browser_show', { url: null, rect, newTab: null, ticket: null, pane: null }).catch(() => {});
    } else if (key !== lastRect) {
      lastRect = key;
      invoke('browser_bounds', { rect }).catch(() => {});
    }
  }

  function place() {
    if (frame || disposed) return;
    frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(placeNow) : setTimeout(placeNow, 16);
  }

  function settle() {
    settling = true;
    place();
    clearTimeout(settleTimer);
    const done = () => {
      if (!settling) return;
      settling = false;
      clearTimeout(settleTimer);
      els.drawer.removeEventListener('transitionend', onEnd);
      place();
    };
    const onEnd = (ev) => { if (ev.target === els.drawer && ev.propertyName === 'transform') done(); };
    els.drawer.addEventListener('transitionend', onEnd);
    settleTimer = setTimeout(done, SETTLE_MS);
  }

  function adopt(answer) {
    if (answer && typeof answer === 'object') state = { ...state, ...answer };
    else if (typeof answer === 'string') {
      try { state = { ...state, ...JSON.parse(answer) }; } catch { /* not a state */ }
    }
    redraw();
    place();
  }

  // -- opening an address on a side
  async function go(text, { newTab = null, ticket = null } = {}, side = sideInUse()) {
    const el = sides[side] || els;
    let rect = slotRect(el.slot);
    // A drawer that has only just been drawn may have no size yet.
    if (!rect) {
      await new Promise((r) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => r()) : setTimeout(r, 16)));
      rect = slotRect(el.slot);
    }
    if (!rect) { fail('the drawer has no room to show the page'); return; }
    try {
      const answer = await invoke('browser_show', { url: String(text), rect, newTab: newTab ?? null, ticket: ticket ?? null,
        pane: paneArg(side) });
      if (twoUp()) lastRect = '';
      else if (!settling && !covered(rect)) { shown = true; lastRect = JSON.stringify(rect); }
      else invoke('browser_hide', { close: false, brief: true }).catch(() => {});
      adopt(answer);
    } catch (e) {
      fail(e);
    }
  }

  // -- the address bar of a side
  function wireBar(side) {
    const el = sides[side];
    if (!el.form || !el.url) return;
    let editing = false;
    const full = () => String(viewOf(side).url || '');
    const shownText = () => displayUrl(full());
    listen(el.url, 'focus', () => {
      editing = true;
      if (el.url.value === shownText() && hasPage(viewOf(side))) el.url.value = full();
      el.url.select();
    });
    listen(el.url, 'mouseup', (ev) => {
      if (el.url.dataset.justFocused) { ev.preventDefault(); delete el.url.dataset.justFocused; el.url.select(); }
    });
    listen(el.url, 'mousedown', () => { if (document.activeElement !== el.url) el.url.dataset.justFocused = '1'; });
    // Words typed before the click's mouseup came in are his: a late mouseup must not select them for the next key.
    listen(el.url, 'input', () => { delete el.url.dataset.justFocused; });
    listen(el.url, 'blur', () => {
      editing = false;
      if (el.url.value === full()) el.url.value = shownText();
    });
    listen(el.url, 'keydown', (ev) => {
      if (ev.key !== 'Escape') return;
      const v = el.url.value;
      if (v !== full() && v !== shownText()) {
        ev.preventDefault();
        ev.stopPropagation();
        el.url.value = full();
        el.url.select();
      }
    });
    let newTabHeld = false;
    listen(el.url, 'keydown', (ev) => { if (ev.key === 'Enter') newTabHeld = ev.metaKey || ev.ctrlKey; });
    listen(el.form, 'submit', async (ev) => {
      ev.preventDefault();
      const text = el.url.value.trim();
      if (!text) return;
      const newTab = newTabHeld;
      newTabHeld = false;
      el.url.blur();
      await go(text, { newTab: newTab || null }, side);
      invoke('browser_go', { action: 'focus', pane: paneArg(side) }).catch(() => {});
    });
    el.isEditing = () => editing;
    const nav = (action) => invoke('browser_go', { action, pane: paneArg(side) }).then(adopt, fail);
    if (el.back) listen(el.back, 'click', () => nav('back'));
    if (el.forward) listen(el.forward, 'click', () => nav('forward'));
    if (el.reload) listen(el.reload, 'click', () => nav(viewOf(side).loading ? 'stop' : 'reload'));
  }

  // -- the strip
  function tabHTML(item, activeId) {
    const t = item.tab;
    const name = tabTitle(t);
    const classes = ['tab'];
    if (item.group) classes.push('grouped');
    if (t.id === activeId) classes.push('active');
    if (t.byHer) classes.push('hers');
    if (t.protected) classes.push('protected');
    if (t.loading) classes.push('loading');
    if (String(t.name ?? '').trim()) classes.push('named');
    const color = item.group ? ` data-color="${esc(item.group.color)}"` : '';
    const shield = t.protected
      ? `<span class="tab-shield" title="protected tab: memory-only, no extensions, Dovrin can't see it unless you allow">${icons.shield || ''}</span>` : '';
    const dot = t.her ? '<span class="tab-her" title="Dovrin is working here"></span>' : '';
    return `<div class="${classes.join(' ')}" role="tab" data-id="${t.id}"${color} aria-selected="${t.id === activeId}" title="${esc(tabTooltip(t, item.group))}">`
      + `${shield}${dot}<span class="tab-mark">${esc(tabMark(name))}</span><span class="tab-name">${esc(name)}</span>`
      + `<button type="button" class="tab-close" aria-label="close ${esc(name)}" title="close tab">${icons.close || '×'}</button></div>`;
  }

  function chipHTML(item) {
    const g = item.group;
    const label = groupLabel(g);
    const text = label ? (g.collapsed ? `${label} ${item.count}` : label) : (g.collapsed ? String(item.count) : '');
    const title = `${label || `${g.color} group`} · ${item.count} ${item.count === 1 ? 'tab' : 'tabs'}\n`
      + `click to ${g.collapsed ? 'open' : 'fold'} · right-click to name, colour or ungroup`;
    return `<button type="button" class="tab-chip" data-group="${g.id}" data-color="${esc(g.color)}" aria-expanded="${!g.collapsed}" title="${esc(title)}">${esc(text)}</button>`;
  }

  function drawStrip(side) {
    const el = sides[side];
    if (!el.tabs || dragLive) return;
    const view = viewOf(side);
    const items = stripItems(view.tabs, view.groups);
    el.tabs.innerHTML = items.map((it) => (it.kind === 'chip' ? chipHTML(it) : tabHTML(it, view.active))).join('')
      + `<button type="button" class="tab-new" aria-label="new tab" title="new tab (Ctrl+T)">${icons.plus || '+'}</button>`;
    fitTabs(side);
  }

  function fitTabs(side) {
    const strip = sides[side].tabs;
    if (!strip) return;
    const tabs = [...strip.querySelectorAll('.tab')];
    let reserved = 0;
    for (const c of strip.children) if (!c.classList.contains('tab')) reserved += c.getBoundingClientRect().width + 4;
    const others = tabs.filter((t) => !t.classList.contains('active'));
    reserved += 144 + Math.max(0, others.length - 1) * 4;
    const cs = typeof getComputedStyle === 'function' ? getComputedStyle(strip) : null;
    const inner = strip.clientWidth - (cs ? parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) || 0 : 0);
    strip.dataset.density = others.length ? stripDensity(inner, others.length, reserved) : 'full';
    strip.classList.toggle('overflowing', strip.scrollWidth > strip.clientWidth + 1);
    strip.querySelector('.tab.active')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }

  const tabCmd = (action, id, extra = {}) => invoke('browser_tab', { action, id: id ?? null, pane: null, name: null, ...extra });
  const groupCmd = (action, a = {}) => invoke('browser_group', { action, tab: a.tab ?? null, group: a.group ?? null,
    name: a.name ?? null, color: a.color ?? null, before: a.before ?? null });

  async function afterTab(side, action, p) {
    try {
      adopt(await p);
      if (action === 'new' || !hasPage(viewOf(side))) sides[side].url?.focus();
    } catch (e) {
      fail(e);
    }
  }

  function openMenu(anchor, build) {
    closeMenus();
    const shade = document.createElement('div');
    shade.className = 'ctx-shade';
    const menu = document.createElement('div');
    menu.className = 'ctx-menu overlay-surface';
    menu.setAttribute('role', 'menu');
    build(menu, () => { shade.remove(); place(); });
    shade.appendChild(menu);
    document.body.appendChild(shade);
    const r = anchor.getBoundingClientRect();
    const m = menu.getBoundingClientRect();
    menu.style.left = `${Math.max(4, Math.min(r.left, innerWidth - m.width - 4))}px`;
    menu.style.top = `${Math.max(4, Math.min(r.bottom + 4, innerHeight - m.height - 4))}px`;
    const close = () => { shade.remove(); place(); };
    shade.addEventListener('pointerdown', (ev) => { if (ev.target === shade) close(); });
    shade.addEventListener('contextmenu', (ev) => { ev.preventDefault(); if (ev.target === shade) close(); });
    shade.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') { ev.preventDefault(); close(); } });
    (menu.querySelector('input, button') || menu).focus?.();
    place();
  }

  function closeMenus() {
    for (const el of document.querySelectorAll('.ctx-shade, .rename-panel')) el.remove();
  }

  function menuItem(menu, label, act, close, extra = '') {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'ctx-item';
    b.setAttribute('role', 'menuitem');
    b.innerHTML = `${extra}<span></span>`;
    b.querySelector('span').textContent = label;
    b.addEventListener('click', () => { close(); act(); });
    menu.appendChild(b);
  }

  function tabMenu(side, tabEl, tab) {
    const view = viewOf(side);
    openMenu(tabEl, (menu, close) => {
      menuItem(menu, 'Add tab to new group', async () => {
        try {
          const answer = await groupCmd('new', { tab: tab.id });
          adopt(answer);
          const g = (state.tabs || []).find((t) => t.id === tab.id)?.group;
          const group = (state.groups || []).find((x) => x.id === g);
          const chip = group && sides[side].tabs?.querySelector(`.tab-chip[data-group="${group.id}"]`);
          if (chip) groupEditor(side, chip, group);
        } catch (e) { fail(e); }
      }, close);
      for (const g of view.groups || []) {
        if (g.id === tab.group) continue;
        menuItem(menu, `Add to ${groupLabel(g) || g.color} group`, () => groupCmd('add', { tab: tab.id, group: g.id }).then(adopt, fail),
          close, `<i class="swatch" data-color="${esc(g.color)}"></i>`);
      }
      if (tab.group !== null && tab.group !== undefined) {
        menuItem(menu, 'Remove from group', () => groupCmd('remove', { tab: tab.id }).then(adopt, fail), close);
      }
      menuItem(menu, 'Rename tab…', () => rename(side, tab.id), close);
      if (String(tab.name ?? '').trim()) {
        menuItem(menu, "Use the page's title", () => tabCmd('rename', tab.id, { name: '' }).then(adopt, fail), close);
      }
      menuItem(menu, 'Close tab', () => afterTab(side, 'close', tabCmd('close', tab.id)), close);
    });
  }

  function groupEditor(side, chip, group) {
    openMenu(chip, (menu, close) => {
      const input = document.createElement('input');
      input.type = 'text';
      input.placeholder = 'Name this group';
      input.setAttribute('aria-label', 'group name');
      input.maxLength = GROUP_NAME_MAX;
      input.value = group.name || '';
      const saveName = () => {
        const name = input.value.trim();
        if (name !== (group.name || '')) {
          group = { ...group, name };
          groupCmd('rename', { group: group.id, name }).then(adopt, fail);
        }
      };
      input.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); saveName(); close(); } });
      input.addEventListener('blur', saveName);
      menu.appendChild(input);
      const swatches = document.createElement('div');
      swatches.className = 'swatches';
      swatches.setAttribute('role', 'radiogroup');
      for (const c of GROUP_COLORS) {
        const s = document.createElement('button');
        s.type = 'button';
        s.className = 'swatch';
        s.dataset.color = c;
        s.setAttribute('role', 'radio');
        s.setAttribute('aria-label', c);
        s.setAttribute('aria-checked', String(c === group.color));
        s.addEventListener('click', () => {
          saveName();
          groupCmd('color', { group: group.id, color: c }).then(adopt, fail);
          for (const x of swatches.children) x.setAttribute('aria-checked', String(x === s));
        });
        swatches.appendChild(s);
      }
      menu.appendChild(swatches);
      menuItem(menu, group.collapsed ? 'Open group' : 'Fold group',
        () => groupCmd(group.collapsed ? 'expand' : 'collapse', { group: group.id }).then(adopt, fail), close);
      menuItem(menu, 'New tab in group', async () => {
        try {
          adopt(await tabCmd('new', null, { pane: paneArg(side) }));
          adopt(await groupCmd('add', { tab: viewOf(side).active, group: group.id }));
          sides[side].url?.focus();
        } catch (e) { fail(e); }
      }, close);
      menuItem(menu, 'Ungroup', () => groupCmd('ungroup', { group: group.id }).then(adopt, fail), close);
      menuItem(menu, 'Close group', () => groupCmd('close', { group: group.id }).then(adopt, fail), close);
    });
  }

  function rename(side, id) {
    const el = sides[side].tabs?.querySelector(`.tab[data-id="${id}"]`);
    const tab = (state.tabs || []).find((t) => t.id === id);
    if (!el || !tab) return;
    closeMenus();
    const panel = document.createElement('div');
    panel.className = 'rename-panel anchored tab-rename overlay-surface';
    const input = document.createElement('input');
    input.type = 'text';
    input.maxLength = TAB_NAME_MAX;
    input.setAttribute('aria-label', 'tab name');
    input.placeholder = String(tab.title || '').trim() || 'Name this tab';
    input.value = String(tab.name || '').trim() || tabTitle(tab);
    panel.appendChild(input);
    const r = el.getBoundingClientRect();
    panel.style.left = `${Math.max(4, r.left)}px`;
    panel.style.top = `${r.bottom + 4}px`;
    document.body.appendChild(panel);
    let done = false;
    const finish = (save) => {
      if (done) return;
      done = true;
      panel.remove();
      place();
      if (!save) return;
      const text = input.value.trim();
      const showing = String(tab.name || '').trim() || tabTitle(tab);
      if (text === showing) return;
      const name = text === String(tab.title || '').trim() ? '' : text;
      tabCmd('rename', id, { name }).then(adopt, fail);
    };
    input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') { ev.preventDefault(); finish(true); }
      if (ev.key === 'Escape') { ev.preventDefault(); finish(false); }
    });
    input.addEventListener('blur', () => finish(true));
    input.focus();
    input.select();
    place();
  }

  function wireStrip(side) {
    const strip = sides[side].tabs;
    if (!strip) return;
    let swallow = false;
    listen(strip, 'click', (ev) => {
      if (swallow) { swallow = false; ev.stopPropagation(); return; }
      const close = ev.target.closest('.tab-close');
      const tabEl = ev.target.closest('.tab');
      if (close && tabEl) { afterTab(side, 'close', tabCmd('close', Number(tabEl.dataset.id))); return; }
      if (ev.target.closest('.tab-new')) { afterTab(side, 'new', tabCmd('new', null, { pane: paneArg(side) })); return; }
      const chip = ev.target.closest('.tab-chip');
      if (chip) {
        const g = (state.groups || []).find((x) => x.id === Number(chip.dataset.group));
        if (g) groupCmd(g.collapsed ? 'expand' : 'collapse', { group: g.id }).then(adopt, fail);
        return;
      }
      if (tabEl && Number(tabEl.dataset.id) !== viewOf(side).active) afterTab(side, 'switch', tabCmd('switch', Number(tabEl.dataset.id)));
    });
    listen(strip, 'auxclick', (ev) => {
      const tabEl = ev.target.closest('.tab');
      if (ev.button === 1 && tabEl) { ev.preventDefault(); afterTab(side, 'close', tabCmd('close', Number(tabEl.dataset.id))); }
    });
    listen(strip, 'dblclick', (ev) => {
      const tabEl = ev.target.closest('.tab');
      if (tabEl && !ev.target.closest('.tab-close')) setTimeout(() => rename(side, Number(tabEl.dataset.id)), 0);
    });
    listen(strip, 'contextmenu', (ev) => {
      const chip = ev.target.closest('.tab-chip');
      const tabEl = ev.target.closest('.tab');
      if (!chip && !tabEl) return;
      ev.preventDefault();
      if (chip) {
        const g = (state.groups || []).find((x) => x.id === Number(chip.dataset.group));
        if (g) groupEditor(side, chip, g);
      } else {
        const t = (state.tabs || []).find((x) => x.id === Number(tabEl.dataset.id));
        if (t) tabMenu(side, tabEl, t);
      }
    });
    // Dragging a tab along the strip or into a group.
    let drag = null;
    listen(strip, 'pointerdown', (ev) => {
      const tabEl = ev.target.closest('.tab');
      if (ev.button !== 0 || !tabEl || ev.target.closest('.tab-close')) return;
      drag = { el: tabEl, id: Number(tabEl.dataset.id), x: ev.clientX, pointer: ev.pointerId, live: false };
    });
    listen(strip, 'pointermove', (ev) => {
      if (!drag) return;
      const dx = ev.clientX - drag.x;
      if (!drag.live) {
        if (Math.abs(dx) < DRAG_START) return;
        drag.live = true;
        dragLive = true;
        strip.setPointerCapture?.(drag.pointer);
        drag.el.classList.add('dragging');
        strip.classList.add('tab-dragging');
        const view = viewOf(side);
        drag.items = stripItems(view.tabs, view.groups).filter((it) => !(it.kind === 'tab' && it.tab.id === drag.id));
        drag.rects = [...strip.children].filter((c) => c !== drag.el && (c.classList.contains('tab') || c.classList.contains('tab-chip')))
          .map((c) => c.getBoundingClientRect());
        drag.tabs = view.tabs;
      }
      drag.el.style.transform = `translateX(${dx}px)`;
      let slot = drag.items.length;
      let chipGroup = null;
      for (let i = 0; i < drag.rects.length; i += 1) {
        const r = drag.rects[i];
        const it = drag.items[i];
        if (it && it.kind === 'chip' && ev.clientX >= r.left + r.width / 4 && ev.clientX <= r.left + (3 * r.width) / 4) {
          chipGroup = it.group.id;
          slot = i;
          break;
        }
        if (r.left + r.width / 2 > ev.clientX) { slot = i; break; }
      }
      drag.plan = dropPlan(drag.items, slot, drag.tabs, drag.id, chipGroup);
      for (const c of strip.querySelectorAll('.tab-chip')) c.classList.toggle('drop-target', Number(c.dataset.group) === chipGroup);
    });
    const end = (cancel) => {
      if (!drag) return;
      const d = drag;
      drag = null;
      if (!d.live) return;
      swallow = true;
      setTimeout(() => { swallow = false; }, 0);
      dragLive = false;
      strip.classList.remove('tab-dragging');
      if (cancel || !d.plan) { d.el.style.transform = ''; d.el.classList.remove('dragging'); drawStrip(side); return; }
      const p = d.plan.into ? groupCmd('add', { tab: d.id, group: d.plan.group })
        : groupCmd('move', { tab: d.id, group: d.plan.group, before: d.plan.before });
      p.then(adopt, (e) => { fail(e); drawStrip(side); });
    };
    listen(strip, 'pointerup', () => end(false));
    listen(strip, 'pointercancel', () => end(true));
    if (typeof ResizeObserver === 'function') {
      const ro = new ResizeObserver(() => fitTabs(side));
      ro.observe(strip);
      cleanups.push(() => ro.disconnect());
    }
  }

  // -- the find bar
  const find = { bar: null, input: null, count: null, open: false, seq: 0, timer: 0, last: '' };
  function buildFind() {
    const bar = document.createElement('div');
    bar.className = 'find-bar';
    bar.setAttribute('role', 'search');
    bar.hidden = true;
    bar.innerHTML = '<input type="text" placeholder="find on page" aria-label="find on page">'
      + '<span class="find-count" aria-live="polite"></span>'
      + '<button type="button" data-find="-1" title="previous match (shift-return)">‹</button>'
      + '<button type="button" data-find="1" title="next match (return)">›</button>'
      + '<button type="button" data-find="done" title="done (esc)">done</button>';
    find.bar = bar;
    find.input = bar.querySelector('input');
    find.count = bar.querySelector('.find-count');
    bar.addEventListener('click', (ev) => {
      const b = ev.target.closest('button[data-find]');
      if (!b) return;
      if (b.dataset.find === 'done') closeFind();
      else stepFind(Number(b.dataset.find));
    });
    find.input.addEventListener('input', () => {
      clearTimeout(find.timer);
      if (!find.input.value) {
        find.seq += 1;
        invoke('browser_find', { query: null, step: 0, pane: findPane() }).catch(() => {});
        find.count.textContent = '';
        bar.classList.remove('no-match');
        return;
      }
      find.timer = setTimeout(() => search(0), FIND_WAIT_MS);
    });
    find.input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') { ev.preventDefault(); search(ev.shiftKey ? -1 : 1); }
      if (ev.key === 'Escape') { ev.preventDefault(); closeFind(); }
    });
  }
  const findPane = () => (twoUp() ? focus() : null);
  const findKey = () => { const v = viewOf(sideInUse()); return `${v.active}|${v.url}|${v.loading}`; };
  async function search(step) {
    clearTimeout(find.timer);
    const q = find.input.value;
    if (!q) return;
    const mine = ++find.seq;
    find.last = findKey();
    try {
      const found = await invoke('browser_find', { query: q, step, pane: findPane() });
      if (mine !== find.seq || !find.open) return;
      const n = Number(found?.count) || 0;
      find.count.textContent = n ? `${(Number(found.index) || 0) + 1} of ${n}${found.capped ? '+' : ''}` : 'no matches';
      find.bar.classList.toggle('no-match', !n);
    } catch {
      if (mine === find.seq) find.count.textContent = '';
    }
  }
  function placeFind() {
    const slot = sides[sideInUse()].slot;
    if (find.bar && slot && find.bar.nextSibling !== slot) slot.parentElement?.insertBefore(find.bar, slot);
  }
  function openFind() {
    if (!webMode() || !hasPage(viewOf(sideInUse()))) return false;
    if (!find.bar) buildFind();
    const wasOpen = find.open;
    find.open = true;
    placeFind();
    find.bar.hidden = false;
    find.input.focus({ preventScroll: true });
    find.input.select();
    if (!wasOpen && find.input.value) search(0);
    place();
    return true;
  }
  function stepFind(step) {
    if (!find.open) { openFind(); }
    if (find.input && find.input.value) search(step);
  }
  function closeFind(keepKeyboard = false) {
    if (!find.open) return;
    find.open = false;
    clearTimeout(find.timer);
    find.seq += 1;
    find.bar.hidden = true;
    invoke('browser_find', { query: null, step: 0, pane: findPane() }).catch(() => {});
    place();
    if (!keepKeyboard) invoke('browser_go', { action: 'focus', pane: findPane() }).catch(() => {});
  }
  function redrawFind() {
    if (!find.open) return;
    if (!webMode() || !hasPage(viewOf(sideInUse()))) { closeFind(true); return; }
    placeFind();
    if (find.input.value && findKey() !== find.last) search(0);
  }
  const onFindKeys = (ev) => {
    if (ev.defaultPrevented) return;
    const mod = ev.metaKey || ev.ctrlKey;
    const k = ev.key.toLowerCase();
    if (k === 'f' && mod && !ev.altKey && !ev.shiftKey && !(ev.metaKey && ev.ctrlKey)) {
      if (openFind()) ev.preventDefault();
    } else if (k === 'g' && mod && find.open) {
      ev.preventDefault();
      stepFind(ev.shiftKey ? -1 : 1);
    } else if (k === 't' && mod && !ev.shiftKey && !ev.altKey && webMode() && els.drawer.contains(ev.target)) {
      ev.preventDefault();
      afterTab(sideInUse(), 'new', tabCmd('new', null, { pane: paneArg(sideInUse()) }));
    }
  };
  if (typeof document !== 'undefined') listen(document, 'keydown', onFindKeys);

  // -- split view
  function wireSplit() {
    if (!split) return;
    if (split.button) {
      listen(split.button, 'click', async () => {
        try {
          adopt(await invoke('browser_split', { on: !state.split }));
          lastRect = '';
          place();
          if (twoUp() && !hasPage(viewOf(1))) sides[1].url?.focus();
        } catch (e) { fail(e); }
      });
    }
    if (split.other) {
      listen(split.other, 'click', () => invoke('browser_focus_pane', { pane: focus() === 1 ? 0 : 1 }).then(adopt, fail));
    }
    for (const [i, pane] of [split.pane0, split.pane1].entries()) {
      if (!pane) continue;
      listen(pane, 'pointerdown', () => {
        if (!twoUp() || focus() === i) return;
        state = { ...state, focus: i, active: state.other, other: state.active };
        redraw();
        invoke('browser_focus_pane', { pane: i }).then(adopt, () => {});
      }, true);
    }
    if (split.divider && split.panes) {
      let dragging = false;
      const apply = (share) => {
        split.panes.style.setProperty('--split', String(share));
        if (split.pane0) split.pane0.style.flexBasis = `${share * 100}%`;
        if (split.pane1) split.pane1.style.flexBasis = `${(1 - share) * 100}%`;
      };
      apply(savedSplit());
      listen(split.divider, 'pointerdown', (ev) => {
        if (ev.button !== 0) return;
        dragging = true;
        split.divider.setPointerCapture?.(ev.pointerId);
        els.drawer.classList.add('resizing');
      });
      listen(split.divider, 'pointermove', (ev) => {
        if (!dragging) return;
        const r = split.panes.getBoundingClientRect();
        apply(splitShare(ev.clientX - r.left, r.width));
        place();
      });
      listen(split.divider, 'pointerup', () => {
        if (!dragging) return;
        dragging = false;
        els.drawer.classList.remove('resizing');
        writeStorage(globalThis.localStorage, SPLIT_KEY, split.panes.style.getPropertyValue('--split'));
      });
      listen(split.divider, 'dblclick', () => { writeStorage(globalThis.localStorage, SPLIT_KEY, null); apply(0.5); place(); });
    }
  }

  function redrawSplit() {
    if (!split) return;
    const two = twoUp();
    if (split.button) {
      split.button.hidden = !canSplit;
      split.button.setAttribute('aria-pressed', String(two));
      split.button.title = two ? "back to one page (merges the right side's tabs into the left)" : 'split view: two pages side by side';
    }
    if (split.other) {
      split.other.hidden = canSplit || !state.split;
      const here = focus() === 1 ? 'right' : 'left';
      const there = here === 'left' ? 'right' : 'left';
      split.other.title = `split view: showing the ${here} side · show the ${there} side`;
    }
    els.drawer.classList.toggle('split', two);
    if (split.pane1) split.pane1.hidden = !two;
    if (split.divider) split.divider.hidden = !two;
    split.pane0?.classList.toggle('focused', two && focus() === 0);
    split.pane1?.classList.toggle('focused', two && focus() === 1);
    if (split.bar0 && split.nav && els.form) {
      if (two && split.nav.parentElement !== split.bar0) { split.bar0.appendChild(split.nav); split.bar0.appendChild(els.form); }
      if (!two && split.anchor && split.nav.parentElement === split.bar0) {
        split.anchor.parentElement.insertBefore(split.nav, split.anchor);
        split.anchor.parentElement.insertBefore(els.form, split.anchor);
      }
    }
  }

  // -- redraw
  const locks = [];
  function redrawSide(side) {
    const el = sides[side];
    const view = viewOf(side);
    locks[side]?.render();
    if (el.url && !(el.isEditing && el.isEditing())) el.url.value = displayUrl(view.url);
    if (el.progress) el.progress.hidden = !view.loading;
    if (el.hint) el.hint.hidden = hasPage(view);
    if (el.reload) el.reload.title = view.loading ? 'stop' : 'reload';
    if (el.label && webMode()) {
      const tab = (view.tabs || []).find((t) => t.id === view.active);
      el.label.textContent = String(tab?.name ?? '').trim() || webLabel(view);
    }
    drawStrip(side);
  }

  function redraw() {
    redrawSplit();
    sides.forEach((_, i) => { if (i === 0 || twoUp()) redrawSide(i); });
    redrawFind();
    fitApp();
  }

  async function fitApp() {
    const id = webMode() ? appIdOf(state.url) : null;
    if (!id) {
      if (fittedApp !== null) { fittedApp = null; onAppFit(null); }
      return;
    }
    if (id === fittedApp) return;
    if (onAppTab(id, state.active)) { fittedApp = null; return; }
    fittedApp = id;
    if (!screensAsked.has(id)) screensAsked.set(id, invoke('apps_screens', { id }).catch(() => null));
    const screens = await screensAsked.get(id);
    if (fittedApp !== id) return;
    const desktop = screens && (screens.desktop || screens);
    const host = els.drawer.parentElement;
    onAppFit(desktop ? appFit(desktop, host ? host.clientWidth : 0) : null);
  }

  // -- wiring
  sides.forEach((_, i) => { wireBar(i); wireStrip(i); });
  wireSplit();
  import('./browser-lock.js').then((m) => {
    sides.forEach((el, i) => {
      if (!el.lock) return;
      locks[i] = m.wireLock({ button: el.lock, invoke, toast: notify, getState: () => viewOf(i), onCover: () => place() });
      locks[i].render();
    });
  }, () => {});
  if (typeof ResizeObserver === 'function') {
    const ro = new ResizeObserver(() => place());
    for (const el of sides) if (el.slot) ro.observe(el.slot);
    cleanups.push(() => ro.disconnect());
  }
  if (typeof window !== 'undefined') listen(window, 'resize', () => place());
  if (typeof MutationObserver === 'function' && typeof document !== 'undefined') {
    const mo = new MutationObserver(() => {
      if (webMode() && (hasPage(viewOf(0)) || (twoUp() && hasPage(viewOf(1))))) place();
    });
    mo.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden', 'class', 'open'] });
    cleanups.push(() => mo.disconnect());
  }

  return {
    async open(url, o = {}) {
      settle();
      redraw();
      if (url) { await go(url, o, sideInUse()); return; }
      try { adopt(await invoke('browser_state', {})); } catch { /* the next state event draws it */ }
      if (hasPage(viewOf(0)) || (twoUp() && hasPage(viewOf(1)))) place();
      else sides[sideInUse()].url?.focus();
    },
    close() {
      shown = false;
      lastRect = '';
      closeFind(true);
      invoke('browser_hide', { close: true, brief: false }).catch(() => {});
    },
    sync: () => place(),
    settle,
    get url() { return state.url; },
    get page() {
      const tab = (state.tabs || []).find((t) => t.id === state.active);
      return { url: state.url, title: state.title, byHer: !!tab?.byHer };
    },
    get state() { return state; },
    onFind(word) {
      if (word === 'open') openFind();
      else if (word === 'next') stepFind(1);
      else if (word === 'prev') stepFind(-1);
    },
    onState(payload) {
      adopt(payload);
    },
    openFind,
    dispose() {
      disposed = true;
      closeFind(true);
      for (const l of locks) l?.close();
      clearTimeout(settleTimer);
      if (frame && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
      for (const c of cleanups.splice(0)) c();
    },
  };
}

// ---------------------------------------------------------------- her page's drawer

// The drawer of the assistant's page (her conversation's side) and of the
// Browser page (the same drawer, always open, with split view). Its elements
// carry ids; the page drawer of other pages uses data keys instead.
export function herDrawerHTML(ic, { browser = false } = {}) {
  const side = (n) => `<div class="drawer-pane" id="browserPane${n}">`
    + `<div class="drawer-pane-bar" id="browserBar${n}">${n === 1 ? `<div class="drawer-nav" id="browserNav1">`
      + `<button type="button" class="icon-btn" id="browserBack1" aria-label="back" title="back">${ic.back}</button>`
      + `<button type="button" class="icon-btn" id="browserForward1" aria-label="forward" title="forward">${ic.forward}</button>`
      + `<button type="button" class="icon-btn" id="browserReload1" aria-label="reload" title="reload">${ic.reload}</button></div>`
      + '<form class="drawer-url" id="browserForm1" autocomplete="off">'
      + `<button type="button" class="lock-btn" id="browserLock1" hidden>${ic.shield}</button>`
      + '<input type="text" id="browserUrl1" placeholder="search or type an address" aria-label="address, right side" spellcheck="false"></form>'
      : ''}</div>`
    + `<div class="drawer-tabs" id="browserTabs${n}" role="tablist"></div>`
    + `<div class="drawer-progress" id="browserProgress${n}" hidden></div>`
    + `<div class="drawer-page"><div class="drawer-slot-box" id="browserSlot${n}"></div>`
    + `<div class="drawer-hint" id="browserHint${n}">Type an address above.</div></div></div>`;
  return `<div class="drawer-grip" id="browserGrip" role="separator" aria-label="resize the drawer" title="drag to resize &middot; double-click to reset"${browser ? ' hidden' : ''}></div>`
    + '<div class="drawer-head" id="browserHead">'
    + `<button type="button" class="icon-btn" id="browserPinsBtn" title="pins: the pages you keep, here and on your phone" aria-label="pins">${ic.sidebar}</button>`
    + '<div class="drawer-nav" id="browserNav">'
    + `<button type="button" class="icon-btn" id="browserBack" aria-label="back" title="back">${ic.back}</button>`
    + `<button type="button" class="icon-btn" id="browserForward" aria-label="forward" title="forward">${ic.forward}</button>`
    + `<button type="button" class="icon-btn" id="browserReload" aria-label="reload" title="reload">${ic.reload}</button></div>`
    + '<form class="drawer-url" id="browserForm" autocomplete="off">'
    + `<button type="button" class="lock-btn" id="browserLock" hidden>${ic.shield}</button>`
    + '<input type="text" id="browserUrl" placeholder="search or type an address" aria-label="address" spellcheck="false">'
    + `<button type="button" class="icon-btn" id="browserPin" aria-label="pin this page">${ic.pin}</button></form>`
    + '<span class="drawer-anchor" id="browserAnchor"></span>'
    + `<button type="button" class="icon-btn" id="browserSplit"${browser ? '' : ' hidden'}>${ic.split}</button>`
    + `<button type="button" class="icon-btn" id="browserOther" hidden>${ic.splitSide}</button>`
    + '<button type="button" class="btn tiny drawer-ext-add" id="browserExtAdd" hidden>Add to Tamlix</button>'
    + `<button type="button" class="icon-btn" id="browserExt" aria-label="extensions" title="extensions" aria-haspopup="menu">${ic.puzzle}</button>`
    + `<button type="button" class="icon-btn" id="browserPip" aria-label="picture in picture" title="picture in picture: pop the video out, or back">${ic.pip}</button>`
    + `<button type="button" class="icon-btn" id="browserDownload" title="download this page as a file" aria-label="download this page">${ic.download}</button>`
    + `<button type="button" class="icon-btn" id="browserExternal" title="open in your browser" aria-label="open in your browser">${ic.external}</button>`
    + `<button type="button" class="icon-btn" id="browserClose" title="close the drawer" aria-label="close the drawer"${browser ? ' hidden' : ''}>${ic.close}</button>`
    + '</div>'
    + '<div class="browser-trouble" id="browserTrouble" role="status" hidden></div>'
    + '<div class="browser-trouble browser-tm-save" id="browserTmSave" role="status" hidden></div>'
    + '<div class="browser-trouble browser-passkey" id="browserPasskey" role="status" hidden></div>'
    + '<div class="browser-appbar" id="browserAppBar" hidden></div>'
    + '<div class="drawer-body"><div class="browser-pins" id="browserPins" hidden></div>'
    + `<div class="drawer-panes" id="browserPanes">${side(0)}<div class="drawer-divider" id="browserDivider" hidden></div>${side(1)}</div></div>`;
}

const payload = (m) => (m && typeof m === 'object' && 'payload' in m ? m.payload : m);

// Mounts the drawer in her page's slot; answers { open, close, dispose }.
export async function mountDrawer(slot, { browser = false, invoke, toast, listen } = {}) {
  const [lib, icons] = await Promise.all([import('./lib.js'), import('./icons.js')]);
  const call = invoke || lib.invoke;
  const say = toast || lib.toast;
  const on = listen || lib.onCoreEvent;
  const ic = {
    back: icons.iconBack(14), forward: icons.iconForward(14), reload: icons.iconReload(14), shield: icons.iconShield(12),
    pin: icons.iconPin(13), sidebar: icons.iconSidebar(14), split: icons.iconSplit(14), splitSide: icons.iconSplitSide(14),
    pip: icons.iconPip(14), external: icons.iconExternal(14), close: icons.iconClose(14),
    download: icons.iconDownload(14), puzzle: icons.iconPuzzle(14),
  };
  if (!slot || !slot.isConnected) return null;
  for (const p of slot.querySelectorAll('.empty')) p.remove();
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.id = 'browserBtn';
  toggle.className = 'drawer-toggle';
  toggle.setAttribute('data-drawer-toggle', '');
  toggle.title = 'the browser drawer';
  toggle.setAttribute('aria-label', 'open the browser drawer');
  toggle.innerHTML = icons.iconGlobe(15);
  toggle.hidden = browser;
  const drawer = document.createElement('aside');
  drawer.className = 'browser-drawer';
  drawer.id = 'browserDrawer';
  drawer.dataset.mode = 'web';
  drawer.setAttribute('aria-label', 'browser');
  drawer.innerHTML = herDrawerHTML(ic, { browser });
  slot.append(toggle, drawer);
  const $ = (id) => drawer.querySelector(`#${id}`);
  const sideEls = (n) => ({
    drawer, slot: $(`browserSlot${n}`), hint: $(`browserHint${n}`), tabs: $(`browserTabs${n}`),
    progress: $(`browserProgress${n}`),
    ...(n === 0
      ? { form: $('browserForm'), url: $('browserUrl'), back: $('browserBack'), forward: $('browserForward'),
        reload: $('browserReload'), lock: $('browserLock') }
      : { form: $('browserForm1'), url: $('browserUrl1'), back: $('browserBack1'), forward: $('browserForward1'),
        reload: $('browserReload1'), lock: $('browserLock1') }),
  });
  let appLimits = {};
  const ctl = createBrowserDrawer({
    els: sideEls(0),
    split: { button: $('browserSplit'), other: $('browserOther'), panes: $('browserPanes'), pane0: $('browserPane0'),
      pane1: $('browserPane1'), bar0: $('browserBar0'), nav: $('browserNav'), anchor: $('browserAnchor'),
      divider: $('browserDivider'), right: sideEls(1) },
    canSplit: browser,
    invoke: call,
    icons: { close: icons.iconClose(11), plus: icons.iconPlus(12), shield: icons.iconShield(11), chevron: icons.iconChevron(11) },
    onError: (msg) => { if (!String(msg).includes('apps open on their own page')) say(`browser: ${msg}`); },
    notify: (msg) => say(msg),
    onAppFit: (fit) => {
      appLimits = fit ? { min: fit.min, max: fit.max ?? undefined, fill: fit.fill, app: true } : {};
      if (fit && !fit.fill && !browser) drawer.style.width = `${fit.width}px`;
    },
    onAppTab: (id, tab) => {
      call('browser_tab', { action: 'close', id: tab ?? null, pane: null, name: null }).catch(() => {});
      location.hash = `#/app/${encodeURIComponent(id)}`;
      return true;
    },
  });
  const offs = [];
  let isOpen = false;
  const handle = {
    open: (url, o) => open(url, o),
    close: () => close(),
    controller: ctl,
    dispose() {
      for (const off of offs.splice(0)) { try { off(); } catch { /* gone already */ } }
      if (isOpen) ctl.close();
      ctl.dispose();
    },
  };
  const setOpen = (open) => {
    isOpen = open;
    drawer.classList.toggle('open', open);
    slot.classList.toggle('drawer-open', open);
    toggle.hidden = browser || open;
    toggle.setAttribute('aria-expanded', String(open));
  };
  const open = async (url, o = {}) => {
    if (!isOpen) setOpen(true);
    await ctl.open(url, o);
  };
  const close = () => {
    if (browser || !isOpen) return;
    setOpen(false);
    ctl.close();
  };
  // The opens others queued for the drawer, oldest first.
  let taking = false;
  const takePending = async () => {
    if (taking) return;
    taking = true;
    try {
      for (;;) {
        const next = await call('browser_take_pending', {});
        if (!next) break;
        await open(next.url || undefined, { newTab: !!next.newTab, ticket: next.ticket ?? null });
      }
    } catch { /* nothing waits */ }
    taking = false;
  };
  toggle.addEventListener('click', () => open());
  $('browserClose').addEventListener('click', close);
  $('browserExternal').addEventListener('click', async () => {
    const url = ctl.url;
    if (!url || url === 'about:blank') { say('nothing is open to take out of the app'); return; }
    try {
      await call('drawer_open_outside', { url });
    } catch (e) {
      say(errText(e));
    }
  });
  $('browserDownload').addEventListener('click', () => {
    import('./drawer-download.js').then((m) => m.toggleExportMenu($('browserDownload'), { invoke: call, toast: say }),
      (e) => say(errText(e)));
  });
  $('browserPip').addEventListener('click', async () => {
    try {
      const a = await call('browser_pip_toggle', {});
      if (a?.did === 'none') say('No video on this page to pop out');
      else if (a?.did === 'refused') say(`Picture in Picture: ${a.why || 'the page refused'}`);
    } catch (e) {
      say(`browser: ${errText(e)}`);
    }
  });
  offs.push(wireResize({ grip: $('browserGrip'), drawer, host: slot.parentElement, limits: () => appLimits,
    onWidth: () => ctl.sync() }));
  const [pinsMod, troubleMod, appMod, keeperMod, passkeyMod, menuMod, extMod] = await Promise.all([
    import('./browser-pins.js').catch(() => null), import('./browser-trouble.js').catch(() => null),
    import('./browser-appbar.js').catch(() => null), import('./browser-tessmoor-save.js').catch(() => null),
    import('./browser-passkey.js').catch(() => null), import('./browser-tessmoor.js').catch(() => null),
    import('./browser-extensions.js').catch(() => null)]);
  if (keeperMod) {
    offs.push(keeperMod.wireTessmoorSave(drawer, { invoke: call, toast: say, listen: on, changed: () => ctl.sync() }));
    offs.push(keeperMod.wireTessmoorSignIns({ toast: say, listen: on }));
  }
  // The one Extensions button: its menu lists the keeper first, whose own menu opens under the same button.
  let extensions = null;
  const keeperMenu = menuMod?.wireTessmoor($('browserExt'), { page: () => ctl.url, invoke: call, toast: say, listen: on,
    onLook: () => extensions?.paint() }) || null;
  if (keeperMenu) offs.push(() => keeperMenu.dispose());
  if (extMod) {
    extensions = extMod.wireExtensionsButton($('browserExt'), { keeper: keeperMenu, keyIcon: icons.iconKey(12),
      page: () => ctl.url, addButton: $('browserExtAdd'), invoke: call, toast: say, listen: on });
    offs.push(() => extensions.dispose());
  }
  if (passkeyMod) offs.push(passkeyMod.wirePasskeyBar(drawer, { invoke: call, toast: say, listen: on, changed: () => ctl.sync() }));
  const pins = pinsMod?.wirePins({ button: $('browserPin'), toggle: $('browserPinsBtn'), sidebar: $('browserPins'), drawer,
    page: () => ctl.page, open: (url, newTab) => open(url, { newTab: !!newTab }), invoke: call, toast: say,
    listen: on, closeIcon: icons.iconClose(10) });
  const trouble = troubleMod?.wireTroubleBar(drawer, { invoke: call, toast: say });
  const appbar = appMod?.wireAppBar($('browserAppBar'), { invoke: call, toast: say });
  const repaint = (s) => {
    pins?.paint();
    trouble?.(ctl.state);
    appbar?.(ctl.url);
    if (s && s.open === false && isOpen && !browser) { /* the core closed it: keep the page's view of it */ }
  };
  // A page that left the document (the owner went elsewhere) lets go of the
  // drawer, so nothing queued for her page is taken while it is not there.
  let gone = false;
  const here = () => {
    if (slot.isConnected) return true;
    if (!gone) { gone = true; handle.dispose(); }
    return false;
  };
  offs.push(on('dovrin://browser', (m) => { const s = payload(m); if (s && here()) { ctl.onState(s); repaint(s); } }));
  offs.push(on('dovrin://browser-find', (m) => { if (isOpen && here()) ctl.onFind(payload(m)); }));
  offs.push(on('dovrin://browse', () => { if (here()) takePending(); }));
  // Escape in a page it previews closes it, and the keyboard comes back to her page; it has no full-window mode for "f".
  offs.push(on('dovrin://preview-key', (m) => {
    const k = payload(m);
    if (!k || k.key !== 'Escape' || browser || !isOpen || !here()) return;
    close();
    call('page_take_keyboard', {}).catch(() => {});
  }));
  const onWindowOpen = (ev) => { const url = ev?.detail?.url; open(url ? String(url) : undefined, { newTab: true }); };
  window.addEventListener('tamlix:open-in-drawer', onWindowOpen);
  offs.push(() => window.removeEventListener('tamlix:open-in-drawer', onWindowOpen));
  offs.push(() => pins?.dispose());
  const preview = /^#\/dovrin\/preview\/(.+)$/.exec(location.hash);
  if (browser) await open();
  if (preview) {
    let path = preview[1];
    try { path = decodeURIComponent(path); } catch { /* as typed */ }
    await open(path, { newTab: true });
  }
  await takePending();
  repaint();
  return handle;
}
