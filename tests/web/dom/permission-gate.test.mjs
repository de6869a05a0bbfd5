// The permission card in a real page: placed where the owner is, answered by
// one click, closed when the question settles elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const question = {
  id: 4, turn_id: 9, tool: 'Write', action: 'write', target: '~/docs/a.txt', detail: 'hello <b>', folder: '~/docs',
  guarded: false, asked_at: 1,
};

async function load(page, { composer = true } = {}) {
  await page.evaluate(async (withComposer) => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    document.body.append(toast);
    if (withComposer) {
      const form = document.createElement('form');
      form.id = 'composerForm';
      form.innerHTML = '<textarea id="dovrinComposerInput"></textarea>';
      document.body.append(form);
    }
    await import('/permission-gate.js');
  }, composer);
}

test('a pending question shows above the composer; Always sends the id and word and notes the answer', async () => {
  const commands = {
    permission_gate_pending: question,
    permission_gate_decide: '(a) => "~/docs is now allowed always"',
  };
  await withPage({ commands }, async (page) => {
    await load(page);
    await page.waitForSelector('.permission-gate-card[role="alertdialog"]');
    assert.equal(await page.evaluate(() => document.querySelector('.permission-gate-card').nextElementSibling?.id), 'composerForm');
    assert.equal(await page.textContent('.permission-gate-title'), 'Dovrin wants to write ~/docs/a.txt');
    assert.equal(await page.textContent('.permission-gate-code'), 'hello <b>');
    assert.deepEqual(await page.$$eval('.permission-gate-card button', (bs) => bs.map((b) => b.textContent)),
      ['Allow', 'Always for ~/docs', "Don't"]);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.decision), 'deny');
    await page.click('button[data-decision="always"]');
    await page.waitForSelector('.permission-gate-card', { state: 'detached' });
    const calls = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'permission_gate_decide'));
    assert.equal(calls.length, 1);
    assert.match(JSON.stringify(calls[0]), /"id":4/);
    assert.match(JSON.stringify(calls[0]), /"decision":"always"/);
    assert.equal(await page.textContent('#toast'), '~/docs is now allowed always');
  });
});

test('a refused answer shows its sentence; a settled id closes only its own card; a later question replaces the card', async () => {
  const commands = { permission_gate_pending: null };  // permission_gate_decide missing: the call rejects
  await withPage({ commands }, async (page, bridge) => {
    await load(page);
    await bridge.emit('dovrin://permission-gate', { ...question, id: 5, folder: null, guarded: true });
    await page.waitForSelector('.permission-gate-card');
    assert.equal(await page.$('button[data-decision="always"]'), null);
    assert.match(await page.textContent('.permission-gate-fine'), /Viviro Code guards this file/);
    await page.click('button[data-decision="allow"]');
    await page.waitForSelector('.permission-gate-card', { state: 'detached' });
    assert.match(await page.textContent('#toast'), /unknown command: permission_gate_decide/);

    await bridge.emit('dovrin://permission-gate', { ...question, id: 6 });
    await page.waitForSelector('.permission-gate-card[data-id="6"]');
    await bridge.emit('dovrin://permission-gate', { ...question, id: 7, tool: 'Bash', action: 'run', target: 'ls' });
    await page.waitForSelector('.permission-gate-card[data-id="7"]');
    assert.equal(await page.$$eval('.permission-gate-card', (cs) => cs.length), 1);
    assert.equal(await page.textContent('.permission-gate-title'), 'Dovrin wants to run a command');
    await bridge.emit('dovrin://permission-gate-settled', 6);
    assert.ok(await page.$('.permission-gate-card'));
    await bridge.emit('dovrin://permission-gate-settled', 7);
    await page.waitForSelector('.permission-gate-card', { state: 'detached' });
  });
});

test('without a composer the card shows only on her page', async () => {
  const commands = { permission_gate_pending: question };
  await withPage({ commands }, async (page) => {
    await load(page, { composer: false });
    // The card would be placed as the pending question's answer comes in.
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'permission_gate_pending'));
    assert.equal(await page.$('.permission-gate-card'), null);
    await page.evaluate(() => { location.hash = '#/dovrin'; });
    await page.waitForSelector('.permission-gate-card');
  });
});

test('her page drawn again while a question is on show puts the card back above the new composer', async () => {
  const commands = { permission_gate_pending: null };
  await withPage({ commands }, async (page, bridge) => {
    await page.evaluate(() => {
      location.hash = '#/dovrin';
      const view = document.createElement('main');
      view.id = 'view';
      document.body.append(view);
    });
    await load(page, { composer: false });
    // The question comes while her page is not drawn yet: the card goes at the end of the view.
    await bridge.emit('dovrin://permission-gate', { ...question, id: 8 });
    await page.waitForSelector('#view > .permission-gate-card[data-id="8"]');
    const herPage = '<section><div class="convo"></div><form id="composerForm"><textarea id="dovrinComposerInput"></textarea></form></section>';
    for (let draw = 1; draw <= 2; draw += 1) {
      await page.evaluate((html) => { document.getElementById('view').innerHTML = html; }, herPage);
      await page.waitForFunction(() => document.querySelector('.permission-gate-card')?.nextElementSibling?.id === 'composerForm');
      assert.equal(await page.$$eval('.permission-gate-card', (cs) => cs.length), 1, `after draw ${draw}`);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.decision), 'deny');
    }
    await page.click('button[data-decision="allow"]');
    await page.waitForSelector('.permission-gate-card', { state: 'detached' });
    const calls = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'permission_gate_decide'));
    assert.equal(calls.length, 1);
    assert.match(JSON.stringify(calls[0]), /"id":8/);
  });
});
