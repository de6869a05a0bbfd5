import { test } from 'node:test';
import assert from 'node:assert/strict';

import { confirmWith, initialMode, payOutcome, purchaseSheetHTML } from '../../../web/purchase-sheet.js';

const quote = {
  token: 't1', app_id: 'tally', app_name: 'Tally', icon: null, title: 'Gems', description: '', kind: 'In-App Purchase',
  price: '$0.99', terms: '100 per purchase', seller: 'Tally Works', account: 'ana@example.com', test: true,
  method: 'password', card: 'Visa •••• 4242', wallet: true, test_card: false, local: false,
};

test('the first mode follows the quote', () => {
  const cases = [
    [{ ...quote, local: true, method: 'touch-id' }, 'confirm'],
    [{ ...quote, card: null }, 'card'],
    [quote, 'password'],
    [{ ...quote, method: 'touch-id' }, 'confirm'],
  ];
  for (const [q, mode] of cases) assert.equal(initialMode(q), mode, JSON.stringify(q));
});

test('the confirm words by method', () => {
  assert.equal(confirmWith('password', true).label, 'Buy');
  assert.equal(confirmWith('touch-id', true).hint, 'Touch ID to confirm');
  assert.equal(confirmWith('windows-hello', false).label, 'Pay with Windows Hello');
  assert.deepEqual(confirmWith('password', false), { label: 'Pay', mark: '', hint: 'Your Tamlix account password' });
});

test('a local quote has no password link and its hint as the foot', () => {
  const html = purchaseSheetHTML({ ...quote, local: true, method: 'touch-id', kind: 'In-App Purchase' });
  assert.match(html, /Pay with Touch ID/);
  assert.doesNotMatch(html, /Use Password/);
  assert.match(html, /<span>Touch ID to confirm\.<\/span><\/div><\/div>$/);
  assert.match(html, /Test purchase &middot; app installed from a file &middot; no store, no money/);
  assert.doesNotMatch(html, /Account/);
  assert.match(html, /Nothing is charged/);
});

test('a wallet without a card offers only Add Card, as the main button', () => {
  const html = purchaseSheetHTML({ ...quote, card: null });
  assert.match(html, /class="ps-btn ps-main" data-ps="add-card">Add Card&hellip;/);
  assert.doesNotMatch(html, /test-card/);
  assert.match(html, /No card yet/);
  const offered = purchaseSheetHTML({ ...quote, card: null, test_card: true }, { mode: 'card', busy: 'card' });
  assert.match(offered, /data-ps="test-card" disabled>Adding&hellip;/);
  assert.match(offered, /class="ps-btn" data-ps="add-card" disabled>/);
});

test('the password form, the head and every outside text escaped', () => {
  const html = purchaseSheetHTML({ ...quote, title: '<b>Gems</b>', account: 'a&b@example.com' });
  assert.match(html, /Password for <b>a&amp;b@example\.com<\/b>/);
  assert.match(html, /autocomplete="current-password" spellcheck="false" required>/);
  assert.match(html, />Pay \$0\.99<\/button>/);
  assert.doesNotMatch(html, /Use Touch ID/);
  assert.match(html, /&lt;b&gt;Gems&lt;\/b&gt;/);
  assert.match(html, /aria-label="Buy &lt;b&gt;Gems&lt;\/b&gt; for \$0\.99"/);
  assert.match(html, /In-App Purchase &middot; 100 per purchase/);
  assert.match(html, /<dt>Seller<\/dt><dd>Tally Works<\/dd>/);
  assert.match(html, /Checked by the App Store, never kept on this computer\./);
  const app = purchaseSheetHTML({ ...quote, kind: 'App', terms: '' }, { mode: 'confirm' });
  assert.match(app, /<div class="ps-name">Tally<\/div><div class="ps-sub">Tally Works<\/div><div class="ps-kind">App<\/div>/);
  assert.doesNotMatch(app, /<dt>Seller/);
  assert.match(app, /Confirm with your Tamlix account password\./);
  assert.match(purchaseSheetHTML(quote, { mode: 'done' }), /<div class="ps-bar" hidden>/);
});

test('what a pay answer does to the card', () => {
  const cases = [
    [{ status: 'purchased', id: 'g' }, { mode: 'done', end: { status: 'purchased', id: 'g' }, delay: 1100 }],
    [{ status: 'pending' }, { mode: 'done', end: { status: 'pending' }, delay: 600 }],
    [{ status: 'use-password' }, { mode: 'password' }],
    [{ status: 'wrong-password' }, { mode: 'password', error: "That password isn't right." }],
    [{ status: 'not-confirmed' }, { mode: 'confirm', error: 'Not confirmed. Nothing was charged.' }],
    [{ status: 'no-card' }, { mode: 'card' }],
    [{ status: 'cancelled' }, { end: { status: 'cancelled' }, delay: 0 }],
    [{ status: 'failed', error: 'already buying' }, { error: 'already buying' }],
    [null, { error: "The purchase didn't go through. Nothing was charged." }],
  ];
  for (const [answer, outcome] of cases) assert.deepEqual(payOutcome(answer), outcome, JSON.stringify(answer));
});
