// The title bar's model throttle over stand-in core commands: it shows what
// the core answers, switches from its menu, says a refused switch, sets a
// level's model from its picker, and hides where HQ's throttle can't run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const EVIL = '<img src=x onerror="window.__pwned=1">';
const level = (l, rationale) => ({ level: l, rationale, tiers: {}, source: 'app' });
const PROFILE = {
  available: true, reason: null, profile: 'balanced', switched_at: null, switched_to: null, keeper: 'app',
  levels: [level('max', 'all Opus'), level('balanced', `the default ${EVIL}`), level('eco', 'the lightest')],
  viviro: {
    levels: {
      max: { model: 'viviro-opus-5-5', name: 'Opus 5.5', effort: 'high', default_model: 'viviro-opus-5-5', default_name: 'Opus 5.5', picked: false },
      balanced: { model: 'viviro-opus-5-5', name: 'Opus 5.5', effort: 'medium', default_model: 'viviro-opus-5-5', default_name: 'Opus 5.5', picked: false },
      eco: { model: 'viviro-sonnet-5-5', name: 'Sonnet 5.5', effort: 'high', default_model: 'viviro-sonnet-5-5', default_name: 'Sonnet 5.5', picked: false },
    },
    models: [{ id: 'viviro-opus-5-5', name: 'Opus 5.5', levels: ['max'] }, { id: 'viviro-haiku-5', name: `Haiku ${EVIL}`, levels: ['eco'] }],
    catalog: true,
  },
};

const commands = (extra = {}) => ({
  get_settings: { hq_root: '/hq', brain: 'viviro' },
  read_model_profile: `() => { window.__reads = (window.__reads || 0) + 1; return window.__profile || ${JSON.stringify(PROFILE)}; }`,
  set_model_profile: `(a) => { window.__switched = a; if (a.level === 'max') throw 'model-tier.sh timed out'; return { ...${JSON.stringify(PROFILE)}, profile: a.level }; }`,
  set_viviro_model: `(a) => { window.__picked = a; const p = ${JSON.stringify(PROFILE)}; p.viviro.levels[a.level] = { ...p.viviro.levels[a.level], model: a.model, name: 'Haiku', picked: true }; return p; }`,
  ...extra,
});

async function mount(page) {
  await page.evaluate(async () => {
    document.body.innerHTML = '<span id="throttleDial" class="throttle-dial" hidden></span>';
    const store = await import('/store.js');
    await store.loadSettings();
    const t = await import('/throttle.js');
    t.mountThrottleDial(document.getElementById('throttleDial'));
    await t.readThrottle();
  });
}

test('the dial switches from its menu and says a refused switch', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await mount(page);
    await page.waitForSelector('#throttleDial:not([hidden]) .throttle-btn');
    assert.equal(await page.textContent('.throttle-word'), 'Balanced');
    assert.equal(await page.locator('#throttleDial .throttle-btn .bar.on').count(), 2);
    // Opening the menu reads again.
    await page.click('.throttle-btn');
    await page.waitForFunction(() => window.__reads === 2);
    const rows = await page.$$eval('.throttle-item', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(rows.map((r) => r.replace(/\s+/g, ' ')), ['Max all Opus', `Balanced the default ${EVIL}`, 'Eco the lightest']);
    assert.equal(await page.locator('#throttleDial img').count(), 0);
    await page.click('.throttle-item[data-level="eco"]');
    await page.waitForFunction(() => document.querySelector('.throttle-word')?.textContent === 'Eco');
    assert.deepEqual(await page.evaluate(() => window.__switched), { level: 'eco', hqRoot: '/hq' });
    assert.equal(await page.locator('#throttleDial .throttle-btn .bar.on').count(), 1);
    // A refusal keeps the level the core last gave, with its sentence.
    await page.click('.throttle-item[data-level="max"]');
    await page.waitForSelector('.throttle-err');
    assert.equal(await page.textContent('.throttle-err'), 'Could not switch to Max: model-tier.sh timed out');
    assert.equal(await page.textContent('.throttle-word'), 'Eco');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test("a level's model is picked from its list", async () => {
  await withPage({ commands: commands() }, async (page) => {
    await mount(page);
    await page.click('.throttle-btn');
    await page.click('.model-pick[data-level="eco"] .model-pick-btn');
    await page.waitForSelector('.model-pick[data-level="eco"] .model-pick-list:not([hidden])');
    assert.equal(await page.evaluate(async () => (await import('/throttle.js')).modelPickOpen()), true);
    await page.click('.model-pick[data-level="eco"] .model-pick-item[data-model="viviro-haiku-5"]');
    await page.waitForFunction(() => window.__picked);
    assert.deepEqual(await page.evaluate(() => window.__picked), { level: 'eco', model: 'viviro-haiku-5', hqRoot: '/hq' });
    await page.waitForFunction(() => document.querySelector('.model-pick[data-level="eco"] .model-pick-btn')?.textContent.startsWith('Haiku'));
    assert.equal(await page.evaluate(async () => (await import('/throttle.js')).modelPickOpen()), false);
  });
});

test("the dial hides where HQ's throttle can't run", async () => {
  await withPage({ commands: commands({ read_model_profile: "() => { throw 'model-tier.sh not found'; }" }) }, async (page) => {
    await mount(page);
    assert.equal(await page.$eval('#throttleDial', (e) => e.hidden), true);
    const state = await page.evaluate(async () => (await import('/throttle.js')).throttleState());
    assert.equal(state.profile.available, false);
  });
});
