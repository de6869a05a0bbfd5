// A paid app's install sheet on the App Store page with stand-in commands:
// its button buys first on the purchase sheet drawn over it, and only a
// purchase that went through installs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mountScreen, toastSays } from './harness.mjs';

const listing = {
  token: 'a1b2c3d4e5f60718', id: 'tally', name: 'Tally', publisher: 'Tally Ltd', category: 'Games', summary: 'count',
  version: '2.0.0', build: 3, price: '$3.00', age_rating: '4+', unpacked: 4096, icon: '', permissions: [],
  network: [], privacy: { collects: [] }, purchases: [], cards: [], installed_build: null, update: false,
  rebuilt: false, source: 'catalog', trust: '', native: null, replaces_folder: null, replaces_store: null, key_change: null,
};
const quote = {
  token: 'ps1', app_id: 'tally', app_name: 'Tally', icon: null, title: 'Tally', description: '', kind: 'App',
  price: '$3.00', terms: '', seller: 'Tally Ltd', account: 'ana@example.com', test: false, method: 'password',
  card: 'Visa \u2022\u2022\u2022\u2022 4242', wallet: true, test_card: false, local: false,
};
const base = {
  stores_get: { pick: 'store' },
  apps_list: [],
  apps_take_pending_file: null,
  apps_take_pending: '() => "tally"',
  apps_prepare: listing,
  apps_cancel: null,
  apps_install: { id: 'tally', name: 'Tally', version: '2.0.0', build: 3, entry: 'app/index.html', origin: 'store' },
  purchase_sheet_for_install: { quote },
  purchase_sheet_cancel: null,
};
const mount = (page) => mountScreen(page, '/screens/appstore.js', 'viewAppStore', ['', 'store']);
const named = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);

test('only a paid app not yet his, not here and not his folder\'s, is bought first', async () => {
  await withPage({ commands: { apps_list: [] } }, async (page) => {
    const cases = await page.evaluate(async (l) => {
      const m = await import('/screens/appstore.js');
      return [
        m.mustBuy(l), m.mustBuy({ ...l, price: 'Free' }), m.mustBuy({ ...l, owned: true }),
        m.mustBuy({ ...l, installed_build: 2 }), m.mustBuy({ ...l, replaces_folder: '~/Apps/tally' }), m.mustBuy({ ...l, price: '' }),
      ];
    }, listing);
    assert.deepEqual(cases, [true, false, false, false, false, false]);
  });
});

test('Buy shows the purchase sheet over the install sheet; cancelling it keeps the install sheet and installs nothing', async () => {
  await withPage({ commands: base }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('.install-sheet [data-sheet-go]');
    assert.equal(await page.textContent('[data-sheet-go]'), 'Buy $3.00');
    await page.click('[data-sheet-go]');
    await page.waitForSelector('.store-shade .ps-host .ps-card');
    assert.equal(await page.isDisabled('[data-sheet-go]'), true);
    assert.deepEqual(await named(bridge, 'purchase_sheet_for_install'), [{ token: listing.token }]);
    // Escape is the purchase sheet's: the install sheet stays with its token.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.ps-host'));
    assert.ok(await page.$('.install-sheet'));
    assert.deepEqual(await named(bridge, 'purchase_sheet_cancel'), [{ token: 'ps1' }]);
    assert.deepEqual(await named(bridge, 'apps_cancel'), []);
    assert.deepEqual(await named(bridge, 'apps_install'), []);
    await page.waitForFunction(() => document.activeElement?.matches('[data-sheet-go]') && !document.activeElement.disabled);
    // Now Escape closes the install sheet and gives its token back.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.store-shade'));
    assert.deepEqual(await named(bridge, 'apps_cancel'), [{ token: listing.token }]);
  });
});

test('a purchase that went through installs, one still pending does not, an owned app installs at once', async () => {
  for (const [commands, installs] of [
    [{ purchase_sheet_pay: { status: 'purchased', id: 'tally', purchaseId: 'p1' } }, true],
    [{ purchase_sheet_pay: { status: 'pending', id: 'tally', purchaseId: 'p2' } }, false],
    [{ purchase_sheet_for_install: { owned: true } }, true],
  ]) {
    await withPage({ commands: { ...base, ...commands } }, async (page, bridge) => {
      await mount(page);
      await page.click('.install-sheet [data-sheet-go]');
      if (!commands.purchase_sheet_for_install) {
        await page.fill('#psPassword', 'secret');
        await page.click('.ps-card button[type="submit"]');
      }
      if (installs) {
        await toastSays(page, 'Tally is installed. Open it from the store or the sidebar.');
        assert.deepEqual(await named(bridge, 'apps_install'), [{ token: listing.token, replace: false }]);
      } else {
        await page.waitForFunction(() => !document.querySelector('.ps-host'));
        assert.ok(await page.$('.install-sheet'));
        assert.equal(await page.isDisabled('[data-sheet-go]'), false);
        assert.deepEqual(await named(bridge, 'apps_install'), []);
      }
    });
  }
});

test('a purchase sheet that will not open is a passing notice, and the button works again', async () => {
  const commands = { ...base, purchase_sheet_for_install: '() => { throw new Error("this install sheet has closed"); }' };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    await page.click('.install-sheet [data-sheet-go]');
    await toastSays(page, 'this install sheet has closed');
    await page.waitForFunction(() => !document.querySelector('[data-sheet-go]').disabled);
    assert.deepEqual(await named(bridge, 'apps_install'), []);
  });
});
