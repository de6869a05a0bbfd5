// The install sheet on the App Store page with stand-in commands: a pending
// app is prepared and shown, Escape gives its token back once, the button
// installs with replace only for a key change, a refusal says so, a paid app
// is bought first; the Installed sheet installs a chosen file, and the
// which-copy sheet switches between his folder's copy and a store's.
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

// The page with the main window's title bar, where the Installed button goes.
const mountWithBar = async (page) => {
  await page.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', '<div class="titlebar"><div class="tools"><span id="clock"></span></div></div>');
  });
  await mount(page);
};
const apps = [
  { id: 'pad', name: 'Pad', version: '1.0.0', build: 1, origin: 'store', from_store: 'App Store', entry: 'app/index.html', source: 'catalog' },
  { id: 'mine', name: 'Mine', version: '0.1.0', build: 1, origin: 'local', entry: 'app/index.html', source: 'folder' },
];
const installedBase = { ...base, apps_take_pending: null, apps_list: apps };

test('the Installed button counts the store apps and its sheet lists them, each to open or uninstall', async () => {
  const commands = {
    ...installedBase,
    apps_uninstall: '() => { window.__list.splice(0, 1); return null; }',
    apps_list: '() => window.__list || (window.__list = ' + JSON.stringify(apps) + ')',
  };
  await withPage({ commands }, async (page, bridge) => {
    await mountWithBar(page);
    await page.waitForFunction(() => document.querySelector('.titlebar .tools [data-installed-count]')?.textContent === '1');
    await page.click('[data-store-installed]');
    await page.waitForSelector('.installed-sheet');
    assert.deepEqual(await page.$$eval('.installed-row', (rows) => rows.map((r) => r.dataset.app)), ['pad'],
      'an app run from his folder is not a store app');
    // The first click asks, the second uninstalls.
    await page.click('[data-uninstall="pad"]');
    assert.equal(await page.textContent('[data-uninstall="pad"]'), 'Uninstall?');
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'apps_uninstall'));
    await page.click('[data-uninstall="pad"]');
    await toastSays(page, 'Pad is uninstalled. What you bought is kept.');
    await page.waitForSelector('.installed-sheet [data-installed-none]');
    assert.equal(await page.textContent('[data-installed-count]'), '');
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'apps_uninstall').map((c) => c.args), [{ id: 'pad' }]);
  });
});

test('Install from a file reads Checking until the chooser answers, then shows the sheet, nothing, or why not', async () => {
  const fileListing = { ...listing, source: 'file', trust: '' };
  for (const [answer, expect] of [
    [`() => new Promise((r) => { window.__pick = () => r(${JSON.stringify(fileListing)}); })`, 'sheet'],
    ['() => new Promise((r) => { window.__pick = () => r(null); })', 'nothing'],
    ['() => new Promise((_, no) => { window.__pick = () => no(new Error("the package has no manifest.json")); })', 'toast'],
  ]) {
    await withPage({ commands: { ...installedBase, apps_pick_file: answer } }, async (page, bridge) => {
      await mountWithBar(page);
      await page.click('[data-store-installed]');
      await page.click('.installed-sheet [data-pick-file]');
      await page.waitForFunction(() => typeof window.__pick === 'function');
      assert.equal(await page.textContent('[data-pick-file]'), 'Checking\u2026');
      assert.equal(await page.isDisabled('[data-pick-file]'), true);
      await page.evaluate(() => window.__pick());
      if (expect === 'sheet') {
        await page.waitForSelector('.install-sheet [data-sheet-go]');
        assert.ok((await page.textContent('.install-sheet')).includes('From a file you chose.'));
        assert.equal(await page.$('.installed-sheet'), null);
        await page.click('.install-sheet [data-sheet-cancel]');
        await page.waitForFunction(() => !document.querySelector('.store-shade'));
        assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'apps_cancel').map((c) => c.args), [{ token: listing.token }]);
      } else if (expect === 'nothing') {
        await page.waitForFunction(() => document.querySelector('[data-pick-file]')?.textContent === 'Install from a file\u2026');
        assert.equal(await page.isDisabled('[data-pick-file]'), false);
        assert.equal(await page.$('.install-sheet'), null);
      } else {
        await toastSays(page, "That file isn't an app Tamlix can install: the package has no manifest.json");
      }
    });
  }
});

// His own app, run from his folder or from Acme's copy, as apps_copies answers.
const copies = (running) => ({
  running, folder: '/home/o/Apps/mine', folder_shown: '~/Apps/mine', folder_version: '0.2.0',
  store_version: '0.1.0', store_build: 1, store_name: 'Acme',
});
const openCopies = async (page) => {
  await mountWithBar(page);
  await page.click('[data-store-installed]');
  await page.click('.installed-sheet [data-copies="mine"]');
  await page.waitForSelector('.copies-sheet');
};

test('the which-copy sheet puts the store copy in the folder copy\'s place, or refuses and gives the token back', async () => {
  const storeCopy = { ...listing, id: 'mine', name: 'Mine', replaces_folder: '~/Apps/mine', replaces_store: 'Acme' };
  for (const [prepared, outcome] of [
    [storeCopy, { replace: false }],
    [{ ...storeCopy, key_change: { was: 'a', now: 'b', had_from: 'a file', had_version: '0.1.0', had_publisher: '', store_vouched: true } },
      { replace: true }],
    [{ ...storeCopy, replaces_folder: null }, { refused: "Acme's copy can't take your folder's place here" }],
  ]) {
    const commands = {
      ...installedBase,
      apps_copies: '({ id }) => (id === "mine" ? ' + JSON.stringify(copies('folder')) + ' : null)',
      apps_prepare: prepared,
      apps_install: { id: 'mine', name: 'Mine', version: '0.1.0', build: 1, origin: 'store', entry: 'app/index.html' },
    };
    await withPage({ commands }, async (page, bridge) => {
      await openCopies(page);
      assert.equal(await page.isDisabled('[data-copy-go]'), true, 'the copy that runs is not chosen again');
      assert.ok((await page.textContent('.copies-sheet')).includes('Your folder 0.2.0'));
      await page.check('.copies-sheet input[value="store"]');
      assert.equal(await page.textContent('[data-copy-go]'), 'Use Acme copy');
      await page.click('[data-copy-go]');
      const calls = () => bridge.calls().then((all) => all.filter((c) => ['apps_install', 'apps_cancel'].includes(c.cmd)));
      if (outcome.refused) {
        await page.waitForFunction((w) => document.querySelector('[data-copy-error]')?.textContent === w, outcome.refused);
        assert.deepEqual(await calls(), [{ cmd: 'apps_cancel', args: { token: listing.token } }]);
        assert.ok(await page.$('.copies-sheet'), 'the sheet stays to say why');
      } else {
        await toastSays(page, "Mine now runs Acme's copy.");
        await page.waitForFunction(() => !document.querySelector('.store-shade'));
        assert.deepEqual(await calls(), [{ cmd: 'apps_install', args: { token: listing.token, replace: outcome.replace } }]);
      }
    });
  }
});

test('the which-copy sheet puts his folder\'s copy back, and closing it holds no install', async () => {
  const commands = {
    ...installedBase,
    apps_list: [{ ...apps[1], origin: 'store', from_store: 'Acme', source: 'catalog' }],
    apps_copies: copies('store'),
    apps_local_open: '() => "mine"',
  };
  await withPage({ commands }, async (page, bridge) => {
    await openCopies(page);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.store-shade'));
    assert.ok(!(await bridge.calls()).some((c) => ['apps_prepare', 'apps_cancel', 'apps_install'].includes(c.cmd)));
    await page.click('[data-store-installed]');
    await page.click('.installed-sheet [data-copies="mine"]');
    await page.check('.copies-sheet input[value="folder"]');
    assert.equal(await page.textContent('[data-copy-go]'), "Use your folder's copy");
    await page.click('[data-copy-go]');
    await toastSays(page, "Back to your folder's copy (~/Apps/mine).");
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'apps_local_open').map((c) => c.args),
      [{ path: '/home/o/Apps/mine', replace: true }]);
  });
});

test('a sheet another replaces gives its token back and hears no later key; leaving the page only takes it off', async () => {
  const commands = { ...base, apps_take_pending: '() => ((window.__next = (window.__next || 0) + 1) <= 2 ? "pad" : null)' };
  await withPage({ commands }, async (page, bridge) => {
    const cancels = async (n) => {
      const calls = await bridge.waitForCall('apps_cancel', n);
      assert.equal(calls.filter((c) => c.cmd === 'apps_cancel').length, n);
    };
    await mount(page);
    await page.waitForSelector('.install-sheet');
    // The assistant hands over another app while the first sheet is open.
    await bridge.emit('dovrin://app-get', {});
    await page.waitForFunction(() => window.__next === 2);
    await cancels(1);
    assert.equal(await page.$$eval('.store-shade', (n) => n.length), 1);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.store-shade'));
    await cancels(2);

    await page.evaluate(() => { window.__next = 0; });
    await bridge.emit('dovrin://app-get', {});
    await page.waitForSelector('.install-sheet');
    await page.evaluate(async () => (await import('/screens/appstore.js')).leaveAppStore());
    assert.equal(await page.$('.store-shade'), null, 'no empty shade is left over the next page');
    // The key is handled before the press returns: a sheet still listening
    // would have given its token back by now.
    await page.keyboard.press('Escape');
    await cancels(2);
  });
});

// A paid app not yet his: its button buys first on the purchase sheet drawn
// over the install sheet, and only a purchase that went through installs.
const paid = { ...listing, id: 'tally', name: 'Tally', publisher: 'Tally Ltd', version: '2.0.0', build: 3, price: '$3.00' };
const quote = {
  token: 'ps1', app_id: 'tally', app_name: 'Tally', icon: null, title: 'Tally', description: '', kind: 'App',
  price: '$3.00', terms: '', seller: 'Tally Ltd', account: 'ana@example.com', test: false, method: 'password',
  card: 'Visa \u2022\u2022\u2022\u2022 4242', wallet: true, test_card: false, local: false,
};
const paidBase = {
  ...base,
  apps_take_pending: '() => "tally"',
  apps_prepare: paid,
  apps_install: { id: 'tally', name: 'Tally', version: '2.0.0', build: 3, entry: 'app/index.html', origin: 'store' },
  purchase_sheet_for_install: { quote },
  purchase_sheet_cancel: null,
};
const named = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);

test('only a paid app not yet his, not here and not his folder\'s, is bought first', async () => {
  await withPage({ commands: { apps_list: [] } }, async (page) => {
    const cases = await page.evaluate(async (l) => {
      const m = await import('/screens/appstore.js');
      return [
        m.mustBuy(l), m.mustBuy({ ...l, price: 'Free' }), m.mustBuy({ ...l, owned: true }),
        m.mustBuy({ ...l, installed_build: 2 }), m.mustBuy({ ...l, replaces_folder: '~/Apps/tally' }), m.mustBuy({ ...l, price: '' }),
      ];
    }, paid);
    assert.deepEqual(cases, [true, false, false, false, false, false]);
  });
});

test('Buy shows the purchase sheet over the install sheet; cancelling it keeps the install sheet and installs nothing', async () => {
  await withPage({ commands: paidBase }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('.install-sheet [data-sheet-go]');
    assert.equal(await page.textContent('[data-sheet-go]'), 'Buy $3.00');
    await page.click('[data-sheet-go]');
    await page.waitForSelector('.store-shade .ps-host .ps-card');
    assert.equal(await page.isDisabled('[data-sheet-go]'), true);
    assert.deepEqual(await named(bridge, 'purchase_sheet_for_install'), [{ token: paid.token }]);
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
    assert.deepEqual(await named(bridge, 'apps_cancel'), [{ token: paid.token }]);
  });
});

test('a purchase that went through installs, one still pending does not, an owned app installs at once', async () => {
  for (const [commands, installs] of [
    [{ purchase_sheet_pay: { status: 'purchased', id: 'tally', purchaseId: 'p1' } }, true],
    [{ purchase_sheet_pay: { status: 'pending', id: 'tally', purchaseId: 'p2' } }, false],
    [{ purchase_sheet_for_install: { owned: true } }, true],
  ]) {
    await withPage({ commands: { ...paidBase, ...commands } }, async (page, bridge) => {
      await mount(page);
      await page.click('.install-sheet [data-sheet-go]');
      if (!commands.purchase_sheet_for_install) {
        await page.fill('#psPassword', 'secret');
        await page.click('.ps-card button[type="submit"]');
      }
      if (installs) {
        await toastSays(page, 'Tally is installed. Open it from the store or the sidebar.');
        assert.deepEqual(await named(bridge, 'apps_install'), [{ token: paid.token, replace: false }]);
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
  const commands = { ...paidBase, purchase_sheet_for_install: '() => { throw new Error("this install sheet has closed"); }' };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    await page.click('.install-sheet [data-sheet-go]');
    await toastSays(page, 'this install sheet has closed');
    await page.waitForFunction(() => !document.querySelector('[data-sheet-go]').disabled);
    assert.deepEqual(await named(bridge, 'apps_install'), []);
  });
});
