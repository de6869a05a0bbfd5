// What a new user reads on the screens he first opens, over a fresh HQ: the
// words name no file of HQ's, no inner word of the kit, no log stamp and no
// control this window does not have; and the screens say what is true beside
// each other (the Queue's team routines beside the sidebar's own Routines).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';
import { hqCommands, opened } from './main-page-fixture.mjs';

// Words a new user should never have to read.
const INNER = [
  [/\b[A-Z][A-Z-]*\.md\b/, "a file name of HQ's"],
  [/NEEDS OWNER/, "a report's inner heading"],
  [/\bdrainer\b/i, "the kit's inner word for what picks requests up"],
  [/monthly cap/i, "the kit's inner word for a routine's limit"],
  [/\b\d{4}-\d{2}-\d{2}\b/, 'a stamp as the log writes it'],
  [/theme toggle/i, 'a control the window does not have'],
  [/Tamlix →/, "a menu this window does not have (its menu is the ☰ button)"],
  [/\bcodex default\b/i, "the stream's own word for the model"],
];

const PROFILE = {
  available: true, reason: null, profile: 'balanced', switched_at: null, switched_to: null, levels: [], keeper: 'app',
  viviro: { levels: {}, models: [], catalog: false }, codex: { levels: {}, models: [], catalog: false },
};
const NOW = 1767600000;

// Each screen as he opens it, and what on it he reads.
const SCREENS = [
  {
    name: 'the Overview with its fold open',
    route: '#/overview',
    ready: '#overviewLists',
    before: (page) => page.evaluate(() => { document.getElementById('overviewLists').open = true; }),
    read: '#view',
    commands: { read_asks: { curated: false, items: [] }, read_try_list: { exists: false, items: [] } },
    says: [/None of these was put here by hand yet/, /Finished work that comes with something for you to try shows up here/],
  },
  {
    name: 'the Queue, with nothing in it yet',
    route: '#/queue',
    ready: '.queue-routines .empty',
    read: '#view',
    commands: {
      // The log's last look, a day before today: its next look names a day.
      read_text_tail: `() => { const d = new Date(Date.now() - 86400000); const p = (v) => String(v).padStart(2, '0');
        return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' 23:50 | drained 0'; }`,
      read_routines: { month: '2026-01', routines: [], orphan_runs: [] },
      path_exists: '(a) => !String(a.path).endsWith(".drain-off")', read_queue_done: [],
    },
    says: [/No team routines yet/, /Her own routines, like the Morning Review, are on Routines/],
  },
  {
    name: 'Usage after a turn on Codex with its own default model',
    route: '#/usage',
    ready: '.usage-recent tbody tr',
    read: '#view',
    commands: {
      read_plan_limits: { brains: [] },
      read_usage: {
        total_usd: 0, today_usd: 0, priced: 0, priced_today: 0, unpriced: 1, running: 0, since: NOW - 1000, day_start: NOW - 500,
        recent: [{ run_id: 'r1', started_at: NOW - 900, finished_at: NOW - 800, brain: 'codex', model: 'codex default',
          cost_usd: null, num_turns: 2, outcome: 'done', running: false, report_turn: false, prompt: 'hello' }],
      },
    },
    says: [/Codex its default model/],
  },
  {
    name: "Settings → Dovrin's model dial",
    route: '#/settings/dovrin',
    ready: '#settings-dovrin .hint b',
    read: '#settings-dovrin',
    commands: { read_model_profile: PROFILE },
    says: [/Change it from the dial at the top right, beside her brain\./],
  },
  {
    name: "Settings → General's updates",
    route: '#/settings/general',
    ready: '#settings-general',
    read: '#settings-general',
    commands: {},
    says: [/The same is in the ☰ menu at the top right of the window \(Check for Updates…\)/],
  },
];

for (const s of SCREENS) {
  test(`${s.name} speaks as he reads, not as HQ's files do`, async () => {
    await withPage({ commands: hqCommands(s.commands) }, async (page, bridge) => {
      await page.setViewportSize({ width: 1280, height: 820 });
      await opened(page, bridge);
      await page.evaluate((r) => { location.hash = r; }, s.route);
      await page.waitForSelector(s.ready);
      if (s.before) await s.before(page);
      // Closed disclosures count: he opens them.
      await page.evaluate((sel) => { for (const d of document.querySelectorAll(`${sel} details`)) d.open = true; }, s.read);
      await page.waitForFunction(({ sel, says }) => says.every((w) => new RegExp(w).test(document.querySelector(sel).innerText)),
        { sel: s.read, says: s.says.map((r) => r.source) });
      const words = await page.$eval(s.read, (el) => el.innerText);
      for (const [pattern, what] of INNER) {
        const m = pattern.exec(words);
        assert.equal(m, null, `${s.name} shows ${what}: "${m && words.slice(Math.max(0, m.index - 60), m.index + 60)}"`);
      }
    });
  });
}

test('the Routines page lists its routines as cards, with no list marks beside them', async () => {
  const review = { app: 'tamlix', app_name: 'Tamlix', id: 'review', title: 'Morning Review', does: 'card', card: 'morning', at: null, days: null };
  await withPage({ commands: hqCommands({ apps_routines: [review] }) }, async (page, bridge) => {
    await opened(page, bridge);
    await page.evaluate(() => { location.hash = '#/routines'; });
    await page.waitForSelector('.routine-cards > li');
    const marks = await page.$$eval('.routine-cards > li', (lis) => lis.map((li) => getComputedStyle(li).listStyleType));
    assert.ok(marks.length > 0);
    assert.deepEqual([...new Set(marks)], ['none']);
  });
});
