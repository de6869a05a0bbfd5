// The chips and tiles under a reply: the core's links with the page's own
// rules (one notice per dispatch, paths in inline code, local addresses,
// missing files), and where a click goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const turn = {
  id: 't1', role: 'dovrin',
  text: 'Made `~/HQ/site/index.html`, see `/home/ann/report.pdf` and `~/gone.pdf`, `~/HQ/tools/build.rs` builds it to `~/song.flac`,'
    + ' and http://localhost:4321/tour/ is up.',
  missing: ['~/gone.pdf'],
  links: [
    { kind: 'dispatch', label: 'web-tour', target: 'Log/Briefs/web-tour.md' },
    { kind: 'queue', label: 'build the tour', tool_id: 'app-queue' },
    { kind: 'html', label: 'index.html', target: '/home/ann/HQ/site/index.html', verb: 'wrote', tool_id: 'toolu_1' },
    { kind: 'task', label: 'the task', target: 'Log/Reports/x.md' },
    { kind: 'mystery', label: 'drop me' },
    { kind: 'app', label: 'Atlas', target: 'atlas' },
  ],
};

test('a page named from a home folder outside /home is the one page the turn wrote', async () => {
  const home = '/srv/people/ann';
  const written = { id: 't2', role: 'dovrin', text: 'The tour is at `~/Tamlix/sites/tour/index.html`, and the old one at `~/site/index.html`.',
    links: [{ kind: 'html', label: 'index.html', target: `${home}/Tamlix/sites/tour/index.html`, verb: 'wrote', tool_id: 'toolu_w' }] };
  await withPage({ commands: { home_folder: `() => ${JSON.stringify(home)}`, result_preview: null } }, async (page) => {
    const targets = await page.evaluate(async (t) => {
      const previews = await import('/result-previews.js');
      await (await import('/result-foot.js')).readHomeFolder();
      document.body.innerHTML = previews.resultPreviewsHTML(t);
      return [...document.querySelectorAll('.result-tile')].map((e) => e.title);
    }, written);
    // Named twice, drawn once; a page of the same name elsewhere in the home folder is its own.
    assert.deepEqual(targets, [`${home}/Tamlix/sites/tour/index.html`, '~/site/index.html']);
  });
});

test('chips and tiles follow the page\'s rules and a click navigates', async () => {
  await withPage({ commands: { result_preview: { kind: 'page', data_url: null, title: 'The Tour', bytes: 9 }, apps_open: null } }, async (page) => {
    await page.evaluate(async (t) => {
      const foot = await import('/result-foot.js');
      const previews = await import('/result-previews.js');
      document.body.innerHTML = `<div id="toast"></div><div id="foot">${foot.resultFootHTML(t)}</div><div id="tiles">${previews.resultPreviewsHTML(t)}</div>`;
      foot.wireResultFoot(document.getElementById('foot'), t);
      previews.wireResultPreviews(document.getElementById('tiles'), t);
    }, turn);
    const chips = await page.$$eval('.result-chip', (cs) => cs.map((c) => c.textContent));
    // A named file takes its type's word and colour from the one file-type map; a kind the drawer does not show makes no chip.
    assert.deepEqual(chips, ['dispatched web-tour Queue →', 'finished work open →', 'pdf report.pdf view →', 'code build.rs view →',
      'site localhost:4321/tour view →']);
    assert.deepEqual(await page.$$eval('.result-chip.ft', (cs) => cs.map((c) => c.getAttribute('style'))),
      ['--ft:#f7768e;--ft-l:#b8304a', '--ft:#7aa2f7;--ft-l:#2f5ec2']);
    assert.deepEqual(await page.$$eval('.result-tile', (ts) => ts.map((t) => t.getAttribute('data-tile-kind'))), ['visual', 'app']);
    await page.waitForFunction(() => document.querySelector('.result-tile .tile-title').textContent === 'The Tour');
    await page.click('.result-chip[data-kind="dispatch"]');
    await page.waitForFunction(() => location.hash === '#/queue');
    await page.click('.result-tile[data-tile-kind="app"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'apps_open' && c.args.id === 'atlas'));
  });
});

test('a web link in a turn\'s text is taken before any other script sees it', async () => {
  await withPage({ commands: { app_card_open: null } }, async (page) => {
    await page.evaluate(async () => {
      document.body.innerHTML = '<div class="turn-text"><a id="out" href="https://example.com/x">x</a></div><a id="plain" href="#/queue">q</a>';
      window.__seen = 0;
      document.addEventListener('click', () => { window.__seen += 1; });
      await import('/turn-links.js');
    });
    await page.click('#out');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'app_card_open'));
    assert.equal(await page.evaluate(() => window.__seen), 0);
    assert.equal(await page.evaluate(() => location.href.includes('example.com')), false);
  });
});

test("an app's tile takes its face from the core: icon or first letter, name, and Game or App", async () => {
  const EVIL = '<img src=x onerror="window.__pwned=1">';
  const icon = 'data:image/png;base64,iVBORw0KGgo=';
  const faces = `(a) => ({ atlas: { name: 'Atlas', game: false, icon: ${JSON.stringify(icon)} },
    '/home/ann/Downloads/chess.vapp': { name: 'Chess ${EVIL}', game: true, icon: null } })[a.target] ?? null`;
  const t = { id: 't3', role: 'dovrin', text: 'Built two.', links: [
    { kind: 'app', label: 'atlas', target: 'atlas' },
    { kind: 'vapp', label: 'chess.vapp', target: '/home/ann/Downloads/chess.vapp' },
    { kind: 'app', label: 'ghost', target: 'ghost' },
  ] };
  await withPage({ commands: { apps_card_face: faces } }, async (page, bridge) => {
    await page.evaluate(async (turn) => {
      const previews = await import('/result-previews.js');
      document.body.innerHTML = `<div id="tiles">${previews.resultPreviewsHTML(turn)}</div>`;
      previews.wireResultPreviews(document.getElementById('tiles'), turn);
    }, t);
    await bridge.waitForCall('apps_card_face', 3);
    await page.waitForFunction(() => document.querySelectorAll('.result-tile .tile-icon:not(:empty)').length === 3);
    const tiles = await page.$$eval('.result-tile', (ts) => ts.map((x) => ({
      title: x.querySelector('.tile-title').textContent, kind: x.querySelector('.tile-kind').textContent,
      img: x.querySelector('.tile-icon img')?.getAttribute('src') || null, letter: x.querySelector('.tile-icon img') ? '' : x.querySelector('.tile-icon').textContent,
    })));
    assert.deepEqual(tiles, [
      { title: 'Atlas', kind: 'App', img: icon, letter: '' },
      { title: `Chess ${EVIL}`, kind: 'Game', img: null, letter: 'C' },
      // Not installed, not a package: the tile keeps the link's own words.
      { title: 'ghost', kind: 'App', img: null, letter: 'G' },
    ]);
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'apps_card_face').map((c) => c.args.target),
      ['atlas', '/home/ann/Downloads/chess.vapp', 'ghost']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test('an App Store share link in her words or her links shows the app on the App Store page; any other address opens as a page', async () => {
  const stores = { work_build: false, suggested: [], store_url: 'https://store.example.com/', folder: null, built_in: 'apps.tamlix.test', companies: [], pick: 'store' };
  const links = [
    ['https://store.example.com/app/notes', 'notes'],
    ['https://apps.tamlix.test/app/chess-2/', 'chess-2'],
    ['https://store.example.com/app/Notes', null],
    ['https://store.example.com/app/notes?ref=1', null],
    ['https://elsewhere.example/app/notes', null],
    ['https://store.example.com/apps/notes', null],
  ];
  await withPage({ commands: { stores_get: stores, apps_show_listing: null, app_card_open: null } }, async (page, bridge) => {
    await page.evaluate(async (ls) => {
      document.body.innerHTML = `<div class="turn-text">${ls.map(([href], i) => `<a id="l${i}" href="${href}">x</a>`).join(' ')}</div><div id="toast"></div>`;
      await import('/turn-links.js');
    }, links);
    let opened = 0;
    let shown = 0;
    for (let i = 0; i < links.length; i++) {
      await page.click(`#l${i}`);
      if (links[i][1]) shown += 1; else opened += 1;
      await page.waitForFunction(([s, o]) => window.__calls.filter((c) => c.cmd === 'apps_show_listing').length === s
        && window.__calls.filter((c) => c.cmd === 'app_card_open').length === o, [shown, opened]);
    }
    const calls = await bridge.calls();
    assert.deepEqual(calls.filter((c) => c.cmd === 'apps_show_listing').map((c) => c.args.id), ['notes', 'chess-2']);
    assert.deepEqual(calls.filter((c) => c.cmd === 'app_card_open').map((c) => c.args.url), links.filter(([, id]) => !id).map(([u]) => u));
    assert.equal(calls.filter((c) => c.cmd === 'stores_get').length, 1);
  });
  // A chip of her links does the same.
  const turn = { id: 't4', role: 'dovrin', text: 'Get it.', links: [{ kind: 'web', label: 'notes', target: 'https://store.example.com/app/notes' }] };
  await withPage({ commands: { stores_get: stores, apps_show_listing: null, app_card_open: null } }, async (page, bridge) => {
    await page.evaluate(async (t) => {
      const foot = await import('/result-foot.js');
      document.body.innerHTML = `<div id="toast"></div><div id="foot">${foot.resultFootHTML(t)}</div>`;
      foot.wireResultFoot(document.getElementById('foot'), t);
    }, turn);
    await page.click('.result-chip');
    await bridge.waitForCall('apps_show_listing');
    assert.equal((await bridge.calls()).some((c) => c.cmd === 'app_card_open'), false);
  });
});
