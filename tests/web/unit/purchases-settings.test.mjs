import { test } from 'node:test';
import assert from 'node:assert/strict';

import { purchasesHTML, purchaseStateWord, purchaseDate } from '../../../web/purchases-settings.js';

const view = (over = {}) => ({
  service: 'pay.tamlix.com', address: null, signed_in: true, email: 'ana@example.com', tester: false,
  environment: 'live', payments: true, frozen: false, purchases: [], error: null, account_email: 'ana@example.com',
  ...over,
});

test('the section says where the owner stands before anything is bought', () => {
  assert.equal(purchasesHTML(null), "Couldn't read your purchases.");
  assert.equal(purchasesHTML(view({ signed_in: false, account_email: null })),
    'Sign in to your Tamlix account above and your purchases show here.');
  assert.equal(purchasesHTML(view({ signed_in: false, service: null })), "There's no App Store set up to buy from yet.");
  const link = purchasesHTML(view({ signed_in: false, account_email: 'a<b>@example.com' }));
  assert.match(link, /<form id="purchasesLink">/);
  assert.match(link, /<b>a&lt;b&gt;@example\.com<\/b>/);
  assert.match(link, /autocomplete="current-password" required/);
  assert.match(purchasesHTML(view()), /Nothing bought yet\./);
  assert.match(purchasesHTML(view({ error: 'sign in again <now>' })), /<div class="hint">sign in again &lt;now&gt;<\/div>$/);
});

test('the head names the service, a second email, test money and a pause', () => {
  const head = purchasesHTML(view({ environment: 'test', payments: false, frozen: true, email: 'store@example.com' }));
  assert.match(head, /At <b>pay\.tamlix\.com<\/b> as <b>store@example\.com<\/b>/);
  assert.match(head, /Test purchases/);
  assert.match(head, /Buying is paused while a payment dispute is open\./);
  assert.doesNotMatch(head, /aren't available yet/);
  assert.match(purchasesHTML(view({ payments: false })), /Purchases aren't available yet on this account\./);
  assert.doesNotMatch(purchasesHTML(view()), /Test purchases| as <b>/);
});

test('a purchase row shows its product key, facts, state and buttons', () => {
  const rows = purchasesHTML(view({ purchases: [
    { purchaseId: 'p1', product: 'journal/gems.100', app: 'Journal', displayPrice: '$1.99', createdAt: 'x',
      status: 'completed', refundRequestedAt: '2027-01-01', canRefund: false, canCancel: false },
    { purchaseId: 'p2', product: 'journal/pro', type: 'subscription', status: 'completed', renews: true,
      expires: '2027-03-01T00:00:00Z', environment: 'test', canRefund: false, canCancel: true },
    { purchaseId: 'p"3', product: 'gems', status: 'revoked', canRefund: true },
  ] }));
  assert.match(rows, /<div>gems\.100<\/div><div class="dim">Journal · \$1\.99<\/div>/);
  assert.match(rows, /Refund asked for/);
  assert.match(rows, /test · renews /);
  assert.match(rows, /data-purchases="cancel" data-id="p2"/);
  assert.match(rows, /Taken back/);
  assert.match(rows, /data-id="p&quot;3">Request a refund/);
  assert.equal((rows.match(/Request a refund/g) || []).length, 1);
});

test('state words and dates', () => {
  assert.equal(purchaseStateWord({ status: 'completed' }), '');
  assert.equal(purchaseStateWord({ status: 'ended' }), 'Ended');
  assert.equal(purchaseStateWord({ status: 'odd' }), 'odd');
  assert.equal(purchaseStateWord({ status: 'refunded', refundRequestedAt: 'x' }), 'Refunded');
  assert.equal(purchaseDate('not a date'), '');
  assert.equal(purchaseDate(null), '');
  assert.notEqual(purchaseDate('2027-03-01T00:00:00Z'), '');
});
