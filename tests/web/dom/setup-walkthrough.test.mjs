// The first-run walkthrough in a page: resuming, choosing and seeding the
// folder, the memory and work chapters, skipping and finishing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const G = 1024 ** 3;

const CHECKS = {
  '/h/Tamlix': { detected: 'missing', exists: false, missingCore: [] },
  '/h/stuff': { detected: 'foreign', exists: true },
  '/h/file': { detected: 'not-a-folder', exists: true },
  '/ro/T': { detected: 'missing', writable: false, writableReason: '/ro is read-only for you' },
  '/h/hq': { detected: 'hq', markers: { manual: true, roster: true, voice: true, dispatch: true } },
  '/h/part': { detected: 'partial', markers: { manual: true, roster: false, voice: true, dispatch: false }, missingCore: ['Team/ROSTER.md', 'Log'] },
  '/h/empty': { detected: 'empty', exists: true },
};

// The core's set-up commands as stand-ins; window.__steps keeps what was recorded.
function commands(extra = {}) {
  return {
    get_settings: '() => window.__settings || { hq_root: "/h/Tamlix", theme: "dark", style: "glass" }',
    set_settings: '(a) => { window.__settings = a.settings; return null; }',
    path_exists: '() => !!window.__hqExists',
    setup_begin: '() => window.__view || { exists: true, completed: false, next: "S1", hqRoot: null, steps: {} }',
    setup_record_step: '(a) => { (window.__steps = window.__steps || []).push(a); return window.__view || { exists: true }; }',
    setup_finish: '() => { window.__finished = (window.__finished || 0) + 1; return { done: "2026-12-17T05:00:00Z", opensOnLaunch: false }; }',
    setup_drives: [
      { label: 'Home', name: null, root: '/', hqPath: '/h/Tamlix', free: 20 * G, total: 500 * G, system: true, suggested: false, low: false },
      { label: 'Big', name: 'media', root: '/media/big', hqPath: '/media/big/Tamlix', free: 2048 * G, total: 4096 * G, system: false, suggested: true, low: false },
    ],
    setup_classify_root: `async (a) => {
      const table = ${JSON.stringify(CHECKS)};
      // The test says when the check of /slow answers.
      if (a.path === '/slow') await new Promise((r) => { window.__answerSlow = r; });
      const c = (window.__seeded === a.path ? table['/h/hq'] : table[a.path]) || (a.path === '/slow' ? { detected: 'empty' } : null);
      if (!c) throw new Error('use a full path, like ~/Tamlix');
      return { path: a.path, exists: true, writable: true, writableReason: null,
        markers: { manual: false, roster: false, voice: false, dispatch: false }, missingCore: [], protectedLocation: false,
        plan: [{ path: 'Team', group: 'her notes', kind: 'dir', present: a.path === '/h/part' },
               { path: 'QUEUE.md', group: 'the queue, decisions and action items', kind: 'file', present: false }],
        driveAdvice: null, ...c };
    }`,
    setup_seed: `(a) => {
      window.__seeded = a.path;
      if (window.__seedFails) throw new Error(window.__seedFails);
      const out = window.__outcome || { mode: 'create', path: a.path, created: [{ path: '.', kind: 'dir' }, { path: 'Team', kind: 'dir' }], leftAlone: [], failed: [], hqRootSaved: true };
      // Like the core: only a whole seeding saves the folder as HQ.
      if (!out.failed.length) {
        window.__hqExists = true;
        window.__settings = { ...(window.__settings || { theme: 'dark', style: 'glass' }), hq_root: a.path };
      }
      return out;
    }`,
    memory_state: '() => window.__memory || { enabled: true, setupAck: null, ledgerOpen: false }',
    ...extra,
  };
}

// The walkthrough drawn as the router draws it, with lines appearing whole.
async function mount(page, { view, hqExists = false, hash = '#/setup', step } = {}) {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.evaluate(async ({ view, hqExists, hash, step }) => {
    if (view) window.__view = view;
    window.__hqExists = hqExists;
    history.replaceState(null, '', hash);
    document.body.insertAdjacentHTML('beforeend', '<main id="view"></main><div id="toast"></div>');
    const store = await import('/store.js');
    await store.loadSettings();
    await store.loadAll();
    const m = await import('/screens/setup.js');
    const el = document.getElementById('view');
    el.innerHTML = m.viewSetup(step);
    await m.viewSetup._pending(el);
  }, { view, hqExists, hash, step });
}

const lines = (page) => page.$$eval('[data-setup-lines] .setup-line', (ps) => ps.map((p) => p.textContent));
const replies = (page) => page.$$eval('[data-setup-replies] button', (bs) => bs.map((b) => ({ label: b.textContent, disabled: b.disabled, title: b.title })));
const reply = (page, label) => page.click(`[data-setup-replies] button[data-reply="${label}"]`);
const nowChapter = (page) => page.$eval('[data-progress].now', (li) => li.dataset.progress);
const steps = (page) => page.evaluate(() => window.__steps || []);
const waitReplies = (page, labels) => page.waitForFunction((want) => {
  const got = [...document.querySelectorAll('[data-setup-replies] button')].map((b) => b.textContent);
  return JSON.stringify(got) === JSON.stringify(want);
}, labels);

// The personalities' picker as the set-up screen uses it; `none` stands for a
// build without one.
const PICKER = {
  '/personalities.js': `export function personalityPickerHTML() { return '<div class="pick"><button type="button" data-p="deadpan">Deadpan</button></div>'; }
export function wirePersonalityPicker(host, onPick) { host.addEventListener('click', (e) => { const b = e.target.closest('[data-p]'); if (b) onPick(b.dataset.p); }); }
export function personalityLabel(key) { return key === 'deadpan' ? 'Deadpan' : key; }`,
};
const NO_PICKER = { '/personalities.js': 'export const nothing = true;' };

test('a new walkthrough starts at hello and moves through the chapters in order', async () => {
  await withPage({ commands: commands(), files: PICKER }, async (page, bridge) => {
    await mount(page);
    await waitReplies(page, ["let's go"]);
    assert.equal(await nowChapter(page), 'hello');
    assert.equal((await lines(page))[0], "hey. I'm dovrin.");
    assert.equal(await page.$eval('[data-setup-lines] .setup-line b', (b) => b.textContent), 'dovrin');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.reply), "let's go");
    await reply(page, "let's go");
    await waitReplies(page, ['this one']);
    assert.equal(await nowChapter(page), 'theme');
    assert.equal(await page.$eval('[data-summary="hello"]', (p) => p.textContent), 'personality: deadpan');
    // A style pick saves and she reacts to it.
    await page.click('[data-theme-style="pro"]');
    await page.waitForSelector('[data-setup-reaction]:not([hidden])');
    assert.equal(await page.$eval('[data-setup-reaction]', (p) => p.textContent), 'professional. solid, flat, fit for a screen share. very respectable.');
    await reply(page, 'this one');
    await page.waitForSelector('[data-setup-path]');
    assert.equal(await nowChapter(page), 'home');
    assert.equal(await page.$eval('[data-summary="theme"]', (p) => p.textContent), 'theme: professional · dark');
    assert.deepEqual(await page.$$eval('[data-progress].done', (l) => l.map((x) => x.dataset.progress)), ['hello', 'theme']);
    assert.equal((await lines(page))[1], 'I suggest /h/Tamlix. another disk works too: pick it below.');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('with no personality to pick from, she asks for no pick and the summary says the default stands', async () => {
  await withPage({ commands: commands(), files: NO_PICKER }, async (page) => {
    await mount(page);
    await waitReplies(page, ["let's go"]);
    const said = await lines(page);
    assert.equal(said[3], "I'll sound like myself for now.");
    assert.ok(!said.some((l) => /pick one/.test(l)), said.join('\n'));
    assert.equal(await page.$$eval('[data-setup-card] *', (els) => els.length), 0);
    await reply(page, "let's go");
    await waitReplies(page, ['this one']);
    assert.equal(await page.$eval('[data-summary="hello"]', (p) => p.textContent), 'personality: deadpan, the default');
  });
});

test('after "make it" the home step says what it made, not what the folder was', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await mount(page, { view: { exists: true, completed: false, next: 'S1', hqRoot: '/h/Tamlix', steps: {} } });
    await reply(page, "let's go");
    await waitReplies(page, ['this one']);
    await reply(page, 'this one');
    await waitReplies(page, ['make it', 'later']);
    assert.match(await page.$eval('[data-setup-check]', (p) => p.textContent), /doesn't exist yet/);
    await page.evaluate(() => {
      window.__outcome = { mode: 'create', path: '/h/Tamlix', created: Array.from({ length: 58 }, (_, i) => ({ path: `f${i}`, kind: 'file' })),
        leftAlone: [], failed: [], hqRootSaved: true };
    });
    await reply(page, 'make it');
    await waitReplies(page, ['next']);
    assert.equal(await page.$eval('[data-setup-result]', (p) => p.textContent), 'created 58 · left alone 0');
    // The folder is an HQ now; the line above the result must not say it was one already.
    const check = await page.$eval('[data-setup-check]', (p) => p.textContent);
    assert.doesNotMatch(check, /already an HQ/);
    assert.equal(await page.$$eval('[data-setup-plan] li', (l) => l.length), 0);
  });
});

test('the folder check drives the line and the main button, and older answers are ignored', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await mount(page, { view: { exists: true, completed: false, next: 'S1', hqRoot: null, steps: {} } });
    await reply(page, "let's go");
    await waitReplies(page, ['this one']);
    await reply(page, 'this one');
    await page.waitForSelector('[data-setup-path]');
    // With no HQ yet the field starts on the suggested disk; that folder is not in the table.
    assert.equal(await page.$eval('[data-setup-path]', (i) => i.value), '/media/big/Tamlix');
    assert.match(await page.$eval('.setup-volumes', (v) => v.textContent), /Big media suggested 2\.0 TB free of 4\.0 TB/);
    const cases = [
      ['/h/stuff', /^this folder has other things in it\./, 'make it', true],
      ['/h/file', /^that's a file, not a folder\.$/, 'make it', true],
      ['/ro/T', /^I can't write here: \/ro is read-only for you$/, 'make it', true],
      ['/h/hq', /^there's already an HQ here\./, 'use this HQ', false],
      ['/h/part', /^there's an HQ here, missing 2$/, "add what's missing", false],
      ['/h/empty', /^an empty folder\. I'll set it up\.$/, 'make it', false],
      ['/h/Tamlix', /^it doesn't exist yet\. I'll make it\.$/, 'make it', false],
    ];
    for (const [path, line, button, disabled] of cases) {
      await page.fill('[data-setup-path]', path);
      await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('[data-setup-check]').textContent), line.source);
      const [main, later] = await replies(page);
      assert.equal(main.label, button, path);
      assert.equal(main.disabled, disabled, path);
      assert.equal(main.title, disabled ? await page.$eval('[data-setup-check]', (p) => p.textContent) : '', path);
      assert.equal(later.label, 'later');
    }
    // A slow answer to an older path never overwrites the newer one.
    await page.fill('[data-setup-path]', '/slow');
    await page.waitForFunction(() => typeof window.__answerSlow === 'function');
    await page.fill('[data-setup-path]', '/h/hq');
    await page.waitForFunction(() => /already an HQ/.test(document.querySelector('[data-setup-check]').textContent));
    // The older answer lands only now; the page takes it in the same turn.
    await page.evaluate(() => window.__answerSlow());
    assert.match(await page.$eval('[data-setup-check]', (p) => p.textContent), /already an HQ/);
    // Picking the other disk checks its folder at once.
    await page.click('.setup-volume[data-volume="0"]');
    await page.waitForFunction(() => document.querySelector('[data-setup-path]').value === '/h/Tamlix'
      && /doesn't exist yet/.test(document.querySelector('[data-setup-check]').textContent));
  });
});

test('seeding records the folder, seeds it and says what happened', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await mount(page, { view: { exists: true, completed: false, next: 'S1', hqRoot: '/h/part', steps: {} } });
    await reply(page, "let's go");
    await waitReplies(page, ['this one']);
    await reply(page, 'this one');
    await page.waitForSelector('[data-setup-path]');
    assert.equal(await page.$eval('[data-setup-path]', (i) => i.value), '/h/part');
    await waitReplies(page, ["add what's missing", 'later']);
    assert.deepEqual(await page.$$eval('[data-setup-plan] li', (l) => l.map((x) => x.textContent)),
      ['create: the queue, decisions and action items', 'already there, left alone: her notes']);
    await page.evaluate(() => {
      window.__outcome = { mode: 'repair', path: '/h/part', created: [{ path: 'Log', kind: 'dir' }],
        leftAlone: [{ path: 'VIVIRO.md', kind: 'file' }, { path: 'Team', kind: 'dir' }], failed: [], hqRootSaved: true };
    });
    await reply(page, "add what's missing");
    await waitReplies(page, ['next']);
    assert.deepEqual(await steps(page), [
      { step: 'S1', status: 'done', result: { hqRoot: '/h/part', detected: 'partial' } },
      { step: 'S1a', status: 'done', result: { markersFound: ['manual', 'voice'], missingCore: ['Team/ROSTER.md', 'Log'] } },
    ]);
    assert.equal(await page.evaluate(() => window.__seeded), '/h/part');
    assert.equal(await page.$eval('[data-setup-result]', (p) => p.textContent), 'created 1 · left alone 2');
    assert.equal(await page.$eval('[data-setup-reaction]', (p) => p.textContent), 'added what was missing: 1 new, 2 already there and left alone.');
    // Settings are read again after seeding.
    const calls = await bridge.calls();
    const seedAt = calls.findIndex((c) => c.cmd === 'setup_seed');
    assert.ok(calls.slice(seedAt).some((c) => c.cmd === 'get_settings'));
    await reply(page, 'next');
    await page.waitForFunction(() => document.querySelector('[data-progress].now').dataset.progress === 'brain');
    assert.equal(await page.$eval('[data-summary="home"]', (p) => p.textContent), 'HQ at /h/part');
  });
});

test('a seeding that fails in part offers to try again; one that is refused says why', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await mount(page, { view: { exists: true, completed: false, next: 'S1', hqRoot: '/h/empty', steps: {} } });
    await reply(page, "let's go");
    await waitReplies(page, ['this one']);
    await reply(page, 'this one');
    await waitReplies(page, ['make it', 'later']);
    await page.evaluate(() => {
      window.__outcome = { mode: 'create', path: '/h/empty', created: [{ path: 'Team', kind: 'dir' }], leftAlone: [],
        failed: [{ path: 'Log', kind: 'dir', reason: 'Permission denied' }], hqRootSaved: false };
    });
    await reply(page, 'make it');
    await waitReplies(page, ['try again', 'later']);
    assert.equal(await page.$eval('[data-setup-result]', (p) => p.textContent), "created 1 · left alone 0 · couldn't write 1: Log (Permission denied)");
    assert.equal(await page.$eval('[data-setup-reaction]', (p) => p.textContent), "some of it didn't write. what did is still there; try again, or pick another folder.");
    await page.evaluate(() => { window.__seedFails = 'couldn\'t make /h/empty: No space left on device'; });
    await reply(page, 'try again');
    await page.waitForSelector('[data-setup-error]:not([hidden])');
    assert.equal(await page.$eval('[data-setup-error]', (p) => p.textContent), "Couldn't set it up: couldn't make /h/empty: No space left on device");
    // "later" leaves home without an HQ.
    await reply(page, 'later');
    await page.waitForFunction(() => document.querySelector('[data-progress].now').dataset.progress === 'brain');
    assert.equal(await page.$eval('[data-summary="home"]', (p) => p.textContent), 'HQ: not set up yet');
  });
});

test('a record past home resumes there, with the summaries before it', async () => {
  await withPage({ clock: true, commands: commands() }, async (page, bridge) => {
    await mount(page, { view: { exists: true, completed: false, next: 'S2', hqRoot: '/h/T', steps: {} }, hqExists: true });
    await waitReplies(page, ["I'll do this later"]);
    assert.equal(await nowChapter(page), 'brain');
    const said = await lines(page);
    assert.equal(said[0], 'picking up where you left off.');
    assert.match(said[1], /^next, a brain\./);
    assert.deepEqual(await page.$$eval('.setup-summary', (ps) => ps.map((p) => p.textContent)), ['personality: deadpan', 'theme: glass · dark', 'HQ at /h/T']);
    // Without the brain check in the core the step cannot pass, and says why.
    await page.waitForFunction(() => /^Couldn't read the step's state: /.test(document.querySelector('[data-brain-status]').textContent));
    assert.match(await page.$eval('[data-brain-status]', (p) => p.textContent), /unknown command: auth_setup_check/);
    // Past a few of the chapter's half-second looks at whether the step passed.
    await page.clock.runFor(2000);
    assert.deepEqual((await replies(page)).map((r) => r.label), ["I'll do this later"]);
    assert.equal(await page.$eval('[data-brain-send]', (b) => b.disabled), true);
    assert.ok((await bridge.calls()).some((c) => c.cmd === 'setup_begin' && c.args.rerun === false));
  });
});

test('the brain step passes once the check says done, and the hello is recorded', async () => {
  const extra = {
    auth_setup_check: '(a) => a && a.turnId === 7 ? { signedIn: true, chosen: "codex", done: true, missing: [], roundTrip: { turnId: 7, passed: true } } : { signedIn: true, chosen: "codex", done: false, missing: ["say hello"], roundTrip: null }',
    dovrin_ask: '() => 7',
    append_turn: '() => null',
    setup_record_hello: '(a) => { window.__hello = a.turnId; return { exists: true }; }',
  };
  const auth = 'export function authSnapshot() { return { providers: [{ provider: "codex", enabled: true, installed: true, wired: true, auth: "signed-in" }] }; }';
  await withPage({ commands: commands(extra), files: { '/auth.js': auth } }, async (page, bridge) => {
    await page.evaluate(() => { window.__settings = { hq_root: '/h/T', theme: 'dark', style: 'glass', brain: 'codex' }; });
    await mount(page, { view: { exists: true, completed: false, next: 'S5', hqRoot: '/h/T', steps: {} }, hqExists: true });
    await page.waitForFunction(() => /Not done yet:/.test(document.querySelector('[data-brain-status]').textContent));
    await page.waitForFunction(() => !document.querySelector('[data-brain-send]').disabled);
    assert.equal(await page.$eval('[data-brain-state]', (s) => s.textContent), 'signed in — ready to say hello');
    await page.click('[data-brain-send]');
    await page.waitForSelector('[data-brain-busy]:not([hidden])');
    await bridge.emit('dovrin://turn-ended', { turn_id: 7, text: 'I am Dovrin.', outcome: 'ok', source: 'brain' });
    await waitReplies(page, ['next']);
    assert.equal(await page.$eval('[data-setup-reaction]', (p) => p.textContent), "that's me thinking with Codex. good.");
    await page.waitForFunction(() => window.__hello === 7);
    const calls = await bridge.calls();
    assert.deepEqual(calls.filter((c) => c.cmd === 'append_turn').map((c) => c.args),
      [{ role: 'owner', text: "Who are you, and what's in my HQ right now?", turnId: 7 }, { role: 'dovrin', text: 'I am Dovrin.', turnId: 7 }]);
    await reply(page, 'next');
    await page.waitForFunction(() => document.querySelector('[data-progress].now').dataset.progress === 'memory');
    assert.equal(await page.$eval('[data-summary="brain"]', (p) => p.textContent), 'brain: Codex signed in and answering');
  });
});

test('with no brain found, the brain step offers the demo, and only where it may start', async () => {
  const extra = {
    auth_setup_check: '() => ({ signedIn: false, chosen: "viviro", done: false, missing: ["install Viviro Code"], roundTrip: null })',
    demo_launch: '() => { window.__demoLaunched = (window.__demoLaunched || 0) + 1; return null; }',
    demo_state: '() => ({ available: true, active: false, tour: false })',
  };
  const auth = 'export function authSnapshot() { return { providers: [{ provider: "viviro", installed: false }, { provider: "codex", installed: false }] }; }';
  // 'later': the page learns that the demo may start only after the step is drawn.
  for (const available of ['1', '0', 'later']) {
    await withPage({ commands: commands(extra), files: { '/auth.js': auth } }, async (page) => {
      if (available !== 'later') await page.evaluate((a) => document.documentElement.setAttribute('data-demo-available', a), available);
      await mount(page, { view: { exists: true, completed: false, next: 'S5', hqRoot: '/h/T', steps: {} }, hqExists: true });
      await page.waitForFunction(() => document.querySelector('[data-brain-state]').textContent === 'not installed yet');
      if (available === 'later') {
        assert.equal(await page.$eval('[data-brain-demo]', (p) => p.hidden), true, 'no offer before the demo is known');
        await page.evaluate(async () => (await import('/demo.js')).initDemo());
        await page.waitForSelector('[data-brain-demo]:not([hidden])');
      }
      const offer = await page.$eval('[data-brain-demo]', (p) => ({ hidden: p.hidden, text: p.textContent }));
      assert.equal(offer.hidden, available === '0', `demo available ${available}`);
      if (available === '0') return;
      assert.match(offer.text, /No brain on this computer yet\? The demo answers with a scripted one/);
      await page.click('[data-brain-demo-open]');
      await page.waitForFunction(() => window.__demoLaunched === 1);
    });
  }
});

const MEMORY_UI = `
export function viewSetupMemory() { return '<button type="button" id="ack">I read it</button>'; }
viewSetupMemory._pending = null;
document.addEventListener('click', (e) => { if (e.target.id === 'ack') window.__memory = { enabled: true, setupAck: '2026-12-17T05:00:00Z', ledgerOpen: false }; });
`;
const HISTORY_IMPORT = `
export function viewSetupImport() { return '<button type="button" id="stage">stage it</button>'; }
viewSetupImport._pending = (root) => { root.querySelector('#stage').addEventListener('click', () => viewSetupImport.onStaged && viewSetupImport.onStaged()); };
`;

test('memory and your work: their cards settle the chapter and the record says how', async () => {
  await withPage({ commands: commands(), files: { '/memory-ui.js': MEMORY_UI, '/history-import.js': HISTORY_IMPORT } }, async (page) => {
    await mount(page, { view: { exists: true, completed: false, next: 'memory', hqRoot: '/h/T', steps: {} }, hqExists: true });
    await waitReplies(page, ["I'll decide later"]);
    await page.click('#ack');
    await waitReplies(page, ['next']);
    assert.equal(await page.$eval('[data-setup-reaction]', (p) => p.textContent), "noted. I'll keep the useful parts, and forget on request.");
    await reply(page, 'next');
    await waitReplies(page, ['skip']);
    assert.equal(await page.$eval('[data-summary="memory"]', (p) => p.textContent), 'memory: on');
    await page.click('#stage');
    await waitReplies(page, ['next']);
    assert.equal(await page.$eval('[data-setup-reaction]', (p) => p.textContent), "the request is in my message box. you'll read it and send it after the tour.");
    await reply(page, 'next');
    await waitReplies(page, ['show me around', 'skip the tour']);
    assert.deepEqual(await steps(page), [
      { step: 'memory', status: 'done', result: { enabled: true, acknowledged: true } },
      { step: 'work', status: 'done', result: { staged: true } },
    ]);
    // Skipping the tour finishes, then goes to her page since a request waits there.
    await reply(page, 'skip the tour');
    await page.waitForFunction(() => location.hash === '#/dovrin');
    assert.equal(await page.evaluate(() => window.__finished), 1);
    assert.deepEqual((await steps(page)).at(-1), { step: 'tour', status: 'done', result: {} });
  });
});

test('the "your work" card inside the walkthrough goes on to the tour, never out of set-up', async () => {
  const cands = [{ path: '/h/code/shop', name: 'shop', tools: ['viviro'], sessions: 3, lastUsed: 1767500000, registered: false }];
  // Its summary says what he did: looked and found nothing, looked and picked none, or did not look.
  for (const [scan, press, summary] of [
    [{ candidates: [], viviroFound: false, codexFound: false, skippedOwn: 0, truncated: false }, 'Done', 'your work: looked, nothing to bring in'],
    [{ candidates: cands, viviroFound: true, codexFound: false, skippedOwn: 0, truncated: false }, 'Skip', 'your work: looked, none picked'],
    [null, 'Skip', 'your work: skipped'],
  ]) {
    const extra = { scan_agent_history: scan || { candidates: [] }, memory_state: { enabled: false } };
    await withPage({ commands: commands(extra) }, async (page) => {
      await mount(page, { view: { exists: true, completed: false, next: 'work', hqRoot: '/h/T', steps: {} }, hqExists: true });
      await page.waitForSelector('[data-setup-card] #importBody [data-import-onward]');
      const card = await page.$eval('[data-setup-card]', (c) => ({
        text: c.textContent, leaves: [...c.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')),
      }));
      assert.deepEqual(card.leaves, [], 'no link of the card leaves set-up');
      assert.ok(!/\bshe\b|\bher\b/i.test(card.text), `the card speaks as she does: ${card.text}`);
      if (scan) {
        await page.click('#importLook');
        await page.waitForFunction((w) => [...document.querySelectorAll('[data-import-onward]')].some((b) => b.textContent === w), press);
        const words = await page.$eval('[data-setup-card]', (c) => c.textContent);
        assert.ok(!/\bshe\b|\bher\b/i.test(words), `the list speaks as she does: ${words}`);
      }
      await page.click(`[data-import-onward]:text-is("${press}")`);
      await page.waitForFunction(() => document.querySelector('[data-progress].now')?.dataset.progress === 'tour');
      assert.equal(await page.evaluate(() => location.hash), '#/setup');
      assert.deepEqual((await steps(page)).at(-1), { step: 'work', status: 'skipped', result: { staged: false } });
      assert.equal(await page.$eval('[data-summary="work"]', (p) => p.textContent), summary);
    });
  }
});

test('without an HQ the tour chapter makes it first, then comes straight back', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await mount(page, { view: { exists: true, completed: false, next: 'tour', hqRoot: null, steps: {} } });
    await waitReplies(page, ['make my HQ', 'skip the tour']);
    const said = await lines(page);
    assert.deepEqual(said.slice(0, 2), ['picking up where you left off.', "that's setup, nearly."]);
    assert.match(said[2], /there isn't one at \/h\/Tamlix yet/);
    await reply(page, 'make my HQ');
    await page.waitForSelector('[data-setup-path]');
    assert.equal(await nowChapter(page), 'home');
    await page.fill('[data-setup-path]', '/h/Tamlix');
    await waitReplies(page, ['make it', 'later']);
    await reply(page, 'make it');
    await waitReplies(page, ['next']);
    await reply(page, 'next');
    await waitReplies(page, ['show me around', 'skip the tour']);
    assert.equal(await nowChapter(page), 'tour');
    assert.deepEqual((await lines(page)).slice(0, 1), ["that's setup."]);
  });
});

test('skip setup finishes at once and goes to Settings → Folders without an HQ, else the Overview', async () => {
  for (const [hqExists, where] of [[false, '#/settings/folders'], [true, '#/overview']]) {
    await withPage({ commands: commands() }, async (page) => {
      await mount(page, { hqExists });
      await waitReplies(page, ["let's go"]);
      await page.click('[data-setup-skip]');
      await page.waitForFunction((w) => location.hash === w, where);
      assert.deepEqual(await steps(page), [{ step: 'tour', status: 'done', result: {} }]);
      assert.equal(await page.evaluate(() => window.__finished), 1);
    });
  }
});

test('a finish that turned the Morning Review on says so, and one that did not says nothing of it', async () => {
  for (const [review, said] of [['09:00', true], [null, false]]) {
    const extra = { setup_finish: { done: '2026-12-17T05:00:00Z', opensOnLaunch: false, morningReview: review } };
    await withPage({ commands: commands(extra) }, async (page) => {
      await mount(page, { hqExists: true });
      await waitReplies(page, ["let's go"]);
      await page.click('[data-setup-skip]');
      await page.waitForFunction(() => location.hash === '#/overview');
      const toast = await page.$eval('#toast', (t) => t.textContent);
      assert.equal(toast.includes('The Morning Review is on: every day at 09:00'), said, toast);
      if (said) assert.match(toast, /Turn it off on the Routines page\./);
    });
  }
});

test('a finish the core refuses is said, and the record failing never stops the page', async () => {
  const extra = {
    setup_begin: '() => { throw new Error("could not read setup.json"); }',
    setup_record_step: '() => { throw new Error("no setup record yet (setup_begin first); nothing written"); }',
    setup_finish: '() => { throw new Error("settings.json is unreadable"); }',
  };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await mount(page, { hqExists: true });
    await waitReplies(page, ["let's go"]);
    await page.click('[data-setup-skip]');
    await page.waitForFunction(() => location.hash === '#/overview');
    assert.equal(await page.$eval('#toast', (t) => t.textContent), "Couldn't record setup as finished: settings.json is unreadable");
    assert.deepEqual(bridge.errors(), []);
  });
});

test('replay starts over from hello even with an open record, and rewrites the address', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await mount(page, { view: { exists: true, completed: false, next: 'memory', hqRoot: '/h/T', steps: {} }, hqExists: true, hash: '#/setup/replay', step: 'replay' });
    await waitReplies(page, ["let's go"]);
    assert.equal(await nowChapter(page), 'hello');
    assert.equal(await page.evaluate(() => location.hash), '#/setup');
    assert.equal((await lines(page))[0], "hey. I'm dovrin.");
  });
});

test('a reflex answer or a check that says not done leaves the brain step open', async () => {
  const extra = {
    auth_setup_check: '(a) => ({ signedIn: true, chosen: "codex", done: false, missing: ["a real answer from the brain"], roundTrip: a && a.turnId ? { turnId: a.turnId, passed: false, reason: "answered by a reflex" } : null })',
    dovrin_ask: '() => (window.__turn = (window.__turn || 0) + 1)',
    append_turn: '() => null',
  };
  const auth = 'export function authSnapshot() { return { providers: [{ provider: "codex", enabled: true, installed: true, wired: true, auth: "signed-in" }] }; }';
  await withPage({ clock: true, commands: commands(extra), files: { '/auth.js': auth } }, async (page, bridge) => {
    await page.evaluate(() => { window.__settings = { hq_root: '/h/T', theme: 'dark', style: 'glass', brain: 'codex' }; });
    await mount(page, { view: { exists: true, completed: false, next: 'S2', hqRoot: '/h/T', steps: {} }, hqExists: true });
    await page.waitForFunction(() => !document.querySelector('[data-brain-send]').disabled);
    const cases = [
      [{ outcome: 'ok', source: 'reflex', text: '3 things queued.' }, 'That one I knew without asking Codex. Try another question.'],
      [{ outcome: 'ok', source: 'brain', text: 'hello there' }, ''],
      [{ outcome: 'overloaded', text: 'busy' }, 'Busy on their side. Press Send again.'],
    ];
    for (const [i, [ended, line]] of cases.entries()) {
      await page.click('[data-brain-send]');
      await page.waitForSelector('[data-brain-stop]:not([hidden])');
      assert.equal(await page.$eval('[data-brain-send]', (b) => `${b.disabled}|${b.title}`), "true|she's answering");
      await bridge.emit('dovrin://turn-ended', { turn_id: i + 1, ...ended });
      await page.waitForFunction((n) => document.querySelectorAll('.brain-convo-line.dovrin').length === n, i + 1);
      const outcomes = await page.$$eval('[data-brain-outcome]', (ps) => ps.map((p) => p.textContent));
      if (line) assert.equal(outcomes.at(-1), line);
      // Past a few of the chapter's half-second looks at whether the step passed.
      await page.clock.runFor(2000);
      assert.deepEqual((await replies(page)).map((r) => r.label), ["I'll do this later"]);
    }
    assert.match(await page.$eval('[data-brain-status]', (s) => s.textContent), /Not done yet:a real answer from the brainLast hello: answered by a reflex/);
    assert.equal(await page.evaluate(() => window.__hello), undefined);
  });
});

test('her lines type out as plain text, and a click on them finishes at once', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await page.evaluate(async () => {
      document.body.insertAdjacentHTML('beforeend', '<main id="view"></main><div id="toast"></div>');
      const store = await import('/store.js');
      await store.loadSettings();
      const m = await import('/screens/setup.js');
      const el = document.getElementById('view');
      el.innerHTML = m.viewSetup();
      m.viewSetup._pending(el);
    });
    // Read in the same turn as the length, or a loaded machine may finish the line in between.
    const typing = await page.waitForFunction(() => {
      const p = document.querySelector('[data-setup-lines] .setup-line');
      return p && p.textContent.length > 2 && p.textContent.length < 14 ? `${p.children.length} elements` : null;
    });
    assert.equal(await typing.jsonValue(), '0 elements');
    assert.equal(await page.$eval('[data-setup-face]', (v) => v.dataset.face), 'talking');
    // Her face is a drawing: nothing on the page needs a media pipeline.
    assert.equal(await page.locator('video').count(), 0);
    assert.equal(await page.locator('[data-setup-face] svg.face-talking').count(), 1);
    assert.deepEqual(await replies(page), []);
    await page.click('[data-setup-lines]');
    await waitReplies(page, ["let's go"]);
    const shown = await page.$$eval('[data-setup-lines] .setup-line', (ps) => ps.map((p) => p.innerHTML));
    assert.equal(shown.length, 4);
    assert.equal(shown[0], "hey. I'm <b>dovrin</b>.");
    assert.equal(await page.$eval('[data-setup-face]', (v) => v.dataset.face), 'idle');
  });
});

test('a launch that should open on the walkthrough draws it through the router', async () => {
  const extra = {
    setup_state: { opensOnLaunch: true },
    page_watch_take_route: "() => ''",
    dovrin_resume_runs: [],
    glass_backend: "() => 'solid'",
    main_page_shown: null,
    page_watch_note: null,
  };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(bridge.url('/index.html'));
    await page.waitForFunction(() => location.hash === '#/setup');
    await page.waitForSelector('#view [data-setup-walk] [data-reply="let\'s go"]');
    assert.equal(await page.$eval('#crumb', (c) => c.textContent), 'dovrin \u276F setup \u276F welcome');
    assert.equal((await lines(page))[0], "hey. I'm dovrin.");
    assert.ok((await bridge.calls()).some((c) => c.cmd === 'setup_begin'));
  });
});
