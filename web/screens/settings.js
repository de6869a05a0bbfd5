// The Settings screen: a sidebar of panes with a search over them, one pane on
// the right at a time. Every control saves the moment it changes; there is no
// Save button. Sections that other parts of the program own are loaded on
// demand and simply left out when their module is not there.

import { invoke, onCoreEvent, esc, $, $$, toast, fmtTs, errText, NOT_IN_THIS_VERSION } from '../lib.js';
import { Store, saveSettings, loadSettings, loadAll } from '../store.js';
import * as Looks from '../theme-styles.js';
import * as Icons from '../icons.js';
import { optional, loaded } from '../optional.js';
import { checkVerdict, resumeChapter, CHAPTERS } from '../onboarding.js';

// An icon by name, drawn at a size; nothing when the icon set lacks it.
const icon = (name) => (size) => (typeof Icons[name] === 'function' ? Icons[name](size) : '');

export const SETTINGS_GROUPS = [
  { id: 'account', section: 0, icon: icon('iconUser'), label: 'Tamlix Account',
    lead: "Your sign-in, and what you've bought in the App Store.",
    words: 'sign in sign out email password purchases bought news' },
  { id: 'general', section: 1, icon: icon('iconGear'), label: 'General',
    lead: 'Updates, the weather, calendars, sleep, and help.',
    words: 'update version weather location temperature celsius fahrenheit calendar evolution sleep awake bug walkthrough tour demo' },
  { id: 'appearance', section: 1, icon: icon('iconAppearance'), label: 'Appearance',
    lead: 'How Tamlix looks.',
    words: 'theme dark light system style glass professional terminal look usage sidebar' },
  { id: 'notifications', section: 1, icon: icon('iconBell'), label: 'Notifications & Sound',
    lead: 'How she gets your attention when work is done.',
    words: 'chime sound finished batch popup pop-up notify screen monitor display' },
  { id: 'keyboard', section: 1, icon: icon('iconKeyboard'), label: 'Keyboard',
    lead: 'Shortcuts that reach her from any app.',
    words: 'hotkey shortcut keys popup dictation search command k' },
  { id: 'dovrin', section: 2, icon: icon('iconBrain'), label: 'Dovrin',
    lead: 'Which brain she runs on, how she sounds, and how hard her teams work.',
    words: 'brain model viviro codex gemini throttle personality tone' },
  { id: 'voice', section: 2, icon: icon('iconMic'), label: 'Voice',
    lead: 'Talking to her, and hearing her talk back.',
    words: 'dictation speak voice music pause kokoro' },
  { id: 'memory', section: 2, icon: icon('iconBook'), label: 'Memory',
    lead: 'What she keeps, and what she does on her own.',
    words: 'remember forget thinking lookups curiosity reports' },
  { id: 'browser', section: 3, icon: icon('iconGlobe'), label: 'Browser',
    lead: 'The browser drawer beside her conversation.',
    words: 'drawer sites extensions picture in picture protected lock notifications' },
  { id: 'apps', section: 3, icon: icon('iconStore'), label: 'Apps & Stores',
    lead: "Where apps come from, your company's store, and sending your own.",
    words: 'app store company submit developer share purchase service' },
  { id: 'connect', section: 3, icon: icon('iconPhone'), label: 'Phone & Sharing',
    lead: 'Reach her from your phone, and use agents other teams share.',
    words: 'phone iphone android tailscale tunnel shared agents' },
  { id: 'google', section: 3, icon: icon('iconMail'), label: 'Google',
    lead: 'Gmail, Google Calendar and Google Drive, for Dovrin to use.',
    words: 'gmail calendar drive connect' },
  { id: 'permissions', section: 4, icon: icon('iconShield'), label: 'Permissions',
    lead: 'Everything Dovrin may use and send with. Turn any of it off or revoke it here.',
    words: 'privacy security guard sites accounts folders revoke allow' },
  { id: 'folders', section: 5, icon: icon('iconFolder'), label: 'Folders',
    lead: 'Where HQ and your code live on this computer.',
    words: 'hq root move drive tamlix root art bible' },
  { id: 'storage', section: 5, icon: icon('iconDisk'), label: 'Storage',
    lead: "How full the disk is, and what's safe to clear.",
    words: 'disk space free build output cache node_modules target' },
];

export const GROUP_KEY = 'tamlix.settingsGroup';

const GROUP_IDS = new Set(SETTINGS_GROUPS.map((g) => g.id));

export const POPUP_SCREEN_SUB = {
  pointer: 'Which display her pop-up comes up on.',
  picked: 'Her pop-up always comes up on this display.',
  gone: "That display isn't connected, so she comes up on your main display until it is.",
};

export const FINISH_SUB = {
  each: 'As each piece of work finishes she reads its report, tells you, and her pop-up comes up.',
  batch: 'Finishes wait quietly, then one card lists them all and the pop-up comes up once.',
};

export const HOTKEY_NAMES = {
  popup: 'The pop-up',
  dictation: 'Dictation',
  search: 'The search from any app',
};

const HOTKEY_ROWS = [
  ['popup', "Open Dovrin's pop-up"],
  ['dictation', 'Pop-up straight into dictation'],
  ['search', 'Open the search from any app'],
];

const RECORD_LIMIT_MS = 25000;
const AWAKE_RECHECK_MS = 11000;
const SPEAK_RECHECK_MS = 300;
// While her voice is being set up its state is read again this often, until it
// is ready or says why not.
export const SPEAK_FOLLOW_MS = 1000;

// ---------------------------------------------------------------------------
// Pure helpers

function pageStorage() {
  try {
    return globalThis.localStorage;
  } catch {
    return null;
  }
}

/** The pane to show for a location hash, else the remembered one, else General. */
export function settingsGroupFor(hash, storage = pageStorage()) {
  const m = /^#\/settings\/([a-z]+)/.exec(String(hash || ''));
  if (m && GROUP_IDS.has(m[1])) return m[1];
  let kept = null;
  try {
    kept = storage ? storage.getItem(GROUP_KEY) : null;
  } catch {
    kept = null;
  }
  return kept && GROUP_IDS.has(kept) ? kept : 'general';
}

/** The query as the search compares it. */
export function searchQuery(raw) {
  return String(raw == null ? '' : raw).trim().toLowerCase();
}

/** Whether a pane matches a query by its own label, lead and words. */
export function groupMatches(group, query) {
  const q = searchQuery(query);
  if (!q) return true;
  return [group.label, group.lead, group.words].join(' ').toLowerCase().includes(q);
}

/** A coordinate field: blank is null, a finite number is itself, anything else null. */
export function coord(input) {
  const text = String(input && input.value != null ? input.value : '').trim();
  if (!text) return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** A byte count as the move's lines show it. */
export function fmtGB(bytes) {
  const n = Number(bytes) || 0;
  return n >= 1e10 ? `${Math.round(n / 1e9)} GB` : `${(n / 1e9).toFixed(1)} GB`;
}

/** The line of a move that is copying. */
export function copyProgressLine(p) {
  const total = Number(p.bytes_total) || 0;
  const pct = total > 0 ? Math.floor((100 * (Number(p.bytes) || 0)) / total) : 0;
  return `Copying: ${p.files || 0} of ${p.files_total || 0} files, ${fmtGB(p.bytes)} of ${fmtGB(p.bytes_total)} (${pct}%)`;
}

/** What the owner reads when folders in HQ cannot be read before a move. */
export function unreadableSentence(count, to) {
  const one = count === 1;
  const what = one ? '1 folder' : `${count} folders`;
  const it = one ? 'it' : 'them';
  const Its = one ? 'Its' : 'Their';
  return `Tamlix can't read ${what} in HQ, so it can't copy ${it} to ${to}. ${Its} permissions don't let you read ${it} (Get Info > Sharing & Permissions). Move without ${it} copies the rest and leaves ${it} in the old folder; or fix ${it} and press Move again.`;
}

/** The voice's status words for an answer of the speech status. */
export function voiceStatusWords(answer) {
  const state = answer && answer.state;
  switch (state) {
    case 'idle': return 'Ready to set up.';
    case 'starting': return 'Setting up her voice…';
    case 'ready': return 'Her voice is ready.';
    case 'failed': return `Last try: ${(answer.reason && String(answer.reason)) || "it didn't start"}.`;
    case 'unsupported': return answer.reason ? String(answer.reason) : '';
    default: return '';
  }
}

/** What the account tab shows for an account state. */
export function accountTabFace(state) {
  if (!state || !state.signedIn) return { name: 'Tamlix Account', sub: 'Sign in', initial: '' };
  const name = state.name ? String(state.name) : '';
  const email = state.email ? String(state.email) : '';
  const shown = name || email || 'Tamlix Account';
  const sub = name && email ? email : 'Tamlix Account';
  return { name: shown, sub, initial: shown.trim().charAt(0).toUpperCase() };
}

/** The art bible pass's answer in the status's words. */
export function artBibleWords(list, on) {
  if (!Array.isArray(list) || list.length === 0) {
    return on
      ? ' Nothing to do: no project here is having its art made across several AIs, or nothing has changed.'
      : ' Art bibles are off, so nothing was looked at.';
  }
  return ' ' + list.map((b) => `${b.name}: ${b.pieces} pieces → ${b.page}`).join('; ');
}

// Read from the chime module when it is there; the same rule otherwise.
function chimeOnFallback(value) {
  const v = String(value == null ? '' : value).trim().toLowerCase();
  return !['off', 'none', 'false', 'no', '0'].includes(v);
}

/** The pop-up screen select's options, value and line for a displays view. */
export function popupScreenOptions(view) {
  const displays = (view && Array.isArray(view.displays)) ? view.displays : [];
  const chosen = view ? view.chosen : null;
  const idx = view ? view.chosen_index : null;
  const opts = [{ value: '', label: 'Where the pointer is' }];
  displays.forEach((d, i) => {
    const label = d && d.display && d.display.label != null ? String(d.display.label) : '';
    opts.push({ value: String(i), label });
  });
  if (!chosen) return { opts, value: '', sub: POPUP_SCREEN_SUB.pointer };
  if (idx === null || idx === undefined) {
    const label = chosen.label ? String(chosen.label) : 'The display you picked';
    opts.push({ value: 'gone', label: `${label} (not connected)` });
    return { opts, value: 'gone', sub: POPUP_SCREEN_SUB.gone };
  }
  return { opts, value: String(idx), sub: POPUP_SCREEN_SUB.picked };
}

/** The help text on changing a shortcut, in the keys of this computer. */
export function hotkeysHint(windows) {
  if (windows) {
    return 'Click <b>Change</b>, then press the new keys: hold Ctrl, Alt or the Windows key (Shift too if you like) and press a key; F1 to F24 may stand alone. For dictation you can also double-tap Ctrl, Alt, Shift or the Windows key. Esc cancels. A key the system itself uses is refused and the one you had stays. The system does not say which keys other apps use, so if dictation’s or the search’s does nothing, pick another. Takes effect at once. While a shortcut is set, its keys belong to Tamlix in every app; turn the search off here to give Ctrl+K back to your other apps. Ctrl+K inside Tamlix always opens the search.';
  }
  return 'Click <b>Change</b>, then press the new keys: hold Ctrl, Alt or Super (Shift too if you like) and press a key; F1 to F24 may stand alone. For dictation you can also double-tap Ctrl, Alt, Shift or Super, heard in every window of Tamlix. Esc cancels. A key that your desktop or another program already holds is refused and the one you had stays. The desktop does not say which keys other programs use, so if dictation’s or the search’s does nothing, pick another. Takes effect at once. While a shortcut is set, its keys belong to Tamlix in every program; turn the search off here to give Super+K back to your other programs. Ctrl+K inside Tamlix always opens the search.';
}

// The keys each shortcut takes on this computer until the owner changes it.
export const DEFAULT_HOTKEYS = {
  popup: { binding: 'Alt+Space', label: 'Alt+Space', keys: ['Alt', 'Space'] },
  dictation: { binding: 'double:Alt', label: 'double-tap Alt', keys: ['Alt', 'Alt'] },
  search: { binding: 'Super+K', label: 'Super+K', keys: ['Super', 'K'] },
};

export const HOTKEYS_NOT_HERE = "Shortcuts that reach her from other programs aren't in this version of Tamlix yet; these are the keys they take.";

// ---------------------------------------------------------------------------
// Row building blocks

export function rowHTML(title, sub, control, attrs, cls) {
  return `<div class="srow${cls ? ' ' + cls : ''}"${attrs ? ' ' + attrs : ''}>`
    + `<div class="srow-text"><div class="srow-title">${title}</div>`
    + (sub ? `<div class="srow-sub">${sub}</div>` : '')
    + '</div>'
    + (control ? `<div class="srow-ctl">${control}</div>` : '')
    + '</div>';
}

export function switchHTML(id, on, label) {
  return `<input type="checkbox" class="switch" role="switch" id="${esc(id)}" aria-label="${esc(label)}"${on ? ' checked' : ''}>`;
}

export function segHTML(id, value, options, label) {
  const buttons = options.map(([v, l]) => {
    const on = v === value;
    return `<button type="button" role="radio" data-value="${esc(v)}" aria-checked="${on ? 'true' : 'false'}">${l}</button>`;
  }).join('');
  return `<div class="seg" id="${esc(id)}" role="radiogroup" aria-label="${esc(label)}">${buttons}</div>`;
}

export function moreHTML(body, summary = 'More about this') {
  return `<details class="more"><summary>${summary}</summary><div class="hint">${body}</div></details>`;
}

function segValue(seg) {
  const on = seg && seg.querySelector('[role="radio"][aria-checked="true"]');
  return on ? on.getAttribute('data-value') : null;
}

function setSeg(seg, value) {
  if (!seg) return;
  for (const b of seg.querySelectorAll('[role="radio"]')) {
    b.setAttribute('aria-checked', b.getAttribute('data-value') === value ? 'true' : 'false');
  }
}

// ---------------------------------------------------------------------------
// Modules of other parts of the program, loaded on demand

// The first of the candidate modules that exports every named function.
function pickMod(mods, fns, cachedOnly) {
  for (const name of mods) {
    const m = cachedOnly ? loaded(name) : undefined;
    if (cachedOnly && !m) continue;
    if (m && fns.every((f) => typeof m[f] === 'function')) return m;
  }
  return null;
}

async function findMod(mods, fns) {
  for (const name of mods) {
    const m = await optional(name);
    if (m && fns.every((f) => typeof m[f] === 'function')) return m;
  }
  return null;
}

async function fnOf(mod, fn) {
  const m = await optional(mod);
  return m && typeof m[fn] === 'function' ? m[fn] : null;
}

// Sections drawn by other modules: where they go, what draws them and what wires them.
const PARTS = {
  account: { mods: ['account'], fns: ['mountAccount'], html: () => accountFieldHTML() },
  purchases: { mods: ['purchases-settings'], fns: ['purchasesSectionHTML', 'wirePurchases'],
    html: (m) => m.purchasesSectionHTML() },
  purchaseAddress: { mods: ['purchases-settings'], fns: ['purchaseAddressHTML', 'wirePurchases'],
    html: (m) => m.purchaseAddressHTML() },
  update: { mods: ['update'], fns: ['mountUpdateSettings'], html: () => updateFieldHTML() },
  memory: { mods: ['memory-ui'], fns: ['memorySectionHTML', 'wireMemory'],
    html: (m) => m.memorySectionHTML(), wire: (m, root) => m.wireMemory(root) },
  protected: { mods: ['browser-lock'], fns: ['protectedSectionHTML', 'wireProtected'],
    html: (m) => m.protectedSectionHTML(), wire: (m, root) => m.wireProtected(root, { invoke, toast }) },
  sites: { mods: ['site-notify'], fns: ['sitesSectionHTML', 'wireSites'],
    html: (m) => m.sitesSectionHTML(), wire: (m, root) => m.wireSites(root, { invoke, toast }) },
  extensions: { mods: ['browser-extensions'], fns: ['extensionsSectionHTML', 'wireExtensions'],
    html: (m) => m.extensionsSectionHTML(), wire: (m, root) => m.wireExtensions(root) },
  pip: { mods: ['pip-settings'], fns: ['pipSectionHTML', 'wirePip'],
    html: (m) => m.pipSectionHTML(), wire: (m, root) => m.wirePip(root) },
  store: { mods: ['store-settings'], fns: ['storeSectionHTML', 'wireStoreSettings'],
    html: (m) => m.storeSectionHTML(), wire: (m, root) => m.wireStoreSettings(root) },
  share: { mods: ['share-sheet', 'purchases-settings'], fns: ['shareSettingsHTML', 'wireShareSettings'],
    html: (m) => m.shareSettingsHTML(), wire: (m, root) => m.wireShareSettings(root) },
  phone: { mods: ['phone-ui'], fns: ['phoneSectionHTML', 'wirePhone'],
    html: (m) => m.phoneSectionHTML(), wire: (m, root) => m.wirePhone(root) },
  sharedAgents: { mods: ['shared-agents'], fns: ['sharedAgentsSectionHTML', 'wireSharedAgents'],
    html: (m) => m.sharedAgentsSectionHTML(), wire: (m, root) => m.wireSharedAgents(root) },
  google: { mods: ['google-connect'], fns: ['googleSectionHTML', 'wireGoogle'],
    html: (m) => m.googleSectionHTML(), wire: (m, root) => m.wireGoogle(root) },
  permissions: { mods: ['permissions-ui'], fns: ['permissionsSectionHTML', 'wirePermissions'],
    html: (m) => m.permissionsSectionHTML(), wire: (m, root) => m.wirePermissions(root) },
  storage: { mods: ['storage-settings'], fns: ['storageSectionHTML', 'wireStorage'],
    html: (m, s) => m.storageSectionHTML(s),
    wire: (m, root) => m.wireStorage(root, (on) => save({ disk_care_off: !on })) },
  brain: { mods: ['brain-choices'], fns: ['brainSelectHTML', 'wireBrainChoice'],
    html: (m, s) => brainFieldHTML(m, s) },
  brains: { mods: ['auth'], fns: ['providerListHTML', 'mountAuthView'], html: () => brainsFieldHTML() },
  persona: { mods: ['personalities'], fns: ['personalityPickerHTML', 'wirePersonalityPicker'],
    html: (m) => personaFieldHTML(m) },
  throttle: { mods: ['throttle'], fns: ['throttleState', 'onThrottleChange'], html: () => throttleFieldHTML() },
};

// A section's markup when its module is already loaded, else a placeholder that
// the wiring fills in once the module has come.
function partHTML(key, settings) {
  const p = PARTS[key];
  const m = pickMod(p.mods, p.fns, true);
  if (m) {
    try {
      return p.html(m, settings);
    } catch {
      return '';
    }
  }
  return `<div data-part="${key}" hidden></div>`;
}

async function fillParts(root, settings) {
  const found = {};
  await Promise.all(Object.keys(PARTS).map(async (key) => {
    const p = PARTS[key];
    found[key] = await findMod(p.mods, p.fns);
  }));
  for (const host of $$('[data-part]', root)) {
    const key = host.getAttribute('data-part');
    const p = PARTS[key];
    const m = found[key];
    let html = '';
    if (p && m) {
      try {
        html = p.html(m, settings);
      } catch {
        html = '';
      }
    }
    if (html) host.insertAdjacentHTML('beforebegin', html);
    host.remove();
  }
  return found;
}

// ---------------------------------------------------------------------------
// Drawing

const STANDBY = { hq_root: '', tamlix_root: '', theme: 'system' };

function groupHTML(id, current, body) {
  const g = SETTINGS_GROUPS.find((x) => x.id === id);
  return `<section class="settings-group" id="settings-${id}" data-group="${id}" role="tabpanel" aria-labelledby="settingsTab-${id}"${id === current ? '' : ' hidden'}>`
    + `<header class="pane-head"><span class="glyph-tile">${g.icon(22)}</span>`
    + `<div><h1>${esc(g.label)}</h1><p class="lead">${esc(g.lead)}</p></div></header>`
    + `<div class="settings-body">${body}</div></section>`;
}

function tabHTML(g, current) {
  const on = g.id === current;
  const common = `role="tab" id="settingsTab-${g.id}" data-settings-group="${g.id}" aria-selected="${on ? 'true' : 'false'}" aria-controls="settings-${g.id}" tabindex="${on ? '0' : '-1'}"`;
  if (g.id === 'account') {
    return `<button type="button" class="settings-tab settings-acct" ${common}>`
      + `<span class="acct-face" data-acct-face>${g.icon(18)}</span>`
      + `<span class="acct-text"><b data-acct-name>Tamlix Account</b><span class="dim" data-acct-sub>Sign in</span></span></button>`;
  }
  return `<button type="button" class="settings-tab" ${common}><span class="glyph-tile">${g.icon(13)}</span><span>${esc(g.label)}</span></button>`;
}

function sidebarHTML(current) {
  const sections = [];
  for (const g of SETTINGS_GROUPS) {
    (sections[g.section] = sections[g.section] || []).push(g);
  }
  const search = '<label class="settings-search">'
    + (typeof Icons.iconSearch === 'function' ? Icons.iconSearch(13) : '')
    + '<input type="search" id="settingsSearch" placeholder="Search" aria-label="Search settings" spellcheck="false" autocomplete="off"></label>';
  const blocks = sections.map((list) => `<div class="settings-section">${list.map((g) => tabHTML(g, current)).join('')}</div>`).join('');
  return `<nav class="settings-side">${search}<div class="settings-tabs" role="tablist" aria-orientation="vertical">${blocks}</div></nav>`;
}

function accountFieldHTML() {
  return '<div class="field" id="accountField"><div id="accountHost"></div>'
    + moreHTML('Your Tamlix account is one e-mail address and a password, kept by our account service. It is also your sign-in for what you buy in the App Store. With “Send me Tamlix news” on, the address also goes on our own mailing list, which e-mails you a link to confirm first. Nothing else leaves this computer: not your HQ, your conversations or your files.', 'What the account is for')
    + '</div>';
}

function updateFieldHTML() {
  return '<div class="field" id="updateField"><label>Software Update</label><div id="updateHost"></div>'
    + moreHTML('A new version is downloaded only when you say so, checked to be a genuine signed release, and opened on when you choose Restart. Your settings, conversations and HQ stay as they are. The same is in the ☰ menu at the top right of the window (Check for Updates…) and in the search.')
    + '</div>';
}

function generalHTML(s) {
  const fixed = s.weather_fixed === true;
  const fahrenheit = s.weather_fahrenheit === true;
  const num = (v) => (v === null || v === undefined ? '' : esc(String(v)));
  const done = s.setup_done;
  const walk = done
    ? `Finished ${esc(typeof done === 'string' || typeof done === 'number' ? fmtTs(String(done)) : fmtTs(''))}.`
    : 'Not finished yet.';
  return partHTML('update', s)
    + '<div class="field">'
    + rowHTML('Keep this computer awake while she works',
      'The screen still dims and sleeps; the computer stays on until nothing is in flight. <span id="awakeStatus"></span>',
      switchHTML('stayAwake', s.stay_awake_off !== true, 'Keep this computer awake while she works'))
    + moreHTML('She keeps the computer awake while something is in flight: her turn running, a dispatch working, her waiting on your OK, or your phone talking to her. When nothing is in flight it sleeps as usual. Closing the lid still sleeps a laptop as the desktop power settings say; Tamlix holds off idle sleep only and does not change those settings.')
    + '</div>'
    + '<div class="field" id="weatherField"><label>Weather</label>'
    + rowHTML('Location', `<span id="weatherLocSub">${fixed ? 'A place you set.' : 'Moves with this computer.'}</span>`,
      segHTML('weatherLoc', fixed ? 'fixed' : 'follow', [['follow', 'Follow this computer'], ['fixed', 'Fixed place']], 'Weather location'))
    + `<div class="weather-fixed" id="weatherFixedBox"${fixed ? '' : ' hidden'}>`
    + `<input type="text" id="weatherPlace" placeholder="Name (optional)" aria-label="Place name" spellcheck="false" value="${esc(s.weather_place || '')}">`
    + `<input type="text" id="weatherLat" placeholder="Latitude" aria-label="Latitude" spellcheck="false" value="${num(s.weather_lat)}">`
    + `<input type="text" id="weatherLon" placeholder="Longitude" aria-label="Longitude" spellcheck="false" value="${num(s.weather_lon)}">`
    + '<button type="button" class="btn" id="weatherDetect">Detect</button></div>'
    + rowHTML('Temperature', '', segHTML('weatherUnit', fahrenheit ? 'f' : 'c', [['c', '°C'], ['f', '°F']], 'Temperature unit'))
    + '<div class="hint" id="weatherHint" hidden></div>'
    + moreHTML('Following uses this computer’s own location (the system asks once) or a coarse lookup by your IP address when it has none, looked at every 15 minutes and changed only when the computer has moved more than 5 km; your phone shows the weather where the phone is. A fixed place uses the latitude and longitude as you typed them, and Detect fills them in from a one-off IP lookup.')
    + '</div>'
    + '<div class="field" id="calendarField"><label>Calendars</label>'
    + rowHTML('Where her calendar comes from', '<span id="calendarStoreSub">Looking…</span>', '')
    + moreHTML('When the desktop’s calendar service (Evolution Data Server) runs, Dovrin and your apps see and change the same calendars GNOME Calendar and Evolution show: on this computer, your online accounts and the calendars you subscribe to. Where none runs, Tamlix keeps a calendar store of its own in its data folder, which no other program shows.')
    + '</div>'
    + '<div class="field" id="helpField"><label>Help</label>'
    + rowHTML('Report a bug', 'You see exactly what is sent before anything leaves this computer.',
      '<button type="button" class="btn" data-report-bug>Report a Bug…</button>', 'id="reportBugRow"')
    + rowHTML('Dovrin&#39;s walkthrough', `<span id="walkSub">${walk}</span>`,
      '<a class="btn tiny" href="#/setup/tour">Tour</a> <a class="btn tiny" href="#/setup/replay">Replay</a>')
    + rowHTML('Demo', 'A made-up workspace in its own window. Your HQ is never touched.',
      '<a class="btn tiny" href="#/demo">Show the Demo</a>', 'id="demoRow"', 'demo-only')
    + moreHTML('A bug report goes to the makers with the application’s log, scrubbed of your name, folders, addresses and keys. The walkthrough has her set up your HQ, her brain, memory and your existing work, then show you around. The demo is five projects with their queue, reports, decisions and action items, played from asking Dovrin to the result, and gone once you leave it.')
    + '</div>';
}

function appearanceHTML(s) {
  const theme = ['system', 'light', 'dark'].includes(s.theme) ? s.theme : 'system';
  const options = typeof Looks.styleOptionsHTML === 'function' ? Looks.styleOptionsHTML(s) : '';
  return '<div class="field">'
    + rowHTML('Appearance', '', segHTML('themeSeg', theme, [['system', 'Auto'], ['light', 'Light'], ['dark', 'Dark']], 'Light or dark'))
    + rowHTML('Style', 'Glass, Professional or Terminal. Each follows Light or Dark.',
      `<select id="styleSelect" aria-label="Theme style">${options}</select>`)
    + moreHTML('Glass is soft, layered panes with a little glow; on this system the window itself is solid, so nothing behind it shows through. Professional is solid and flat, with plain type, no see-through and no glow, for work and screen sharing. Terminal is a retro console, phosphor green (or amber) on black, monospace, with hard edges and faint scanlines, and a paper terminal in Light. Every style follows Light or Dark. The same is in the search (Ctrl+K, “theme”).', 'About the styles')
    + '</div>'
    + '<div class="field">'
    + rowHTML('Weekly usage in the sidebar', 'How much of her weekly plan is used, at the foot of the sidebar. A click opens Usage.',
      switchHTML('showUsageBar', s.show_usage_bar === true, 'Weekly usage in the sidebar'))
    + '</div>';
}

function notificationsHTML(s) {
  const batch = s.finished_batch === true;
  return '<div class="field">'
    + rowHTML('Chime', "A short sound when she comes forward on her own, or finishes while you're in another app. Never while you're looking at her.",
      switchHTML('chimeOn', s.chime_muted !== true, 'Chime'))
    + moreHTML('The sound is <span id="chimeName">her chime</span>, which comes with the application. The <code>chime</code> line of <code>~/.config/zorv/dovrin.conf</code> set to <code>off</code> silences it everywhere (it is <span id="chimeConf">reading…</span>); this switch is for this application only.')
    + '</div>'
    + '<div class="field">'
    + rowHTML('Pop-up screen', `<span id="popupScreenSub">${esc(POPUP_SCREEN_SUB.pointer)}</span>`,
      '<select id="popupScreen" aria-label="Pop-up screen"><option value="">Where the pointer is</option></select> <button type="button" class="btn" id="popupShowMe">Show me</button>')
    + moreHTML('With several displays, pick the one her pop-up always comes up on. If that display is unplugged she comes up on your main display, and goes back when it is connected again. “Where the pointer is” follows the pointer. Dragging her by the top edge changes where on that display she sits. The pick survives a restart.')
    + '</div>'
    + '<div class="field">'
    + rowHTML('When work finishes', `<span id="finishSub">${esc(batch ? FINISH_SUB.batch : FINISH_SUB.each)}</span>`,
      segHTML('finishMode', batch ? 'batch' : 'each', [['each', 'Tell me each one'], ['batch', 'Batch them']], 'When work finishes'))
    + moreHTML('With Batch them, once none has landed for a minute and a half (or ten minutes after the first), one card lists them all. Each opens from the card and from the Work rail beside her. She does not read batched reports on her own. It takes effect from the next one.')
    + '</div>';
}

function keyboardHTML() {
  const rows = HOTKEY_ROWS.map(([which, name]) => rowHTML(name, `<span class="hotkey-keys" data-hotkey-keys="${which}"></span>`,
    `<button type="button" class="btn tiny" data-hotkey-act="change" data-hotkey="${which}">Change</button>`
    + ` <button type="button" class="btn tiny" data-hotkey-act="default" data-hotkey="${which}">Default</button>`
    + ` <button type="button" class="btn tiny" data-hotkey-act="off" data-hotkey="${which}">Turn off</button>`,
    `data-hotkey-row="${which}"`)).join('');
  return '<div class="field" id="hotkeysField"><label>Shortcuts</label>' + rows
    + '<div class="hint hotkey-note" id="hotkeyNote" hidden></div>'
    + '<div class="hint" id="hotkeyTap" hidden>Your double-tap works inside Tamlix. To hear it in every other program as well, Tamlix has to watch the keys of your desktop session. <button type="button" class="btn tiny" id="hotkeyAllow">Allow in other apps</button></div>'
    + moreHTML(hotkeysHint(false), 'How to change a shortcut')
    + '</div>';
}

function brainFieldHTML(m, s) {
  const offers = typeof m.offersModels === 'function' && m.offersModels();
  const about = offers
    ? 'Viviro Code and Codex are command-line agents that run in your HQ folder, so asking her and dispatching a team are the same act at different depths. The models under “On this computer” and “Online services” (any OpenAI-compatible model) can read, search and write files in her folders when the model has tool calling (qwen3, llama3.1, qwen2.5-coder; anything outside her folders asks first), but they have no shell and cannot dispatch a team; a model without tool calling only talks.'
    : 'Viviro Code, Codex and Gemini are command-line agents that run in your HQ folder. Her teams work on the same three, and this version offers these three only because they give much better results.';
  return '<div class="field" id="brainField"><label for="brainInput">Brain</label>'
    + m.brainSelectHTML(s, 'brainInput')
    + '<div id="brainEndpoint"></div>'
    + '<div class="hint">Takes effect at once, like the brain button at the top right. She never switches to another brain on her own. Plans left: <a href="#/usage">Usage</a>.</div>'
    + moreHTML(`${about} She never falls back to another brain on her own, since you would be billed for one you did not pick.`, 'About brains')
    + '</div>';
}

function brainsFieldHTML() {
  return '<div class="field" id="brainsField"><label>Brains on this computer</label>'
    + `<div id="brainsBody">${brainsBodyHTML(null)}</div>`
    + '<div class="hint">Sign in with Viviro opens Viviro\'s page in your browser and Codex\'s opens ChatGPT\'s; each finishes inside Tamlix by itself, with no Terminal. Tamlix never sees what you type. <a href="#/setup/brain">Setup\'s brain step</a> · <a href="#/settings/permissions">which brains are kept from your keys: Permissions</a></div>'
    + '</div>';
}

function personaFieldHTML(m) {
  return '<div class="field" id="personaField"><label>Personality</label>'
    + `<div id="personaBody">${m.personalityPickerHTML()}</div>`
    + '<div class="hint">How she sounds. Her rules stay the same; only the tone changes, from her next reply.</div>'
    + '</div>';
}

function throttleFieldHTML() {
  return `<div class="field" id="throttleField"><label>Model throttle</label><div id="throttleBody">${throttleBodyHTML()}</div></div>`;
}

function dovrinHTML(s) {
  return partHTML('brain', s) + partHTML('brains', s) + partHTML('persona', s) + partHTML('throttle', s);
}

function voiceHTML(s) {
  return '<div class="field">'
    + rowHTML("Pause what's playing while I dictate", 'Music, videos and the browser drawer pause until you stop, then play again.',
      switchHTML('voiceKeepPlaying', s.voice_keep_playing !== true, "Pause what's playing while I dictate"))
    + moreHTML('A double-tap of the dictation key (or holding the mic) pauses a video playing in the browser drawer until you stop, and so do music and video players and a video in your web browser. The first time, the system may ask once whether Tamlix may control each of them; some browsers also need JavaScript from automation allowed, without which their tabs keep playing.')
    + '</div>'
    + '<div class="field">'
    + rowHTML('Speak her replies', 'In the voice view, with a voice that runs on this computer. Nothing is sent anywhere. <span id="speakStatus"></span>',
      switchHTML('speakReplies', s.speak_replies === true, 'Speak her replies'))
    + moreHTML('The Voice button on her page shows her portrait, your last line and her reply in big type, and holding Space there talks. With this on she also says each reply (Kokoro-82M). The first time it sets the voice up (about 1 GB of Python packages, and the model when this computer lacks it), which takes a few minutes.')
    + '</div>';
}

function foldersHTML(s) {
  const hq = s.hq_root || '';
  const tr = s.tamlix_root || '';
  return '<div class="field"><label for="hqRootInput">HQ</label>'
    + `<div class="path-row"><input type="text" id="hqRootInput" aria-label="HQ folder" spellcheck="false" value="${esc(hq)}">`
    + ' <button type="button" class="btn accent" data-apply-path="hqRootInput" hidden>Use This Folder</button></div>'
    + '<div class="hint">Where Tamlix reads HQ from. To move HQ and its projects somewhere else, use Move below instead.</div></div>'
    + '<div class="field" id="hqMoveField"><label for="hqMoveTo">Move HQ</label>'
    + '<div class="path-row"><input type="text" id="hqMoveTo" placeholder="/mnt/Big/Tamlix" aria-label="Move HQ to" spellcheck="false">'
    + ' <button type="button" class="btn" id="hqMoveBtn">Move</button></div>'
    + '<div class="hint" id="hqMoveStatus"></div>'
    + moreHTML('The HQ folder and every project in it (<code>projects/</code>) move to another folder or drive; then Tamlix points at it and new projects are made there. On another drive it copies, checks the copy file by file and leaves the old folder for you to remove. Nothing changes if the copy fails. Her working files stay in the application’s own folder. <a href="#/settings/storage">Storage</a> shows what takes room first.')
    + '</div>'
    + `<div class="field" id="tamlixRootField"${tr ? '' : ' hidden'}><label for="tamlixRootInput">Tamlix root</label>`
    + `<div class="path-row"><input type="text" id="tamlixRootInput" aria-label="Tamlix root" spellcheck="false" value="${esc(tr)}">`
    + ' <button type="button" class="btn accent" data-apply-path="tamlixRootInput" hidden>Use This Folder</button></div>'
    + '<div class="hint">The folder your code lives in, for build logs kept outside HQ.</div></div>'
    + '<div class="field">'
    + rowHTML('Art bible', 'One art library per project when its art is made across several AIs.<span id="artBibleStatus"></span>',
      '<button type="button" class="btn tiny" id="artBibleNow">Look Now</button> '
      + switchHTML('artBibleOn', s.art_bible_off !== true, 'Art bible'))
    + moreHTML('When a project has concept and real art made in it by more than one AI, Tamlix writes one <code>ART-BIBLE.html</code> in that project’s folder (every piece, concept and real, with the sizes and naming the project already uses) and a short block in its <code>AGENTS.md</code> (and <code>VIVIRO.md</code> or <code>GEMINI.md</code>) telling every AI to read it before it draws. It rebuilds when the art changes, keeps your notes and touches nothing else.')
    + '</div>';
}

function accountPaneHTML(s) {
  return partHTML('account', s) + partHTML('purchases', s) + partHTML('purchaseAddress', s);
}

function paneBody(id, s) {
  switch (id) {
    case 'account': return accountPaneHTML(s);
    case 'general': return generalHTML(s);
    case 'appearance': return appearanceHTML(s);
    case 'notifications': return notificationsHTML(s);
    case 'keyboard': return keyboardHTML(s);
    case 'dovrin': return dovrinHTML(s);
    case 'voice': return voiceHTML(s);
    case 'memory': return partHTML('memory', s);
    case 'browser': return ['protected', 'sites', 'extensions', 'pip'].map((k) => partHTML(k, s)).join('');
    case 'apps': return partHTML('store', s) + partHTML('share', s);
    case 'connect': return partHTML('phone', s) + partHTML('sharedAgents', s);
    case 'google': return partHTML('google', s);
    case 'permissions': return partHTML('permissions', s);
    case 'folders': return foldersHTML(s);
    case 'storage': return partHTML('storage', s);
    default: return '';
  }
}

function preloadParts() {
  for (const p of Object.values(PARTS)) for (const m of p.mods) optional(m);
}

export function viewSettings() {
  preloadParts();
  const s = Store.settings || STANDBY;
  const hash = typeof location !== 'undefined' ? location.hash : '';
  const current = settingsGroupFor(hash);
  const panes = SETTINGS_GROUPS.map((g) => groupHTML(g.id, current, paneBody(g.id, s))).join('');
  return `<div class="settings-screen">${sidebarHTML(current)}`
    + `<div class="settings-main"><div class="settings-none" id="settingsEmpty" hidden></div>${panes}</div></div>`;
}

// ---------------------------------------------------------------------------
// The frame's behaviour

// One copy per window: what the current visit has subscribed, dropped at the next.
const visit = {
  throttleOff: null,
  brainOff: null,
  hqMoveOff: null,
  tidyObserver: null,
};

function drop(key) {
  const off = visit[key];
  visit[key] = null;
  if (typeof off === 'function') {
    try { off(); } catch { /* already gone */ }
  } else if (off && typeof off.disconnect === 'function') {
    off.disconnect();
  }
}

function nextFrame(fn) {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fn);
  else setTimeout(fn, 16);
}

function showGroup(root, id) {
  if (!GROUP_IDS.has(id)) return;
  for (const pane of $$('.settings-group', root)) pane.hidden = pane.getAttribute('data-group') !== id;
  for (const tab of $$('[data-settings-group]', root)) {
    const on = tab.getAttribute('data-settings-group') === id;
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
    tab.setAttribute('tabindex', on ? '0' : '-1');
  }
  try {
    const st = pageStorage();
    if (st) st.setItem(GROUP_KEY, id);
  } catch { /* storage is optional */ }
  try {
    history.replaceState(history.state, '', `#/settings/${id}`);
  } catch { /* a page without history keeps its address */ }
  root.dispatchEvent(new CustomEvent('tamlix-settings-group', { detail: id }));
  const view = document.getElementById('view') || root;
  view.scrollTop = 0;
  nextFrame(() => clampHints(root));
}

function applySearch(root, raw) {
  const q = searchQuery(raw);
  const matched = [];
  for (const g of SETTINGS_GROUPS) {
    const pane = document.getElementById(`settings-${g.id}`);
    if (!pane || !root.contains(pane)) continue;
    const paneHit = groupMatches(g, q);
    let fieldHit = false;
    const fields = $$('.field', pane);
    const leaves = fields.filter((f) => !f.querySelector('.field'));
    for (const f of leaves) {
      const hit = paneHit || f.textContent.toLowerCase().includes(q);
      f.classList.toggle('search-miss', !hit);
      if (hit) fieldHit = true;
    }
    for (const w of fields.filter((f) => f.querySelector('.field'))) {
      const inner = $$('.field', w).filter((f) => !f.querySelector('.field'));
      w.classList.toggle('search-miss', inner.length > 0 && inner.every((f) => f.classList.contains('search-miss')));
    }
    const tab = $(`[data-settings-group="${g.id}"]`, root);
    const hit = paneHit || fieldHit;
    if (tab) tab.hidden = !hit;
    if (hit) matched.push(g.id);
  }
  root.classList.toggle('searching', q !== '');
  const empty = $('#settingsEmpty', root);
  if (matched.length === 0) {
    for (const pane of $$('.settings-group', root)) pane.hidden = true;
    if (empty) {
      empty.textContent = `No settings match “${String(raw == null ? '' : raw).trim()}”.`;
      empty.hidden = false;
    }
    return;
  }
  if (empty) empty.hidden = true;
  const showing = $$('.settings-group', root).find((p) => !p.hidden);
  const showingId = showing ? showing.getAttribute('data-group') : null;
  if (showingId && matched.includes(showingId)) return;
  if (!showingId) {
    const kept = settingsGroupFor('');
    showGroup(root, matched.includes(kept) ? kept : matched[0]);
  } else {
    showGroup(root, matched[0]);
  }
}

function paintAccountTab(root, state) {
  const face = accountTabFace(state);
  const nameEl = $('[data-acct-name]', root);
  const subEl = $('[data-acct-sub]', root);
  const faceEl = $('[data-acct-face]', root);
  if (nameEl) nameEl.textContent = face.name;
  if (subEl) subEl.textContent = face.sub;
  if (faceEl) {
    if (face.initial) {
      faceEl.textContent = face.initial;
      faceEl.classList.add('acct-initial');
    } else {
      faceEl.innerHTML = SETTINGS_GROUPS[0].icon(18);
      faceEl.classList.remove('acct-initial');
    }
  }
}

function clampHints(root) {
  const pane = $$('.settings-group', root).find((p) => !p.hidden);
  if (!pane) return;
  for (const hint of $$('.field .hint', pane)) {
    if (hint.hasAttribute('data-clamp')) continue;
    if (hint.id || hint.closest('details')
      || hint.querySelector('[id], button, input, select, textarea, ul, ol, form')) {
      hint.setAttribute('data-clamp', 'no');
      continue;
    }
    if (!hint.offsetParent && hint.getClientRects().length === 0) continue;
    hint.classList.add('clamped');
    if (hint.scrollHeight <= hint.clientHeight + 2) {
      hint.classList.remove('clamped');
      hint.setAttribute('data-clamp', 'no');
      continue;
    }
    hint.setAttribute('data-clamp', 'yes');
    const more = document.createElement('button');
    more.type = 'button';
    more.className = 'hint-more';
    more.textContent = 'More';
    more.addEventListener('click', () => {
      const open = hint.classList.toggle('clamped');
      more.textContent = open ? 'More' : 'Less';
    });
    hint.after(more);
  }
}

export function enhanceSettings(root) {
  for (const sel of $$('.settings-group select', root)) {
    if (sel.hasAttribute('data-switched')) continue;
    const values = [...sel.options].map((o) => o.value).sort().join(',');
    if (values !== 'off,on') continue;
    sel.setAttribute('data-switched', '');
    sel.hidden = true;
    const field = sel.closest('.field');
    const label = field ? field.querySelector('label') : null;
    const sw = document.createElement('input');
    sw.type = 'checkbox';
    sw.className = 'switch';
    sw.setAttribute('role', 'switch');
    sw.setAttribute('aria-label', label ? label.textContent.trim() : '');
    sw.checked = sel.value === 'on';
    sw.disabled = sel.disabled;
    sw.addEventListener('change', () => {
      sel.value = sw.checked ? 'on' : 'off';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
    sel.after(sw);
    if (field) field.classList.add('field-switch');
  }
  clampHints(root);
}

function wireTidy(root) {
  drop('tidyObserver');
  const main = $('.settings-main', root) || root;
  let queued = false;
  const obs = new MutationObserver(() => {
    if (!main.isConnected) {
      obs.disconnect();
      return;
    }
    if (queued) return;
    queued = true;
    nextFrame(() => {
      queued = false;
      if (main.isConnected) enhanceSettings(root);
    });
  });
  obs.observe(main, { childList: true, subtree: true });
  visit.tidyObserver = obs;
  nextFrame(() => enhanceSettings(root));
}

function wireSidebar(root) {
  const list = $('.settings-tabs', root);
  if (!list) return;
  list.addEventListener('click', (e) => {
    const tab = e.target.closest('[data-settings-group]');
    if (tab && list.contains(tab)) showGroup(root, tab.getAttribute('data-settings-group'));
  });
  list.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const tab = e.target.closest('[data-settings-group]');
    if (!tab || !list.contains(tab)) return;
    const tabs = $$('[data-settings-group]', list).filter((t) => !t.hidden);
    if (tabs.length === 0) return;
    e.preventDefault();
    const at = tabs.indexOf(tab);
    const step = e.key === 'ArrowDown' ? 1 : -1;
    const next = tabs[(at + step + tabs.length) % tabs.length];
    next.focus();
    showGroup(root, next.getAttribute('data-settings-group'));
  });
}

function wireSearch(root) {
  const input = $('#settingsSearch', root);
  if (!input) return;
  input.addEventListener('input', () => applySearch(root, input.value));
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !input.value) return;
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
    input.value = '';
    applySearch(root, '');
  });
}

function wireSegs(root) {
  // On this drawing's own frame: the view element outlives the screen.
  const frame = $('.settings-screen', root) || root;
  frame.addEventListener('click', (e) => {
    const btn = e.target.closest('.seg [role="radio"]');
    if (!btn || !frame.contains(btn)) return;
    if (btn.getAttribute('aria-checked') === 'true') return;
    const seg = btn.closest('.seg');
    const value = btn.getAttribute('data-value');
    setSeg(seg, value);
    seg.dispatchEvent(new CustomEvent('seg-change', { detail: value }));
  });
}

// ---------------------------------------------------------------------------
// Saving


// The save step: the stored record with only these fields replaced.
function patch(fields) {
  return saveSettings({ ...(Store.settings || {}), ...fields });
}

// A save whose refusal the owner must hear about: the core's sentence as a toast.
async function save(fields) {
  try {
    await patch(fields);
    return true;
  } catch (e) {
    toast(errText(e));
    return false;
  }
}

function onSwitch(root, id, fields) {
  const sw = $(`#${id}`, root);
  if (!sw) return null;
  sw.addEventListener('change', () => save(fields(sw.checked)));
  return sw;
}

// ---------------------------------------------------------------------------
// The screen's own settings

// An unfinished walkthrough says where Replay picks up, from the set-up record
// as it stands (read only: looking never starts it).
async function wireWalkthroughRow(root) {
  const sub = $('#walkSub', root);
  if (!sub || Store.settings?.setup_done) return;
  try {
    const view = await invoke('setup_record');
    if (!sub.isConnected || !view || typeof view !== 'object') return;
    if (view.exists !== true) {
      sub.textContent = 'Not started yet.';
      return;
    }
    const chapter = resumeChapter(view);
    const label = CHAPTERS.find((c) => c.key === chapter)?.label;
    if (label) sub.textContent = `Not finished yet: it picks up at ${label}.`;
  } catch {
    // the row keeps its plain words
  }
}

function wireAwake(root) {
  const status = $('#awakeStatus', root);
  const read = async () => {
    if (!status || !status.isConnected) return;
    try {
      const st = await invoke('stay_awake_state');
      status.textContent = st && st.holding ? `Awake now for ${st.why || ''}.` : '';
    } catch {
      status.textContent = '';
    }
  };
  const sw = $('#stayAwake', root);
  if (sw) {
    sw.addEventListener('change', async () => {
      await save({ stay_awake_off: !sw.checked });
      setTimeout(read, AWAKE_RECHECK_MS);
    });
  }
  read();
}

function weatherPlaceFields(root) {
  const name = $('#weatherPlace', root).value.trim();
  return {
    weather_place: name || null,
    weather_lat: coord($('#weatherLat', root)),
    weather_lon: coord($('#weatherLon', root)),
  };
}

/** The words for which calendars she and the apps see. */
export function calendarStoreWords(state) {
  if (!state) return 'The calendar store didn’t answer.';
  const names = Array.isArray(state.calendars) ? state.calendars.filter((n) => typeof n === 'string') : [];
  const list = names.length ? ` (${names.join(', ')})` : '';
  if (state.store === 'desktop') return `Your desktop’s calendars, as GNOME Calendar and Evolution show them${list}.`;
  if (!state.readable) return String(state.message || 'Tamlix’s own calendar store doesn’t read.');
  return `Tamlix’s own calendar store, ${state.file || 'calendars.json'}${list}: ${state.why || 'no desktop calendar service runs'}, so your desktop’s calendars aren’t in it.`;
}

async function wireCalendarStore(root) {
  const sub = $('#calendarStoreSub', root);
  if (!sub) return;
  try {
    sub.textContent = calendarStoreWords(await invoke('calendar_store'));
  } catch (e) {
    sub.textContent = errText(e);
  }
}

async function wireWeather(root) {
  const ids = ['weatherLoc', 'weatherFixedBox', 'weatherPlace', 'weatherLat', 'weatherLon', 'weatherDetect', 'weatherUnit', 'weatherLocSub'];
  if (ids.some((id) => !$(`#${id}`, root))) return;
  const w = await optional('weather');
  const step = async (fields) => {
    if (!(await save(fields))) return;
    if (!w) return;
    const fixed = Store.settings && Store.settings.weather_fixed === true;
    if (!fixed && typeof w.followHere === 'function') {
      try { await w.followHere({ force: true }); } catch { /* the chip keeps its reading */ }
    }
    if (typeof w.refreshWeather === 'function') {
      try { await w.refreshWeather({ force: true }); } catch { /* the chip keeps its reading */ }
    }
  };
  const loc = $('#weatherLoc', root);
  loc.addEventListener('seg-change', (e) => {
    const fixed = e.detail === 'fixed';
    $('#weatherFixedBox', root).hidden = !fixed;
    $('#weatherLocSub', root).textContent = fixed ? 'A place you set.' : 'Moves with this computer.';
    step(fixed ? { weather_fixed: true, ...weatherPlaceFields(root) } : { weather_fixed: false });
  });
  for (const id of ['weatherPlace', 'weatherLat', 'weatherLon']) {
    $(`#${id}`, root).addEventListener('change', () => step(weatherPlaceFields(root)));
  }
  $('#weatherUnit', root).addEventListener('seg-change', (e) => {
    step({ weather_fahrenheit: e.detail === 'f', weather_unit_chosen: true });
  });
  const detect = $('#weatherDetect', root);
  if (!w || typeof w.detectLocation !== 'function') {
    detect.hidden = true;
  } else {
    detect.addEventListener('click', async () => {
      detect.disabled = true;
      try {
        const at = await w.detectLocation();
        $('#weatherLat', root).value = Number(at.lat).toFixed(4);
        $('#weatherLon', root).value = Number(at.lon).toFixed(4);
        const name = $('#weatherPlace', root);
        if (!name.value.trim() && at.place) name.value = String(at.place);
        await step(weatherPlaceFields(root));
        toast(at.place ? `Set from your IP: ${at.place}. Edit it if that's not right.` : "Set from your IP. Edit it if that's not right.");
      } catch (e) {
        toast(`Could not detect a location: ${errText(e)}`);
      } finally {
        detect.disabled = false;
      }
    });
  }
  const hint = $('#weatherHint', root);
  const wx = w && w.Weather;
  if (hint && wx && wx.attribution) {
    const url = String(wx.attributionUrl || '');
    const link = /^https?:/i.test(url)
      ? `<a href="${esc(url)}" target="_blank" rel="noopener noreferrer">${esc(wx.attribution)}</a>`
      : esc(wx.attribution);
    hint.innerHTML = `From ${link}: free, no account and no key.`
      + (wx.error ? ` Last refresh failed: ${esc(wx.error)}; the chip shows the last good reading.` : '');
    hint.hidden = false;
  }
}

function wireHelp(root, bugReport) {
  const row = $('#reportBugRow', root);
  if (!bugReport) {
    if (row) row.hidden = true;
  } else {
    for (const b of $$('[data-report-bug]', root)) {
      b.addEventListener('click', () => {
        try { bugReport(); } catch (e) { toast(errText(e)); }
      });
    }
  }
  const demo = $('#demoRow', root);
  if (demo) demo.hidden = document.documentElement.getAttribute('data-demo-available') !== '1';
}

function wireAppearance(root, onApplyTheme) {
  const seg = $('#themeSeg', root);
  if (seg) {
    seg.addEventListener('seg-change', async (e) => {
      if (await save({ theme: e.detail }) && typeof onApplyTheme === 'function') onApplyTheme(e.detail);
    });
  }
  const sel = $('#styleSelect', root);
  if (sel) {
    sel.addEventListener('change', async () => {
      if (!(await save({ style: sel.value }))) return;
      const theme = (Store.settings && Store.settings.theme) || 'system';
      if (typeof onApplyTheme === 'function') onApplyTheme(theme);
      const label = typeof Looks.styleLabel === 'function' && typeof Looks.currentStyle === 'function'
        ? Looks.styleLabel(Looks.currentStyle()) : sel.options[sel.selectedIndex]?.textContent;
      toast(`${label} theme on`);
    });
  }
  onSwitch(root, 'showUsageBar', (on) => ({ show_usage_bar: on }));
}

async function wireChimeLine(root) {
  const name = $('#chimeName', root);
  const conf = $('#chimeConf', root);
  const chime = await optional('chime');
  if (name && chime && chime.CHIME_NAME) name.textContent = String(chime.CHIME_NAME);
  if (!conf) return;
  const onFrom = chime && typeof chime.chimeOnFromConf === 'function' ? chime.chimeOnFromConf : chimeOnFallback;
  try {
    const ans = await invoke('read_zorv_conf');
    const values = (ans && ans.values) || {};
    if (values.chime === undefined || values.chime === null) conf.textContent = 'not set';
    else conf.textContent = onFrom(values.chime) ? 'not off' : 'currently off';
  } catch {
    conf.textContent = 'could not be read';
  }
}

function wirePopupScreen(root) {
  const sel = $('#popupScreen', root);
  const sub = $('#popupScreenSub', root);
  const show = $('#popupShowMe', root);
  if (!sel || !sub) return;
  let view = null;
  const paint = async () => {
    let v;
    try {
      v = await invoke('popup_displays');
    } catch {
      return;
    }
    if (!sel.isConnected) return;
    view = v;
    const { opts, value, sub: line } = popupScreenOptions(v);
    sel.innerHTML = opts.map((o) => `<option value="${esc(o.value)}">${esc(o.label)}</option>`).join('');
    sel.value = value;
    sub.textContent = line;
  };
  sel.addEventListener('change', async () => {
    if (sel.value === 'gone') return;
    let record = null;
    if (sel.value !== '') {
      const entry = view && Array.isArray(view.displays) ? view.displays[Number(sel.value)] : null;
      record = entry ? entry.display : null;
    }
    if (await save({ popup_display: record })) {
      toast(record ? 'Her pop-up comes up on that display now' : 'Her pop-up follows your pointer');
    }
    paint();
  });
  if (show) {
    show.addEventListener('click', async () => {
      try { await invoke('popup_show_me'); } catch (e) { toast(errText(e)); }
    });
  }
  paint();
}

function wireFinish(root) {
  const seg = $('#finishMode', root);
  const sub = $('#finishSub', root);
  if (!seg) return;
  seg.addEventListener('seg-change', (e) => {
    const batch = e.detail === 'batch';
    if (sub) sub.textContent = batch ? FINISH_SUB.batch : FINISH_SUB.each;
    save({ finished_batch: batch });
  });
}

function wireVoice(root) {
  onSwitch(root, 'voiceKeepPlaying', (on) => ({ voice_keep_playing: !on }));
  const status = $('#speakStatus', root);
  let following = null;
  const read = async () => {
    clearTimeout(following);
    if (!status || !status.isConnected) return;
    let answer = null;
    try {
      answer = await invoke('speak_status');
      status.textContent = voiceStatusWords(answer);
    } catch (e) {
      status.textContent = `Couldn't read her voice's state: ${errText(e)}`;
    }
    // Setting up ends, ready or with its reason: the line follows it there.
    if (answer && answer.state === 'starting' && status.isConnected) following = setTimeout(read, SPEAK_FOLLOW_MS);
  };
  const sw = $('#speakReplies', root);
  if (sw) {
    sw.addEventListener('change', async () => {
      await save({ speak_replies: sw.checked });
      if (sw.checked) {
        try { await invoke('speak_warm'); } catch (e) { toast(errText(e)); }
      }
      setTimeout(read, SPEAK_RECHECK_MS);
    });
  }
  read();
}

// Why a folder can't be HQ, in set-up's words; '' when it can. A folder that
// is there must be an HQ already or one the owner can write in; one that
// isn't there yet is taken, and the missing-HQ card offers to set it up.
export function hqFolderRefusal(check) {
  if (!check || typeof check !== 'object') return "Couldn't check that folder";
  const unusable = check.detected === 'not-a-folder' || (check.exists === true && check.writable !== true && check.detected !== 'hq');
  return unusable ? checkVerdict(check).line : '';
}

function wireFolders(root, onApplyTheme) {
  for (const btn of $$('[data-apply-path]', root)) {
    const input = document.getElementById(btn.getAttribute('data-apply-path'));
    if (!input || !root.contains(input)) continue;
    const field = input.id === 'tamlixRootInput' ? 'tamlix_root' : 'hq_root';
    const stored = () => String((Store.settings && Store.settings[field]) || '');
    input.addEventListener('input', () => {
      const v = input.value.trim();
      btn.hidden = !v || v === stored();
    });
    const apply = async () => {
      const v = input.value.trim();
      if (!v || v === stored()) return;
      btn.disabled = true;
      try {
        if (field === 'hq_root') {
          const refusal = hqFolderRefusal(await invoke('setup_classify_root', { path: v }));
          if (refusal) {
            toast(refusal);
            return;
          }
        }
        await patch({ [field]: v });
        try { await loadSettings(); } catch { /* the saved copy is in the store already */ }
        await loadAll().catch(() => {});
        const after = await Promise.all([fnOf('throttle', 'readThrottle'), fnOf('auth', 'refreshAuth'), fnOf('brain-pick', 'brainChanged')]);
        for (const f of after) {
          if (f) {
            try { await f(); } catch { /* each follows on its own next read */ }
          }
        }
        if (typeof onApplyTheme === 'function') onApplyTheme((Store.settings && Store.settings.theme) || 'system');
        btn.hidden = true;
        if (field === 'tamlix_root') toast('Tamlix root changed');
        else toast(Store.hqRootExists ? 'HQ is now read from there' : "There's no HQ in that folder yet");
      } catch (e) {
        toast(errText(e));
      } finally {
        btn.disabled = false;
      }
    };
    btn.addEventListener('click', apply);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        apply();
      }
    });
  }
}

function wireArtBible(root) {
  const sw = onSwitch(root, 'artBibleOn', (on) => ({ art_bible_off: !on }));
  const btn = $('#artBibleNow', root);
  const status = $('#artBibleStatus', root);
  if (!btn || !status) return;
  btn.addEventListener('click', async () => {
    btn.disabled = true;
    status.textContent = ' Looking…';
    try {
      const list = await invoke('art_bibles_now');
      status.textContent = artBibleWords(list, !sw || sw.checked);
    } catch (e) {
      status.textContent = ` ${errText(e)}`;
    } finally {
      btn.disabled = false;
    }
  });
}

// ---------------------------------------------------------------------------
// Moving HQ

function wireHqMove(root) {
  const input = $('#hqMoveTo', root);
  const btn = $('#hqMoveBtn', root);
  const status = $('#hqMoveStatus', root);
  if (!input || !btn || !status) return;

  const say = (text) => { status.textContent = text; };

  const askLeaveOut = (sentence, list, total, to) => {
    status.textContent = '';
    const p = document.createElement('span');
    p.textContent = sentence;
    status.append(p);
    const shown = Array.isArray(list) ? list : [];
    if (shown.length) {
      const ul = document.createElement('ul');
      for (const path of shown) {
        const li = document.createElement('li');
        const code = document.createElement('code');
        code.textContent = String(path);
        li.append(code);
        ul.append(li);
      }
      status.append(ul);
    }
    const more = total - shown.length;
    if (shown.length && more > 0) {
      const m = document.createElement('div');
      m.textContent = `and ${more} more`;
      status.append(m);
    }
    const again = document.createElement('button');
    again.type = 'button';
    again.className = 'btn';
    again.textContent = total === 1 ? 'Move without it' : 'Move without them';
    again.addEventListener('click', () => start(to, true));
    status.append(' ', again);
  };

  const showOld = (message, path, left) => {
    status.textContent = '';
    if (message) {
      const m = document.createElement('div');
      m.textContent = String(message);
      status.append(m);
    }
    const line = document.createElement('div');
    const leftList = Array.isArray(left) ? left : [];
    line.textContent = `The old folder is still at ${path}.`
      + (leftList.length === 1 ? " Tamlix couldn't read this, so it is only there:" : '')
      + (leftList.length > 1 ? " Tamlix couldn't read these, so they are only there:" : '');
    status.append(line);
    if (leftList.length) {
      const ul = document.createElement('ul');
      for (const item of leftList) {
        const li = document.createElement('li');
        const code = document.createElement('code');
        code.textContent = String(item);
        li.append(code);
        ul.append(li);
      }
      status.append(ul);
    }
    const rm = document.createElement('button');
    rm.type = 'button';
    rm.className = 'btn danger';
    rm.textContent = 'Remove the old copy';
    let sure = false;
    rm.addEventListener('click', async () => {
      if (!sure) {
        sure = true;
        rm.textContent = leftList.length
          ? "Delete it for good, what it couldn't copy too: HQ is already at its new folder"
          : 'Delete it for good: HQ is already at its new folder';
        return;
      }
      rm.disabled = true;
      try {
        say(String(await invoke('hq_move_remove_old')));
      } catch (e) {
        const err = document.createElement('div');
        err.className = 'bad';
        err.textContent = errText(e);
        status.prepend(err);
        rm.disabled = false;
      }
    });
    status.append(rm);
    // The safe answer takes the focus only once the owner has asked to remove.
  };

  const progress = async (p) => {
    if (!p || !status.isConnected) return;
    switch (p.phase) {
      case 'copying':
        btn.disabled = true;
        say(copyProgressLine(p));
        break;
      case 'checking':
        btn.disabled = true;
        say('Checking the copy against the original…');
        break;
      case 'done': {
        btn.disabled = false;
        input.value = '';
        try { await loadSettings(); } catch { /* keep the copy we have */ }
        await loadAll().catch(() => {});
        const hq = $('#hqRootInput', root);
        if (hq && Store.settings) hq.value = Store.settings.hq_root || '';
        if (p.message) toast(String(p.message));
        if (p.old) showOld(p.message, p.old, p.unreadable);
        else say(String(p.message || ''));
        break;
      }
      case 'failed': {
        btn.disabled = false;
        const list = Array.isArray(p.unreadable) ? p.unreadable : [];
        if (list.length) {
          const to = p.to || input.value.trim();
          const count = list.length;
          status.textContent = '';
          const s = document.createElement('span');
          s.textContent = String(p.message || '');
          status.append(s);
          const again = document.createElement('button');
          again.type = 'button';
          again.className = 'btn';
          again.textContent = count === 1 ? 'Move without it' : 'Move without them';
          again.addEventListener('click', () => start(to, true));
          status.append(' ', again);
        } else {
          say(String(p.message || ''));
        }
        break;
      }
      default:
        break;
    }
  };

  async function start(to, leaveOut) {
    btn.disabled = true;
    say('Checking…');
    try {
      const plan = await invoke('hq_move_start', { to, leaveOut });
      if (plan && plan.started === false) {
        btn.disabled = false;
        const list = Array.isArray(plan.unreadable) ? plan.unreadable : [];
        const total = Number.isInteger(plan.unreadable_count) ? plan.unreadable_count : list.length;
        askLeaveOut(unreadableSentence(total, to), list, total, to);
        return;
      }
      say(plan && plan.rename ? `Moving to ${to}…` : `Copying ${(plan && plan.files) || 0} files (${fmtGB(plan && plan.bytes)}) to ${to}…`);
    } catch (e) {
      btn.disabled = false;
      say(errText(e));
    }
  }

  btn.addEventListener('click', () => {
    const to = input.value.trim();
    if (!to) {
      toast('Type the new folder first');
      return;
    }
    start(to, false);
  });

  drop('hqMoveOff');
  const off = onCoreEvent('tamlix://hq-move', (ev) => {
    if (!status.isConnected) {
      off();
      return;
    }
    progress(ev && ev.payload);
  });
  visit.hqMoveOff = off;

  (async () => {
    let now = null;
    try { now = await invoke('hq_move_now'); } catch { return; }
    if (now && (now.phase === 'copying' || now.phase === 'checking' || now.phase === 'failed')) {
      progress(now);
      return;
    }
    let last = null;
    try { last = await invoke('hq_move_last'); } catch { return; }
    if (last && last.old_left && status.isConnected) showOld('', last.from, last.left);
  })();
}

// ---------------------------------------------------------------------------
// Shortcuts

async function wireHotkeys(root) {
  const field = $('#hotkeysField', root);
  if (!field) return;
  const hk = await optional('hotkeys');
  const note = $('#hotkeyNote', root);
  const tap = $('#hotkeyTap', root);
  let view = null;
  let rec = null;

  const setNote = (text, bad) => {
    if (!note) return;
    note.textContent = text || '';
    note.classList.toggle('bad', !!bad);
    note.hidden = !text;
  };

  const btnOf = (which, act) => $(`[data-hotkey="${which}"][data-hotkey-act="${act}"]`, field);

  const paintRow = (which) => {
    const b = view && view[which];
    const keys = $(`[data-hotkey-keys="${which}"]`, field);
    if (!b || !keys) return;
    keys.textContent = '';
    if (b.binding === 'off') {
      const off = document.createElement('span');
      off.className = 'hotkey-offword';
      off.textContent = 'Off';
      keys.append(off);
    } else {
      for (const k of Array.isArray(b.keys) ? b.keys : []) {
        const cap = document.createElement('kbd');
        cap.textContent = String(k);
        keys.append(cap);
      }
    }
    if (b.problem) {
      const p = document.createElement('b');
      p.textContent = ` ${b.problem}`;
      keys.append(p);
    }
    const change = btnOf(which, 'change');
    if (change) change.textContent = 'Change';
    const def = btnOf(which, 'default');
    if (def) {
      def.disabled = b.binding === b.default;
      def.title = `back to ${b.default_label || ''}`;
    }
    const off = btnOf(which, 'off');
    if (off) off.disabled = b.binding === 'off';
  };

  const paint = (v) => {
    if (!v || !v.popup) return;
    view = v;
    if (hk && typeof hk.setHotkeys === 'function') {
      try { hk.setHotkeys(v); } catch { /* the other pages follow on their next read */ }
    }
    if (tap) tap.hidden = !(v.dictation && v.dictation.tap && v.tap_anywhere === false);
    for (const [which] of HOTKEY_ROWS) if (!rec || rec.which !== which) paintRow(which);
  };

  // Without the shortcuts' own reader, the rows show this computer's keys, which cannot be changed here.
  const readFailed = (e) => {
    if (errText(e) !== NOT_IN_THIS_VERSION || view) return;
    for (const [which] of HOTKEY_ROWS) {
      const keys = $(`[data-hotkey-keys="${which}"]`, field);
      if (keys) {
        keys.replaceChildren(...DEFAULT_HOTKEYS[which].keys.map((k) => {
          const cap = document.createElement('kbd');
          cap.textContent = k;
          return cap;
        }));
        keys.title = DEFAULT_HOTKEYS[which].label;
      }
      for (const act of ['change', 'default', 'off']) {
        const b = btnOf(which, act);
        if (b) b.disabled = true;
      }
    }
    setNote(HOTKEYS_NOT_HERE, false);
  };

  const read = async () => {
    try { paint(await invoke('hotkeys_get')); } catch (e) { readFailed(e); }
  };

  const labelOf = (which) => {
    const b = view && view[which];
    if (!b) return '';
    return b.label || (Array.isArray(b.keys) ? b.keys.join('') : '');
  };

  const set = async (which, binding) => {
    try {
      paint(await invoke('hotkeys_set', { which, binding }));
      setNote(`${HOTKEY_NAMES[which]}: ${labelOf(which)}.`, false);
    } catch (e) {
      setNote(errText(e), true);
      read();
    }
  };

  const stop = (resume) => {
    const r = rec;
    if (!r) return;
    rec = null;
    clearTimeout(r.timer);
    window.removeEventListener('keydown', r.onKey, true);
    window.removeEventListener('keyup', r.onKey, true);
    window.removeEventListener('blur', r.onEnd);
    window.removeEventListener('hashchange', r.onEnd);
    try { r.offRead(); } catch { /* already gone */ }
    if (hk && typeof hk.setRecordingKeys === 'function') hk.setRecordingKeys(false);
    if (resume) invoke('hotkeys_pause', { on: false }).catch(() => {});
    paintRow(r.which);
  };

  const record = (which) => {
    setNote('', false);
    const reader = hk && typeof hk.keyRecorder === 'function' ? hk.keyRecorder(which) : null;
    const keys = $(`[data-hotkey-keys="${which}"]`, field);
    if (keys) keys.textContent = which === 'dictation' ? 'Press the keys, or double-tap a modifier…' : 'Press the keys…';
    const change = btnOf(which, 'change');
    if (change) change.textContent = 'Cancel';
    const r = { which };
    r.onEnd = () => {
      stop(true);
      read();
    };
    r.onKey = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!reader) {
        // Without the key reader only the core can hear the keys; Escape still cancels.
        if (e.type === 'keydown' && e.key === 'Escape') r.onEnd();
        return;
      }
      const ans = reader(e.type === 'keydown' ? 'down' : 'up', e, Date.now());
      if (!ans) return;
      if (ans.note) setNote(ans.note, true);
      else if (ans.binding) {
        stop(false);
        set(which, ans.binding);
      } else if (ans.cancel) r.onEnd();
    };
    r.offRead = onCoreEvent('dovrin://hotkey-read', (ev) => {
      const binding = ev && ev.payload;
      if (rec !== r || typeof binding !== 'string' || !binding) return;
      stop(false);
      set(which, binding);
    });
    r.timer = setTimeout(r.onEnd, RECORD_LIMIT_MS);
    window.addEventListener('keydown', r.onKey, true);
    window.addEventListener('keyup', r.onKey, true);
    window.addEventListener('blur', r.onEnd);
    window.addEventListener('hashchange', r.onEnd);
    rec = r;
    if (hk && typeof hk.setRecordingKeys === 'function') hk.setRecordingKeys(true);
    invoke('hotkeys_pause', { on: true }).catch(() => {});
  };

  field.addEventListener('click', (e) => {
    const b = e.target.closest('[data-hotkey-act]');
    if (!b || !field.contains(b)) return;
    const which = b.getAttribute('data-hotkey');
    const act = b.getAttribute('data-hotkey-act');
    if (act === 'change') {
      if (rec && rec.which === which) {
        stop(true);
        read();
        return;
      }
      if (rec) stop(true);
      record(which);
    } else {
      if (rec) stop(true);
      set(which, act === 'default' ? 'default' : 'off');
    }
  });
  const allow = $('#hotkeyAllow', root);
  if (allow) {
    allow.addEventListener('click', async () => {
      try { await invoke('tap_allow_anywhere'); } catch (e) { setNote(errText(e), true); }
    });
  }
  read();
}

// ---------------------------------------------------------------------------
// Model throttle, brain and sign-in rows (drawn from their own modules)

let throttleMod = null;
const throttleShown = new WeakMap();
const throttleWired = new WeakSet();

export function throttleBodyHTML() {
  const t = throttleMod;
  const st = t && typeof t.throttleState === 'function' ? t.throttleState() : null;
  const p = st && st.profile;
  if (!p) return '<div class="hint">reading…</div>';
  if (p.available === false) {
    return `<div class="hint throttle-off" title="${esc(p.reason || '')}">Not available on this HQ — its model script can't run.</div>`;
  }
  const labels = t.LEVEL_LABEL || {};
  const custom = p.profile === 'custom';
  const now = custom ? 'between profiles' : esc(labels[p.profile] || p.profile || '');
  let out = `<div class="hint">Now on <b>${now}</b>. Change it from the dial at the top right, beside her brain.</div>`;
  if (typeof t.workersLine === 'function') out += `<div class="hint">${esc(t.workersLine(p))}</div>`;
  if (p.keeper === 'app') out += '<div class="hint">Kept by Tamlix.</div>';
  if (custom) out += '<div class="hint">The org is between profiles — some tiers were set by hand, so it matches none of the three. Pick one from the dial to put every tier back on it.</div>';
  const viviro = typeof t.viviroPickerShown === 'function' && t.viviroPickerShown(p);
  const codex = typeof t.codexPickerShown === 'function' && t.codexPickerShown(p);
  const levels = Array.isArray(p.levels) ? p.levels : [];
  out += '<ul class="throttle-levels">' + levels.map((l) => {
    const why = typeof t.levelRationale === 'function' ? t.levelRationale(l.level, p, l.rationale) : (l.rationale || '');
    const picks = (viviro || codex) && typeof t.levelPicksHTML === 'function'
      ? t.levelPicksHTML(l.level, p, st.busy, { viviro: 'Viviro workers run on', codex: 'Codex workers run on' }) : '';
    return `<li${l.level === p.profile ? ' class="on"' : ''}><b>${esc(labels[l.level] || l.level)}</b> <span class="dim">${esc(why)}</span>${picks}</li>`;
  }).join('') + '</ul>';
  if (viviro && !(p.viviro && p.viviro.catalog)) {
    out += '<div class="hint">Once Viviro Code has run on this computer, every Viviro model it offers you can be picked here.</div>';
  } else if (viviro || codex) {
    out += `<div class="hint">Each level keeps its effort; pick the ${codex ? 'Codex' : 'Viviro'} model it runs on. These are your master brain's models (Settings → Dovrin → Brain), grouped by the level they suit. The same pickers are on each row of the dial.</div>`;
  }
  let when = p.switched_at ? `last switched ${esc(fmtTs(String(p.switched_at)))}` : 'no switch recorded yet';
  if (p.switched_at && p.switched_to && p.switched_to !== p.profile) when += ` to ${esc(labels[p.switched_to] || p.switched_to)}`;
  if (st.busy) when += ' · switching…';
  out += `<div class="hint">${when}</div>`;
  if (st.error) out += `<div class="hint throttle-err">${esc(st.error)}</div>`;
  return out;
}

function mountThrottle(root, t) {
  drop('throttleOff');
  const body = $('#throttleBody', root);
  if (!body || !t) return;
  throttleMod = t;
  if (!throttleWired.has(body)) {
    throttleWired.add(body);
    body.addEventListener('change', (e) => {
      const sel = e.target.closest('select.throttle-model');
      if (sel && body.contains(sel) && typeof t.pickFrom === 'function') t.pickFrom(sel);
    });
  }
  const paint = () => {
    if (!body.isConnected) {
      drop('throttleOff');
      return;
    }
    if (typeof t.modelPickOpen === 'function' && t.modelPickOpen()) return;
    const html = throttleBodyHTML();
    if (throttleShown.get(body) === html) return;
    throttleShown.set(body, html);
    body.innerHTML = html;
    if (typeof t.wireModelPicks === 'function') t.wireModelPicks(body);
  };
  visit.throttleOff = t.onThrottleChange(() => paint());
  paint();
  if (typeof t.readThrottle === 'function') Promise.resolve(t.readThrottle()).catch(() => {});
}

export function brainsBodyHTML(snapshot) {
  const auth = loaded('auth');
  if (!snapshot || !auth || typeof auth.providerListHTML !== 'function') return '<div class="hint">reading…</div>';
  return auth.providerListHTML(snapshot) + (typeof auth.orderLineHTML === 'function' ? auth.orderLineHTML(snapshot) : '')
    + (typeof auth.sandboxLineHTML === 'function' ? auth.sandboxLineHTML(snapshot) : '');
}

async function mountBrainSelect(root, choices) {
  const select = $('#brainInput', root);
  const endpoint = $('#brainEndpoint', root);
  if (!select || !choices) return;
  const pick = await optional('brain-pick');
  const auth = await optional('auth');
  drop('brainOff');
  if (pick && typeof pick.onBrainChange === 'function') {
    const off = pick.onBrainChange(() => {
      if (!select.isConnected) {
        off();
        return;
      }
      if (String(select.value).includes(':')) return;
      if (typeof choices.choiceValue === 'function' && Store.settings) select.value = choices.choiceValue(Store.settings);
    });
    visit.brainOff = off;
  }
  choices.wireBrainChoice(select, endpoint, {
    settings: () => Store.settings || {},
    save: async (next) => {
      await saveSettings(next);
      try { await loadSettings(); } catch { /* the saved copy stands */ }
      if (auth && typeof auth.refreshAuth === 'function') {
        try { await auth.refreshAuth(); } catch { /* sign-in rows follow on their next read */ }
      }
    },
    after: () => {
      if (pick && typeof pick.brainChanged === 'function') pick.brainChanged();
    },
  });
}

function mountBrains(root, auth) {
  const body = $('#brainsBody', root);
  if (!body || !auth) return;
  if (typeof auth.mountAuthView === 'function') auth.mountAuthView(body, brainsBodyHTML);
}

function mountPersona(root, persona) {
  const body = $('#personaBody', root);
  if (!body || !persona) return;
  persona.wirePersonalityPicker(body, (key) => {
    const label = typeof persona.personalityLabel === 'function' ? String(persona.personalityLabel(key)) : String(key);
    toast(`She'll sound ${label.toLowerCase()} from her next reply`);
  });
}

// ---------------------------------------------------------------------------
// Wiring the whole screen

function safely(fn) {
  try {
    const r = fn();
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch { /* one section's fault never stops the others */ }
}

export function wireSettings(root, onApplyTheme) {
  if (!root) return;
  const settings = Store.settings || STANDBY;
  // A new visit starts with an empty search.
  root.classList.remove('searching');

  wireSidebar(root);
  wireSearch(root);
  wireTidy(root);
  wireSegs(root);

  // The screen's own settings need nothing but the core: wired at once.
  safely(() => wireAwake(root));
  safely(() => wireWalkthroughRow(root));
  safely(() => wireAppearance(root, onApplyTheme));
  safely(() => onSwitch(root, 'chimeOn', (on) => ({ chime_muted: !on })));
  safely(() => wirePopupScreen(root));
  safely(() => wireFinish(root));
  safely(() => wireVoice(root));
  safely(() => wireArtBible(root));
  safely(() => wireHqMove(root));
  safely(() => wireFolders(root, onApplyTheme));
  invoke('account_state').then((st) => paintAccountTab(root, st), () => {});

  // Then what other modules draw or help with, in their order, once they have loaded.
  (async () => {
    const bugReport = await fnOf('bug-report', 'openBugReport');
    wireHelp(root, bugReport);

    const found = await fillParts(root, settings);
    if (!root.isConnected) return;

    const acctHost = $('#accountHost', root);
    if (found.account && acctHost) {
      safely(() => found.account.mountAccount(acctHost, { onChange: (st) => paintAccountTab(root, st) }));
    }
    const updHost = $('#updateHost', root);
    if (found.update && updHost) safely(() => found.update.mountUpdateSettings(updHost));

    safely(() => mountPersona(root, found.persona));
    safely(() => mountThrottle(root, found.throttle));
    for (const key of ['memory', 'sharedAgents', 'google', 'phone', 'store', 'share']) {
      if (found[key]) safely(() => PARTS[key].wire(found[key], root));
    }
    const purchases = found.purchases || found.purchaseAddress;
    if (purchases) safely(() => purchases.wirePurchases(root));

    safely(() => wireHotkeys(root));

    for (const key of ['storage', 'extensions', 'pip', 'protected', 'sites', 'permissions']) {
      if (found[key]) safely(() => PARTS[key].wire(found[key], root));
    }

    safely(() => mountBrainSelect(root, found.brain));
    safely(() => mountBrains(root, found.brains));
    safely(() => wireChimeLine(root));
    await wireWeather(root).catch(() => {});
    await wireCalendarStore(root).catch(() => {});
  })().catch(() => {}).finally(() => {
    // Every section has had its chance to load and wire.
    const frame = $('.settings-screen', root);
    if (frame) frame.setAttribute('data-ready', '');
  });
}
