// What the tests of the main window's page share: a quiet HQ with two recent
// projects, and the page opened, with or without a clock of the test's own.
import assert from 'node:assert/strict';
import { mainPageCommands } from './harness.mjs';

export const project = (key, name, live = false, teams = []) => ({ key, path: '/work/' + key, name, slug: key, live, teams });

export function hqCommands(extra = {}) {
  return mainPageCommands({
    get_settings: { hq_root: '/hq', theme: 'dark', style: 'glass', name_overrides: { '/work/side': 'Side Quest' }, pinned_apps: [] },
    now_unix: 1767600000,
    hq_layout: { teams: [{ key: 'eng', name: 'Engineering' }], projects_dir: '/hq/Teams', projects_team: null },
    read_recent_projects: {
      window_days: 7,
      projects: [project('game', 'Game', true, [{ team: 'HQ', live: true }, { team: 'eng', live: false }]), project('side', 'side')],
    },
    read_live_work: { rows: [], teams: { HQ: { working: true } }, projects: {}, checked_at: 1, disk_full: null },
    ...extra,
  });
}

export async function opened(page, bridge, path = '/index.html', ready = '#navTop .item') {
  await page.goto(bridge.url(path));
  await page.waitForFunction((sel) => window.__zorvBootStep === 'setup' && document.querySelector(sel), ready);
  await page.waitForFunction(() => document.querySelector('#view').children.length > 0);
}

// The page under a clock of the test's own, its sidebar drawn: the polls run
// when the test moves the clock on.
export async function openedOnAClock(page, bridge) {
  await page.clock.install({ time: new Date('2026-01-05T09:00:00Z') });
  await page.goto(bridge.url('/index.html'));
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.querySelectorAll('#nav .proj').length === 2);
}

export const text = (page, sel) => page.$eval(sel, (el) => el.textContent.replace(/\s+/g, ' ').trim());

// Only failures of modules that other parts of the program supply may show.
export function assertQuiet(bridge) {
  const errors = bridge.errors().filter((e) => !/Failed to fetch dynamically imported module|error loading dynamically imported module/i.test(e));
  assert.deepEqual(errors, []);
  const ours = ['/main.js', '/lib.js', '/store.js', '/theme.css', '/fonts/inter.css', '/icons.js',
    '/theme-styles.js', '/unread.js', '/chime.js', '/screens/overview.js', '/screens/settings.js'];
  for (const path of bridge.missing()) assert.ok(!ours.includes(path) && !path.startsWith('/main/'), path);
}

// The walkthrough at a chapter: its record says every step before `next` is
// done, with the core's set-up commands for a computer with no brain yet.
const DONE = { status: 'done', at: '2027-01-01T00:00:00Z', result: null };
const SETUP_ORDER = ['S0', 'S1', 'S4', 'S2', 'S5', 'memory', 'work', 'tour'];

function recordAt(next) {
  const steps = {};
  for (const s of SETUP_ORDER.slice(0, SETUP_ORDER.indexOf(next))) steps[s] = DONE;
  return { exists: true, completed: false, next, hqRoot: '/hq', steps };
}

export function setupCommands(next, extra = {}) {
  return mainPageCommands({
    setup_state: { opensOnLaunch: true },
    setup_begin: `() => window.__view || ${JSON.stringify(recordAt(next))}`,
    setup_record_step: '(a) => ({ exists: true })',
    setup_finish: { done: '2027-01-01T00:00:00Z', opensOnLaunch: false },
    setup_drives: [],
    memory_state: { enabled: true, setupAck: null, ledgerOpen: false },
    auth_setup_check: { signedIn: false, chosen: 'viviro', done: false, missing: ['install Viviro Code'], roundTrip: null },
    scan_agent_history: { candidates: [], viviroFound: false, codexFound: false, skippedOwn: 0, truncated: false },
    ...extra,
  });
}

// Opens the walkthrough and waits until `chapter` is the one now typed in, with its answers.
export async function openSetupAt(page, bridge, chapter) {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(bridge.url('/index.html#/setup'));
  await page.waitForFunction((n) => document.querySelector('[data-progress].now')?.dataset.progress === n
    && document.querySelector('[data-setup-replies] button'), chapter);
}
