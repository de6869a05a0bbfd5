// The store in a real page against a core that has only some of its commands
// yet: every missing read keeps its last value and its error text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

test('a full load with most commands missing keeps the initial values and the core sentences', async () => {
  const commands = {
    get_settings: { hq_root: '/hq', brain: '', name_overrides: {} },
    path_exists: true,
    now_unix: 1700000000,
  };
  await withPage({ commands }, async (page, bridge) => {
    const out = await page.evaluate(async () => {
      const s = await import('/store.js');
      let brainEvents = 0;
      window.addEventListener(s.BRAIN_EVENT, () => brainEvents++);
      await s.loadAll();
      await s.loadAll();
      const S = s.Store;
      return {
        loadedOnce: S.loadedOnce, glass: S.glass, nowUnix: S.nowUnix, registry: S.registry, registryError: S.registryError,
        status: S.status, todos: S.todos, todoError: S.todoError, overnightError: S.overnightError, asks: S.asks,
        asksError: S.asksError, actionItemsError: S.actionItemsError, queue: S.queue, liveWork: S.liveWork,
        hqProjects: S.hqProjects, layout: 'layout' in S, lanes: s.FEED_LANES, brainEvents,
        rows: s.allProjectRows(), hq: s.teamDisplayName('HQ'),
      };
    });
    assert.deepEqual(out, {
      loadedOnce: true, glass: 'solid', nowUnix: 1700000000, registry: [], registryError: 'unknown command: read_registry',
      status: null, todos: null, todoError: 'unknown command: read_todo', overnightError: 'unknown command: read_overnight',
      asks: null, asksError: 'unknown command: read_asks', actionItemsError: 'unknown command: read_action_items', queue: [],
      liveWork: null, hqProjects: null, layout: false, lanes: [{ key: 'HQ', name: 'Dovrin' }], brainEvents: 1, rows: [], hq: 'Dovrin',
    });
    const calls = await bridge.calls();
    assert.equal(calls.filter((c) => c.cmd === 'get_settings').length, 1, 'settings are read once');
    assert.equal(calls.filter((c) => c.cmd === 'read_hq_projects').length, 2, 'without a list held, the folders are asked again');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the poll asks each group of reads as one request and stores what one by one would; the start asks one by one', async () => {
  const { mainPageCommands } = await import('./harness.mjs');
  await withPage({ commands: mainPageCommands({ read_queue: "() => { throw 'the queue is locked'; }" }) }, async (page) => {
    const out = await page.evaluate(async () => {
      const requests = [];
      window.ipc.invokeAll = (calls) => {
        requests.push(calls.map((c) => c.cmd));
        return Promise.all(calls.map((c) => window.ipc.invoke(c.cmd, c.args).then((ok) => ({ ok }), (error) => ({ error }))));
      };
      const s = await import('/store.js');
      const picked = () => JSON.stringify([s.Store.queue, s.Store.queueError, s.Store.asks, s.Store.liveWork, s.Store.todos, s.Store.glass]);
      await s.loadAll();
      const alone = picked();
      const startRequests = requests.length;
      await s.loadAll({ asOne: true });
      return { startRequests, sizes: requests.map((r) => r.length), same: picked() === alone, error: s.Store.queueError };
    });
    assert.equal(out.startRequests, 0);
    assert.deepEqual(out.sizes, [4, 13]);
    assert.equal(out.same, true);
    assert.equal(out.error, 'the queue is locked');
  });
});

test('a full load waits a moment for the work board, then stores a late one when it lands and says so; the poll waits for its board', async () => {
  const { mainPageCommands } = await import('./harness.mjs');
  const late = "() => new Promise((r) => { window.__landBoard = () => r({ rows: [{ team: 'Web', task: 'late', state: 'working' }], teams: {}, projects: {} }); })";
  await withPage({ clock: true, commands: mainPageCommands({ read_live_work: late }) }, async (page, bridge) => {
    const wait = await page.evaluate(async () => {
      const s = await import('/store.js');
      window.store = s;
      window.landed = 0;
      window.addEventListener(s.BOARD_LANDED_EVENT, () => { window.landed += 1; });
      s.loadAll().then(() => {
        window.drawn = { late: s.Store.liveWorkLate, board: s.Store.liveWork, landed: window.landed, loaded: s.Store.loadedOnce };
      });
      return s.BOARD_WAIT_MS;
    });
    // With the board asked for, only the store's own wait is left, on the page's clock.
    await page.waitForFunction(() => typeof window.__landBoard === 'function');
    await page.clock.runFor(wait);
    const drawn = await (await page.waitForFunction(() => window.drawn)).jsonValue();
    const after = await page.evaluate(() => new Promise((r) => {
      const s = window.store;
      window.addEventListener(s.BOARD_LANDED_EVENT, () => {
        r({ late: s.Store.liveWorkLate, task: s.Store.liveWork.rows[0].task, landed: window.landed });
      }, { once: true });
      window.__landBoard();
    }));
    // The poll's own board comes after the wait, and is waited for.
    await page.evaluate(() => {
      const s = window.store;
      window.__ipcCommands.read_live_work = { fn: () => new Promise((r) => { window.__landPoll = () => r({ rows: [], teams: {}, projects: {} }); }) };
      s.loadAll({ asOne: true }).then(() => {
        window.polled = { late: s.Store.liveWorkLate, rows: s.Store.liveWork.rows.length, landed: window.landed };
      });
    });
    await page.waitForFunction(() => typeof window.__landPoll === 'function');
    await page.clock.runFor(wait * 2);
    await page.evaluate(() => window.__landPoll());
    const polled = await (await page.waitForFunction(() => window.polled)).jsonValue();
    assert.deepEqual({ drawn, after, polled }, {
      drawn: { late: true, board: null, landed: 0, loaded: true },
      after: { late: false, task: 'late', landed: 1 },
      polled: { late: false, rows: 0, landed: 1 },
    });
    assert.deepEqual(bridge.errors(), []);
  });
});
