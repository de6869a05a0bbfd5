// The shared team agents section in a real page: the list, adding from an
// address and removing, with outside text kept as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const agent = (name, extra = {}) => ({
  name, dir: `/data/shared-agents/${name}`, source: 'file:///srv/tax.git', commit: 'abc1234', error: null,
  card: { card: 1, name, title: '<img src=x onerror=alert(1)>', team: 'Finance', owner: 'Ana', description: '',
    knows: ['vat', 'invoices'], askers: ['*'], model: null, prompt: 'PROMPT.md', knowledge: 'knowledge' },
  ...extra,
});

async function mount(page) {
  await page.evaluate(async () => {
    const m = await import('/shared-agents.js');
    const root = document.createElement('div');
    root.id = 'root';
    root.innerHTML = m.sharedAgentsSectionHTML();
    document.body.append(root);
    m.wireSharedAgents(root);
  });
}

test('lists agents as text, adds one and removes one, reading the list again each time', async () => {
  const commands = {
    shared_agents_list: `() => (globalThis.__installed ||= ${JSON.stringify([agent('tax-help')])})`,
    shared_agents_add: `(a) => { const n = ${JSON.stringify(agent('legal', { card: null, error: 'the repo has no card.json' }))};
      globalThis.__installed.push(n); return { ...n, card: { title: '', name: 'legal' } }; }`,
    shared_agents_remove: '(a) => { globalThis.__installed = globalThis.__installed.filter((x) => x.name !== a.name); return null; }',
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('.shared-agent');
    assert.equal(await page.textContent('.shared-agent strong'), '<img src=x onerror=alert(1)>');
    assert.equal(await page.$('#root img'), null);
    const lines = await page.$$eval('.shared-agent .hint', (els) => els.map((e) => e.textContent));
    assert.deepEqual(lines, ['Finance team · owner Ana · commit abc1234', 'Knows vat, invoices. Who may ask: anyone.',
      'From file:///srv/tax.git']);

    await page.click('#sharedAgentsAdd');  // nothing typed: nothing sent
    await page.fill('#sharedAgentsUrl', '  file:///srv/legal.git  ');
    await page.click('#sharedAgentsAdd');
    await page.waitForFunction(() => document.querySelectorAll('.shared-agent').length === 2);
    assert.equal(await page.textContent('#sharedAgentsStatus'), 'Installed legal');
    const adds = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'shared_agents_add'));
    assert.equal(adds.length, 1);
    assert.match(JSON.stringify(adds[0]), /"url":"file:\/\/\/srv\/legal.git"/);
    assert.match(await page.textContent('#sharedAgentsList'), /Can't be used: the repo has no card\.json/);

    await page.click('[data-remove-agent="tax-help"]');
    await page.waitForFunction(() => document.querySelectorAll('.shared-agent').length === 1);
    assert.equal(await page.textContent('#sharedAgentsStatus'),
      "Removed tax-help. Its repo is untouched; only this computer's copy is gone.");
  });
});

test('failures are said with their sentence', async () => {
  const commands = { shared_agents_list: [] };  // add is missing: the call rejects
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForFunction(() => document.querySelector('#sharedAgentsList').textContent === 'None installed.');
    await page.fill('#sharedAgentsUrl', 'https://example.com/x.git');
    await page.click('#sharedAgentsAdd');
    await page.waitForFunction(() => document.querySelector('#sharedAgentsStatus').textContent.startsWith("Couldn't add it: "));
    assert.match(await page.textContent('#sharedAgentsStatus'), /unknown command: shared_agents_add/);
  });
  await withPage({ commands: {} }, async (page) => {
    await mount(page);
    await page.waitForFunction(() => document.querySelector('#sharedAgentsList').textContent.startsWith("Couldn't read them: "));
  });
});

test('share yours: tick, save the lists, publish, and every answer repaints the list', async () => {
  const commands = {
    shared_agents_list: [],
    shared_out_list: `() => ({ rows: (globalThis.__rows ||= [
      { kind: 'project', key: 'site', title: '<b>Site</b>', description: '/home/o/site', shared: null },
      { kind: 'agent', key: 'scout', title: 'scout (HQ agent)', description: '', shared: null }]),
      damaged: 'shared-out.json was damaged and is kept as <i>shared-out.json.damaged-1</i>' })`,
    shared_out_set: `(a) => {
      const row = globalThis.__rows.find((r) => r.kind === a.kind && r.key === a.key);
      if (a.askers && a.askers.length === 0) throw 'card askers must list who may ask ("*" for anyone)';
      row.shared = a.on ? { name: a.key, dir: '/d/' + a.key, knows: a.knows || [a.key], askers: a.askers || ['*'],
        files: ['PROMPT.md', 'card.json'], commit: 'abc1234', remote: null, link: null, unpushed: false } : null;
      return globalThis.__rows; }`,
    shared_out_publish: `(a) => {
      const row = globalThis.__rows.find((r) => r.shared && r.shared.name === a.name);
      row.shared.remote = a.to === 'github' ? 'https://github.com/ann/tamlix-agent-' + a.name + '.git' : a.to;
      row.shared.link = a.to === 'github' ? 'https://github.com/ann/tamlix-agent-' + a.name : null;
      return globalThis.__rows; }`,
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('.share-out-row');
    assert.equal(await page.textContent('.share-out-row strong'), '<b>Site</b>');
    assert.equal(await page.$('#shareOutList b'), null);
    // A damaged list set aside is told, as text.
    assert.equal(await page.textContent('#shareOutField [role="alert"]'),
      'shared-out.json was damaged and is kept as <i>shared-out.json.damaged-1</i>.');

    await page.check('.share-out-row[data-index="1"] [data-share-tick]');
    await page.waitForFunction(() => document.querySelector('#shareOutStatus').textContent !== '');
    assert.equal(await page.textContent('#shareOutStatus'), "Shareable. Publish it when you're ready.");
    const lines = await page.$$eval('.share-out-row[data-index="1"] .hint', (els) => els.map((e) => e.textContent));
    assert.deepEqual(lines, ['ask scout', 'commit abc1234 · 2 files: PROMPT.md, card.json',
      'Not published yet: only this computer has it.']);

    await page.fill('.share-out-row[data-index="1"] [data-share-list="askers"]', ' , ');
    await page.click('.share-out-row[data-index="1"] [data-share-save]');
    await page.waitForFunction(() => document.querySelector('#shareOutStatus').textContent.startsWith("Couldn't: "));
    assert.equal(await page.textContent('#shareOutStatus'), 'Couldn\'t: card askers must list who may ask ("*" for anyone)');
    await page.fill('.share-out-row[data-index="1"] [data-share-list="askers"]', 'ann@example.com, @acme.com,');
    await page.fill('.share-out-row[data-index="1"] [data-share-list="knows"]', 'scouting');
    await page.click('.share-out-row[data-index="1"] [data-share-save]');
    await page.waitForFunction(() => document.querySelector('#shareOutStatus').textContent === 'Saved. Update to send it.');
    const sets = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'shared_out_set'));
    assert.match(JSON.stringify(sets.at(-1)), /"knows":\["scouting"\],"askers":\["ann@example.com","@acme.com"\]/);

    await page.click('.share-out-row[data-index="1"] [data-share-publish="github"]');
    await page.waitForFunction(() => document.querySelector('#shareOutStatus').textContent === 'Published to a private GitHub repo.');
    assert.match(await page.textContent('.share-out-row[data-index="1"]'), /https:\/\/github\.com\/ann\/tamlix-agent-scout/);
    assert.ok(await page.$('.share-out-row[data-index="1"] [data-share-publish="update"]'));

    await page.uncheck('.share-out-row[data-index="1"] [data-share-tick]');
    await page.waitForFunction(() => document.querySelector('#shareOutStatus').textContent.startsWith('Not shared any more.'));
    assert.equal(await page.$('.share-out-row[data-index="1"] [data-share-save]'), null);
  });
});
