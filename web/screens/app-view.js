// The page of one installed app: a slim bar over the stage. The app itself is
// a native view the core lays over the stage; this page only measures the
// stage, tells the core where the view belongs, puts it away whenever
// something covers the stage or the owner leaves, and reacts to its end.

import { invoke, esc, errText, onCoreEvent, toast, isWindows, $ } from '../lib.js';
import { loaded, optional } from '../optional.js';
import { copyChoices, installedApps, refreshInstalled, switchAppCopy } from './appstore.js';
import { appsKnown, submitButtonWords } from './apps.js';

export const OCCLUDERS = '.submit-shade, .share-shade, .ps-host, .quickopen, .dial-menu, .ctx-menu, .rename-panel, .leavehq, .dl-menu, '
  + '.tour-card, .browser-lock-pop, .site-ask, #toast.show, .update-notice, .update-sheet';
const SYNC_MS = 200;

// The app page on screen, one at a time.
let mounted = null;
// Every view call waits for the one before it: the core runs them side by
// side, and a hide must never overtake the show it follows.
let line = Promise.resolve();

function viewCall(cmd, args) {
  const call = line.then(() => invoke(cmd, args));
  line = call.catch(() => {});
  return call;
}

const text = (v) => (typeof v === 'string' ? v : '');
// Only a plain colour reaches a style: the value comes from the app's package.
const isColour = (v) => typeof v === 'string' && /^#[0-9a-f]{6}$/i.test(v);

// The switch between the owner's folder copy and the store's; "" when there is no other copy.
export function copiesHTML(copies) {
  const ch = copyChoices(copies);
  if (!ch) return '';
  return `<select class="av-copies" aria-label="which copy runs" title="${esc(ch.title)}">`
    + `<option value="folder"${ch.running === 'folder' ? ' selected' : ''}>${esc(ch.folder)}</option>`
    + `<option value="store"${ch.running === 'store' ? ' selected' : ''}>${esc(ch.store)}</option></select>`;
}

// What the stage says when the page engine stopped opening app pages.
export function stuckHTML(name, windows) {
  const head = `<p><b>${esc(name)}</b> didn't load. Tamlix's page engine has stopped opening new pages.</p>`;
  if (windows) {
    return `<div class="av-stuck">${head}<p>Restart Tamlix to start it fresh: your conversation, tabs and what you were typing are kept.</p>`
      + '<button type="button" class="btn" data-av-again>Try again</button> '
      + '<button type="button" class="btn" data-av-restart>Restart Tamlix</button></div>';
  }
  return `<div class="av-stuck">${head}<p>Quit Tamlix and open it again to start it fresh: your conversation and tabs are kept.</p>`
    + '<button type="button" class="btn" data-av-again>Try again</button></div>';
}

// The stage box ends `gap` points above the update notice, unless that leaves
// it under `least` points tall.
export function clearOfNotice(box, notice, gap = 8, least = 240) {
  if (!box || !notice) return box;
  const bottom = Math.floor(notice.top - gap);
  if (bottom - box.top < least) return box;
  return { left: box.left, top: box.top, width: box.width, height: Math.min(box.height, bottom - box.top) };
}

// The box never starts above the bar's foot, so Back and Close stay clickable.
export function belowBar(box, bar) {
  if (!box || !bar) return box;
  const foot = Math.ceil(bar.bottom);
  if (box.top >= foot) return box;
  const height = Math.max(0, box.top + box.height - foot);
  return { left: box.left, top: foot, width: box.width, height };
}

function overlaps(a, b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

function boxOf(el) {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, bottom: r.bottom };
}

function visibleBox(el) {
  if (el.hidden) return null;
  const style = getComputedStyle(el);
  if (style.visibility === 'hidden' || style.display === 'none' || style.opacity === '0') return null;
  const b = boxOf(el);
  return b.width >= 1 && b.height >= 1 ? b : null;
}

function stageBox(m) {
  let box = boxOf(m.stage);
  const notice = document.querySelector('.update-notice');
  const nb = notice ? visibleBox(notice) : null;
  if (nb && overlaps(box, nb)) box = clearOfNotice(box, nb);
  const bar = m.root.querySelector('.av-bar');
  if (bar) box = belowBar(box, boxOf(bar));
  return box;
}

function rectOf(box) {
  if (!box || box.width < 1 || box.height < 1) return null;
  return { x: Math.round(box.left), y: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height) };
}

function covered(box) {
  for (const el of document.querySelectorAll(OCCLUDERS)) {
    const b = visibleBox(el);
    if (b && overlaps(box, b)) return true;
  }
  return false;
}

function sync(m) {
  if (!m.alive || m.opening || !document.contains(m.stage)) return;
  const box = stageBox(m);
  const rect = rectOf(box);
  const wanted = !!rect && !covered(box) && !document.hidden;
  if (m.ended) {
    if (!wanted) m.ended = false;
    return;
  }
  if (!wanted) {
    if (m.shown) {
      m.shown = false;
      m.last = null;
      viewCall('apps_view_hide', { id: m.id, close: false }).catch(() => {});
    }
    return;
  }
  m.stage.querySelector('.av-opening')?.remove();
  const key = `${rect.x},${rect.y},${rect.width},${rect.height}`;
  if (!m.shown) {
    m.shown = true;
    m.last = key;
    viewCall('apps_view_show', { id: m.id, rect, path: null }).catch(() => {});
  } else if (key !== m.last) {
    m.last = key;
    viewCall('apps_view_bounds', { id: m.id, rect }).catch(() => {});
  }
}

function stop(m) {
  if (!m.alive) return;
  m.alive = false;
  for (const undo of m.undo) {
    try { undo(); } catch { /* already gone */ }
  }
  m.undo = [];
}

function appEntry(id) {
  const find = (list) => (Array.isArray(list) ? list : []).find((a) => a && a.id === id) || null;
  return find(installedApps()) || find(appsKnown());
}

// The words on the submission chip for a state of the store's.
const SUBMISSION_WORDS = {
  uploading: 'Uploading', checking: 'Being checked', 'checks-failed': "Didn't pass the checks", failed: 'Upload failed',
  expired: 'Upload expired', withdrawn: 'Withdrawn', 'in-review': 'In review', 'changes-requested': 'Changes needed',
  approved: 'Approved', rejected: 'Turned down', superseded: 'Replaced by a newer copy', refused: 'Refused as a near-copy',
  appealed: 'Appealed', unknown: 'Sent',
};

// The chip of this app's latest submission (the list is newest first), its
// message as the title; "" when it was never sent.
export function submissionChipHTML(submissions, id) {
  const latest = (Array.isArray(submissions) ? submissions : [])
    .find((s) => s && typeof s === 'object' && s.app && s.app.id === id);
  if (!latest) return '';
  const state = text(latest.state);
  const live = state === 'approved' && latest.live && typeof latest.live === 'object';
  const words = live ? 'Live' : (SUBMISSION_WORDS[state] || state || 'Sent');
  const message = text(latest.message).trim();
  return `<span class="av-chip" data-state="${esc(state)}"${message ? ` title="${esc(message)}"` : ''}>${esc(words)}</span>`;
}

function submitButtonHTML(entry) {
  const b = submitButtonWords(entry);
  if (!b) return '';
  return `<button type="button" class="btn av-submit"${b.tip ? ` title="${esc(b.tip)}"` : ''}>${b.words}</button>`;
}

function barHTML(id, entry) {
  const name = text(entry && entry.name) || id;
  const icon = entry && text(entry.icon_url).startsWith('zorvapp://')
    ? `<img class="av-icon" alt="" src="${esc(entry.icon_url)}">` : '';
  const help = entry && Array.isArray(entry.docs) && entry.docs.length
    ? '<button type="button" class="btn av-help">Help</button>' : '';
  return '<div class="av-bar">'
    + '<a class="av-back" href="#/apps" title="all your apps">\u2039 Apps</a>'
    + `${icon}<span class="av-name">${esc(name)}</span>`
    + '<span class="av-tools">'
    + '<button type="button" class="btn av-load-build" hidden title="a newer build is ready in its folder; the one you\'re playing stays until you load it (your saved data stays)">Load new build</button>'
    + `<span class="av-copy-slot"></span><span class="av-chip-slot"></span>${help}<span class="av-share-slot"></span><span class="av-submit-slot"></span>`
    + '<button type="button" class="btn av-pop" title="open it in a window of its own">Its own window</button>'
    + '</span>'
    + '<button type="button" class="btn av-close" title="quit the app">Close</button>'
    + '</div>';
}

// Puts the app's view away before another page shows.
export function leaveAppView() {
  const m = mounted;
  if (!m) return;
  mounted = null;
  stop(m);
  // Once around the line, so a call waiting in it cannot keep the app over
  // the next page, and once in it, for a show still on its way.
  invoke('apps_view_hide', { id: null, close: false }).catch(() => {});
  viewCall('apps_view_hide', { id: null, close: false }).catch(() => {});
}

function wire(m) {
  const { root, id } = m;
  root.querySelector('.av-close')?.addEventListener('click', () => {
    stop(m);
    viewCall('apps_view_hide', { id, close: true }).catch(() => {});
    location.hash = '#/apps';
  });
  root.querySelector('.av-pop')?.addEventListener('click', () => {
    stop(m);
    viewCall('apps_pop_out', { id }).then(() => { location.hash = '#/apps'; }, (err) => toast(errText(err)));
  });
  root.querySelector('.av-help')?.addEventListener('click', () => {
    const entry = appEntry(id);
    const doc = entry && Array.isArray(entry.docs) ? entry.docs[0] : null;
    const rect = rectOf(stageBox(m));
    if (!doc || !rect) return;
    viewCall('apps_view_show', { id, rect, path: text(doc.path) }).catch((err) => toast(errText(err)));
  });
  const tools = root.querySelector('.av-tools');
  tools?.addEventListener('wheel', (e) => {
    if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) {
      tools.scrollLeft += e.deltaY;
      e.preventDefault();
    }
  }, { passive: false });
  wireLoadBuild(m);
  wireShare(m);
  wireSubmit(m);
  invoke('apps_copies', { id }).then((copies) => {
    const slot = root.querySelector('.av-copy-slot');
    if (!slot || !m.alive) return;
    slot.innerHTML = copiesHTML(copies);
    slot.querySelector('.av-copies')?.addEventListener('change', (e) => switchCopy(m, copies, e.target.value));
  }).catch(() => {});
}

// An app run from the owner's folder: a newer build waits there until he loads it.
function wireLoadBuild(m) {
  const { root, id } = m;
  const button = root.querySelector('.av-load-build');
  if (!button) return;
  const show = (waiting) => { if (m.alive) button.hidden = waiting !== true; };
  invoke('apps_local_waiting', { id }).then(show, () => {});
  m.undo.push(onCoreEvent('dovrin://app-build-waiting', (e) => {
    const p = (e && e.payload) || {};
    if (p.id === id) show(p.waiting);
  }));
  button.addEventListener('click', () => {
    button.disabled = true;
    invoke('apps_local_load_build', { id }).then((loaded) => {
      button.hidden = true;
      toast(loaded === true ? 'Loaded the new build.' : 'This is the newest build already.');
    }, (err) => {
      toast(`The new build didn't load; you're still on the one you had: ${errText(err)}`);
    }).then(() => { button.disabled = false; });
  });
}

// The submit button and the submission chip: drawn from the list entry and
// the saved submissions, and again whenever the submissions change. Both are
// there only when the app can be submitted and the Submit sheet has loaded.
function wireSubmit(m) {
  const { root, id } = m;
  const chipSlot = root.querySelector('.av-chip-slot');
  const buttonSlot = root.querySelector('.av-submit-slot');
  if (!chipSlot || !buttonSlot) return;
  let submissions = null;
  const draw = () => {
    if (!m.alive) return;
    const entry = appEntry(id);
    const sheet = loaded('submit-sheet');
    const can = !!(entry && entry.submittable && sheet && typeof sheet.openSubmitSheet === 'function');
    const button = can ? submitButtonHTML(entry) : '';
    const chip = can && submissions ? submissionChipHTML(submissions, id) : '';
    if (buttonSlot.innerHTML !== button) buttonSlot.innerHTML = button;
    if (chipSlot.innerHTML !== chip) chipSlot.innerHTML = chip;
  };
  // A failed read leaves the chip as it was.
  const read = () => Promise.all([
    invoke('submit_state', { refresh: false }).then((s) => {
      if (s && Array.isArray(s.submissions)) submissions = s.submissions;
    }, () => {}),
    refreshInstalled().catch(() => {}),
  ]).then(draw);
  buttonSlot.addEventListener('click', (e) => {
    if (!e.target.closest('.av-submit')) return;
    const sheet = loaded('submit-sheet');
    if (sheet && typeof sheet.openSubmitSheet === 'function') sheet.openSubmitSheet(id);
  });
  m.undo.push(onCoreEvent('dovrin://submissions-changed', read));
  optional('submit-sheet').then(draw);
  draw();
  read();
}

// "Share privately" on the bar when the app may be shared and the share
// sheet's module has loaded.
function wireShare(m) {
  const { root, id } = m;
  const slot = root.querySelector('.av-share-slot');
  if (!slot) return;
  const draw = () => {
    if (!m.alive) return;
    const entry = appEntry(id);
    const sheet = loaded('share-sheet');
    const html = entry && entry.shareable && sheet && typeof sheet.openShareSheet === 'function'
      ? '<button type="button" class="btn av-share" title="send it to a few people you pick">Share privately</button>' : '';
    if (slot.innerHTML !== html) slot.innerHTML = html;
  };
  slot.addEventListener('click', (e) => {
    if (!e.target.closest('.av-share')) return;
    const sheet = loaded('share-sheet');
    if (sheet && typeof sheet.openShareSheet === 'function') sheet.openShareSheet(id, { invoke, toast });
  });
  optional('share-sheet').then(draw);
  draw();
}

// Runs the other copy of the app: its page stops and its view goes before the switch.
async function switchCopy(m, copies, want) {
  const { root, id } = m;
  try {
    const words = await switchAppCopy(id, copies, want,
      "the App Store's copy can't take this one's place here; get it from the App Store", async () => {
        stop(m);
        await viewCall('apps_view_hide', { id, close: true });
      });
    await refreshInstalled().catch(() => null);
    document.dispatchEvent(new CustomEvent('tamlix-apps-changed'));
    toast(words);
  } catch (err) {
    toast(`Couldn't switch: ${errText(err)}`);
  }
  if (document.contains(root)) {
    root.innerHTML = viewApp(id, null);
    viewApp._pending(root);
  }
}

function mount(root, id, path) {
  leaveAppView();
  const stage = root.querySelector('.av-stage');
  if (!stage) return;
  const m = { id, root, stage, shown: false, last: null, alive: true, opening: true, ended: false, undo: [] };
  mounted = m;
  const run = () => sync(m);
  // An ended view is made anew once the main window is in front of him
  // again, never behind a window he closed or covered.
  const back = async () => {
    if (!m.alive || document.hidden || !m.ended) return;
    const front = await invoke('main_in_front').then((v) => v === true, () => false);
    if (!m.alive || !m.ended || !front) return;
    m.ended = false;
    run();
  };
  const observer = new ResizeObserver(run);
  observer.observe(stage);
  const timer = setInterval(run, SYNC_MS);
  window.addEventListener('resize', run);
  window.addEventListener('focus', back);
  document.addEventListener('visibilitychange', back);
  m.undo.push(() => observer.disconnect(), () => clearInterval(timer), () => window.removeEventListener('resize', run),
    () => window.removeEventListener('focus', back), () => document.removeEventListener('visibilitychange', back));
  const listen = (name, handler) => m.undo.push(onCoreEvent(name, handler));
  listen('dovrin://main-window-back', back);
  listen('dovrin://app-view-ended', (e) => {
    const p = (e && e.payload) || {};
    if (p.id !== id) return;
    m.shown = false;
    m.last = null;
    // An end for a view made anew follows the plain end of the old one.
    m.ended = !p.again;
  });
  listen('dovrin://app-view-stuck', (e) => {
    const p = (e && e.payload) || {};
    if (p.id !== id) return;
    m.shown = false;
    m.last = null;
    m.ended = true;
    stage.querySelector('.av-stuck')?.remove();
    const name = root.querySelector('.av-name')?.textContent || id;
    stage.insertAdjacentHTML('beforeend', stuckHTML(name, isWindows()));
    stage.querySelector('[data-av-again]')?.addEventListener('click', () => {
      stage.querySelector('.av-stuck')?.remove();
      m.ended = false;
      run();
    });
    stage.querySelector('[data-av-restart]')?.addEventListener('click', () => {
      invoke('apps_restart_engine', {}).catch((err) => toast(errText(err)));
    });
  });
  wire(m);
  const rect = rectOf(stageBox(m));
  viewCall('apps_view_show', { id, rect: rect || { x: 0, y: 0, width: 1, height: 1 }, path: path || null }).then((info) => {
    if (!m.alive) return;
    m.opening = false;
    if (rect) {
      m.shown = true;
      m.last = `${rect.x},${rect.y},${rect.width},${rect.height}`;
    }
    const name = text(info && info.name) || id;
    const nameEl = root.querySelector('.av-name');
    if (nameEl) nameEl.textContent = name;
    if (info && isColour(info.background)) stage.style.background = info.background;
    const crumb = $('#crumb');
    if (crumb) crumb.innerHTML = `<span class="p">dovrin</span> \u276F apps \u276F ${esc(name.toLowerCase())}`;
    run();
  }, (err) => {
    if (!m.alive) return;
    stop(m);
    const opening = stage.querySelector('.av-opening');
    if (opening) opening.textContent = errText(err);
    else stage.insertAdjacentHTML('beforeend', `<p class="av-error">${esc(errText(err))}</p>`);
  });
}

// The page of the app with this id, at a path inside it or at its entry.
export function viewApp(id, path) {
  const appId = text(id);
  const entry = appEntry(appId);
  const background = entry && isColour(entry.background) ? ` style="background:${entry.background}"` : '';
  viewApp._pending = (root) => mount(root, appId, path || null);
  return `<div class="appview" data-app="${esc(appId)}">${barHTML(appId, entry)}`
    + `<div class="av-stage"${background}><p class="av-opening">Opening\u2026</p></div></div>`;
}
