import { test } from 'node:test';
import assert from 'node:assert/strict';

// A stand-in for the shell's page API: answers from `handlers` (a function
// per command, or a fixed value), rejects unknown commands, records calls.
function installBridge(handlers) {
  const calls = [];
  const events = [];
  const win = new EventTarget();
  win.addEventListener('tamlix:brain-changed', (e) => events.push(e.type));
  win.ipc = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (!Object.hasOwn(handlers, cmd)) return Promise.reject(`unknown command: ${cmd}`);
      const h = handlers[cmd];
      try {
        return Promise.resolve(typeof h === 'function' ? h(args) : h);
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
  globalThis.window = win;
  globalThis.ipc = win.ipc; // in a page, window is the global object
  return { calls, events, names: () => calls.map((c) => c.cmd) };
}

let n = 0;
async function freshStore() {
  return import(`../../../web/store.js?fresh=${++n}`);
}

const SETTINGS = { hq_root: '/hq', brain: 'viviro', theme: 'system', name_overrides: {} };

function hqHandlers(extra = {}) {
  return {
    get_settings: () => structuredClone(SETTINGS),
    brains_offered: ['viviro'],
    glass_backend: 'mica',
    now_unix: 1000000,
    path_exists: true,
    hq_layout: { teams: [{ key: 'eng', name: 'Engineering' }], projects_dir: '/hq/Teams/eng/Projects', projects_team: 'eng' },
    read_registry: [{ heading: 'Active', locked: false, rows: [] }],
    read_status: { updated: 't', teams: {}, events: [] },
    read_todo: [],
    read_overnight: [],
    read_asks: { curated: true, items: [] },
    read_queue: [],
    read_action_items: { exists: true, path: '/hq/TODO.md', items: [] },
    read_ask_threads: {},
    read_recent_projects: { window_days: 7, projects: [] },
    read_project_index: { hq_slug: 'hq', slugs: {} },
    read_live_work: { teams: {}, projects: {}, checked_at: 1 },
    read_finished_runs: [],
    read_hq_projects: [],
    read_org: null,
    ...extra,
  };
}

test('a full load with no settings and a failing get_settings rejects and reads nothing else', async () => {
  const b = installBridge({ get_settings: () => { throw 'settings.json is unreadable'; } });
  const s = await freshStore();
  await assert.rejects(s.loadAll(), (e) => e === 'settings.json is unreadable');
  assert.deepEqual(b.names(), ['get_settings']);
  assert.equal(s.Store.loadedOnce, false);
});

test('a missing HQ folder ends the load after the four small reads, and its layout is not taken', async () => {
  const b = installBridge(hqHandlers({ path_exists: false }));
  const s = await freshStore();
  const layout = s.Store.layout;
  await s.loadAll();
  assert.deepEqual(b.names(), ['get_settings', 'brains_offered', 'glass_backend', 'now_unix', 'path_exists', 'hq_layout']);
  assert.equal(s.Store.layout, layout);
  assert.deepEqual(s.KNOWN_TEAMS, []);
  assert.equal(s.Store.hqRootExists, false);
  assert.equal(s.Store.loadedOnce, true);
  assert.equal(s.Store.glass, 'mica');
  assert.deepEqual(s.Store.registry, []);
  assert.equal(s.Store.status, null);
});

test('a full load reads every source with the arguments the core expects', async () => {
  const b = installBridge(hqHandlers());
  const s = await freshStore();
  await s.loadAll();
  const args = Object.fromEntries(b.calls.map((c) => [c.cmd, c.args]));
  assert.deepEqual(args.read_registry, { path: '/hq/Teams/eng/Projects/REGISTRY.md' });
  assert.deepEqual(args.read_status, { path: '/hq/STATUS.json' });
  assert.deepEqual(args.read_todo, { path: '/hq/TODO.md' });
  assert.deepEqual(args.read_overnight, { hqRoot: '/hq', sinceUnix: 1000000 - 86400, limit: 20 });
  assert.deepEqual(args.read_asks, { hqRoot: '/hq', limit: 60 });
  assert.deepEqual(args.read_queue, { hqRoot: '/hq', limit: 20 });
  for (const c of ['read_action_items', 'read_recent_projects', 'read_project_index', 'read_live_work', 'read_finished_runs']) {
    assert.deepEqual(args[c], { hqRoot: '/hq' }, c);
  }
  assert.equal(s.Store.loadedOnce, true);
  assert.equal(s.Store.nowUnix, 1000000);
  assert.deepEqual(s.Store.asks, { curated: true, items: [] });
  assert.deepEqual(s.KNOWN_TEAMS, [{ key: 'eng', name: 'Engineering' }]);
  assert.deepEqual(s.FEED_LANES, [{ key: 'HQ', name: 'Dovrin' }, { key: 'eng', name: 'Engineering' }]);
  assert.equal(s.projectsDir(), '/hq/Teams/eng/Projects');
});

test('failed reads keep the last good values and hold the core sentence until a good read', async () => {
  let fail = false;
  const good = [{ heading: 'Active', locked: false, rows: [{ columns: { Name: 'A', Path: '/p/a' } }] }];
  installBridge(hqHandlers({
    read_registry: () => { if (fail) throw 'REGISTRY.md: permission denied'; return good; },
    read_status: () => { if (fail) throw new Error('decode error'); return { updated: 'u1' }; },
    read_overnight: () => { if (fail) throw 'HQ root is not a readable directory: /hq'; return [{ text: 'e' }]; },
    read_action_items: () => { if (fail) throw 'HQ root is not a directory: /hq'; return { exists: true, items: [1] }; },
    read_ask_threads: () => { if (fail) throw 'nope'; return { 'q-1': { messages: [] } }; },
    read_live_work: () => { if (fail) throw 'x'; return { projects: { a: { working: true } } }; },
    now_unix: () => { if (fail) throw 'no clock'; return 1000000; },
  }));
  const s = await freshStore();
  await s.loadAll();
  fail = true;
  const before = Math.floor(Date.now() / 1000);
  await s.loadAll();
  assert.deepEqual(s.Store.registry, good);
  assert.equal(s.Store.registryError, 'REGISTRY.md: permission denied');
  assert.deepEqual(s.Store.status, { updated: 'u1' });
  assert.deepEqual(s.Store.overnight, [{ text: 'e' }]);
  assert.equal(s.Store.overnightError, 'HQ root is not a readable directory: /hq');
  assert.deepEqual(s.Store.actionItems, { exists: true, items: [1] });
  assert.equal(s.Store.actionItemsError, 'HQ root is not a directory: /hq');
  assert.deepEqual(s.Store.askThreads, { 'q-1': { messages: [] } });
  assert.deepEqual(s.Store.liveWork, { projects: { a: { working: true } } });
  assert.ok(s.Store.nowUnix >= before, 'a failed clock read takes the page clock');
  fail = false;
  await s.loadAll();
  assert.equal(s.Store.registryError, null);
  assert.equal(s.Store.overnightError, null);
  assert.equal(s.Store.actionItemsError, null);
});

test('a null TODO.md is a state, and odd thread replies become an empty map', async () => {
  installBridge(hqHandlers({ read_todo: null, read_ask_threads: [1, 2] }));
  const s = await freshStore();
  await s.loadAll();
  assert.equal(s.Store.todos, null);
  assert.equal(s.Store.todoError, null);
  assert.deepEqual(s.Store.askThreads, {});
});

test('the held-back results land together after every read settled', async () => {
  let releaseStatus;
  let statusAsked;
  const asked = new Promise((r) => { statusAsked = r; });
  installBridge(hqHandlers({
    read_registry: [{ heading: 'R', rows: [] }],
    read_status: () => new Promise((r) => { releaseStatus = r; statusAsked(); }),
    read_live_work: { projects: {} },
  }));
  const s = await freshStore();
  const p = s.loadAll();
  await asked;
  // The other reads, asked with it, answer at once: in promise callbacks,
  // all run before the next task.
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(s.Store.registry, [], 'registry waits for the others');
  assert.deepEqual(s.Store.liveWork, { projects: {} }, 'live work is stored on arrival');
  releaseStatus({ updated: 'now' });
  await p;
  assert.deepEqual(s.Store.registry, [{ heading: 'R', rows: [] }]);
  assert.deepEqual(s.Store.status, { updated: 'now' });
});

test('the HQ project folders are read at most every 30 s unless forced', async () => {
  const b = installBridge(hqHandlers({ read_hq_projects: [{ name: 'x', path: '/hq/projects/x' }] }));
  const s = await freshStore();
  await s.loadHqProjects();
  await s.loadHqProjects();
  assert.equal(b.names().filter((c) => c === 'read_hq_projects').length, 1);
  await s.loadHqProjects(true);
  await s.loadHqProjects({ force: true });
  assert.equal(b.names().filter((c) => c === 'read_hq_projects').length, 3);
});

test('overlapping callers of the folder read make one call', async () => {
  const b = installBridge(hqHandlers({ read_hq_projects: () => new Promise((r) => setTimeout(() => r([]), 10)) }));
  const s = await freshStore();
  // The very first read too, while nothing is stored yet.
  await Promise.all([s.loadHqProjects(), s.loadHqProjects()]);
  assert.equal(b.names().filter((c) => c === 'read_hq_projects').length, 1);
  await Promise.all([s.loadHqProjects(true), s.loadHqProjects()]);
  assert.equal(b.names().filter((c) => c === 'read_hq_projects').length, 2, 'a forced read asks; the other shares it');
});

test('the brain event fires on the first load and on a brain change, not on a theme change', async () => {
  let current = structuredClone(SETTINGS);
  const b = installBridge(hqHandlers({
    get_settings: () => structuredClone(current),
    set_settings: ({ settings }) => { current = structuredClone(settings); return null; },
  }));
  const s = await freshStore();
  await s.loadSettings();
  assert.equal(b.events.length, 1);
  await s.saveSettings({ ...s.Store.settings, theme: 'dark' });
  assert.equal(b.events.length, 1);
  await s.saveSettings({ ...s.Store.settings, brain_endpoint: { preset: 'p', base_url: 'u', model: 'm2' } });
  assert.equal(b.events.length, 2);
});

test('brains_offered is asked again after a failure and never after a success', async () => {
  let fails = 1;
  const b = installBridge(hqHandlers({ brains_offered: () => { if (fails-- > 0) throw 'busy'; return ['viviro']; } }));
  const s = await freshStore();
  await s.loadSettings();
  await s.loadSettings();
  await s.loadSettings();
  assert.equal(b.names().filter((c) => c === 'brains_offered').length, 2);
});

test('saveSettings keeps a field another writer changed after this page loaded', async () => {
  let disk = { ...structuredClone(SETTINGS), name_overrides: { '/p/a': 'Alpha' } };
  const written = [];
  installBridge(hqHandlers({
    get_settings: () => structuredClone(disk),
    set_settings: ({ settings }) => { written.push(settings); disk = structuredClone(settings); return null; },
  }));
  const s = await freshStore();
  await s.loadSettings();
  // Another window changes the theme and adds a rename meanwhile.
  disk.theme = 'light';
  disk.name_overrides['/p/b'] = 'Beta';
  // This page, working from its old copy, changes the brain and drops one rename.
  const next = structuredClone(s.Store.settings);
  next.brain = 'codex';
  delete next.name_overrides['/p/a'];
  const stored = await s.saveSettings(next);
  assert.equal(written.length, 1);
  assert.deepEqual(written[0], { ...SETTINGS, brain: 'codex', theme: 'light', name_overrides: { '/p/b': 'Beta' } });
  assert.deepEqual(stored, written[0]);
  assert.deepEqual(s.Store.settings, written[0]);
});

test('saveSettings sees a change made in place on the stored record', async () => {
  let disk = structuredClone(SETTINGS);
  installBridge(hqHandlers({
    get_settings: () => structuredClone(disk),
    set_settings: ({ settings }) => { disk = structuredClone(settings); return null; },
  }));
  const s = await freshStore();
  await s.loadSettings();
  const next = { ...s.Store.settings };
  next.name_overrides['/p/c'] = 'Gamma'; // shares the nested map with Store.settings
  await s.saveSettings(next);
  assert.deepEqual(disk.name_overrides, { '/p/c': 'Gamma' });
});

test('a failing write rejects with the core sentence and changes nothing here', async () => {
  const b = installBridge(hqHandlers({ set_settings: () => { throw 'could not write settings.json'; } }));
  const s = await freshStore();
  await s.loadSettings();
  const before = s.Store.settings;
  await assert.rejects(s.saveSettings({ ...before, brain: 'gemini' }), (e) => e === 'could not write settings.json');
  assert.equal(s.Store.settings, before);
  assert.equal(b.events.length, 1, 'only the first load sent the event');
});

test('a failing layout read keeps the teams; a reply without teams empties them', async () => {
  let layout = { teams: [{ key: 'eng', name: 'Eng' }], projects_dir: '/hq/Teams' };
  installBridge(hqHandlers({ hq_layout: () => { if (layout instanceof Error) throw layout.message; return layout; } }));
  const s = await freshStore();
  const lanes = s.FEED_LANES;
  await s.loadSettings();
  await s.loadLayout();
  layout = new Error('layout failed');
  await s.loadLayout();
  assert.deepEqual(s.KNOWN_TEAMS, [{ key: 'eng', name: 'Eng' }]);
  assert.equal(s.FEED_LANES.length, 2);
  layout = { projects_dir: '/hq/Teams' };
  await s.loadLayout();
  assert.deepEqual(s.KNOWN_TEAMS, []);
  assert.deepEqual(s.FEED_LANES, [{ key: 'HQ', name: 'Dovrin' }]);
  assert.equal(s.FEED_LANES, lanes, 'refilled in place');
});

test('single-source loaders', async () => {
  const b = installBridge(hqHandlers({
    read_asks: () => { throw 'HQ root is not a directory: /hq'; },
    read_queue: [{ text: 'q' }],
  }));
  const s = await freshStore();
  assert.deepEqual(await s.loadQueue(), [], 'no settings: nothing asked');
  assert.ok(!b.names().includes('read_queue'));
  await s.loadAsks();
  assert.ok(b.names().includes('get_settings'), 'asks load the settings first');
  assert.equal(s.Store.asksError, 'HQ root is not a directory: /hq');
  assert.deepEqual(await s.loadQueue(), [{ text: 'q' }]);
});

test('hqRootArg and brainKey', async () => {
  installBridge({});
  const s = await freshStore();
  assert.deepEqual(s.hqRootArg(), {});
  s.Store.settings = { hq_root: '/hq' };
  assert.deepEqual(s.hqRootArg(), { hqRoot: '/hq' });
  s.Store.settings = { hq_root: '' };
  assert.deepEqual(s.hqRootArg(), {});
  const cases = [
    [null, ''],
    [{}, 'viviro|||'],
    [{ brain: 'local', brain_endpoint: { preset: 'ollama', base_url: 'http://x', model: 'm' } }, 'local|ollama|http://x|m'],
    [{ brain: '', brain_endpoint: { model: 'm' } }, 'viviro|||m'],
  ];
  for (const [input, want] of cases) assert.equal(s.brainKey(input), want);
});

test('the organisation chart: null is no error, a failure keeps the chart, agents map to teams', async () => {
  let reply = { nodes: [
    { kind: 'agent', name: 'Ada', dept: 'ENG' },
    { kind: 'agent', name: 'Desk', dept: 'hq' },
    { kind: 'head', name: 'Lead', dept: 'eng' },
    { kind: 'agent', name: 'Stray', dept: 'ops' },
  ] };
  const b = installBridge(hqHandlers({ read_org: () => { if (reply instanceof Error) throw reply.message; return reply; } }));
  const s = await freshStore();
  await s.loadAll();
  assert.deepEqual(b.calls.find((c) => c.cmd === 'read_org').args, { path: '/hq/ORG.html' });
  assert.equal(s.orgTeamOfAgent('Ada'), 'eng');
  assert.equal(s.orgTeamOfAgent('Desk'), 'HQ');
  assert.equal(s.orgTeamOfAgent('Lead'), null, 'only agents are looked up');
  assert.equal(s.orgTeamOfAgent('Stray'), null);
  assert.equal(s.orgTeamOfAgent('ada'), null, 'names match exactly');
  const chart = s.Store.org;
  reply = new Error('org-data JSON did not parse: x');
  await s.loadAll();
  assert.equal(s.Store.org, chart);
  assert.equal(s.Store.orgError, 'org-data JSON did not parse: x');
  reply = null;
  await s.loadAll();
  assert.equal(s.Store.org, null);
  assert.equal(s.Store.orgError, null);
});

test('the board is asked for by the name of the one held, and a clock-only answer moves its rows on', async () => {
  const whole = (name, secs) => ({
    teams: { web: { working: true } }, projects: {}, checked_at: 't1', board: name,
    rows: [{ task: 'a', elapsed_secs: secs[0] }, { task: 'b', elapsed_secs: secs[1] }],
  });
  const answers = [
    whole('b1', [60, null]),
    { same_board: 'b1', checked_at: 't2', elapsed: [65, null] },
    // A clock-only answer for a board the page does not hold: it asks for the whole one.
    { same_board: 'b9', checked_at: 't3', elapsed: [70, null] },
    whole('b2', [70, 3]),
    { same_board: 'b2', checked_at: 't4', elapsed: [1, 2, 3] },
    whole('b3', [75, 8]),
  ];
  const b = installBridge(hqHandlers({ read_live_work: () => structuredClone(answers.shift()) }));
  const s = await freshStore();
  const asked = () => b.calls.filter((c) => c.cmd === 'read_live_work').map((c) => c.args.known ?? null);

  await s.loadAll();
  assert.deepEqual(s.Store.liveWork, whole('b1', [60, null]));
  await s.loadAll();
  assert.deepEqual(s.Store.liveWork, { ...whole('b1', [65, null]), checked_at: 't2' });
  await s.loadAll();
  assert.deepEqual(s.Store.liveWork, whole('b2', [70, 3]));
  // The wrong number of rows does not fit either.
  await s.loadAll();
  assert.deepEqual(s.Store.liveWork, whole('b3', [75, 8]));
  assert.deepEqual(asked(), [null, 'b1', 'b1', null, 'b2', null]);

  // Where no row's seconds moved, the board is the very one held.
  const still = whole('b4', [5, null]);
  assert.equal(s.boardAfter({ same_board: 'b4', checked_at: 't5', elapsed: [5, null] }, still), still);
  assert.equal(still.checked_at, 't5');
  assert.notEqual(s.boardAfter({ same_board: 'b4', checked_at: 't6', elapsed: [6, null] }, still), still);
  assert.equal(s.boardAfter({ same_board: 'b1', elapsed: [] }, null), null);
  assert.deepEqual(s.boardAfter({ rows: [] }, whole('b1', [1, 2])), { rows: [] }, 'a whole board comes as it is');
});
