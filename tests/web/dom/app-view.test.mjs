// The page of one app in a real page with stand-in commands: a waiting build
// from the owner's folder, switching between the folder's and the store's
// copy, and its submit button with the state of its latest submission.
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

const own = { id: 'chess', name: 'Chess', entry: 'index.html', version: '1.2', submittable: true, submit_update: '1.1' };
const sent = (...rows) => ({ stopped: [], submissions: rows });

test("the bar's submit button opens the Submit sheet, and its chip shows the latest submission", async () => {
  const commands = { ...base, apps_list: [own, { id: 'pad', name: 'Pad' }],
    submit_state: sent({ app: { id: 'pad' }, state: 'rejected', message: 'Not this one.' },
      { app: { id: 'chess' }, state: 'changes-requested', message: 'The clock runs on after a win.' },
      { app: { id: 'chess' }, state: 'approved', live: { at: '2026-01-01' } }) };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('.av-chip');
    assert.equal(await page.textContent('.av-chip'), 'Changes needed');
    assert.equal(await page.getAttribute('.av-chip', 'title'), 'The clock runs on after a win.');
    assert.equal(await page.textContent('.av-submit'), 'Submit update\u2026');
    assert.equal(await page.getAttribute('.av-submit', 'title'), 'send version 1.2 for review as an update (1.1 was sent before)');
    assert.deepEqual((await bridge.calls()).find((c) => c.cmd === 'submit_state').args, { refresh: false });

    // After a send the chip and the button's words are drawn again.
    await bridge.setCommand('apps_list', [{ ...own, submit_update: '1.2' }]);
    await bridge.setCommand('submit_state', sent({ app: { id: 'chess' }, state: 'approved', live: { at: '2026-02-01' } }));
    await bridge.emit('dovrin://submissions-changed', {});
    await page.waitForFunction(() => document.querySelector('.av-chip')?.textContent === 'Live');
    assert.equal(await page.getAttribute('.av-chip', 'title'), null);
    assert.equal(await page.getAttribute('.av-submit', 'title'), 'send this version for review as an update');

    // A failing read leaves the chip as it was.
    const reads = async () => (await bridge.calls()).filter((c) => c.cmd === 'submit_state').length;
    const before = await reads();
    await bridge.setCommand('submit_state', '() => { throw "the data folder cannot be read"; }');
    await bridge.emit('dovrin://submissions-changed', {});
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'submit_state').length > n, before);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await page.textContent('.av-chip'), 'Live');

    await page.click('.av-submit');
    await page.waitForSelector('.submit-shade');
    assert.equal((await bridge.calls()).find((c) => c.cmd === 'submit_prepare').args.id, 'chess');
  });
});

test('an app that cannot be submitted, or was never sent, has no chip', async () => {
  for (const [entry, state, button] of [
    [{ ...own, submittable: false }, sent({ app: { id: 'chess' }, state: 'in-review' }), false],
    [{ ...own, submit_update: null }, sent({ app: { id: 'pad' }, state: 'in-review' }), true],
  ]) {
    await withPage({ commands: { ...base, apps_list: [entry], submit_state: state } }, async (page, bridge) => {
      await mount(page);
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'submit_state'));
      if (button) {
        await page.waitForSelector('.av-submit');
        assert.equal(await page.textContent('.av-submit'), 'Submit\u2026');
      }
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert.equal(await page.$('.av-chip'), null);
      assert.equal(!!(await page.$('.av-submit')), button);
      assert.deepEqual(bridge.errors(), []);
    });
  }
});

test("the bar's Share privately opens the share sheet for an app that may be shared, and only then", async () => {
  for (const [entry, shown] of [[{ ...own, shareable: true }, true], [{ ...own, shareable: false }, false]]) {
    const commands = { ...base, apps_list: [entry], submit_state: sent(), share_info: { name: 'Chess', version: '1.2' } };
    await withPage({ commands }, async (page, bridge) => {
      await mount(page);
      await page.waitForSelector('.av-submit');
      if (!shown) {
        assert.equal(await page.$('.av-share'), null);
        return;
      }
      await page.waitForSelector('.av-share');
      assert.equal(await page.textContent('.av-share'), 'Share privately');
      assert.equal(await page.getAttribute('.av-share', 'title'), 'send it to a few people you pick');
      await page.click('.av-share');
      await page.waitForSelector('.share-shade');
      assert.deepEqual((await bridge.calls()).find((c) => c.cmd === 'share_info').args, { id: 'chess' });
    });
  }
});

test('a view the core ended comes back only once the main window is in front of him again', async () => {
  const commands = { ...base, main_in_front: false };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    // A stage with room for the view (the page's style sheet is not loaded here).
    await page.evaluate(() => { document.querySelector('.av-stage').style.cssText = 'width: 600px; height: 300px'; });
    await page.waitForFunction(() => window.__calls.map((c) => c.cmd)
      .filter((c) => c === 'apps_view_show' || c === 'apps_view_hide').at(-1) === 'apps_view_show');
    const shows = async () => (await bridge.calls()).filter((c) => c.cmd === 'apps_view_show').length;
    const before = await shows();
    await bridge.emit('dovrin://app-view-ended', { id: 'chess' });
    // The window got the focus back, but something else still covers it.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await bridge.waitForCall('main_in_front');
    await bridge.emit('dovrin://main-window-back', null);
    await bridge.waitForCall('main_in_front', 2);
    assert.equal(await shows(), before, 'the ended view was made anew behind a window he does not see');
    await bridge.setCommand('main_in_front', true);
    await bridge.emit('dovrin://main-window-back', null);
    await bridge.waitForCall('apps_view_show', before + 1);
    assert.equal(await shows(), before + 1);
  });
});
