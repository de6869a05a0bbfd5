// Dovrin's memory in a page: Settings → Memory, the setup's memory step and
// the hire form's notice, each drawn from the core's answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const STATE = { enabled: true, setupAck: null, sensitiveAck: null, sensitiveTeams: [], ledgerOpen: false,
  webLookups: true, thinking: true };

// The core as a stand-in: the state lives in the page, and every command answers it.
const commands = (extra = {}) => ({
  memory_state: `() => window.__mem || (window.__mem = ${JSON.stringify(STATE)})`,
  memory_set_thinking: '(a) => (window.__mem = { ...window.__mem, thinking: a.on })',
  memory_set_lookups: '(a) => (window.__mem = { ...window.__mem, webLookups: a.on })',
  memory_set_enabled: '(a) => (window.__mem = { ...window.__mem, enabled: a.on })',
  memory_acknowledge: `(a) => (window.__mem = a.trigger === 'setup'
    ? { ...window.__mem, enabled: true, setupAck: '2026-12-17T05:00:00Z', ledgerOpen: true }
    : { ...window.__mem, sensitiveAck: '2026-12-17T05:00:00Z' })`,
  curiosity_state: '() => window.__cs || { running: false, lastRun: null, lastOkAt: null, callbacks: 0, thoughts: 0, fresh: false, webLookups: true }',
  memory_disclosure: `(a) => ({ trigger: a.trigger, text: '**What I keep, and where it goes.**\\n- in \`Team/Memory/ledger.sqlite\`',
    brain: 'Codex', provider: 'Codex', diskEncryption: 'off',
    acknowledged: a.trigger === 'setup' ? !!(window.__mem || {}).setupAck : !!(window.__mem || {}).sensitiveAck })`,
  ...extra,
});

const calls = async (bridge, name) => (await bridge.calls()).filter((c) => c.cmd === name).map((c) => c.args);

// Settings → Memory as the Settings screen mounts it.
const mountMemory = (page) => page.evaluate(async () => {
  document.body.insertAdjacentHTML('beforeend', '<main id="view"></main>');
  const m = await import('/memory-ui.js');
  const view = document.getElementById('view');
  view.innerHTML = m.memorySectionHTML();
  m.wireMemory(view);
});

test('Settings → Memory: each switch calls its command and the section repaints from the answer', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await mountMemory(page);
    await page.waitForSelector('[data-memory-switch="thinking"]');
    assert.equal(await page.$eval('[data-memory-status]', (s) => s.textContent),
      'Memory is on once you have read the notice. Notice not read yet.');
    await page.click('[data-memory-switch="thinking"]');
    await page.waitForFunction(() => window.__mem.thinking === false);
    await page.click('[data-memory-switch="enabled"]');
    await page.waitForFunction(() => document.querySelector('[data-memory-status]').textContent.startsWith('Memory is off'));
    assert.deepEqual(await calls(bridge, 'memory_set_thinking'), [{ on: false }]);
    assert.deepEqual(await calls(bridge, 'memory_set_enabled'), [{ on: false }]);
    assert.equal(await page.$eval('[data-memory-switch="thinking"]', (i) => i.checked), false);
    assert.equal(await page.$eval('[data-memory-switch="webLookups"]', (i) => i.checked), true);

    // The notice opens from the core's words, and reading it turns memory on.
    await page.click('[data-memory-notice] > summary');
    await page.waitForSelector('[data-memory-notice-body] b');
    assert.equal(await page.$eval('[data-memory-notice-body] b', (b) => b.textContent), 'What I keep, and where it goes.');
    assert.deepEqual(await calls(bridge, 'memory_disclosure'), [{ trigger: 'setup' }]);
    await page.click('[data-memory-notice-body] [data-memory-ack]');
    await page.waitForFunction(() => document.querySelector('[data-memory-status]').textContent
      === 'Memory is on. Notice read on 2026-12-17.');
    assert.deepEqual(await calls(bridge, 'memory_acknowledge'), [{ trigger: 'setup' }]);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the setup memory step: Keep memory off, then Got it turns it on', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await page.evaluate(async () => {
      document.body.insertAdjacentHTML('beforeend', '<main id="view"></main>');
      const m = await import('/memory-ui.js');
      const view = document.getElementById('view');
      view.innerHTML = m.viewSetupMemory();
      await m.viewSetupMemory._pending(view.firstElementChild);
    });
    assert.equal(await page.$eval('.memory-notice code', (c) => c.textContent), 'Team/Memory/ledger.sqlite');
    await page.click('[data-memory-off]');
    await page.waitForFunction(() => document.querySelector('[data-memory-status]').textContent.startsWith('Memory is off'));
    await page.click('[data-memory-ack]');
    await page.waitForFunction(() => document.querySelector('[data-memory-status]').textContent === 'Memory is on.');
    assert.deepEqual(await calls(bridge, 'memory_set_enabled'), [{ on: false }]);
    assert.deepEqual(await calls(bridge, 'memory_acknowledge'), [{ trigger: 'setup' }]);
  });
});

test('a sensitive hire shows the notice first and sends the hire again once it is accepted', async () => {
  const extra = {
    hire_team: `() => (window.__mem && window.__mem.sensitiveAck
      ? { status: 'queued', slug: 'ops' } : { status: 'needs-disclosure', slug: null })`,
  };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await page.evaluate(async () => {
      document.body.insertAdjacentHTML('beforeend', '<main id="view"></main>');
      window.__mem = { enabled: true };
      const m = await import('/memory-ui.js');
      const view = document.getElementById('view');
      view.innerHTML = m.viewHire();
      m.wireHire(view);
    });
    await page.fill('#hireName', 'Ops');
    await page.fill('#hirePurpose', 'books');
    await page.check('[name="sensitive"]');
    await page.click('button[type="submit"]');
    await page.waitForSelector('[data-hire-notice] [data-notice-accept]');
    assert.deepEqual(await calls(bridge, 'memory_disclosure'), [{ trigger: 'sensitive' }]);
    await page.click('[data-notice-accept]');
    await page.waitForFunction(() => document.querySelector('[data-hire-status]').textContent
      === 'The request to hire Ops is on the queue.');
    assert.deepEqual(await calls(bridge, 'hire_team'), [
      { name: 'Ops', purpose: 'books', sensitive: true }, { name: 'Ops', purpose: 'books', sensitive: true }]);
    assert.deepEqual(await calls(bridge, 'memory_acknowledge'), [{ trigger: 'sensitive' }]);
    assert.equal(await page.$eval('[data-hire-notice]', (n) => n.children.length), 0);
  });
});

test('Settings → Memory: her thinking, and Think now waits for the pass and shows what it did', async () => {
  const ran = { at: 1700000000, ok: true, why: 'asked', lookupsAllowed: true, lookedUp: ['the first drum machine'],
    learned: ['drum machines: the first one was sold in 1959 (example.org)'], kept: [], openers: 2, thoughts: 1,
    secs: 4, costUsd: null };
  const extra = {
    curiosity_run_now: `async () => {
      window.__cs = { ...window.__cs, running: true };
      await new Promise((r) => { window.__finishPass = r; });
      window.__cs = { running: false, lastRun: ${JSON.stringify(ran)}, lastOkAt: ${ran.at}, callbacks: 2, thoughts: 1,
        fresh: true, webLookups: true };
      return window.__cs.lastRun;
    }`,
  };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await page.evaluate(async () => {
      document.body.insertAdjacentHTML('beforeend', '<main id="view"></main>');
      window.__cs = { running: false, lastRun: { at: 1690000000, ok: false, why: 'the owner was talking to her',
        lookupsAllowed: true, lookedUp: [], learned: [], kept: [], openers: 0, thoughts: 0, secs: 0, costUsd: null },
        lastOkAt: null, callbacks: 0, thoughts: 0, fresh: false, webLookups: true };
      const m = await import('/memory-ui.js');
      const view = document.getElementById('view');
      view.innerHTML = m.memorySectionHTML();
      m.wireMemory(view);
    });
    await page.waitForSelector('[data-think-now]');
    const lines = () => page.$$eval('[data-thinking-line]', (ls) => ls.map((l) => l.textContent));
    const before = await lines();
    assert.match(before[0], /^The last try, on .+, did not finish: the owner was talking to her\.$/);
    assert.deepEqual(before.slice(1), ['No pass has finished yet.', 'Left to open with: 0 lines and 0 idle thoughts.']);

    await page.click('[data-think-now]');
    await page.waitForFunction(() => typeof window.__finishPass === 'function');
    assert.equal(await page.$eval('[data-think-now]', (b) => b.disabled && b.textContent), 'Thinking…');
    assert.equal((await lines())[0], 'She is thinking now…');
    await page.evaluate(() => window.__finishPass());
    await page.waitForFunction(() => !document.querySelector('[data-think-now]').disabled);
    const after = await lines();
    assert.match(after[0], /^Last thought on .+ \(asked\)\.$/);
    assert.deepEqual(after.slice(1), ['Looked up: the first drum machine.',
      'Learned: drum machines: the first one was sold in 1959 (example.org)',
      'Left to open with: 2 lines and 1 idle thought.']);
    assert.equal(await page.$('[data-thinking-note]'), null);
    assert.equal((await calls(bridge, 'curiosity_run_now')).length, 1);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('Settings → Memory: each team\'s report bodies switch through the core; an unreadable file leaves every team off', async () => {
  const view = (teams, over = {}) => ({ path: '/hq/Team/Memory/report-bodies.json', exists: true, valid: true, error: null,
    seeded: false, seededAt: null, teams, ...over });
  const bodies = `() => window.__bodies || (window.__bodies = ${JSON.stringify(view([
    { key: 'Web', on: false, inRegistry: true }, { key: 'old-desk', on: true, inRegistry: false }]))})`;
  const set = `(a) => { if (a.team === 'old-desk') throw new Error('"old-desk" is not a team key');
    window.__bodies = { ...window.__bodies, teams: window.__bodies.teams.map((t) => t.key === a.team ? { ...t, on: a.on } : t) };
    return window.__bodies; }`;
  const mount = async (page) => {
    await mountMemory(page);
    await page.waitForSelector('[data-report-bodies-box]');
  };
  await withPage({ commands: commands({ read_report_bodies: bodies, set_report_bodies: set }) }, async (page, bridge) => {
    await mount(page);
    const on = (key) => page.$eval(`[data-report-bodies="${key}"]`, (i) => i.checked);
    assert.equal(await on('Web'), false);
    assert.equal(await on('old-desk'), true);
    assert.match(await page.textContent('[data-report-bodies-box]'), /not in the registry/);
    await page.click('[data-report-bodies="Web"]');
    await page.waitForFunction(() => window.__bodies.teams[0].on === true);
    await page.waitForFunction(() => document.querySelector('[data-report-bodies="Web"]').checked);
    // A refusal is said, and the switch shows the file's state again.
    await page.click('[data-report-bodies="old-desk"]');
    await page.waitForFunction(() => document.querySelector('[data-memory-status]').textContent.includes('is not a team key'));
    assert.equal(await on('old-desk'), true);
    assert.deepEqual(await calls(bridge, 'set_report_bodies'), [{ team: 'Web', on: true }, { team: 'old-desk', on: false }]);
    // The memory switches still work beside them.
    await page.click('[data-memory-switch="thinking"]');
    await page.waitForFunction(() => window.__mem.thinking === false);
    assert.ok(await page.$('[data-report-bodies="Web"]'));
  });
  const broken = view([{ key: 'Web', on: true, inRegistry: true }], { valid: false,
    error: 'not valid report-bodies JSON: expected value at line 1 column 1' });
  await withPage({ commands: commands({ read_report_bodies: broken }) }, async (page) => {
    await mount(page);
    assert.equal(await page.$eval('[data-report-bodies="Web"]', (i) => i.checked || !i.disabled), false);
    assert.equal(await page.textContent('[data-report-bodies-error]'),
      'not valid report-bodies JSON: expected value at line 1 column 1. Every team counts as off until the file is mended by hand.');
  });
});
