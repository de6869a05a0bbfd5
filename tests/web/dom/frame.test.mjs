// The main window's page: frame, sidebar, router, poll, quick open and events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mainPageCommands } from './harness.mjs';

const project = (key, name, live = false, teams = []) => ({ key, path: '/work/' + key, name, slug: key, live, teams });

function hqCommands(extra = {}) {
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

async function opened(page, bridge, path = '/index.html', ready = '#navTop .item') {
  await page.goto(bridge.url(path));
  await page.waitForFunction((sel) => window.__zorvBootStep === 'setup' && document.querySelector(sel), ready);
  await page.waitForFunction(() => document.querySelector('#view').children.length > 0);
}

// The page under a clock of the test's own, its sidebar drawn: the polls run
// when the test moves the clock on.
async function openedOnAClock(page, bridge) {
  await page.clock.install({ time: new Date('2026-01-05T09:00:00Z') });
  await page.goto(bridge.url('/index.html'));
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.querySelectorAll('#nav .proj').length === 2);
}

const text = (page, sel) => page.$eval(sel, (el) => el.textContent.replace(/\s+/g, ' ').trim());

// Only failures of modules that other parts of the program supply may show.
function assertQuiet(bridge) {
  const errors = bridge.errors().filter((e) => !/Failed to fetch dynamically imported module|error loading dynamically imported module/i.test(e));
  assert.deepEqual(errors, []);
  const ours = ['/main.js', '/lib.js', '/store.js', '/theme.css', '/fonts/inter.css', '/icons.js',
    '/theme-styles.js', '/unread.js', '/chime.js', '/screens/overview.js', '/screens/settings.js'];
  for (const path of bridge.missing()) assert.ok(!ours.includes(path) && !path.startsWith('/main/'), path);
}

test('the page opens: title, sidebar rows, breadcrumb, the overview drawn, the guard told', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    assert.equal(await page.title(), 'Tamlix');
    const top = await page.$$eval('#navTop .item', (els) => els.map((e) => [e.dataset.nav, e.textContent.trim(), e.classList.contains('active')]));
    assert.deepEqual(top, [['overview', '\u263COverview', true], ['dovrin', 'Dovrin', false], ['browser', 'Browser', false]]);
    assert.equal(await page.$eval('#navTop [data-nav="dovrin"] .light', (e) => e.className + '|' + e.title), 'light running|dovrin · working');
    const projects = await page.$$eval('#nav .proj', (els) => els.map((e) => [e.dataset.proj, e.querySelector('.tl').textContent, e.className, e.querySelector('.light') ? e.querySelector('.light').title : null]));
    assert.deepEqual(projects, [
      ['game', 'Game', 'proj live', 'Game · being worked on now by Dovrin'],
      ['side', 'Side Quest', 'proj', null],
    ]);
    assert.match(await page.$eval('#nav .group-label', (e) => e.title), /last 7 days/);
    const more = await page.$$eval('#navMore .item', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(more.map((t) => t.replace(/^[\u25A6\u25A4]/, '')), ['App Store', 'Queue', 'Activity', 'Usage', 'All projects', 'Settings']);
    assert.equal(await text(page, '#crumb'), 'dovrin ❯ overview');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme + '|' + document.documentElement.dataset.glass), 'dark|solid');
    assert.equal(await page.evaluate(() => window.__zorvBootStep), 'setup');
    const calls = (await bridge.calls()).map((c) => c.cmd);
    assert.ok(calls.includes('main_page_shown'));
    assert.ok(calls.includes('set_window_appearance'));
    assertQuiet(bridge);
  });
});

test('the pause switch in the title bar is a target of 24 px at the least, paused or not', async () => {
  const state = (paused) => ({ available: true, reason: '', paused, since: paused ? '2026-01-05T08:00:00Z' : null });
  await withPage({ commands: hqCommands({ read_paused: state(false), set_paused: state(true) }) }, async (page, bridge) => {
    await opened(page, bridge);
    const box = () => page.$eval('#pauseCtl', (e) => { const r = e.getBoundingClientRect(); return [r.width, r.height]; });
    await page.waitForSelector('#pauseCtl:not([hidden])');
    const [w, h] = await box();
    assert.ok(w >= 24 && h >= 24, `the switch is ${w}×${h} px`);
    await page.click('#pauseCtl');
    await page.waitForSelector('#pauseCtl.paused');
    const [pw, ph] = await box();
    assert.ok(pw >= 24 && ph >= 24, `the paused switch is ${pw}×${ph} px`);
  });
});

test('a route change draws its screen, its breadcrumb and its sidebar row', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    await page.evaluate(() => { location.hash = '#/settings'; });
    await page.waitForFunction(() => document.querySelector('#crumb').textContent.includes('settings'));
    await page.waitForSelector('#view .settings-group', { state: 'attached' });
    assert.equal(await page.$eval('#navMore .item.active', (e) => e.dataset.nav), 'settings');
    assert.equal(await page.$$eval('#navTop .item.active', (els) => els.length), 0);
    await page.evaluate(() => { location.hash = '#/morning'; });
    await page.waitForFunction(() => location.hash === '#/overview');
    await page.waitForFunction(() => document.querySelector('#navTop .item.active')?.dataset.nav === 'overview');
    assertQuiet(bridge);
  });
});

test('a screen whose module would not load shows the router\'s card and notes why', async () => {
  // The Queue screen's module stands in broken, whatever the real one does.
  await withPage({ commands: hqCommands(), files: { '/screens/queue.js': 'export const broken = ;' } }, async (page, bridge) => {
    await opened(page, bridge);
    await page.evaluate(() => { location.hash = '#/queue'; });
    await page.waitForFunction(() => document.querySelector('#view').textContent.includes('This page would not open.'));
    assert.deepEqual(await page.$$eval('#view .btn', (els) => els.map((e) => e.textContent)), ['Try again', 'Overview']);
    assert.equal(await page.$eval('#view a.btn', (e) => e.getAttribute('href')), '#/overview');
    // The breadcrumb and the sidebar name the page asked for, not the one before it.
    assert.equal(await text(page, '#crumb'), 'dovrin ❯ queue');
    assert.equal(await page.$eval('#navMore .item.active', (e) => e.dataset.nav), 'queue');
    const notes = (await bridge.calls()).filter((c) => c.cmd === 'page_watch_note').map((c) => c.args.note);
    assert.ok(notes.some((n) => n.startsWith('a screen would not draw (#/queue): ')), notes.join('\n'));
  });
});

test('a screen this version does not carry says so, under its own breadcrumb', async () => {
  await withPage({ commands: hqCommands(), files: { '/screens/design-doc.js': null } }, async (page, bridge) => {
    await opened(page, bridge);
    await page.evaluate(() => { location.hash = '#/activity'; });
    await page.waitForFunction(() => document.querySelector('#crumb').textContent.includes('activity'));
    await page.evaluate(() => { location.hash = '#/doc/shed'; });
    await page.waitForFunction(() => document.querySelector('#view').textContent.includes("That page isn't in this version of Tamlix yet."));
    assert.match(await text(page, '#crumb'), /❯ shed ❯ design doc$/);
    assert.deepEqual(await page.$$eval('#view .btn', (els) => els.map((e) => e.textContent)), ['Overview']);
    // The sidebar leaves the screen before: the address names a project it does not list.
    assert.equal(await page.evaluate(() => !!document.querySelector('.nav .item.active[data-nav="activity"]')), false);
  });
});

test('the five-second poll redraws the sidebar, and leaves unchanged rows alone', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    await page.evaluate(() => { window.__oldLight = document.querySelector('#navTop .light'); });
    await bridge.setCommand('read_recent_projects', { window_days: 7, projects: [project('new', 'Fresh')] });
    await page.clock.runFor(5100);
    await page.waitForFunction(() => document.querySelectorAll('#nav .proj').length === 1);
    assert.equal(await text(page, '#nav .proj .tl'), 'Fresh');
    assert.equal(await page.evaluate(() => window.__oldLight === document.querySelector('#navTop .light')), true);
    // A change that counts never rebuilds the Overview, which holds input.
    await page.waitForSelector('#view .overview', { state: 'attached' });
    await page.evaluate(() => { window.__oldView = document.querySelector('#view .overview'); });
    await bridge.setCommand('read_status', { updated: 'later', teams: { eng: { state: 'working' } }, events: [] });
    const before = (await bridge.calls()).filter((c) => c.cmd === 'read_status').length;
    await page.clock.runFor(5100);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_status').length > n, before);
    await page.clock.runFor(200);
    assert.equal(await page.evaluate(() => window.__oldView === document.querySelector('#view .overview')), true);
  });
});

test('a poll still waiting on a read that never answers is not joined by the next ones', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    // ORG.html became a file that never answers.
    await bridge.setCommand('read_org', '() => new Promise((answer) => { window.__answerOrg = () => answer(null); })');
    const orgReads = async () => (await bridge.calls()).filter((c) => c.cmd === 'read_org').length;
    const before = await orgReads();
    await page.clock.runFor(5100);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_org').length > n, before);
    const waiting = await orgReads();
    for (let i = 0; i < 4; i++) await page.clock.runFor(5100);
    await page.clock.runFor(200);
    assert.equal(await orgReads(), waiting, 'every five seconds another poll started beside the one still waiting');
    // Once it answers, the polls go on.
    await bridge.setCommand('read_org', null);
    await page.evaluate(() => window.__answerOrg());
    await page.clock.runFor(5100);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_org').length > n, waiting);
  });
});

test('Ctrl+K opens quick open; typing filters, Enter goes, Escape closes', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    await page.keyboard.press('Control+k');
    await page.waitForSelector('#qoInput');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'qoInput');
    assert.equal(await page.$$eval('#quickOpenRoot .results .item', (els) => els.length), 12);
    await page.keyboard.type('activ');
    assert.deepEqual(await page.$$eval('#quickOpenRoot .results .item .qo-label', (els) => els.map((e) => e.textContent)), ['Activity']);
    assert.equal(await page.$eval('#qoInput', (e) => e.value), 'activ');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => location.hash === '#/activity');
    assert.equal(await page.$eval('#quickOpenRoot', (e) => e.innerHTML), '');
    await page.click('#quickOpenBtn');
    await page.waitForSelector('#qoInput');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#quickOpenRoot', (e) => e.innerHTML), '');
  });
});

test('the core\'s navigate event moves the route; a toggle closes quick open', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    await bridge.emit('dovrin://navigate', { route: 'not-a-route' });
    await bridge.emit('dovrin://navigate', { route: '#/settings/folders' });
    await page.waitForFunction(() => location.hash === '#/settings/folders');
    await bridge.emit('dovrin://quick-open', {});
    await page.waitForSelector('#qoInput');
    await bridge.emit('dovrin://quick-open', { toggle: true });
    assert.equal(await page.$eval('#quickOpenRoot', (e) => e.innerHTML), '');
  });
});

test('her reply off her page counts as unread on the Dovrin row', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    const turn = { id: 't1', role: 'dovrin', ts: 5, text: 'done' };
    await bridge.emit('dovrin://transcript-appended', { turn });
    await bridge.emit('dovrin://transcript-appended', { turn });
    await bridge.emit('dovrin://transcript-appended', { turn: { id: 't2', role: 'owner', ts: 6 } });
    await page.waitForSelector('#navTop [data-nav="dovrin"] .nav-badge');
    assert.equal(await text(page, '#navTop [data-nav="dovrin"] .nav-badge'), '1');
  });
});

test('with no HQ folder every screen but Settings shows the set-up card', async () => {
  const commands = hqCommands({ path_exists: false, seed_hq: '() => { throw "the disk is full"; }' });
  await withPage({ commands }, async (page, bridge) => {
    await opened(page, bridge, '/index.html#/queue', '.rootcard');
    await page.waitForSelector('.rootcard');
    assert.match(await text(page, '.rootcard'), /^No HQ at \/hq yet\. Set one up there, or point Settings at an HQ you already have\./);
    assert.equal(await text(page, '#rootBadge'), 'no HQ root');
    assert.equal(await page.$eval('#navTop', (e) => e.innerHTML), '');
    assert.deepEqual(await page.$$eval('#nav .item', (els) => els.map((e) => [e.textContent.trim(), e.className])), [['Settings', 'item active']]);
    await page.click('.rootcard .btn.accent');
    await page.waitForFunction(() => !document.querySelector('.rootcard .panel-error').hidden);
    assert.equal(await text(page, '.rootcard .panel-error'), "Couldn't set it up: the disk is full");
    assert.equal(await text(page, '.rootcard .btn.accent'), 'Set up a new HQ here');
    await page.evaluate(() => { location.hash = '#/settings/folders'; });
    await page.waitForSelector('#view .settings-group', { state: 'attached' });
  });
});

test('an HQ folder that appears later is found by the poll and by a settings save, without a restart', async () => {
  const commands = hqCommands({ path_exists: '() => !!window.__hqThere', set_settings: null });
  await withPage({ commands }, async (page, bridge) => {
    await page.clock.install({ time: new Date('2026-01-05T09:00:00Z') });
    await page.goto(bridge.url('/index.html#/queue'));
    await page.clock.runFor(200);
    await page.waitForSelector('.rootcard');
    // Still missing: the card stays, and the HQ's own files are never read.
    await page.clock.runFor(5100);
    await page.clock.runFor(200);
    assert.equal(await page.$$eval('.rootcard', (els) => els.length), 1);
    assert.equal((await bridge.calls()).some((c) => c.cmd === 'read_queue'), false);
    // Made by hand (or restored, or a disk mounted): the next tick shows the screen.
    await page.evaluate(() => { window.__hqThere = true; });
    await page.clock.runFor(5100);
    await page.waitForFunction(() => !document.querySelector('.rootcard') && document.querySelector('#crumb').textContent.includes('queue'));
    assert.ok((await bridge.calls()).some((c) => c.cmd === 'read_queue'));
    // Gone again and back through a settings save: the store knows at once, with no poll between.
    await page.evaluate(() => { window.__hqThere = false; });
    await page.clock.runFor(5100);
    await page.waitForSelector('.rootcard');
    await page.evaluate(() => { window.__hqThere = true; });
    const known = await page.evaluate(async () => {
      const store = await import('/store.js');
      await store.saveSettings({ ...store.Store.settings, theme: 'light' });
      return store.Store.hqRootExists;
    });
    assert.equal(known, true);
  });
});

test('an overlay address opens over the screen and puts the address back', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge, '/index.html#/settings');
    await page.waitForSelector('#view .settings-group', { state: 'attached' });
    await page.evaluate(() => { location.hash = '#/report-bug'; });
    await page.waitForFunction(() => location.hash === '#/settings');
    assert.equal(await page.$$eval('#view .settings-group', (els) => els.length > 0), true);
    await page.evaluate(() => { location.hash = '#/nowhere/at/all'; });
    await page.waitForFunction(() => document.querySelector('#navTop .item.active')?.dataset.nav === 'overview');
    assert.equal(await text(page, '#crumb'), 'dovrin ❯ overview');
    assert.ok(await page.$('#view .overview'));
  });
});

test('the start applies the theme to the page and the native window', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    const calls = await bridge.calls();
    const look = calls.find((c) => c.cmd === 'set_window_appearance');
    assert.deepEqual(look.args, { theme: 'dark', followSystem: false });
    const tint = calls.find((c) => c.cmd === 'set_glass_tint');
    const css = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--depth-base').trim());
    const m = /rgba?\(([^)]*)\)/.exec(css);
    assert.ok(m, css);
    const [r, g, b, a = '1'] = m[1].split(',').map((x) => x.trim());
    assert.deepEqual(tint.args, { r: Number(r) / 255, g: Number(g) / 255, b: Number(b) / 255, a: Number(a) });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.style), 'glass');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.os), 'other');
  });
});

test('a launch opens on the route the page watch saved; the first-run door looks only at home', async () => {
  await withPage({ commands: hqCommands({ page_watch_take_route: "() => '#/settings/folders'", setup_state: { opensOnLaunch: true } }) }, async (page, bridge) => {
    await opened(page, bridge);
    assert.equal(await page.evaluate(() => location.hash), '#/settings/folders');
    // Left-over runs are asked for once per launch.
    const resumes = async () => (await bridge.calls()).filter((c) => c.cmd === 'dovrin_resume_runs').length;
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dovrin_resume_runs'));
    assert.equal(await resumes(), 1);
  });
  await withPage({ commands: hqCommands({ setup_state: { opensOnLaunch: true } }) }, async (page, bridge) => {
    await page.goto(bridge.url('/index.html'));
    await page.waitForFunction(() => location.hash === '#/setup');
  });
  await withPage({ commands: hqCommands({ memory_state: { enabled: true, setupAck: false, ledgerOpen: false } }) }, async (page, bridge) => {
    await page.goto(bridge.url('/index.html#/overview'));
    await page.waitForFunction(() => location.hash === '#/setup/memory');
  });
});

test('only Control+1, 3 and 4 of the number keys are taken', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    const taken = await page.evaluate(() => ['1', '2', '3', '4', '5'].map((key) => {
      const e = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    }));
    assert.deepEqual(taken, [true, false, true, true, false]);
    await page.waitForFunction(() => location.hash === '#/activity');
  });
});

test('right-click on a known project row opens its menu; Open goes to the project', async () => {
  const registry = [{
    heading: 'Projects', locked: false,
    rows: [{ columns: { Name: 'Game', Path: '/work/game' }, live_path: null, path_exists: true, build_log: null }],
  }];
  await withPage({ commands: hqCommands({ read_registry: registry }) }, async (page, bridge) => {
    await opened(page, bridge);
    const plain = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 20 });
      document.querySelector('#nav .proj[data-proj="side"] a').dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(plain, false);
    await page.click('#nav .proj[data-proj="game"] a', { button: 'right' });
    await page.waitForSelector('.ctx-menu');
    assert.equal(await text(page, '.ctx-menu button:first-child'), 'Open');
    await page.locator('.ctx-menu [role="menuitem"]', { hasText: 'Open' }).click();
    await page.waitForFunction(() => location.hash === '#/projects/game');
  });
});

test('her chime asks the popup only for a finished turn off her page', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    const asked = async () => (await bridge.calls()).filter((c) => c.cmd === 'popup_state').length;
    await bridge.emit('dovrin://turn-ended', { outcome: 'cancelled' });
    await page.waitForTimeout(100);
    assert.equal(await asked(), 0);
    await bridge.emit('dovrin://turn-ended', { outcome: 'done' });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'popup_state'));
    assert.equal(await asked(), 1);
  });
});

test('a focused project link keeps the focus on its replacement when the list is rewritten', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    await page.focus('#nav .proj[data-proj="side"] a');
    const old = await page.evaluateHandle(() => document.activeElement);
    await bridge.setCommand('read_recent_projects', { window_days: 3, projects: [project('side', 'side'), project('x', 'X')] });
    await page.clock.runFor(5100);
    await page.waitForFunction(() => document.querySelector('#nav .group-label').title.includes('last 3 days'));
    assert.equal(await page.evaluate((o) => o.isConnected, old), false);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '#/projects/side');
  });
});

test("an app's page fills the content area: its bar on one line, the stage its view is placed over below", async () => {
  const commands = hqCommands({
    apps_list: [{ id: 'chess', name: 'Chess', entry: 'index.html', icon_url: 'zorvapp://chess/icon.png', submittable: true }],
    apps_view_show: { name: 'Chess' }, apps_view_hide: null, apps_view_bounds: null, apps_local_waiting: false,
    apps_copies: {}, submit_state: { stopped: [], submissions: [] },
  });
  await withPage({ commands }, async (page, bridge) => {
    await opened(page, bridge);
    await page.evaluate(() => { location.hash = '#/app/chess'; });
    await page.waitForSelector('.appview .av-stage');
    const boxes = await page.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      return { view: box('#view'), bar: box('.av-bar'), stage: box('.av-stage'), icon: box('.av-bar .av-icon'),
        hiddenBuild: getComputedStyle(document.querySelector('.av-load-build')).display };
    });
    assert.ok(boxes.bar.height < 60, `the bar is ${boxes.bar.height} px high`);
    assert.ok(boxes.icon.width <= 32, `the icon is ${boxes.icon.width} px wide`);
    assert.ok(boxes.stage.top >= boxes.bar.bottom - 1, 'the stage starts below the bar');
    assert.ok(boxes.stage.height > boxes.view.height - boxes.bar.height - 4, `the stage is ${boxes.stage.height} px of ${boxes.view.height}`);
    assert.equal(boxes.hiddenBuild, 'none', 'Load new build stays hidden until a build waits');
  });
});
