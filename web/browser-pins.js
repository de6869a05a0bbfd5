// Pins: the pages the owner keeps, one list with his phone. The pin button at
// the end of the address bar and the sidebar at the drawer's left. Titles and
// addresses are the pages' own, so they are shown as text.

import { esc, errText, invoke as libInvoke, onCoreEvent, toast as libToast } from './lib.js';
import { filePath, plainTitle, siteName, tabMark } from './browser-names.js';

const OPEN_KEY = 'tamlix.browserPins.open';

// The key of the page on screen: a local page's path, a web address, or null.
export function pinKey(url) {
  const u = String(url ?? '');
  const path = filePath(u);
  if (path) return path;
  return /^https?:\/\/[^/]/i.test(u) ? u : null;
}

const bare = (u) => String(u ?? '').replace(/^([a-z][a-z0-9+.-]*:\/\/[^/?#]+)\/$/i, '$1');

export function isPinned(pins, key) {
  if (!key) return false;
  return (pins || []).some((p) => p && (p.url === key || bare(p.url) === bare(key)));
}

export function pinName(pin) {
  const p = pin || {};
  if (p.local) return plainTitle(String(p.url || '').split('/').pop() || '');
  const title = String(p.title || '').trim();
  if (title) return title;
  return siteName(p.url, '') || String(p.url || '');
}

export function pinWhere(pin) {
  if (pin?.local) return 'on this computer';
  try {
    return new URL(pin.url).hostname.replace(/^www\d*\./i, '');
  } catch {
    return '';
  }
}

export function pinsHTML(pins, key, closeIcon = '×') {
  const list = (Array.isArray(pins) ? pins : []).filter((p) => p && p.url);
  if (!list.length) {
    return '<div class="browser-pins-head">Pins</div><div class="browser-pins-empty">Nothing pinned yet. The pin at the '
      + 'end of the address bar keeps a page here, and on your phone.</div>';
  }
  const row = (p) => {
    const name = pinName(p);
    const tip = `${name}\n${p.url}\nclick to open · Ctrl-click for a new tab`;
    return `<div class="browser-pin${p.url === key ? ' here' : ''}" role="link" tabindex="0" data-url="${esc(p.url)}" title="${esc(tip)}">`
      + `<span class="browser-pin-mark">${esc(tabMark(name))}</span><span class="browser-pin-name">${esc(name)}</span>`
      + `<span class="browser-pin-where">${esc(pinWhere(p))}</span>`
      + `<button type="button" class="browser-pin-off" title="unpin" aria-label="unpin">${closeIcon}</button></div>`;
  };
  const shelf = (title, items) => (items.length ? `<div class="browser-pins-shelf">${title}</div>${items.map(row).join('')}` : '');
  return '<div class="browser-pins-head">Pins</div>'
    + shelf('Dovrin made', list.filter((p) => p.her)) + shelf('Pinned', list.filter((p) => !p.her));
}

function readOpen(storage) {
  try {
    return storage?.getItem(OPEN_KEY) === '1';
  } catch {
    return false;
  }
}

// Wires one drawer's pin button and sidebar; answers { paint, dispose }.
export function wirePins({
  button, toggle, sidebar, drawer, page, open, listen = onCoreEvent, invoke = libInvoke, toast = libToast,
  closeIcon = '×', storage = globalThis.localStorage,
}) {
  let pins = [];
  let shown = readOpen(storage);

  function paint() {
    const now = page() || {};
    const key = pinKey(now.url);
    const on = isPinned(pins, key);
    if (button) {
      button.disabled = !key;
      button.classList.toggle('on', on);
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
      button.title = !key ? 'nothing here to pin' : on ? 'pinned: click to unpin'
        : 'pin this page (it shows in the pins sidebar and on your phone)';
      button.setAttribute('aria-label', on ? 'unpin this page' : 'pin this page');
    }
    if (toggle) toggle.setAttribute('aria-pressed', shown ? 'true' : 'false');
    if (drawer) drawer.classList.toggle('pins-open', shown);
    if (sidebar) {
      sidebar.hidden = !shown;
      if (shown) sidebar.innerHTML = pinsHTML(pins, key, closeIcon);
    }
  }

  async function change(args, note) {
    try {
      pins = await invoke('browser_pin', args);
      if (note) toast(note);
    } catch (e) {
      toast(`pins: ${errText(e)}`);
    }
    paint();
  }

  const onButton = () => {
    const now = page() || {};
    const key = pinKey(now.url);
    if (!key) return;
    const found = (pins || []).find((p) => p.url === key || bare(p.url) === bare(key));
    if (found) {
      change({ action: 'remove', url: found.url, title: null, her: null }, 'unpinned');
      return;
    }
    const title = filePath(now.url) ? plainTitle(key.split('/').pop()) : String(now.title || '');
    change({ action: 'add', url: key, title, her: !!now.byHer },
      shown ? 'pinned' : 'pinned: the sidebar button shows your pins');
  };
  const onToggle = () => {
    shown = !shown;
    try { storage?.setItem(OPEN_KEY, shown ? '1' : '0'); } catch { /* unreadable storage: closed next time */ }
    paint();
  };
  const openRow = (row, newTab) => open(row.dataset.url, newTab);
  const onSidebar = (ev) => {
    const row = ev.target.closest('.browser-pin');
    if (!row) return;
    if (ev.target.closest('.browser-pin-off')) {
      change({ action: 'remove', url: row.dataset.url, title: null, her: null });
      return;
    }
    openRow(row, ev.metaKey || ev.ctrlKey);
  };
  const onAux = (ev) => {
    const row = ev.target.closest('.browser-pin');
    if (row && ev.button === 1) { ev.preventDefault(); openRow(row, true); }
  };
  const onKey = (ev) => {
    const row = ev.target.closest?.('.browser-pin');
    if (row && ev.key === 'Enter') { ev.preventDefault(); openRow(row, ev.metaKey || ev.ctrlKey); }
  };
  button?.addEventListener('click', onButton);
  toggle?.addEventListener('click', onToggle);
  sidebar?.addEventListener('click', onSidebar);
  sidebar?.addEventListener('auxclick', onAux);
  sidebar?.addEventListener('keydown', onKey);
  const off = listen('dovrin://pins', (m) => {
    const list = m && typeof m === 'object' && 'payload' in m ? m.payload : m;
    if (Array.isArray(list)) { pins = list; paint(); }
  });
  invoke('browser_pins', {}).then((list) => { if (Array.isArray(list)) pins = list; paint(); }, () => paint());
  paint();
  return {
    paint,
    dispose() {
      off();
      button?.removeEventListener('click', onButton);
      toggle?.removeEventListener('click', onToggle);
      sidebar?.removeEventListener('click', onSidebar);
      sidebar?.removeEventListener('auxclick', onAux);
      sidebar?.removeEventListener('keydown', onKey);
    },
  };
}
