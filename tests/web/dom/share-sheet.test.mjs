// The private share sheet in a real page with stand-in commands, opened from
// the Apps page's tile menu as the owner opens it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mountScreen, withPage } from './harness.mjs';

const commands = {
  apps_list: [{ id: 'pad', name: 'Pad', origin: 'local', kind: 'tool', build: 2, version: '1.0', entry: 'index.html',
    native_app: null, shareable: true }],
  get_settings: { pinned_apps: [] },
  apps_local: [],
  apps_updates: [],
  share_info: { id: 'pad', name: 'Pad', version: '1.0', build: 2, shareable: true, why: null, people: [], cap: 25,
    max_days: 365, submittable: false, submit_to: 'App Store' },
  share_create: `(a) => a.people.length === 1 && a.people[0].code === 'bad'
    ? (() => { throw new Error('person 1\\'s sharing code isn\\'t one'); })()
    : { path: '/home/ana/Downloads/pad-1.0-private.vapp', file_name: 'pad-1.0-private.vapp', name: 'Pad',
        people: a.people.length, expires_at: null, encrypted: true }`,
  share_reveal: null,
};

test('Share privately… shares with the people typed and shows the file', async () => {
  await withPage({ commands }, async (page, bridge) => {
    await mountScreen(page, '/screens/apps.js', 'viewApps', ['']);
    await page.click('[data-menu="pad"]');
    await page.click('[data-share="pad"]');
    await page.waitForSelector('.share-sheet');
    await page.fill('.share-code', 'bad');
    await page.click('[data-share-act="share"]');
    await page.waitForSelector('.share-error');
    assert.equal(await page.textContent('.share-error'), "person 1's sharing code isn't one");
    await page.fill('.share-code', 'zorvshare1.dev-1.KEY');
    await page.fill('.share-name', 'Bo');
    await page.click('[data-share-act="add"]');
    await page.selectOption('[data-share-days]', '');
    await page.click('[data-share-act="share"]');
    await page.waitForSelector('.share-done');
    assert.match(await page.textContent('.share-done'), /Shared Pad with one person: pad-1\.0-private\.vapp is in your Downloads/);
    const made = (await bridge.calls()).filter((c) => c.cmd === 'share_create').pop();
    assert.deepEqual(made.args, { id: 'pad', people: [{ name: 'Bo', code: 'zorvshare1.dev-1.KEY' }], days: null });
    await page.click('[data-share-act="reveal"]');
    await page.click('[data-share-act="close"]');
    await page.waitForFunction(() => !document.querySelector('.share-shade'));
    const reveal = (await bridge.calls()).find((c) => c.cmd === 'share_reveal');
    assert.deepEqual(reveal.args, { path: '/home/ana/Downloads/pad-1.0-private.vapp' });
    assert.deepEqual(bridge.errors(), []);
  });
});
