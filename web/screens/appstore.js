// The App Store page: the current store's own site in a frame served over
// zorvstore:, which reaches no command of ours (its key presses come up as
// "tamlix.keys/1" messages, its reviews as "tamlix.store/1" ones that this
// page sends on), and the installed apps the sidebar and the Apps page draw
// from.

import { invoke, esc, errText } from '../lib.js';
import { isStoreOrigin } from '../main/keys.js';

export const STORE_PROTOCOL = 'tamlix.store/1';

let installed = [];
let reading = null;
let again = false;
let pickCheck = null;
let frameListener = null;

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
  document.querySelectorAll('.store-sheet').forEach((n) => n.remove());
  document.body.classList.remove('store-mode');
  pickCheck = null;
}

// The frame's address for the rest of the page's address.
export function storeFrameSrc(sub) {
  const rest = String(sub || '').split('/').filter(Boolean).map(encodeURIComponent).join('/');
  return `zorvstore://store/${rest}`;
}

export function viewAppStore(sub = '', pick = 'store') {
  const key = typeof pick === 'string' && pick ? pick : 'store';
  const waiting = key === 'store' ? 'Opening the App Store…' : "Opening your company's store…";
  viewAppStore._pending = (root) => wireAppStore(root, key);
  // The frame stays out of sight until the stores say there is a store to show.
  return `<div class="appstore" data-pick="${esc(key)}"><p class="waiting" data-store-wait>${esc(waiting)}</p>`
    + `<iframe class="store-frame held" data-store-frame title="App Store" src="${esc(storeFrameSrc(sub))}"></iframe></div>`;
}

// Whether the stores reply names an App Store: an address, a site folder on
// this computer, or the build's own.
export function hasAppStore(reply) {
  return !!reply && [reply.store_url, reply.folder, reply.built_in].some((v) => typeof v === 'string' && v !== '');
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

// The page shows its own store: when the core's current one is another, it picks this one.
async function wireAppStore(root, key) {
  const box = root && root.querySelector ? root : document;
  const frame = box.querySelector('[data-store-frame]');
  const wait = box.querySelector('[data-store-wait]');
  document.body.classList.add('store-mode');
  if (frame) listenToFrame(frame, key);
  if (frame && wait) frame.addEventListener('load', () => wait.remove(), { once: true });
  const mine = {};
  pickCheck = mine;
  try {
    const reply = await invoke('stores_get', {});
    if (pickCheck !== mine) return;
    const appStore = box.querySelector('.appstore') || (frame && frame.parentElement);
    if (key === 'store' && !hasAppStore(reply) && appStore) {
      appStore.innerHTML = noStoreHTML();
      return;
    }
    if (frame) frame.classList.remove('held');
    if (!reply || reply.pick === key) return;
    await invoke('stores_pick', { pick: key });
    if (frame) frame.src = frame.src;
  } catch (err) {
    if (frame) frame.classList.remove('held');
    if (wait && key !== 'store') {
      wait.textContent = "You aren't signed in to this company's store on this computer any more. Add it again in "
        + 'Settings → Apps & stores.';
    } else if (wait) {
      wait.textContent = errText(err);
    }
  }
}
