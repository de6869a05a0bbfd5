// The page's answers to the core's page watch, and the relayer's redraw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const REPLY = { page_watch_reply: null };

const files = {
  '/test/main.html': `<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/test/watch.js"></script></head>
<body><aside id="side"></aside><main id="view"></main></body></html>`,
  '/test/nopane.html': `<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/test/watch.js"></script></head><body><p>shell</p></body></html>`,
  '/test/popup.html': `<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/test/watch.js"></script></head><body></body></html>`,
  '/test/watch.js': "import '/page-watch.js';",
};

async function replies(bridge) {
  return (await bridge.calls()).filter((c) => c.cmd === 'page_watch_reply').map((c) => c.args.reply);
}

test('a visible page answers at once and again when it draws its next frame', async () => {
  await withPage({ files, path: '/test/main.html#/queue?tab=asks', commands: REPLY }, async (page, bridge) => {
    await page.evaluate(() => window.__zorvPageProbe(7));
    await bridge.waitForCall('page_watch_reply', 2);
    assert.deepEqual(await replies(bridge), [
      { frame: false, hidden: false, blank: false, route: '#/queue?tab=asks' },
      { frame: true, hidden: false, blank: false },
    ]);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a hidden page answers once, hidden', async () => {
  await withPage({ files, path: '/test/main.html#/overview', commands: REPLY }, async (page, bridge) => {
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { get: () => 'hidden', configurable: true });
      window.__zorvPageProbe(1);
    });
    await bridge.waitForCall('page_watch_reply');
    // Had the probe asked for a frame, that one would run before this.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.deepEqual(await replies(bridge), [{ frame: false, hidden: true, blank: true, route: '#/overview' }]);
  });
});

test('blank only where a screen always draws and nothing is drawn', async () => {
  const table = [
    { path: '/test/main.html', hash: '', pane: '', blank: true },
    { path: '/test/main.html', hash: '#/', pane: '', blank: true },
    { path: '/test/main.html', hash: '#/overview', pane: '', blank: true },
    { path: '/test/main.html', hash: '#/morning', pane: '  \n\t ', blank: true },
    { path: '/test/main.html', hash: '#/dovrin', pane: '', blank: true },
    { path: '/test/main.html', hash: '#/dovrin?ask=1', pane: '', blank: true },
    { path: '/test/main.html', hash: '#/setup/brain', pane: '', blank: true },
    { path: '/test/main.html', hash: '#/overview', pane: 'Loading', blank: false },
    { path: '/test/main.html', hash: '#/overview', pane: '<div></div>', blank: false },
    { path: '/test/main.html', hash: '#/queue', pane: '', blank: false },
    { path: '/test/main.html', hash: '#/dovrinx', pane: '', blank: false },
    { path: '/test/nopane.html', hash: '#/queue', pane: null, blank: true },
    { path: '/test/popup.html', hash: '', pane: null, blank: true },
    { path: '/test/popup.html', hash: '', pane: null, body: '<div></div>', blank: false },
  ];
  await withPage({ files, commands: REPLY }, async (page, bridge) => {
    let seen = 0;
    for (const row of table) {
      await page.goto(bridge.url(row.path + row.hash));
      // A move within the document keeps its calls: count from those.
      const before = await page.evaluate((r) => {
        const pane = document.getElementById('view');
        if (pane && r.pane !== null) pane.innerHTML = r.pane;
        if (r.body) document.body.innerHTML = r.body;
        const replied = window.__calls.filter((c) => c.cmd === 'page_watch_reply').length;
        window.__zorvPageProbe(1);
        return replied;
      }, row);
      await bridge.waitForCall('page_watch_reply', before + 2);
      const [first, second] = (await replies(bridge)).slice(seen);
      seen += 2;
      assert.equal(first.blank, row.blank, JSON.stringify(row));
      assert.equal(first.route, row.hash, JSON.stringify(row));
      assert.equal(second.blank, false);
    }
  });
});

test('refused answers are dropped quietly', async () => {
  await withPage({ files, path: '/test/main.html' }, async (page, bridge) => {
    await page.evaluate(() => {
      window.unhandled = [];
      window.addEventListener('unhandledrejection', (e) => { window.unhandled.push(String(e.reason)); e.preventDefault(); });
      window.__zorvPageProbe(1);
    });
    assert.equal((await bridge.waitForCall('page_watch_reply', 2)).length, 2);
    // A rejection left unhandled after both tries is told after any the page left.
    await page.evaluate(() => { Promise.reject('mark'); });
    await page.waitForFunction(() => window.unhandled.includes('mark'));
    assert.deepEqual(await page.evaluate(() => window.unhandled), ['mark']);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the relayer runs once per frame and leaves scroll, focus and caret where they were', async () => {
  await withPage({ files, path: '/test/main.html' }, async (page, bridge) => {
    const got = await page.evaluate(async () => {
      const view = document.getElementById('view');
      const box = document.createElement('div');
      box.style.height = '100px';
      box.style.width = '100px';
      box.style.overflow = 'auto';
      const inner = document.createElement('div');
      inner.style.height = '1000px';
      inner.style.width = '1000px';
      box.append(inner);
      const tall = document.createElement('div');
      tall.style.height = '5000px';
      const field = document.createElement('textarea');
      field.value = 'hello world, this is a draft';
      view.append(box, field, tall);
      box.scrollTop = 250;
      box.scrollLeft = 40;
      window.scrollTo(0, 1200);
      field.focus({ preventScroll: true });
      field.setSelectionRange(3, 9, 'backward');

      const changes = [];
      new MutationObserver((list) => {
        for (const m of list) changes.push([m.target.localName, m.oldValue]);
      }).observe(document.documentElement, {
        attributes: true, attributeFilter: ['style'], attributeOldValue: true, subtree: true,
      });

      window.__zorvPageRelayer();
      window.__zorvPageRelayer();
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      await frame();
      await new Promise((r) => setTimeout(r, 0));
      const right = {
        opacity: document.documentElement.style.opacity,
        top: box.scrollTop, left: box.scrollLeft, windowY: window.scrollY,
        focused: document.activeElement === field,
        selection: [field.selectionStart, field.selectionEnd, field.selectionDirection],
      };
      await frame();
      await frame();
      await frame();
      return { right, changes, opacityAfter: document.documentElement.style.opacity };
    });
    assert.deepEqual(got.right, {
      opacity: '0.999', top: 250, left: 40, windowY: 1200, focused: true, selection: [3, 9, 'backward'],
    });
    assert.equal(got.opacityAfter, '');
    const bodyChanges = got.changes.filter(([el]) => el === 'body');
    // one relayer only: the body left the layout once and came back
    assert.deepEqual(bodyChanges.map(([, before]) => before), [null, 'display: none;']);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the relayer brings back a focus that the redraw took away', async () => {
  await withPage({ files, path: '/test/main.html' }, async (page) => {
    const got = await page.evaluate(async () => {
      const field = document.createElement('input');
      field.value = 'abcdef';
      document.getElementById('view').append(field);
      field.focus();
      field.setSelectionRange(2, 4);
      // The engine may drop the focus while the body is out of the layout:
      // the first forced layout does that here.
      let dropped = false;
      Object.defineProperty(document.body, 'offsetHeight', {
        configurable: true,
        get() {
          if (!dropped) { dropped = true; field.blur(); }
          return 0;
        },
      });
      window.__zorvPageRelayer();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return { dropped, focused: document.activeElement === field, at: [field.selectionStart, field.selectionEnd] };
    });
    assert.deepEqual(got, { dropped: true, focused: true, at: [2, 4] });
  });
});

test('repaint sets and then removes an invisible opacity', async () => {
  await withPage({ files, path: '/test/main.html' }, async (page) => {
    const got = await page.evaluate(async () => {
      const root = document.documentElement;
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      window.__zorvPageRepaint();
      const during = root.style.opacity;
      await frame();
      const oneFrame = root.style.opacity;
      await frame();
      await frame();
      return { during, oneFrame, after: root.style.opacity, attr: root.getAttribute('style') };
    });
    assert.equal(got.during, '0.999');
    assert.equal(got.oneFrame, '0.999');
    assert.equal(got.after, '');
  });
});
