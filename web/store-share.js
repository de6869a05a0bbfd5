// The title bar's Share button while the App Store page shows a public App
// Store app: its menu shows the app's share link, Copy Link, and Share… where
// the system has a sharing menu. The link is asked for once per app while the
// page stays; an app the core gives no link for gets no button.

import { invoke, esc, toast, errText } from './lib.js';
import { copyText } from './copy-text.js';

let offered = null; // share_sheet_available, asked once per page load
const links = new Map(); // app id -> its share link reply, while the store page stays
let shownFor = null;

function sheetOffered() {
  offered ||= invoke('share_sheet_available', {}).then((yes) => yes === true, () => false);
  return offered;
}


export function shareMenuHTML(reply, sheet) {
  return `<div class="dl-menu overlay-surface store-share-menu" role="menu" data-store-share-menu>`
    + `<div class="dl-menu-head">${esc(reply.name)}</div>`
    + `<input class="store-share-link" type="text" readonly value="${esc(reply.link)}" aria-label="share link">`
    + '<button type="button" class="dl-menu-item" role="menuitem" data-share-act="copy">Copy Link</button>'
    + (sheet ? '<button type="button" class="dl-menu-item" role="menuitem" data-share-act="sheet">Share\u2026</button>' : '')
    + '</div>';
}

function closeMenu() {
  document.querySelectorAll('[data-store-share-menu]').forEach((n) => n.remove());
  document.removeEventListener('keydown', onKey, true);
  document.removeEventListener('mousedown', onPress, true);
}

function onKey(e) {
  if (e.key === 'Escape') closeMenu();
}

function onPress(e) {
  if (!e.target.closest('[data-store-share-menu], [data-store-share]')) closeMenu();
}

async function openMenu(button, reply) {
  closeMenu();
  const sheet = await sheetOffered();
  if (!button.isConnected) return;
  const holder = document.createElement('div');
  holder.innerHTML = shareMenuHTML(reply, sheet);
  const menu = holder.firstElementChild;
  const r = button.getBoundingClientRect();
  menu.style.cssText = `position:fixed;top:${r.bottom + 4}px;left:${Math.max(8, r.right - 280)}px;width:280px;z-index:50`;
  document.body.appendChild(menu);
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('mousedown', onPress, true);
  menu.addEventListener('click', async (e) => {
    const act = e.target.closest('[data-share-act]');
    if (!act) return;
    if (act.dataset.shareAct === 'copy') {
      closeMenu();
      toast((await copyText(reply.link)) ? 'Link copied.' : 'Select the link and copy it.');
      return;
    }
    const b = button.getBoundingClientRect();
    closeMenu();
    try {
      await invoke('share_sheet', { url: reply.link, title: reply.name, rect: { x: b.left, y: b.top, width: b.width, height: b.height } });
    } catch (err) {
      toast(errText(err));
    }
  });
}

// Shows the Share button for one app, or takes it away when the core has no link for it.
export async function showShareFor(id) {
  shownFor = id;
  let reply = links.get(id);
  if (reply === undefined) {
    try {
      reply = await invoke('apps_share_link', { id });
    } catch {
      reply = null;
    }
    links.set(id, reply);
  }
  if (shownFor !== id) return;
  dropShare();
  shownFor = id;
  if (!reply || typeof reply.link !== 'string' || !reply.link) return;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn store-share';
  button.setAttribute('data-store-share', '');
  button.textContent = 'Share';
  button.title = `share ${reply.name || id}`;
  button.addEventListener('click', () => {
    if (document.querySelector('[data-store-share-menu]')) closeMenu();
    else openMenu(button, reply);
  });
  const tools = document.querySelector('.titlebar .tools');
  const installed = document.querySelector('[data-store-installed]');
  if (installed) installed.after(button);
  else if (tools) tools.prepend(button);
  else document.querySelector('.appstore')?.prepend(button);
}

export function dropShare() {
  shownFor = null;
  closeMenu();
  document.querySelectorAll('[data-store-share]').forEach((n) => n.remove());
}

// The store page left: the links it asked for go with it.
export function leaveShare() {
  dropShare();
  links.clear();
}
