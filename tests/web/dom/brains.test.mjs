// Picking her brain and her personality in a real page over stand-in core
// commands: the select of Settings and set-up (an agent at once, a model's
// endpoint only on "use", its key kept in the core), the workers' models at
// each level, the title bar's button, and the personality picker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const EVIL = '<img src=x onerror="window.__pwned=1">';

const PROFILE = {
  available: true, reason: null, profile: 'balanced', switched_at: null, switched_to: null, levels: [], keeper: 'app',
  viviro: {
    levels: { balanced: { model: 'viviro-sonnet-5', name: 'Sonnet 5', effort: 'medium', default_model: 'viviro-sonnet-5', default_name: 'Sonnet 5', picked: false } },
    models: [{ id: 'viviro-sonnet-5', name: 'Sonnet 5' }, { id: 'viviro-opus-5', name: `Opus 5 ${EVIL}` }],
    catalog: true,
  },
  codex: { levels: {}, models: [], catalog: false },
};

function commands(extra = {}) {
  return {
    get_settings: '() => window.__settings || { hq_root: "/hq", brain: "viviro", personality: "" }',
    set_settings: '(a) => { if (window.__saveRefusal) throw window.__saveRefusal; window.__settings = a.settings; return null; }',
    brains_offered: ['viviro', 'codex', 'gemini', 'local', 'remote'],
    read_model_profile: PROFILE,
    set_viviro_model: `(a) => { window.__picked = a; const p = ${JSON.stringify(PROFILE)}; p.viviro.levels.balanced = { ...p.viviro.levels.balanced, model: a.model, name: 'Opus 5', picked: true }; return p; }`,
    brain_key_state: '() => !!window.__key',
    brain_key_set: '(a) => { window.__key = a.key; return true; }',
    brain_models: ['qwen3:14b', `llama ${EVIL}`],
    ...extra,
  };
}

// The brain select wired as Settings wires it, with a toast line.
async function openChoice(page) {
  await page.evaluate(async () => {
    document.body.innerHTML = '<div id="host"></div><div id="fields"></div><div id="toast"></div>';
    const store = await import('/store.js');
    await store.loadSettings();
    const m = await import('/brain-choices.js');
    document.getElementById('host').innerHTML = m.brainSelectHTML(store.Store.settings, 'brainInput');
    m.wireBrainChoice(document.getElementById('brainInput'), document.getElementById('fields'), {
      settings: () => store.Store.settings || {},
      save: async (next) => { await store.saveSettings(next); await store.loadSettings(); },
      after: () => { window.__after = (window.__after || 0) + 1; },
    });
  });
}

const toastText = (page) => page.textContent('#toast');

test('an agent is picked at once; a refused save says so and puts the old one back', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await openChoice(page);
    // A command-line agent shows what its workers run on at each level, the default first.
    await page.waitForSelector('[data-worker-level="balanced"]');
    assert.equal(await page.locator('#fields img').count(), 0);
    await page.selectOption('[data-worker-level="balanced"]', 'viviro-opus-5');
    await page.waitForFunction(() => window.__picked);
    assert.deepEqual(await page.evaluate(() => window.__picked), { hqRoot: '/hq', level: 'balanced', model: 'viviro-opus-5' });
    await page.selectOption('#brainInput', 'codex');
    await page.waitForFunction(() => (window.__settings || {}).brain === 'codex');
    assert.equal(await toastText(page), "Dovrin's brain: Codex");
    assert.equal(await page.evaluate(() => window.__after), 1);
    await page.evaluate(() => { window.__saveRefusal = 'settings.json is not writable'; });
    await page.selectOption('#brainInput', 'gemini');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Could not'));
    assert.equal(await toastText(page), 'Could not switch her brain: settings.json is not writable');
    assert.equal(await page.inputValue('#brainInput'), 'codex');
  });
});

test('a model brain is saved only on "use", with its address, model and key', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await openChoice(page);
    await page.selectOption('#brainInput', 'remote:openai');
    await page.waitForSelector('[data-ep-base]');
    assert.equal(await page.inputValue('[data-ep-base]'), 'https://api.openai.com/v1');
    assert.equal(await page.inputValue('[data-ep-model]'), 'gpt-5');
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'set_settings').length, 0);
    await page.click('[data-ep-list]');
    await page.waitForFunction(() => document.querySelectorAll('#brainModelList option').length === 2);
    assert.equal(await page.locator('#fields img').count(), 0);
    await page.fill('[data-ep-model]', '');
    await page.click('[data-ep-use]');
    assert.equal(await page.textContent('[data-ep-said]'), 'name the model first');
    await page.fill('[data-ep-model]', 'gpt-5-mini');
    await page.fill('[data-ep-key]', 'sk-test-123');
    await page.click('[data-ep-use]');
    await page.waitForFunction(() => (window.__settings || {}).brain === 'remote');
    assert.deepEqual(await page.evaluate(() => window.__settings.brain_endpoint),
      { preset: 'openai', base_url: 'https://api.openai.com/v1', model: 'gpt-5-mini' });
    // The key went to the core's own store, never into the settings.
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'brain_key_set').map((c) => c.args),
      [{ base: 'https://api.openai.com/v1', key: 'sk-test-123' }]);
    assert.ok(!JSON.stringify(await page.evaluate(() => window.__settings)).includes('sk-test'));
    assert.equal(await page.inputValue('[data-ep-key]'), '');
    assert.equal(await toastText(page), "Dovrin's brain: OpenAI (gpt-5-mini)");
  });
});

test('the title bar names her brain and switches it with only the brain changed', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await page.evaluate(async () => {
      window.__settings = { hq_root: '/hq', brain: 'viviro', personality: 'warm', brain_endpoint: { preset: 'ollama', base_url: 'http://localhost:11434/v1', model: 'qwen3' } };
      document.body.innerHTML = '<span id="brainPick" hidden></span><div id="toast"></div>';
      const store = await import('/store.js');
      const pick = await import('/brain-pick.js');
      pick.mountBrainPick(document.getElementById('brainPick'));
      window.__heard = 0;
      pick.onBrainChange(() => { window.__heard += 1; });
      await store.loadSettings();
    });
    await page.waitForSelector('#brainPick:not([hidden]) .brain-pick-btn');
    assert.equal(await page.textContent('.brain-pick-name'), 'Viviro Code');
    await page.click('.brain-pick-btn');
    assert.deepEqual(await page.$$eval('.brain-menu-item', (b) => b.map((x) => x.textContent)),
      ['Viviro Code', 'Codex', 'Gemini', 'Ollama (qwen3)']);
    await page.click('[data-brain="local"]');
    await page.waitForFunction(() => window.__settings.brain === 'local');
    assert.deepEqual(await page.evaluate(() => window.__settings),
      { hq_root: '/hq', brain: 'local', personality: 'warm', brain_endpoint: { preset: 'ollama', base_url: 'http://localhost:11434/v1', model: 'qwen3' } });
    await page.waitForFunction(() => document.querySelector('.brain-pick-name').textContent === 'Ollama (qwen3)');
    assert.ok(await page.evaluate(() => window.__heard) >= 2);
  });
});

test('her personality is marked at once, saved from fresh settings, and put back when the save fails', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await page.evaluate(async () => {
      document.body.innerHTML = '<div id="persona"></div><div id="toast"></div>';
      const store = await import('/store.js');
      await store.loadSettings();
      const m = await import('/personalities.js');
      const host = document.getElementById('persona');
      host.innerHTML = m.personalityPickerHTML();
      window.__picks = [];
      m.wirePersonalityPicker(host, (key) => window.__picks.push(key));
    });
    assert.equal(await page.getAttribute('.persona.on', 'data-persona'), 'deadpan');
    await page.click('[data-persona="warm"]');
    await page.waitForFunction(() => window.__picks.length === 1);
    assert.equal(await page.evaluate(() => window.__settings.personality), 'warm');
    await page.click('[data-persona="deadpan"]');
    await page.waitForFunction(() => window.__picks.length === 2);
    assert.equal(await page.evaluate(() => window.__settings.personality), '');
    await page.evaluate(() => { window.__saveRefusal = 'disk full'; });
    await page.click('[data-persona="brief"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes('disk full'));
    assert.equal(await toastText(page), "Couldn't save her personality: disk full");
    assert.equal(await page.getAttribute('.persona.on', 'data-persona'), 'deadpan');
    assert.deepEqual(await page.evaluate(() => window.__picks), ['warm', 'deadpan']);
  });
});

test("the choices come from the core's presets: a row the page's copy words otherwise is drawn as the core has it", async () => {
  const core = await withPage({ commands: {} }, async (page) => page.evaluate(async () => (await import('/brain-choices.js')).PRESETS));
  const renamed = core.map((p) => (p.id === 'openai' ? { ...p, name: `OpenAI (the core's) ${EVIL}`, model: 'gpt-6' } : p));
  await withPage({ commands: commands({ brain_presets: renamed }) }, async (page, bridge) => {
    await openChoice(page);
    await bridge.waitForCall('brain_presets');
    await page.waitForFunction(() => [...document.querySelectorAll('#brainInput option')].some((o) => o.textContent.startsWith("OpenAI (the core's)")));
    assert.equal(await page.inputValue('#brainInput'), 'viviro');
    await page.selectOption('#brainInput', 'remote:openai');
    await page.waitForSelector('[data-ep-model]');
    assert.equal(await page.inputValue('[data-ep-model]'), 'gpt-6');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
  // A malformed answer leaves the page's own copy.
  await withPage({ commands: commands({ brain_presets: [{ id: 'x' }] }) }, async (page, bridge) => {
    await openChoice(page);
    await bridge.waitForCall('brain_presets');
    await page.selectOption('#brainInput', 'remote:openai');
    await page.waitForSelector('[data-ep-model]');
    assert.equal(await page.inputValue('[data-ep-model]'), 'gpt-5');
  });
});
