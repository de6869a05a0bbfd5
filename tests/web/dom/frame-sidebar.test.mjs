// The main window's page: sidebar, its poll, quick open, keys and events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';
import { project, hqCommands, opened, openedOnAClock, text } from './main-page-fixture.mjs';

test('the five-second poll redraws the sidebar, and leaves unchanged rows alone', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    await page.evaluate(() => { window.__oldLight = document.querySelector('#navTop .light'); });
    await bridge.setCommand('read_recent_projects', { window_days: 7, projects: [project('new', 'Fresh')] });
    await page.clock.runFor(5100);
    await page.waitForFunction(() => document.querySelectorAll('#nav .proj').length === 1);
    assert.equal(await text(page, '#nav .proj .tl'), 'Fresh');
    assert.equal(await page.evaluate(() => window.__oldLight === document.querySelector('#navTop .light')), true);
    // A change that counts never rebuilds the Overview, which holds input.
    await page.waitForSelector('#view .overview', { state: 'attached' });
    await page.evaluate(() => { window.__oldView = document.querySelector('#view .overview'); });
    await bridge.setCommand('read_status', { updated: 'later', teams: { eng: { state: 'working' } }, events: [] });
    const before = (await bridge.calls()).filter((c) => c.cmd === 'read_status').length;
    await page.clock.runFor(5100);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_status').length > n, before);
    await page.clock.runFor(200);
    assert.equal(await page.evaluate(() => window.__oldView === document.querySelector('#view .overview')), true);
  });
});

test('polls that change nothing leave the sidebar drawn; her light follows the board that changed', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    const herTitle = () => page.$eval('#navTop [data-nav="dovrin"] [title]', (e) => e.getAttribute('title'));
    assert.equal(await herTitle(), 'dovrin · working');
    const boards = async () => (await bridge.calls()).filter((c) => c.cmd === 'read_live_work').length;
    const quiet = await boards();
    await page.clock.runFor(5100);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_live_work').length > n, quiet);
    await page.clock.runFor(200);
    assert.equal(await herTitle(), 'dovrin · working');
    await bridge.setCommand('read_live_work', { rows: [], teams: { HQ: { working: false } }, projects: {}, checked_at: 2, disk_full: null });
    await page.clock.runFor(5100);
    await page.waitForFunction(() => document.querySelector('#navTop [data-nav="dovrin"] [title]')
      .getAttribute('title') === 'dovrin · quiet');
  });
});

test('her face follows the log through the poll, which reads its tail with its other reads', async () => {
  await withPage({ commands: hqCommands({ read_text_tail: '() => window.__tail ?? ""' }) }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    await page.evaluate(() => { location.hash = '#/dovrin'; });
    await page.clock.runFor(200);
    await page.waitForFunction(() => document.querySelector('[data-face]')?.dataset.face === 'idle');
    const tails = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'read_text_tail'));
    const before = (await tails()).length;
    await page.evaluate(() => { window.__tail = '## 2026-01-05 CREDITS EXHAUSTED on model=x'; });
    await page.clock.runFor(5100);
    await page.waitForFunction(() => document.querySelector('[data-face]').dataset.face === 'sad');
    const polled = (await tails()).slice(before);
    assert.ok(polled.length > 0 && polled.every((c) => c.together), 'the poll read the tail alone');
  });
});

test('a poll still waiting on a read that never answers is not joined by the next ones', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    // ORG.html became a file that never answers.
    await bridge.setCommand('read_org', '() => new Promise((answer) => { window.__answerOrg = () => answer(null); })');
    const orgReads = async () => (await bridge.calls()).filter((c) => c.cmd === 'read_org').length;
    const before = await orgReads();
    await page.clock.runFor(5100);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_org').length > n, before);
    const waiting = await orgReads();
    for (let i = 0; i < 4; i++) await page.clock.runFor(5100);
    await page.clock.runFor(200);
    assert.equal(await orgReads(), waiting, 'every five seconds another poll started beside the one still waiting');
    // Once it answers, the polls go on.
    await bridge.setCommand('read_org', null);
    await page.evaluate(() => window.__answerOrg());
    await page.clock.runFor(5100);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_org').length > n, waiting);
  });
});

test('Ctrl+K opens quick open; typing filters, Enter goes, Escape closes', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    await page.keyboard.press('Control+k');
    await page.waitForSelector('#qoInput');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'qoInput');
    assert.equal(await page.$$eval('#quickOpenRoot .results .item', (els) => els.length), 12);
    await page.keyboard.type('activ');
    assert.deepEqual(await page.$$eval('#quickOpenRoot .results .item .qo-label', (els) => els.map((e) => e.textContent)), ['Activity']);
    assert.equal(await page.$eval('#qoInput', (e) => e.value), 'activ');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => location.hash === '#/activity');
    assert.equal(await page.$eval('#quickOpenRoot', (e) => e.innerHTML), '');
    await page.click('#quickOpenBtn');
    await page.waitForSelector('#qoInput');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#quickOpenRoot', (e) => e.innerHTML), '');
  });
});

test('the core\'s navigate event moves the route; a toggle closes quick open', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    await bridge.emit('dovrin://navigate', { route: 'not-a-route' });
    await bridge.emit('dovrin://navigate', { route: '#/settings/folders' });
    await page.waitForFunction(() => location.hash === '#/settings/folders');
    await bridge.emit('dovrin://quick-open', {});
    await page.waitForSelector('#qoInput');
    await bridge.emit('dovrin://quick-open', { toggle: true });
    assert.equal(await page.$eval('#quickOpenRoot', (e) => e.innerHTML), '');
  });
});

test('her reply off her page counts as unread on the Dovrin row', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    const turn = { id: 't1', role: 'dovrin', ts: 5, text: 'done' };
    await bridge.emit('dovrin://transcript-appended', { turn });
    await bridge.emit('dovrin://transcript-appended', { turn });
    await bridge.emit('dovrin://transcript-appended', { turn: { id: 't2', role: 'owner', ts: 6 } });
    await page.waitForSelector('#navTop [data-nav="dovrin"] .nav-badge');
    assert.equal(await text(page, '#navTop [data-nav="dovrin"] .nav-badge'), '1');
  });
});

test('an HQ folder that appears later is found by the poll and by a settings save, without a restart', async () => {
  const commands = hqCommands({ path_exists: '() => !!window.__hqThere', set_settings: null });
  await withPage({ commands }, async (page, bridge) => {
    await page.clock.install({ time: new Date('2026-01-05T09:00:00Z') });
    await page.goto(bridge.url('/index.html#/queue'));
    await page.clock.runFor(200);
    await page.waitForSelector('.rootcard');
    // Still missing: the card stays, and the HQ's own files are never read.
    await page.clock.runFor(5100);
    await page.clock.runFor(200);
    assert.equal(await page.$$eval('.rootcard', (els) => els.length), 1);
    assert.equal((await bridge.calls()).some((c) => c.cmd === 'read_queue'), false);
    // Made by hand (or restored, or a disk mounted): the next tick shows the screen.
    await page.evaluate(() => { window.__hqThere = true; });
    await page.clock.runFor(5100);
    await page.waitForFunction(() => !document.querySelector('.rootcard') && document.querySelector('#crumb').textContent.includes('queue'));
    assert.ok((await bridge.calls()).some((c) => c.cmd === 'read_queue'));
    // Gone again and back through a settings save: the store knows at once, with no poll between.
    await page.evaluate(() => { window.__hqThere = false; });
    await page.clock.runFor(5100);
    await page.waitForSelector('.rootcard');
    await page.evaluate(() => { window.__hqThere = true; });
    const known = await page.evaluate(async () => {
      const store = await import('/store.js');
      await store.saveSettings({ ...store.Store.settings, theme: 'light' });
      return store.Store.hqRootExists;
    });
    assert.equal(known, true);
  });
});

test('only Control+1, 3 and 4 of the number keys are taken', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    const taken = await page.evaluate(() => ['1', '2', '3', '4', '5'].map((key) => {
      const e = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    }));
    assert.deepEqual(taken, [true, false, true, true, false]);
    await page.waitForFunction(() => location.hash === '#/activity');
  });
});

test('right-click on a known project row opens its menu; Open goes to the project', async () => {
  const registry = [{
    heading: 'Projects', locked: false,
    rows: [{ columns: { Name: 'Game', Path: '/work/game' }, live_path: null, path_exists: true, build_log: null }],
  }];
  await withPage({ commands: hqCommands({ read_registry: registry }) }, async (page, bridge) => {
    await opened(page, bridge);
    const plain = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 20 });
      document.querySelector('#nav .proj[data-proj="side"] a').dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(plain, false);
    await page.click('#nav .proj[data-proj="game"] a', { button: 'right' });
    await page.waitForSelector('.ctx-menu');
    assert.equal(await text(page, '.ctx-menu button:first-child'), 'Open');
    await page.locator('.ctx-menu [role="menuitem"]', { hasText: 'Open' }).click();
    await page.waitForFunction(() => location.hash === '#/projects/game');
  });
});

test('her chime asks the popup only for a finished turn off her page', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    const asked = async () => (await bridge.calls()).filter((c) => c.cmd === 'popup_state').length;
    await bridge.emit('dovrin://turn-ended', { outcome: 'cancelled' });
    assert.equal(await asked(), 0);
    // The finished turn's ask comes after any the cancelled one made, so one
    // ask in all means the cancelled turn made none.
    await bridge.emit('dovrin://turn-ended', { outcome: 'done' });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'popup_state'));
    assert.equal(await asked(), 1);
  });
});

test('a focused project link keeps the focus on its replacement when the list is rewritten', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    await page.focus('#nav .proj[data-proj="side"] a');
    const old = await page.evaluateHandle(() => document.activeElement);
    await bridge.setCommand('read_recent_projects', { window_days: 3, projects: [project('side', 'side'), project('x', 'X')] });
    await page.clock.runFor(5100);
    await page.waitForFunction(() => document.querySelector('#nav .group-label').title.includes('last 3 days'));
    assert.equal(await page.evaluate((o) => o.isConnected, old), false);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '#/projects/side');
  });
});
