// The feature tour over stand-in screens: its stops, the lit part, the acts
// that do what they describe, its keys and its end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pauseClock, withPage } from './harness.mjs';

const FIRST_REQUEST = 'Write a one-page note in projects/ about what this HQ is for and how I should use it, from what you know about me so far';

function commands(extra = {}) {
  return {
    get_settings: '() => ({ hq_root: "/h/T", theme: "dark", style: "glass" })',
    path_exists: '() => !!window.__hqExists',
    setup_record_step: '(a) => { (window.__steps = window.__steps || []).push(a); return { exists: true }; }',
    setup_finish: '() => { window.__finished = (window.__finished || 0) + 1; return { done: "2026-12-17T05:00:00Z", opensOnLaunch: false }; }',
    tour_summon: '() => { window.__summoned = (window.__summoned || 0) + 1; return null; }',
    ...extra,
  };
}

// The parts of the screens the tour lights, drawn once for every stop.
async function setUp(page, { hqExists = true, composer = '' } = {}) {
  await page.evaluate(({ hqExists, composer }) => {
    window.__hqExists = hqExists;
    const add = (html) => document.body.insertAdjacentHTML('beforeend', html);
    add('<nav id="side"><a data-nav="appstore" href="#/appstore">App Store</a> <a data-nav="browser" href="#/browser">Browser</a></nav>');
    add('<span id="pauseCtl">pause</span> <span id="throttleDial">dial</span>');
    add('<main id="view"><section id="workingOnCard">What\'s rolling</section>'
      + '<details id="overviewLists"><summary>Decisions · Action items</summary><p>rows</p></details>'
      + '<form id="qform"><textarea id="queueInput" placeholder="say what you want done…"></textarea></form>'
      + '<textarea id="dovrinComposerInput"></textarea></main><div id="toast"></div>');
    document.getElementById('dovrinComposerInput').value = composer;
    document.getElementById('qform').addEventListener('submit', (e) => e.preventDefault());
  }, { hqExists, composer });
}

const start = (page, stop) => page.evaluate(async (s) => {
  const m = await import('/onboarding-tour.js');
  window.__tour = m;
  return m.startTour(s);
}, stop);
const card = (page) => page.$eval('.tour-card', (c) => ({
  title: c.querySelector('.tour-title').textContent,
  count: c.querySelector('.tour-count').textContent,
  next: c.querySelector('[data-tour-next]').textContent,
  back: !!c.querySelector('[data-tour-back]'),
}));
const titleIs = (page, title) => page.waitForFunction((t) => {
  const el = document.querySelector('.tour-card .tour-title');
  return el && el.textContent === t;
}, title);

test('with no HQ the tour says so, goes to the Overview and answers false', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await setUp(page, { hqExists: false });
    assert.equal(await start(page, 0), false);
    assert.equal(await page.$('.tour-overlay'), null);
    assert.equal(await page.evaluate(() => location.hash), '#/overview');
    assert.equal(await page.$eval('#toast', (t) => t.textContent), "The tour shows your HQ, and there isn't one yet. Set it up here first.");
  });
});

test('the stops go in order, light their part and open the fold, and the queue stop files a request', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await setUp(page);
    assert.equal(await start(page, 0), true);
    assert.equal(await page.$eval('.tour-overlay', (o) => `${o.getAttribute('role')}|${o.getAttribute('aria-label')}`), "dialog|Dovrin's tour");
    // Dictation cannot run here (no voice status), so the voice stop is left out.
    assert.deepEqual(await card(page), { title: 'Overview', count: '1 of 10', next: 'next', back: false });
    assert.equal(await page.evaluate(() => location.hash), '#/overview');
    await page.waitForFunction(() => document.querySelector('.tour-overlay').dataset.lit === 'yes');
    const hole = await page.$eval('.tour-hole', (h) => h.getBoundingClientRect().toJSON());
    const part = await page.$eval('#workingOnCard', (h) => h.getBoundingClientRect().toJSON());
    assert.equal(Math.round(hole.top), Math.round(Math.max(4, part.top - 6)));
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tourNext !== undefined), true);
    assert.equal(await page.$eval('.tour-card', (c) => c.querySelector('[data-tour-end]').title), 'end the tour (esc)');

    await page.keyboard.press('Enter');
    await titleIs(page, 'Decisions and action items');
    await page.waitForFunction(() => document.getElementById('overviewLists').open);
    assert.equal((await card(page)).back, true);
    await page.keyboard.press('ArrowLeft');
    await titleIs(page, 'Overview');
    assert.equal(await page.$eval('#overviewLists', (d) => d.open), false);

    await page.keyboard.press('ArrowRight');
    await titleIs(page, 'Decisions and action items');
    await page.keyboard.press('ArrowRight');
    await titleIs(page, 'The queue');
    assert.equal(await page.$eval('#overviewLists', (d) => d.open), false);
    assert.equal(await page.evaluate(() => location.hash), '#/queue');
    await page.waitForFunction((t) => document.getElementById('queueInput').value === t, FIRST_REQUEST);
    await page.waitForFunction(() => document.activeElement.id === 'queueInput');
    // Return in the box is the owner's: the tour waits, then moves on by itself.
    await page.keyboard.press('Enter');
    assert.equal((await card(page)).title, 'The queue');
    await titleIs(page, 'Projects');

    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.tour-overlay') && window.__finished === 1);
    assert.equal(await page.evaluate(() => location.hash), '#/dovrin');
    assert.deepEqual(await page.evaluate(() => window.__steps), [{ step: 'tour', status: 'done', result: { filedRequest: FIRST_REQUEST } }]);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the popup stop summons the popup and moves on when its tour ends; a missing part centres the card', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await setUp(page);
    await start(page, 7);
    assert.deepEqual(await card(page), { title: 'From anywhere', count: '8 of 10', next: 'next', back: true });
    assert.match(await page.$eval('.tour-line', (l) => l.innerHTML), /<b><kbd>Alt<\/kbd> <kbd>Space<\/kbd><\/b> brings it from any app/);
    await page.waitForFunction(() => window.__summoned === 1);
    await page.waitForFunction(() => document.querySelector('.tour-card').dataset.side === 'middle');
    assert.equal(await page.$eval('.tour-overlay', (o) => o.dataset.lit), 'no');
    await bridge.emit('dovrin://popup-tour-done', {});
    await titleIs(page, 'The controls');
    // Both controls lit together.
    await page.waitForFunction(() => document.querySelector('.tour-overlay').dataset.lit === 'yes');
    const hole = await page.$eval('.tour-hole', (h) => h.getBoundingClientRect().toJSON());
    const [a, b] = await page.$$eval('#pauseCtl, #throttleDial', (els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    assert.ok(hole.left <= a.left && hole.right >= b.right, JSON.stringify({ hole, a, b }));
  });
});

const DOVRIN = `
export function stageForComposer(text) { window.__stagedText = text; }
export function focusDovrinComposer() { window.__focused = true; }
`;

test('the last stop puts the first message in an empty box and never replaces the owner\'s words', async () => {
  const first = 'I just finished setup. Look around my HQ and tell me three useful things you could do for me today, then do the first one.';
  await withPage({ commands: commands(), files: { '/screens/dovrin.js': DOVRIN } }, async (page) => {
    await setUp(page);
    // Her page's module is loaded beforehand, so a hand-over at the end would
    // come within the page's own wait after the tour, not after a fetch.
    await page.evaluate(() => import('/optional.js').then((m) => m.optional('screens/dovrin')));
    await start(page, 9);
    assert.deepEqual(await card(page), { title: 'Me, your turn', count: '10 of 10', next: 'talk to Dovrin', back: true });
    await page.waitForFunction((t) => document.getElementById('dovrinComposerInput').value === t, first);
    await pauseClock(page);
    await page.click('[data-tour-next]');
    await page.waitForFunction(() => window.__finished === 1 && !document.querySelector('.tour-overlay'));
    await page.clock.runFor(1000);
    // The box already holds it, so nothing more is staged.
    assert.equal(await page.evaluate(() => window.__stagedText), undefined);
  });
  await withPage({ commands: commands(), files: { '/screens/dovrin.js': DOVRIN } }, async (page) => {
    await setUp(page, { composer: 'my own words' });
    await pauseClock(page);
    await start(page, 9);
    // Past the longest the stop looks for the box (20 tries 100 ms apart).
    await page.clock.runFor(2500);
    assert.equal(await page.$eval('#dovrinComposerInput', (b) => b.value), 'my own words');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__finished === 1);
    await page.clock.runFor(1000);
    await page.waitForFunction(() => window.__stagedText !== undefined);
    assert.equal(await page.evaluate(() => window.__stagedText), first);
    assert.equal(await page.$eval('#dovrinComposerInput', (b) => b.value), 'my own words');
    assert.equal(await page.evaluate(() => location.hash), '#/dovrin');
  });
});

test('the drawer stop opens HQ\'s README in the drawer on her page', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await setUp(page);
    await page.evaluate(() => window.addEventListener('tamlix:open-in-drawer', (e) => { window.__drawer = e.detail.url; }));
    await start(page, 5);
    assert.equal((await card(page)).title, 'The browser drawer');
    assert.equal(await page.evaluate(() => location.hash), '#/dovrin');
    await page.waitForFunction(() => window.__drawer !== undefined);
    assert.equal(await page.evaluate(() => window.__drawer), '/h/T/README.md');
  });
});
