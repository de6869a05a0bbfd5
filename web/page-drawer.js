// The page drawer: the same drawer (the core keeps the tabs), sliding out over
// the right of any page of the main window that is not the assistant's own, so
// that following a link does not jump to her page. It hangs beside the page
// view, never inside it: the view is redrawn off-screen and put in place whole.

import { errText, invoke, onCoreEvent, toast } from './lib.js';
import { iconBack, iconChevron, iconClose, iconExpand, iconExternal, iconForward, iconPin, iconPlus, iconReload,
  iconShield, iconShrink, iconSidebar } from './icons.js';
import { canDock, createBrowserDrawer, wireResize } from './browser-drawer.js';

const KEYS = ['grip', 'pins', 'back', 'forward', 'reload', 'form', 'lock', 'url', 'pin', 'external', 'full', 'close',
  'side', 'tabs', 'slot', 'progress', 'hint'];

export function drawerHome(hash) {
  const first = String(hash ?? '').replace(/^#\/?/, '').split('/')[0];
  return first ? `#/${first}` : '#/';
}

export function leavesHome(home, hash) {
  const h = String(hash ?? '');
  return !(h === home || h.startsWith(`${home}/`));
}

export function pageDrawerHTML() {
  return '<div class="drawer-grip" data-pd="grip" role="separator" aria-label="resize the drawer" '
    + 'title="drag to resize &middot; double-click to reset"></div>'
    + '<div class="drawer-head">'
    + `<button type="button" class="icon-btn" data-pd="pins" title="pins: the pages you keep, here and on your phone" aria-label="pins">${iconSidebar(14)}</button>`
    + `<button type="button" class="icon-btn" data-pd="back" aria-label="back" title="back">${iconBack(14)}</button>`
    + `<button type="button" class="icon-btn" data-pd="forward" aria-label="forward" title="forward">${iconForward(14)}</button>`
    + `<button type="button" class="icon-btn" data-pd="reload" aria-label="reload" title="reload">${iconReload(14)}</button>`
    + '<form class="drawer-url" data-pd="form" autocomplete="off">'
    + `<button type="button" class="lock-btn" data-pd="lock" hidden>${iconShield(12)}</button>`
    + '<input type="text" data-pd="url" placeholder="search or type an address" aria-label="address" spellcheck="false">'
    + `<button type="button" class="icon-btn" data-pd="pin" aria-label="pin this page">${iconPin(13)}</button></form>`
    + `<button type="button" class="icon-btn" data-pd="external" title="open in your browser" aria-label="open in your browser">${iconExternal(14)}</button>`
    + `<button type="button" class="icon-btn" data-pd="full" title="fill the window (f)" aria-label="fill the window">${iconExpand(14)}</button>`
    + `<button type="button" class="icon-btn" data-pd="close" title="close (esc)" aria-label="close">${iconClose(14)}</button>`
    + '</div>'
    + '<div class="drawer-tabs" data-pd="tabs" role="tablist"></div>'
    + '<div class="drawer-progress" data-pd="progress" hidden></div>'
    + '<div class="drawer-body"><div class="browser-pins" data-pd="side" hidden></div>'
    + '<div class="drawer-page"><div class="drawer-slot" data-pd="slot"></div>'
    + '<div class="drawer-hint" data-pd="hint">Type an address above.<div class="dim">The same tabs as the drawer on Dovrin&rsquo;s page.</div></div>'
    + '</div></div>';
}

let drawer = null;    // the aside
let parts = null;     // its elements by key
let ctl = null;       // its controller
let pins = null;
let home = null;
let openNow = false;
let full = false;
let appLimits = {};
let wired = false;

const pd = (key) => parts && parts[key];

function dock() {
  if (!drawer) return;
  const view = document.getElementById('view');
  if (!view) return;
  const r = view.getBoundingClientRect();
  drawer.style.top = `${Math.round(r.top)}px`;
  drawer.style.maxWidth = `${Math.max(320, Math.round(r.width - 64))}px`;
  const width = drawer.getBoundingClientRect().width;
  const docked = openNow && !full && canDock(r.width, width);
  view.classList.toggle('page-drawer-docked', docked);
  view.style.setProperty('--page-drawer-room', docked ? `${Math.round(width + 12)}px` : '0px');
  ctl?.sync();
}

function setFull(on) {
  full = !!on;
  drawer.classList.toggle('full', full);
  const b = pd('full');
  if (b) {
    b.setAttribute('aria-pressed', String(full));
    b.setAttribute('aria-label', full ? 'back to the drawer' : 'fill the window');
    b.title = full ? 'back to the drawer (esc)' : 'fill the window (f)';
    b.innerHTML = full ? iconShrink(14) : iconExpand(14);
  }
  if (full && !drawer.contains(document.activeElement)) pd('url')?.focus();
  dock();
  ctl?.sync();
}

function typing(el) {
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

// The drawer's keys, typed here or in the page it shows: whether it took the key.
function drawerKey(key, inField) {
  if (!openNow || document.querySelector('.rename-panel, .ctx-shade, .quickopen')) return false;
  if (key === 'Escape') {
    if (full) setFull(false);
    else closePageDrawer();
    return true;
  }
  if ((key === 'f' || key === 'F') && !inField) {
    setFull(!full);
    return true;
  }
  return false;
}

function onKey(ev) {
  if (ev.defaultPrevented || ev.metaKey || ev.ctrlKey || ev.altKey) return;
  if (drawerKey(ev.key, typing(document.activeElement))) ev.preventDefault();
}

// A key from the page in the drawer (its own script judged the field); the
// keyboard comes back to this page when the key closed the drawer.
function onPreviewKey(m) {
  const k = m && typeof m === 'object' && 'payload' in m ? m.payload : m;
  const key = k && typeof k.key === 'string' ? k.key : '';
  if (!drawerKey(key, false) || openNow) return;
  invoke('page_take_keyboard').catch(() => {});
}

function wireOnce() {
  if (wired) return;
  wired = true;
  window.addEventListener('hashchange', () => {
    if (openNow && home !== null && leavesHome(home, location.hash)) closePageDrawer();
  });
  document.addEventListener('keydown', onKey);
  onCoreEvent('dovrin://preview-key', onPreviewKey);
  onCoreEvent('dovrin://browser', (m) => {
    const s = m && typeof m === 'object' && 'payload' in m ? m.payload : m;
    if (ctl && s) { ctl.onState(s); pins?.paint(); }
  });
  onCoreEvent('dovrin://browser-find', (m) => {
    const w = m && typeof m === 'object' && 'payload' in m ? m.payload : m;
    if (openNow && ctl) ctl.onFind(w);
  });
}

function build() {
  if (drawer && drawer.isConnected) return true;
  const win = document.querySelector('main.win');
  const view = document.getElementById('view');
  if (!win || !view) return false;
  ctl?.dispose();
  pins?.dispose();
  drawer = document.createElement('aside');
  drawer.className = 'html-preview page-drawer overlay-surface';
  drawer.dataset.mode = 'web';
  drawer.setAttribute('aria-label', 'browser');
  drawer.setAttribute('aria-hidden', 'true');
  drawer.innerHTML = pageDrawerHTML();
  view.insertAdjacentElement('afterend', drawer);
  parts = {};
  for (const k of KEYS) parts[k] = drawer.querySelector(`[data-pd="${k}"]`);
  ctl = createBrowserDrawer({
    els: { drawer, slot: parts.slot, hint: parts.hint, form: parts.form, url: parts.url, back: parts.back,
      forward: parts.forward, reload: parts.reload, progress: parts.progress, tabs: parts.tabs, lock: parts.lock },
    invoke,
    icons: { close: iconClose(11), plus: iconPlus(12), shield: iconShield(11), chevron: iconChevron(11) },
    onError: (msg) => { if (!String(msg).includes('apps open on their own page')) toast(`browser: ${msg}`); },
    notify: (msg) => toast(msg),
    onAppFit: (fit) => {
      appLimits = fit ? { min: fit.min, max: fit.max ?? undefined, fill: fit.fill, app: true } : {};
      if (fit && !fit.fill) drawer.style.width = `${fit.width}px`;
      drawer.classList.toggle('full', !!fit?.fill || full);
      dock();
    },
    onAppTab: (id, tab) => {
      invoke('browser_tab', { action: 'close', id: tab ?? null, pane: null, name: null }).catch(() => {});
      location.hash = `#/app/${encodeURIComponent(id)}`;
      return true;
    },
  });
  import('./browser-pins.js').then((m) => {
    pins = m.wirePins({ button: parts.pin, toggle: parts.pins, sidebar: parts.side, drawer, page: () => ctl.page,
      open: (url, newTab) => ctl.open(url, { newTab: !!newTab }), toast, closeIcon: iconClose(10) });
  }, () => {});
  wireResize({ grip: parts.grip, drawer, host: document.querySelector('main.win'), limits: () => appLimits,
    onWidth: () => { dock(); ctl.sync(); } });
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => dock()).observe(view);
  parts.external.addEventListener('click', async () => {
    const url = ctl.url;
    if (!url || url === 'about:blank') { toast('nothing is open to take out of the app'); return; }
    try {
      await invoke('drawer_open_outside', { url });
    } catch (e) {
      toast(`can't open it: ${errText(e)}`);
    }
  });
  parts.full.addEventListener('click', () => setFull(!full));
  parts.close.addEventListener('click', () => closePageDrawer());
  wireOnce();
  return true;
}

// Opens `target` (a path or an address; may be empty) as a new tab in the
// drawer over the current page; false when there is no page view to hang it on.
export function openInPageDrawer(target) {
  if (typeof document === 'undefined' || !build()) return false;
  home = drawerHome(location.hash);
  openNow = true;
  drawer.classList.add('open');
  drawer.setAttribute('aria-hidden', 'false');
  dock();
  const t = String(target ?? '').trim();
  if (t) ctl.open(t, { newTab: true });
  else ctl.open();
  return true;
}

export function pageDrawerOpen() {
  return openNow;
}

export function closePageDrawer() {
  if (!openNow) return;
  if (full) setFull(false);
  ctl?.close();
  openNow = false;
  drawer.classList.remove('open');
  drawer.setAttribute('aria-hidden', 'true');
  home = null;
  if (drawer.contains(document.activeElement)) document.activeElement.blur();
  dock();
}
