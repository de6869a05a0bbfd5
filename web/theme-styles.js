// The two look choices (style and light/dark), their labels, and the picker that the
// set-up walkthrough and the Apps page show. The look itself lives in theme.css and is
// selected by attributes on the root element; the main page applies them.
import { esc, invoke } from './lib.js';
import { Store, saveSettings } from './store.js';

// The first style is the default. A new style is one row here, one block of
// overrides in theme.css and one word in the core's list of styles.
export const THEME_STYLES = Object.freeze([
  Object.freeze({
    key: 'glass', label: 'Glass', tag: '',
    blurb: 'soft, layered panes with a little glow. the window itself is solid here: nothing behind it shows through.',
  }),
  Object.freeze({
    key: 'pro', label: 'Professional', tag: '',
    blurb: 'solid and flat, plain type, no see-through. for work and screen sharing.',
  }),
  Object.freeze({
    key: 'terminal', label: 'Terminal', tag: 'green',
    blurb: 'a retro console: phosphor green on black, monospace, faint scanlines. paper in light.',
  }),
  Object.freeze({
    key: 'terminal-amber', label: 'Terminal', tag: 'amber',
    blurb: 'the same console in warm amber.',
  }),
]);

export const THEME_MODES = Object.freeze([
  Object.freeze({ key: 'system', label: 'Match my computer' }),
  Object.freeze({ key: 'dark', label: 'Dark' }),
  Object.freeze({ key: 'light', label: 'Light' }),
]);

const findStyle = (key) => THEME_STYLES.find((s) => s.key === key);
const findMode = (key) => THEME_MODES.find((m) => m.key === key);

// `undefined` takes the store's copy; an explicit null is "no settings".
const settingsOr = (settings) => (settings === undefined ? Store.settings : settings);

export function currentStyle(settings) {
  const s = settingsOr(settings);
  const key = s && typeof s === 'object' ? s.style : undefined;
  return findStyle(key) ? key : THEME_STYLES[0].key;
}

export function currentMode(settings) {
  const s = settingsOr(settings);
  const key = s && typeof s === 'object' ? s.theme : undefined;
  return findMode(key) ? key : THEME_MODES[0].key;
}

export function styleLabel(key) {
  return (findStyle(key) || THEME_STYLES[0]).label;
}

export function modeLabel(key) {
  return (findMode(key) || THEME_MODES[0]).label;
}

export function styleOptionsHTML(settings) {
  const cur = currentStyle(settings);
  return THEME_STYLES.map((s) => {
    const text = s.tag ? `${esc(s.label)} (${esc(s.tag)})` : esc(s.label);
    return `<option value="${esc(s.key)}"${s.key === cur ? ' selected' : ''}>${text}</option>`;
  }).join('');
}

let applier = null;

export function setThemeApplier(fn) {
  applier = typeof fn === 'function' ? fn : null;
}

// A small drawing of the window in one style; theme.css paints it per style and theme.
const THUMB_INNER =
  '<span class="tt-side"><span></span><span></span><span></span></span>' +
  '<span class="tt-main"><span class="tt-bar"></span>' +
  '<span class="tt-card"><span></span><span></span></span>' +
  '<span class="tt-card"><span></span></span></span>';

export function themePickerHTML(settings) {
  const style = currentStyle(settings);
  const mode = currentMode(settings);
  const picks = THEME_STYLES.map((s) => {
    const on = s.key === style;
    const tag = s.tag ? ` <span class="dimmer">${esc(s.tag)}</span>` : '';
    return `<button type="button" class="theme-pick${on ? ' on' : ''}" role="radio" ` +
      `aria-checked="${on}" data-theme-style="${esc(s.key)}">` +
      `<span class="theme-thumb" data-thumb="${esc(s.key)}" aria-hidden="true">${THUMB_INNER}</span>` +
      `<span class="theme-pick-name">${esc(s.label)}${tag}</span>` +
      `<span class="theme-pick-blurb dimmer">${esc(s.blurb)}</span></button>`;
  }).join('');
  const modes = THEME_MODES.map((m) => {
    const on = m.key === mode;
    return `<button type="button" class="theme-mode${on ? ' on' : ''}" role="radio" ` +
      `aria-checked="${on}" data-theme-mode="${esc(m.key)}">${esc(m.label)}</button>`;
  }).join('');
  return '<div class="theme-picker">' +
    `<div class="theme-pick-list" role="radiogroup" aria-label="theme">${picks}</div>` +
    `<div class="theme-mode-row" role="radiogroup" aria-label="light or dark">${modes}</div>` +
    '</div>';
}

const wiredHosts = new WeakSet();

export function wireThemePicker(host, onPick = () => {}) {
  if (!host || wiredHosts.has(host)) return;
  wiredHosts.add(host);
  host.addEventListener('click', (e) => {
    const el = e.target && e.target.closest
      ? e.target.closest('[data-theme-style], [data-theme-mode]') : null;
    if (!el || !host.contains(el)) return;
    const isStyle = el.hasAttribute('data-theme-style');
    const attr = isStyle ? 'data-theme-style' : 'data-theme-mode';
    const changed = isStyle ? 'style' : 'theme';
    const key = el.getAttribute(attr);
    // The pick shows at once, before the save answers.
    for (const b of host.querySelectorAll(`[${attr}]`)) {
      const on = b === el;
      b.classList.toggle('on', on);
      b.setAttribute('aria-checked', String(on));
    }
    pick(changed, key, onPick);
  });
}

async function pick(changed, key, onPick) {
  let record = null;
  try {
    let base;
    try {
      base = await invoke('get_settings');
    } catch (err) {
      base = Store.settings;
    }
    // Never save a record that holds only the picked field: the other settings
    // would be lost with it.
    if (!base || typeof base !== 'object') throw new Error('the settings could not be read');
    record = { ...base, [changed]: key };
    await saveSettings(record);
  } catch (err) {
    console.warn('theme:', err);
  }
  const shown = record || Store.settings;
  if (applier) {
    try {
      applier(currentMode(shown));
    } catch (err) {
      console.warn('theme:', err);
    }
  }
  try {
    onPick({ style: currentStyle(shown), theme: currentMode(shown), changed });
  } catch (err) {
    console.warn('theme:', err);
  }
}
