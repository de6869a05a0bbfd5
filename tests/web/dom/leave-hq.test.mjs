// The leave-HQ card in a real page: shown for a pending request, decided by
// one click, closed when another window settles it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const request = { id: 5, turnId: 2, folders: ['~/Documents'], alwaysGrants: ['~/Documents'] };

async function load(page) {
  await page.evaluate(async () => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    document.body.append(toast);
    await import('/leave-hq.js');
  });
}

test('a pending request shows at load; Allow always sends the id and word and notes the answer', async () => {
  const commands = {
    leave_hq_pending: request,
    leave_hq_decide: '(a) => ({ allowed: false, folders: ["~/Documents"], message: "Not allowed." })',
  };
  await withPage({ commands }, async (page) => {
    await load(page);
    await page.waitForSelector('.leave-hq-card[role="alertdialog"]');
    assert.equal(await page.textContent('.leave-hq-title'), 'Dovrin needs to work outside her folder');
    assert.equal(await page.textContent('.leave-hq-folders'), 'Folder: ~/Documents');
    await page.click('button[data-decision="always"]');
    await page.waitForSelector('.leave-hq-card', { state: 'detached' });
    const calls = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'leave_hq_decide'));
    assert.equal(calls.length, 1);
    assert.match(JSON.stringify(calls[0]), /"id":5/);
    assert.match(JSON.stringify(calls[0]), /"decision":"always"/);
    assert.equal(await page.textContent('#toast'), 'Not allowed.');
  });
});

test('a refused decision closes the card and shows the sentence; a settled id closes a new card', async () => {
  const commands = { leave_hq_pending: null };  // leave_hq_decide missing: the call rejects
  await withPage({ commands }, async (page, bridge) => {
    await load(page);
    await bridge.emit('dovrin://leave-hq', request);
    await page.waitForSelector('.leave-hq-card');
    await page.click('button[data-decision="once"]');
    await page.waitForSelector('.leave-hq-card', { state: 'detached' });
    assert.match(await page.textContent('#toast'), /unknown command: leave_hq_decide/);

    await bridge.emit('dovrin://leave-hq', { ...request, id: 6, alwaysGrants: [] });
    await page.waitForSelector('.leave-hq-card');
    assert.equal(await page.$('button[data-decision="always"]'), null);
    await bridge.emit('dovrin://leave-hq-settled', 5);
    assert.ok(await page.$('.leave-hq-card'));
    await bridge.emit('dovrin://leave-hq-settled', 6);
    await page.waitForSelector('.leave-hq-card', { state: 'detached' });
  });
});

test('an allowed answer goes to her page and sends the go-ahead from the composer once it is drawn', async () => {
  const commands = {
    leave_hq_pending: request,
    leave_hq_decide: '(a) => ({ allowed: true, folders: ["~/Documents"], message: "Allowed for the next request only." })',
  };
  await withPage({ commands }, async (page) => {
    await load(page);
    await page.waitForSelector('.leave-hq-card');
    await page.click('button[data-decision="once"]');
    await page.waitForFunction(() => location.hash === '#/dovrin');
    await page.evaluate(() => {
      window.sent = [];
      const form = document.createElement('form');
      form.innerHTML = '<textarea id="dovrinComposerInput"></textarea>';
      form.addEventListener('submit', (e) => { e.preventDefault(); window.sent.push(form.querySelector('textarea').value); });
      document.body.append(form);
    });
    await page.waitForFunction(() => window.sent.length === 1);
    assert.deepEqual(await page.evaluate(() => window.sent), ["Go ahead, you're allowed into ~/Documents now."]);
    assert.equal(await page.textContent('#toast'), 'Allowed for the next request only.');
  });
});
