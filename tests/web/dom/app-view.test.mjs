// The page of one app in a real page with stand-in commands: a waiting build
// from the owner's folder, and switching between the folder's and the store's copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mountScreen, toastSays } from './harness.mjs';

const base = {
  apps_list: [{ id: 'chess', name: 'Chess', entry: 'index.html' }],
  apps_view_show: { name: 'Chess', background: '#101010' },
  apps_view_hide: null,
  apps_view_bounds: null,
  apps_local_waiting: false,
  apps_copies: { folder: '/src/chess', folder_shown: '~/src/chess', running: 'store', store_name: 'App Store' },
  apps_cancel: null,
};

const mount = (page) => mountScreen(page, '/screens/app-view.js', 'viewApp', ['chess', null], 'height: 400px');

test('Load new build shows while a build waits and loads it on a click', async () => {
  const commands = { ...base, apps_local_waiting: true, apps_local_load_build: true };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('.av-load-build:not([hidden])');
    await page.click('.av-load-build');
    await toastSays(page, 'Loaded the new build.');
    assert.ok(await page.isHidden('.av-load-build'));
    await bridge.emit('dovrin://app-build-waiting', { id: 'chess', waiting: true });
    await page.waitForSelector('.av-load-build:not([hidden])');
    await bridge.emit('dovrin://app-build-waiting', { id: 'other', waiting: false });
    await bridge.emit('dovrin://app-build-waiting', { id: 'chess', waiting: false });
    await page.waitForSelector('.av-load-build', { state: 'hidden' });
  });
  const failing = { ...base, apps_local_waiting: true, apps_local_load_build: '() => { throw new Error("the build folder is empty"); }' };
  await withPage({ commands: failing }, async (page) => {
    await mount(page);
    await page.click('.av-load-build');
    await toastSays(page, "The new build didn't load; you're still on the one you had: the build folder is empty");
    assert.ok(await page.isVisible('.av-load-build'));
  });
});

test('the copy switcher runs the folder copy again, and refuses a store copy that cannot take its place', async () => {
  await withPage({ commands: { ...base, apps_local_open: null } }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('.av-copies');
    await page.selectOption('.av-copies', 'folder');
    await toastSays(page, "Back to your folder's copy (~/src/chess).");
    const calls = await bridge.calls();
    assert.deepEqual(calls.find((c) => c.cmd === 'apps_local_open').args, { path: '/src/chess', replace: true });
    assert.ok(calls.some((c) => c.cmd === 'apps_view_hide' && c.args.close === true));
  });
  const commands = { ...base, apps_copies: { ...base.apps_copies, running: 'folder' },
    apps_prepare: { token: 't9', name: 'Chess', replaces_folder: false } };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('.av-copies');
    await page.selectOption('.av-copies', 'store');
    await toastSays(page, "Couldn't switch: the App Store's copy can't take this one's place here; get it from the App Store");
    const calls = await bridge.calls();
    assert.deepEqual(calls.filter((c) => c.cmd === 'apps_cancel').map((c) => c.args), [{ token: 't9' }]);
    assert.ok(!calls.some((c) => c.cmd === 'apps_install' || (c.cmd === 'apps_view_hide' && c.args.close === true)));
    // the page is drawn anew with its switcher
    await page.waitForSelector('.av-copies');
  });
});
