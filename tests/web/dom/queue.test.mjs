// The Queue screen in a real page, over stand-in core commands: the request box,
// Clear done, the rows' honest states and controls, the drainer banner, failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mainPageCommands } from './harness.mjs';

const EVIL = '<img src=x onerror="window.__pwned=1">';

const ROWS = [
  { text: 'polish the garden beds', status: 'dispatched', added: '2026-12-17T09:00:00Z', project: 'garden', run: 'working', hand_ticked: false },
  { text: 'sent but orphaned', status: 'dispatched', added: '2026-12-17T08:00:00Z', project: 'garden', hand_ticked: false },
  { text: 'stopped and waits', status: 'needs-owner', added: '2026-12-17T07:00:00Z', hand_ticked: false, reason: 'needs you: the api key',
    hold: { kind: 'held', label: 'held · no Decision filed', why: 'Its run stopped saying it needs you: the api key. No Decision was filed for it.' } },
  { text: EVIL, status: 'queued', added: '2026-12-17T06:00:00Z', hand_ticked: false },
  { text: 'waits for room', status: 'queued', added: '2026-12-17T05:00:00Z', hand_ticked: false, reason: 'disk full: 1.2 GB free' },
  { text: 'shipped thing', status: 'done', added: '2026-12-16T06:00:00Z', hand_ticked: false, done_check: 'qa' },
];

function commands(extra = {}) {
  return {
    get_settings: { hq_root: '/hq' },
    brains_offered: [],
    read_queue: '() => window.__rows || []',
    read_queue_done: '() => window.__done || []',
    read_text_tail: '() => window.__tail ?? "2026-12-17 09:00 | drained 1"',
    path_exists: '(a) => a.path.endsWith(".drain-off") ? !!window.__off : true',
    read_routines: { month: '2026-12', routines: [
      { slug: 'news', text: 'the news', every: 'day', team: 'Desk', cap_usd: 5, state: 'active', kind: null, spent_usd: 6.5, unknown_cost_runs: 1, verdict: 'at-cap', runs: [{ added: 'x', status: 'done', report: null, cost_usd: 6.5 }] },
    ], orphan_runs: ['gone-routine'] },
    ...extra,
  };
}

async function open(page, { rows = ROWS, filter } = {}) {
  await page.evaluate(async ({ rows, filter }) => {
    window.__rows = rows;
    document.body.innerHTML = '<div id="view"></div><div id="toast"></div>';
    const store = await import('/store.js');
    await store.loadSettings();
    const q = await import('/screens/queue.js');
    const view = document.getElementById('view');
    view.innerHTML = q.viewQueue(filter);
    const pending = q.viewQueue._pending;
    q.viewQueue._pending = null;
    await pending(view);
  }, { rows, filter });
}

const text = (page, sel) => page.textContent(sel);
const callsOf = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

test('rows say honestly what is true of them; hostile words stay text', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page);
    const list = await text(page, '.queue-list');
    assert.match(list, /Working on it now/);
    assert.match(list, /Sent, but nothing is running it/);
    assert.match(list, /Its run stopped saying it needs you: the api key/);
    assert.doesNotMatch(list, /waiting on your decision/i);
    assert.ok(list.includes(EVIL));
    assert.equal(await page.locator('.queue-list img').count(), 0);
    // only the row a live run works pulses
    assert.equal(await page.locator('.qrow .light.running').count(), 1);
    // cards: garden (has a working row) first, then Other requests
    assert.deepEqual(await page.locator('.qcard-name').allTextContents(), ['garden', 'Other requests']);
    assert.match(await text(page, '.qcard-counts'), /1 working · 1 needs a look/);
    // tiles count the groups
    assert.deepEqual(await page.locator('.queue-tile b').allTextContents(), ['1', '2', '2', '1']);
    assert.equal(await text(page, '.qrow:has-text("waits for room") .qrow-why'), 'why: disk full: 1.2 GB free, held until there is room');
    assert.equal(await text(page, '.qrow:has-text("waits for room") .qrow-why b'), 'disk full');
    assert.match(await text(page, '.queue-drainer'), /New requests are picked up on their own, about every 30 minutes; next look around (17 Dec at )?09:30\.$/);
    assert.match(await text(page, '.queue-routines'), /at its cap — stopped until the 1st · news · Desk · every day · \$6\.50 of \$5\.00/);
    assert.equal(await page.locator('.routine-spend.over').count(), 1);
    assert.match(await text(page, '.queue-routines'), /routines that are no longer in HQ's list: gone-routine/);
    assert.deepEqual((await callsOf(bridge, 'read_queue'))[0].args, { hqRoot: '/hq', limit: 0 });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('details open and stay open across a redraw of the screen', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await open(page);
    const row = page.locator('.qrow', { hasText: 'sent but orphaned' });
    await row.locator('[data-q-details]').click();
    await page.waitForSelector('.qrow-details');
    assert.match(await row.locator('.qrow-details').textContent(), /What was asked: sent but orphaned.*dispatched · not running/s);
    await open(page);
    assert.equal(await page.locator('.qrow-details').count(), 1);
    assert.equal(await page.locator('.qrow', { hasText: 'sent but orphaned' }).locator('[data-q-details]').textContent(), 'Hide details');
  });
});

test('the request box adds a row and the list is read again', async () => {
  const append = `(a) => { window.__rows = [{ text: a.text, status: 'queued', added: '2026-12-17T10:00:00Z', hand_ticked: false }, ...window.__rows]; return null; }`;
  await withPage({ commands: commands({ append_queue_item: append }) }, async (page, bridge) => {
    await open(page);
    await page.fill('#queueNewRequest .queue-composer-text', '  make the sidebar narrower  ');
    await page.click('#queueNewRequest button[type="submit"]');
    await page.waitForFunction(() => document.querySelector('.queue-list').textContent.includes('make the sidebar narrower'));
    const calls = await callsOf(bridge, 'append_queue_item');
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].args, {
      hqRoot: '/hq', text: 'make the sidebar narrower', kind: 'request', to: null, re: null, answers: null, project: 'tamlix-app',
    });
    assert.equal(await page.inputValue('#queueNewRequest .queue-composer-text'), '');
    assert.equal(await text(page, '.queue-composer-note'), 'Queued — Dovrin will pick it up');
  });
});

test('a refused request keeps the words and says why', async () => {
  await withPage({ commands: commands({ append_queue_item: '() => { throw new Error("a queue item needs some text"); }' }) }, async (page) => {
    await open(page);
    await page.fill('#queueNewRequest .queue-composer-text', 'x');
    await page.press('#queueNewRequest .queue-composer-text', 'Enter');
    await page.waitForFunction(() => !document.querySelector('.queue-composer-note').hidden);
    assert.equal(await text(page, '.queue-composer-note'), 'Could not queue that: a queue item needs some text');
    assert.equal(await page.inputValue('#queueNewRequest .queue-composer-text'), 'x');
  });
});

test('Clear done moves done rows away and reads the queue and the archive again', async () => {
  const clear = `() => { window.__done = window.__rows.filter((q) => q.status === 'done'); window.__rows = window.__rows.filter((q) => q.status !== 'done'); return '1 done item(s) moved to QUEUE-DONE.md'; }`;
  await withPage({ commands: commands({ clear_done_queue_items: clear }) }, async (page, bridge) => {
    await open(page);
    assert.equal(await text(page, '[data-q-clear-done]'), 'Clear done (1)');
    assert.equal(await text(page, '[data-q-archive]'), 'Archive (0)');
    await page.click('[data-q-clear-done]');
    await page.waitForFunction(() => document.querySelector('[data-q-archive]').textContent === 'Archive (1)');
    assert.equal(await text(page, '[data-q-clear-done]'), 'Clear done (0)');
    assert.equal(await text(page, '#toast'), '1 done item(s) moved to QUEUE-DONE.md');
    assert.deepEqual((await callsOf(bridge, 'clear_done_queue_items'))[0].args, { hqRoot: '/hq' });
    assert.equal((await callsOf(bridge, 'read_queue_done')).length, 2);
  });
});

test('the archive view, empty and full', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await open(page, { filter: 'archived' });
    assert.match(await text(page, '.queue-list'), /Nothing archived yet\..*Clear done moves finished items there/);
    await page.evaluate(() => { window.__done = [{ text: 'old work', status: 'done', added: '2026-11-01T00:00:00Z', hand_ticked: false }]; });
    await open(page, { filter: 'archived' });
    assert.match(await text(page, '.queue-list'), /old work/);
    assert.equal(await page.locator('.queue-list [data-q-dismiss-done]').count(), 0);
  });
});

test('a filtered view shows only its rows, or its empty text', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await open(page, { filter: 'look' });
    const list = await text(page, '.queue-list');
    assert.match(list, /sent but orphaned/);
    assert.doesNotMatch(list, /polish the garden beds/);
    assert.equal(await page.getAttribute('[data-q-tile="look"]', 'href'), '#/queue');
    await open(page, { filter: 'failed' });
    assert.match(await text(page, '.queue-list'), /^Nothing failed\.$/);
  });
});

test('Retry and Dismiss go through the core; refusals toast; a live run refuses Retry here', async () => {
  const set = `(a) => { if (a.to === 'dismissed') throw new Error('queue.sh did not move it: nope'); return 'Queued again; the drainer picks it up next.'; }`;
  await withPage({ commands: commands({ queue_set_status: set }) }, async (page, bridge) => {
    await open(page);
    const held = page.locator('.qrow', { hasText: 'stopped and waits' });
    await held.locator('[data-q-retry]').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Queued again'));
    assert.deepEqual((await callsOf(bridge, 'queue_set_status'))[0].args, { text: 'stopped and waits', added: '2026-12-17T07:00:00Z', to: 'queued' });
    await held.locator('[data-q-dismiss]').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Could not dismiss'));
    assert.equal(await text(page, '#toast'), 'Could not dismiss that: queue.sh did not move it: nope');
    await page.locator('.qrow', { hasText: 'polish the garden beds' }).locator('[data-q-retry]').click();
    assert.equal(await text(page, '#toast'), 'A run is working on this right now; retrying would send it twice.');
    assert.equal((await callsOf(bridge, 'queue_set_status')).length, 2);
  });
});

test('editing a row saves through the core; a dispatched row is blocked', async () => {
  await withPage({ commands: commands({ edit_queue_item: `(a) => { window.__rows = window.__rows.map((q) => q.text === a.text ? { ...q, text: a.newText } : q); return 'edited'; }` }) }, async (page, bridge) => {
    await open(page);
    await page.locator('.qrow', { hasText: 'polish the garden beds' }).locator('.qedit').click({ force: true });
    assert.match(await text(page, '#toast'), /^In flight/);
    assert.equal(await page.locator('.inline-edit').count(), 0);
    await page.locator('.qrow', { hasText: 'stopped and waits' }).locator('.qedit').click();
    await page.fill('textarea.inline-edit-text', 'stopped, and waits');
    await page.press('textarea.inline-edit-text', 'Enter');
    await page.waitForFunction(() => document.querySelector('.queue-list').textContent.includes('stopped, and waits'));
    assert.deepEqual((await callsOf(bridge, 'edit_queue_item'))[0].args, {
      hqRoot: '/hq', text: 'stopped and waits', added: '2026-12-17T07:00:00Z', newText: 'stopped, and waits',
    });
  });
});

test('the drainer banner turns amber on a skip streak, and says when halted', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await page.evaluate(() => {
      window.__tail = '2026-12-17 09:00 | drained\n2026-12-17 09:30 | skipped: a dispatch is already running\n2026-12-17 10:00 | skipped: a dispatch is already running';
    });
    await open(page);
    assert.equal(await page.getAttribute('.queue-drainer', 'class'), 'queue-drainer drainer-warn');
    assert.match(await text(page, '.qrow:has-text("window.__pwned") .qrow-line'), /Waiting to start/);
    await page.evaluate(() => { window.__off = true; });
    await open(page);
    assert.match(await text(page, '.queue-drainer'), /^Nothing is picked up on its own: HQ holds the switch \.drain-off that stops it\./);
  });
});

test('a first failed read is shown in place of the list; later failures keep the last good rows', async () => {
  await withPage({ commands: commands({ read_queue: '() => { if (window.__fail) throw new Error("HQ root is not a directory: /hq"); return window.__rows; }' }) }, async (page) => {
    await open(page);
    assert.match(await text(page, '.queue-list'), /polish the garden beds/);
    await page.evaluate(() => { window.__fail = true; });
    await open(page);
    const list = await text(page, '.queue-list');
    assert.match(list, /Could not read the queue again: HQ root is not a directory/);
    assert.match(list, /polish the garden beds/);
  });
  await withPage({ commands: commands({ read_queue: '() => { throw new Error("boom"); }', read_routines: '() => { throw new Error("no routines"); }' }) }, async (page) => {
    await open(page);
    assert.equal(await text(page, '.queue-list'), 'Could not read the queue: boom');
    assert.match(await text(page, '.queue-routines'), /Could not read the routines: no routines/);
  });
});

test('the router draws the Queue screen at #/queue and keeps the view in the address', async () => {
  const own = commands();
  const frame = { ...own, ...mainPageCommands({ path_exists: own.path_exists, read_queue: '() => window.__rows || []' }) };
  await withPage({ commands: frame }, async (page, bridge) => {
    await page.goto(bridge.url('/index.html'));
    await page.waitForFunction(() => document.querySelector('#view') && document.querySelector('#view').children.length > 0);
    await page.evaluate((rows) => { window.__rows = rows; location.hash = '#/queue/look'; }, ROWS);
    await page.waitForFunction(() => document.querySelector('#view .queue-list') && document.querySelector('#view .queue-list').textContent.includes('sent but orphaned'));
    assert.equal(await page.locator('#view #queueNewRequest').count(), 1);
    assert.doesNotMatch(await text(page, '#view .queue-list'), /polish the garden beds/);
    await page.click('#view [data-q-tile="look"]');
    await page.waitForFunction(() => location.hash === '#/queue' && document.querySelector('#view .queue-list').textContent.includes('polish the garden beds'));
  });
});

test('Dismiss on a done row toasts only when the outcome is qa or closed', async () => {
  const dismiss = `(a) => window.__outcome`;
  await withPage({ commands: commands({ dismiss_queue_item: dismiss }) }, async (page, bridge) => {
    await page.evaluate(() => { window.__outcome = { outcome: 'dismissed', message: 'Dismissed. It stays on the QA list to try.' }; });
    await open(page);
    const done = page.locator('.qrow', { hasText: 'shipped thing' });
    await done.locator('[data-q-dismiss-done]').click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'read_queue').length >= 2);
    assert.equal(await text(page, '#toast'), '');
    assert.deepEqual((await callsOf(bridge, 'dismiss_queue_item'))[0].args, { hqRoot: '/hq', text: 'shipped thing', added: '2026-12-16T06:00:00Z' });
    await page.evaluate(() => { window.__outcome = { outcome: 'closed', message: 'Not marked done: no report. Closed instead, and not on the QA list.' }; });
    await done.locator('[data-q-dismiss-done]').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Not marked done'));
    // a stuck row has no done-row Dismiss, and a done row no Retry
    assert.equal(await page.locator('.qrow', { hasText: 'stopped and waits' }).locator('[data-q-dismiss-done]').count(), 0);
    assert.equal(await done.locator('[data-q-retry]').count(), 0);
  });
});

test('the counts say how many older rows one read leaves out; none is said when all are shown', async () => {
  const cases = [
    // total counts every row but those dismissed by status, which the read returns too
    { counts: { total: 6, open: 3, done: 1, failed: 0, dismissed: 2 }, line: '2 older requests in QUEUE.md aren\'t shown here: the page shows the newest 500.' },
    { counts: { total: 6, open: 3, done: 1, failed: 0, dismissed: 1 }, line: '1 older request in QUEUE.md isn\'t shown here: the page shows the newest 500.' },
    { counts: { total: 6, open: 3, done: 1, failed: 0, dismissed: 0 }, line: null },
    { counts: '() => { throw new Error("HQ root is not a directory: /hq"); }', line: null },
  ];
  for (const c of cases) {
    await withPage({ commands: commands({ read_queue_counts: c.counts }) }, async (page, bridge) => {
      await open(page);
      await bridge.waitForCall('read_queue_counts');
      assert.deepEqual((await callsOf(bridge, 'read_queue_counts'))[0].args, { hqRoot: '/hq' });
      await page.waitForSelector('.queue-list');
      const more = await page.$('[data-queue-more]');
      assert.equal(more ? (await more.textContent()) : null, c.line, JSON.stringify(c.counts));
    });
  }
});
