// Settings → Storage in a page: measured only when its pane shows, rows by
// group, Free up space sends the ticked ids and says what went.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const SETTINGS = { hq_root: '/home/o/HQ', tamlix_root: '', theme: 'dark', style: 'glass' };
const item = (id, group, what, bytes, ticked, idle) => ({ id, group, what, why: `why ${id}`, path: `/x/${id}`, bytes, idle_days: idle, safe: true, ticked });
const REPORT = {
  free: 12_000_000_000, total: 256_000_000_000, low: true, early: true, can_free: 0, app_bytes: 300_000_000, partial: true,
  items: [
    item('a', 'cache', "npm's download <b>cache</b>", 25_400_000_000, true, 3),
    item('b', 'build', 'node_modules in web', 450_000_000, true, 1),
    item('c', 'tamlix', "Tamlix's Python download cache", 2_000_000, false, 0),
  ],
};

const commands = (extra = {}) => ({
  get_settings: SETTINGS,
  set_settings: null,
  storage_scan: REPORT,
  storage_free: { removed: 1, freed: 450_000_000, left: ["npm's download <b>cache</b>"] },
  ...extra,
});

async function mount(page, hash) {
  await page.evaluate(async (h) => {
    history.replaceState(null, '', h);
    const m = await import('/screens/settings.js');
    const store = await import('/store.js');
    await store.loadSettings();
    document.body.insertAdjacentHTML('beforeend', '<main id="view"></main><div id="toast"></div>');
    const view = document.getElementById('view');
    view.innerHTML = m.viewSettings();
    m.wireSettings(view, () => {});
  }, hash);
  await page.waitForSelector('#view .settings-screen[data-ready]');
}

const scans = async (bridge) => (await bridge.calls()).filter((c) => c.cmd === 'storage_scan').length;

test('the disk and its rebuildable folders, measured once the pane shows', async () => {
  await withPage({ commands: commands({ get_settings: SETTINGS }) }, async (page, bridge) => {
    await mount(page, '#/settings/general');
    assert.equal(await scans(bridge), 0, 'measured before the pane showed');
    await page.click('[data-settings-group="storage"]');
    await page.waitForSelector('.storage-item');
    assert.equal(await page.$eval('.storage-disk', (e) => e.textContent), "12 GB free of 256 GB. Running low. Tamlix's own folder takes 0.3 GB.");
    const heads = await page.$$eval('#settings-storage .subhead', (els) => els.map((e) => e.textContent));
    assert.deepEqual(heads, ['In your projects', 'Download caches', "Tamlix's own"]);
    const rows = await page.$$eval('.storage-item label', (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, [
      ' 0.5 GB node_modules in web, last used 1 day ago',
      " 25 GB npm's download <b>cache</b>, last used 3 days ago",
      " 2 MB Tamlix's Python download cache, in use today",
    ]);
    assert.ok((await page.textContent('#settings-storage')).includes('HQ is big: this is what the first part of it holds.'));
    assert.equal(await page.textContent('#storageFree'), 'Free up space (26 GB)');
    // Showing the pane again measures nothing more.
    await page.click('[data-settings-group="general"]');
    await page.click('[data-settings-group="storage"]');
    assert.equal(await scans(bridge), 1);
  });
});

test('Free up space sends the ticked ids, then measures again and says what went', async () => {
  await withPage({ commands: commands({ get_settings: SETTINGS }) }, async (page, bridge) => {
    await mount(page, '#/settings/storage');
    await page.waitForSelector('.storage-item');
    await page.click('input[data-storage-id="c"]');
    await page.click('input[data-storage-id="a"]');
    assert.equal(await page.textContent('#storageFree'), 'Free up space (0.5 GB)');
    await bridge.setCommand('storage_scan', { ...REPORT, items: [], partial: false, low: false, early: false });
    await page.click('#storageFree');
    await page.waitForFunction(() => document.querySelector('#storageStatus').textContent !== '');
    const free = (await bridge.calls()).filter((c) => c.cmd === 'storage_free');
    assert.deepEqual(free.map((c) => c.args), [{ ids: ['b', 'c'] }]);
    assert.equal(await page.textContent('#storageStatus'), "Freed 0.5 GB: 1 folder removed. 1 could not go now (in use or changed): npm's download <b>cache</b>");
    assert.equal(await page.textContent('#toast'), 'Freed 0.5 GB');
    assert.ok((await page.textContent('#settings-storage')).includes('Nothing rebuildable worth removing right now.'));
    assert.equal(await scans(bridge), 2);
  });
});
