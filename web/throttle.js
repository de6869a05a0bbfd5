// The model throttle's dial in the title bar: the level the workers she sends
// run on (max, balanced, eco), who keeps it, and a menu that moves it and sets
// each level's model. The dial always shows what the core last answered,
// never the click; its read runs an HQ script, so it reads at start, on
// window focus and when its menu opens.

import { invoke, esc, errText } from './lib.js';
import { Store } from './store.js';
import { iconThrottle, iconChevron, iconCheck } from './icons.js';

export const LEVEL_LABEL = { max: 'Max', balanced: 'Balanced', eco: 'Eco' };
const LEVELS = ['max', 'balanced', 'eco'];
const LIT = { eco: 1, balanced: 2, max: 3 };

let profile = null;
let busy = false;
let error = '';
let reading = null;
const listeners = new Set();
let pickerOpen = 0;

const hqRoot = () => (Store.settings && typeof Store.settings.hq_root === 'string' ? Store.settings.hq_root : undefined);
const args = (extra) => (hqRoot() ? { ...extra, hqRoot: hqRoot() } : extra);

function tell() {
  const state = throttleState();
  for (const fn of [...listeners]) {
    try { fn(state); } catch { /* one listener's fault stays its own */ }
  }
}

export function throttleState() {
  return { profile, busy, error };
}

export function onThrottleChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// One read at a time; a failure reads as a dial that is not available.
export function readThrottle() {
  if (reading) return reading;
  reading = invoke('read_model_profile', args({})).then((p) => { profile = p; }, (err) => {
    profile = { available: false, reason: errText(err), levels: [] };
  }).then(() => {
    reading = null;
    tell();
  });
  return reading;
}

const brainOf = (p) => (p && p.brain_note && p.brain_note.brain) || 'viviro';
export const viviroPickerShown = (p) => !!(p && p.viviro && brainOf(p) !== 'codex');
export const codexPickerShown = (p) => !!(p && p.codex && brainOf(p) === 'codex');

export function levelRationale(level, p, fallback) {
  const own = p && p.brain_note && p.brain_note.rationales && p.brain_note.rationales[level];
  return own || fallback || '';
}

export function workersLine(p) {
  if (p && p.brain_note && p.brain_note.line) return p.brain_note.line;
  return 'The dial sets what the workers she sends run on (teams, project agents, her helpers); her own turns stay on her model.';
}

// The table of the master brain's models for the pickers, with its kind.
function tableOf(p) {
  if (codexPickerShown(p)) return { kind: 'codex', table: p.codex };
  if (viviroPickerShown(p)) return { kind: 'viviro', table: p.viviro };
  return null;
}

export function levelPicksHTML(level, p, disabled, words) {
  const t = tableOf(p);
  const pick = t && t.table.levels && t.table.levels[level];
  if (!t || !pick) return '';
  const models = Array.isArray(t.table.models) ? t.table.models : [];
  const current = pick.picked ? pick.model : '';
  const shown = pick.name || pick.model || (t.kind === 'codex' ? "Codex's own" : '');
  const label = (words && words[t.kind]) || 'Workers run on';
  const options = [`<option value=""${current ? '' : ' selected'}>${esc(`${pick.default_name || pick.default_model || 'the default'} (the level's own)`)}</option>`]
    .concat(models.map((m) => `<option value="${esc(m.id)}"${m.id === current ? ' selected' : ''}>${esc(m.name || m.id)}</option>`));
  const rows = [`<button type="button" role="option" class="model-pick-item${current ? '' : ' on'}" data-model="">${esc(pick.default_name || pick.default_model || 'the default')} <span class="dim">the level's own</span></button>`]
    .concat(models.map((m) => {
      const suits = Array.isArray(m.levels) && m.levels.includes(level);
      return `<button type="button" role="option" class="model-pick-item${m.id === current ? ' on' : ''}" data-model="${esc(m.id)}">${esc(m.name || m.id)}${suits ? ` <span class="dim">suits ${esc(LEVEL_LABEL[level] || level)}</span>` : ''}</button>`;
    }));
  return `<div class="model-pick" data-level="${esc(level)}" data-kind="${t.kind}">`
    + `<span class="dim">${esc(label)}</span> `
    + `<button type="button" class="btn model-pick-btn" aria-haspopup="listbox" aria-expanded="false"${disabled ? ' disabled' : ''}>${esc(shown)}${pick.effort ? ` <span class="dim">at ${esc(pick.effort)} effort</span>` : ''} ${iconChevron(12)}</button>`
    + `<div class="model-pick-list overlay-surface" role="listbox" hidden>${rows.join('')}</div>`
    + `<select class="throttle-model" data-level="${esc(level)}" data-kind="${t.kind}" hidden${disabled ? ' disabled' : ''}>${options.join('')}</select>`
    + '</div>';
}

export function modelPickOpen() {
  return pickerOpen > 0;
}

function closePicker(pick) {
  const list = pick.querySelector('.model-pick-list');
  if (!list || list.hidden) return;
  list.hidden = true;
  pick.querySelector('.model-pick-btn').setAttribute('aria-expanded', 'false');
  pickerOpen = Math.max(0, pickerOpen - 1);
}

export function wireModelPicks(root) {
  if (!root || root.__modelPicks) return;
  root.__modelPicks = true;
  root.addEventListener('click', (ev) => {
    const pick = ev.target.closest('.model-pick');
    if (!pick || !root.contains(pick)) return;
    ev.stopPropagation();
    const btn = ev.target.closest('.model-pick-btn');
    const list = pick.querySelector('.model-pick-list');
    if (btn) {
      if (list.hidden) {
        list.hidden = false;
        btn.setAttribute('aria-expanded', 'true');
        pickerOpen += 1;
      } else {
        closePicker(pick);
      }
      return;
    }
    const item = ev.target.closest('.model-pick-item');
    if (!item) return;
    const select = pick.querySelector('select.throttle-model');
    closePicker(pick);
    select.value = item.getAttribute('data-model');
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  root.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    const pick = ev.target.closest && ev.target.closest('.model-pick');
    if (pick) closePicker(pick);
  });
}

// Saves the model picked for the select's level and kind; "" takes the level's own.
export async function pickFrom(select) {
  if (!select || busy) return;
  const level = select.getAttribute('data-level');
  const command = select.getAttribute('data-kind') === 'codex' ? 'set_codex_level_model' : 'set_viviro_model';
  const model = select.value || null;
  busy = true;
  error = '';
  tell();
  try {
    profile = await invoke(command, args({ level, model }));
  } catch (err) {
    error = `Could not set the model for ${LEVEL_LABEL[level] || level}: ${errText(err)}`;
  }
  busy = false;
  tell();
}

async function switchTo(level) {
  if (busy) return;
  busy = true;
  error = '';
  tell();
  try {
    profile = await invoke('set_model_profile', args({ level }));
  } catch (err) {
    error = `Could not switch to ${LEVEL_LABEL[level] || level}: ${errText(err)}`;
  }
  busy = false;
  tell();
}

function dialHTML(p, open) {
  const level = p.profile;
  const word = level === 'custom' ? 'custom' : (LEVEL_LABEL[level] || level || '');
  const title = level === 'custom'
    ? 'model throttle: between profiles (some tiers set by hand)'
    : `model throttle: ${word}. What the workers she sends run on.`;
  let out = `<button type="button" class="btn throttle-btn" aria-haspopup="menu" aria-expanded="${open}" title="${esc(title)}"${busy ? ' disabled' : ''}>`
    + `${iconThrottle(LIT[level] || 0, 14)} <span class="throttle-word">${esc(busy ? 'switching\u2026' : word)}</span></button>`;
  if (!open) return out;
  const levels = Array.isArray(p.levels) ? p.levels : [];
  const rows = LEVELS.map((l) => {
    const row = levels.find((x) => x && x.level === l) || { level: l, rationale: '' };
    const on = l === level;
    return `<div class="throttle-row${on ? ' on' : ''}">`
      + `<button type="button" role="menuitemradio" aria-checked="${on}" class="throttle-item" data-level="${l}"${busy ? ' disabled' : ''}>`
      + `${iconThrottle(LIT[l], 14)} <b>${esc(LEVEL_LABEL[l])}</b>${on ? ` ${iconCheck(12)}` : ''}`
      + ` <span class="dim">${esc(levelRationale(l, p, row.rationale))}</span></button>`
      + levelPicksHTML(l, p, busy, { viviro: 'Viviro workers run on', codex: 'Codex workers run on' })
      + '</div>';
  }).join('');
  out += `<div class="throttle-menu overlay-surface" role="menu" aria-label="model throttle">`
    + `<div class="hint">${esc(workersLine(p))}</div>${rows}`
    + (error ? `<div class="hint throttle-err">${esc(error)}</div>` : '')
    + '<a class="throttle-more" href="#/settings/dovrin">More in Settings</a></div>';
  return out;
}

export function mountThrottleDial(span) {
  if (!span || span.__throttle) return;
  span.__throttle = true;
  let open = false;
  let shown = null;
  const draw = () => {
    const p = profile;
    span.hidden = !p || p.available === false;
    if (span.hidden) {
      shown = null;
      span.innerHTML = '';
      return;
    }
    if (modelPickOpen()) return;
    const html = dialHTML(p, open);
    if (html === shown) return;
    shown = html;
    span.innerHTML = html;
  };
  const close = () => {
    if (!open) return;
    open = false;
    draw();
  };
  wireModelPicks(span);
  span.addEventListener('change', (ev) => {
    const select = ev.target.closest('select.throttle-model');
    if (select) pickFrom(select);
  });
  span.addEventListener('click', (ev) => {
    if (ev.target.closest('.throttle-btn')) {
      open = !open;
      draw();
      if (open) readThrottle();
      return;
    }
    const item = ev.target.closest('.throttle-item');
    if (item) {
      const level = item.getAttribute('data-level');
      if (level !== (profile && profile.profile)) switchTo(level);
      return;
    }
    if (ev.target.closest('.throttle-more')) close();
  });
  document.addEventListener('click', (ev) => { if (open && !ev.composedPath().includes(span)) close(); });
  document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape' && !modelPickOpen()) close(); });
  window.addEventListener('focus', () => { readThrottle(); });
  onThrottleChange(() => draw());
  draw();
}
