// The Action Items rows on the Overview's card, over stand-in core commands: tick,
// edit, clear, send to the Queue, errors kept in their row, and the change event.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, pauseClock } from './harness.mjs';

const ITEMS = [
  { id: 'a-1', text: 'call the bank', checked: false, by: 'owner', decision: false, action: true },
  { id: 'a-2', text: 'book dentist', checked: true, by: 'owner', decision: false, action: true },
  { id: 'a-3', text: 'pay rent', checked: true, by: 'owner', decision: false, action: true },
  { id: 'a-4', text: 'sign in to the bank site', checked: false, by: 'dovrin', via: 'report', report: '/hq/Log/Reports/20261217-0900-web-x.md', project: 'home', decision: false, action: true },
];

function commands(extra = {}) {
  return {
    get_settings: { hq_root: '/hq' },
    brains_offered: [],
    glass_backend: "() => 'solid'",
    now_unix: 1797500000,
    path_exists: true,
    hq_layout: { teams: [], projects_dir: '/hq/Teams' },
    read_registry: [],
    read_todo: [],
    read_overnight: [],
    read_asks: { curated: true, items: [] },
    read_queue: [],
    read_ask_threads: {},
    read_live_work: { rows: [] },
    read_finished_runs: [],
    read_action_items: '() => ({ exists: true, path: "/hq/TODO.md", items: window.__items })',
    action_item_set: '(a) => { window.__items = window.__items.map((i) => i.id === a.id ? { ...i, checked: a.checked } : i); return window.__items.find((i) => i.id === a.id); }',
    ...extra,
  };
}

async function open(page) {
  await page.evaluate(async (items) => {
    window.__items = items;
    localStorage.setItem('tamlix.overview.listsOpen', '1');
    document.body.innerHTML = '<div id="view"></div><div id="toast"></div>';
    const store = await import('/store.js');
    await store.loadAll();
    await import('/action-items.js');
    const ov = await import('/screens/overview.js');
    // The overview draws a card only once that card's module has come.
    const { optional } = await import('/optional.js');
    await Promise.all(ov.OPTIONAL_MODULES.map((name) => optional(name)));
    const view = document.getElementById('view');
    view.innerHTML = ov.viewOverview();
    const pending = ov.viewOverview._pending;
    ov.viewOverview._pending = null;
    await pending(view);
  }, ITEMS);
  await page.waitForSelector('#action-items .ai-controls');
}

const row = (id) => `#action-items .action-item[data-ai-row="${id}"]`;
const callsOf = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

test('rows: open first, every control, words in full', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page);
    const ids = await page.locator('#action-items .action-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-ai-row')));
    assert.deepEqual(ids, ['a-1', 'a-4', 'a-2', 'a-3']);
    assert.equal(await page.locator(`${row('a-1')} [data-ai-queue]`).count(), 1);
    assert.equal(await page.locator(`${row('a-2')} [data-ai-clear]`).count(), 1);
    assert.equal(await page.textContent(`${row('a-4')} .ai-mark`), 'Dovrin');
    assert.equal(await page.textContent('#action-items [data-ai-clear-all]'), 'clear 2 ticked');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a tick is written, then the list is read again; a failed tick goes back and says why', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page);
    await page.check(`${row('a-1')} input[data-ai-tick]`);
    await page.waitForSelector(`${row('a-1')}.done`);
    assert.deepEqual((await callsOf(bridge, 'action_item_set'))[0].args, { hqRoot: '/hq', id: 'a-1', checked: true });
    assert.equal(await page.locator(`${row('a-1')} [data-ai-clear]`).count(), 1);

    await bridge.setCommand('action_item_set', '() => { throw new Error("TODO.md is locked"); }');
    await page.click(`${row('a-2')} input[data-ai-tick]`);
    await page.waitForSelector(`${row('a-2')} .ai-row-error`);
    assert.equal(await page.textContent(`${row('a-2')} .ai-row-error`), 'Could not untick this: TODO.md is locked');
    assert.equal(await page.isChecked(`${row('a-2')} input[data-ai-tick]`), true);
  });
});

test('a tick made elsewhere shows through the change event', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page);
    await pauseClock(page);
    await page.evaluate(() => { window.__items = window.__items.map((i) => i.id === 'a-4' ? { ...i, checked: true } : i); });
    await page.evaluate(() => {
      window.__ipcEmit('dovrin://todo-changed', { reason: 'set', ids: ['a-4'] });
      window.__ipcEmit('dovrin://todo-changed', { reason: 'file', ids: [] });
    });
    await page.clock.runFor(200);
    await page.waitForSelector(`${row('a-4')}.done`);
    assert.equal(await page.isChecked(`${row('a-4')} input[data-ai-tick]`), true);
    // a burst of events costs one read, however long the page then waits
    await page.clock.runFor(5000);
    await page.evaluate(() => new Promise((r) => { queueMicrotask(r); }));
    assert.equal((await callsOf(bridge, 'read_action_items')).length, 2);
  });
});

test('clearing one, and all; refusals stay in their row and at the card', async () => {
  const clear = `(a) => { if (!a.ids) throw new Error('disk full'); return { cleared: [], skipped: a.ids, archive: '/hq/TODO-DONE.md' }; }`;
  await withPage({ commands: commands({ action_item_clear: clear }) }, async (page, bridge) => {
    await open(page);
    await page.click(`${row('a-2')} [data-ai-clear]`);
    await page.waitForSelector(`${row('a-2')} .ai-row-error`);
    assert.equal(await page.textContent(`${row('a-2')} .ai-row-error`), 'Not cleared: only a ticked item can be cleared, and this one is not ticked in TODO.md any more.');
    assert.deepEqual((await callsOf(bridge, 'action_item_clear'))[0].args, { hqRoot: '/hq', ids: ['a-2'] });
    await page.click('#action-items [data-ai-clear-all]');
    await page.waitForFunction(() => document.querySelector('#action-items .ai-body').textContent.includes('Could not clear the ticked items: disk full'));
    assert.deepEqual((await callsOf(bridge, 'action_item_clear'))[1].args, { hqRoot: '/hq' });
    // the row's error survives later redraws: the read the event brings is
    // drawn in the same turn as its answer
    await pauseClock(page);
    const reads = (await callsOf(bridge, 'read_action_items')).length;
    await bridge.emit('dovrin://todo-changed', { reason: 'file', ids: [] });
    await page.clock.runFor(500);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_action_items').length > n, reads);
    assert.equal(await page.locator(`${row('a-2')} .ai-row-error`).count(), 1);
  });
});

test('to the Queue: the first click arms, the second appends and then dismisses', async () => {
  const extra = {
    append_queue_item: '() => null',
    action_item_dismiss: '(a) => { window.__items = window.__items.filter((i) => i.id !== a.id); return {}; }',
  };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await open(page);
    await page.click(`${row('a-4')} [data-ai-queue]`);
    assert.equal(await page.textContent('#toast'), 'Click the arrow again to move it to the Queue.');
    assert.equal((await callsOf(bridge, 'append_queue_item')).length, 0);
    await page.click(`${row('a-4')} [data-ai-queue]`);
    await page.waitForFunction(() => !document.querySelector('#action-items [data-ai-row="a-4"]'));
    assert.deepEqual((await callsOf(bridge, 'append_queue_item'))[0].args, {
      text: 'sign in to the bank site', kind: 'request', to: null, re: 'Log/Reports/20261217-0900-web-x.md', answers: null, project: 'home', hqRoot: '/hq',
    });
    assert.deepEqual((await callsOf(bridge, 'action_item_dismiss'))[0].args, { hqRoot: '/hq', id: 'a-4', why: 'moved to the Queue' });
    assert.equal(await page.textContent('#toast'), 'Queued — Dovrin will pick it up');
  });
});

test('a failed queue append leaves the item; a failed dismissal never appends twice', async () => {
  const extra = {
    append_queue_item: '() => { window.__appends = (window.__appends || 0) + 1; if (window.__appends === 1) throw new Error("QUEUE.md kept changing"); return null; }',
    action_item_dismiss: '(a) => { if (!window.__dismissOk) throw new Error("no such id"); window.__items = window.__items.filter((i) => i.id !== a.id); return {}; }',
  };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await open(page);
    const arrow = `${row('a-1')} [data-ai-queue]`;
    await page.click(arrow);
    await page.click(arrow);
    await page.waitForSelector(`${row('a-1')} .ai-row-error`);
    assert.equal(await page.textContent(`${row('a-1')} .ai-row-error`), 'Could not queue this: QUEUE.md kept changing');
    assert.equal((await callsOf(bridge, 'action_item_dismiss')).length, 0);
    await page.click(arrow);
    await page.click(arrow);
    await page.waitForSelector(`${row('a-1')} [data-ai-queued-remove]`);
    assert.match(await page.textContent(`${row('a-1')} .ai-row-error`), /^Queued, but still listed here: no such id$/);
    await page.evaluate(() => { window.__dismissOk = true; });
    await page.click(`${row('a-1')} [data-ai-queued-remove]`);
    await page.waitForFunction(() => !document.querySelector('#action-items [data-ai-row="a-1"]'));
    assert.equal((await callsOf(bridge, 'append_queue_item')).length, 2);
    assert.equal((await callsOf(bridge, 'action_item_dismiss')).length, 2);
  });
});

test('a re-read that changes nothing between his press and release keeps his click', async () => {
  const extra = { action_item_clear: '(a) => { window.__items = window.__items.filter((i) => !a.ids.includes(i.id)); return {}; }' };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await open(page);
    await page.evaluate(async () => {
      const m = await import('/action-items.js');
      window.__aiTold = 0;
      m.onActionItemsChanged(() => { window.__aiTold += 1; });
    });
    const box = await page.locator(`${row('a-2')} [data-ai-clear]`).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    // TODO.md changed elsewhere, to the same list: the card reads it while the button is held.
    await bridge.emit('dovrin://todo-changed', null);
    // The card is told first: it subscribed before this.
    await page.waitForFunction(() => window.__aiTold > 0);
    await page.mouse.up();
    await page.waitForFunction(() => !document.querySelector('#action-items [data-ai-row="a-2"]'));
    assert.deepEqual((await callsOf(bridge, 'action_item_clear')).map((c) => c.args.ids), [['a-2']]);
  });
});

test('a second click after four seconds arms again instead of queuing', async () => {
  await withPage({ commands: commands({ append_queue_item: '() => null' }) }, async (page, bridge) => {
    await open(page);
    await pauseClock(page);
    const arrow = `${row('a-1')} [data-ai-queue]`;
    await page.click(arrow);
    await page.clock.runFor(4100);
    await page.click(arrow);
    assert.equal((await callsOf(bridge, 'append_queue_item')).length, 0);
    assert.equal(await page.textContent('#toast'), 'Click the arrow again to move it to the Queue.');
  });
});

test('editing an item saves its words through the core', async () => {
  const edit = '(a) => { window.__items = window.__items.map((i) => i.id === a.id ? { ...i, text: a.text } : i); return {}; }';
  await withPage({ commands: commands({ action_item_edit: edit }) }, async (page, bridge) => {
    await open(page);
    await page.click(`${row('a-1')} .qedit`);
    await page.fill('textarea.inline-edit-text', 'call the bank  before noon');
    await page.press('textarea.inline-edit-text', 'Enter');
    await page.waitForFunction(() => document.querySelector('#action-items [data-ai-row="a-1"] .ai-lead').textContent === 'call the bank before noon');
    assert.deepEqual((await callsOf(bridge, 'action_item_edit'))[0].args, { hqRoot: '/hq', id: 'a-1', text: 'call the bank before noon' });
  });
});
