// The page bridge library in a real page: fields, the toast, keyboard ownership,
// and the bridge through the stand-in page API.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pauseClock, withPage } from './harness.mjs';

test('scrubControls takes control characters out of a field and keeps the caret', async () => {
  await withPage({}, async (page, bridge) => {
    const rows = await page.evaluate(async () => {
      const { scrubControls } = await import('/lib.js');
      const cases = [
        { tag: 'input', value: 'ab\u0001c', caret: 4 },
        { tag: 'textarea', value: 'a\u0001b\u0002c', caret: 3 },
        { tag: 'textarea', value: 'line\none\ttab', caret: 2 },
        { tag: 'input', value: '\u007F\u001Dxy', caret: 0 },
        { tag: 'input', type: 'email', value: 'a\u0001@b.c' },
      ];
      return cases.map((c) => {
        const el = document.createElement(c.tag);
        if (c.type) el.type = c.type;
        document.body.append(el);
        el.value = c.value;
        if (c.caret !== undefined) el.setSelectionRange(c.caret, c.caret);
        const changed = scrubControls(el);
        let caret = null;
        try { caret = [el.selectionStart, el.selectionEnd]; } catch { caret = null; }
        el.remove();
        return { changed, value: el.value, caret };
      });
    });
    assert.deepEqual(rows[0], { changed: true, value: 'abc', caret: [3, 3] });
    assert.deepEqual(rows[1], { changed: true, value: 'abc', caret: [2, 2] });
    assert.deepEqual(rows[2], { changed: false, value: 'line\none\ttab', caret: [2, 2] });
    assert.deepEqual(rows[3], { changed: true, value: 'xy', caret: [0, 0] });
    assert.equal(rows[4].changed, true);
    assert.equal(rows[4].value, 'a@b.c');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('toast shows for its computed time, and a second toast takes over the timer', async () => {
  await withPage({}, async (page, bridge) => {
    await pauseClock(page);
    await page.evaluate(async () => {
      window.lib = await import('/lib.js');
      const t = document.createElement('div');
      t.id = 'toast';
      document.body.append(t);
    });
    const state = () => page.evaluate(() => {
      const t = document.getElementById('toast');
      return { text: t.textContent, show: t.classList.contains('show') };
    });

    await page.evaluate(() => window.lib.toast(''));
    await page.clock.runFor(2599);
    assert.deepEqual(await state(), { text: '', show: true });
    await page.clock.runFor(1);
    assert.deepEqual(await state(), { text: '', show: false });

    await page.evaluate(() => window.lib.toast('x'.repeat(200)));
    await page.clock.runFor(8999);
    assert.equal((await state()).show, true);
    await page.clock.runFor(1);
    assert.equal((await state()).show, false);

    // 100 characters: 1200 + 5500 ms
    await page.evaluate(() => window.lib.toast('y'.repeat(100)));
    await page.clock.runFor(6699);
    assert.equal((await state()).show, true);
    await page.clock.runFor(1);
    assert.equal((await state()).show, false);

    await page.evaluate(() => window.lib.toast('Saved.'));
    await page.clock.runFor(2000);
    await page.evaluate(() => window.lib.toast('Could not save: the disk is full.'));
    await page.clock.runFor(1000);
    assert.deepEqual(await state(), { text: 'Could not save: the disk is full.', show: true });
    // 33 characters: 1200 + 1815 = 3015 ms from the second toast
    await page.clock.runFor(2014);
    assert.equal((await state()).show, true);
    await page.clock.runFor(1);
    assert.equal((await state()).show, false);

    await page.evaluate(() => window.lib.toast('<b>as text</b>', 500));
    assert.deepEqual(await state(), { text: '<b>as text</b>', show: true });
    assert.equal(await page.evaluate(() => document.querySelector('#toast b')), null);
    await page.clock.runFor(500);
    assert.equal((await state()).show, false);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('toast without a toast element does nothing', async () => {
  await withPage({}, async (page, bridge) => {
    const out = await page.evaluate(async () => {
      const { toast } = await import('/lib.js');
      toast('hello');
      return document.body.innerHTML;
    });
    assert.equal(out, '');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('pageHasKeyboard asks the core whether a drawer tab holds the keys', async () => {
  const table = [
    { answer: 'false', focused: true, want: true },
    { answer: 'true', focused: true, want: false },
    { answer: null, focused: true, want: true },
    { answer: 'false', focused: false, want: false },
  ];
  for (const row of table) {
    const commands = row.answer === null ? {} : { drawer_has_keyboard: `() => ${row.answer}` };
    await withPage({ commands }, async (page, bridge) => {
      const got = await page.evaluate(async (focused) => {
        const { pageHasKeyboard } = await import('/lib.js');
        if (!focused) document.hasFocus = () => false;
        return pageHasKeyboard();
      }, row.focused);
      assert.equal(got, row.want, JSON.stringify(row));
      const calls = (await bridge.calls()).map((c) => c.cmd);
      assert.deepEqual(calls, row.focused ? ['drawer_has_keyboard'] : [], JSON.stringify(row));
    });
  }
});

test('focusWithKeyboard focuses, claims the keys and focuses again only when it should', async () => {
  const table = [
    // the claim answers true after focus moved away: focus comes back
    { claim: 'true', move: true, remove: false, want: 'target' },
    // the claim answers false: focus stays where the page put it
    { claim: 'false', move: true, remove: false, want: 'other' },
    // the element left the document meanwhile
    { claim: 'true', move: true, remove: true, want: 'other' },
    // the claim fails: ignored
    { claim: null, move: true, remove: false, want: 'other' },
    // nobody moved the focus
    { claim: 'true', move: false, remove: false, want: 'target' },
  ];
  for (const row of table) {
    // The claim is answered once the focus has moved.
    const commands = row.claim === null ? {}
      : { page_claim_keyboard: `() => new Promise((r) => { window.__answerClaim = () => r(${row.claim}); })` };
    await withPage({ commands }, async (page, bridge) => {
      const got = await page.evaluate(async (r) => {
        const { focusWithKeyboard } = await import('/lib.js');
        const target = document.createElement('input');
        target.id = 'target';
        const other = document.createElement('input');
        other.id = 'other';
        document.body.append(target, other);
        let focusCalls = 0;
        target.addEventListener('focus', () => focusCalls++);
        focusWithKeyboard(target, { preventScroll: true });
        const first = document.activeElement.id;
        if (r.move) other.focus();
        if (r.remove) target.remove();
        if (window.__answerClaim) window.__answerClaim();
        // The answer is taken in promise callbacks, all run before the next task.
        await new Promise((ok) => setTimeout(ok, 0));
        return { first, now: document.activeElement.id, focusCalls };
      }, row);
      assert.equal(got.first, 'target', JSON.stringify(row));
      assert.equal(got.now, row.want, JSON.stringify(row));
      assert.deepEqual((await bridge.calls()).map((c) => c.cmd), ['page_claim_keyboard']);
      assert.deepEqual(bridge.errors(), []);
    });
  }
  await withPage({}, async (page, bridge) => {
    await page.evaluate(async () => {
      const { focusWithKeyboard } = await import('/lib.js');
      focusWithKeyboard(null);
      focusWithKeyboard(undefined, {});
    });
    assert.deepEqual(await bridge.calls(), []);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('invoke and onCoreEvent through the page API', async () => {
  const commands = { read_status: '(args) => ({ root: args.hqRoot })', refuse: '() => { throw "No HQ folder yet."; }' };
  await withPage({ commands }, async (page, bridge) => {
    const answers = await page.evaluate(async () => {
      const lib = await import('/lib.js');
      window.lib = lib;
      window.got = [];
      window.off = lib.onCoreEvent('tamlix://status-changed', (e) => window.got.push(e.payload));
      return {
        ok: await lib.invoke('read_status', { hqRoot: '/hq' }),
        err: await lib.invoke('refuse', {}).catch((e) => e),
        src: lib.convertFileSrc('/home/o/Dovrin/a.png'),
      };
    });
    assert.deepEqual(answers.ok, { root: '/hq' });
    assert.equal(answers.err, 'No HQ folder yet.');
    assert.equal(answers.src, 'tamlix-asset://localhost/%2Fhome%2Fo%2FDovrin%2Fa.png');
    assert.equal(await bridge.emit('tamlix://status-changed', { n: 1 }), 1);
    await page.evaluate(() => window.off());
    assert.equal(await bridge.emit('tamlix://status-changed', { n: 2 }), 0);
    assert.deepEqual(await page.evaluate(() => window.got), [{ n: 1 }]);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('markdown output holds no live markup in a page', async () => {
  await withPage({}, async (page, bridge) => {
    const out = await page.evaluate(async () => {
      const { mdBlock, mdInline } = await import('/lib.js');
      // The page's policy refuses inline handlers and javascript: addresses, so
      // a handler drawn live shows as a refusal among the page's errors below.
      const host = document.createElement('div');
      document.body.append(host);
      host.innerHTML = mdBlock([
        '<img src=x onerror="window.hit++">',
        '- [a](javascript:window.hit++)',
        '- [b](http://x"onclick="window.hit++)',
        '```html',
        '<img src=y onerror=window.hit++>',
        '```',
      ].join('\n')) + mdInline('**<svg onload=window.hit++>**');
      // Pictures of the same addresses, asked for after the output's: once they
      // have failed, any picture the output drew has failed too.
      await Promise.all(['x', 'y'].map((src) => new Promise((r) => {
        const probe = new Image();
        probe.onerror = r;
        probe.src = src;
      })));
      for (const a of host.querySelectorAll('a')) a.click();
      return {
        images: host.querySelectorAll('img, svg, script').length,
        anchors: [...host.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.getAttributeNames()]),
      };
    });
    assert.equal(out.images, 0);
    assert.deepEqual(out.anchors, [['http://x"onclick="window.hit++', ['href', 'target', 'rel']]]);
    assert.deepEqual(bridge.errors(), []);
  });
});
