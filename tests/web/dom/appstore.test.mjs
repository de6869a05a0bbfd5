// The App Store page in a real page: with no store on this computer it says
// so and leads to the store settings; with one, its frame is shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const reply = (over = {}) => ({
  work_build: false, suggested: [], store_url: null, folder: null, built_in: null, companies: [], pick: 'store', ...over,
});

async function mount(page, pick = 'store') {
  await page.evaluate(async (key) => {
    document.body.innerHTML = '<div id="root"></div>';
    const m = await import('/screens/appstore.js');
    const root = document.getElementById('root');
    root.innerHTML = m.viewAppStore('', key);
    await m.viewAppStore._pending(root);
  }, pick);
}

test('no store on this computer: a note and the way to the store settings, no frame', async () => {
  await withPage({ commands: { stores_get: reply() } }, async (page) => {
    await mount(page);
    await page.waitForSelector('[data-store-empty]');
    assert.equal(await page.$('[data-store-frame]'), null);
    assert.equal(await page.$('[data-store-wait]'), null);
    assert.equal(await page.textContent('[data-store-empty] h2'), 'This computer has no App Store yet');
    assert.equal(await page.getAttribute('[data-store-empty] a', 'href'), '#/settings/apps');
  });
});

test('a store at an address, in a folder or built in: its frame is shown', async () => {
  for (const over of [{ store_url: 'https://shop.example/' }, { folder: '/home/o/site' }, { built_in: 'store.example' }]) {
    await withPage({ commands: { stores_get: reply(over) } }, async (page) => {
      await mount(page);
      await page.waitForFunction(() => !document.querySelector('[data-store-frame]').classList.contains('held'));
      assert.equal(await page.$('[data-store-empty]'), null, JSON.stringify(over));
    });
  }
});

test('a company store never shows the App Store note', async () => {
  const commands = { stores_get: reply({ pick: 'company:acme' }), stores_pick: reply({ pick: 'company:acme' }) };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page, 'company:acme');
    await page.waitForFunction(() => !document.querySelector('[data-store-frame]').classList.contains('held'));
    assert.equal(await page.$('[data-store-empty]'), null);
    // Only the stores are read: no pick is made for it (the install sheet's own calls aside).
    assert.deepEqual((await bridge.calls()).map((c) => c.cmd).filter((c) => c.startsWith('stores_')), ['stores_get']);
  });
});
