// The App Store's page logic: the sidebar's company rows from the stores
// reply, the settings hint, and the frame's address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { storesFromReply, companyStoresHTML } from '../../../web/company-stores.js';
import { storeHint } from '../../../web/store-settings.js';
import { storeFrameAddress } from '../../../web/screens/appstore.js';

test('company rows: valid orgs once, named by the store, as text', () => {
  const reply = {
    companies: [
      { org: 'acme', name: '  Acme Corp ' }, { org: 'acme', name: 'Again' }, { org: '-bad', name: 'x' },
      { org: 'Upper', name: 'x' }, { org: 'beta', name: '' }, { org: 'evil', name: '<img src=x onerror=1>' }, null,
    ],
  };
  const list = storesFromReply(reply);
  assert.deepEqual(list.map((s) => [s.org, s.label]),
    [['acme', 'Acme Corp'], ['beta', 'beta'], ['evil', '<img src=x onerror=1>']]);
  const html = companyStoresHTML(list, 'beta');
  assert.match(html, /class="item company-store active" data-nav="company" href="#\/company\/beta"/);
  assert.match(html, /title="Acme Corp: your company&#39;s apps, apart from the App Store"|title="Acme Corp: your company's apps, apart from the App Store"/);
  assert.ok(!html.includes('<img'), 'a store name never becomes markup');
  assert.deepEqual(storesFromReply(null), []);
});

test('where the App Store comes from', () => {
  assert.equal(storeHint({ store_url: 'https://shop.example:8443/w/k/', folder: '/x', built_in: 'b' }),
    'The App Store comes from shop.example:8443.');
  assert.equal(storeHint({ store_url: null, folder: '/home/o/site', built_in: 'store.example' }),
    'The App Store comes from the folder /home/o/site.');
  assert.equal(storeHint({ store_url: null, folder: null, built_in: 'store.example' }),
    'The App Store comes from store.example.');
  assert.equal(storeHint({ store_url: null, folder: null, built_in: null }), 'This computer has no App Store yet.');
});

test('the frame follows the rest of the address', () => {
  const reply = { url: 'zorvstore://localhost/index.html?embed=tamlix&theme=dark&tamlix=1.0.0' };
  assert.equal(storeFrameAddress(reply, ''), reply.url);
  assert.equal(storeFrameAddress(reply, 'app/notes'), `${reply.url}#app/notes`);
  assert.equal(storeFrameAddress(reply, 'app/a%20b%3Fx'), `${reply.url}#app/a%20b%3Fx`);
  assert.equal(storeFrameAddress(reply, 'app/notes/more'), reply.url);
  assert.equal(storeFrameAddress({ url: '' }, 'app/notes'), '');
});

test('the App Store frame sends reviews through this page, a company store never', async () => {
  const { storeFrameMessage, reviewedMessage } = await import('../../../web/screens/appstore.js');
  const own = 'zorvstore://store';
  const review = { protocol: 'tamlix.store/1', type: 'review', id: 'lamp', stars: 4, title: 't', text: 'x', name: 'n', extra: 1 };
  assert.deepEqual(storeFrameMessage({ protocol: 'tamlix.store/1', type: 'ready' }, own, true),
    { post: { protocol: 'tamlix.store/1', type: 'host', reviews: true } });
  assert.deepEqual(storeFrameMessage(review, own, true),
    { review: { id: 'lamp', review: { stars: 4, title: 't', text: 'x', name: 'n' } } });
  for (const [data, origin, shown] of [
    [review, own, false],
    [{ protocol: 'tamlix.store/1', type: 'ready' }, own, false],
    [{ ...review, id: 7 }, own, true],
    [review, 'https://evil.example', true],
    [{ ...review, protocol: 'tamlix.keys/1' }, own, true],
    ['review', own, true],
  ]) assert.equal(storeFrameMessage(data, origin, shown), null, JSON.stringify([data, origin, shown]));

  assert.deepEqual(reviewedMessage('lamp', { ok: true, review: { id: 'r1' } }),
    { protocol: 'tamlix.store/1', type: 'reviewed', id: 'lamp', ok: true, review: { id: 'r1' } });
  assert.deepEqual(reviewedMessage('lamp', { ok: false, error: 'pick one to five stars' }),
    { protocol: 'tamlix.store/1', type: 'reviewed', id: 'lamp', ok: false, error: 'pick one to five stars' });
  assert.equal(reviewedMessage('lamp', { ok: false }).error, "the review wasn't sent");
  assert.equal(reviewedMessage('lamp', null).error, "the review wasn't sent");
});
