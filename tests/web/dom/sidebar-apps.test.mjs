// The sidebar's Apps rows from the installed list the App Store page keeps:
// the count and the badges of the apps not pinned, the pinned apps in pin
// order, and both drawn again when an app's badge or the list changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mainPageCommands } from './harness.mjs';

const app = (id, name, badge) => ({ id, name, badge, entry: 'app/index.html', native_app: null, origin: 'store', icon_url: '' });

test('the Apps row counts the installed apps and sums the badges the pins do not show', async () => {
  const commands = mainPageCommands({
    get_settings: { hq_root: '/hq', theme: 'dark', style: 'glass', name_overrides: {}, pinned_apps: ['notes', 'gone', 'chess'] },
    apps_list: [app('chess', 'Chess', 2), app('notes', 'Notes <b>', 1), app('maps', 'Maps', 4)],
  });
  await withPage({ commands }, async (page, bridge) => {
    await page.goto(bridge.url('/index.html'));
    await page.waitForSelector('#navTop [data-nav="apps"] .nav-count');
    const row = () => page.$eval('#navTop [data-nav="apps"]', (e) => ({
      count: e.querySelector('.nav-count').textContent,
      badge: e.querySelector('.nav-badge') ? e.querySelector('.nav-badge').textContent : '',
    }));
    assert.deepEqual(await row(), { count: '3', badge: '4' });
    const pins = () => page.$$eval('#navTop .item.pin', (els) => els.map((e) => [e.dataset.pin, e.querySelector('.pin-name').textContent]));
    assert.deepEqual(await pins(), [['notes', 'Notes <b>'], ['chess', 'Chess']], 'an uninstalled pin is not drawn');

    await bridge.emit('dovrin://app-badge', { id: 'maps', count: 150 });
    await page.waitForFunction(() => document.querySelector('#navTop [data-nav="apps"] .nav-badge')?.textContent === '99+');

    await bridge.setCommand('apps_list', [app('chess', 'Chess', 0)]);
    await bridge.emit('dovrin://apps-changed', { apps: [] });
    await page.waitForFunction(() => document.querySelector('#navTop [data-nav="apps"] .nav-count')?.textContent === '1');
    assert.deepEqual(await pins(), [['chess', 'Chess']]);
    await bridge.setCommand('apps_list', []);
    await bridge.emit('dovrin://apps-changed', { apps: [] });
    await page.waitForFunction(() => !document.querySelector('#navTop [data-nav="apps"]'));
    assert.deepEqual(await pins(), []);
  });
});
