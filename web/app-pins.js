// The installed apps the owner pinned to the sidebar.

import { esc, invoke, errText } from './lib.js';
import { appBadgeHTML } from './app-badge.js';

// The pinned app ids of the settings: texts only, each once, in order.
export function pinIds(settings) {
  const list = settings && Array.isArray(settings.pinned_apps) ? settings.pinned_apps : [];
  const out = [];
  for (const id of list) if (typeof id === 'string' && id && !out.includes(id)) out.push(id);
  return out;
}

// The rows of the pinned apps that are installed; nothing when none is.
// An app's name is text and its icon only ever an image.
export function pinnedAppsHTML(ids, apps) {
  const byId = new Map((Array.isArray(apps) ? apps : []).filter((a) => a && typeof a.id === 'string').map((a) => [a.id, a]));
  const rows = [];
  for (const id of Array.isArray(ids) ? ids : []) {
    const app = byId.get(id);
    if (!app) continue;
    const name = typeof app.name === 'string' && app.name ? app.name : id;
    const icon = typeof app.icon_url === 'string' && app.icon_url.startsWith('zorvapp://')
      ? `<img class="pin-icon" alt="" src="${esc(app.icon_url)}">`
      : `<span class="pin-icon">${esc(name.slice(0, 1).toUpperCase())}</span>`;
    rows.push(`<a class="item pin" href="#/app/${encodeURIComponent(id)}" data-app-launch="${esc(id)}" data-pin="${esc(id)}">`
      + `${icon}<span class="pin-name">${esc(name)}</span>${appBadgeHTML(app.badge, name, 'nav-badge')}`
      + `<button type="button" class="pin-x" data-unpin="${esc(id)}" title="Unpin" aria-label="Unpin ${esc(name)}">×</button></a>`);
  }
  return rows.length ? `<div class="pins">${rows.join('')}</div>` : '';
}

const DRAG_TYPE = 'application/x-tamlix-app';

// Every save reads the settings fresh, so nothing else in them is lost.
async function savePinned(change) {
  const settings = await invoke('get_settings', {});
  const next = change(pinIds(settings), settings);
  if (next === null) return false;
  await invoke('set_settings', { settings: { ...settings, pinned_apps: next } });
  document.dispatchEvent(new CustomEvent('tamlix-pins-changed'));
  return true;
}

// The pins with `id` placed before the row at `index` (at the end past them).
export function placePin(ids, id, index) {
  const rest = ids.filter((x) => x !== id);
  const at = Math.max(0, Math.min(Number.isInteger(index) ? index : rest.length, rest.length));
  rest.splice(at, 0, id);
  return rest;
}

// The Apps page's former top pins join the sidebar's once, then are cleared.
export async function moveTopPinsToSidebar() {
  return savePinned((ids, settings) => {
    const old = Array.isArray(settings.apps_page_pins) ? settings.apps_page_pins : [];
    if (!old.length) return null;
    const moved = [...ids];
    for (const id of old) if (typeof id === 'string' && id && !id.startsWith('agent:') && !moved.includes(id)) moved.push(id);
    settings.apps_page_pins = [];
    return moved;
  });
}

function draggedApp(e) {
  const types = e.dataTransfer ? Array.from(e.dataTransfer.types || []) : [];
  return types.includes(DRAG_TYPE);
}

// Dragging an app over the zone pins it where the line shows; dragging a
// pinned row reorders; the × unpins.
export function wirePinDrops(block, { installed, toast, zone } = {}) {
  if (!block || block.dataset.pinDrops) return;
  block.dataset.pinDrops = '1';
  const area = zone || block;
  const say = typeof toast === 'function' ? toast : () => {};
  const rows = () => Array.from(block.querySelectorAll('.item.pin'));
  let marker = null;
  const clear = () => {
    block.classList.remove('pin-drop');
    marker?.remove();
    marker = null;
  };
  const indexAt = (y) => {
    const list = rows();
    const i = list.findIndex((r) => { const b = r.getBoundingClientRect(); return y < b.top + b.height / 2; });
    return i < 0 ? list.length : i;
  };
  block.addEventListener('dragstart', (e) => {
    const row = e.target.closest('.item.pin');
    if (row && e.dataTransfer) e.dataTransfer.setData(DRAG_TYPE, row.dataset.pin);
  });
  area.addEventListener('dragover', (e) => {
    if (!draggedApp(e)) return;
    e.preventDefault();
    block.classList.add('pin-drop');
    const list = rows();
    if (!marker) {
      marker = document.createElement('div');
      marker.className = 'pin-line';
    }
    marker.textContent = list.length ? '' : 'Pin here';
    const at = indexAt(e.clientY);
    const pins = block.querySelector('.pins') || block;
    if (at < list.length) list[at].before(marker);
    else pins.append(marker);
  });
  area.addEventListener('dragleave', (e) => { if (!area.contains(e.relatedTarget)) clear(); });
  area.addEventListener('drop', (e) => {
    if (!draggedApp(e)) return;
    e.preventDefault();
    const id = e.dataTransfer.getData(DRAG_TYPE);
    const inside = block.contains(e.target);
    const index = inside ? indexAt(e.clientY) : undefined;
    clear();
    const apps = typeof installed === 'function' ? installed() : installed;
    if (!(Array.isArray(apps) ? apps : []).some((a) => a && a.id === id)) return;
    savePinned((ids) => placePin(ids, id, index)).catch((err) => say(`Couldn't pin it: ${errText(err)}`));
  });
  block.addEventListener('click', (e) => {
    const x = e.target.closest('[data-unpin]');
    if (!x) return;
    e.preventDefault();
    e.stopPropagation();
    const id = x.dataset.unpin;
    savePinned((ids) => ids.filter((p) => p !== id)).catch((err) => say(`Couldn't unpin it: ${errText(err)}`));
  });
}
