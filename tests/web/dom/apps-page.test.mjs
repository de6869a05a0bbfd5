// The Apps page in a real page with stand-in commands: the Update button, the
// menu's second-click removals, folder tiles and agent tiles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mountScreen, toastSays } from './harness.mjs';

const apps = [
  { id: 'chess', name: 'Chess', origin: 'store', kind: 'game', build: 3, version: '1.0', entry: 'index.html', native_app: null },
  { id: 'helper', name: 'Helper', origin: 'store', kind: 'agent', build: 1, version: '1.0', native_app: null },
];
const base = {
  apps_list: apps,
  get_settings: { pinned_apps: [] },
  apps_local: [{ path: '/src/notes', shown: '~/src/notes', id: 'notes', name: 'Notes', running: false, zorv: false }],
  apps_updates: [{ id: 'chess', version: '1.1', build: 4, installed_build: 3, store: 'App Store' }],
  apps_cancel: null,
  apps_local_open: null,
};

const mount = (page) => mountScreen(page, '/screens/apps.js', 'viewApps', ['']);

test('Update installs the store build after a yes, drops the button and says so', async () => {
  const commands = {
    ...base,
    apps_prepare_update: { token: 't1', version: '1.1', more: ['camera'], key_change: null },
    apps_install: '(a) => { window.__installed = a; return null; }',
  };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    page.on('dialog', (d) => { assert.equal(d.message(), 'This version also asks for: camera. Your saved data stays.'); d.accept(); });
    await page.click('[data-update="chess"]');
    await toastSays(page, 'Chess is updated to 1.1. Your saved games and settings stayed.');
    assert.deepEqual(await page.evaluate(() => window.__installed), { token: 't1', replace: false });
    await page.waitForFunction(() => !document.querySelector('[data-update]'));
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'apps_cancel'));
  });
});

test('a no on the update question, or a failed install, cancels the token', async () => {
  for (const [answer, install, words] of [
    [false, null, null],
    [true, '() => { throw new Error("the disk is full"); }', "Couldn't update Chess: the disk is full"],
  ]) {
    const commands = { ...base, apps_prepare_update: { token: 't2', version: '1.1', more: [], key_change: { was: 'k' } } };
    if (install) commands.apps_install = install;
    await withPage({ commands }, async (page, bridge) => {
      await mount(page);
      page.on('dialog', (d) => (answer ? d.accept() : d.dismiss()));
      await page.click('[data-update="chess"]');
      if (words) await toastSays(page, words);
      await page.waitForFunction(() => document.querySelector('[data-update="chess"]')?.textContent === 'Update');
      const cancels = (await bridge.calls()).filter((c) => c.cmd === 'apps_cancel');
      assert.deepEqual(cancels.map((c) => c.args), [{ token: 't2' }]);
      if (install) assert.deepEqual((await bridge.calls()).find((c) => c.cmd === 'apps_install').args, { token: 't2', replace: true });
      else assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'apps_install'));
    });
  }
});

test('a folder tile runs its folder, and Remove from Local acts on the second click', async () => {
  await withPage({ commands: { ...base, apps_local_remove: null, apps_local_open: '(a) => { window.__opened = a; return null; }' } }, async (page, bridge) => {
    await mount(page);
    const tile = '[data-app="folder:/src/notes"]';
    await page.waitForSelector(`${tile} .tile-status`);
    assert.equal(await page.textContent(`${tile} .tile-status`), 'Run this folder');
    await page.click(`${tile} .tile-open`);
    const opened = await page.waitForFunction(() => window.__opened).then((h) => h.jsonValue());
    assert.deepEqual(opened, { path: '/src/notes', replace: false });
    await page.click(`${tile} .tile-more`);
    await page.click(`${tile} [data-local-remove]`);
    assert.equal(await page.textContent(`${tile} [data-local-remove]`), 'Remove from Local?');
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'apps_local_remove'));
    await page.click(`${tile} [data-local-remove]`);
    await toastSays(page, 'Notes is off this page. Its folder is where it was.');
  });
});

test('a redraw under an open menu leaves it open with its question asked', async () => {
  await withPage({ commands: { ...base, apps_local_remove: null } }, async (page) => {
    await mount(page);
    const tile = '[data-app="folder:/src/notes"]';
    // The page's first reads are all in: the update's button is the last to come.
    await page.waitForSelector('[data-update="chess"]');
    await page.click(`${tile} .tile-more`);
    await page.click(`${tile} [data-local-remove]`);
    assert.equal(await page.textContent(`${tile} [data-local-remove]`), 'Remove from Local?');
    await page.evaluate((t) => { window.__kept = document.querySelector(`${t} [data-local-remove]`); }, tile);
    // A change to another tile draws the page again, under the open menu.
    await page.evaluate(() => document.dispatchEvent(new CustomEvent('tamlix-app-badge', { detail: { id: 'chess', count: 3 } })));
    await page.waitForFunction(() => document.querySelector('[data-open="chess"] .tile-badge')?.textContent === '3');
    assert.ok(await page.evaluate((t) => window.__kept !== document.querySelector(`${t} [data-local-remove]`), tile),
      'the page was not drawn again');
    assert.ok(await page.isVisible(`${tile} [data-local-remove]`), 'the menu closed under the redraw');
    assert.equal(await page.textContent(`${tile} [data-local-remove]`), 'Remove from Local?');
    await page.click(`${tile} [data-local-remove]`);
    await toastSays(page, 'Notes is off this page. Its folder is where it was.');
  });
});

test('a tile menu closes with Escape or a press outside it, and no tooltip stands over its first item', async () => {
  await withPage({ commands: base }, async (page) => {
    await mount(page);
    const tile = '[data-app="folder:/src/notes"]';
    await page.waitForSelector(`${tile} .tile-more`);
    // The button says what it is to a screen reader; a tooltip would come up over the menu.
    assert.equal(await page.getAttribute(`${tile} .tile-more`, 'title'), null);
    assert.equal(await page.getAttribute(`${tile} .tile-more`, 'aria-label'), 'More for Notes');
    for (const close of ['Escape', 'outside']) {
      await page.click(`${tile} .tile-more`);
      await page.waitForSelector(`${tile} .tile-menu:not([hidden])`);
      if (close === 'Escape') await page.keyboard.press('Escape');
      else await page.mouse.click(5, 5);
      await page.waitForSelector(`${tile} .tile-menu[hidden]`, { state: 'attached' });
    }
    // A press inside the menu keeps it open.
    await page.click(`${tile} .tile-more`);
    await page.click(`${tile} [data-local-remove]`);
    assert.ok(await page.isVisible(`${tile} [data-local-remove]`));
  });
});

test('an agent without a page of its own is asked through the assistant', async () => {
  await withPage({ commands: base }, async (page, bridge) => {
    await mount(page);
    await page.click('[data-open="helper"]');
    await page.waitForFunction(() => location.hash === '#/dovrin');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('tamlix.dovrin.draft'))),
      { text: 'Ask the Helper agent: ', files: [] });
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'apps_open'));
  });
});

const withTheme = (page) => page.evaluate(() => {
  const l = document.createElement('link');
  l.rel = 'stylesheet';
  l.href = '/theme.css';
  document.head.append(l);
  return new Promise((r) => { l.onload = r; });
});

// The menu's box, and whether it opened the other way, after a click on the first tile's "···".
async function firstTileMenu(page) {
  const first = await page.evaluate(() => document.querySelector('.app-tile').dataset.app);
  await page.click(`[data-app="${first}"] .tile-more`, { force: true });
  return page.evaluate((id) => {
    const m = document.querySelector(`[data-app="${id}"] .tile-menu`);
    return { left: m.getBoundingClientRect().left, flip: m.classList.contains('flip') };
  }, first);
}

test('a menu near the left edge of the pane beside the sidebar opens the other way, never under the sidebar', async () => {
  await withPage({ commands: base }, async (page) => {
    await withTheme(page);
    await page.setViewportSize({ width: 900, height: 500 });
    // The page in a scrolling pane that starts where the sidebar ends, as in the main window.
    await mountScreen(page, '/screens/apps.js', 'viewApps', [''], 'margin-left: 260px; overflow: auto; height: 480px');
    await page.waitForSelector('[data-open="chess"]');
    const box = await firstTileMenu(page);
    assert.ok(box.flip && box.left >= 260, JSON.stringify(box));
  });
});

test('a new badge shows on its tile at once, and a menu near the left edge opens the other way', async () => {
  await withPage({ commands: base }, async (page) => {
    await withTheme(page);
    await page.setViewportSize({ width: 700, height: 500 });
    await mount(page);
    await page.waitForSelector('[data-open="chess"]');
    await page.evaluate(() => document.dispatchEvent(new CustomEvent('tamlix-app-badge', { detail: { id: 'chess', count: 150 } })));
    await page.waitForFunction(() => document.querySelector('[data-open="chess"] .tile-badge')?.textContent === '99+');
    assert.equal(await page.getAttribute('[data-open="chess"] .tile-badge', 'aria-label'), 'Chess: more than 99 new');
    const box = await firstTileMenu(page);
    assert.ok(box.flip && box.left >= 0, JSON.stringify(box));
  });
});

test('"/" and Control-F focus the search, Enter opens the first result, Escape clears then leaves', async () => {
  await withPage({ commands: base }, async (page) => {
    await mount(page);
    await page.waitForSelector('[data-open="chess"]');
    await page.keyboard.press('/');
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('apps-search')));
    await page.keyboard.type('che');
    assert.equal(await page.inputValue('.apps-search'), 'che', 'the "/" is not typed into the box');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Control+f');
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('apps-search')));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => location.hash === '#/app/chess');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('.apps-search'), '');
    await page.keyboard.press('Escape');
    assert.ok(await page.evaluate(() => !document.activeElement.classList.contains('apps-search')));
  });
});

test('opening a native app reads the list again 1,500 ms later, so its state shows', async () => {
  const commands = { ...base, apps_list: [...apps, { id: 'nat', name: 'Nat', origin: 'store', native_app: { running: false } }], apps_open: null };
  await withPage({ commands, clock: true }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('[data-open="nat"]');
    await page.click('[data-open="nat"]');
    const reads = async () => (await bridge.calls()).filter((c) => c.cmd === 'apps_list').length;
    assert.ok((await bridge.calls()).some((c) => c.cmd === 'apps_open' && c.args.id === 'nat'));
    const before = await reads();
    await page.clock.runFor(1400);
    assert.equal(await reads(), before);
    await page.clock.runFor(200);
    // the read is a command call: let the page's own tasks deliver it
    for (let i = 0; i < 50 && (await reads()) === before; i += 1) await page.clock.runFor(1);
    assert.equal(await reads(), before + 1);
  });
});

// An app of the owner's own, and the submission state with its stopped tries.
const pad = { id: 'pad', name: 'Pad', origin: 'local', kind: 'game', build: 2, version: '1.0', entry: 'index.html',
  native_app: null, submittable: true };
const submitState = (ids) => ({ submissions: [], stopped: ids.map((id) => ({ app: { id }, why: 'the intake is busy', content: false })) });
const notSent = '[data-app="pad"] .tile-status[data-not-sent="pad"]';

test('a Submit that stopped shows Not sent, which opens its sheet; Dismiss forgets it', async () => {
  const commands = { ...base, apps_list: [...apps, pad], submit_state: submitState(['pad', 'chess']),
    submit_forget_stopped: submitState(['chess']) };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector(notSent);
    assert.equal(await page.textContent(notSent), 'Not sent');
    assert.deepEqual((await bridge.calls()).find((c) => c.cmd === 'submit_state').args, { refresh: false });
    // Chess cannot be submitted: no Not sent under its name, and nothing in its menu to dismiss.
    assert.equal(await page.$('[data-not-sent="chess"]'), null);
    assert.equal(await page.$('[data-app="chess"] [data-dismiss-stopped="chess"]'), null);
    await page.click(notSent);
    await page.waitForSelector('.submit-shade');
    assert.equal((await bridge.calls()).find((c) => c.cmd === 'submit_prepare').args.id, 'pad');
    await page.click('[data-sheet="close"]');
    await page.waitForFunction(() => !document.querySelector('.submit-shade'));

    await page.click('[data-menu="pad"]');
    await page.click('[data-dismiss-stopped="pad"]');
    await page.waitForFunction(() => !document.querySelector('[data-not-sent="pad"]'));
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'submit_forget_stopped').map((c) => c.args), [{ id: 'pad' }]);
    assert.equal(await page.$('[data-dismiss-stopped="pad"]'), null);
  });
});

test('the stopped tries are read again when the submissions change, and a failing read leaves them as they were', async () => {
  const commands = { ...base, apps_list: [...apps, pad], submit_state: submitState([]) };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    const reads = async () => (await bridge.calls()).filter((c) => c.cmd === 'submit_state').length;
    await page.waitForSelector('[data-open="pad"]');
    assert.equal(await page.$(notSent), null);
    await bridge.setCommand('submit_state', submitState(['pad']));
    await bridge.emit('dovrin://submissions-changed', {});
    await page.waitForSelector(notSent);

    const before = await reads();
    await bridge.setCommand('submit_state', '() => { throw "the data folder cannot be read"; }');
    await bridge.emit('dovrin://submissions-changed', {});
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'submit_state').length > n, before);
    // The failed read's answer has come back: nothing about the tile changed.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await page.textContent(notSent), 'Not sent');

    // A Dismiss the core refuses says why and reads the state again.
    await bridge.setCommand('submit_forget_stopped', '() => { throw "apps/submit-stopped.json could not be written"; }');
    await bridge.setCommand('submit_state', submitState([]));
    await page.click('[data-menu="pad"]');
    await page.click('[data-dismiss-stopped="pad"]');
    await toastSays(page, 'apps/submit-stopped.json could not be written');
    await page.waitForFunction(() => !document.querySelector('[data-not-sent="pad"]'));
  });
});
