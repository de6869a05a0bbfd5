// The installed apps the owner pinned to the sidebar.

import { esc } from './lib.js';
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
