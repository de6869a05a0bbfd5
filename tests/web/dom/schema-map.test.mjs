// A project's Schema map section: the map in its frame and the frame fed
// again when it says it listens, the error boxes instead of a blank area,
// the panels of the states without a map, and a row without a path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const MAP = {
  status: 'mapped', origin: 'derived', authored_modified: null, shape: 'esm', project: '/code/shop', reason: null,
  checked: ['src-tauri/tauri.conf.json (tauri)', 'Package.swift (swiftpm)', 'package.json (esm)'],
  nodes: [
    { id: 'src/main.js', label: 'main.js', group: 'src/', kind: 'module', role: null, source: 'src/main.js', detail: [] },
    { id: 'src/cart.js', label: 'cart.js', group: 'src/', kind: 'module', role: null, source: 'src/cart.js', detail: [] },
  ],
  edges: [{ from: 'src/main.js', to: 'src/cart.js', kind: 'import', items: [], evidence: ['src/main.js:1'], count: 1 }],
  uncovered: [], notes: [], files_read: 3, database: null,
};

async function mount(page, row) {
  await page.evaluate(async (r) => {
    const m = await import('/screens/schema-map.js');
    const host = document.createElement('div');
    host.id = 'host';
    host.innerHTML = m.schemaMapHTML(r, 'sm1');
    document.body.append(host);
    await m.wireSchemaMap(r, 'sm1');
  }, row);
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

test('the map is drawn in its frame and sent again whenever the frame says it listens', async () => {
  await withPage({ commands: { read_schema_map: MAP } }, async (page, bridge) => {
    await mount(page, { name: 'Shop', path: '/code/shop' });
    const frameOf = () => page.frames().find((f) => f.url().endsWith('/schema-map.html'));
    await page.waitForFunction(() => {
      const f = document.querySelector('#host iframe');
      return f && f.contentDocument && f.contentDocument.querySelectorAll('.smf-card').length === 2;
    });
    assert.equal(await page.$eval('#host iframe', (f) => f.title), 'Schema map of Shop');
    const frame = frameOf();
    assert.equal(await frame.$eval('#smfTitle', (e) => e.textContent), 'Shop · esm · 2 parts · 1 connections · 3 files read');
    await frame.evaluate(() => {
      window.__maps = 0;
      window.addEventListener('message', (e) => { if (e.data && e.data.type === 'tamlix-schema-map') window.__maps += 1; });
      parent.postMessage({ type: 'tamlix-schema-map-ready' }, location.origin);
    });
    await frame.waitForFunction(() => window.__maps === 1);
    assert.equal(await text(page, '#host .schema-map-status'), 'esm · 2 parts · 1 connections · read from /code/shop');

    // The owner's zoom is kept under the map's key and comes back with the next frame.
    const KEY = 'tamlix-schema-map.view.v1./code/shop.derived.2';
    const fitted = await frame.$eval('#smfWorld', (w) => w.style.transform);
    await frame.evaluate(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '+', bubbles: true })));
    await frame.waitForFunction((k) => JSON.parse(localStorage.getItem(k) || '{}').moved === true, KEY);
    const zoomed = await frame.$eval('#smfWorld', (w) => w.style.transform);
    assert.notEqual(zoomed, fitted);
    await page.evaluate(() => document.querySelector('#host').remove());
    await mount(page, { name: 'Shop', path: '/code/shop' });
    await page.waitForFunction((z) => {
      const f = document.querySelector('#host iframe');
      const w = f && f.contentDocument && f.contentDocument.querySelector('#smfWorld');
      return w && w.querySelectorAll('.smf-card').length === 2 && w.style.transform === z;
    }, zoomed);
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'read_schema_map').map((c) => c.args),
      [{ path: '/code/shop' }, { path: '/code/shop' }]);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a frame that loads empty and a read that fails each say so instead of a blank area', async () => {
  const empty = '<!doctype html><html><head></head><body></body></html>';
  await withPage({ commands: { read_schema_map: MAP }, files: { '/schema-map.html': empty } }, async (page) => {
    await mount(page, { name: 'Shop', path: '/code/shop' });
    await page.waitForSelector('#host .schema-map-error');
    assert.equal(await text(page, '#host .schema-map-error b'), 'Could not load the schema map frame.');
    assert.equal(await text(page, '#host .schema-map-error p'), 'the document loaded empty');
    assert.equal(await page.$('#host iframe'), null);
  });
  await withPage({ commands: { read_schema_map: '() => { throw new Error("the disk is gone"); }' } }, async (page) => {
    await mount(page, { name: 'Shop', path: '/code/shop' });
    await page.waitForSelector('#host .schema-map-error');
    assert.equal(await text(page, '#host .schema-map-error b'), 'Could not read the project’s files.');
    assert.match(await text(page, '#host .schema-map-error p'), /the disk is gone/);
    assert.equal(await text(page, '#host .schema-map-status'), 'read failed');
  });
});

test('the states without a map are plain panels, and Reload reads again', async () => {
  const thin = {
    ...MAP, status: 'thin', nodes: [], edges: [], shape: null,
    reason: 'no recognised manifest: none of the files below exists in the project folder; no authored schema exists for it '
      + 'either (no registry row has this path, so there is no slug to look one up by), and a project below the schema '
      + 'threshold has none by design',
  };
  const commands = { read_schema_map: `() => { window.__reads = (window.__reads || 0) + 1;
    return window.__reads === 1 ? ${JSON.stringify(thin)} : ${JSON.stringify({ ...thin, status: 'missing', reason: 'the registry path does not exist on disk' })}; }` };
  await withPage({ commands }, async (page) => {
    await mount(page, { name: 'Notes', path: '/code/notes' });
    await page.waitForSelector('#host .schema-map-panel');
    const paragraphs = await page.$$eval('#host .schema-map-panel p', (ps) => ps.map((p) => p.textContent));
    assert.equal(paragraphs.length, 2, 'a reason that says "by design" gets no second by-design line');
    assert.match(paragraphs[0], /^No recognised manifest: .* has none by design\.$/);
    assert.equal(paragraphs[1], 'Looked for: src-tauri/tauri.conf.json (tauri), Package.swift (swiftpm), package.json (esm).');
    assert.equal(await text(page, '#host .schema-map-status'), 'no schema, by design');
    assert.equal(await page.$eval('#host .schema-map-origin', (e) => e.hidden), true);
    await page.click('#host .schema-map-reload');
    await page.waitForFunction(() => document.querySelector('#host .schema-map-status').textContent === 'folder missing');
    assert.equal(await text(page, '#host .schema-map-panel b'), 'No schema map: the project folder is missing');
    assert.equal(await text(page, '#host .schema-map-panel p'), 'The registry path does not exist on disk.');
  });
});

test('a row without a path reads nothing and offers no Reload', async () => {
  await withPage({ commands: { read_schema_map: MAP } }, async (page, bridge) => {
    await mount(page, { name: 'Loose', path: '  ' });
    assert.equal(await text(page, '#host .schema-map-status'), 'no path recorded');
    assert.equal(await text(page, '#sm1'), 'no path recorded for this row');
    assert.equal(await page.$('#host .schema-map-reload'), null);
    assert.equal(await page.$('#host .schema-map-title') !== null, true);
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'read_schema_map'), []);
  });
});
