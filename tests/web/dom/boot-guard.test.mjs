// The boot guard in a page shaped like the main window: hidden by its sheet
// until the start shows it, the plain script first, then the application's
// module, and the main pane "view".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const NOTE = { page_watch_note: null };

// A main-window page whose module does what `start` says.
function mainPage(start, { before = '', pane = '' } = {}) {
  return {
    '/test/main.html': `<!doctype html><html data-opening><head><meta charset="utf-8">${before}
<link rel="stylesheet" href="/theme.css">
<script src="/boot-guard.js"></script>
<script type="module" src="/test/start.js"></script></head>
<body><main id="view">${pane}</main></body></html>`,
    '/test/start.js': start,
  };
}

async function notes(bridge) {
  return (await bridge.calls()).filter((c) => c.cmd === 'page_watch_note').map((c) => c.args.note);
}

const guardState = (page) => page.evaluate(() => {
  const view = document.getElementById('view');
  const guard = view.querySelector(':scope > .boot-guard');
  return {
    word: guard?.querySelector('p.boot-guard-word')?.textContent ?? null,
    card: guard?.querySelector('.rootcard.panel > p')?.textContent ?? null,
    retry: guard ? (() => {
      const b = guard.querySelector('.rootcard.panel > .row > button#bootRetry');
      return b ? [b.type, b.className, b.textContent] : null;
    })() : null,
    children: view.children.length,
    // What the guard draws must show, though no start came to show the page.
    shown: guard ? guard.getClientRects().length > 0 : null,
  };
});

const EMPTY = { word: null, card: null, retry: null, children: 0, shown: null };

test('a start that reports up within 6 s never shows the guard', async () => {
  const files = mainPage('setTimeout(() => window.__zorvBooted(), 5000);');
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await page.clock.runFor(5999);
    assert.deepEqual(await guardState(page), EMPTY);
    await page.clock.runFor(60000);
    assert.deepEqual(await guardState(page), EMPTY);
    assert.deepEqual(await notes(bridge), []);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a start that reports up at 10 s shows the opening word from 6 s and removes it', async () => {
  const files = mainPage('setTimeout(() => window.__zorvBooted(), 10000);');
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await page.clock.runFor(5999);
    assert.deepEqual(await guardState(page), EMPTY);
    await page.clock.runFor(1);
    assert.deepEqual(await guardState(page), { word: 'Opening Tamlix\u2026', card: null, retry: null, children: 1, shown: true });
    await page.clock.runFor(4000);
    assert.deepEqual(await guardState(page), EMPTY);
    await page.clock.runFor(60000);
    assert.deepEqual(await guardState(page), EMPTY);
    assert.deepEqual(await notes(bridge), []);
  });
});

test('a module that fails to load shows the card at once with its address, and Try again reloads', async () => {
  const files = {
    '/test/main.html': `<!doctype html><html data-opening><head><meta charset="utf-8">
<link rel="stylesheet" href="/theme.css">
<script src="/boot-guard.js"></script>
<script type="module" src="/test/no-such-module.js"></script></head>
<body><main id="view"></main></body></html>`,
  };
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await page.waitForSelector('#bootRetry');
    assert.deepEqual(await guardState(page), {
      word: null, card: 'Tamlix is having trouble opening.', retry: ['button', 'btn accent', 'Try again'], children: 1,
      shown: true,
    });
    const address = bridge.url('/test/no-such-module.js');
    assert.deepEqual(await notes(bridge), [`could not finish opening: ${address}`]);
    await page.evaluate(() => { window.beforeReload = true; });
    await Promise.all([page.waitForEvent('load'), page.click('#bootRetry')]);
    assert.equal(await page.evaluate(() => window.beforeReload), undefined);
    await page.waitForSelector('#bootRetry');
    assert.deepEqual(await notes(bridge), [`could not finish opening: ${address}`, `could not finish opening: ${address}`]);
  });
});

test('an uncaught error before the start is up shows the card with its message', async () => {
  const files = mainPage('throw new Error("the store would not load");');
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await page.waitForSelector('#bootRetry');
    const got = await notes(bridge);
    assert.equal(got.length, 1);
    assert.match(got[0], /^could not finish opening: .*the store would not load$/);
  });
});

test('a start that never finishes shows the card at 30 s naming the step, and boot removes it', async () => {
  const table = [
    { start: 'window.__zorvBootStep = "reading HQ";', step: 'reading HQ' },
    { start: '', step: 'the start' },
  ];
  for (const row of table) {
    const files = mainPage(row.start);
    await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
      await page.clock.runFor(29999);
      assert.equal((await guardState(page)).word, 'Opening Tamlix\u2026');
      assert.deepEqual(await notes(bridge), []);
      await page.clock.runFor(1);
      assert.equal((await guardState(page)).card, 'Tamlix is having trouble opening.');
      assert.deepEqual(await notes(bridge), [`could not finish opening: still waiting at ${row.step} after 30 s`]);
      await page.evaluate(() => window.__zorvBooted());
      assert.deepEqual(await guardState(page), EMPTY);
    });
  }
});

test('the first failure reason is kept, cut to 240 characters, and each failure notes it again', async () => {
  const long = 'x'.repeat(300);
  const files = mainPage('');
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await page.evaluate((r) => window.__zorvBootFailed(r), long);
    await page.evaluate(() => {
      // a screen must not be mistaken for the card: remove the card, paint again on the next failure
      document.getElementById('view').replaceChildren();
      window.__zorvBootFailed('second reason');
    });
    assert.equal((await guardState(page)).card, 'Tamlix is having trouble opening.');
    await page.evaluate(() => window.__zorvBootFailed(''));
    const want = `could not finish opening: ${'x'.repeat(240)}`;
    assert.deepEqual(await notes(bridge), [want, want, want]);
    // the timers went with the first failure: the card stays as it is
    await page.clock.runFor(60000);
    assert.equal((await guardState(page)).card, 'Tamlix is having trouble opening.');
  });
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await page.evaluate(() => window.__zorvBootFailed(''));
    assert.deepEqual(await notes(bridge), ['could not finish opening: unknown']);
  });
});

test('a pane that already holds a screen is never covered, but the note is sent', async () => {
  const files = mainPage('', { pane: '<section class="screen">Overview</section>' });
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await page.clock.runFor(6000);
    await page.evaluate(() => window.__zorvBootFailed('late failure'));
    const html = await page.evaluate(() => document.getElementById('view').innerHTML);
    assert.equal(html, '<section class="screen">Overview</section>');
    assert.deepEqual(await notes(bridge), ['could not finish opening: late failure']);
  });
});

test('rejections before the start is up are noted, never shown; after it, nothing', async () => {
  const files = mainPage(`
    Promise.reject(new Error("${'r'.repeat(250)}"));
    Promise.reject('No HQ folder yet.');
  `);
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await bridge.waitForCall('page_watch_note', 2);
    assert.deepEqual((await notes(bridge)).sort(), [`while opening: ${'r'.repeat(200)}`, 'while opening: No HQ folder yet.'].sort());
    assert.deepEqual(await guardState(page), EMPTY);
    await page.evaluate(() => window.__zorvBooted());
    await page.evaluate(async () => {
      // Listeners added now hear each event after the guard's.
      const told = new Promise((r) => {
        window.addEventListener('unhandledrejection', (e) => { if (e.reason?.message === 'after') r(); });
      });
      Promise.reject(new Error('after'));
      await told;
      const s = document.createElement('script');
      s.src = '/test/also-missing.js';
      document.head.append(s);
      await new Promise((r) => { s.onerror = r; });
      window.__zorvBootFailed('too late');
    });
    await page.clock.runFor(60000);
    assert.deepEqual(await guardState(page), EMPTY);
    assert.equal((await notes(bridge)).length, 2);
  });
});

test('a picture that will not load is not the application failing', async () => {
  // The picture's own listener hears its failure after the guard's, which
  // listens on the window as the event comes down.
  const files = mainPage(`
    const img = document.createElement('img');
    img.addEventListener('error', () => { window.pictureFailed = true; });
    img.src = '/test/missing.png';
    document.body.append(img);
  `);
  await withPage({ clock: true, files, path: '/test/main.html', commands: NOTE }, async (page, bridge) => {
    await page.waitForFunction(() => window.pictureFailed === true);
    assert.deepEqual(await guardState(page), EMPTY);
    assert.deepEqual(await notes(bridge), []);
  });
});

test('without a page API the card still shows and nothing breaks', async () => {
  const files = mainPage('', { before: '<script src="/test/no-api.js"></script>' });
  files['/test/no-api.js'] = 'delete window.ipc;';
  await withPage({ clock: true, files, path: '/test/main.html' }, async (page, bridge) => {
    assert.equal(await page.evaluate(() => window.ipc), undefined);
    await page.evaluate(() => window.__zorvBootFailed('no bridge'));
    assert.equal((await guardState(page)).card, 'Tamlix is having trouble opening.');
    await page.clock.runFor(31000);
    assert.deepEqual(await bridge.calls(), []);
    assert.deepEqual(bridge.errors(), []);
  });
});
