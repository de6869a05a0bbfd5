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
