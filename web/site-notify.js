// Site notifications. In the main window: the card that asks the owner
// whether a site in the drawer may show notifications. In the popup: the
// notices allowed sites show. In Settings: the sites he decided. Every text a
// site gives (its host, its tab's title, a notice) is escaped.

import { esc, errText, invoke as libInvoke, onCoreEvent, toast as libToast } from './lib.js';

const FINE_PRINT = "They come up in Dovrin's popup while its tab is open in the drawer (it can be in the background). "
  + 'Change it in Settings → Browser.';

export function askTitle(ask) {
  const host = String(ask?.host ?? '');
  return `${host || 'This site'} wants to show notifications`;
}

export function askCardHTML(ask) {
  return `<div class="site-ask-title">${esc(askTitle(ask))}</div>`
    + `<div class="site-ask-fine">${esc(FINE_PRINT)}</div>`
    + '<div class="site-ask-buttons"><button type="button" class="btn accent" data-allow="1">Allow</button>'
    + '<button type="button" class="btn" data-allow="0">Block</button></div>';
}

export function noticesHTML(list) {
  return (Array.isArray(list) ? list : []).map((n) => {
    const host = esc(n.host);
    const title = n.title ? `<div class="site-notice-title">${esc(n.title)}</div>` : '';
    const body = n.body ? `<div class="site-notice-body">${esc(n.body)}</div>` : '';
    return `<div class="site-notice" role="button" tabindex="0" data-id="${Number(n.id) || 0}" title="open ${host} in the drawer">`
      + `<div class="site-notice-head"><span class="site-notice-site">${host}</span>`
      + '<button type="button" class="site-notice-x" aria-label="dismiss">×</button></div>'
      + `${title}${body}</div>`;
  }).join('');
}

function originHost(origin) {
  try {
    return new URL(origin).host || origin;
  } catch {
    return origin;
  }
}

export function sitesBodyHTML(sites) {
  const entries = Object.entries(sites || {});
  if (!entries.length) return '<div class="dim">No site has asked yet.</div>';
  return entries.map(([origin, state]) => {
    const allowed = state === 'granted';
    return `<div class="site-row" title="${esc(origin)}"><span class="site-host">${esc(originHost(origin))}</span>`
      + `<span class="site-state">${allowed ? 'allowed' : 'blocked'}</span>`
      + `<button type="button" class="btn tiny" data-origin="${esc(origin)}" data-state="${allowed ? 'denied' : 'granted'}">${allowed ? 'Block' : 'Allow'}</button>`
      + `<button type="button" class="btn tiny" data-origin="${esc(origin)}" data-state="default">Remove</button></div>`;
  }).join('');
}

export function sitesSectionHTML() {
  return '<div class="field" id="siteNotifyField"><label>Site notifications</label>'
    + '<div class="hint">A site in the drawer can ask to show notifications. Allowed sites come up in the popup with the '
    + 'chime while their tab is open in the drawer, even in the background, and a click goes to that tab. Remove puts '
    + 'a site back to asking. Protected tabs never notify.</div>'
    + '<div id="siteNotifyBody"><span class="dim">reading…</span></div></div>';
}

export function wireSites(root, { invoke = libInvoke, toast = libToast } = {}) {
  const body = root.querySelector('#siteNotifyBody');
  if (!body) return;
  const read = () => invoke('site_notify_sites', {}).then(
    (sites) => { body.innerHTML = sitesBodyHTML(sites); },
    (e) => { body.textContent = errText(e); });
  body.addEventListener('click', async (ev) => {
    const b = ev.target.closest('button[data-origin]');
    if (!b) return;
    try {
      await invoke('site_notify_set', { origin: b.dataset.origin, state: b.dataset.state });
    } catch (e) {
      toast(errText(e));
    }
    read();
  });
  read();
}

// ---------------------------------------------------------------- main window card

let card = null;

function closeCard(id) {
  if (!card || (id !== undefined && Number(card.dataset.id) !== Number(id))) return;
  card.remove();
  card = null;
}

function showCard(ask, { invoke, toast }) {
  closeCard();
  if (!ask || typeof ask !== 'object') return;
  const el = document.createElement('div');
  el.className = 'browser-confirm site-ask overlay-surface';
  el.setAttribute('role', 'alertdialog');
  el.setAttribute('aria-label', askTitle(ask));
  el.dataset.id = String(Number(ask.id) || 0);
  el.innerHTML = askCardHTML(ask);
  el.addEventListener('click', async (ev) => {
    const b = ev.target.closest('button[data-allow]');
    if (!b) return;
    for (const x of el.querySelectorAll('button')) x.disabled = true;
    closeCard(ask.id);
    try {
      toast(String(await invoke('site_notify_decide', { id: Number(ask.id), allow: b.dataset.allow === '1' })));
    } catch (e) {
      toast(errText(e));
    }
  });
  const wrap = document.getElementById('dovrinComposerWrap');
  if (wrap && !wrap.closest('.browser-page')) wrap.parentElement.insertBefore(el, wrap);
  else document.body.appendChild(el);
  card = el;
}

function startMain(deps) {
  const pending = () => deps.invoke('site_notify_pending', {}).then(
    (ask) => { if (ask) showCard(ask, deps); else closeCard(); }, () => {});
  onCoreEvent('dovrin://site-notify-ask', (ev) => showCard(ev?.payload ?? ev, deps));
  onCoreEvent('dovrin://site-notify-settled', (ev) => closeCard(ev?.payload ?? ev));
  window.addEventListener('hashchange', () => setTimeout(pending, 300));
  pending();
}

// ---------------------------------------------------------------- popup notices

function startPopup(composer, { invoke, toast }) {
  let stack = null;
  const paint = (list) => {
    if (!Array.isArray(list) || !list.length) {
      if (stack) stack.remove();
      stack = null;
      return;
    }
    if (!stack || !stack.isConnected) {
      stack = document.createElement('div');
      stack.className = 'site-notices';
      composer.insertBefore(stack, composer.firstChild);
      stack.addEventListener('click', onClick);
      stack.addEventListener('keydown', (ev) => {
        if ((ev.key === 'Enter' || ev.key === ' ') && ev.target.classList?.contains('site-notice')) {
          ev.preventDefault();
          open(ev.target.dataset.id);
        }
      });
    }
    stack.innerHTML = noticesHTML(list);
  };
  const open = (id) => invoke('site_notice_open', { id: Number(id) }).catch((e) => toast(errText(e)));
  function onClick(ev) {
    const notice = ev.target.closest('.site-notice');
    if (!notice) return;
    if (ev.target.closest('.site-notice-x')) {
      invoke('site_notice_dismiss', { id: Number(notice.dataset.id) }).catch(() => {});
      return;
    }
    open(notice.dataset.id);
  }
  onCoreEvent('dovrin://site-notices', (ev) => paint(ev?.payload ?? ev));
  invoke('site_notices', {}).then(paint, () => {});
}

export function startSiteNotify(deps = {}) {
  const d = { invoke: deps.invoke || libInvoke, toast: deps.toast || libToast };
  const composer = document.getElementById('popupComposer');
  if (composer) startPopup(composer, d);
  else startMain(d);
}

if (typeof document !== 'undefined' && typeof window !== 'undefined' && !globalThis.__tamlixNoAutostart) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => startSiteNotify(), { once: true });
  else startSiteNotify();
}
