// The main window's page: frame, router, screens, theme and the start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';
import { hqCommands, opened, openedOnAClock, text, assertQuiet } from './main-page-fixture.mjs';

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

test('a launch reads the run records before it resumes the runs: a delegation confirmed before stays one', async () => {
  const records = [
    { run_id: 'r7', turn_id: 7, prompt: 'fix the login', brain: 'viviro', predicted_speed: 'conversation', confirmed: true },
    { run_id: 'r8', turn_id: 8, prompt: 'what time is it', brain: 'viviro', predicted_speed: 'conversation', confirmed: false },
  ];
  await withPage({ commands: hqCommands({ dovrin_runs: records }) }, async (page, bridge) => {
    await opened(page, bridge);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dovrin_resume_runs'));
    const order = (await bridge.calls()).map((c) => c.cmd).filter((c) => c === 'dovrin_runs' || c === 'dovrin_resume_runs');
    assert.deepEqual(order, ['dovrin_runs', 'dovrin_resume_runs']);
    // The resumed runs' events: each prediction is sent again, no confirmation.
    for (const id of [7, 8]) {
      await bridge.emit('dovrin://turn-started', { turn_id: id, text: 'resumed', at: 1 });
      await bridge.emit('dovrin://turn-predicted', { turn_id: id, speed: 'conversation', basis: 'a question' });
    }
    const speeds = await page.evaluate(async () => {
      const f = await import('/follow.js');
      return [f.turnById(7).speed, f.turnById(8).speed];
    });
    assert.deepEqual(speeds, ['delegation', 'conversation']);
  });
  // Without the records the runs are still resumed.
  await withPage({ commands: hqCommands({ dovrin_runs: '() => { throw new Error("could not find the data folder"); }' }) }, async (page, bridge) => {
    await opened(page, bridge);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dovrin_resume_runs'));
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

test('where the window draws the clock, the page tells it where and leaves its own text alone; covered, the page draws it again', async () => {
  await withPage({ commands: hqCommands({ clock_layer: null }) }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    const sent = async () => (await bridge.calls()).filter((c) => c.cmd === 'clock_layer').map((c) => c.args);
    const last = async () => (await sent()).at(-1);
    const box = () => page.$eval('#clock', (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
    // The title bar's controls mount after the first screen and move the clock; the window hears where it went.
    await page.waitForSelector('#pauseCtl:not([hidden])');
    let layout;
    for (let i = 0; i < 100; i++) {
      await page.clock.runFor(100);
      layout = await last();
      if (layout && layout.shown && JSON.stringify([layout.x, layout.y, layout.width, layout.height]) === JSON.stringify(await box())) break;
    }
    assert.equal(layout.shown, true);
    assert.deepEqual([layout.x, layout.y, layout.width, layout.height], await box());
    assert.ok(layout.parts.some((p) => p.type === 'second') && ['h11', 'h12', 'h23', 'h24'].includes(layout.hourCycle));
    assert.ok(layout.size > 0 && layout.font !== '' && layout.a > 0);
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-window-clock')), true);
    assert.equal(await page.$eval('#clock', (e) => getComputedStyle(e).webkitTextFillColor), 'rgba(0, 0, 0, 0)');
    // Its own text turns by the minute only, and nothing new is sent while nothing moves.
    const before = await page.$eval('#clock', (e) => e.textContent);
    const count = (await sent()).length;
    await page.clock.runFor(5000);
    assert.equal(await page.$eval('#clock', (e) => e.textContent), before);
    assert.equal((await sent()).length, count);
    await page.clock.runFor(await page.evaluate(() => 60000 - (Date.now() % 60000) + 20));
    assert.notEqual(await page.$eval('#clock', (e) => e.textContent), before, 'the page\'s own text turns at the minute');

    await page.evaluate(() => {
      const cover = document.createElement('div');
      cover.id = 'cover';
      cover.style.cssText = 'position:fixed;inset:0;z-index:5000;background:#000';
      document.body.append(cover);
    });
    await page.clock.runFor(100);
    assert.deepEqual(await last(), { shown: false });
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-window-clock'));
    const covered = await page.$eval('#clock', (e) => e.textContent);
    await page.clock.runFor(2000);
    assert.notEqual(await page.$eval('#clock', (e) => e.textContent), covered, 'the page ticks its own clock again');

    await page.evaluate(() => document.getElementById('cover').remove());
    await page.clock.runFor(100);
    assert.equal((await last()).shown, true);
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-window-clock'));

    // The tour's dimming takes no clicks, and the window's clock still gives way to it.
    await page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<div class="tour-overlay" id="tour"><div class="tour-hole"></div></div>'));
    await page.clock.runFor(100);
    assert.deepEqual(await last(), { shown: false });
    await page.evaluate(() => document.getElementById('tour').remove());
    await page.clock.runFor(100);
    assert.equal((await last()).shown, true);
  });
});

test('where the window cannot draw the clock, the page asks once and ticks its own', async () => {
  await withPage({ commands: hqCommands({ clock_layer: "() => { throw 'only the main window has it'; }" }) }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    await page.clock.runFor(1100);
    const first = await page.$eval('#clock', (e) => e.textContent);
    await page.clock.runFor(2000);
    assert.notEqual(await page.$eval('#clock', (e) => e.textContent), first);
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-window-clock')), false);
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'clock_layer').length, 1);
  });
});

test('a window not shown reads nothing on the live poll, and reads at once when it is shown again', async () => {
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await openedOnAClock(page, bridge);
    const reads = async () => (await bridge.calls()).filter((c) => c.cmd === 'read_status').length;
    const shown = (visible) => page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (v ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, visible);
    await page.clock.runFor(5000);
    const before = await reads();
    assert.ok(before > 0, 'the poll reads while the window is shown');
    await shown(false);
    await page.clock.runFor(20000);
    assert.equal(await reads(), before, 'no read while the window is not shown');
    await shown(true);
    await page.clock.runFor(50);
    await page.waitForFunction(async (n) => window.__calls.filter((c) => c.cmd === 'read_status').length > n, before);
  });
});
