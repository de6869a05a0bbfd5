// The shared widgets in a real page: paging, holding the scroll, growing a
// field, and following row links.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

test('the pager turns by buttons and arrows, never while typing', async () => {
  await withPage({}, async (page, bridge) => {
    await page.evaluate(async () => {
      const { pagerHTML, pagesHTML, chunk, pageCount, wirePager } = await import('/pager.js');
      const rows = Array.from({ length: 12 }, (_, i) => `<p>row ${i}</p>`);
      const pages = chunk(rows).map((p) => p.join('') + '<textarea class="reply"></textarea>');
      const host = document.createElement('section');
      host.id = 'card';
      host.tabIndex = 0;
      host.innerHTML = pagerHTML(0, pageCount(12), 12, 'decision') + pagesHTML(pages, 0);
      document.body.append(host);
      window.turned = [];
      wirePager(host, host, (n) => window.turned.push(n));
      wirePager(host, host, (n) => window.turned.push(`again ${n}`));
    });
    const state = () => page.evaluate(() => ({
      shown: [...document.querySelectorAll('.pager-page')].filter((p) => !p.hidden).map((p) => p.dataset.page),
      pos: document.querySelector('[data-pager-pos]').textContent,
      prev: document.querySelector('[data-pager="prev"]').disabled,
      next: document.querySelector('[data-pager="next"]').disabled,
      turned: window.turned,
    }));
    assert.deepEqual(await state(), { shown: ['0'], pos: '1', prev: true, next: false, turned: [] });
    assert.match(await page.textContent('.pager-total'), /12 decisions/);
    await page.click('[data-pager="next"]');
    assert.deepEqual(await state(), { shown: ['1'], pos: '2', prev: false, next: false, turned: [1] });
    await page.fill('.pager-page[data-page="1"] textarea', 'half typed');
    await page.focus('.pager-page[data-page="1"] textarea');
    await page.keyboard.press('ArrowRight');
    assert.equal((await state()).pos, '2', 'arrows move the caret in a field');
    await page.focus('#card');
    await page.keyboard.press('Shift+ArrowRight');
    assert.equal((await state()).pos, '2', 'a modifier turns nothing');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await state(), { shown: ['2'], pos: '3', prev: false, next: true, turned: [1, 2] });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual((await state()).turned, [1, 2, 1, 0]);
    assert.equal(await page.inputValue('.pager-page[data-page="1"] textarea'), 'half typed');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a scroll hold puts the view back while content fills in, until the owner scrolls', async () => {
  await withPage({}, async (page) => {
    const out = await page.evaluate(async () => {
      const { holdScroll } = await import('/scroll-hold.js');
      const view = document.createElement('div');
      view.id = 'view';
      view.style.height = '100px';
      view.style.overflow = 'auto';
      document.body.append(view);
      const fill = () => { const d = document.createElement('div'); d.style.height = '1000px'; view.append(d); };
      // The hold puts the view back from its mutation observer, whose
      // callbacks all run before the next task.
      const tick = () => new Promise((r) => setTimeout(r, 0));
      holdScroll(view, 300);
      const clamped = view.scrollTop;
      fill();
      await tick();
      const held = view.scrollTop;
      view.dispatchEvent(new WheelEvent('wheel'));
      view.scrollTop = 50;
      fill();
      await tick();
      const afterWheel = view.scrollTop;
      holdScroll(view, 0);
      fill();
      await tick();
      return { clamped, held, afterWheel, top0: view.scrollTop };
    });
    assert.deepEqual(out, { clamped: 0, held: 300, afterWheel: 50, top0: 0 });
  });
});

test('keepPlace keeps the offset across a swap that shrinks the page for a moment', async () => {
  await withPage({}, async (page) => {
    const out = await page.evaluate(async () => {
      const { keepPlace } = await import('/scroll-hold.js');
      const view = document.createElement('div');
      view.style.height = '100px';
      view.style.overflow = 'auto';
      const card = document.createElement('div');
      card.id = 'card';
      card.style.height = '1000px';
      view.append(card);
      document.body.append(view);
      view.scrollTop = 400;
      const got = keepPlace(view, () => {
        document.getElementById('card').remove();
        void view.scrollTop; // the engine clamps here
        const d = document.createElement('div');
        d.style.height = '1000px';
        view.append(d);
        return 'swapped';
      });
      return { got, top: view.scrollTop };
    });
    assert.deepEqual(out, { got: 'swapped', top: 400 });
  });
});

test('a growing field stops at its cap and shrinks back to its rows', async () => {
  await withPage({}, async (page) => {
    const out = await page.evaluate(async () => {
      const { autoGrow } = await import('/autogrow.js');
      const ta = document.createElement('textarea');
      ta.rows = 2;
      ta.style.lineHeight = '20px';
      ta.style.fontSize = '14px';
      document.body.append(ta);
      const start = ta.offsetHeight;
      let fits = 0;
      const fit = autoGrow(ta, () => 300, () => fits++);
      const empty = ta.offsetHeight;
      ta.value = 'line\n'.repeat(40);
      fit();
      const capped = { h: ta.offsetHeight, overflow: ta.style.overflowY };
      ta.value = '';
      fit();
      return { start, empty, capped, cleared: ta.offsetHeight, overflow: ta.style.overflowY, fits };
    });
    assert.equal(out.empty, out.start);
    assert.deepEqual(out.capped, { h: 300, overflow: 'auto' });
    assert.equal(out.cleared, out.start);
    assert.equal(out.overflow, 'hidden');
    assert.equal(out.fits, 3);
  });
});

test('a queue-row link goes to the queue and lights the row once it is drawn', async () => {
  await withPage({}, async (page) => {
    await page.evaluate(async () => {
      const { queueRowLinkHTML, wireRowLinks } = await import('/row-links.js');
      document.body.innerHTML = queueRowLinkHTML({ id: 'ai-7', queue_key: 'k7' }) + '<ul id="q"></ul>';
      wireRowLinks();
      wireRowLinks();
      window.addEventListener('hashchange', () => {
        // The queue page reads its file a moment later.
        setTimeout(() => { document.getElementById('q').innerHTML = '<li class="qrow" data-todo="ai-7">row</li>'; }, 600);
      });
    });
    await page.click('.row-link');
    assert.equal(await page.evaluate(() => location.hash), '#/queue');
    await page.waitForSelector('.qrow.arrived', { timeout: 15000 });
    await page.waitForSelector('.qrow:not(.arrived)', { timeout: 15000 });
  });
});

test('an element that never shows up is given up on quietly', async () => {
  await withPage({ clock: true }, async (page, bridge) => {
    await page.evaluate(async () => {
      const { focusWhenPresent } = await import('/row-links.js');
      window.looks = 0;
      const orig = document.querySelector.bind(document);
      document.querySelector = (s) => { if (s === '#never') window.looks++; return orig(s); };
      focusWhenPresent('#never', { wait: 10, every: 20, giveUp: 200 });
    });
    const looks = () => page.evaluate(() => window.looks);
    await page.clock.runFor(400);
    const settled = await looks();
    // Looks at 10, 30, … 190 ms; the next, at 210, would be past the 200.
    assert.equal(settled, 10);
    await page.clock.runFor(60000);
    assert.equal(await looks(), settled, 'no look after giving up');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('opening a local path that the drawer shows goes to her page preview', async () => {
  await withPage({ commands: { open_local: '(a) => ({ how: "drawer", path: "/home/me/notes/a b.md" })' } }, async (page, bridge) => {
    const hash = await page.evaluate(async () => {
      const { openLocal } = await import('/open-local.js');
      await openLocal('notes/a b.md');
      return location.hash;
    });
    assert.equal(hash, '#/dovrin/preview/%2Fhome%2Fme%2Fnotes%2Fa%20b.md');
    assert.deepEqual(await bridge.calls(), [{ cmd: 'open_local', args: { path: 'notes/a b.md' } }]);
  });
});
