// The Usage screen and the weekly usage bar at the sidebar's foot, in the main
// window's page, with the core's answers standing in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mainPageCommands, pauseClock } from './harness.mjs';

const NOW = 1767600000;

const LIMITS = {
  brains: [
    { brain: 'viviro', plan: null, source: "her last turns' stream (Viviro Code's rate-limit event)", note: null, windows: [
      { key: 'five_hour', label: 'Current session', used_percent: 100, resets_at: NOW + 3600, as_of: NOW - 60, limited: true },
      { key: 'seven_day', label: 'Weekly · all models', used_percent: 73.4, resets_at: NOW + 86400, as_of: NOW - 60, limited: false },
      // Read before its reset, which has passed since: shown as started over.
      { key: 'seven_day_opus', label: 'Weekly · Opus', used_percent: 90, resets_at: NOW - 10, as_of: NOW - 100, limited: false },
    ] },
    { brain: 'codex', plan: 'pro', source: 'Codex CLI\'s session logs (~/.codex/sessions)', note: null, windows: [
      { key: 'codex.secondary', label: 'Weekly', used_percent: 12, resets_at: null, as_of: NOW, limited: false },
    ] },
    { brain: 'gemini', plan: null, source: 'Gemini (Antigravity)', windows: [], note: 'Google keeps no record <b>here</b>.' },
  ],
};

const USAGE = {
  total_usd: 1, today_usd: 0, priced: 1, priced_today: 0, unpriced: 1, running: 1, since: NOW - 1000, day_start: NOW - 500,
  recent: [
    { run_id: 'r2', started_at: NOW - 10, finished_at: null, brain: 'viviro', model: 'viviro-opus-5-5', cost_usd: null,
      num_turns: null, outcome: null, running: true, report_turn: false, prompt: 'what is <running>' },
    { run_id: 'r1', started_at: NOW - 900, finished_at: NOW - 800, brain: 'codex', model: null, cost_usd: 1,
      num_turns: 4, outcome: 'done', running: false, report_turn: true, prompt: 'the report' },
  ],
};

function commands(extra = {}) {
  return mainPageCommands({ read_plan_limits: LIMITS, read_usage: USAGE, ...extra });
}

// The main page under a clock that stands still unless the test moves it: the
// live poll and the timed reads then come when the test says, not when a
// busy machine has let real time pass.
async function openMainPage(page, bridge) {
  await pauseClock(page, new Date(NOW * 1000));
  await page.goto(bridge.url('/index.html'));
  await page.clock.runFor(200);
}

async function openUsage(page, bridge) {
  await openMainPage(page, bridge);
  // The first screen is drawn before the route moves on, so that the start's
  // own route does not draw the Usage screen a second time.
  await page.waitForFunction(() => window.__zorvBootStep === 'setup' && document.querySelector('#navTop .item')
    && document.querySelector('#view').children.length > 0);
  await page.evaluate(() => { location.hash = '#/usage'; });
  await page.waitForFunction(() => document.querySelector('.usage-recent tbody tr'));
}

test('Usage shows each brain\'s windows filling up and her recent turns', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await openUsage(page, bridge);
    const cards = await page.$$eval('.plan-card', (els) => els.map((e) => e.dataset.brain));
    assert.deepEqual(cards, ['viviro', 'codex', 'gemini']);
    const rows = await page.$$eval('.plan-card[data-brain="viviro"] .plan-window', (els) => els.map((e) => [
      e.querySelector('.plan-window-label').textContent, e.querySelector('progress').value,
      e.querySelector('.plan-window-used').textContent, e.classList.contains('limited')]));
    assert.deepEqual(rows, [
      ['Current session', 100, '100% used', true],
      ['Weekly · all models', 73.4, '73.4% used', false],
      ['Weekly · Opus', 0, '0% used', false],
    ]);
    assert.equal(await page.$eval('.plan-card[data-brain="codex"] h3', (e) => e.textContent), 'Codex pro');
    // Reset times: one to come, one passed since the reading, none known.
    const resets = await page.$$eval('.plan-window-reset', (els) => els.map((e) => e.textContent));
    assert.match(resets[0], /^resets /);
    assert.equal(resets[2], 'reset since');
    assert.equal(resets[3], '');
    // A note is text, never markup.
    assert.equal(await page.$eval('.plan-card[data-brain="gemini"] .plan-note', (e) => e.textContent), 'Google keeps no record <b>here</b>.');
    const turns = await page.$$eval('.usage-recent tbody tr', (els) => els.map((tr) => [...tr.cells].slice(1).map((c) => c.textContent)));
    assert.deepEqual(turns, [
      ['Viviro viviro-opus-5-5', '\u2014', 'running', 'what is <running>'],
      ['Codex model not reported', '4', 'done report', 'the report'],
    ]);
    // The last column holds his words, and says so.
    assert.equal(await page.$eval('.usage-recent thead th:last-child', (e) => e.textContent), 'Your words');
    // Every read asks for fifty turns from local midnight on (the live poll may draw the screen again).
    const asked = (await bridge.calls()).filter((c) => c.cmd === 'read_usage');
    assert.ok(asked.length >= 1);
    const midnight = new Date(NOW * 1000);
    midnight.setHours(0, 0, 0, 0);
    for (const call of asked) assert.deepEqual(call.args, { dayStart: Math.floor(midnight.getTime() / 1000), limit: 50 });
  });
});

test('Usage reads her turns again after a turn ends, and says when it cannot', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await openUsage(page, bridge);
    const before = (await bridge.calls()).filter((c) => c.cmd === 'read_usage').length;
    await bridge.setCommand('read_usage', "() => { throw 'unknown path'; }");
    await bridge.emit('dovrin://turn-ended', { turn_id: 3 });
    await page.clock.runFor(250);
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'read_usage').length, before, 'read again before 300 ms');
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.querySelector('.usage-turns-body').textContent.includes("Couldn't read her turns: unknown path"));
  });
});

test('the sidebar foot shows the current brain\'s weekly window only while the setting is on', async () => {
  const settings = { hq_root: '/hq', theme: 'dark', style: 'glass', name_overrides: {}, pinned_apps: [], show_usage_bar: true, brain: 'viviro' };
  await withPage({ commands: commands({ get_settings: settings }) }, async (page, bridge) => {
    await openMainPage(page, bridge);
    await page.waitForFunction(() => !document.querySelector('#usageFoot').hidden);
    assert.equal(await page.$eval('#usageFoot', (e) => e.textContent), 'wk 73% used');
    assert.equal(await page.$eval('#usageFoot a', (e) => e.getAttribute('href')), '#/usage');
    // Read at most every 30 s though painted at each turn of the 5 s poll:
    // read again at the first turn 30 s after its last read.
    await page.clock.runFor(20000);
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'read_plan_limits').length, 1);
    await page.clock.runFor(16000);
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'read_plan_limits').length, 2);
    // Another brain: its own weekly window.
    await page.evaluate(async () => { (await import('/store.js')).Store.settings.brain = 'codex'; });
    await page.clock.runFor(5000);
    await page.waitForFunction(() => document.querySelector('#usageFoot').textContent === 'wk 12% used');
    // Off: hidden and empty.
    await page.evaluate(async () => { (await import('/store.js')).Store.settings.show_usage_bar = false; });
    await page.clock.runFor(5000);
    await page.waitForFunction(() => document.querySelector('#usageFoot').hidden && document.querySelector('#usageFoot').innerHTML === '');
  });
});
