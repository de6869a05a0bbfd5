// Everything a page module lays over the main window, opened on the real
// page the way the program opens it (its route, its core event, the click
// that opens it), at two window sizes: each is drawn with a size, inside the
// window and styled by a rule of its own, and so are its buttons. Whatever
// else a module adds to the page on the way is held to the same rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';
import { hqCommands, opened, openSetupAt, setupCommands } from './main-page-fixture.mjs';
import { bodyChildren, drawnProblems } from './drawn.mjs';

const SIZES = [[1280, 820], [1600, 1000]];

// The problems once the page has stopped moving what it lays out (a pane that
// scrolls itself into place, a card laid out every quarter second): looked at
// again until none is left, and the last ones answered after 15 s.
async function settledProblems(page, ...args) {
  const until = Date.now() + 15000;
  for (;;) {
    const problems = await drawnProblems(page, ...args);
    if (!problems.length || Date.now() > until) return problems;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
  }
}

// A core event, sent once the module that shows it listens (it starts itself after the page).
async function emitHeard(page, bridge, event, payload) {
  await page.waitForFunction((e) => window.__ipcListening(e) > 0, event);
  assert.ok((await bridge.emit(event, payload)) > 0, `nothing on the page listens to ${event}`);
}

const release = { version: '2.0.0', bytes: 52428800, notes: 'Faster replies.', reports: [] };
const updateState = {
  current: '1.3.0', phase: 'idle', available: release, checked_at: 1767600000, error: null, done_bytes: 0,
  can_install: true, why_not: null, auto_check: true, yours: [], channel: 'stable',
};
const question = (extra = {}) => ({
  id: 4, turn_id: 9, tool: 'Write', action: 'write', target: '~/docs/a.txt', detail: 'the plan', folder: '~/docs',
  guarded: false, asked_at: 1, ...extra,
});
const listing = {
  token: 'a1b2c3d4e5f60718', id: 'pad', name: 'Pad', publisher: 'Me', category: 'Utilities', summary: 'notes',
  version: '1.0.0', build: 1, price: 'Free', age_rating: '4+', unpacked: 2048, icon: '', permissions: [],
  network: [], privacy: { collects: [] }, purchases: [], cards: [], installed_build: null, update: false,
  rebuilt: false, source: 'catalog', trust: '', native: null, replaces_folder: null, replaces_store: null, key_change: null,
};
const route = { kind: 'public', store: 'App Store', org: null };
const prepared = {
  token: 'tok1', id: 'pad', name: 'Pad', version: '1.2.0', build: 3, kind: 'game', publisher_id: 'ana',
  publisher_name: 'Ana', file_name: 'pad-1.2.0.vapp', bytes: 2048, sha256: '0'.repeat(64), from: '~/apps/pad',
  problems: [], warnings: [], intake_host: '127.0.0.1', account: 'ana@example.com', can_send: true, last: null, route,
  routes: [route], check_only: null, claimed: null, update_of: null, carry: null,
  whats_new: { text: 'New levels.', chars: 11, max: 40, in_folder: true }, tags: { tags: [], in_folder: true },
  genre: { genre: '', was: 'puzzles', genres: ['Action', 'Puzzle'], in_folder: true }, standing: false, can_stand: false,
};
const SUPPORT = question({
  tool: 'support_ticket', action: 'send a support ticket to', target: 'Tamlix support', folder: null,
  detail: 'SUP-00A1B2 “Refund”\nBilling & refunds · Normal priority\nFrom: ana@example.com\n\nI was charged twice.',
  fine: 'It goes to the Tamlix support team with your email, so they can answer you there.',
});
const CONFIRM = { id: 2, action: 'click', control: 'Pay now', site: 'shop.example', url: 'https://shop.example/', why: 'to pay', reason: 'it pays' };
const installedApp = { id: 'pad', name: 'Pad', origin: 'store', kind: 'tool', build: 1, version: '1.0', entry: 'index.html', native_app: null };

// Each: the commands it needs, how the owner gets it open, and what it lays over the window.
const CASES = [
  {
    name: 'the update sheet (Check for updates…)',
    commands: { update_state: updateState, update_check: updateState },
    open: (page) => page.evaluate(() => { location.hash = '#/check-updates'; }),
    drawn: ['.update-backdrop', '.update-sheet'],
  },
  {
    name: 'the notice of a new version',
    commands: { update_state: { ...updateState, available: null } },
    open: async (page, bridge) => {
      await page.waitForFunction(() => window.__zorvBootStep === 'setup');
      await emitHeard(page, bridge, 'tamlix://update-available', release);
    },
    drawn: ['.update-notice'],
  },
  {
    name: "the demo's ribbon and walkthrough",
    commands: { demo_state: { available: false, active: true, tour: true } },
    open: async () => {},
    drawn: ['#demoRibbon', '#demoTour'],
  },
  {
    name: "the demo's walkthrough on her page, over her message box",
    commands: { demo_state: { available: false, active: true, tour: true } },
    open: async (page) => {
      await page.waitForSelector('#demoTour');
      await page.evaluate(() => { location.hash = '#/dovrin'; });
      await page.waitForSelector('#dovrinComposerInput');
    },
    drawn: ['#demoRibbon', '#demoTour'],
    pressable: ['#dovrinComposerInput', '[data-send]'],
  },
  {
    name: 'the permission card on her page',
    // The core's pending question is the one it sent, as it is once asked.
    commands: { permission_gate_pending: question() },
    open: async (page, bridge) => {
      await page.evaluate(() => { location.hash = '#/dovrin'; });
      await page.waitForSelector('#dovrinComposerInput');
      await emitHeard(page, bridge, 'dovrin://permission-gate', question());
    },
    drawn: ['.permission-gate-card'],
  },
  {
    name: 'the support ticket card on her page',
    commands: { permission_gate_pending: SUPPORT },
    open: async (page, bridge) => {
      await page.evaluate(() => { location.hash = '#/dovrin'; });
      await page.waitForSelector('#dovrinComposerInput');
      await emitHeard(page, bridge, 'dovrin://permission-gate', SUPPORT);
    },
    drawn: ['.permission-gate-card'],
  },
  {
    name: 'the card for work outside HQ',
    commands: { leave_hq_pending: null },
    open: async (page, bridge) => {
      await page.waitForFunction(() => window.__zorvBootStep === 'setup');
      await emitHeard(page, bridge, 'dovrin://leave-hq', { id: 3, turnId: 9, folders: ['~/code/shop'], alwaysGrants: ['~/code/shop'] });
    },
    drawn: ['.leave-hq-card'],
  },
  {
    name: "the Allow card of her browser steps",
    commands: { browser_confirm_pending: CONFIRM },
    open: async (page, bridge) => {
      await page.evaluate(() => { location.hash = '#/dovrin'; });
      await page.waitForSelector('#dovrinComposerInput');
      await emitHeard(page, bridge, 'dovrin://browser-confirm', CONFIRM);
    },
    drawn: ['.browser-confirm'],
  },
  {
    name: "the App Store's install sheet",
    commands: {
      stores_get: { pick: 'store' }, apps_list: [], apps_take_pending_file: null, apps_take_pending: '() => "pad"',
      apps_prepare: listing, apps_cancel: null,
    },
    open: (page) => page.evaluate(() => { location.hash = '#/appstore'; }),
    drawn: ['.store-shade', '.install-sheet'],
  },
  {
    name: 'the Submit sheet',
    commands: {
      submit_state: { on: true, signed_in: true, email: 'ana@example.com', route, routes: [route], check_only: null, stopped: [] },
      submit_prepare: prepared, submit_cancel: null, submit_content_questions: null,
      submit_media: { videos: [], screenshots: [], editable: true, folder: '~/apps/pad', problems: [], warnings: [], max_videos: 3, max_screenshots: 10 },
    },
    open: async (page, bridge) => {
      await page.waitForFunction(() => window.__zorvBootStep === 'setup');
      await emitHeard(page, bridge, 'dovrin://submit-open-sheet', { id: 'pad' });
      await page.waitForSelector('.submit-title:not(:text-is("Submit"))');
    },
    drawn: ['.submit-sheet'],
  },
  {
    name: "an app tile's menu",
    commands: { apps_list: [installedApp], apps_local: [], apps_updates: [], submit_state: { stopped: [] } },
    open: async (page) => {
      await page.evaluate(() => { location.hash = '#/apps'; });
      // The page draws again as its reads come in: he clicks again until the menu is open.
      const menu = '[data-app="pad"] .tile-menu:not([hidden])';
      for (let tries = 0; tries < 50 && !(await page.$(menu)); tries++) {
        await page.click('[data-app="pad"] .tile-more', { force: true }).catch(() => {});
        await page.waitForSelector(menu, { timeout: 200 }).catch(() => {});
      }
    },
    drawn: ['[data-app="pad"] .tile-menu'],
  },
  {
    name: "a project's menu in the sidebar",
    commands: { read_hq_projects: [{ name: 'game', path: '/work/game', git: true, modified: 1767600000, summary: '' }] },
    open: async (page) => {
      await page.waitForSelector('#nav .proj');
      // The menu's module comes in after the sidebar: he right-clicks again until it answers.
      for (let tries = 0; tries < 50 && !(await page.$('.ctx-menu')); tries++) {
        await page.click('#nav .proj a', { button: 'right' });
        await page.waitForSelector('.ctx-menu', { timeout: 200 }).catch(() => {});
      }
    },
    drawn: ['.ctx-menu'],
  },
];

for (const c of CASES) {
  test(`${c.name} is drawn styled, with a size and inside the window`, async () => {
    for (const [width, height] of SIZES) {
      await withPage({ commands: hqCommands(c.commands) }, async (page, bridge) => {
        await page.setViewportSize({ width, height });
        await opened(page, bridge);
        const before = await bodyChildren(page);
        await c.open(page, bridge);
        await page.waitForFunction((sels) => sels.every((s) => document.querySelector(s)), c.drawn);
        // The style sheet a module adds is in before it is drawn: a sheet still
        // loading is no failure, one that never comes is.
        await page.waitForFunction(() => [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet));
        const problems = await drawnProblems(page, c.drawn, before, c.pressable);
        assert.deepEqual(problems, [], `${width}×${height}`);
      });
    }
  });
}

// Set-up as he walks it: every chapter's card and answers (the theme chapter
// in each style, since a style sets its own type), the brain chapter with the
// demo offered, at the window's own 1280×820. Whatever he must press there
// takes his click.
const OWN = [1280, 820];
// A computer with no brain installed: the brain step offers the demo.
const missingBrain = (provider, enabled) => ({
  provider, enabled, installed: false, binary: null, auth: 'unknown', method: null, account: null, signInKinds: [], wired: true,
  checkedAt: 5, stale: false, refusedAt: null, detail: null, installHint: null, canInstall: true, installing: false,
  signIn: 'terminal', signInCommand: null, signOut: false,
});
// The dial's three levels, as a fresh Viviro Code lists them.
const level = (model, name, effort) => ({ model, name, effort, default_model: model, default_name: name, picked: false });
const PROFILE = {
  available: true, reason: null, profile: 'balanced', switched_at: null, switched_to: null, levels: [], keeper: 'app',
  viviro: {
    levels: { max: level('opus', 'Opus 5.5', 'high'), balanced: level('opus', 'Opus 5.5', 'medium'), eco: level('sonnet', 'Sonnet 5.5', 'high') },
    models: [{ id: 'opus', name: 'Opus 5.5' }, { id: 'sonnet', name: 'Sonnet 5.5' }], catalog: true,
  },
  codex: { levels: {}, models: [], catalog: false },
};
const NO_BRAIN = {
  providers: [missingBrain('viviro', true), missingBrain('codex', false), missingBrain('gemini', false)],
  order: ['viviro'], crossover: 'ask', primary: 'viviro', primaryReady: false, banner: null, pausedReason: null,
  signIn: null, checking: false,
};
const press = (page, label) => page.evaluate((l) => [...document.querySelectorAll('[data-setup-replies] button')]
  .find((b) => b.textContent.trim() === l).click(), label);
const CHAPTERS = [
  { chapter: 'hello', next: 'S0' },
  ...['glass', 'pro', 'terminal', 'terminal-amber'].map((style) => ({ chapter: 'theme', next: 'S0', style, via: ["let's go"] })),
  // He tries a style in the chapter: the whole window changes under him.
  ...['Terminal green', 'Terminal amber'].map((pick) => ({ chapter: 'theme', next: 'S0', pick, via: ["let's go"] })),
  { chapter: 'home', next: 'S0', via: ["let's go", 'this one'] },
  { chapter: 'brain', next: 'S2', commands: {
    demo_state: { available: true, active: false, tour: false }, auth_status: NO_BRAIN, read_model_profile: PROFILE,
  } },
  { chapter: 'memory', next: 'memory' },
  { chapter: 'work', next: 'work' },
  { chapter: 'tour', next: 'tour' },
];

for (const c of CHAPTERS) {
  const how = c.style ? ` in the ${c.style} style` : c.pick ? ` after he picks ${c.pick}` : '';
  test(`set-up's ${c.chapter} chapter${how} leaves all he must press in reach`, async () => {
    for (const [width, height] of [OWN]) {
      const settings = { hq_root: '/hq', theme: 'dark', style: c.style || 'glass', name_overrides: {}, pinned_apps: [] };
      const saved = {
        get_settings: `() => window.__settings || ${JSON.stringify(settings)}`,
        set_settings: '(a) => { window.__settings = a.settings; return null; }',
      };
      await withPage({ commands: setupCommands(c.next, { ...saved, ...c.commands }) }, async (page, bridge) => {
        await page.setViewportSize({ width, height });
        const first = { S0: 'hello', S2: 'brain' }[c.next] || c.next;
        await openSetupAt(page, bridge, first);
        const order = ['hello', 'theme', 'home'];
        for (const [i, label] of (c.via || []).entries()) {
          await press(page, label);
          const now = order[i + 1];
          await page.waitForFunction((n) => document.querySelector('[data-progress].now')?.dataset.progress === n
            && document.querySelector('[data-setup-replies] button'), now);
        }
        if (c.pick) {
          await page.evaluate((label) => [...document.querySelectorAll('[data-setup-card] button')]
            .find((b) => b.textContent.trim().startsWith(label)).click(), c.pick);
          await page.waitForFunction(() => document.documentElement.dataset.style.startsWith('terminal'));
        }
        if (c.chapter === 'home') await page.waitForSelector('[data-setup-path]');
        if (c.chapter === 'brain') await page.waitForSelector('[data-brain-demo]:not([hidden]), [data-worker-level]');
        if (c.chapter === 'brain') await page.waitForSelector('[data-brain-demo]:not([hidden])');
        await page.waitForFunction(() => [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet));
        // The walkthrough runs longer than the window and scrolls: once the pane
        // has moved as far as it moves by itself, each of its controls he can
        // see must take his click where he sees it.
        const controls = '[data-setup-walk] :is(button, a[href], input:not([type=hidden]), select, textarea, summary)';
        const problems = await settledProblems(page, [], null, [controls]);
        assert.deepEqual(problems, [], `${width}×${height}`);
      });
    }
  });
}

// The feature tour's cards over the real screens: each stop's buttons, and
// on the queue stop the box he files his request in.
test("the tour's cards leave their buttons, and the box he types in, in reach", async () => {
  for (const [width, height] of [OWN]) {
    await withPage({ commands: hqCommands({ voice_status: { available: true }, tour_summon: null }) }, async (page, bridge) => {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await opened(page, bridge);
      await page.evaluate(() => { location.hash = '#/setup/tour'; });
      await page.waitForSelector('.tour-card [data-tour-next]');
      const n = Number((await page.$eval('.tour-count', (e) => e.textContent)).split(' of ')[1]);
      for (let i = 0; i < n; i++) {
        await page.waitForFunction((k) => document.querySelector('.tour-count')?.textContent.startsWith(`${k} of`), i + 1);
        // Laid out again every quarter second: what he sees once it stands.
        const stop = await page.$eval('.tour-card', (e) => e.dataset.stop);
        const pressable = stop === 'queue' ? ['[data-queue-box], #queueInput, textarea[placeholder^="say what you want done"]'] : [];
        const problems = await settledProblems(page, ['.tour-card'], null, pressable);
        assert.deepEqual(problems, [], `${width}×${height}, stop ${i + 1} (${stop})`);
        if (i < n - 1) await page.evaluate(() => document.querySelector('.tour-card [data-tour-next]').click());
      }
    });
  }
});

// The cards laid over the screens hide what is under them in every style:
// the Terminal styles draw their panels see-through.
test("the tour's card and the demo's walkthrough card are solid in every style", async () => {
  for (const style of ['glass', 'pro', 'terminal', 'terminal-amber']) {
    const settings = { hq_root: '/hq', theme: 'light', style, name_overrides: {}, pinned_apps: [] };
    const commands = hqCommands({ get_settings: settings, demo_state: { available: false, active: true, tour: true }, tour_summon: null });
    await withPage({ commands }, async (page, bridge) => {
      await opened(page, bridge);
      await page.evaluate(() => { location.hash = '#/setup/tour'; });
      await page.waitForSelector('.tour-card [data-tour-next]');
      await page.waitForSelector('#demoTour');
      const alphas = await page.$$eval('.tour-card, #demoTour', (els) => els.map((el) => {
        const m = /rgba?\(([^)]+)\)/.exec(getComputedStyle(el).backgroundColor);
        const parts = m ? m[1].split(',').map(Number) : [0, 0, 0, 0];
        return parts.length === 4 ? parts[3] : 1;
      }));
      assert.ok(alphas.length === 2 && alphas.every((a) => a >= 0.9), `${style}: the cards' surfaces are ${alphas.join(', ')} opaque`);
    });
  }
});
