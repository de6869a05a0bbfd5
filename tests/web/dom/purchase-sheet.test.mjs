// The purchase sheet window's page in a real page with stand-in commands: it
// draws the quote named in its address, pays, and closes its window at the end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const quote = {
  token: 'tok', app_id: 'tally', app_name: 'Tally', icon: null, title: 'Gems', description: '', kind: 'In-App Purchase',
  price: '$0.99', terms: '', seller: 'Tally', account: 'ana@example.com', test: true, method: 'password',
  card: 'Visa •••• 4242', wallet: true, test_card: false, local: false,
};

const named = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

test('an unknown token closes the window at once', async () => {
  const commands = { purchase_sheet_quote: '() => { throw new Error("this purchase sheet has closed"); }', 'window|close': null };
  await withPage({ commands, path: '/purchase-sheet.html?t=gone&theme=dark' }, async (page, bridge) => {
    await bridge.waitForCall('window|close');
    assert.deepEqual((await named(bridge, 'purchase_sheet_quote'))[0].args, { token: 'gone' });
    assert.equal(await page.locator('.ps-card').count(), 0);
    assert.deepEqual(bridge.missing(), []);
  });
});

test('a wrong password, an empty field and a payment that ends pending', async () => {
  const commands = {
    purchase_sheet_quote: quote,
    purchase_sheet_pay: `(a) => a.password === 'right'
      ? new Promise((ok) => { window.__pay = () => ok({ status: 'pending', purchaseId: 'p9' }); })
      : { status: 'wrong-password' }`,
    purchase_sheet_cancel: null,
    'window|close': null,
  };
  await withPage({ commands, path: '/purchase-sheet.html?t=tok&theme=light' }, async (page, bridge) => {
    await page.waitForSelector('.ps-card.ps-in');
    assert.equal(await page.getAttribute('#psHost', 'data-ps-theme'), 'light');
    // The quote's method is the password: the form is there, focused.
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'psPassword');
    await page.press('#psPassword', 'Enter');
    assert.equal((await named(bridge, 'purchase_sheet_pay')).length, 0);
    await page.fill('#psPassword', 'nope');
    await page.press('#psPassword', 'Enter');
    await page.waitForSelector('.ps-error');
    assert.equal(await page.textContent('.ps-error'), "That password isn't right.");
    await page.fill('#psPassword', 'right');
    await page.click('.ps-form button[type="submit"]');
    await page.waitForSelector('.ps-form button[type="submit"]:disabled');
    // Paying: neither Cancel nor Escape ends the sheet.
    await page.click('[data-ps="cancel"]');
    await page.keyboard.press('Escape');
    assert.equal((await named(bridge, 'purchase_sheet_cancel')).length, 0);
    await page.evaluate(() => window.__pay());
    await page.waitForSelector('.ps-done');
    await bridge.waitForCall('window|close');
    assert.deepEqual((await named(bridge, 'purchase_sheet_pay')).map((c) => c.args),
      [{ token: 'tok', password: 'nope' }, { token: 'tok', password: 'right' }]);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('Escape cancels an idle sheet, and a card added makes it payable', async () => {
  const commands = {
    purchase_sheet_quote: { ...quote, card: null, test_card: true },
    purchase_sheet_add_card: `(a) => (${JSON.stringify(quote)})`,
    purchase_sheet_cancel: null,
    'window|close': null,
  };
  await withPage({ commands, path: '/purchase-sheet.html?t=tok' }, async (page, bridge) => {
    await page.waitForSelector('[data-ps="test-card"]');
    await page.click('[data-ps="test-card"]');
    await page.waitForSelector('#psPassword');
    assert.match(await page.textContent('.ps-rows'), /Visa •••• 4242/);
    assert.deepEqual((await named(bridge, 'purchase_sheet_add_card'))[0].args, { token: 'tok', test: true });
    await page.keyboard.press('Escape');
    await bridge.waitForCall('window|close');
    assert.deepEqual((await named(bridge, 'purchase_sheet_cancel'))[0].args, { token: 'tok' });
  });
});
