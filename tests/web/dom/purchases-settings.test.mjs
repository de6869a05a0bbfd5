// The purchases section in a real page: linking, a refund and a cancel that
// each need a second press, the address field, and a failure said as a toast.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const view = (over = {}) => ({
  service: 'pay.tamlix.com', address: null, signed_in: true, email: 'ana@example.com', tester: false,
  environment: 'live', payments: true, frozen: false, error: null, account_email: 'ana@example.com',
  purchases: [
    { purchaseId: 'p1', product: 'journal/gems', status: 'completed', canRefund: true, canCancel: false },
    { purchaseId: 'p2', product: 'journal/pro', type: 'subscription', status: 'completed', renews: true,
      canRefund: false, canCancel: true },
  ],
  ...over,
});

async function mount(page) {
  await page.evaluate(async () => {
    document.body.innerHTML = '<div id="root"></div><div id="toast"></div>';
    const m = await import('/purchases-settings.js');
    const root = document.getElementById('root');
    root.innerHTML = m.purchasesSectionHTML() + m.purchaseAddressHTML();
    await m.wirePurchases(root);
  });
}

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c), cmd);

test('a refund and a cancel go only on the second press', async () => {
  const v = JSON.stringify(view());
  const commands = {
    purchases_state: `() => (${v})`,
    purchases_refund: `(a) => ({ view: ${v}, said: 'Refund asked for: the store looks at it and you\\'ll see it here.' })`,
    purchases_cancel: `(a) => ({ view: ${v}, said: 'Cancelled: it stays yours until the end of the period you paid for.' })`,
    purchases_set_address: `(a) => (${JSON.stringify(view({ address: 'https://pay.example.com/' }))})`,
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('[data-purchases="refund"]');
    await page.click('[data-purchases="refund"]');
    assert.equal(await page.textContent('[data-purchases="refund"]'), 'Send refund request');
    assert.equal((await calls(page, 'purchases_refund')).length, 0);
    await page.fill('.refund-reason', 'bought it twice');
    await page.click('[data-purchases="refund"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Refund asked for'));
    const refunds = await calls(page, 'purchases_refund');
    assert.equal(refunds.length, 1);
    assert.match(JSON.stringify(refunds[0]), /"id":"p1","reason":"bought it twice"/);

    await page.click('[data-purchases="cancel"]');
    assert.equal(await page.textContent('[data-purchases="cancel"]'), 'Cancel it: it stays yours until the period ends');
    assert.equal((await calls(page, 'purchases_cancel')).length, 0);
    await page.click('[data-purchases="cancel"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Cancelled'));

    await page.fill('#purchasesAddress', 'https://pay.example.com/');
    await page.click('[data-purchases="save"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Saved.');
  });
});

test('linking sends the password and a refusal stays on the form', async () => {
  const commands = {
    purchases_state: `() => (${JSON.stringify(view({ signed_in: false, purchases: [] }))})`,
    purchases_link: `(a) => { throw new Error("that email and password don't match an account at the store"); }`,
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('#purchasesLink');
    await page.fill('#purchasesLink input[name="password"]', 'pw-typed');
    await page.click('#purchasesLink button[type="submit"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes("don't match"));
    assert.ok(await page.$('#purchasesLink'));
    const links = await calls(page, 'purchases_link');
    assert.equal(links.length, 1);
    assert.match(JSON.stringify(links[0]), /"password":"pw-typed"/);
  });
});
