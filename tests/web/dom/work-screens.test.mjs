// The screens of HQ's work in the real page, through its router, over
// stand-in core commands: Activity's range, a finished run's Keep and Cut,
// its raw log and Done, report links, the Projects list's search and status,
// and a project's profile read again while its records are still coming.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mainPageCommands } from './harness.mjs';

const REPORT = '20261218-0930-Web-shed.md';
const EVIL = '<img src=x onerror="window.__pwned=1">';

function task(landing = 'waiting') {
  return {
    report: `Log/Reports/${REPORT}`, path: `/hq/Log/Reports/${REPORT}`, team: 'Web', project: null, ask: 'tidy the shed',
    headline: 'the shed is tidy', body: 'all of it', test_it: null, needs_owner: [], ended_at: 1798700000,
    landing: { state: landing, branch: 'run/web-7', base: 'main', repo: '/srv/shed', worktree: '/wt/7', commits: 2, note: '' },
    previews: [], log_name: 'x.stderr', seen: false, closed: false, footer: null,
  };
}

function commands(extra = {}) {
  return mainPageCommands({
    get_settings: { hq_root: '/hq', theme: 'dark', style: 'glass', name_overrides: {} },
    now_unix: 1798700000,
    hq_layout: { teams: [{ key: 'Web', name: 'Web' }], projects_dir: '/hq/Teams', projects_team: null },
    read_registry: '() => window.__registry || []',
    read_overnight: [{ ts: '2026-12-18T09:30:00Z', team: 'Web', agent: null, kind: 'report', text: `tidy ${EVIL}`,
      report: `/hq/Log/Reports/${REPORT}`, session: null, sources: ['delegations', 'report'] },
    { ts: '2026-12-18T08:00:00Z', team: 'Web', agent: null, kind: 'report', text: 'elsewhere', report: '/srv/other/notes.md', session: null, sources: ['status'] }],
    read_activity: '(a) => ({ range_days: a.rangeDays, decisions: [], todos: [], all: [], queue: a.rangeDays === 1 ? [] : [{ kind: "queue", id: null, text: "paint the fence", state: "done", date: null, dated_by: null, reply: null, team: "Web", report: null, source: "QUEUE.md", project: null }] })',
    read_paused: { available: true, paused: false, since: null, reason: null },
    read_task: '() => window.__task',
    task_mark_seen: null,
    read_task_log: '() => "── x.stderr ──\\nthe agent said <b>hi</b>"',
    task_keep: '() => new Promise((ok, no) => { window.__keep = { ok, no }; })',
    task_close: '() => { window.__task = { ...window.__task, closed: true, seen: true }; return null; }',
    git_activity: '(a) => ({ source: "git", counts: {} })',
    set_project_status: '(a) => { window.__status = a; return null; }',
    project_profile: '() => { window.__profiles = (window.__profiles || 0) + 1; return { tools: [], crew: [], pages: [], complete: window.__profiles >= 2, window_days: 90 }; }',
    read_project_brain: { docs: [] },
    ...extra,
  });
}

async function opened(page, bridge, hash) {
  await page.goto(bridge.url('/index.html') + hash);
  await page.waitForFunction(() => window.__zorvBootStep === 'setup' && document.querySelector('#navTop .item'));
}

test('Activity draws the feed as written, switches its range and opens HQ reports on their page', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await opened(page, bridge, '#/activity');
    await page.waitForSelector('.activity-feed .feed-row');
    assert.equal(await page.$$eval('.activity-feed .feed-row', (r) => r.length), 2);
    assert.match(await page.textContent('.activity-feed'), /tidy <img src=x/);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.waitForFunction(() => document.querySelector('.activity-settled').textContent.includes('paint the fence'));
    const feedArgs = (await bridge.calls()).find((c) => c.cmd === 'read_overnight' && c.args.limit === 500).args;
    assert.deepEqual(feedArgs, { hqRoot: '/hq', sinceUnix: 1798700000 - 30 * 86400, limit: 500 });
    await page.click('.activity-range [data-range="1"]');
    await page.waitForFunction(() => document.querySelector('.activity-settled').textContent.includes('No request was finished in this time.'));
    assert.equal(await page.getAttribute('.activity-range [data-range="1"]', 'aria-checked'), 'true');
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'read_activity').map((c) => c.args.rangeDays), [7, 1]);
    // A report outside HQ opens in the page drawer over Activity, which stays.
    await page.click('.feed-row:nth-child(2) [data-open-report]');
    await page.waitForFunction(() => document.querySelector('main.win > aside.page-drawer.open'));
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'browser_show' && c.args.url === '/srv/other/notes.md'));
    assert.equal((await bridge.calls()).find((c) => c.cmd === 'browser_show' && c.args.url).args.newTab, true);
    assert.equal(await page.evaluate(() => location.hash), '#/activity');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('aside.page-drawer.open'));
    // An HQ report opens its finished-work page, by the keyboard too.
    await page.evaluate((t) => { window.__task = t; }, task('landed'));
    await page.focus('.feed-row:nth-child(1) [data-open-report]');
    await page.keyboard.press('Enter');
    await page.waitForFunction((r) => location.hash === `#/task/${r}`, REPORT);
    await page.waitForSelector('.task-headline');
    assert.equal(await page.textContent('#crumb'), 'dovrin ❯ conversation ❯ finished work');
  });
});

test('a report link that names no report file says so and never reaches the drawer, which would search for it', async () => {
  const cases = [
    // what a board of an older kit wrote for a run that left no report
    { report: '-', said: "Couldn't open that report: it isn't a report" },
    { report: 'projects/notes.md', said: "Couldn't open that report: it isn't one of HQ's reports" },
    { report: 'the weather tomorrow.md', said: "Couldn't open that report: it isn't one of HQ's reports" },
  ];
  const feed = cases.map((c, i) => ({ ts: `2026-12-18T0${i}:00:00Z`, team: 'Web', agent: null, kind: 'report',
    text: `run ${i}`, report: c.report, session: null, sources: ['status'] }));
  await withPage({ commands: commands({ read_overnight: feed }) }, async (page, bridge) => {
    await opened(page, bridge, '#/activity');
    await page.waitForFunction((n) => document.querySelectorAll('.activity-feed .feed-row').length === n, cases.length);
    for (const [i, c] of cases.entries()) {
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.click(`.feed-row:has-text("run ${i}") [data-open-report]`);
      await page.waitForFunction((s) => document.getElementById('toast').textContent === s, c.said);
      assert.equal(await page.evaluate(() => location.hash), '#/activity', c.report);
    }
    assert.equal(await page.locator('aside.page-drawer.open').count(), 0);
    assert.deepEqual((await bridge.calls()).filter((x) => x.cmd === 'browser_show'), []);
  });
});

test('a waiting branch: Keep disables both buttons while it runs, and a refusal says why', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await page.addInitScript((t) => { window.__task = t; }, task('waiting'));
    await opened(page, bridge, `#/task/${REPORT}`);
    await page.waitForSelector('[data-task-act="keep"]');
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'read_task').map((c) => c.args), [{ report: `Log/Reports/${REPORT}` }]);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'task_mark_seen'));
    await page.click('[data-task-act="keep"]');
    await page.waitForFunction(() => !!window.__keep);
    assert.deepEqual(await page.$$eval('[data-task-act]', (b) => b.map((x) => x.disabled)), [true, true, true]);
    await page.evaluate(() => window.__keep.no('not kept: the repository is busy'));
    await page.waitForFunction(() => !document.querySelector('.task-error').hidden);
    assert.equal(await page.textContent('.task-error'), 'Not kept: not kept: the repository is busy');
    assert.deepEqual(await page.$$eval('[data-task-act]', (b) => b.map((x) => x.disabled)), [false, false, false]);
    // The raw log is read once, when first opened, and shown as text.
    await page.click('.task-log > summary');
    await page.waitForFunction(() => document.querySelector('.task-log-text').textContent.includes('the agent said'));
    assert.equal(await page.$$eval('.task-log-text b', (b) => b.length), 0);
    await page.click('.task-log > summary');
    await page.click('.task-log > summary');
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'read_task_log').length, 1);
    await page.click('[data-task-act="done"]');
    await page.waitForFunction(() => document.querySelector('[data-task-act="done"]').textContent === 'Closed');
    assert.ok((await bridge.calls()).some((c) => c.cmd === 'task_close'));
  });
});

test('a report the core refuses shows its sentence on the task page', async () => {
  await withPage({ commands: commands({ read_task: "() => { throw \"that report isn't there\"; }" }) }, async (page, bridge) => {
    await opened(page, bridge, '#/task/gone.md');
    await page.waitForFunction(() => document.querySelector('.task-page')?.textContent.includes("Couldn't open that report: that report isn't there"));
  });
});

test('the Projects list: its search filters in place, its status goes to the registry', async () => {
  const registry = [{ heading: '', locked: false, rows: [
    { columns: { Name: 'Garden shop', Slug: '`shop`', Path: '/p/shop', Status: 'Active — M1' }, path_exists: true },
    { columns: { Name: `Old ${EVIL}`, Slug: '`old`', Path: '/p/old', Status: 'Backlog' }, path_exists: false },
  ] }];
  await withPage({ commands: commands() }, async (page, bridge) => {
    await page.addInitScript((r) => { window.__registry = r; }, registry);
    await opened(page, bridge, '#/projects');
    await page.waitForSelector('.project-row');
    assert.equal(await page.$$eval('.project-row', (r) => r.length), 2);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // Only the row with a folder asks for its changes.
    await page.waitForSelector('.project-row .hm-grid');
    assert.deepEqual((await bridge.calls()).filter((c) => c.cmd === 'git_activity').map((c) => c.args), [{ path: '/p/shop', sinceDays: 91 }]);
    await page.fill('#projectsSearch', 'garden');
    assert.deepEqual(await page.$$eval('.project-row', (r) => r.map((x) => x.hidden)), [false, true]);
    await page.fill('#projectsSearch', 'nothing like it');
    assert.equal(await page.isVisible('.projects-none'), true);
    await page.fill('#projectsSearch', '');
    await page.evaluate(() => { window.__changed = 0; window.addEventListener('tamlix:projects-changed', () => { window.__changed += 1; }); });
    await page.selectOption('.project-row:first-child select.project-status', 'Backlog');
    await page.waitForFunction(() => window.__changed === 1);
    assert.deepEqual(await page.evaluate(() => window.__status), { registryPath: '/hq/Teams/REGISTRY.md', projectPath: '/p/shop', status: 'Backlog' });
  });
});

test('a project\'s profile is read again while its newest records are still coming, then stops', async () => {
  const registry = [{ heading: '', locked: false, rows: [{ columns: { Name: 'Garden shop', Slug: '`shop`', Path: '/p/shop', Status: 'Active' }, path_exists: true }] }];
  await withPage({ commands: commands(), clock: true }, async (page, bridge) => {
    await page.addInitScript((r) => { window.__registry = r; }, registry);
    await page.goto(bridge.url('/index.html') + '#/projects/%2Fp%2Fshop');
    await page.clock.runFor(500);
    await page.waitForFunction(() => document.querySelector('.project-profile-body') && /newest records are still being read/.test(document.querySelector('.project-profile-body').textContent));
    await page.clock.runFor(4100);
    await page.waitForFunction(() => window.__profiles === 2);
    await page.waitForFunction(() => !/still being read/.test(document.querySelector('.project-profile-body').textContent));
    await page.clock.runFor(10000);
    assert.equal(await page.evaluate(() => window.__profiles), 2);
    assert.equal(await page.textContent('#crumb'), 'dovrin ❯ projects ❯ Garden shop');
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'project_profile')[0].args.dir, '/p/shop');
  });
});

test('a project\'s page says where it stands from its status note, else from Dovrin\'s note, else nothing', async () => {
  const registry = [{ heading: '', locked: false, rows: [{ columns: { Name: 'Garden shop', Slug: '`shop`', Path: '/p/shop', Status: 'Active' }, path_exists: true }] }];
  const docs = { docs: [
    { kind: 'dovrin', label: "Dovrin's note", path: '/p/shop/DOVRIN.md', html: '', bytes: 1, truncated: false },
    { kind: 'knowledge', label: "HQ's knowledge file", path: '/hq/Teams/Web/Projects/shop.md', html: '', bytes: 1, truncated: false },
  ] };
  const notes = {
    '/hq/Teams/Web/Projects/shop.md': { title: 'Shop', sections: { 'Blockers': 'the card reader', 'Current state': `beds **planted** ${EVIL}`, 'Other': 'x' } },
  };
  const cases = [
    // The status folder's note is read first; here it is missing and the knowledge file says it.
    { status: notes, stands: ['Where it stands', 'Current state', 'Blockers'], text: /beds planted <img src=x/ },
    // A note without any of the four sections says nothing: Dovrin's note stands in.
    { status: { '/hq/Teams/Web/Projects/shop.md': { title: 'Shop', sections: { 'Other': 'x' } } },
      stands: ["Dovrin's note"], text: /The shop opens in May\.\s*Seeds first\./ },
    { status: {}, dovrin: null, stands: [], text: null },
  ];
  for (const c of cases) {
    const extra = {
      read_project_brain: docs,
      read_status_note: `(a) => (${JSON.stringify(c.status)})[a.path] || null`,
      read_dovrin_note: `() => (${JSON.stringify(c.dovrin === null ? null : { heading: 'The shop opens in May.', first_paragraph: 'Seeds first.' })})`,
    };
    await withPage({ commands: commands(extra) }, async (page, bridge) => {
      await page.addInitScript((r) => { window.__registry = r; }, registry);
      await opened(page, bridge, '#/projects/%2Fp%2Fshop');
      await page.waitForSelector('.project-docs-list');
      const dovrinAsked = c.stands[0] !== 'Where it stands';
      if (dovrinAsked) await bridge.waitForCall('read_dovrin_note');
      else await page.waitForSelector('.project-standing');
      const asked = (await bridge.calls()).filter((x) => x.cmd === 'read_status_note').map((x) => x.args.path);
      assert.deepEqual(asked.slice(0, 2), ['/hq/Teams/status/shop.md', '/hq/Teams/Web/Projects/shop.md']);
      const heads = await page.$$eval('.project-standing .subhead, .project-standing dt', (e) => e.map((x) => x.textContent));
      assert.deepEqual(heads, c.stands);
      if (c.text) assert.match(await page.textContent('.project-standing'), c.text);
      else assert.equal(await page.$('.project-standing'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  }
});

test('a video tile takes its still in the page when the core has no ffmpeg, and only then', async () => {
  const previews = [
    { path: '/hq/out/clip.webm', kind: 'video', title: null, bytes: 1 },
    { path: '/hq/out/broken.webm', kind: 'video', title: null, bytes: 1 },
  ];
  // The clip is made in the page: a second of a red canvas, recorded as WebM.
  const bytes = `async () => {
    const c = document.createElement('canvas'); c.width = 320; c.height = 240;
    const g = c.getContext('2d');
    const rec = new MediaRecorder(c.captureStream(25), { mimeType: 'video/webm' });
    const parts = [];
    rec.ondataavailable = (e) => parts.push(e.data);
    const stopped = new Promise((r) => { rec.onstop = r; });
    rec.start(100);
    let frames = 0;
    await new Promise((r) => { const t = setInterval(() => { g.fillStyle = '#e00000'; g.fillRect(0, 0, 320, 240);
      if (++frames >= 25) { clearInterval(t); r(); } }, 40); });
    rec.stop();
    await stopped;
    return new Blob(parts).arrayBuffer();
  }`;
  const extra = {
    result_preview: '(a) => ({ kind: "video", data_url: null, title: null, bytes: 1 })',
    result_preview_still: '(a) => { throw a.path.includes("broken") ? "no frame in that video" : "no image generator"; }',
    result_preview_bytes: bytes,
  };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await page.addInitScript((t) => { window.__task = t; }, { ...task('landed'), previews });
    await opened(page, bridge, `#/task/${REPORT}`);
    await page.waitForSelector('[data-preview="0"] .task-preview-face img');
    const still = await page.$eval('[data-preview="0"] img', (img) => new Promise((done) => {
      const look = () => {
        const c = document.createElement('canvas');
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        c.getContext('2d').drawImage(img, 0, 0);
        const [r, g, b] = c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
        done({ src: img.src.slice(0, 23), w: img.naturalWidth, h: img.naturalHeight, r, g, b });
      };
      if (img.complete) look(); else img.onload = look;
    }));
    assert.equal(still.src, 'data:image/jpeg;base64,');
    assert.deepEqual([still.w, still.h], [128, 96], 'the frame is scaled to fit 128 pixels');
    assert.ok(still.r > 180 && still.g < 60 && still.b < 60, `the still is the clip's red: ${JSON.stringify(still)}`);
    // A still the core refused for another reason is not taken in the page.
    const asked = (await bridge.calls()).filter((c) => c.cmd === 'result_preview_bytes').map((c) => c.args.path);
    assert.deepEqual(asked, ['/hq/out/clip.webm']);
    assert.equal(await page.$('[data-preview="1"] img'), null);
  });
});
