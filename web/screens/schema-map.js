// The Schema map section of a project row: a plain panel when the project has
// no map, else the diagram in its own frame. The frame draws what it is sent;
// this side reads the map, says where it came from and keeps the frame fed.

import { esc, invoke, errText, addStyleSheet } from '../lib.js';
import { schemaOriginLine, schemaStatePanel, schemaStatusLine, hasDatabase, normalizeMap, databaseMap }
  from '../schema-layout.js';

export const FRAME_PAGE = 'schema-map.html';
export const FRAME_TIMEOUT_MS = 4000;
const READING = 'reading the project’s files…';

const text = (v) => (typeof v === 'string' ? v : '');
const targetOrigin = () => (location.origin && location.origin !== 'null' ? location.origin : '*');

// What each mounted section holds between reads: its frame's listeners and view.
const mounted = new Map();

export function schemaMapHTML(row, frameId, options = {}) {
  addStyleSheet('schema-map.css');
  const path = text(row && row.path).trim();
  const heading = options.noHeading ? '' : '<h3 class="schema-map-title">Schema map</h3>';
  const reload = path ? '<button type="button" class="btn schema-map-reload">Reload</button>' : '';
  return `<section class="schema-map" data-schema-map="${esc(frameId)}">${heading}`
    + '<p class="schema-map-origin dim" hidden></p>'
    + '<div class="schema-map-bar"><span class="schema-map-views" hidden>'
    + '<button type="button" class="btn schema-map-view on" data-view="architecture" aria-pressed="true">Architecture</button>'
    + '<button type="button" class="btn schema-map-view" data-view="database" aria-pressed="false">Database</button>'
    + `</span><span class="schema-map-status dim">${path ? READING : 'no path recorded'}</span>${reload}</div>`
    + `<div class="schema-map-area" id="${esc(frameId)}">${path ? 'reading…' : 'no path recorded for this row'}</div>`
    + '</section>';
}

function errorBox(area, title, detail) {
  area.classList.add('fits');
  area.innerHTML = `<div class="panel schema-map-error"><b>${esc(title)}</b><p class="dim">${esc(detail)}</p></div>`;
}

function panelHTML(panel) {
  const [first, ...rest] = panel.lines;
  let html = `<div class="panel schema-map-panel"><b>${esc(panel.title)}</b>`;
  if (first) html += `<p>${esc(first)}</p>`;
  for (const line of rest) html += `<p class="dim">${esc(line)}</p>`;
  if (panel.lookedFor.length) {
    html += `<p class="dim">Looked for: ${panel.lookedFor.map((c) => `<code>${esc(c)}</code>`).join(', ')}.</p>`;
  }
  return `${html}</div>`;
}

function teardown(frameId) {
  const held = mounted.get(frameId);
  if (!held) return;
  for (const stop of held.stops) stop();
  mounted.delete(frameId);
}

export async function wireSchemaMap(row, frameId) {
  const area = document.getElementById(frameId);
  const path = text(row && row.path).trim();
  if (!area || !path) return;
  const section = area.closest('.schema-map');
  const status = section && section.querySelector('.schema-map-status');
  const origin = section && section.querySelector('.schema-map-origin');
  const views = section && section.querySelector('.schema-map-views');
  const setStatus = (s) => {
    if (status) status.textContent = s;
  };
  teardown(frameId);
  const held = { stops: [], view: 'architecture' };
  mounted.set(frameId, held);

  const reload = section && section.querySelector('.schema-map-reload');
  if (reload && !reload.dataset.wired) {
    reload.dataset.wired = '1';
    reload.addEventListener('click', () => {
      area.classList.remove('fits');
      area.textContent = 'reading…';
      setStatus(READING);
      wireSchemaMap(row, frameId);
    });
  }

  let map;
  try {
    map = await invoke('read_schema_map', { path });
  } catch (err) {
    if (mounted.get(frameId) !== held) return;
    errorBox(area, 'Could not read the project’s files.', errText(err));
    setStatus('read failed');
    return;
  }
  if (mounted.get(frameId) !== held || !area.isConnected) return;

  const line = schemaOriginLine(map);
  if (origin) {
    origin.textContent = line;
    origin.hidden = !line;
  }
  const panel = schemaStatePanel(map);
  if (panel) {
    setStatus(panel.short);
    if (views) views.hidden = true;
    area.classList.add('fits');
    area.innerHTML = panelHTML(panel);
    return;
  }

  const normal = normalizeMap(map);
  const database = hasDatabase(normal);
  const statusLine = () => schemaStatusLine(map, held.view === 'database' ? databaseMap(normal) : normal, held.view);
  setStatus(statusLine());
  if (views) views.hidden = !database;
  area.classList.remove('fits');
  area.textContent = '';
  const frame = document.createElement('iframe');
  frame.className = 'schema-map-frame';
  frame.title = `Schema map of ${text(row.name) || path}`;
  frame.setAttribute('aria-label', frame.title);
  const theme = () => document.documentElement.getAttribute('data-theme') || 'dark';
  const send = () => {
    if (!frame.contentWindow) return;
    frame.contentWindow.postMessage({ type: 'tamlix-schema-map', map, name: text(row.name), theme: theme(),
      view: held.view }, targetOrigin());
  };

  let settled = false;
  const settle = (failure) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    if (failure) {
      errorBox(area, 'Could not load the schema map frame.', failure);
      return;
    }
    send();
  };
  const timer = setTimeout(() => settle('no load event after 4s (timeout)'), FRAME_TIMEOUT_MS);
  held.stops.push(() => clearTimeout(timer));
  frame.addEventListener('load', () => {
    let empty = false;
    try {
      const doc = frame.contentDocument;
      empty = !doc || !doc.body || doc.body.childElementCount === 0;
    } catch {
      empty = false;
    }
    settle(empty ? 'the document loaded empty' : null);
  });
  frame.addEventListener('error', () => settle('the webview reported a navigation error'));

  const onMessage = (e) => {
    if (e.source !== frame.contentWindow || e.origin !== location.origin) return;
    if (e.data && e.data.type === 'tamlix-schema-map-ready' && settled && area.contains(frame)) send();
  };
  window.addEventListener('message', onMessage);
  held.stops.push(() => window.removeEventListener('message', onMessage));
  const onTheme = () => {
    if (settled && area.contains(frame)) send();
  };
  window.addEventListener('tamlix-theme', onTheme);
  held.stops.push(() => window.removeEventListener('tamlix-theme', onTheme));

  if (views) {
    for (const b of views.querySelectorAll('.schema-map-view')) {
      const pick = () => {
        held.view = b.dataset.view === 'database' ? 'database' : 'architecture';
        for (const o of views.querySelectorAll('.schema-map-view')) {
          const on = o === b;
          o.classList.toggle('on', on);
          o.setAttribute('aria-pressed', String(on));
        }
        setStatus(statusLine());
        if (settled && area.contains(frame)) send();
      };
      b.addEventListener('click', pick);
      held.stops.push(() => b.removeEventListener('click', pick));
    }
  }

  frame.src = FRAME_PAGE;
  area.append(frame);
}
