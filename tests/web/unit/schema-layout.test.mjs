import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeMap, databaseMap, hasDatabase, formatSchemaDate, schemaOriginLine, reasonSentence, schemaStatePanel,
  schemaStatusLine, layoutGraph, edgePath, kindColours, groupColours, kindLine, headLine, notesLines, partMatches,
  columnLine, viewKey, fitView, wheelZoom, zoomAbout, gridShown, savedViewFits, keyAction, BY_DESIGN, CARD_W,
  COLUMN_GAP,
} from '../../../web/schema-layout.js';

test('one shape for every map: ids, repeats, fallbacks and counts', () => {
  const m = normalizeMap({
    origin: 'something else',
    shape: 'esm',
    nodes: [
      { id: '  a ', label: '', group: ' ui ', kind: 7, role: '  ', source: null, detail: ['x', ' ', 3] },
      { id: 'a', label: 'again' },
      { label: 'no id' },
      { id: 12, label: 'Twelve', columns: [{ name: 'c' }] },
      null,
    ],
    edges: [
      { from: 'a', to: '12', evidence: ['e1', 'e2'], count: 1 },
      { from: 'a', to: '12', kind: ' uses ', items: ['i', ''], evidence: ['e'], count: 9 },
      { from: '', to: 'a' },
      { from: 'a', to: '12', count: 'many' },
    ],
    notes: ['n', '', 5],
    uncovered: null,
  });
  assert.equal(m.origin, 'derived');
  assert.equal(m.shape, 'esm');
  assert.equal(m.duplicates, 1);
  assert.deepEqual(m.nodes, [
    { id: 'a', label: 'a', group: 'ui', kind: '7', role: null, source: '', detail: ['x', '3'] },
    { id: '12', label: 'Twelve', group: '', kind: '', role: null, source: '', detail: [], columns: [{ name: 'c' }] },
  ]);
  assert.deepEqual(m.edges.map((e) => [e.kind, e.items, e.count]), [['link', [], 2], ['uses', ['i'], 9], ['link', [], 0]]);
  assert.deepEqual(m.notes, ['n', '5']);
  assert.deepEqual(m.uncovered, []);
  assert.equal(normalizeMap({ origin: 'authored' }).origin, 'authored');
});

const authored = {
  status: 'mapped', origin: 'authored', project: '/p', authored_modified: '2026-09-29T12:00:00Z',
  database: {
    engine: 'SQLite', source: 'db/schema.sql',
    tables: [
      { name: 'users', columns: [{ name: 'id', type: 'int', pk: true }, { name: '', type: 'x' }] },
      { name: 'posts', group: 'content', columns: [
        { name: 'id', pk: true }, { name: 'author', ref: 'users.id' }, { name: 'editor', ref: 'users' },
        { name: 'parent', ref: 'posts.id' }, { name: 'tag', ref: 'tags.id' }] },
      { name: 'users', columns: [] },
      { name: '  ', columns: [] },
    ],
  },
};

test('the database view: one card per table, one link per pair of tables', () => {
  const db = databaseMap(normalizeMap(authored));
  assert.deepEqual(db.nodes.map((n) => [n.id, n.group, n.kind, n.columns.length]),
    [['users', 'table', 'table', 1], ['posts', 'content', 'table', 5]]);
  assert.deepEqual(db.edges, [{
    from: 'users', to: 'posts', kind: 'fk', items: ['posts.author → users.id', 'posts.editor → users'], evidence: [],
    count: 2,
  }]);
  assert.deepEqual(db.notes, ['Database: SQLite, defined in db/schema.sql. Drawn as the schema file states it.']);
  assert.equal(db.status, 'mapped');
  assert.equal(db.authored_modified, authored.authored_modified);
  assert.deepEqual(databaseMap({ database: { tables: [{ name: 't', columns: [] }] } }).notes,
    ['Database: drawn as the schema file states it.']);
  assert.equal(hasDatabase(authored), true);
  assert.equal(hasDatabase({ database: { tables: [] } }), false);
  assert.equal(hasDatabase({ database: null }), false);
});

test('dates, origin lines and reasons as sentences', () => {
  assert.equal(formatSchemaDate('2026-09-29T12:00:00Z'), 'Sep 29, 2026');
  for (const bad of ['', 'yesterday', null, 5]) assert.equal(formatSchemaDate(bad), '');
  const cases = [
    [{ status: 'invalid', authored_modified: '2026-01-05T12:00:00Z' }, 'Authored schema file, updated Jan 5, 2026'],
    [{ status: 'invalid', authored_modified: null }, 'Authored schema file'],
    [{ status: 'mapped', origin: 'authored', authored_modified: '2026-03-10T12:00:00Z' }, 'Authored schema, updated Mar 10, 2026'],
    [{ status: 'mapped', origin: 'authored' }, 'Authored schema'],
    [{ status: 'mapped', origin: 'derived' }, 'Derived from the project’s files. No authored schema exists for this project yet.'],
    [{ status: 'thin', origin: 'derived' }, ''],
  ];
  for (const [map, line] of cases) assert.equal(schemaOriginLine(map), line, JSON.stringify(map));
  const reasons = [
    ['  no manifest here ', 'No manifest here.'], ['/hq/schema/x.json is not a usable schema: bad.', '/hq/schema/x.json is not a usable schema: bad.'],
    ['Already?', 'Already?'], ['wow!', 'Wow!'], ['', ''], [null, ''],
  ];
  for (const [reason, sentence] of reasons) assert.equal(reasonSentence(reason), sentence);
});

test('the panels of the states without a map', () => {
  const checked = ['src-tauri/tauri.conf.json (tauri)', 'Package.swift (swiftpm)', 'package.json (esm)'];
  const cases = [
    [{ status: 'mapped' }, null],
    [{ status: 'invalid', reason: '/s.json is not a usable schema: it is empty.' },
      { title: 'Schema file is invalid', lines: ['/s.json is not a usable schema: it is empty.', 'No map is drawn from it until the file is fixed.'], lookedFor: [], short: 'schema file invalid' }],
    [{ status: 'invalid', reason: null },
      { title: 'Schema file is invalid', lines: ['The authored schema file could not be read as a schema.', 'No map is drawn from it until the file is fixed.'], lookedFor: [], short: 'schema file invalid' }],
    [{ status: 'thin', reason: 'no recognised manifest', checked },
      { title: 'No schema for this project', lines: ['No recognised manifest.', BY_DESIGN], lookedFor: checked, short: 'no schema, by design' }],
    [{ status: 'thin', reason: 'too few; a project below the schema threshold has none by design', checked },
      { title: 'No schema for this project', lines: ['Too few; a project below the schema threshold has none by design.'], lookedFor: checked, short: 'no schema, by design' }],
    [{ status: 'outside-roots', reason: 'outside', checked },
      { title: 'No schema for this project', lines: ['Outside.', BY_DESIGN, 'The two roots the app reads are set in Settings.'], lookedFor: [], short: 'no schema, by design' }],
    [{ status: 'missing', reason: 'the registry path does not exist on disk' },
      { title: 'No schema map: the project folder is missing', lines: ['The registry path does not exist on disk.'], lookedFor: [], short: 'folder missing' }],
    [{ status: 'odd', reason: '' }, { title: 'No schema map', lines: [], lookedFor: [], short: 'odd' }],
    [{}, { title: 'No schema map', lines: [], lookedFor: [], short: 'no map' }],
  ];
  for (const [map, panel] of cases) assert.deepEqual(schemaStatePanel(map), panel, JSON.stringify(map));
});

test('status, head and notes lines', () => {
  const derived = normalizeMap({ origin: 'derived', shape: 'tauri', project: '/code/app', files_read: 14,
    nodes: [{ id: 'a' }, { id: 'b' }], edges: [{ from: 'a', to: 'b' }], uncovered: ['docs', 'assets'],
    notes: ['capped at 400 files'] });
  assert.equal(schemaStatusLine(derived, derived, 'architecture'), 'tauri · 2 parts · 1 connections · read from /code/app');
  assert.equal(schemaStatusLine({ project: '/x' }, normalizeMap({}), 'architecture'), 'derived · 0 parts · 0 connections · read from /x');
  const a = normalizeMap(authored);
  const db = databaseMap(a);
  assert.equal(schemaStatusLine(a, a, 'architecture'), '0 parts · 0 connections · from HQ’s schema file');
  assert.equal(schemaStatusLine(a, db, 'database'), '2 tables · 1 foreign-key links · SQLite · from HQ’s schema file');
  assert.equal(headLine(derived, derived, 'architecture', 'App'), 'App · tauri · 2 parts · 1 connections · 14 files read');
  assert.equal(headLine(a, a, 'architecture', 'App'), 'App · authored schema · 0 parts · 0 connections');
  assert.equal(headLine(a, db, 'database', 'App'), 'App · database · 2 tables · 1 foreign-key links');
  assert.deepEqual(notesLines(derived), ['Not in this map: docs/, assets/', 'capped at 400 files']);
  assert.deepEqual(notesLines({ uncovered: [], notes: [], duplicates: 1 }), ['1 repeated part id in the schema file: only the first of each is drawn.']);
  assert.deepEqual(notesLines({ uncovered: [], notes: [], duplicates: 3 }), ['3 repeated part ids in the schema file: only the first of each is drawn.']);
});

const graph = (nodes, edges) => normalizeMap({ nodes: nodes.map((id) => (typeof id === 'string' ? { id } : id)), edges });
const columnsOf = (layout) => layout.columns.map((c) => c.join(' '));

test('layout columns: chains, unconnected parts, no connections, cycles and hidden kinds', () => {
  const cases = [
    ['a chain', graph(['c', 'b', 'a'], [{ from: 'a', to: 'b' }, { from: 'b', to: 'c' }]), ['a', 'b', 'c'], []],
    ['longest path decides', graph(['a', 'b', 'c'], [{ from: 'a', to: 'c' }, { from: 'a', to: 'b' }, { from: 'b', to: 'c' }]), ['a', 'b', 'c'], []],
    ['no connections: one column', graph(['b', 'a', 'c'], []), ['a b c'], []],
    ['unconnected parts last', graph(['a', 'b', 'z', 'y'], [{ from: 'a', to: 'b' }]), ['a', 'b', 'y z'], []],
    ['self loops and strangers take no part', graph(['a', 'b'], [{ from: 'a', to: 'a' }, { from: 'a', to: 'ghost' }]), ['a b'], []],
    ['a cycle of two', graph(['a', 'b'], [{ from: 'a', to: 'b' }, { from: 'b', to: 'a' }]), ['a', 'b'], ['b>a']],
  ];
  for (const [what, map, columns, back] of cases) {
    const layout = layoutGraph(map);
    assert.deepEqual(columnsOf(layout), columns, what);
    assert.deepEqual(layout.edges.filter((e) => e.back).map((e) => `${e.from}>${e.to}`), back, what);
  }
  const kinds = graph(['a', 'b'], [{ from: 'a', to: 'b', kind: 'uses' }]);
  assert.deepEqual(columnsOf(layoutGraph(kinds, { hidden: new Set(['uses']) })), ['a b']);
  assert.equal(layoutGraph(kinds, { hidden: new Set(['uses']) }).edges.length, 0);
});

test('layout order and coordinates', () => {
  // Groups first, then labels: "x" sorts before "y" whatever the ids.
  const map = graph([{ id: '1', label: 'b', group: 'y' }, { id: '2', label: 'z', group: 'x' }, { id: '3', label: 'a', group: 'y' }], []);
  const layout = layoutGraph(map);
  assert.deepEqual(layout.columns, [['2', '3', '1']]);
  assert.deepEqual([...layout.boxes.values()].map((b) => b.y), [0, 60, 120]);
  assert.equal(layout.height, 46 * 3 + 14 * 2);
  // Crossing removal: b's child is drawn above a's child once sorted by its parent's place.
  const crossed = graph(['a', 'b', 'pa', 'pb'], [{ from: 'a', to: 'pb' }, { from: 'b', to: 'pa' }]);
  const l2 = layoutGraph(crossed);
  assert.deepEqual(l2.columns, [['a', 'b'], ['pb', 'pa']]);
  assert.equal(l2.boxes.get('pb').x, CARD_W + COLUMN_GAP);
  assert.equal(l2.width, 2 * CARD_W + COLUMN_GAP);
  // A column shorter than the tallest is centred.
  const centred = layoutGraph(graph(['a', 'b', 'c'], [{ from: 'a', to: 'c' }, { from: 'b', to: 'c' }]));
  assert.equal(centred.boxes.get('c').y, (46 * 2 + 14 - 46) / 2);
  // Database cards grow with their columns.
  const db = layoutGraph(databaseMap(normalizeMap(authored)), { database: true });
  assert.equal(db.boxes.get('users').w, 250);
  assert.equal(db.boxes.get('users').h, 42 + 16 + 8);
  assert.equal(db.boxes.get('posts').h, 42 + 16 * 5 + 8);
  assert.deepEqual(layoutGraph(normalizeMap({})), { boxes: new Map(), columns: [], edges: [], width: 0, height: 0 });
});

test('connection curves forward and back', () => {
  const a = { x: 0, y: 0, w: 212, h: 46 };
  const b = { x: 308, y: 100, w: 212, h: 46 };
  assert.equal(edgePath(a, b, false), 'M 212 23 C 260 23, 260 123, 308 123');
  assert.equal(edgePath(b, a, true), 'M 308 123 C 268 123, 252 23, 212 23');
  const near = { x: 230, y: 0, w: 212, h: 46 };
  assert.equal(edgePath(a, near, false), 'M 212 23 C 242 23, 200 23, 230 23');
});

test('colours: fixed for the derived kinds, the palette for the rest, groups in order', () => {
  const colours = (kinds) => Object.fromEntries(kindColours(kinds));
  assert.deepEqual(colours(['loads', 'ipc', 'ipc', 'uses']), { ipc: 'accent', loads: 'green', uses: 'amber' });
  assert.deepEqual(colours(['owns', 'ipc', 'calls']), { calls: 'amber', ipc: 'accent', owns: 'green' });
  const many = kindColours(['k8', 'k7', 'k6', 'k5', 'k4', 'k3', 'k2', 'k1']);
  assert.deepEqual(['k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'k7', 'k8'].map((k) => many.get(k)),
    ['accent', 'amber', 'green', 'grey', 'fg70', 'fg45', 'accent', 'amber']);
  assert.deepEqual(colours(['z', 'a']), colours(['a', 'z']));
  const groups = groupColours([{ group: 'ui' }, { group: 'external' }, { group: '' }, { group: 'core' }, { group: 'ui' },
    { group: 'db' }, { group: 'net' }, { group: 'io' }]);
  assert.deepEqual([...groups], [['ui', 'accent'], ['external', 'grey'], ['', 'fg45'], ['core', 'amber'], ['db', 'green'],
    ['net', 'grey'], ['io', 'accent']]);
});

test('cards, search and columns', () => {
  const cases = [
    [{ kind: 'test', group: 'tests' }, true, 'test target · tests'],
    [{ kind: 'test', group: 'tests' }, false, 'test · tests'],
    [{ kind: 'script', group: '' }, true, 'npm script'],
    [{ kind: '', group: '' }, true, 'part'],
    [{ kind: 'service', group: 'api' }, true, 'service · api'],
  ];
  for (const [node, derived, line] of cases) assert.equal(kindLine(node, derived), line);
  const node = { id: 'src/app', label: 'App', group: 'ui', kind: 'module', role: 'Draws Things', detail: ['import x'],
    columns: [{ name: 'Owner_ID' }] };
  for (const [q, hit] of [['app', true], ['THINGS', true], ['owner_id', true], ['IMPORT', true], ['nope', false], ['  ', false]]) {
    assert.equal(partMatches(node, q), hit, q);
  }
  const columns = [
    [{ name: 'id', type: 'int', pk: true, unique: true }, 'id · int · PK'],
    [{ name: 'mail', type: 'text', unique: true, nullable: true }, 'mail · text · unique · null'],
    [{ name: 'author', type: 'int', ref: 'users.id' }, 'author · int · → users.id'],
    [{ name: 'x', type: '' }, 'x'],
  ];
  for (const [c, line] of columns) assert.equal(columnLine(c), line);
});

test('the viewport: keys, fit, zoom, wheel, grid and the saved view', () => {
  assert.equal(viewKey({ project: '/p', origin: 'authored' }, 'P', 'database', 4), 'tamlix-schema-map.view.v1./p.authored.db.4');
  assert.equal(viewKey({ project: '', origin: 'derived' }, 'P', 'architecture', 2), 'tamlix-schema-map.view.v1.P.derived.2');
  // Small diagrams are never blown up; large ones never shrink below 0.3 and start at the left.
  assert.deepEqual(fitView({ width: 100, height: 50 }, { width: 800, height: 600 }), { scale: 1, x: 350, y: 275 });
  const half = fitView({ width: 1504, height: 100 }, { width: 800, height: 600 });
  assert.equal(half.scale, 0.5);
  const wide = fitView({ width: 10000, height: 100 }, { width: 800, height: 600 });
  assert.equal(wide.scale, 0.3);
  assert.equal(wide.x, 24);
  assert.deepEqual(zoomAbout({ scale: 1, x: 0, y: 0 }, 2, 100, 100), { scale: 2, x: -100, y: -100 });
  assert.equal(zoomAbout({ scale: 2.5, x: 0, y: 0 }, 2, 0, 0).scale, 3);
  assert.equal(zoomAbout({ scale: 0.2, x: 0, y: 0 }, 0.1, 0, 0).scale, 0.1);
  const wheel = [
    [{ deltaMode: 0, deltaY: 30 }, 0],
    [{ deltaMode: 0, deltaY: 30, ctrlKey: true }, Math.exp(-0.3)],
    [{ deltaMode: 0, deltaY: -500, metaKey: true }, Math.exp(0.4)],
    [{ deltaMode: 1, deltaY: -3 }, Math.exp(0.18)],
    [{ deltaMode: 2, deltaY: 1 }, Math.exp(-0.18)],
  ];
  for (const [e, factor] of wheel) assert.ok(Math.abs(wheelZoom(e, 600) - factor) < 1e-12, JSON.stringify(e));
  assert.equal(gridShown(0.5), true);
  assert.equal(gridShown(0.4), false);
  assert.equal(savedViewFits({ scale: 1, x: 0, y: 0, width: 840, height: 560 }, { width: 800, height: 600 }), true);
  assert.equal(savedViewFits({ scale: 1, x: 0, y: 0, width: 841, height: 600 }, { width: 800, height: 600 }), false);
  assert.equal(savedViewFits(null, { width: 800, height: 600 }), false);
  const keys = [
    [{ key: 'Escape' }, false, 'escape'], [{ key: '=' }, false, 'zoom-in'], [{ key: '_' }, false, 'zoom-out'],
    [{ key: '0' }, false, 'fit'], [{ key: '1' }, false, 'actual'], [{ key: '+', ctrlKey: true }, false, null],
    [{ key: '0' }, true, null], [{ key: 'a' }, false, null],
  ];
  for (const [e, field, act] of keys) assert.equal(keyAction(e, field), act, JSON.stringify(e));
});
