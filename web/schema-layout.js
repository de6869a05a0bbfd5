// The schema map's pure side: one shape for authored and derived maps, the
// database view of an authored map, the words of the section and the frame,
// and the layered layout. No page access here: the section and the frame
// both use it, and the unit tests run it under node.

export const CARD_W = 212;
export const CARD_H = 46;
export const DB_CARD_W = 250;
export const COLUMN_GAP = 96;
export const CARD_GAP = 14;
export const SWEEPS = 6;
export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 3;
export const FIT_MARGIN = 24;
export const FIT_MIN = 0.3;
export const FIT_MAX = 1;
export const GRID_STEP = 24;
export const GRID_HIDE_BELOW = 10;
export const VIEW_KEY_PREFIX = 'tamlix-schema-map.view.v1.';
export const VIEW_SIZE_SLACK = 40;

export const BY_DESIGN = 'HQ writes a schema when a project starts. Work below that threshold, a simple ask that is not'
  + ' a project, has none by design.';
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Colour words the frame turns into its theme's colours.
export const PALETTE = ['accent', 'amber', 'green', 'grey', 'fg70', 'fg45'];
const FIXED_KIND_COLOURS = { ipc: 'accent', uses: 'amber', import: 'grey', depends: 'fg70', loads: 'green' };
const GROUP_COLOURS = ['accent', 'amber', 'green', 'grey'];

export const KIND_TIPS = {
  ipc: 'frontend invoke() → the Rust module the command calls',
  uses: 'Rust module refers to another module of the crate',
  import: 'ES module import',
  depends: 'SwiftPM dependency or product target',
  loads: 'HTML <script src> or npm script entry',
  fk: 'foreign key: a column of the right-hand table refers to the left-hand one',
};
const KIND_NAMES = {
  page: 'page', module: 'module', entry: 'entry', target: 'target', test: 'test target', product: 'product',
  external: 'external', script: 'npm script',
};

const list = (v) => (Array.isArray(v) ? v : []);
// Map files are written by hand too: numbers count as text.
export function textOf(v) {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}
const texts = (v) => list(v).map(textOf).filter(Boolean);
const order = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

export function normalizeMap(raw) {
  const map = raw && typeof raw === 'object' ? raw : {};
  const nodes = [];
  const seen = new Set();
  let duplicates = 0;
  for (const n of list(map.nodes)) {
    if (!n || typeof n !== 'object') continue;
    const id = textOf(n.id);
    if (!id) continue;
    if (seen.has(id)) {
      duplicates += 1;
      continue;
    }
    seen.add(id);
    const node = {
      id,
      label: textOf(n.label) || id,
      group: textOf(n.group),
      kind: textOf(n.kind),
      role: textOf(n.role) || null,
      source: textOf(n.source),
      detail: texts(n.detail),
    };
    if (Array.isArray(n.columns)) node.columns = n.columns;
    nodes.push(node);
  }
  const edges = [];
  for (const e of list(map.edges)) {
    if (!e || typeof e !== 'object') continue;
    const from = textOf(e.from);
    const to = textOf(e.to);
    if (!from || !to) continue;
    const evidence = texts(e.evidence);
    const count = typeof e.count === 'number' && e.count >= evidence.length ? e.count : evidence.length;
    edges.push({ from, to, kind: textOf(e.kind) || 'link', items: texts(e.items), evidence, count });
  }
  return {
    ...map,
    origin: map.origin === 'authored' ? 'authored' : 'derived',
    nodes,
    edges,
    notes: texts(map.notes),
    uncovered: texts(map.uncovered),
    duplicates,
  };
}

export function databaseMap(map) {
  const db = map && map.database && typeof map.database === 'object' ? map.database : null;
  const nodes = [];
  const names = new Set();
  for (const t of list(db && db.tables)) {
    const name = textOf(t && t.name);
    if (!name || names.has(name)) continue;
    names.add(name);
    nodes.push({
      id: name,
      label: name,
      group: textOf(t.group) || 'table',
      kind: 'table',
      role: textOf(t.role) || null,
      source: textOf(t.source),
      detail: [],
      columns: list(t.columns).filter((c) => c && textOf(c.name)),
    });
  }
  const byPair = new Map();
  const edges = [];
  for (const table of nodes) {
    for (const c of table.columns) {
      if (typeof c.ref !== 'string') continue;
      const target = c.ref.split('.')[0];
      if (!names.has(target) || target === table.id) continue;
      const key = `${target}\u0000${table.id}`;
      let edge = byPair.get(key);
      if (!edge) {
        edge = { from: target, to: table.id, kind: 'fk', items: [], evidence: [], count: 0 };
        byPair.set(key, edge);
        edges.push(edge);
      }
      edge.items.push(`${table.id}.${textOf(c.name)} → ${c.ref}`);
      edge.count = edge.items.length;
    }
  }
  const engine = textOf(db && db.engine);
  const source = textOf(db && db.source);
  const said = [engine, source ? `defined in ${source}` : ''].filter(Boolean);
  const note = said.length ? `Database: ${said.join(', ')}. Drawn as the schema file states it.`
    : 'Database: drawn as the schema file states it.';
  return {
    status: 'mapped',
    origin: 'authored',
    project: map ? map.project : '',
    authored_modified: map ? map.authored_modified : null,
    engine,
    nodes,
    edges,
    notes: [note],
    uncovered: [],
    duplicates: 0,
  };
}

export const hasDatabase = (map) => databaseMap(map).nodes.length > 0;

export function formatSchemaDate(stamp) {
  if (typeof stamp !== 'string' || !stamp.trim()) return '';
  const d = new Date(stamp);
  if (Number.isNaN(d.getTime())) return '';
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
}

export function schemaOriginLine(map) {
  const date = formatSchemaDate(map && map.authored_modified);
  if (map && map.status === 'invalid') return date ? `Authored schema file, updated ${date}` : 'Authored schema file';
  if (map && map.status === 'mapped') {
    if (map.origin === 'authored') return date ? `Authored schema, updated ${date}` : 'Authored schema';
    return 'Derived from the project’s files. No authored schema exists for this project yet.';
  }
  return '';
}

export function reasonSentence(reason) {
  let s = typeof reason === 'string' ? reason.trim() : '';
  if (!s) return '';
  if (/^[a-z]/.test(s)) s = s[0].toUpperCase() + s.slice(1);
  if (!/[.!?]$/.test(s)) s += '.';
  return s;
}

const byDesignLine = (reason) => (/by design/i.test(reason) ? '' : BY_DESIGN);

export function schemaStatePanel(map) {
  const status = map && typeof map.status === 'string' ? map.status : '';
  const reason = reasonSentence(map && map.reason);
  let panel;
  switch (status) {
    case 'mapped':
      return null;
    case 'invalid':
      panel = {
        title: 'Schema file is invalid',
        lines: [reason || 'The authored schema file could not be read as a schema.',
          'No map is drawn from it until the file is fixed.'],
        short: 'schema file invalid',
      };
      break;
    case 'thin':
      panel = {
        title: 'No schema for this project', lines: [reason, byDesignLine(reason)], lookedFor: texts(map.checked),
        short: 'no schema, by design',
      };
      break;
    case 'outside-roots':
      panel = {
        title: 'No schema for this project',
        lines: [reason, byDesignLine(reason), 'The two roots the app reads are set in Settings.'],
        short: 'no schema, by design',
      };
      break;
    case 'missing':
      panel = { title: 'No schema map: the project folder is missing', lines: [reason], short: 'folder missing' };
      break;
    default:
      panel = { title: 'No schema map', lines: [reason], short: status || 'no map' };
  }
  return { ...panel, lines: panel.lines.filter(Boolean), lookedFor: panel.lookedFor || [] };
}

// `shown` is the map as drawn: the database view's map or the normalised one.
export function schemaStatusLine(map, shown, view) {
  if (view === 'database') {
    const engine = textOf(shown.engine);
    return `${shown.nodes.length} tables · ${shown.edges.length} foreign-key links${engine ? ` · ${engine}` : ''}`
      + ' · from HQ’s schema file';
  }
  if (shown.origin === 'authored') {
    return `${shown.nodes.length} parts · ${shown.edges.length} connections · from HQ’s schema file`;
  }
  return `${textOf(map.shape) || 'derived'} · ${shown.nodes.length} parts · ${shown.edges.length} connections`
    + ` · read from ${textOf(map.project)}`;
}

export function cardHeight(node, database) {
  if (!database) return CARD_H;
  return 42 + 16 * Math.max(1, list(node.columns).length) + 8;
}

// Layered, left to right. `hidden` holds the connection kinds left out.
export function layoutGraph(map, { database = false, hidden = new Set() } = {}) {
  const width = database ? DB_CARD_W : CARD_W;
  const ids = new Set(map.nodes.map((n) => n.id));
  const parts = [...map.nodes].sort((a, b) => order(a.group, b.group) || order(a.label || a.id, b.label || b.id));
  const rank = new Map(parts.map((p, i) => [p.id, i]));
  const active = map.edges.filter((e) => ids.has(e.from) && ids.has(e.to) && e.from !== e.to && !hidden.has(e.kind));

  const out = new Map(parts.map((p) => [p.id, []]));
  const incoming = new Map(parts.map((p) => [p.id, 0]));
  for (const e of active) {
    out.get(e.from).push(e);
    incoming.set(e.to, incoming.get(e.to) + 1);
  }

  // Back-connections: those reaching a part still on the search's stack.
  const back = new Set();
  const visited = new Set();
  const onStack = new Set();
  const search = (start) => {
    if (visited.has(start)) return;
    visited.add(start);
    onStack.add(start);
    const stack = [{ id: start, next: 0 }];
    while (stack.length) {
      const top = stack[stack.length - 1];
      const edges = out.get(top.id);
      if (top.next >= edges.length) {
        onStack.delete(top.id);
        stack.pop();
        continue;
      }
      const e = edges[top.next++];
      if (onStack.has(e.to)) back.add(e);
      else if (!visited.has(e.to)) {
        visited.add(e.to);
        onStack.add(e.to);
        stack.push({ id: e.to, next: 0 });
      }
    }
  };
  for (const p of parts) if (incoming.get(p.id) === 0) search(p.id);
  for (const p of parts) search(p.id);
  const forward = active.filter((e) => !back.has(e));

  // Columns: the longest forward path leading to each part.
  const column = new Map(parts.map((p) => [p.id, 0]));
  const waiting = new Map(parts.map((p) => [p.id, 0]));
  const fwdOut = new Map(parts.map((p) => [p.id, []]));
  for (const e of forward) {
    waiting.set(e.to, waiting.get(e.to) + 1);
    fwdOut.get(e.from).push(e);
  }
  const ready = parts.filter((p) => waiting.get(p.id) === 0).map((p) => p.id);
  for (let i = 0; i < ready.length; i += 1) {
    const id = ready[i];
    for (const e of fwdOut.get(id)) {
      column.set(e.to, Math.max(column.get(e.to), column.get(id) + 1));
      waiting.set(e.to, waiting.get(e.to) - 1);
      if (waiting.get(e.to) === 0) ready.push(e.to);
    }
  }
  const touched = new Set();
  for (const e of active) {
    touched.add(e.from);
    touched.add(e.to);
  }
  if (touched.size > 0 && touched.size < parts.length) {
    let last = 0;
    for (const id of touched) last = Math.max(last, column.get(id));
    for (const p of parts) if (!touched.has(p.id)) column.set(p.id, last + 1);
  }

  const count = parts.length ? Math.max(...parts.map((p) => column.get(p.id))) + 1 : 0;
  const columns = Array.from({ length: count }, () => []);
  for (const p of parts) columns[column.get(p.id)].push(p.id);

  const fwdIn = new Map(parts.map((p) => [p.id, []]));
  for (const e of forward) fwdIn.get(e.to).push(e.from);
  for (const [id, edges] of fwdOut) fwdOut.set(id, edges.map((e) => e.to));
  const relative = () => {
    const at = new Map();
    for (const col of columns) col.forEach((id, i) => at.set(id, col.length === 1 ? 0.5 : i / (col.length - 1)));
    return at;
  };
  const sortColumn = (l, neighbours) => {
    const at = relative();
    const key = new Map(columns[l].map((id) => {
      const others = neighbours.get(id);
      return [id, others.length ? others.reduce((s, o) => s + at.get(o), 0) / others.length : at.get(id)];
    }));
    columns[l].sort((a, b) => key.get(a) - key.get(b) || rank.get(a) - rank.get(b));
  };
  for (let sweep = 0; sweep < SWEEPS; sweep += 1) {
    if (sweep % 2 === 0) for (let l = 1; l < count; l += 1) sortColumn(l, fwdIn);
    else for (let l = count - 2; l >= 0; l -= 1) sortColumn(l, fwdOut);
  }

  const byId = new Map(map.nodes.map((n) => [n.id, n]));
  const heightOf = (col) => col.reduce((s, id) => s + cardHeight(byId.get(id), database), 0)
    + CARD_GAP * Math.max(0, col.length - 1);
  const tallest = Math.max(cardHeight({ columns: [] }, database), ...columns.map(heightOf));
  const boxes = new Map();
  columns.forEach((col, l) => {
    let y = (tallest - heightOf(col)) / 2;
    for (const id of col) {
      const h = cardHeight(byId.get(id), database);
      boxes.set(id, { id, x: l * (width + COLUMN_GAP), y, w: width, h, column: l });
      y += h + CARD_GAP;
    }
  });
  return {
    boxes,
    columns,
    edges: active.map((e) => ({ ...e, back: back.has(e) })),
    width: count ? count * width + (count - 1) * COLUMN_GAP : 0,
    height: parts.length ? tallest : 0,
  };
}

// The curve of a connection between two cards.
export function edgePath(a, b, back) {
  if (!back) {
    const x1 = a.x + a.w;
    const y1 = a.y + a.h / 2;
    const x2 = b.x;
    const y2 = b.y + b.h / 2;
    const pull = Math.max(30, Math.abs(x2 - x1) / 2);
    return `M ${x1} ${y1} C ${x1 + pull} ${y1}, ${x2 - pull} ${y2}, ${x2} ${y2}`;
  }
  const x1 = a.x;
  const y1 = a.y + a.h / 2;
  const x2 = b.x + b.w;
  const y2 = b.y + b.h / 2;
  const pull = Math.max(40, Math.abs(x1 - x2) / 3);
  return `M ${x1} ${y1} C ${x1 - pull} ${y1}, ${x2 + pull} ${y2}, ${x2} ${y2}`;
}

// The same set of kinds always gets the same colours.
export function kindColours(kinds) {
  const present = [...new Set(kinds)].sort(order);
  const colours = new Map();
  const used = new Set();
  for (const k of present) {
    if (FIXED_KIND_COLOURS[k]) {
      colours.set(k, FIXED_KIND_COLOURS[k]);
      used.add(FIXED_KIND_COLOURS[k]);
    }
  }
  let cycle = 0;
  for (const k of present) {
    if (colours.has(k)) continue;
    let colour = PALETTE.find((c) => !used.has(c));
    if (colour) used.add(colour);
    else colour = PALETTE[cycle++ % PALETTE.length];
    colours.set(k, colour);
  }
  return colours;
}

export function groupColours(nodes) {
  const colours = new Map();
  let next = 0;
  for (const n of nodes) {
    if (colours.has(n.group)) continue;
    if (n.group === '') colours.set('', 'fg45');
    else if (n.group === 'external') colours.set('external', 'grey');
    else colours.set(n.group, GROUP_COLOURS[next++ % GROUP_COLOURS.length]);
  }
  return colours;
}

export function kindLine(node, derived) {
  const kind = derived && KIND_NAMES[node.kind] ? KIND_NAMES[node.kind] : node.kind;
  return [kind, node.group].filter(Boolean).join(' · ') || 'part';
}

export const kindTip = (kind) => KIND_TIPS[kind] || `${kind}: a connection named in the schema file`;

export function headLine(map, shown, view, name) {
  const database = view === 'database';
  const what = database ? 'database' : shown.origin === 'authored' ? 'authored schema' : textOf(map.shape);
  const n = shown.nodes.length;
  const m = shown.edges.length;
  return [
    textOf(name), what, database ? `${n} tables` : `${n} parts`, database ? `${m} foreign-key links` : `${m} connections`,
    !database && shown.origin !== 'authored' ? `${Number(map.files_read) || 0} files read` : '',
  ].filter(Boolean).join(' · ');
}

export function notesLines(shown) {
  const lines = [];
  if (shown.uncovered.length) lines.push(`Not in this map: ${shown.uncovered.map((u) => `${u}/`).join(', ')}`);
  lines.push(...shown.notes);
  if (shown.duplicates > 0) {
    lines.push(`${shown.duplicates} repeated part id${shown.duplicates > 1 ? 's' : ''} in the schema file:`
      + ' only the first of each is drawn.');
  }
  return lines;
}

export function kindCounts(edges) {
  const counts = new Map();
  for (const e of edges) counts.set(e.kind, (counts.get(e.kind) || 0) + 1);
  return [...counts].sort((a, b) => order(a[0], b[0]));
}

export function partMatches(node, query) {
  const q = textOf(query).toLowerCase();
  if (!q) return false;
  const fields = [node.label, node.id, node.group, node.kind, node.role || '', ...node.detail,
    ...list(node.columns).map((c) => textOf(c && c.name))];
  return fields.some((f) => f.toLowerCase().includes(q));
}

export function columnLine(c) {
  const bits = [textOf(c.name), textOf(c.type)];
  if (c.pk === true) bits.push('PK');
  if (typeof c.ref === 'string' && c.ref) bits.push(`→ ${c.ref}`);
  if (c.unique === true && c.pk !== true) bits.push('unique');
  if (c.nullable === true) bits.push('null');
  return bits.filter(Boolean).join(' · ');
}

export function viewKey(map, name, view, partCount) {
  return `${VIEW_KEY_PREFIX}${textOf(map.project) || textOf(name)}.${map.origin}${view === 'database' ? '.db' : ''}`
    + `.${partCount}`;
}

export const clampZoom = (z) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

// Fits the diagram in the frame: a margin all round, never below 0.3 nor
// above actual size; a diagram wider than the view starts at its left edge.
export function fitView(diagram, frame) {
  if (!diagram.width || !diagram.height) return { scale: 1, x: FIT_MARGIN, y: FIT_MARGIN };
  const room = (size) => Math.max(1, size - 2 * FIT_MARGIN);
  const scale = Math.min(FIT_MAX, Math.max(FIT_MIN, Math.min(room(frame.width) / diagram.width,
    room(frame.height) / diagram.height)));
  const w = diagram.width * scale;
  const h = diagram.height * scale;
  return {
    scale,
    x: w > room(frame.width) ? FIT_MARGIN : (frame.width - w) / 2,
    y: h > room(frame.height) ? FIT_MARGIN : (frame.height - h) / 2,
  };
}

// The zoom factor of one wheel event, or 0 when the wheel pans.
export function wheelZoom(event, viewHeight) {
  if (event.deltaMode === 1 || event.deltaMode === 2) {
    if (!event.deltaY) return 0;
    return Math.exp(event.deltaY < 0 ? 0.18 : -0.18);
  }
  if (!event.ctrlKey && !event.metaKey) return 0;
  const movement = Math.max(-40, Math.min(40, event.deltaY));
  return Math.exp(-0.01 * movement);
}

// Zooms by `factor` about the point (px, py) of the frame.
export function zoomAbout(view, factor, px, py) {
  const scale = clampZoom(view.scale * factor);
  const k = scale / view.scale;
  return { scale, x: px - (px - view.x) * k, y: py - (py - view.y) * k };
}

export const gridShown = (scale) => GRID_STEP * scale >= GRID_HIDE_BELOW;

export function savedViewFits(saved, frame) {
  return !!saved && Number.isFinite(saved.scale) && Number.isFinite(saved.x) && Number.isFinite(saved.y)
    && Math.abs((saved.width || 0) - frame.width) <= VIEW_SIZE_SLACK
    && Math.abs((saved.height || 0) - frame.height) <= VIEW_SIZE_SLACK;
}

// What a key does in the frame; null for keys typed into fields or with a modifier.
export function keyAction(event, inField) {
  if (inField || event.ctrlKey || event.metaKey || event.altKey) return null;
  switch (event.key) {
    case 'Escape': return 'escape';
    case '+': case '=': return 'zoom-in';
    case '-': case '_': return 'zoom-out';
    case '0': return 'fit';
    case '1': return 'actual';
    default: return null;
  }
}
