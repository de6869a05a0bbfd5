// The App Store page: the current store's own site in a frame served over
// zorvstore:, which reaches no command of ours (its key presses come up as
// "tamlix.keys/1" messages, its reviews as "tamlix.store/1" ones that this
// page sends on), and the installed apps the sidebar and the Apps page draw
// from.

import { invoke, esc, errText, onCoreEvent, toast } from '../lib.js';
import { isStoreOrigin } from '../main/keys.js';
import { mountPurchaseSheet } from '../purchase-sheet.js';
import { showShareFor, leaveShare } from '../store-share.js';
import { mountCompanyRoles, leaveCompanyRoles } from '../company-stores.js';

export const STORE_PROTOCOL = 'tamlix.store/1';

let installed = [];
let reading = null;
let again = false;
let pickCheck = null;
let frameListener = null;
let stopAppShow = null;

export function installedApps() {
  return installed.slice();
}

export function refreshInstalled() {
  if (reading) {
    again = true;
    return reading;
  }
  reading = (async () => {
    do {
      again = false;
      try {
        const list = await invoke('apps_list', {});
        installed = Array.isArray(list) ? list : [];
      } catch {
        installed = [];
      }
    } while (again);
    reading = null;
    return installedApps();
  })();
  return reading;
}

export function setInstalledBadge(id, count) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  installed = installed.map((a) => (a && a.id === id ? { ...a, badge: n } : a));
}

export async function openInstalled(id) {
  const app = installed.find((a) => a && a.id === id);
  if (app && !app.native_app && app.entry) {
    const route = `#/app/${id}`;
    if (location.hash !== route) location.hash = route;
    return;
  }
  await invoke('apps_open', { id });
}

export function leaveAppStore() {
  if (frameListener) window.removeEventListener('message', frameListener);
  frameListener = null;
  dropBackdrop();
  document.querySelectorAll('[data-store-installed]').forEach((n) => n.remove());
  leaveShare();
  leaveCompanyRoles();
  if (stopAppShow) stopAppShow();
  stopAppShow = null;
  document.body.classList.remove('store-mode');
  pickCheck = null;
}

// The frame's address: the store's page the core named, on one app when the
// rest of the page's address is "app" and its id.
export function storeFrameAddress(reply, sub) {
  const base = reply && typeof reply.url === 'string' ? reply.url : '';
  if (!base) return '';
  const id = appOfSub(sub);
  return id ? `${base}#app/${encodeURIComponent(id)}` : base;
}

// The app the rest of the page's address names ("app" and its id), or null.
export function appOfSub(sub) {
  const parts = String(sub || '').split('/').filter(Boolean);
  if (parts.length !== 2 || parts[0] !== 'app') return null;
  let id = parts[1];
  try { id = decodeURIComponent(id); } catch { /* as typed */ }
  return id;
}

export function viewAppStore(sub = '', pick = 'store') {
  const key = typeof pick === 'string' && pick ? pick : 'store';
  const waiting = key === 'store' ? 'Opening the App Store…' : "Opening your company's store…";
  viewAppStore._pending = (root) => wireAppStore(root, key, sub);
  // The frame loads nothing until the core says which store to show, and where.
  return `<div class="appstore" data-pick="${esc(key)}"><p class="waiting" data-store-wait>${esc(waiting)}</p>`
    + '<p class="store-warning" data-store-warning hidden></p>'
    + '<iframe class="store-frame held" data-store-frame title="App Store"></iframe></div>';
}

// Why the store can't be shown, under its heading.
export function storeUnavailableHTML(key, why) {
  const company = key !== 'store';
  const words = typeof why === 'string' && why.trim() ? why : "The App Store isn't on this computer yet.";
  return `<section class="store-empty" data-store-unavailable><h2>${company ? 'Company store' : 'App Store'}</h2>`
    + `<p>${esc(words)}</p><p class="dim">An app you have as a package file still installs from Installed, at the top right.</p></section>`;
}

export function noStoreHTML() {
  return '<section class="store-empty" data-store-empty>'
    + '<h2>This computer has no App Store yet</h2>'
    + '<p>Apps come from the App Store\'s address. Put it in Settings → Apps &amp; Stores, and its apps show here.</p>'
    + '<a class="btn" href="#/settings/apps">Open Apps &amp; Stores</a></section>';
}

// What the page does with a message of the store frame: tell the App Store's
// page that reviews can be sent ({ post }), send a review ({ review }), or
// nothing. A company store's page hears nothing of reviews.
export function storeFrameMessage(data, origin, appStoreShown) {
  if (!data || typeof data !== 'object' || data.protocol !== STORE_PROTOCOL || !isStoreOrigin(origin)) return null;
  if (!appStoreShown) return null;
  if (data.type === 'ready') return { post: { protocol: STORE_PROTOCOL, type: 'host', reviews: true } };
  if (data.type === 'review' && typeof data.id === 'string') {
    const { stars, title, text, name } = data;
    return { review: { id: data.id, review: { stars, title, text, name } } };
  }
  return null;
}

// The frame's answer to a review, from the command's reply.
export function reviewedMessage(id, reply) {
  if (reply && reply.ok === true) return { protocol: STORE_PROTOCOL, type: 'reviewed', id, ok: true, review: reply.review };
  const error = reply && typeof reply.error === 'string' && reply.error ? reply.error : "the review wasn't sent";
  return { protocol: STORE_PROTOCOL, type: 'reviewed', id, ok: false, error };
}

export async function sendReview(id, review) {
  let reply;
  try {
    reply = await invoke('apps_review', { id, review });
  } catch (err) {
    reply = { ok: false, error: errText(err) };
  }
  return reviewedMessage(id, reply);
}

function listenToFrame(frame, key) {
  if (frameListener) window.removeEventListener('message', frameListener);
  frameListener = async (e) => {
    if (!frame.isConnected || e.source !== frame.contentWindow) return;
    const act = storeFrameMessage(e.data, e.origin, key === 'store');
    if (!act) return;
    const answer = act.post || (await sendReview(act.review.id, act.review.review));
    if (frame.contentWindow) frame.contentWindow.postMessage(answer, '*');
  };
  window.addEventListener('message', frameListener);
}

const NOT_SIGNED_IN = "You aren't signed in to this company's store on this computer any more. Add it again in "
  + 'Settings → Apps & stores.';

const pageTheme = () => (document.documentElement.dataset.theme === 'light' ? 'light' : 'dark');

// The page shows its own store: the core says which store it would show and
// where; when that is another store, the page picks its own and asks again.
async function wireAppStore(root, key, sub = '') {
  const box = root && root.querySelector ? root : document;
  const frame = box.querySelector('[data-store-frame]');
  const wait = box.querySelector('[data-store-wait]');
  const warning = box.querySelector('[data-store-warning]');
  const appStore = box.querySelector('.appstore') || (frame && frame.parentElement);
  document.body.classList.add('store-mode');
  if (frame) listenToFrame(frame, key);
  if (appStore) wireInstalls(appStore);
  mountInstalledButton();
  const mine = {};
  pickCheck = mine;
  const say = (words) => { if (wait) wait.textContent = words; };
  try {
    let reply = await invoke('apps_store', { theme: pageTheme() });
    if (pickCheck !== mine) return;
    if (reply && reply.pick !== key) {
      const known = Array.isArray(reply.stores) && reply.stores.some((s) => s && s.pick === key);
      if (!known) {
        // No App Store at all: the way to its settings; a company store he left: how to come back.
        if (key === 'store' && appStore) appStore.innerHTML = noStoreHTML();
        else say(NOT_SIGNED_IN);
        return;
      }
      try {
        await invoke('stores_pick', { pick: key });
      } catch {
        say(key === 'store' ? 'The App Store could not be picked.' : NOT_SIGNED_IN);
        return;
      }
      reply = await invoke('apps_store', { theme: pageTheme() });
      if (pickCheck !== mine) return;
    }
    if (!reply || reply.available !== true || !reply.url) {
      if (appStore) appStore.innerHTML = storeUnavailableHTML(key, reply && reply.why);
      return;
    }
    if (warning && typeof reply.warning === 'string' && reply.warning) {
      warning.textContent = reply.warning;
      warning.hidden = false;
    }
    if (!frame) return;
    if (wait) frame.addEventListener('load', () => wait.remove(), { once: true });
    frame.src = storeFrameAddress(reply, sub);
    frame.classList.remove('held');
    // A company's page offers its admins what they may open.
    if (key.startsWith('company:')) mountCompanyRoles(key.slice('company:'.length));
    // The App Store's own page on one app offers its share link in the title bar.
    if (key === 'store') {
      const app = appOfSub(sub);
      if (app) showShareFor(app);
      if (stopAppShow) stopAppShow();
      stopAppShow = onCoreEvent('dovrin://app-show', (ev) => {
        const id = ev && ev.payload && typeof ev.payload.id === 'string' ? ev.payload.id : '';
        if (id && pickCheck === mine) showShareFor(id);
      });
    }
  } catch (err) {
    say(errText(err));
  }
}

// ---------------------------------------------------------------- the install sheet
// A prepared install drawn for the owner's decision. Every value comes from a
// package or a store: text only, the icon only as an image. Closing the sheet
// without installing always gives its token back.

const text = (v) => (typeof v === 'string' ? v : '');
// The unpacked size as the sheet shows it.
export function sizeText(bytes) {
  const n = Number(bytes);
  if (!(n > 0)) return '\u2014';
  if (n < 1024 * 1024) return `${Math.max(1, Math.round(n / 1024))} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// The sheet's button word and the word it reads while it works, the first that applies.
export function sheetAction(listing) {
  const l = listing || {};
  const store = text(l.replaces_store) || 'App Store';
  if (l.key_change) return { word: 'Remove and install', busy: 'Replacing\u2026', kind: 'replace' };
  if (l.replaces_folder) return { word: `Use ${store} copy`, busy: 'Switching\u2026', kind: 'switch' };
  if (l.rebuilt) return { word: 'Reinstall', busy: 'Reinstalling\u2026', kind: 'rebuilt' };
  if (l.installed_build != null && Number(l.installed_build) === Number(l.build)) return { word: 'Open', busy: '', kind: 'open' };
  if (l.update) return { word: 'Update', busy: 'Updating\u2026', kind: 'update' };
  return { word: 'Install', busy: 'Installing\u2026', kind: 'install' };
}

// A paid app that isn't his yet is bought before it installs; a copy already
// here, or one that takes his folder's place, is not bought again.
export function mustBuy(listing) {
  const l = listing || {};
  const price = text(l.price);
  return price !== '' && price !== 'Free' && l.owned !== true && l.installed_build == null && !text(l.replaces_folder);
}

function keyChangeHTML(l) {
  const k = l.key_change;
  const publisher = text(l.publisher);
  let first = 'The copy you have';
  if (text(k.had_publisher) && text(k.had_publisher) !== publisher) first += ` (from ${text(k.had_publisher)})`;
  if (k.store_vouched) {
    first += ` came from ${text(k.had_from)} and was signed on the developer's computer; this is ${publisher || 'its developer'}'s copy from `
      + `${l.source === 'catalog' ? 'the store' : 'here'}, ${k.now ? 'signed with another key' : 'checked and signed by the store instead'}`
      + ". It can't update that copy in place.";
  } else {
    first += " is signed with another developer's key than this one, so this can't update it in place. Install it only if you trust where it came from.";
  }
  const second = `Remove and install removes ${text(l.name)} ${text(k.had_version)} and what it saved here (progress, settings), then installs ${text(l.version)}`;
  return `<section class="sheet-part"><h4>Replaces the copy you have</h4><p>${esc(first)}</p><p>${esc(second)}</p></section>`;
}

export function installSheetHTML(listing) {
  const l = listing || {};
  const fact = (value, label) => `<div class="sheet-fact"><b>${esc(value)}</b><span>${esc(label)}</span></div>`;
  const icon = text(l.icon).startsWith('data:image/')
    ? `<img class="sheet-icon" alt="" src="${esc(l.icon)}">` : '<span class="sheet-icon"></span>';
  const parts = [];
  parts.push(`<header class="sheet-head">${icon}<div><h3>${esc(text(l.name))}</h3>`
    + `<p class="dim">${esc([text(l.publisher), text(l.category)].filter(Boolean).join(' \u00B7 '))}</p>`
    + `<p>${esc(text(l.summary))}</p></div></header>`
    + `<div class="sheet-facts">${fact(text(l.price), 'Price')}${fact(text(l.age_rating), 'Age')}`
    + `${fact(sizeText(l.unpacked), 'Size')}${fact(text(l.version), 'Version')}</div>`);
  const access = [];
  if (text(l.native)) access.push(`<p>Runs natively ${esc(text(l.native))}</p>`);
  else {
    for (const p of Array.isArray(l.permissions) ? l.permissions : []) {
      if (!p || typeof p !== 'object') continue;
      let line = `<p><b>${esc(text(p.kind))}</b> ${esc(text(p.reason))}</p>`;
      if (p.kind === 'network' && Array.isArray(l.network) && l.network.length) {
        line += `<p class="dim">Talks only to: ${esc(l.network.filter((o) => typeof o === 'string').join(', '))}</p>`;
      }
      access.push(line);
    }
    if (!access.length) access.push('<p>Its own window and its own storage, nothing else.</p>');
  }
  parts.push(`<section class="sheet-part"><h4>What it can access</h4>${access.join('')}</section>`);
  const collects = l.privacy && Array.isArray(l.privacy.collects) ? l.privacy.collects : [];
  const privacy = collects.filter((c) => c && typeof c === 'object')
    .map((c) => `<p>${esc(text(c.data))} ${esc(text(c.purpose))}${c.linked ? ', linked to you' : ''}</p>`);
  parts.push(`<section class="sheet-part"><h4>App Privacy</h4>${privacy.join('') || '<p>Data Not Collected</p>'}</section>`);
  if (l.key_change) parts.push(keyChangeHTML(l));
  const buys = Array.isArray(l.purchases) ? l.purchases.filter((p) => p && typeof p === 'object') : [];
  if (buys.length) {
    parts.push(`<section class="sheet-part"><h4>In-App Purchases</h4>${buys.map((p) => `<p>${esc(text(p.title))} ${esc(text(p.price))}</p>`).join('')}</section>`);
  }
  const cards = Array.isArray(l.cards) ? l.cards.filter((c) => typeof c === 'string') : [];
  if (cards.length) {
    parts.push(`<section class="sheet-part"><h4>Adds to Dovrin's chat</h4>${cards.map((c) => `<p>${esc(c)} cards</p>`).join('')}</section>`);
  }
  if (text(l.replaces_folder)) {
    const store = text(l.replaces_store) || 'App Store';
    parts.push(`<section class="sheet-part"><h4>Your own copy</h4><p>${esc(`You're running ${text(l.name)} from ${text(l.replaces_folder)}. This puts ${store}'s copy in its place, so you can try what people get; your saved data stays.`)}</p>`
      + '<p>To go back: the copy menu on its page\'s bar (Your folder), or Apps, its \u00B7\u00B7\u00B7 menu, Run from its folder.</p></section>');
  }
  const foot = [];
  if (l.rebuilt && !text(l.replaces_folder) && !l.key_change) foot.push(`Build ${Number(l.build) || 0} is installed with different files; this replaces it.`);
  if (l.source === 'file') foot.push(text(l.trust) || 'From a file you chose.');
  foot.push('Checked: package, files and checksums.');
  const action = sheetAction(l);
  parts.push(`<footer class="sheet-foot"><p class="dim">${foot.map(esc).join(' ')}</p>`
    + `<button type="button" class="btn" data-sheet-cancel>Cancel</button>`
    + `<button type="button" class="btn primary" data-sheet-go>${esc(mustBuy(l) ? `Buy ${text(l.price)}` : action.word)}</button></footer>`);
  return `<div class="store-sheet install-sheet" role="dialog" aria-label="${esc(text(l.name))}">${parts.join('')}</div>`;
}

// The toast after an install; `record` is the installed entry, when there is one.
export function installedToast(listing, record) {
  const l = listing || {};
  const r = record && typeof record === 'object' ? record : {};
  const name = text(r.name) || text(l.name) || text(l.id);
  const version = text(r.version) || text(l.version);
  const kind = sheetAction(l).kind;
  if (kind === 'replace') return `${name} ${version} is installed in place of the copy you had.`;
  if (kind === 'switch') {
    return text(l.replaces_store) && l.replaces_store !== 'App Store'
      ? `${name} now opens ${text(l.replaces_store)}'s copy. Apps, its \u00B7\u00B7\u00B7 menu, Run from its folder switches back.`
      : `${name} now opens the App Store's copy. The copy menu on its page's bar switches back.`;
  }
  if (kind === 'update') return `${name} is updated to ${version}. Your saved games and settings stayed.`;
  // An app without a page of its own is an agent she asks.
  const page = record && typeof record === 'object' ? !!text(r.entry) : true;
  return `${name} is ${kind === 'rebuilt' ? 'reinstalled' : 'installed'}. `
    + (page ? 'Open it from the store or the sidebar.' : 'Dovrin can ask it now.');
}

// How a refused package file is told: a sheet for a share, Developer mode or
// a newer Tamlix (with the Developer-mode button where it would help), else a toast.
export function refusalKind(sentence) {
  const s = text(sentence);
  const sheet = ['shared privately', "wasn't shared with you", 'private copy', 'private share'].some((w) => s.includes(w))
    || /needs Tamlix .*\d.* or later/.test(s);
  if (!sheet) return { sheet: false, devMode: false };
  return { sheet: true, devMode: s.includes("wasn't shared with you") && s.includes('Developer mode is off') };
}

// The one sheet on screen: a fresh backdrop each time, so a closed sheet's
// listeners never answer a later click.
// A sheet that another replaces is closed first, so its token goes back; one
// the page leaves is only taken off the screen.
let shown = null;

function dropBackdrop() {
  if (shown) shown.drop();
  shown = null;
  document.querySelectorAll('.store-shade').forEach((n) => n.remove());
}

function openBackdrop(html, onClose, { holds = () => false } = {}) {
  if (shown) shown.close('replaced');
  dropBackdrop();
  const shade = document.createElement('div');
  shade.className = 'store-shade';
  shade.innerHTML = html;
  let closed = false;
  const drop = () => {
    closed = true;
    document.removeEventListener('keydown', onKey, true);
    shade.remove();
    if (shown && shown.shade === shade) shown = null;
  };
  const close = (how) => {
    if (closed) return;
    drop();
    if (onClose) onClose(how);
  };
  const onKey = (e) => {
    if (e.key === 'Escape' && !holds()) { e.preventDefault(); close('escape'); }
  };
  shade.addEventListener('click', (e) => { if (e.target === shade && !holds()) close('beside'); });
  document.addEventListener('keydown', onKey, true);
  document.body.append(shade);
  shown = { shade, close, drop, isClosed: () => closed };
  return shown;
}

function noticeSheet(head, words, { note = '', extra = '' } = {}) {
  const b = openBackdrop(`<div class="store-sheet notice-sheet" role="dialog"><h3>${esc(head)}</h3><p>${esc(words)}</p>`
    + `${note ? `<p class="dim">${esc(note)}</p>` : ''}<footer class="sheet-foot">${extra}`
    + '<button type="button" class="btn primary" data-sheet-ok>OK</button></footer></div>');
  const ok = b.shade.querySelector('[data-sheet-ok]');
  ok.addEventListener('click', () => b.close('ok'));
  ok.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); b.close('ok'); } });
  ok.focus();
  return b;
}

function tellFrame(message) {
  const frame = document.querySelector('[data-store-frame]');
  try {
    if (frame && frame.contentWindow) frame.contentWindow.postMessage({ protocol: STORE_PROTOCOL, ...message }, '*');
  } catch { /* the frame is gone */ }
}

function stateBefore(id) {
  const app = installed.find((a) => a && a.id === id && a.origin !== 'local' && a.origin !== 'shared');
  return app ? { type: 'state', id, state: 'installed', build: app.build } : { type: 'state', id, state: 'none' };
}

// Draws the listing and sees it through to exactly one of apps_cancel and apps_install.
export function showInstallSheet(listing) {
  const l = { ...(listing || {}) };
  const action = sheetAction(l);
  let buying = false;
  const b = openBackdrop(installSheetHTML(l), (how) => {
    if (how === 'installed' || how === 'failed' || how === 'open') return;
    invoke('apps_cancel', { token: l.token }).catch(() => {});
    tellFrame(stateBefore(l.id));
  }, { holds: () => buying });
  const go = b.shade.querySelector('[data-sheet-go]');
  b.shade.querySelector('[data-sheet-cancel]').addEventListener('click', () => { if (!buying) b.close('cancel'); });
  go.focus();
  go.addEventListener('click', async () => {
    if (buying || b.isClosed()) return;
    if (mustBuy(l)) {
      buying = true;
      go.disabled = true;
      const bought = await buyFirst(l, b);
      buying = false;
      if (!bought) {
        go.disabled = false;
        go.focus();
        return;
      }
      l.owned = true;
    }
    if (action.kind === 'open') {
      invoke('apps_cancel', { token: l.token }).catch(() => {});
      b.close('open');
      openInstalled(l.id).catch((err) => toast(errText(err)));
      return;
    }
    go.disabled = true;
    go.textContent = action.busy;
    tellFrame({ type: 'state', id: l.id, state: 'installing', progress: 0.5 });
    try {
      const record = await invoke('apps_install', { token: l.token, replace: !!l.key_change });
      await refreshInstalled();
      paintInstalledCount();
      const build = record && typeof record === 'object' && record.build != null ? record.build : l.build;
      tellFrame({ type: 'state', id: l.id, state: 'installed', build });
      b.close('installed');
      toast(installedToast(l, record));
      document.dispatchEvent(new CustomEvent('tamlix-apps-changed'));
    } catch (err) {
      tellFrame({ type: 'state', id: l.id, state: 'failed', error: errText(err) });
      b.close('failed');
      toast(`Couldn't install ${text(l.name) || l.id}: ${errText(err)}`);
    }
  });
  return b;
}

// The purchase sheet over the install sheet: true once the app is his, a
// purchase still pending included not.
async function buyFirst(l, b) {
  let reply;
  try {
    reply = await invoke('purchase_sheet_for_install', { token: l.token });
  } catch (err) {
    toast(errText(err));
    return false;
  }
  if (reply && reply.owned === true) return true;
  if (!reply || !reply.quote || typeof reply.quote !== 'object') return false;
  const host = document.createElement('div');
  host.className = 'ps-host';
  host.dataset.psTheme = document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
  b.shade.append(host);
  const end = await new Promise((resolve) => {
    mountPurchaseSheet(host, reply.quote, { invoke, onEnd: resolve, closeOnOutside: true });
  });
  host.remove();
  return !!end && end.status === 'purchased';
}

function paintInstalledCount() {
  const n = installed.filter((a) => a && a.origin !== 'local' && a.origin !== 'shared').length;
  document.querySelectorAll('[data-installed-count]').forEach((el) => { el.textContent = n ? String(n) : ''; });
}

// Get from the store: the frame hears `installing` first unless told otherwise.
export async function getApp(id, { tell = true } = {}) {
  if (tell) tellFrame({ type: 'state', id, state: 'installing' });
  let listing;
  try {
    listing = await invoke('apps_prepare', { id });
  } catch (err) {
    tellFrame({ type: 'state', id, state: 'failed', error: errText(err) });
    noticeSheet(`Can't install ${id}`, errText(err), { note: 'Nothing was installed.' });
    return null;
  }
  return showInstallSheet(listing);
}

// A package file's listing opens its sheet; a refusal is sorted by its sentence.
function fileRefused(err) {
  const sentence = errText(err);
  const kind = refusalKind(sentence);
  if (!kind.sheet) {
    toast(`That file isn't an app Tamlix can install: ${sentence}`);
    return;
  }
  const extra = kind.devMode ? '<button type="button" class="btn" data-dev-retry>Turn on Developer mode and install</button>' : '';
  const b = noticeSheet('Not installed', sentence, { extra });
  const retry = b.shade.querySelector('[data-dev-retry]');
  if (retry) {
    retry.addEventListener('click', async () => {
      b.close('retry');
      try {
        const listing = await invoke('apps_developer_mode_and_retry', {});
        if (listing && typeof listing === 'object') showInstallSheet(listing);
        else toast('Developer mode is on: install the file again.');
      } catch (again) {
        fileRefused(again);
      }
    });
  }
}

async function takePendingFile() {
  try {
    const listing = await invoke('apps_take_pending_file', {});
    if (listing && typeof listing === 'object') showInstallSheet(listing);
  } catch (err) {
    fileRefused(err);
  }
}

async function takePendingApp(navigate) {
  let id = null;
  try { id = await invoke('apps_take_pending', {}); } catch { return; }
  if (typeof id !== 'string' || !id) return;
  if (navigate) tellFrame({ type: 'navigate', route: `app/${id}` });
  getApp(id, { tell: false });
}

// The store frame's requests and the core's hand-overs while the page is up.
export function wireInstalls(box, { available = true } = {}) {
  const frame = box.querySelector('[data-store-frame]');
  const onMessage = (e) => {
    if (!document.contains(box)) { stop(); return; }
    const d = e.data;
    if (!frame || e.source !== frame.contentWindow || !isStoreOrigin(e.origin)) return;
    if (!d || typeof d !== 'object' || d.protocol !== STORE_PROTOCOL) return;
    if (d.type === 'get' && typeof d.id === 'string') getApp(d.id);
  };
  window.addEventListener('message', onMessage);
  const stopGet = onCoreEvent('dovrin://app-get', (ev) => {
    if (!document.contains(box)) { stop(); return; }
    const payload = ev && ev.payload;
    if (payload && payload.file) takePendingFile();
    if (available) takePendingApp(true);
  });
  const stopChanged = onCoreEvent('dovrin://apps-changed', () => { refreshInstalled().then(paintInstalledCount); });
  function stop() {
    window.removeEventListener('message', onMessage);
    stopGet();
    stopChanged();
  }
  takePendingFile().then(() => (available ? takePendingApp(false) : null));
  return stop;
}

// ---------------------------------------------------------------- the installed-apps sheet
// The title bar's "Installed" button while the App Store page is up: the
// store apps on this computer, each to open or uninstall, and a package file
// to install.

const isStoreApp = (a) => !!a && a.origin !== 'local' && a.origin !== 'shared';

function mountInstalledButton() {
  if (document.querySelector('[data-store-installed]')) return;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn store-installed';
  button.setAttribute('data-store-installed', '');
  button.innerHTML = 'Installed <span class="count" data-installed-count></span>';
  button.addEventListener('click', () => { showInstalledSheet(); });
  const tools = document.querySelector('.titlebar .tools');
  if (tools) tools.prepend(button);
  else document.querySelector('.appstore')?.prepend(button);
  refreshInstalled().then(paintInstalledCount);
}

function installedRowHTML(a) {
  const icon = text(a.icon_url) && text(a.icon)
    ? `<img class="sheet-row-icon" alt="" src="${esc(a.icon_url)}">` : '<span class="sheet-row-icon"></span>';
  const open = text(a.entry) || a.native_app ? `<button type="button" class="btn" data-open="${esc(a.id)}">Open</button>` : '';
  return `<li class="installed-row" data-app="${esc(a.id)}">${icon}<div class="installed-what"><b>${esc(text(a.name) || a.id)}</b>`
    + `<span class="dim">${esc([text(a.version), text(a.from_store)].filter(Boolean).join(' \u00B7 '))}</span></div>`
    + `<span class="installed-acts">${open}<button type="button" class="btn" data-uninstall="${esc(a.id)}">Uninstall</button></span></li>`;
}

export function installedSheetHTML(apps) {
  const rows = (Array.isArray(apps) ? apps : []).filter(isStoreApp).map(installedRowHTML).join('');
  return '<div class="store-sheet installed-sheet" role="dialog" aria-label="Installed"><h3>Installed</h3>'
    + (rows ? `<ul class="installed-list">${rows}</ul>` : '<p class="dim" data-installed-none>No apps from a store are installed yet.</p>')
    + '<footer class="sheet-foot"><button type="button" class="btn" data-pick-file>Install from a file\u2026</button>'
    + '<button type="button" class="btn primary" data-sheet-ok>Done</button></footer></div>';
}

// A button that acts on its second click; the first asks by its label.
function askedTwice(button, asking) {
  if (button.textContent === asking) return true;
  button.textContent = asking;
  return false;
}

export async function showInstalledSheet() {
  const b = openBackdrop(installedSheetHTML(await refreshInstalled()));
  const sheet = b.shade.querySelector('.installed-sheet');
  sheet.querySelector('[data-sheet-ok]').focus();
  const copiesOf = offerCopies(sheet, b);
  sheet.addEventListener('click', async (e) => {
    const t = e.target.closest('button');
    if (!t || b.isClosed()) return;
    if (t.hasAttribute('data-sheet-ok')) b.close('ok');
    else if (t.hasAttribute('data-pick-file')) pickPackageFile(t, b);
    else if (t.dataset.copies) {
      const app = installed.find((a) => a && a.id === t.dataset.copies);
      if (app && copiesOf.has(app.id)) showCopiesSheet(app, copiesOf.get(app.id));
    }
    else if (t.dataset.open) {
      b.close('open');
      openInstalled(t.dataset.open).catch((err) => toast(errText(err)));
    } else if (t.dataset.uninstall) {
      if (!askedTwice(t, 'Uninstall?')) return;
      const id = t.dataset.uninstall;
      const app = installed.find((a) => a && a.id === id);
      t.disabled = true;
      try {
        await invoke('apps_uninstall', { id });
        toast(`${text(app && app.name) || id} is uninstalled. What you bought is kept.`);
      } catch (err) {
        toast(errText(err));
      }
      await refreshInstalled();
      paintInstalledCount();
      tellFrame(stateBefore(id));
      document.dispatchEvent(new CustomEvent('tamlix-apps-changed'));
      if (!b.isClosed()) showInstalledSheet();
    }
  });
  return b;
}

// The chooser is the core's; the page only hears the prepared listing.
async function pickPackageFile(button, sheet) {
  button.disabled = true;
  const word = button.textContent;
  button.textContent = 'Checking\u2026';
  let listing;
  try {
    listing = await invoke('apps_pick_file', {});
  } catch (err) {
    sheet.close('refused');
    fileRefused(err);
    return;
  }
  if (listing && typeof listing === 'object') {
    sheet.close('picked');
    showInstallSheet(listing);
    return;
  }
  button.disabled = false;
  button.textContent = word;
}

// ---------------------------------------------------------------- which copy runs
// One of the owner's own apps, with his folder's copy and a store's: the
// sheet picks the one that runs. The store's copy comes through a prepared
// install that must take the folder's place; the folder's through the local
// apps' open.

// The two copies as every switcher names them; null when there is no other copy.
export function copyChoices(copies) {
  const c = copies || {};
  if (!text(c.folder) || (c.running !== 'folder' && c.running !== 'store')) return null;
  return {
    running: c.running,
    folder: `Your folder${text(c.folder_version) ? ` ${c.folder_version}` : ''}`,
    store: `${text(c.store_name) || 'App Store'}${text(c.store_version) ? ` ${c.store_version}` : ''}`,
    title: `Which copy runs: your folder's (${text(c.folder_shown) || c.folder}) or ${text(c.store_name) || 'the App Store'}'s; your saved data stays`,
  };
}

// Runs the other copy and resolves with the toast's words. A store copy that
// can't take the folder's place is refused with `refusal`; `before` runs once
// the switch is sure to be tried (a throw there stops it). No prepared
// install is left behind.
export async function switchAppCopy(id, copies, want, refusal, before = async () => {}) {
  const c = copies || {};
  if (want !== 'store') {
    await before();
    await invoke('apps_local_open', { path: c.folder, replace: true });
    return `Back to your folder's copy (${text(c.folder_shown) || c.folder}).`;
  }
  const listing = await invoke('apps_prepare', { id });
  const token = listing && typeof listing === 'object' ? text(listing.token) : '';
  try {
    if (!token || !listing.replaces_folder) throw new Error(refusal);
    await before();
    await invoke('apps_install', { token, replace: !!listing.key_change });
  } catch (err) {
    if (token) invoke('apps_cancel', { token }).catch(() => {});
    throw err;
  }
  return `${text(listing.name) || id} now runs ${text(c.store_name) || 'the App Store'}'s copy.`;
}

// The installed-apps sheet's rows of his own apps get "Which copy…"; an app
// run from his folder gets a row of its own. Returns the replies by app id.
function offerCopies(sheet, b) {
  const replies = new Map();
  const own = installed.filter((a) => a && (a.source === 'folder' || a.source === 'catalog'));
  for (const app of own) {
    invoke('apps_copies', { id: app.id }).then((copies) => {
      if (b.isClosed() || !copyChoices(copies)) return;
      replies.set(app.id, copies);
      let row = [...sheet.querySelectorAll('.installed-row')].find((r) => r.dataset.app === app.id);
      if (!row) {
        let list = sheet.querySelector('.installed-list');
        if (!list) {
          sheet.querySelector('[data-installed-none]')?.remove();
          sheet.querySelector('h3').insertAdjacentHTML('afterend', '<ul class="installed-list"></ul>');
          list = sheet.querySelector('.installed-list');
        }
        list.insertAdjacentHTML('beforeend', installedRowHTML(app));
        row = list.lastElementChild;
      }
      row.querySelector('.installed-acts').insertAdjacentHTML('afterbegin',
        `<button type="button" class="btn" data-copies="${esc(app.id)}">Which copy\u2026</button>`);
    }, () => {});
  }
  return replies;
}

function copyWord(copies, want) {
  return want === 'store' ? `Use ${text(copies.store_name) || 'App Store'} copy` : "Use your folder's copy";
}

export function copiesSheetHTML(app, copies) {
  const ch = copyChoices(copies);
  const name = text(app && app.name) || text(app && app.id);
  const option = (value, label, note) => `<label class="copy-choice"><input type="radio" name="copy" value="${value}"`
    + `${ch.running === value ? ' checked' : ''}><span><b>${esc(label)}</b>`
    + `${ch.running === value ? ' <span class="dim">(runs now)</span>' : ''}`
    + `${note ? `<span class="dim copy-where">${esc(note)}</span>` : ''}</span></label>`;
  return `<div class="store-sheet copies-sheet" role="dialog" aria-label="Which copy runs" title="${esc(ch.title)}">`
    + `<h3>${esc(`Which copy of ${name} runs`)}</h3>`
    + option('folder', ch.folder, text(copies.folder_shown) || text(copies.folder)) + option('store', ch.store, '')
    + '<p class="dim">Your saved data stays with either copy.</p><p class="sheet-error" role="alert" data-copy-error hidden></p>'
    + '<footer class="sheet-foot"><button type="button" class="btn" data-sheet-cancel>Cancel</button>'
    + `<button type="button" class="btn primary" data-copy-go disabled>${esc(copyWord(copies, ch.running))}</button></footer></div>`;
}

export function showCopiesSheet(app, copies) {
  const id = app.id;
  let busy = false;
  const b = openBackdrop(copiesSheetHTML(app, copies), null, { holds: () => busy });
  const go = b.shade.querySelector('[data-copy-go]');
  const said = b.shade.querySelector('[data-copy-error]');
  const running = copyChoices(copies).running;
  const chosen = () => b.shade.querySelector('input[name="copy"]:checked')?.value || running;
  b.shade.querySelector('[data-sheet-cancel]').addEventListener('click', () => { if (!busy) b.close('cancel'); });
  b.shade.querySelectorAll('input[name="copy"]').forEach((input) => input.addEventListener('change', () => {
    go.textContent = copyWord(copies, chosen());
    go.disabled = chosen() === running;
    said.hidden = true;
  }));
  b.shade.querySelector('input[name="copy"]:checked')?.focus();
  go.addEventListener('click', async () => {
    const want = chosen();
    if (busy || want === running) return;
    busy = true;
    go.disabled = true;
    go.textContent = 'Switching\u2026';
    said.hidden = true;
    try {
      const words = await switchAppCopy(id, copies, want, `${text(copies.store_name) || 'App Store'}'s copy can't take your folder's place here`);
      await refreshInstalled();
      paintInstalledCount();
      tellFrame(stateBefore(id));
      busy = false;
      b.close('switched');
      toast(words);
      document.dispatchEvent(new CustomEvent('tamlix-apps-changed'));
    } catch (err) {
      busy = false;
      said.textContent = errText(err);
      said.hidden = false;
      go.textContent = copyWord(copies, want);
      go.disabled = false;
      go.focus();
    }
  });
  return b;
}
