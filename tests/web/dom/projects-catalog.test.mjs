// The projects the main window knows follow HQ while it runs: a project
// joined with an invite code opens at once, and a project's address the
// page does not know yet has the list read again instead of showing the old one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';
import { hqCommands, opened } from './main-page-fixture.mjs';

const joined = { name: 'desert', path: '/hq/projects/desert', git: true, modified: 1767600000, summary: 'A desert racing game.' };

// HQ's project folders as the core reads them: the joined folder once the
// join has cloned it.
const commands = hqCommands({
  read_hq_projects: `() => window.__cloned ? [${JSON.stringify(joined)}] : []`,
  collab_join: `(a) => { window.__joinedWith = a.code; window.__cloned = true; return { dir: ${JSON.stringify(joined.path)} }; }`,
  collab_inbox: [],
  collab_state: { git: true, shared: true, project: 'desert', sections: [], members: [], areas: [], suggested: [], split: [] },
});

test('a project joined with its invite code opens on its own page, without a restart', async () => {
  await withPage({ commands }, async (page, bridge) => {
    await opened(page, bridge);
    await page.evaluate(() => { location.hash = '#/projects'; });
    await page.waitForSelector('.projects-screen .empty');
    await page.click('[data-join-toggle]');
    await page.fill('.together-join-code', 'tamlix-together:abc');
    await page.click('[data-join]');
    await page.waitForFunction(() => document.querySelector('.project-screen h1')?.textContent.includes('desert'));
    assert.equal(await page.evaluate(() => window.__joinedWith), 'tamlix-together:abc');
    assert.equal(await page.evaluate(() => decodeURIComponent(location.hash)), `#/projects/${joined.path}`);
  });
});

test('a project page the window does not know yet reads the list again and draws the project', async () => {
  await withPage({ commands }, async (page, bridge) => {
    await opened(page, bridge);
    await page.evaluate(() => { location.hash = '#/projects'; });
    await page.waitForSelector('.projects-screen .empty');
    // The folder comes while the page holds the list it read before.
    await page.evaluate(() => { window.__cloned = true; });
    await page.evaluate((p) => { location.hash = `#/projects/${encodeURIComponent(p)}`; }, joined.path);
    await page.waitForFunction(() => document.querySelector('.project-screen h1')?.textContent.includes('desert'));
    assert.match(await page.textContent('.project-screen .lead'), /A desert racing game/);
  });
});
