// The Work together panel and the invitations in a real page, over stand-in
// collaboration commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const areas = [{ key: 'levels', title: 'Levels', plain: 'the maps' }, { key: 'other', title: 'Other', plain: 'the rest' }];
const member = (email, name) => ({ email, name, invited: 0, joined: 1 });
const shared = {
  git: true, shared: true, project: 'Desert Run', hub: '/hubs/game.git', main: 'main', me: { email: 'sam@example.com', name: 'Sam' },
  owner: true, branch: 'main', on_main: true,
  sections: [
    { id: 'levels', name: 'Levels', paths: ['Content/Maps'], holder: null, mine: false, here: false, area: 'levels', lead: '', lead_name: '', files: 3 },
    { id: 'art', name: 'Art', paths: ['Content/Art'], holder: { email: 'ann@example.com', name: 'Ann', branch: 'section/art-ann', since: 1 },
      mine: false, here: false, area: 'other', lead: '', lead_name: '', files: 2 },
  ],
  members: [member('sam@example.com', 'Sam'), member('ann@example.com', 'Ann')],
  changed: [], changed_count: 0, ahead: 0, behind: 0, outside: [], recent: [], hub_error: null, hub_sign_in: null,
  template_defs: false, suggested: [], areas, split: [], split_urged: false, lfs: false, cpp: null,
};

// Mounts the panel; with `settle`, waits until its reads are painted.
async function mount(page, settle = true, project = { key: 'desert', path: '/home/sam/desert' }) {
  await page.evaluate(async ({ p, settle: wait }) => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    document.body.append(toast);
    const t = await import('/together.js');
    const root = document.createElement('div');
    root.innerHTML = t.togetherPanelHTML(p);
    document.body.append(root);
    window.mounted = t.mountTogether(root, p);
    if (wait) await window.mounted;
  }, { p: project, settle });
}

test('a free section offers Take only once the hub was asked, and Take back needs a second click', async () => {
  const commands = {
    collab_state: `async (a) => { if (a.fetch) await new Promise((r) => { window.releaseFetch = r; }); return ${JSON.stringify(shared)}; }`,
    collab_hand_back: `(a) => { window.handBack = a; return ${JSON.stringify(shared)}; }`,
  };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page, false);
    await page.waitForSelector('[data-section-row="levels"]');
    assert.match(await page.textContent('[data-section-row="levels"]'), /checking the hub/);
    assert.equal(await page.$('[data-act="take"]'), null);
    await page.waitForFunction(() => typeof window.releaseFetch === 'function');
    await page.evaluate(() => window.releaseFetch());
    await page.waitForSelector('[data-act="take"]');
    await page.click('[data-act="take-back"]');
    assert.equal(await page.textContent('[data-act="take-back"]'), 'Sure? Their saves stay on their branch');
    assert.equal(await page.evaluate(() => window.handBack), undefined);
    await page.click('[data-act="take-back"]');
    await page.waitForFunction(() => window.handBack);
    assert.deepEqual(await page.evaluate(() => window.handBack), { dir: '/home/sam/desert', section: 'art', force: true });
    assert.deepEqual(bridge.errors(), []);
  });
});

test('lead changes made during a save all arrive, in order, after it', async () => {
  const onBranch = { ...shared, branch: 'section/levels-sam', on_main: false, changed_count: 2 };
  const commands = {
    collab_state: JSON.parse(JSON.stringify(onBranch)),
    collab_save: `async () => { await new Promise((r) => { window.finishSave = r; }); return ${JSON.stringify(onBranch)}; }`,
    collab_set_lead: `(a) => { (window.leads = window.leads || []).push(a.email); return ${JSON.stringify(onBranch)}; }`,
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.click('[data-act="save"]');
    await page.waitForFunction(() => typeof window.finishSave === 'function');
    for (const email of ['sam@example.com', 'ann@example.com', '', 'sam@example.com']) {
      await page.selectOption('[data-lead="levels"]', email);
    }
    assert.equal(await page.evaluate(() => window.leads), undefined);
    await page.evaluate(() => window.finishSave());
    await page.waitForFunction(() => (window.leads || []).length === 4);
    assert.deepEqual(await page.evaluate(() => window.leads), ['sam@example.com', 'ann@example.com', '', 'sam@example.com']);
  });
});

test('a Get latest that stopped offers main\'s copy, which asks again with takeMain', async () => {
  const onBranch = { ...shared, branch: 'section/levels-sam', on_main: false };
  const commands = {
    collab_state: onBranch,
    collab_update: `(a) => { window.updates = (window.updates || []).concat([a.takeMain]); if (!a.takeMain) throw '1 file changed in main too, so nothing was merged: Content/Maps/a.umap'; return ${JSON.stringify(onBranch)}; }`,
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.click('[data-act="update"]');
    await page.waitForSelector('.together-clash');
    assert.match(await page.textContent('.together-clash'), /Get latest stopped: 1 file changed in main too/);
    await page.click('[data-act="take-main"]');
    await page.waitForFunction(() => (window.updates || []).length === 2);
    await page.waitForFunction(() => !document.querySelector('.together-clash'));
    assert.deepEqual(await page.evaluate(() => window.updates), [false, true]);
  });
});

test('an unshared folder offers the share with its ticked sections', async () => {
  const unshared = { ...shared, shared: false, git: false, sections: [], members: [], me: null,
    suggested: [{ id: 'maps', name: 'Maps', paths: ['Maps'], area: 'levels', lead: '' }, { id: 'ui', name: 'UI', paths: ['UI'], area: 'other', lead: '' }] };
  const commands = { collab_state: unshared, collab_hub_suggestion: '() => "~/Dropbox/Tamlix Hubs"' };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('[data-act="share"]');
    assert.equal(await page.getAttribute('[data-act="share"]', 'disabled'), '');
    assert.match(await page.textContent('.together-body'), /Sign in to your Tamlix account first/);
    assert.equal(await page.inputValue('.together-hub'), '~/Dropbox/Tamlix Hubs');
    assert.equal(await page.$$eval('[data-suggested]', (boxes) => boxes.length), 2);
  });
});

test('invitations are listed once, dismissed, and a join that needs the folder asks for it', async () => {
  const commands = {
    collab_inbox: '() => { window.asked = (window.asked || 0) + 1; return [{ id: "inv-1", project: "Desert <b>Run</b>", from: "Sam", sent: "2026-12-28T10:00:00Z", code: "tamlix-together:x" }]; }',
    collab_dismiss: '(a) => { window.dismissed = a.id; return null; }',
    collab_join: '() => { throw "the hub folder isn\'t on this computer at /x: say where the shared folder is here"; }',
  };
  await withPage({ commands }, async (page) => {
    await page.evaluate(async () => {
      const toast = document.createElement('div');
      toast.id = 'toast';
      document.body.append(toast);
      const t = await import('/together.js');
      for (let i = 0; i < 2; i++) {
        document.body.innerHTML = '<div id="toast"></div>';
        const root = document.createElement('div');
        root.innerHTML = t.invitesPanelHTML();
        document.body.append(root);
        await t.mountInvites(root);
      }
    });
    assert.equal(await page.evaluate(() => window.asked), 1);
    assert.match(await page.textContent('.together-inbox'), /Sam invited you to work on Desert <b>Run<\/b> 2026-12-28/);
    await page.click('[data-join-invite]');
    await page.waitForSelector('.together-join-hub-row:not([hidden])');
    assert.equal(await page.inputValue('.together-join-code'), 'tamlix-together:x');
    await page.click('[data-dismiss]');
    await page.waitForFunction(() => window.dismissed === 'inv-1');
    await page.waitForSelector('.together-invites[hidden]', { state: 'attached' });
  });
});
