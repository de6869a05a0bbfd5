import { test } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
const events = [];
let disk = { hq_root: '/hq', theme: 'dark', name_overrides: { '/p/other': 'Other' } };
const handlers = {
  get_settings: () => structuredClone(disk),
  brains_offered: ['viviro'],
  request_rename: () => null,
  set_settings: ({ settings }) => { disk = structuredClone(settings); return null; },
};
globalThis.window = new EventTarget();
window.ipc = {
  invoke: async (cmd, args) => {
    calls.push({ cmd, args });
    if (!handlers[cmd]) throw `unknown command: ${cmd}`;
    return handlers[cmd](args);
  },
};
globalThis.ipc = window.ipc; // in a page, window is the global object
window.addEventListener('tamlix:projects-changed', (e) => events.push(e.type));

const { applyRename, projectByPath } = await import('../../../web/rename.js');
const { Store, loadSettings } = await import('../../../web/store.js');

const row = { path: '/moved/alpha', cellPath: '/old/alpha', registryName: 'Alpha', name: 'Alpha', slug: 'alpha' };

test('refusals come in order, before anything is sent', async () => {
  const cases = [
    [null, 'x', 'this row has no path to key a rename on'],
    [{ ...row, path: '' }, 'x', 'this row has no path to key a rename on'],
    [row, '   ', "a name can't be empty"],
    [row, 'New', 'settings are not loaded yet'],
  ];
  for (const [p, name, want] of cases) {
    await assert.rejects(applyRename(p, name), (e) => e.message === want && `${e}` === want);
  }
  assert.equal(calls.length, 0);
});

test('a rename asks the librarian and keys the local name on the Path cell', async () => {
  await loadSettings();
  disk.theme = 'light'; // changed elsewhere meanwhile
  calls.length = 0;
  assert.equal(await applyRename(row, '  Shiny  '), 'Shiny');
  assert.deepEqual(calls.find((c) => c.cmd === 'request_rename').args,
    { hqRoot: '/hq', path: '/old/alpha', oldName: 'Alpha', newName: 'Shiny' });
  assert.deepEqual(disk.name_overrides, { '/p/other': 'Other', '/old/alpha': 'Shiny' });
  assert.equal(disk.theme, 'light', 'the other writer keeps its change');
  assert.equal(events.length, 1);
});

test('renaming back to the registry name drops the local name and asks nothing', async () => {
  calls.length = 0;
  assert.equal(await applyRename({ ...row, renamed: true, name: 'Shiny' }, 'Alpha'), 'Alpha');
  assert.ok(!calls.some((c) => c.cmd === 'request_rename'));
  assert.deepEqual(disk.name_overrides, { '/p/other': 'Other' });
  assert.deepEqual(Store.settings.name_overrides, { '/p/other': 'Other' });
});

test('a refused request saves no local name', async () => {
  handlers.request_rename = () => { throw 'could not append to RENAME-REQUESTS.md'; };
  calls.length = 0;
  await assert.rejects(applyRename(row, 'Nope'), (e) => e === 'could not append to RENAME-REQUESTS.md');
  assert.ok(!calls.some((c) => c.cmd === 'set_settings'));
  assert.deepEqual(disk.name_overrides, { '/p/other': 'Other' });
});

test('projectByPath finds rows by their current path', () => {
  Store.registry = [{ heading: 'S', rows: [{ columns: { Name: 'Alpha', Path: '/old/alpha' }, live_path: '/moved/alpha' }] }];
  assert.equal(projectByPath('/moved/alpha').registryName, 'Alpha');
  assert.equal(projectByPath('/old/alpha'), null);
  assert.equal(projectByPath(''), null);
});
