// Web extensions for the browser drawer: the Settings section that lists,
// adds, turns on and off and removes them, and the drawer head's one
// Extensions button, whose menu lists the password keeper first and then the
// extensions that are on.

import { hostOf } from './browser-tessmoor.js';
import { esc, errText, invoke as libInvoke, onCoreEvent, toast as libToast } from './lib.js';

export const STORE_HOST = 'chromewebstore.google.com';
export const OLD_STORE_HOST = 'chrome.google.com';
export const STORE_CATEGORY = 'https://chromewebstore.google.com/category/extensions';
export const UBOL_ID = 'ublock-origin-lite';
export const OKTA_ID = 'okta-browser-plugin';
// WebKit may say an extension loaded before the command that changed it answers.
export const REREAD_MS = 1500;
const BROWSE_WAIT_MS = 350;
const MENU_MIN_HEIGHT = 120;

const STORE_ID = /^[a-p]{32}$/;

const payloadOf = (m) => (m && typeof m === 'object' && 'payload' in m ? m.payload : m);

// The store id a pasted text names: a bare id, or a listing's address on
// either store host (the scheme in any case).
export function storeIdFromUrl(text) {
  const t = String(text ?? '').trim();
  if (STORE_ID.test(t)) return t;
  const scheme = /^https?:\/\//i.exec(t);
  if (!scheme) return null;
  const rest = t.slice(scheme[0].length).split(/[?#]/)[0];
  const slash = rest.indexOf('/');
  if (slash < 0) return null;
  const host = rest.slice(0, slash).toLowerCase();
  const path = rest.slice(slash + 1);
  let after;
  if (host === STORE_HOST && path.startsWith('detail/')) after = path.slice('detail/'.length);
  else if (host === OLD_STORE_HOST && path.startsWith('webstore/detail/')) after = path.slice('webstore/detail/'.length);
  else return null;
  return after.split('/').find((piece) => STORE_ID.test(piece)) || null;
}

// "off", "on", "didn't load" or "starting…".
export function extensionState(ext, popups = true) {
  if (!ext.enabled) return 'off';
  if (ext.loaded || popups === false) return 'on';
  if (Array.isArray(ext.errors) && ext.errors.length) return "didn't load";
  return 'starting\u2026';
}

const list = (v) => (Array.isArray(v) ? v.map(String) : []);

function iconHTML(ext, size) {
  const src = String(ext.icon || '');
  return src.startsWith('data:image/')
    ? `<img class="ext-icon" src="${esc(src)}" width="${size}" height="${size}" alt="">`
    : `<span class="ext-icon" aria-hidden="true"></span>`;
}

export function extensionRowHTML(ext, popups = true, confirming = '') {
  const id = esc(ext.id);
  const errors = list(ext.errors);
  const asks = list(ext.permissions);
  const withheld = list(ext.withheld);
  const lines = [];
  if (ext.description) lines.push(`<div class="hint">${esc(ext.description)}</div>`);
  if (ext.enabled && errors.length) lines.push(`<div class="hint ext-errors">WebKit says: ${esc(errors.slice(0, 3).join('; '))}</div>`);
  if (asks.length) lines.push(`<div class="hint">Asks for: ${esc(asks.join(', '))}</div>`);
  if (withheld.length) lines.push(`<div class="hint">Not given: ${esc(withheld.join(', '))}</div>`);
  const buttons = [];
  if (ext.hasOptions)
    buttons.push(`<button type="button" class="btn tiny" data-ext-act="options" data-id="${id}"${ext.loaded ? '' : ' disabled'}>Settings</button>`);
  buttons.push(`<button type="button" class="btn tiny" data-ext-act="enable" data-id="${id}">${ext.enabled ? 'Turn off' : 'Turn on'}</button>`);
  buttons.push(`<button type="button" class="btn tiny" data-ext-act="remove" data-id="${id}">${confirming === ext.id ? 'Remove for good?' : 'Remove'}</button>`);
  return `<div class="ext-row" data-ext="${id}"><div class="ext-line">${iconHTML(ext, 20)}`
    + `<b class="ext-name">${esc(ext.name || ext.id)}</b> <span class="ext-version">${esc(ext.version || '')}</span>`
    + ` <span class="ext-state">${esc(extensionState(ext, popups))}</span></div>`
    + `${lines.join('')}<div class="ext-buttons">${buttons.join('')}</div></div>`;
}

// The ways to add one; `busy` names the source whose button is working.
export function sourcesHTML(extensions, busy = '') {
  const has = (id) => extensions.some((e) => e.id === id);
  const getting = 'Getting it\u2026';
  const button = (source, label, primary = false) =>
    `<button type="button" class="btn tiny${primary ? ' primary' : ''}" data-ext-source="${source}"${busy ? ' disabled' : ''}>`
    + `${busy === source ? getting : label}</button>`;
  return '<div class="ext-sources">'
    + `<div class="ext-buttons">${button('browse', 'Browse the Chrome Web Store')}</div>`
    + '<form class="ext-paste" autocomplete="off"><input type="text" id="browserExtUrl" spellcheck="false"'
    + ' placeholder="or paste a Chrome Web Store link" aria-label="a Chrome Web Store link">'
    + `${button('store', 'Add', true)}</form>`
    + '<div class="ext-buttons">'
    + button('ubol', has(UBOL_ID) ? 'Update uBlock Origin Lite' : 'Get uBlock Origin Lite')
    + button('okta', has(OKTA_ID) ? 'Update Okta Browser Plugin' : 'Get Okta Browser Plugin')
    + button('pick', 'Add from a folder, .zip or .crx&hellip;')
    + '</div></div>';
}

export function extensionsBodyHTML(value, { confirming = '', busy = '' } = {}) {
  const v = value || {};
  if (v.supported === false) return `<div class="hint ext-reason">${esc(v.reason || 'Not available on this computer.')}</div>`;
  const extensions = Array.isArray(v.extensions) ? v.extensions : [];
  const rows = extensions.length
    ? extensions.map((e) => extensionRowHTML(e, v.popups !== false, confirming)).join('')
    : '<div class="hint ext-none">None yet.</div>';
  return `<div class="ext-list">${rows}</div>${sourcesHTML(extensions, busy)}`;
}

export function extensionsSectionHTML() {
  return '<div class="field" id="extensionsField"><label>Browser extensions</label>'
    + '<div class="hint">Web extensions run in the browser drawer\'s tabs only, never in the rest of Tamlix, and never in a protected tab.</div>'
    + '<div id="browserExtBody">reading&hellip;</div></div>';
}

export function storeToast(answer) {
  const a = answer || {};
  const name = a.name || 'The extension';
  const limits = list(a.limits);
  return limits.length
    ? { text: `${name} is in. Won't work here: ${limits.join('; ')}.`, ms: 5000 }
    : { text: `${name} is in: it runs in the browser drawer's tabs.`, ms: 3500 };
}

export const NOT_A_STORE_LINK = "Extensions: that isn't a Chrome Web Store link. A listing's address looks like "
  + `https://${STORE_HOST}/detail/its-name/ and its 32-letter id.`;

// One listener for the window's life paints whichever Settings page is mounted.
let mounted = null;
let listening = false;

export function wireExtensions(root, { invoke = libInvoke, toast = libToast, listen = onCoreEvent } = {}) {
  const body = root.querySelector('#browserExtBody');
  if (!body) return () => {};
  let value = null;
  let confirming = '';
  let busy = '';
  let reread = 0;
  const paint = (v) => {
    if (v && typeof v === 'object' && 'supported' in v) value = v;
    const typed = body.querySelector('#browserExtUrl')?.value || '';
    body.innerHTML = extensionsBodyHTML(value, { confirming, busy });
    const field = body.querySelector('#browserExtUrl');
    if (field) field.value = typed;
  };
  const read = () => invoke('browser_extensions', {}).then(paint, (e) => {
    if (!value) body.textContent = `Extensions: ${errText(e)}`;
  });
  const later = () => {
    clearTimeout(reread);
    reread = setTimeout(() => { if (body.isConnected) read(); }, REREAD_MS);
  };
  // A command that changes the list: paint its answer, and read once more a while later.
  const run = async (cmd, args) => {
    try {
      const answer = await invoke(cmd, args);
      paint(answer);
      later();
      return { ok: true, answer };
    } catch (e) {
      toast(`Extensions: ${errText(e)}`);
      read();
      return { ok: false };
    }
  };
  const source = async (kind) => {
    if (busy) return;
    if (kind === 'browse') {
      location.hash = '#/browser';
      setTimeout(() => window.dispatchEvent(new CustomEvent('tamlix:open-in-drawer', { detail: { url: STORE_CATEGORY } })),
        BROWSE_WAIT_MS);
      return;
    }
    if (kind === 'store') {
      const typed = body.querySelector('#browserExtUrl')?.value || '';
      if (!storeIdFromUrl(typed)) { toast(NOT_A_STORE_LINK); return; }
      busy = 'store';
      paint();
      const done = await run('browser_extension_from_store', { url: typed.trim() });
      busy = '';
      if (done.ok) {
        const said = storeToast(done.answer);
        toast(said.text, said.ms);
        const field = body.querySelector('#browserExtUrl');
        if (field) field.value = '';
      }
      read();
      return;
    }
    if (kind === 'ubol' || kind === 'okta') {
      busy = kind;
      paint();
      const done = await run(kind === 'ubol' ? 'browser_extension_get_ubol' : 'browser_extension_get_okta', {});
      busy = '';
      paint();
      if (done.ok) toast(kind === 'ubol' ? 'uBlock Origin Lite is in: it blocks ads in the browser drawer'
        : 'The Okta Browser Plugin is in: sign in to Okta in the browser drawer');
      return;
    }
    if (kind === 'pick') {
      let path = null;
      try {
        path = await invoke('browser_extension_pick', {});
      } catch (e) {
        toast(`Extensions: ${errText(e)}`);
        return;
      }
      if (!path) return;
      const done = await run('browser_extension_install', { path });
      if (done.ok) toast('Extension added');
    }
  };
  const onClick = (ev) => {
    const src = ev.target.closest('[data-ext-source]');
    if (src && body.contains(src)) {
      ev.preventDefault();
      source(src.dataset.extSource);
      return;
    }
    const b = ev.target.closest('button[data-ext-act]');
    if (!b || !body.contains(b) || !value) return;
    const id = b.dataset.id;
    const ext = (value.extensions || []).find((e) => e.id === id);
    if (!ext) return;
    const act = b.dataset.extAct;
    if (act === 'remove' && confirming !== id) {
      confirming = id;
      paint();
      return;
    }
    confirming = '';
    if (act === 'remove') run('browser_extension_remove', { id });
    else if (act === 'enable') run('browser_extension_enable', { id, enabled: !ext.enabled });
    else if (act === 'options') invoke('browser_extension_options', { id }).catch((e) => toast(`Extensions: ${errText(e)}`));
  };
  const onSubmit = (ev) => {
    if (!ev.target.closest('.ext-paste')) return;
    ev.preventDefault();
    source('store');
  };
  body.addEventListener('click', onClick);
  body.addEventListener('submit', onSubmit);
  mounted = { body, paint };
  if (!listening) {
    listening = true;
    listen('dovrin://browser-extensions', (m) => {
      if (mounted && mounted.body.isConnected) mounted.paint(payloadOf(m));
    });
  }
  read();
  return () => {
    clearTimeout(reread);
    body.removeEventListener('click', onClick);
    body.removeEventListener('submit', onSubmit);
    if (mounted?.body === body) mounted = null;
  };
}

// ---------------------------------------------------------------- the drawer's Extensions button

const collator = typeof Intl !== 'undefined' ? new Intl.Collator(undefined, { sensitivity: 'base' }) : null;
const byName = (a, b) => (collator ? collator.compare(String(a.name || ''), String(b.name || ''))
  : String(a.name || '').localeCompare(String(b.name || '')));

// The keeper's grey note in the menu, from its look.
export function keeperNote(look, host) {
  if (look.busy) return 'signing in\u2026';
  const on = host ? ` for ${host}` : '';
  const logins = Array.isArray(look.logins) ? look.logins : [];
  if (logins.length === 1) return `sign in as ${logins[0].label}`;
  if (logins.length > 1) return `${logins.length} logins${on}`;
  return `no login${on}`;
}

export function extensionsMenuHTML(value, keeper = null) {
  const v = value || {};
  const all = Array.isArray(v.extensions) ? v.extensions : [];
  const on = all.filter((e) => e.enabled).sort(byName);
  const rows = [];
  if (keeper && !keeper.look.hidden)
    rows.push(`<button type="button" class="dl-menu-item ext-keeper${keeper.look.lit ? ' lit' : ''}" data-ext-menu="keeper">`
      + `<span>${keeper.icon || ''}tessmoor</span><span class="dl-menu-hint">${esc(keeperNote(keeper.look, keeper.host))}</span></button>`);
  for (const e of on) {
    const label = `<span>${iconHTML(e, 14)}${esc(e.name || e.id)}</span>`;
    rows.push(e.hasAction && v.popups !== false
      ? `<button type="button" class="dl-menu-item" data-ext-menu="action" data-id="${esc(e.id)}">${label}</button>`
      : `<div class="dl-menu-item ext-passive">${label}<span class="dl-menu-hint">runs in the pages</span></div>`);
  }
  if (!rows.length) rows.push('<div class="dl-menu-head">No extensions yet.</div>');
  const off = all.length - on.length;
  return '<div class="dl-menu-head">Extensions</div>' + rows.join('') + '<div class="dl-menu-divider"></div>'
    + '<button type="button" class="dl-menu-item" data-ext-menu="manage"><span>Manage extensions&hellip;</span>'
    + `${off > 0 ? `<span class="dl-menu-hint">${off} turned off</span>` : ''}</button>`;
}

// Brings Settings' browser page up and its extensions section into view.
export function showExtensionSettings() {
  location.hash = '#/settings/browser';
  const until = Date.now() + 3000;
  const look = () => {
    const field = document.getElementById('extensionsField');
    if (field) { field.scrollIntoView({ block: 'start' }); return; }
    if (Date.now() < until) setTimeout(look, 50);
  };
  setTimeout(look, 0);
}

const wholeRect = (r) => ({ x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) });

// Wires the Extensions button; `keeper` is the keeper menu's handle (its
// look, and opening its own menu under the same button), `addButton` the
// head's "Add to Tamlix" for a store listing on screen.
export function wireExtensionsButton(button, { keeper = null, keyIcon = '', page = () => '', addButton = null,
  invoke = libInvoke, toast = libToast, listen = onCoreEvent, manage = showExtensionSettings } = {}) {
  let value = null;
  let menu = null;
  let adding = '';
  const look = () => (keeper ? keeper.look() : { hidden: true, lit: false, busy: false, title: '', logins: [] });
  const host = () => hostOf(page() || '');
  const paintAdd = () => {
    if (!addButton) return;
    addButton.hidden = !(value && value.supported === true && storeIdFromUrl(page() || ''));
    if (!adding) addButton.textContent = 'Add to Tamlix';
  };
  const paint = () => {
    const l = look();
    button.classList.toggle('lit', !l.hidden && l.lit);
    button.classList.toggle('busy', !l.hidden && l.busy);
    button.title = !l.hidden && l.title ? `extensions \u00b7 ${l.title}` : 'extensions';
    if (menu) draw();
    paintAdd();
  };
  const close = () => { menu?.remove(); menu = null; };
  const draw = () => {
    if (menu) menu.innerHTML = extensionsMenuHTML(value, keeper ? { look: look(), host: host(), icon: keyIcon } : null);
  };
  const read = () => invoke('browser_extensions', {}).then((v) => { value = v; paint(); }, () => {});
  const open = () => {
    close();
    menu = document.createElement('div');
    menu.className = 'dl-menu overlay-surface ext-menu';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', 'extensions');
    const r = button.getBoundingClientRect();
    menu.style.position = 'fixed';
    menu.style.top = `${Math.round(r.bottom + 6)}px`;
    menu.style.right = `${Math.max(8, Math.round(window.innerWidth - r.right))}px`;
    menu.style.bottom = 'auto';
    menu.style.maxHeight = `${Math.max(MENU_MIN_HEIGHT, Math.round(window.innerHeight - r.bottom - 14))}px`;
    menu.style.overflowY = 'auto';
    document.body.appendChild(menu);
    draw();
    read();
    menu.addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-ext-menu]');
      if (!b) return;
      const act = b.dataset.extMenu;
      if (act === 'keeper') { close(); keeper?.open(); return; }
      if (act === 'manage') { close(); manage(); return; }
      if (act === 'action') {
        const rect = wholeRect(button.getBoundingClientRect());
        close();
        invoke('browser_extension_action', { id: b.dataset.id, rect }).catch((e) => toast(`browser: ${errText(e)}`));
      }
    });
  };
  const onClick = () => {
    if (menu || keeper?.isOpen()) {
      close();
      keeper?.close();
    } else {
      open();
    }
  };
  const onKey = (ev) => { if (ev.key === 'Escape') close(); };
  const onPress = (ev) => { if (menu && !menu.contains(ev.target) && !button.contains(ev.target)) close(); };
  const onAdd = async () => {
    if (adding) return;
    const url = page() || '';
    adding = url;
    addButton.textContent = 'Adding\u2026';
    try {
      const said = storeToast(await invoke('browser_extension_from_store', { url }));
      toast(said.text, said.ms);
      addButton.textContent = 'Added';
      setTimeout(() => { adding = ''; paintAdd(); }, 2500);
    } catch (e) {
      toast(`Extensions: ${errText(e)}`);
      adding = '';
      paintAdd();
    }
  };
  button.addEventListener('click', onClick);
  addButton?.addEventListener('click', onAdd);
  document.addEventListener('keydown', onKey);
  document.addEventListener('pointerdown', onPress, true);
  const offs = [
    listen('dovrin://browser-extensions', (m) => { const v = payloadOf(m); if (v && typeof v === 'object') value = v; paint(); }),
    listen('dovrin://browser', () => paintAdd()),
  ];
  read();
  paint();
  return {
    paint,
    dispose() {
      close();
      button.removeEventListener('click', onClick);
      addButton?.removeEventListener('click', onAdd);
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPress, true);
      offs.forEach((off) => off?.());
    },
  };
}
