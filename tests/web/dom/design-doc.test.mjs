// The design doc page in the main window: drawn from the hub's record,
// notes saved through the hub, pictures fetched from main, the merge button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mainPageCommands } from './harness.mjs';

const DIR = '/work/masks';
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const doc = (extra = {}) => ({
  state: { shared: true, project: 'masks', main: 'main', branch: 'section/levels', members: [{}, {}] },
  title: 'Masks of Gary',
  ready: true,
  tabs: [
    { id: 'home', name: 'Home', md: 'A small game.', md_path: '.tamlix/doc/home.md', holders: [], sections: [], found: [], screens: [], owners: [] },
    { id: 'world', name: 'World', md: '# Hills\nFoggy.', md_path: '.tamlix/doc/world.md', holders: ['Bea'], sections: ['Levels'], found: [], screens: [], owners: [] },
  ],
  notes: [{ id: 'n-1', tab: 'world', text: 'more fog', email: 'ann@example.com', name: 'Ann', at: 1 }],
  art: [{ key: 'garymask', name: 'Gary mask', tags: ['in-game'], concept: { path: 'Concept/Gary Mask.png', blob: 'b1' }, shot: null, changed_by: '', changed_at: 0 }],
  merges: [],
  can_merge: true,
  design_doc: { path: 'Docs/GDD.html', local: `${DIR}/Docs/GDD.html` },
  read_from: ['.tamlix/doc/home.md'],
  ...extra,
});

const commands = (extra = {}) => mainPageCommands({
  get_settings: { hq_root: '/hq', theme: 'dark', style: 'glass', pinned_apps: [] },
  now_unix: 1767600000,
  hq_layout: { teams: [], projects_dir: '/hq/Teams', projects_team: null },
  read_recent_projects: { window_days: 7, projects: [{ key: 'masks', path: DIR, name: 'Masks', slug: 'masks', live: false, teams: [] }] },
  read_live_work: { rows: [], teams: {}, projects: {}, checked_at: 1, disk_full: null },
  collab_doc: `(a) => { (window.__reads = window.__reads || []).push([a.dir, a.fetch]); return ${JSON.stringify(doc())}; }`,
  collab_doc_note: `(a) => { window.__note = a; const d = ${JSON.stringify(doc())};
    d.notes.push({ id: 'n-2', tab: a.tab, art: a.art || '', text: a.text, email: 'me@example.com', name: 'Me', at: 2 }); return d; }`,
  collab_doc_media: `(a) => ({ mime: 'image/png', b64: '${PNG}' })`,
  collab_merge: { merged: 'Merged Levels', files: 3, state: {} },
  open_local: `(a) => { window.__opened = a.path; return { how: 'drawer', path: a.path }; }`,
  ...extra,
});

async function openDoc(page, bridge) {
  await page.goto(bridge.url(`/index.html#/doc/${encodeURIComponent(DIR)}`));
  await page.waitForFunction(() => document.querySelector('.ddoc-panel[data-panel="home"]'));
}

const calls = async (bridge, name) => (await bridge.calls()).filter((c) => c.cmd === name).map((c) => c.args);

test('the design doc draws its tabs, reads again with a fetch, and shows pictures from main', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await openDoc(page, bridge);
    await page.waitForFunction(() => document.querySelector('.ddoc-title').textContent === 'Masks of Gary');
    assert.match(await page.$eval('.ddoc-panel[data-panel="home"]', (e) => e.textContent), /A small game\./);
    await page.waitForFunction(() => window.__reads && window.__reads.length >= 2);
    assert.deepEqual(await page.evaluate(() => window.__reads.slice(0, 2)), [[DIR, false], [DIR, true]]);
    await page.click('.ddoc-tab[data-show="world"]');
    assert.equal(await page.$eval('.ddoc-panel[data-panel="world"]', (e) => e.hidden), false);
    assert.equal(await page.$eval('.ddoc-panel[data-panel="home"]', (e) => e.hidden), true);
    assert.match(await page.$eval('.ddoc-panel[data-panel="world"]', (e) => e.textContent), /Bea's part/);
    await page.click('.ddoc-tab[data-show="art"]');
    await page.waitForSelector('.ddoc-art .ddoc-pic img');
    assert.deepEqual(await calls(bridge, 'collab_doc_media'), [{ dir: DIR, path: 'Concept/Gary Mask.png', blob: 'b1' }]);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a note is saved through the hub, and the full design doc opens as a drawer tab', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await openDoc(page, bridge);
    await page.click('.ddoc-tab[data-show="world"]');
    await page.fill('.ddoc-note-box[data-tab="world"]', '  darker sky  ');
    await page.click('.ddoc-add-note[data-tab="world"]');
    await page.waitForFunction(() => document.querySelector('.ddoc-panel[data-panel="world"]').textContent.includes('darker sky'));
    assert.deepEqual(await page.evaluate(() => window.__note), { dir: DIR, tab: 'world', art: null, text: 'darker sky' });
    assert.equal(await page.$eval('.ddoc-note-box[data-tab="world"]', (e) => e.value), '');

    await page.click('.ddoc-tab[data-show="art"]');
    await page.fill('.ddoc-fix[data-piece="Gary mask"]', 'brighter');
    await page.press('.ddoc-fix[data-piece="Gary mask"]', 'Enter');
    await page.waitForFunction(() => window.__note && window.__note.art === 'Gary mask');
    assert.equal(await page.evaluate(() => window.__note.tab), 'art');

    await page.click('.ddoc-tab[data-show="home"]');
    await page.click('.ddoc-open-full');
    await page.waitForFunction(() => window.__opened);
    assert.equal(await page.evaluate(() => window.__opened), `${DIR}/Docs/GDD.html`);
    assert.match(await page.evaluate(() => location.hash), /^#\/dovrin\/preview\//);
  });
});

test('a refused note keeps the words, and the merge reads the doc again', async () => {
  await withPage({ commands: commands({ collab_doc_note: '() => { throw new Error("write the note first"); }' }) }, async (page, bridge) => {
    await openDoc(page, bridge);
    await page.click('.ddoc-tab[data-show="world"]');
    await page.fill('.ddoc-note-box[data-tab="world"]', 'x');
    await page.click('.ddoc-add-note[data-tab="world"]');
    await page.waitForFunction(() => document.querySelector('#toast') && document.querySelector('#toast').textContent.includes('write the note first'));
    assert.equal(await page.$eval('.ddoc-note-box[data-tab="world"]', (e) => e.value), 'x');
    assert.equal(await page.$eval('.ddoc-add-note[data-tab="world"]', (e) => e.textContent), 'Add note');

    await page.fill('.ddoc-note-box[data-tab="world"]', '');
    await page.click('.ddoc-tab[data-show="home"]');
    await page.waitForFunction(() => window.__reads && window.__reads.length >= 2);
    const before = await page.evaluate(() => window.__reads.length);
    await page.click('.ddoc-merge-btn');
    await page.waitForFunction(() => document.querySelector('#toast').textContent.includes('Merged Levels: 3 files into main'));
    assert.deepEqual(await calls(bridge, 'collab_merge'), [{ dir: DIR, handBack: false }]);
    await page.waitForFunction((n) => window.__reads.length > n, before);
    assert.deepEqual(await page.evaluate((n) => window.__reads.slice(n).map((r) => r[1]), before), [false]);
  });
});
