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

const URL = 'zorvstore://localhost/index.html?embed=tamlix&theme=dark&tamlix=1.0.0';
const storeReply = (over = {}) => ({ available: true, url: URL, why: '', pick: 'store', label: 'App Store',
  stores: [{ pick: 'store', label: 'App Store' }], warning: null, ...over });

test('no store on this computer: a note and the way to the store settings, no frame', async () => {
  const none = storeReply({ available: false, url: '', pick: '', label: '', stores: [],
    why: 'This Tamlix has no App Store address. Set one in Settings → Apps & stores.' });
  await withPage({ commands: { apps_store: none } }, async (page) => {
    await mount(page);
    await page.waitForSelector('[data-store-empty]');
    assert.equal(await page.$('[data-store-frame]'), null);
    assert.equal(await page.$('[data-store-wait]'), null);
    assert.equal(await page.textContent('[data-store-empty] h2'), 'This computer has no App Store yet');
    assert.equal(await page.getAttribute('[data-store-empty] a', 'href'), '#/settings/apps');
  });
});

test("the core names the store's page: the frame loads it, on one app when the address names one, with the list's warning above", async () => {
  const warned = storeReply({ warning: "The App Store's list is out of date, so nothing can be installed or updated right now." });
  await withPage({ commands: { apps_store: warned } }, async (page, bridge) => {
    await page.evaluate(async () => {
      document.documentElement.dataset.theme = 'light';
      document.body.innerHTML = '<div id="root"></div>';
      const m = await import('/screens/appstore.js');
      const root = document.getElementById('root');
      root.innerHTML = m.viewAppStore('app/notes', 'store');
      await m.viewAppStore._pending(root);
    });
    await page.waitForFunction(() => !document.querySelector('[data-store-frame]').classList.contains('held'));
    assert.equal(await page.getAttribute('[data-store-frame]', 'src'), `${URL}#app/notes`);
    assert.equal(await page.textContent('[data-store-warning]'), warned.warning);
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'apps_store').map((c) => c.args), [{ theme: 'light' }]);
  });
});

test('a store that cannot be shown says why under its heading, with no frame', async () => {
  const refused = storeReply({ available: false, url: '', why: "This version of Tamlix can't reach the App Store. Update Tamlix." });
  await withPage({ commands: { apps_store: refused } }, async (page) => {
    await mount(page);
    await page.waitForSelector('[data-store-unavailable]');
    assert.equal(await page.textContent('[data-store-unavailable] h2'), 'App Store');
    assert.match(await page.textContent('[data-store-unavailable]'), /can't reach the App Store\. Update Tamlix\./);
    assert.equal(await page.$('[data-store-frame]'), null);
  });
});

test("a company store's page picks its store when the core shows another, and asks again", async () => {
  const company = storeReply({ pick: 'company:acme', label: 'Acme', url: `${URL}&intake=x`,
    stores: [{ pick: 'store', label: 'App Store' }, { pick: 'company:acme', label: 'Acme' }] });
  const commands = {
    apps_store: `() => (window.__picked ? ${JSON.stringify(company)} : ${JSON.stringify(storeReply({ stores: company.stores }))})`,
    stores_pick: '(a) => { window.__picked = a.pick; return {}; }',
  };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page, 'company:acme');
    await page.waitForFunction(() => !document.querySelector('[data-store-frame]').classList.contains('held'));
    assert.equal(await page.getAttribute('[data-store-frame]', 'src'), company.url);
    assert.deepEqual((await bridge.calls()).map((c) => c.cmd).filter((c) => c.startsWith('stores_') || c === 'apps_store'),
      ['apps_store', 'stores_pick', 'apps_store']);
    assert.equal(await page.$('[data-store-empty]'), null);
  });
  // A company store he is no longer signed in to says how to come back.
  await withPage({ commands: { apps_store: storeReply() } }, async (page, bridge) => {
    await mount(page, 'company:gone');
    await page.waitForFunction(() => document.querySelector('[data-store-wait]').textContent.includes("You aren't signed in to this company's store"));
    assert.equal((await bridge.calls()).some((c) => c.cmd === 'stores_pick'), false);
  });
});
