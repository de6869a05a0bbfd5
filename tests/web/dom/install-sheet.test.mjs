// The install sheet on the App Store page with stand-in commands: a pending
// app is prepared and shown, Escape gives its token back once, the button
// installs with replace only for a key change, and a refusal says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mountScreen, toastSays } from './harness.mjs';

const listing = {
  token: 'a1b2c3d4e5f60718', id: 'pad', name: 'Pad', publisher: 'Me', category: 'Utilities', summary: 'notes',
  version: '1.0.0', build: 1, price: 'Free', age_rating: '4+', unpacked: 2048, icon: '', permissions: [],
  network: [], privacy: { collects: [] }, purchases: [], cards: [], installed_build: null, update: false,
  rebuilt: false, source: 'catalog', trust: '', native: null, replaces_folder: null, replaces_store: null, key_change: null,
};
const base = {
  stores_get: { pick: 'store' },
  apps_list: [],
  apps_take_pending_file: null,
  apps_take_pending: '() => "pad"',
  apps_prepare: listing,
  apps_cancel: null,
};

const mount = (page) => mountScreen(page, '/screens/appstore.js', 'viewAppStore', ['', 'store']);

test('Escape on a pending app sheet gives its token back, and a second Escape does nothing', async () => {
  await withPage({ commands: base }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('.install-sheet [data-sheet-go]');
    assert.equal(await page.textContent('.install-sheet [data-sheet-go]'), 'Install');
    assert.ok((await page.textContent('.install-sheet')).includes('2 KB'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.store-shade'));
    await page.keyboard.press('Escape');
    const calls = await bridge.calls();
    assert.deepEqual(calls.filter((c) => c.cmd === 'apps_cancel').map((c) => c.args), [{ token: listing.token }]);
    assert.ok(!calls.some((c) => c.cmd === 'apps_install'));
  });
});

test('the button installs, with replace only for a key change, and says what happened', async () => {
  for (const [change, words, replace] of [
    [{}, 'Pad is installed. Open it from the store or the sidebar.', false],
    [{ key_change: { was: 'k', now: 'n', had_from: 'a file', had_version: '0.9', had_publisher: 'Me', store_vouched: false } },
      'Pad 1.0.0 is installed in place of the copy you had.', true],
  ]) {
    const commands = {
      ...base,
      apps_prepare: { ...listing, ...change },
      apps_install: { id: 'pad', name: 'Pad', version: '1.0.0', build: 1, entry: 'app/index.html', origin: 'store' },
    };
    await withPage({ commands }, async (page, bridge) => {
      await mount(page);
      await page.click('.install-sheet [data-sheet-go]');
      await toastSays(page, words);
      await page.waitForFunction(() => !document.querySelector('.store-shade'));
      const calls = await bridge.calls();
      assert.deepEqual(calls.find((c) => c.cmd === 'apps_install').args, { token: listing.token, replace });
      assert.ok(!calls.some((c) => c.cmd === 'apps_cancel'), 'an installed token is not cancelled');
    });
  }
});

test('a refusal shows the sheet that says nothing was installed', async () => {
  const commands = { ...base, apps_prepare: '() => { throw new Error("the App Store has no app called pad"); }' };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('.notice-sheet');
    const words = await page.textContent('.notice-sheet');
    assert.ok(words.includes("Can't install pad"));
    assert.ok(words.includes('the App Store has no app called pad'));
    assert.ok(words.includes('Nothing was installed.'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('.store-shade'));
  });
});
