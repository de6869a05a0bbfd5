// The stand-in page API and the test server, as the page tests rely on them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pauseClock, withPage } from './harness.mjs';

test('invoke answers from functions and fixed values, and refuses unknown commands', async () => {
  const commands = {
    add: '(args) => args.a + args.b',
    later: 'async (args) => { await new Promise((r) => setTimeout(r, 5)); return { got: args.x }; }',
    refuse: '() => { throw "That project is gone."; }',
    fixed: { list: [1, 2], name: 'x' },
    text: '() => "plain"',
  };
  await withPage({ commands }, async (page, bridge) => {
    const out = await page.evaluate(async () => {
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
      return {
        add: await settle(window.ipc.invoke('add', { a: 2, b: 3 })),
        later: await settle(window.ipc.invoke('later', { x: 'y' })),
        refuse: await settle(window.ipc.invoke('refuse', {})),
        fixed: await settle(window.ipc.invoke('fixed', {})),
        text: await settle(window.ipc.invoke('text', {})),
        unknown: await settle(window.ipc.invoke('read_queue', { hqRoot: '/h' })),
        inPage: window.__calls.length,
      };
    });
    assert.deepEqual(out.add, { ok: 5 });
    assert.deepEqual(out.later, { ok: { got: 'y' } });
    assert.deepEqual(out.refuse, { err: 'That project is gone.' });
    assert.deepEqual(out.fixed, { ok: { list: [1, 2], name: 'x' } });
    assert.deepEqual(out.text, { ok: 'plain' });
    assert.deepEqual(out.unknown, { err: 'unknown command: read_queue' });
    assert.equal(out.inPage, 6);
    const calls = await bridge.calls();
    assert.deepEqual(calls.map((c) => c.cmd), ['add', 'later', 'refuse', 'fixed', 'text', 'read_queue']);
    assert.deepEqual(calls[5].args, { hqRoot: '/h' });
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a fixed answer is a fresh copy each time, and setCommand changes it', async () => {
  await withPage({ commands: { get: { n: 1 } } }, async (page, bridge) => {
    const first = await page.evaluate(async () => {
      const a = await window.ipc.invoke('get', {});
      a.n = 99;
      return (await window.ipc.invoke('get', {})).n;
    });
    assert.equal(first, 1);
    await bridge.setCommand('get', '(args) => ({ n: args.k * 2 })');
    assert.deepEqual(await page.evaluate(() => window.ipc.invoke('get', { k: 4 })), { n: 8 });
    await bridge.setCommand('get', [3]);
    assert.deepEqual(await page.evaluate(() => window.ipc.invoke('get', {})), [3]);
  });
});

test('events reach handlers until they unlisten; start events arrive on subscription', async () => {
  await withPage({ events: { 'tamlix://hello': { n: 7 } } }, async (page, bridge) => {
    await page.evaluate(async () => {
      window.got = [];
      window.off = await window.ipc.listen('tamlix://ping', (e) => window.got.push(e));
      await window.ipc.listen('tamlix://hello', (e) => window.got.push(e));
    });
    assert.equal(await bridge.listening('tamlix://ping'), 1);
    assert.equal(await bridge.emit('tamlix://ping', { a: 1 }), 1);
    assert.equal(await bridge.emit('tamlix://other', 1), 0);
    await page.evaluate(() => window.off());
    assert.equal(await bridge.emit('tamlix://ping', { a: 2 }), 0);
    const got = await page.evaluate(() => window.got);
    assert.equal(got.length, 2);
    assert.deepEqual(got.find((e) => e.event === 'tamlix://hello').payload, { n: 7 });
    const ping = got.find((e) => e.event === 'tamlix://ping');
    assert.deepEqual(ping.payload, { a: 1 });
    assert.equal(typeof ping.id, 'number');
  });
});

test('convertFileSrc gives the asset address of a path', async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.evaluate(() => window.ipc.convertFileSrc('/home/o/Dovrin/a b.png')),
      'tamlix-asset://localhost/' + encodeURIComponent('/home/o/Dovrin/a b.png'));
  });
});

test('local storage is filled before the page loads', async () => {
  await withPage({ storage: { 'tamlix.unread': '3' } }, async (page, bridge) => {
    assert.equal(await page.evaluate(() => localStorage.getItem('tamlix.unread')), '3');
    assert.deepEqual(await bridge.calls(), []);
  });
});

test('pages are isolated from each other', async () => {
  await withPage({ storage: { 'tamlix.x': '1' } }, async (page) => {
    await page.evaluate(() => { sessionStorage.setItem('tamlix.y', '2'); window.open('/__blank.html'); });
  });
  await withPage({}, async (page) => {
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tamlix.x'), sessionStorage.getItem('tamlix.y')]), [null, null]);
    assert.deepEqual(page.context().pages(), [page]);
  });
  // A clock the last page installed does not hold the next one's timers.
  await withPage({}, async (page) => { await pauseClock(page); });
  await withPage({}, async (page) => {
    await page.evaluate(() => { setTimeout(() => { window.fired = true; }, 10); });
    await page.waitForFunction(() => window.fired === true);
  });
});

test('files of web/ are served with their types; missing ones are listed', async () => {
  await withPage({ path: '/__blank.html' }, async (page, bridge) => {
    const got = await page.evaluate(async () => {
      const a = await fetch('/index.html');
      const b = await fetch('/no-such-module.js');
      const c = await fetch('/../package.json');
      const d = await fetch('/lib.js');
      return [a.status, a.headers.get('content-type'), b.status, c.status, d.headers.get('content-type'),
        a.headers.get('content-security-policy'), d.headers.get('content-security-policy')];
    });
    assert.deepEqual(got.slice(0, 3), [200, 'text/html; charset=utf-8', 404]);
    assert.notEqual(got[3], 200);
    assert.equal(got[4], 'text/javascript; charset=utf-8');
    assert.match(got[5], /script-src 'self'/);
    assert.equal(got[6], null);
    assert.ok(bridge.missing().includes('/no-such-module.js'));
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the page policy refuses inline code and style attributes, and errors are collected', async () => {
  await withPage({}, async (page, bridge) => {
    // The harness hears each of these before a listener added after it.
    const heard = Promise.all([
      page.waitForEvent('console', (m) => /inline script/i.test(m.text())),
      page.waitForEvent('console', (m) => /inline style/i.test(m.text())),
      page.waitForEvent('pageerror', (e) => e.message.includes('boom in a timer')),
    ]);
    const ran = await page.evaluate(async () => {
      window.inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.inlineRan = true';
      document.body.append(s);
      const d = document.createElement('div');
      d.setAttribute('style', 'width: 123px');
      document.body.append(d);
      setTimeout(() => { throw new Error('boom in a timer'); }, 0);
      return { inline: window.inlineRan, width: d.style.width };
    });
    assert.equal(ran.inline, false);
    assert.equal(ran.width, '');
    await heard;
    const errors = bridge.errors();
    assert.ok(errors.some((e) => /inline script/i.test(e)), errors.join('\n'));
    assert.ok(errors.some((e) => /inline style/i.test(e)), errors.join('\n'));
    assert.ok(errors.some((e) => e.includes('boom in a timer')), errors.join('\n'));
  });
});

test('nothing leaves the machine', async () => {
  await withPage({ csp: false }, async (page) => {
    const result = await page.evaluate(() => fetch('http://192.0.2.1/x').then(() => 'reached', () => 'refused'));
    assert.equal(result, 'refused');
  });
});

test('a paused clock moves only when the test moves it', async () => {
  // A worker keeps the real timers: its second, begun after the page's, ends
  // once a real second has gone by for the page too.
  const files = { '/test/second.js': 'setTimeout(() => postMessage("later"), 1000);' };
  await withPage({ clock: true, files }, async (page) => {
    await page.evaluate(() => new Promise((r) => {
      window.fired = 0;
      setTimeout(() => { window.fired++; }, 1000);
      new Worker('/test/second.js').onmessage = r;
    }));
    assert.equal(await page.evaluate(() => window.fired), 0);
    await page.clock.runFor(999);
    assert.equal(await page.evaluate(() => window.fired), 0);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => window.fired), 1);
  });
});
