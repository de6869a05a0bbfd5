// The schema map's frame: draws the map the section sends it, adds no part
// or connection of its own, and lets the owner hide kinds, search, zoom,
// pan and open a part's details.

import { esc } from './lib.js';
import {
  normalizeMap, databaseMap, layoutGraph, edgePath, kindColours, groupColours, kindLine, kindTip, headLine,
  notesLines, kindCounts, partMatches, columnLine, viewKey, clampZoom, fitView, wheelZoom, zoomAbout, gridShown,
  savedViewFits, keyAction,
} from './schema-layout.js';

const SVG = 'http://www.w3.org/2000/svg';
const COLOURS = {
  accent: ['var(--accent)', 1], amber: ['var(--amber)', 1], green: ['var(--green)', 1], grey: ['var(--grey)', 1],
  fg70: ['var(--fg)', 0.7], fg45: ['var(--fg)', 0.45],
};
const SAVE_AFTER_MS = 150;
const GLIDE_MS = 350;
const DRAG_START = 4;

const $ = (id) => document.getElementById(id);
const targetOrigin = () => (location.origin && location.origin !== 'null' ? location.origin : '*');

const state = {
  raw: null,
  name: '',
  view: 'architecture',
  shown: null,
  layout: null,
  hidden: new Set(),
  open: null,
  query: '',
  hitAt: -1,
  camera: { scale: 1, x: 0, y: 0 },
  moved: false,
  saveTimer: 0,
  glide: 0,
};

function derived() {
  return state.view !== 'database' && state.shown.origin !== 'authored';
}

function frameSize() {
  const stage = $('smfStage');
  return { width: stage.clientWidth, height: stage.clientHeight };
}

function applyCamera() {
  const { scale, x, y } = state.camera;
  $('smfWorld').style.transform = `translate(${x}px, ${y}px) scale(${scale})`;
  const stage = $('smfStage');
  stage.classList.toggle('no-grid', !gridShown(scale));
  stage.style.backgroundSize = `${24 * scale}px ${24 * scale}px`;
  stage.style.backgroundPosition = `${x}px ${y}px`;
}

function key() {
  return viewKey(state.shown, state.name, state.view, state.shown.nodes.length);
}

function saveSoon() {
  clearTimeout(state.saveTimer);
  state.saveTimer = setTimeout(() => {
    try {
      localStorage.setItem(key(), JSON.stringify({ ...state.camera, ...frameSize(), moved: state.moved }));
    } catch {
      // storage full or refused: the view is simply not kept
    }
  }, SAVE_AFTER_MS);
}

function setCamera(camera, byOwner) {
  cancelAnimationFrame(state.glide);
  state.camera = { ...camera, scale: clampZoom(camera.scale) };
  if (byOwner) state.moved = true;
  applyCamera();
  saveSoon();
}

function fit() {
  if (!state.layout) return;
  state.moved = false;
  setCamera(fitView(state.layout, frameSize()), false);
}

function restoreOrFit() {
  let saved = null;
  try {
    saved = JSON.parse(localStorage.getItem(key()) || 'null');
  } catch {
    saved = null;
  }
  if (savedViewFits(saved, frameSize())) {
    state.camera = { scale: clampZoom(saved.scale), x: saved.x, y: saved.y };
    state.moved = saved.moved === true;
    applyCamera();
  } else {
    fit();
  }
}

function glideTo(target) {
  cancelAnimationFrame(state.glide);
  const from = { ...state.camera };
  const start = performance.now();
  const step = (now) => {
    const t = Math.min(1, (now - start) / GLIDE_MS);
    const e = 1 - (1 - t) ** 3;
    state.camera = {
      scale: from.scale + (target.scale - from.scale) * e,
      x: from.x + (target.x - from.x) * e,
      y: from.y + (target.y - from.y) * e,
    };
    applyCamera();
    if (t < 1) state.glide = requestAnimationFrame(step);
    else saveSoon();
  };
  state.moved = true;
  state.glide = requestAnimationFrame(step);
}

function centreOn(id) {
  const box = state.layout && state.layout.boxes.get(id);
  if (!box) return;
  const { width, height } = frameSize();
  const scale = Math.max(state.camera.scale, 0.6);
  glideTo({ scale, x: width / 2 - (box.x + box.w / 2) * scale, y: height / 2 - (box.y + box.h / 2) * scale });
}

function drawHead() {
  $('smfTitle').textContent = headLine(state.raw, state.shown, state.view, state.name);
  const kinds = $('smfKinds');
  kinds.textContent = '';
  const colours = kindColours(state.shown.edges.map((e) => e.kind));
  for (const [kind, n] of kindCounts(state.shown.edges)) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'smf-kind';
    b.dataset.kind = kind;
    b.title = kindTip(kind);
    b.textContent = `${kind} ${n}`;
    b.setAttribute('aria-pressed', String(!state.hidden.has(kind)));
    b.style.color = COLOURS[colours.get(kind)][0];
    b.addEventListener('click', () => {
      if (state.hidden.has(kind)) state.hidden.delete(kind);
      else state.hidden.add(kind);
      drawDiagram();
      drawHead();
    });
    kinds.append(b);
  }
  const notes = $('smfNotes');
  notes.textContent = '';
  for (const line of notesLines(state.shown)) {
    const p = document.createElement('p');
    p.textContent = line;
    notes.append(p);
  }
}

function cardHTML(node, database) {
  let html = `<div class="smf-card-kind">${esc(kindLine(node, derived()))}</div>`
    + `<div class="smf-card-label">${esc(node.label)}</div>`;
  if (database) {
    for (const c of node.columns || []) {
      const marks = [c.pk === true ? 'PK' : '', typeof c.ref === 'string' && c.ref ? 'FK' : ''].filter(Boolean);
      html += `<div class="smf-col">${esc(c.name)}${marks.map((m) => `<b>${m}</b>`).join('')}</div>`;
    }
  }
  return html;
}

function drawDiagram() {
  const database = state.view === 'database';
  state.layout = layoutGraph(state.shown, { database, hidden: state.hidden });
  const world = $('smfWorld');
  world.textContent = '';
  $('smfEmpty').hidden = state.shown.nodes.length > 0;
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('width', String(Math.max(1, state.layout.width)));
  svg.setAttribute('height', String(Math.max(1, state.layout.height)));
  const colours = kindColours(state.shown.edges.map((e) => e.kind));
  state.layout.edges.forEach((e, i) => {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', edgePath(state.layout.boxes.get(e.from), state.layout.boxes.get(e.to), e.back));
    const [stroke, opacity] = COLOURS[colours.get(e.kind)];
    path.setAttribute('class', `smf-edge${e.back ? ' back' : ''}`);
    path.setAttribute('stroke', stroke);
    path.setAttribute('stroke-opacity', String(opacity));
    path.dataset.from = e.from;
    path.dataset.to = e.to;
    path.dataset.kind = e.kind;
    path.dataset.index = String(i);
    svg.append(path);
  });
  world.append(svg);
  const groups = groupColours(state.shown.nodes);
  for (const node of state.shown.nodes) {
    const box = state.layout.boxes.get(node.id);
    const card = document.createElement('div');
    card.className = 'smf-card';
    card.dataset.id = node.id;
    card.style.left = `${box.x}px`;
    card.style.top = `${box.y}px`;
    card.style.width = `${box.w}px`;
    card.style.height = `${box.h}px`;
    const [colour, opacity] = COLOURS[groups.get(node.group)];
    card.style.borderLeftColor = opacity < 1 ? `rgba(128,128,128,${opacity})` : colour;
    card.innerHTML = cardHTML(node, database);
    card.addEventListener('mouseenter', () => lightEdges(node.id));
    card.addEventListener('mouseleave', () => lightEdges(null));
    world.append(card);
  }
  applySearch();
  if (state.open && !state.layout.boxes.has(state.open)) closePanel();
  else if (state.open) openPanel(state.open);
}

function lightEdges(id) {
  for (const p of $('smfWorld').querySelectorAll('path.smf-edge')) {
    const touches = id !== null && (p.dataset.from === id || p.dataset.to === id);
    p.classList.toggle('lit', touches);
    p.classList.toggle('dim', id !== null && !touches);
  }
}

function hits() {
  return state.query ? state.shown.nodes.filter((n) => partMatches(n, state.query)).map((n) => n.id) : [];
}

function applySearch() {
  const found = new Set(hits());
  for (const card of $('smfWorld').querySelectorAll('.smf-card')) {
    card.classList.toggle('dim', !!state.query && !found.has(card.dataset.id));
    card.classList.toggle('hit', !!state.query && found.has(card.dataset.id));
  }
  $('smfHits').textContent = state.query ? `${found.size} of ${state.shown.nodes.length}` : '';
}

function connectionHTML(e, otherId) {
  const other = state.shown.nodes.find((n) => n.id === otherId);
  let html = `<li><span class="muted">${esc(e.kind)}</span> `
    + `<button type="button" class="smf-go" data-go="${esc(otherId)}">${esc(other ? other.label : otherId)}</button>`;
  if (e.items.length) html += `<div>${e.items.map((i) => `<code>${esc(i)}</code>`).join(', ')}</div>`;
  for (const line of e.evidence) html += `<div class="muted"><code>${esc(line)}</code></div>`;
  if (e.evidence.length && e.count > e.evidence.length) html += `<div class="muted">(+${e.count - e.evidence.length} more)</div>`;
  return `${html}</li>`;
}

function connectionList(title, edges, end) {
  const body = edges.length ? `<ul>${edges.map((e) => connectionHTML(e, e[end])).join('')}</ul>`
    : '<p class="muted">none</p>';
  return `<h4>${esc(title)} (${edges.length})</h4>${body}`;
}

function openPanel(id) {
  const node = state.shown.nodes.find((n) => n.id === id);
  if (!node) return;
  state.open = id;
  for (const card of $('smfWorld').querySelectorAll('.smf-card')) card.classList.toggle('open', card.dataset.id === id);
  let html = '<button type="button" class="smf-close" data-close aria-label="close">×</button>'
    + `<div class="muted">${esc(kindLine(node, derived()))}</div><h3>${esc(node.label)}</h3>`;
  if (node.role) html += `<p>${esc(node.role)}</p>`;
  if (derived()) {
    html += `<p class="muted">source <code>${esc(node.source || 'declared, not a file in this project')}</code></p>`;
  }
  html += `<p class="muted">id <code>${esc(node.id)}</code></p>`;
  if (Array.isArray(node.columns) && node.columns.length) {
    html += `<h4>Columns (${node.columns.length})</h4><ul>`;
    for (const c of node.columns) {
      const note = typeof c.note === 'string' && c.note.trim() ? `<div class="muted">${esc(c.note)}</div>` : '';
      html += `<li><code>${esc(columnLine(c))}</code>${note}</li>`;
    }
    html += '</ul>';
  }
  if (node.detail.length) {
    html += `<h4>From the source</h4><ul>${node.detail.map((d) => `<li><code>${esc(d)}</code></li>`).join('')}</ul>`;
  }
  const shown = state.layout.edges;
  html += connectionList('Out', shown.filter((e) => e.from === id), 'to');
  html += connectionList('In', shown.filter((e) => e.to === id), 'from');
  if (state.hidden.size) html += `<p class="muted">hidden: ${esc([...state.hidden].sort().join(', '))}</p>`;
  const panel = $('smfPanel');
  panel.innerHTML = html;
  panel.hidden = false;
}

function closePanel() {
  state.open = null;
  $('smfPanel').hidden = true;
  for (const card of $('smfWorld').querySelectorAll('.smf-card.open')) card.classList.remove('open');
}

function show(message) {
  const raw = message.map && typeof message.map === 'object' ? message.map : {};
  const normal = normalizeMap(raw);
  const view = message.view === 'database' ? 'database' : 'architecture';
  const shown = view === 'database' ? databaseMap(normal) : normal;
  const before = state.shown ? key() : null;
  state.raw = raw;
  state.name = typeof message.name === 'string' ? message.name : '';
  state.view = view;
  state.shown = shown;
  document.documentElement.setAttribute('data-theme', message.theme === 'light' ? 'light' : 'dark');
  // A hidden kind the new map does not have is forgotten.
  const kinds = new Set(shown.edges.map((e) => e.kind));
  for (const k of [...state.hidden]) if (!kinds.has(k)) state.hidden.delete(k);
  drawHead();
  drawDiagram();
  // The same map sent again (a theme change, a ready message) keeps the view.
  if (key() !== before) restoreOrFit();
}

function stagePoint(e) {
  const r = $('smfStage').getBoundingClientRect();
  return [e.clientX - r.left, e.clientY - r.top];
}

function wireViewport() {
  const stage = $('smfStage');
  const pointers = new Map();
  let drag = null;
  let pinch = null;
  stage.addEventListener('pointerdown', (e) => {
    if (e.target.closest('.smf-panel')) return;
    pointers.set(e.pointerId, stagePoint(e));
    if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      pinch = { distance: Math.hypot(a[0] - b[0], a[1] - b[1]), camera: { ...state.camera } };
      drag = null;
    } else {
      drag = { start: stagePoint(e), camera: { ...state.camera }, moving: false, card: e.target.closest('.smf-card') };
    }
  });
  stage.addEventListener('pointermove', (e) => {
    if (!pointers.has(e.pointerId)) return;
    pointers.set(e.pointerId, stagePoint(e));
    if (pinch && pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      const distance = Math.hypot(a[0] - b[0], a[1] - b[1]);
      if (pinch.distance > 0) {
        const mid = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
        setCamera(zoomAbout(pinch.camera, distance / pinch.distance, mid[0], mid[1]), true);
      }
      return;
    }
    if (!drag) return;
    const [x, y] = stagePoint(e);
    const dx = x - drag.start[0];
    const dy = y - drag.start[1];
    if (!drag.moving && Math.hypot(dx, dy) < DRAG_START) return;
    if (!drag.moving) {
      drag.moving = true;
      stage.classList.add('panning');
      try {
        stage.setPointerCapture(e.pointerId);
      } catch {
        // the pointer left already
      }
    }
    setCamera({ ...drag.camera, x: drag.camera.x + dx, y: drag.camera.y + dy }, true);
  });
  const end = (e) => {
    if (!pointers.has(e.pointerId)) return;
    pointers.delete(e.pointerId);
    if (pointers.size < 2) pinch = null;
    if (drag && !drag.moving && e.type === 'pointerup') {
      if (drag.card) openPanel(drag.card.dataset.id);
    }
    drag = null;
    stage.classList.remove('panning');
  };
  stage.addEventListener('pointerup', end);
  stage.addEventListener('pointercancel', end);
  stage.addEventListener('wheel', (e) => {
    if (e.target.closest('.smf-panel')) return;
    e.preventDefault();
    const factor = wheelZoom(e, stage.clientHeight);
    const [px, py] = stagePoint(e);
    if (factor) {
      setCamera(zoomAbout(state.camera, factor, px, py), true);
      return;
    }
    setCamera({ ...state.camera, x: state.camera.x - e.deltaX, y: state.camera.y - e.deltaY }, true);
  }, { passive: false });
  stage.addEventListener('dblclick', (e) => {
    if (e.target.closest('.smf-panel')) return;
    const [px, py] = stagePoint(e);
    setCamera(zoomAbout(state.camera, 1.5, px, py), true);
  });
  window.addEventListener('resize', () => {
    if (state.layout && !state.moved) fit();
  });
}

function zoomCentre(factor) {
  const { width, height } = frameSize();
  setCamera(zoomAbout(state.camera, factor, width / 2, height / 2), true);
}

function wireControls() {
  const search = $('smfSearch');
  search.addEventListener('input', () => {
    state.query = search.value;
    state.hitAt = -1;
    if (state.shown) applySearch();
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      const found = hits();
      if (!found.length) return;
      state.hitAt = (state.hitAt + 1) % found.length;
      centreOn(found[state.hitAt]);
    } else if (e.key === 'Escape') {
      search.value = '';
      state.query = '';
      if (state.shown) applySearch();
    }
  });
  $('smfPanel').addEventListener('click', (e) => {
    if (e.target.closest('[data-close]')) {
      closePanel();
      return;
    }
    const go = e.target.closest('[data-go]');
    if (go) {
      openPanel(go.dataset.go);
      centreOn(go.dataset.go);
    }
  });
  document.addEventListener('keydown', (e) => {
    const field = e.target instanceof HTMLElement && !!e.target.closest('input, textarea, select, [contenteditable]');
    const act = state.shown ? keyAction(e, field) : null;
    if (!act) return;
    e.preventDefault();
    if (act === 'escape') {
      if (state.open) closePanel();
      else {
        search.value = '';
        state.query = '';
        applySearch();
      }
    } else if (act === 'zoom-in') zoomCentre(1.25);
    else if (act === 'zoom-out') zoomCentre(1 / 1.25);
    else if (act === 'fit') fit();
    else if (act === 'actual') {
      const { width, height } = frameSize();
      setCamera(zoomAbout(state.camera, 1 / state.camera.scale, width / 2, height / 2), true);
    }
  });
}

window.addEventListener('message', (e) => {
  if (e.source !== window.parent || e.origin !== location.origin) return;
  const data = e.data;
  if (!data || typeof data !== 'object' || data.type !== 'tamlix-schema-map') return;
  show(data);
});
wireViewport();
wireControls();
window.parent.postMessage({ type: 'tamlix-schema-map-ready' }, targetOrigin());
