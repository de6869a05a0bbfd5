// The bring-in-your-work step over stand-in commands: nothing read before the
// look, registered folders never picked, memory's tick only when memory is on,
// and the request staged, never sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const SCAN = JSON.stringify({
  candidates: [
    { path: '/h/code/shop', name: 'shop', tools: ['codex'], sessions: 2, lastUsed: 1790000000, isGit: true, registered: false },
    { path: '/h/code/kept', name: 'kept', tools: ['viviro'], sessions: 1, lastUsed: null, isGit: false, registered: true },
  ],
  viviroFound: true, codexFound: true, skippedOwn: 3, skippedOther: 0, truncated: false,
});

function commands(memory) {
  return {
    scan_agent_history: `() => { window.__scans = (window.__scans || 0) + 1; return ${SCAN}; }`,
    memory_state: `() => (${JSON.stringify(memory)})`,
    seed_archivist: '(a) => { window.__seeded = a.folders; return [{ folder: a.folders[0], ok: true, added: 1, sessions: 2 }]; }',
  };
}

async function mount(page) {
  await page.evaluate(async () => {
    document.body.insertAdjacentHTML('beforeend', '<main id="view"></main><div id="toast"></div>');
    const m = await import('/history-import.js');
    const root = document.getElementById('view');
    root.innerHTML = m.viewSetupImport();
    window.__staged = null;
    m.viewSetupImport.onStaged = (text) => { window.__staged = text; };
    await m.viewSetupImport._pending(root);
  });
}

test('nothing is read before the look, and a registered folder cannot be ticked', async () => {
  await withPage({ commands: commands({ enabled: false, setupAck: null }) }, async (page) => {
    await mount(page);
    assert.equal(await page.evaluate(() => window.__scans || 0), 0);
    await page.click('#importLook');
    await page.waitForSelector('input[data-i]');
    assert.match(await page.$eval('#importBody', (b) => b.textContent), /Left out 3 sessions Tamlix itself ran\./);
    assert.equal(await page.$eval('input[data-i="1"]', (b) => b.disabled), true);
    assert.equal(await page.$eval('#importStage', (b) => b.disabled), true);
    // Memory off: its tick is disabled and points to the memory step.
    assert.equal(await page.$eval('#importSeed', (b) => b.disabled), true);
    assert.ok(await page.$('a[href="#/setup/memory"]'));
    // Pressing the disabled button by force stages nothing.
    await page.evaluate(() => document.getElementById('importStage').click());
    assert.equal(await page.evaluate(() => window.__staged), null);
  });
});

test('the ticked folder goes to the archivist first when memory is on, then the request is staged', async () => {
  await withPage({ commands: commands({ enabled: true, setupAck: '2026-01-01T00:00:00Z' }) }, async (page) => {
    await mount(page);
    await page.click('#importLook');
    await page.waitForSelector('input[data-i="0"]');
    await page.click('input[data-i="0"]');
    assert.equal(await page.$eval('#importStage', (b) => b.textContent), 'Ask Dovrin to set up 1 project');
    await page.click('#importSeed');
    await page.click('#importStage');
    await page.waitForFunction(() => window.__staged !== null);
    assert.deepEqual(await page.evaluate(() => window.__seeded), ['/h/code/shop']);
    const staged = await page.evaluate(() => window.__staged);
    assert.ok(staged.includes('- shop: /h/code/shop (Codex, 2 sessions, last used 2026-09-21)'), staged);
    assert.ok(staged.endsWith('don\u2019t import it again.'), staged);
    assert.ok(!staged.includes('/h/code/kept'));
  });
});
