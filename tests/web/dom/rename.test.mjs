// The rename panel and the project menu in a real page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const settings = { hq_root: '/hq', theme: 'dark', name_overrides: {} };
const commands = {
  get_settings: '() => window.__disk || (window.__disk = ' + JSON.stringify(settings) + ')',
  set_settings: '(a) => { window.__disk = a.settings; return null; }',
  brains_offered: ['viviro'],
  request_rename: null,
  path_exists: true,
};

const row = { key: '/hq/p/alpha', path: '/hq/p/alpha', cellPath: '/hq/p/alpha', name: 'Alpha', registryName: 'Alpha', slug: 'alpha', renamed: false };

async function load(page) {
  await page.evaluate(async () => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    document.body.append(toast);
    window.rename = await import('/rename.js');
    await (await import('/store.js')).loadSettings();
  });
}

test('the panel near the right edge stays 8 px inside the window', async () => {
  await withPage({ commands }, async (page) => {
    await page.setViewportSize({ width: 800, height: 600 });
    await load(page);
    // The style sheet gives the panel its width; this page has none.
    await page.evaluate(() => {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync('.rename-panel { width: 300px; }');
      document.adoptedStyleSheets = [sheet];
    });
    await page.evaluate((p) => window.rename.openRenameEditor(p, { anchor: { x: 790, y: 590 } }), row);
    const box = await page.evaluate(() => {
      const r = document.querySelector('.rename-panel').getBoundingClientRect();
      return { right: r.right, bottom: r.bottom, anchored: document.querySelector('.rename-panel').classList.contains('anchored') };
    });
    assert.equal(box.anchored, true);
    assert.ok(Math.abs(box.right - 792) < 1, `right edge at ${box.right}`);
    assert.ok(Math.abs(box.bottom - 592) < 1, `bottom edge at ${box.bottom}`);
    assert.equal(await page.getAttribute('.rename-panel', 'aria-label'), 'Rename Alpha');
    assert.match(await page.textContent('.rename-note'), /the slug \(alpha\) stay as they are\.$/);
    assert.equal(await page.evaluate(() => document.activeElement.value), 'Alpha');
  });
});

test('an unchanged name closes without a save; a new one is requested and saved', async () => {
  await withPage({ commands }, async (page, bridge) => {
    await load(page);
    await page.evaluate((p) => {
      window.done = [];
      window.changed = 0;
      window.addEventListener('tamlix:projects-changed', () => window.changed++);
      window.rename.openRenameEditor(p, { anchor: null, onDone: (n) => window.done.push(n) });
    }, row);
    await page.fill('.rename-panel input', '  Alpha ');
    await page.keyboard.press('Enter');
    assert.equal(await page.$('#renameRoot'), null);
    const before = (await bridge.calls()).length;
    await page.evaluate((p) => window.rename.openRenameEditor(p, { onDone: (n) => window.done.push(n) }), row);
    await page.fill('.rename-panel input', 'Shiny');
    await page.click('.rename-panel button[type="submit"]');
    await page.waitForFunction(() => window.done.length === 1);
    const calls = (await bridge.calls()).slice(before).map((c) => c.cmd);
    // Every save looks again whether the HQ folder is there.
    assert.deepEqual(calls, ['request_rename', 'get_settings', 'set_settings', 'path_exists']);
    assert.deepEqual(await page.evaluate(() => window.__disk.name_overrides), { '/hq/p/alpha': 'Shiny' });
    assert.equal(await page.textContent('#toast'), 'Renamed to "Shiny" here — queued for the librarian in RENAME-REQUESTS.md');
    assert.equal(await page.evaluate(() => window.changed), 1);
    assert.equal(await page.$('#renameRoot'), null);
  });
});

test('a failed rename keeps the panel open with the button enabled again', async () => {
  await withPage({ commands: { ...commands, request_rename: '() => { throw "HQ is read-only"; }' } }, async (page) => {
    await load(page);
    await page.evaluate((p) => window.rename.openRenameEditor(p, {}), row);
    await page.fill('.rename-panel input', 'Other');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await page.textContent('#toast'), 'Rename failed: HQ is read-only');
    assert.equal(await page.isEnabled('.rename-panel button[type="submit"]'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#renameRoot'), null);
  });
});

test('the project menu opens, and Rename… moves to the panel at the same place', async () => {
  await withPage({ commands }, async (page) => {
    await load(page);
    await page.evaluate((p) => {
      window.opened = 0;
      window.rename.openProjectMenu(p, { x: 20, y: 30 }, { onOpen: () => window.opened++ });
    }, row);
    assert.equal(await page.getAttribute('.ctx-menu', 'role'), 'menu');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Open');
    await page.click('text=Rename…');
    assert.equal(await page.$('.ctx-menu'), null);
    assert.ok(await page.$('.rename-panel.anchored'));
    // The style sheet spreads the backdrop over the window; this page has none.
    await page.evaluate(() => Object.assign(document.getElementById('renameRoot').style, { position: 'fixed', inset: '0' }));
    await page.mouse.click(700, 500); // a press on the backdrop closes it
    assert.equal(await page.$('#renameRoot'), null);
    await page.evaluate((p) => window.rename.openProjectMenu({ ...p, path: '' }, { x: 5, y: 5 }, { onOpen: () => window.opened++ }), row);
    assert.equal(await page.isDisabled('text=Rename…'), true);
    await page.click('text=Open');
    assert.equal(await page.evaluate(() => window.opened), 1);
    await page.evaluate((p) => window.rename.openRenameEditor({ ...p, path: '' }), row);
    assert.equal(await page.textContent('#toast'), "This project has no path, so it can't be renamed here.");
    assert.equal(await page.$('#renameRoot'), null);
  });
});
