// The opening and the first-day tour in a real page, under the program's policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const names = async (bridge) => (await bridge.calls()).map((c) => c.cmd);

test('the opening plays once: marked before it plays, gone at a key that the screen never sees', async () => {
  // The page's clock stands still, so that on a slow machine the opening is
  // still showing when the key comes, however long the checks before it take.
  await withPage({ commands: { splash_seen: null, splash_mark: null }, clock: true }, async (page, bridge) => {
    await page.evaluate(async () => {
      window.__keys = 0;
      document.addEventListener('keydown', () => { window.__keys += 1; });
      const { maybePlaySplash } = await import('/splash.js');
      window.__played = maybePlaySplash().then(() => 'over');
    });
    await page.waitForSelector('.splash');
    const look = await page.evaluate(() => {
      const layer = document.querySelector('.splash');
      return {
        role: layer.getAttribute('role'),
        label: layer.getAttribute('aria-label'),
        traces: [...layer.querySelectorAll('path')].map((p) => p.getAttribute('d')),
        skip: layer.querySelector('button').textContent,
        sheet: !!document.querySelector('link[href="splash.css"]'),
      };
    });
    // The application icon on its tile, loaded under the page's policy.
    await page.waitForFunction(() => document.querySelector('.splash-tile .splash-icon')?.complete);
    assert.equal(await page.evaluate(() => document.querySelector('.splash-tile .splash-icon').naturalWidth), 512);
    assert.deepEqual((await names(bridge)), ['splash_seen', 'splash_mark']);
    assert.equal(look.role, 'img');
    assert.equal(look.label, 'Tamlix');
    assert.equal(look.traces.length, 2);
    assert.equal(look.skip, 'Skip');
    assert.ok(look.sheet);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.splash').length), 1);
    await page.keyboard.press('KeyA');
    assert.equal(await page.evaluate(() => window.__played), 'over');
    assert.equal(await page.evaluate(() => [document.querySelectorAll('.splash').length, window.__keys]).then((r) => r.join()), '0,0');
    assert.deepEqual(await bridge.errors(), []);
  });
});

test('a seen opening, or a failing command, plays nothing', async () => {
  for (const commands of [{ splash_seen: '2026-01-31T09:00:00Z', splash_mark: null }, {}]) {
    await withPage({ commands }, async (page, bridge) => {
      await page.evaluate(async () => (await import('/splash.js')).maybePlaySplash());
      assert.equal(await page.evaluate(() => document.querySelectorAll('.splash').length), 0);
      assert.ok(!(await names(bridge)).includes('splash_mark'));
    });
  }
});

test('the opening ends at a click and replays without recording', async () => {
  await withPage({ commands: {} }, async (page, bridge) => {
    await page.evaluate(async () => { window.__p = (await import('/splash.js')).playSplash().then(() => 'over'); });
    await page.waitForSelector('.splash');
    await page.mouse.click(20, 20);
    assert.equal(await page.evaluate(() => window.__p), 'over');
    assert.deepEqual((await names(bridge)), []);
  });
});

const deck = {
  css: ':host[data-theme="dark"] article{color:rgb(1, 2, 3)}',
  html: '<section id="setup" class="deck stack"><ol><li data-go="1">1</li><li data-go="2">2</li></ol>'
    + '<article><p>first</p><a href="https://example.com/help">help</a> <a href="#">here</a></article>'
    + '<article onclick="window.__hit=1"><p>second</p><a href="javascript:window.__hit=2">bad</a></article>'
    + '<div class="deck-count"><b>1</b></div><button class="deck-prev">Back</button><button class="deck-next">Next</button></section>',
  steps: 2,
};

const tourCommands = {
  welcome_state: { employee: true, page: '/pkg/welcome.html', hasDeck: true, done: null },
  welcome_deck: deck,
  welcome_done: { employee: true, page: '/pkg/welcome.html', hasDeck: true, done: '2026-01-31T09:00:00Z' },
  'opener|open_url': null,
  get_settings: { hq_root: '/hq', theme: 'dark' },
  path_exists: true,
  setup_state: { done: null, opensOnLaunch: true },
  setup_finish: { done: '2026-01-31T09:00:00Z', opensOnLaunch: false },
};

test('the tour steps through the cards, opens only web links, then signs in and opens the package', async () => {
  await withPage({ commands: tourCommands }, async (page, bridge) => {
    await page.evaluate(async () => {
      window.__drawer = null;
      window.addEventListener('tamlix:open-in-drawer-when-shown', (e) => { window.__drawer = e.detail.url; });
      window.__tour = (await import('/welcome-tour.js')).maybeRunWelcomeTour().then(() => 'over');
    });
    await page.waitForSelector('.welcome-deck');
    const state = () => page.evaluate(() => {
      const root = document.querySelector('.welcome-deck').shadowRoot;
      const cards = [...root.querySelectorAll('article')];
      return {
        dialog: document.querySelector('.welcome-tour').getAttribute('aria-label'),
        live: root.querySelector('section').className,
        on: cards.map((c) => c.classList.contains('on')),
        inert: cards.map((c) => c.inert),
        rail: [...root.querySelectorAll('[data-go]')].map((r) => r.getAttribute('aria-current')),
        count: root.querySelector('.deck-count b').textContent,
        next: root.querySelector('.deck-next').textContent,
        p: root.querySelector('section').style.getPropertyValue('--p'),
        handlers: root.querySelectorAll('[onclick]').length,
        hrefs: [...root.querySelectorAll('a')].map((a) => a.getAttribute('href')),
        color: getComputedStyle(cards[0]).color,
      };
    });
    let s = await state();
    assert.equal(s.dialog, 'Welcome to Tamlix');
    assert.equal(s.live, 'deck live');
    assert.deepEqual(s.on, [true, false]);
    assert.deepEqual(s.inert, [false, true]);
    assert.deepEqual(s.rail, ['step', 'false']);
    assert.equal(s.count, '1');
    assert.equal(s.next, 'Next \u2192');
    assert.equal(s.p, '0.5');
    assert.equal(s.handlers, 0);
    assert.deepEqual(s.hrefs, ['https://example.com/help', '#', '#']);
    assert.equal(s.color, 'rgb(1, 2, 3)');

    await page.evaluate(() => {
      const root = document.querySelector('.welcome-deck').shadowRoot;
      for (const a of root.querySelectorAll('a')) a.click();
    });
    const opened = (await bridge.calls()).filter((c) => c.cmd === 'opener|open_url').map((c) => c.args.url);
    assert.deepEqual(opened, ['https://example.com/help']);

    await page.keyboard.press('ArrowRight');
    s = await state();
    assert.deepEqual(s.on, [false, true]);
    assert.equal(s.next, 'Next: sign in \u2192');
    assert.equal(s.count, '2');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual((await state()).on, [true, false]);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => window.__hit === undefined), true);

    await page.evaluate(() => document.querySelector('.welcome-deck').shadowRoot.querySelector('.deck-next').click());
    await page.waitForSelector('.welcome-signin');
    const signIn = await page.evaluate(() => document.querySelector('.welcome-signin').textContent);
    assert.ok(signIn.includes('Last step \u00B7 Sign in'));
    assert.ok(signIn.includes('Sign in to Viviro with your company account'));
    assert.ok(signIn.includes('You can sign in to Viviro later in Settings.'));
    await page.click('.welcome-back');
    await page.waitForSelector('.welcome-deck');
    await page.evaluate(() => document.querySelector('.welcome-deck').shadowRoot.querySelector('.deck-next').click());
    await page.click('.welcome-open');
    assert.equal(await page.evaluate(() => window.__tour), 'over');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.welcome-tour').length), 0);
    const after = (await names(bridge)).filter((n) => ['welcome_done', 'setup_state', 'setup_finish', 'setup_seed'].includes(n));
    assert.deepEqual(after, ['welcome_done', 'setup_state', 'setup_finish']);
    assert.equal(await page.evaluate(() => window.__drawer), '/pkg/welcome.html');
    assert.equal(await page.evaluate(() => location.hash), '#/dovrin');
    // The handler planted in the deck is refused by the policy as it is parsed.
    assert.deepEqual((await bridge.errors()).filter((e) => !e.includes('Content Security Policy')), []);
  });
});

test('a finished tour does not run; a missing HQ is made after the tour; a copy without a package says so', async () => {
  await withPage({ commands: { ...tourCommands, welcome_state: { employee: true, page: '/p.html', hasDeck: true, done: '2026-01-31T09:00:00Z' } } },
    async (page, bridge) => {
      await page.evaluate(async () => (await import('/welcome-tour.js')).maybeRunWelcomeTour());
      assert.equal(await page.evaluate(() => document.querySelectorAll('.welcome-tour').length), 0);
      assert.deepEqual((await names(bridge)), ['welcome_state']);
    });
  await withPage({
    commands: {
      ...tourCommands,
      welcome_state: { employee: true, page: '/p.html', hasDeck: false, done: null },
      path_exists: '() => window.__made === true',
      setup_seed: '() => { window.__made = true; return {}; }',
    },
  }, async (page, bridge) => {
    await page.evaluate(async () => { window.__t = (await import('/welcome-tour.js')).maybeRunWelcomeTour().then(() => 'over'); });
    await page.waitForSelector('.welcome-open');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.welcome-back').length), 0);
    await page.click('.welcome-open');
    assert.equal(await page.evaluate(() => window.__t), 'over');
    const seed = (await bridge.calls()).find((c) => c.cmd === 'setup_seed');
    assert.deepEqual(seed.args, { path: '/hq' });
    assert.ok(!(await names(bridge)).includes('welcome_deck'));
    assert.ok((await names(bridge)).includes('setup_finish'));
  });
  await withPage({ commands: { welcome_state: { employee: false, page: null, hasDeck: false, done: null } } }, async (page) => {
    const text = await page.evaluate(async () => {
      const t = document.createElement('div');
      t.id = 'toast';
      document.body.append(t);
      await (await import('/welcome-tour.js')).replayWelcomeTour();
      return t.textContent;
    });
    assert.equal(text, 'This copy of Tamlix has no welcome package.');
  });
});
