// Quick open: one search over screens, apps, projects, settings and help.

import { esc, $, focusWithKeyboard } from '../lib.js';
import { allProjectRows } from '../store.js';
import { STORE_NAME } from './sidebar.js';
import { loaded, callLoaded, optional } from '../optional.js';
import { buildQuickItems, matchQuick, clampSelection } from './quick-list.js';

let state = null;

export function quickOpenShowing() {
  return state !== null;
}

function demoAvailable() {
  const root = document.documentElement;
  return root.getAttribute('data-demo-available') === '1' || root.getAttribute('data-demo') === '1';
}

function listFor() {
  const settings = loaded('screens/settings');
  return buildQuickItems({
    storeName: STORE_NAME,
    companies: callLoaded('company-stores', 'companyStores', [], []),
    apps: callLoaded('screens/appstore', 'installedApps', [], []),
    projects: allProjectRows(),
    settingsGroups: settings && Array.isArray(settings.SETTINGS_GROUPS) ? settings.SETTINGS_GROUPS : [],
    demo: demoAvailable(),
  });
}

function resultsHTML() {
  return state.results.map((it, i) => `<div class="item${i === state.sel ? ' sel' : ''}" role="option"`
    + ` aria-selected="${i === state.sel}" data-index="${i}" data-href="${esc(it.href)}">`
    + `<span class="qo-label">${it.icon ? `<img class="qo-icon" src="${esc(it.icon)}" alt="">` : ''}`
    + `${esc(it.label)}</span><span class="kind">${esc(it.kind)}</span></div>`).join('');
}

function draw() {
  const root = $('#quickOpenRoot');
  if (!root || !state) return null;
  state.results = matchQuick(state.items, state.query);
  state.sel = clampSelection(state.sel, state.results.length);
  root.innerHTML = '<div id="qoBackdrop" class="quickopen-backdrop">'
    + '<div class="quickopen overlay-surface" role="dialog" aria-label="quick open">'
    + '<input id="qoInput" type="text" placeholder="quick open\u2026 apps, projects, screens"'
    + ` autocomplete="off" spellcheck="false" value="${esc(state.query)}">`
    + `<div class="results" role="listbox">${resultsHTML()}</div></div></div>`;
  const input = $('#qoInput');
  input.addEventListener('input', () => {
    state.query = input.value;
    const again = draw();
    if (again) {
      again.focus();
      const end = again.value.length;
      try { again.setSelectionRange(end, end); } catch { /* no caret here */ }
    }
  });
  input.addEventListener('keydown', onKey);
  return input;
}

function moveSelection(step) {
  const root = $('#quickOpenRoot');
  state.sel = clampSelection(state.sel + step, state.results.length);
  root.querySelectorAll('.results .item').forEach((el, i) => {
    el.classList.toggle('sel', i === state.sel);
    el.setAttribute('aria-selected', String(i === state.sel));
    if (i === state.sel && typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest' });
  });
}

function go(href) {
  closeQuickOpen();
  location.hash = href;
}

function onKey(e) {
  if (!state) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopImmediatePropagation();
    closeQuickOpen();
  } else if (e.key === 'ArrowDown') {
    e.preventDefault();
    moveSelection(1);
  } else if (e.key === 'ArrowUp') {
    e.preventDefault();
    moveSelection(-1);
  } else if (e.key === 'Enter') {
    e.preventDefault();
    const hit = state.results[state.sel];
    if (hit) go(hit.href);
  }
}

export function openQuickOpen() {
  const root = $('#quickOpenRoot');
  if (!root) return;
  state = { items: listFor(), sel: 0, query: '', results: [] };
  const input = draw();
  if (input) focusWithKeyboard(input);
}

export function closeQuickOpen() {
  state = null;
  const root = $('#quickOpenRoot');
  if (root) root.innerHTML = '';
}

export function wireQuickOpen() {
  const root = $('#quickOpenRoot');
  if (root) {
    root.addEventListener('click', (e) => {
      if (!state || !(e.target instanceof Element)) return;
      const row = e.target.closest('.results .item');
      if (row) {
        go(row.getAttribute('data-href'));
        return;
      }
      if (e.target.id === 'qoBackdrop') closeQuickOpen();
    });
  }
  const button = $('#quickOpenBtn');
  if (button) button.addEventListener('click', () => openQuickOpen());
}

// The settings groups the quick open lists come from the settings screen's
// module, which is large: it loads once the first screen stands, not with the
// page.
export function loadQuickOpenLists() {
  optional('screens/settings');
}
