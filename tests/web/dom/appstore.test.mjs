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
    assert.deepEqual((await bridge.calls()).map((c) => c.cmd).filter((c) => c === 'stores_pick' || c === 'apps_store'),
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

test("an App Store app's page has Share in the title bar: its link, Copy Link, and Share… only where the system has a sharing menu", async () => {
  const EVIL = '<img src=x onerror="window.__pwned=1">';
  const links = `(a) => ({ notes: { link: 'https://store.example.com/app/notes', name: 'Notes ${EVIL}' } })[a.id] ?? null`;
  const mountOn = (page, sub) => page.evaluate(async (s) => {
    document.body.innerHTML = '<div class="titlebar"><div class="tools"></div></div><div id="root"></div><div id="toast"></div>';
    const m = await import('/screens/appstore.js');
    const root = document.getElementById('root');
    root.innerHTML = m.viewAppStore(s, 'store');
    await m.viewAppStore._pending(root);
  }, sub);
  for (const sheet of [false, true]) {
    await withPage({ commands: { apps_store: storeReply(), apps_list: [], apps_share_link: links, share_sheet_available: sheet, share_sheet: null } }, async (page, bridge) => {
      await mountOn(page, 'app/notes');
      await page.waitForSelector('.titlebar [data-store-share]');
      await page.click('[data-store-share]');
      await page.waitForSelector('[data-store-share-menu]');
      assert.equal(await page.inputValue('.store-share-link'), 'https://store.example.com/app/notes');
      assert.deepEqual(await page.$$eval('[data-share-act]', (b) => b.map((x) => x.textContent)), sheet ? ['Copy Link', 'Share\u2026'] : ['Copy Link']);
      if (sheet) {
        await page.click('[data-share-act="sheet"]');
        await bridge.waitForCall('share_sheet');
        const args = (await bridge.calls()).find((c) => c.cmd === 'share_sheet').args;
        assert.equal(args.url, 'https://store.example.com/app/notes');
        assert.equal(args.title, `Notes ${EVIL}`);
        assert.deepEqual(Object.keys(args.rect), ['x', 'y', 'width', 'height']);
      } else {
        await page.click('[data-share-act="copy"]');
        await page.waitForFunction(() => /^(Link copied\.|Select the link and copy it\.)$/.test(document.getElementById('toast').textContent));
        assert.equal(await page.$('[data-store-share-menu]'), null);
      }
      // Another app the store shows: one with no public link has no Share.
      await bridge.emit('dovrin://app-show', { id: 'secret' });
      await bridge.waitForCall('apps_share_link', 2);
      await page.waitForFunction(() => !document.querySelector('[data-store-share]'));
      // Leaving the store takes the button away; the link was asked for once per app.
      await bridge.emit('dovrin://app-show', { id: 'notes' });
      await page.waitForSelector('[data-store-share]');
      await page.evaluate(async () => (await import('/screens/appstore.js')).leaveAppStore());
      assert.equal(await page.$('[data-store-share]'), null);
      assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'apps_share_link').map((c) => c.args.id), ['notes', 'secret']);
      assert.equal((await bridge.calls()).filter((c) => c.cmd === 'share_sheet_available').length, 1);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  }
  // The App Store's front page offers no Share.
  await withPage({ commands: { apps_store: storeReply(), apps_list: [], apps_share_link: links } }, async (page, bridge) => {
    await mountOn(page, '');
    await page.waitForFunction(() => !document.querySelector('[data-store-frame]').classList.contains('held'));
    assert.equal((await bridge.calls()).some((c) => c.cmd === 'apps_share_link'), false);
  });
});
