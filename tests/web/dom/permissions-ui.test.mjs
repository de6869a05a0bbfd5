// Settings → Permissions in a real page: the view drawn from the core's
// answer, a switch sending only what it changes, a revoke redrawing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const view = {
  guard: true,
  brains: [{ brain: 'viviro', name: 'Viviro Code', installed: true, level: 'protected', how: 'deny list' }],
  folders: [{ path: '/home/o/code', shown: '~/code' }],
  sites: [{ key: 'a.com', read: true, send: true, seen: 0 }],
  accounts: [{ key: 'gmail', name: 'Gmail', state: 'connected', read: true, send: true, seen: 0 }],
  apps: [],
  notifications: [],
};

async function mount(page) {
  await page.evaluate(async () => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    document.body.append(toast);
    const mod = await import('/permissions-ui.js');
    const root = document.createElement('div');
    root.innerHTML = mod.permissionsSectionHTML();
    document.body.append(root);
    mod.wirePermissions(root);
  });
}

test('turning read off sends send off too; the answer is drawn again', async () => {
  const after = { ...view, sites: [{ key: 'a.com', read: false, send: false, seen: 0 }] };
  const commands = { permissions_list: view, permissions_set: after };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('input[data-perm="read"][data-key="a.com"]');
    await page.click('input[data-perm="read"][data-key="a.com"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'permissions_set'));
    const call = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'permissions_set'));
    assert.match(JSON.stringify(call), /"kind":"site","key":"a.com","read":false,"send":false/);
    await page.waitForFunction(() => !document.querySelector('input[data-perm="send"][data-key="a.com"]').checked);
  });
});

test('a revoke names its kind and key; a refusal keeps the view and says why', async () => {
  const commands = { permissions_list: view };  // permissions_revoke missing: the call rejects
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('button.perm-revoke[data-kind="folder"]');
    await page.click('button.perm-revoke[data-kind="folder"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes('unknown command'));
    const call = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'permissions_revoke'));
    assert.match(JSON.stringify(call), /"kind":"folder","key":"\/home\/o\/code"/);
    assert.ok(await page.$('button.perm-revoke[data-kind="folder"]:not([disabled])'));
  });
});
