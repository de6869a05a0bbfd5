import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = new EventTarget();
const { Store, KNOWN_TEAMS, FEED_LANES, projectRows, allProjectRows, findProject, teamDisplayName, projectIsCurrentWork, pathKey } =
  await import('../../../web/store.js');

function setRegistry(sections, overrides = {}, hqProjects = null) {
  Store.registry = sections;
  Store.settings = { hq_root: '/hq', name_overrides: overrides };
  Store.hqProjects = hqProjects;
}

test('registry rows: names, keys, build log and placeholder sections', () => {
  setRegistry([
    { heading: 'Active', locked: true, rows: [
      { columns: { Name: 'Alpha', Path: '/p/alpha', Slug: '`alpha`', 'Build-log': '—', 'Git? (last commit)': 'yes (abc)', 'Git?': 'no' }, path_exists: true, build_log: { declared: 'x' } },
      { columns: { Project: 'Beta', Path: '' } },
      { columns: { Folder: 'gamma-dir', 'Git?': 'no' }, live_path: '/moved/gamma' },
      { columns: {} },
    ] },
    { heading: 'EMPTY / Placeholder folders', rows: [{ columns: { Name: 'Ghost', Path: '/p/ghost' } }] },
  ]);
  const rows = projectRows();
  assert.deepEqual(rows.map((r) => [r.key, r.name, r.registryName, r.path, r.cellPath]), [
    ['/p/alpha', 'Alpha', 'Alpha', '/p/alpha', '/p/alpha'],
    ['Beta', 'Beta', 'Beta', '', ''],
    ['gamma-dir', 'gamma-dir', 'gamma-dir', '/moved/gamma', ''],
    ['(unnamed)', '(unnamed)', '(unnamed)', '', ''],
  ]);
  const a = rows[0];
  assert.equal(a.buildLog, '');
  assert.deepEqual(a.buildLogInfo, { declared: 'x' });
  assert.equal(a.git, 'yes (abc)');
  assert.equal(rows[2].git, 'no');
  assert.equal(a.locked, true);
  assert.equal(a.section, 'Active');
  assert.equal(a.pathExists, true);
  assert.equal(rows[1].pathExists, false);
  assert.equal(rows[1].buildLogInfo, null);
  assert.deepEqual(Object.keys(a), ['key', 'name', 'registryName', 'renamed', 'path', 'cellPath', 'pathExists', 'owner', 'stack', 'git',
    'purpose', 'notes', 'slug', 'status', 'buildLog', 'buildLogInfo', 'section', 'locked', 'columns']);
});

test('renames apply by the Path cell or the live path, never to a row without a Path cell', () => {
  setRegistry([{ heading: 'S', rows: [
    { columns: { Name: 'Old', Path: '/old/place' }, live_path: '/new/place' },
    { columns: { Name: 'NoPath' } },
    { columns: { Name: 'Cell', Path: '/c' } },
  ] }], { '/new/place': 'Moved One', NoPath: 'Nope', '/c': 'Cee' });
  const [moved, noPath, cell] = projectRows();
  assert.equal(moved.name, 'Moved One');
  assert.equal(moved.renamed, true);
  assert.equal(moved.registryName, 'Old');
  assert.equal(moved.key, '/old/place');
  assert.equal(noPath.name, 'NoPath');
  assert.equal(noPath.renamed, false);
  assert.equal(cell.name, 'Cee');
});

test('HQ folders join the list once, matched by a normalised path', () => {
  setRegistry([{ heading: 'S', rows: [{ columns: { Name: 'Alpha', Path: '`/HQ/projects/Alpha/`' } }] }], { '/hq/projects/new': 'Shiny' }, [
    { name: 'alpha', path: '\\hq\\projects\\alpha', git: true },
    { name: 'new', path: '/hq/projects/new', git: true, modified: 42, summary: 'a new thing' },
    { name: 'new-again', path: '/HQ/projects/NEW/' },
    { name: 'no-path' },
    null,
  ]);
  const rows = allProjectRows();
  assert.deepEqual(rows.map((r) => r.key), ['`/HQ/projects/Alpha/`', '/hq/projects/new']);
  const f = rows[1];
  assert.equal(f.name, 'Shiny');
  assert.equal(f.registryName, 'new');
  assert.equal(f.renamed, true);
  assert.equal(f.git, 'yes');
  assert.equal(f.purpose, 'a new thing');
  assert.equal(f.modified, 42);
  assert.equal(f.folderSlug, 'new');
  assert.equal(f.unregistered, true);
  assert.equal(f.section, 'HQ projects');
  assert.equal(f.pathExists, true);
  assert.deepEqual(f.columns, {});
  assert.ok(!('cellPath' in f));
});

test('before the folders are read, allProjectRows equals projectRows', () => {
  setRegistry([{ heading: 'S', rows: [{ columns: { Name: 'A', Path: '/a' } }] }]);
  assert.deepEqual(allProjectRows(), projectRows());
});

test('findProject matches the key exactly', () => {
  setRegistry([{ heading: 'S', rows: [{ columns: { Name: 'A', Path: '/Proj/A' } }] }]);
  assert.equal(findProject('/Proj/A').name, 'A');
  assert.equal(findProject('/proj/a'), undefined);
});

test('pathKey cases', () => {
  const cases = [['`/A/b/`', '/a/b'], ['C:\\X\\y\\', 'c:/x/y'], [null, ''], ['  /p//  ', '/p']];
  for (const [input, want] of cases) assert.equal(pathKey(input), want);
});

test('team names come from the lanes, then the teams, else the key', () => {
  KNOWN_TEAMS.length = 0;
  FEED_LANES.length = 1;
  assert.equal(teamDisplayName('HQ'), 'Dovrin');
  assert.equal(teamDisplayName(undefined), '');
  assert.equal(teamDisplayName('some-folder'), 'some-folder');
  KNOWN_TEAMS.push({ key: 'eng', name: 'Engineering' });
  assert.equal(teamDisplayName('eng'), 'Engineering');
});

test('a project is current work only when its live entry says working exactly true', () => {
  Store.liveWork = null;
  assert.equal(projectIsCurrentWork({ slug: 'a' }), false);
  Store.liveWork = { projects: { a: { working: true }, b: { working: 'yes' } } };
  const cases = [[{ slug: '` a `' }, true], [{ slug: 'b' }, false], [{ slug: '' }, false], [{ slug: 'constructor' }, false], [null, false]];
  for (const [row, want] of cases) assert.equal(projectIsCurrentWork(row), want, JSON.stringify(row));
});
