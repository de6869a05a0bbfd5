// The page logic of finished runs and projects: a task's page and its
// branch, the rail's runs, what she did, the heat map, the Projects list's
// groups and search, the crew's lead sentence and the build log's frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = new EventTarget();
const { Store } = await import('../../../web/store.js');
const { reportArg, landingHTML, previewsHTML, taskHTML } = await import('../../../web/screens/task.js');
const { railRuns, reportKey, taskRailHTML, herTurns, HER_DONE_SECS } = await import('../../../web/task-rail.js');
const { runActivityHTML, runActivityBodyHTML } = await import('../../../web/run-activity.js');
const heat = await import('../../../web/heatmap.js');
const projects = await import('../../../web/screens/projects.js');
const { buildLogSource, buildLogFacts, buildLogPageHTML } = await import('../../../web/screens/buildlog.js');

const EVIL = '<img src=x onerror="window.pwned=1">';
const text = (html) => html.replace(/<[^>]*>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');

test('a task page is asked for by its report, and its words reach the page as text', () => {
  assert.equal(reportArg('20260101-0900-Web-x.md'), 'Log/Reports/20260101-0900-Web-x.md');
  assert.equal(reportArg('Log/Reports/a.md'), 'Log/Reports/a.md');
  const html = taskHTML({
    report: 'Log/Reports/a.md', path: '/hq/Log/Reports/a.md', team: `Web ${EVIL}`, project: null, ask: `the <script>shed</script>`,
    headline: `tidy ${EVIL}`, body: 'see [it](javascript:alert(1)) and [docs](https://example.com) or [mail](mailto:o@example.com)',
    test_it: 'open it', needs_owner: ['pick a colour', ' '], ended_at: 1798700000,
    landing: { state: 'none', branch: '', base: '', repo: '', worktree: '', commits: null, note: '' },
    previews: [], log_name: null, seen: false, closed: false, footer: 'Session: viviro',
  });
  assert.ok(!/<img|<script/.test(html));
  const hrefs = [...html.matchAll(/href="([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual(hrefs, ['https://example.com', 'mailto:o@example.com']);
  assert.match(text(html), /see it \(javascript:alert\(1\)\)/);
  assert.equal((html.match(/<li>/g) || []).length, 1);
  assert.match(html, /data-task-act="done">Done</);
  assert.ok(!html.includes('Its branch'), 'no landing line, no branch section');
  assert.match(taskHTML({ closed: true, landing: null }), /disabled>Closed</);
});

test('where a branch stands, and Keep and Cut only while it waits', () => {
  const l = (state, more = {}) => landingHTML({ state, branch: 'run/web-7', base: 'main', repo: '/srv/shop', worktree: '/wt/7', commits: 2, note: '', ...more });
  assert.match(text(l('landed')), /run\/web-7 \(2 commits\) is on main in \/srv\/shop\./);
  assert.match(l('waiting'), /data-task-act="keep"/);
  assert.match(l('waiting'), /data-task-act="cut"/);
  assert.match(text(l('cut')), /kept on cut\/run\/web-7/);
  assert.match(text(l('gone')), /no merge record/);
  for (const s of ['landed', 'cut', 'gone']) assert.ok(!l(s).includes('data-task-act'), s);
  assert.equal(landingHTML({ state: 'none' }), '');
  assert.match(text(l('landed', { commits: 1 })), /\(1 commit\)/);
  assert.ok(!l('waiting', { branch: EVIL }).includes('<img'));
  const tiles = previewsHTML([{ path: '/hq/a.png', kind: 'picture', name: 'a.png' }, { path: '', kind: 'page' }]);
  assert.equal((tiles.match(/data-preview=/g) || []).length, 1);
  assert.match(text(tiles), /Picture/);
  assert.equal(previewsHTML([]), '');
});

test('the rail: runs now from the board, finished ones once per report, newest first', () => {
  Store.settings = { hq_root: '/hq' };
  const live = { rows: [
    { state: 'working', team: 'Web', task: 'paint', steps: [{ icon: 'read', words: 'reading' }] },
    { state: 'done', team: 'Web', title: 'painted', last_report: '/hq/Log/Reports/b.md' },
    { state: 'died', team: 'Ops', task: 'x' },
  ] };
  const finished = [{ team: 'Ops', task: 'gate', report: 'Log/Reports/a.md' }, { team: 'Web', report: 'Log/Reports/b.md' }, { team: 'X', report: '/other/Log/Reports/c.md' }];
  const runs = railRuns(live, finished);
  assert.deepEqual(runs.now.map((r) => r.task), ['paint']);
  assert.deepEqual(runs.done.map((d) => d.key), ['Log/Reports/b.md', 'Log/Reports/a.md']);
  assert.equal(reportKey('/hq/Log/Reports/b.md'), 'Log/Reports/b.md');
  const html = taskRailHTML(new Map([['Log/Reports/a.md', { report: 'Log/Reports/a.md', headline: `fixed ${EVIL}`, needs_you: true, seen: false, closed: false }]]), runs);
  assert.ok(!html.includes('<img'));
  assert.match(html, /href="#\/task\/a\.md"/);
  assert.match(text(html), /needs you/);
  assert.match(html, /rail-unseen/);
  assert.match(taskRailHTML(new Map(), { now: [], done: [] }), /Nothing running\..*Nothing finished in the last hours\./s);
});

test('the rail: her own turns, running from its first event, finished from the events and the transcript', () => {
  const now = 1800000000;
  const transcript = [
    { role: 'owner', text: 'an old one', ts: now - HER_DONE_SECS - 60, turn_id: 1 },
    { role: 'dovrin', text: 'done long ago', ts: now - HER_DONE_SECS - 50, turn_id: 1 },
    { role: 'owner', text: 'tidy the shed list', ts: now - 600, turn_id: 2 },
    { role: 'dovrin', text: 'tidied.', ts: now - 590, turn_id: 2 },
    { role: 'owner', text: 'no reply yet', ts: now - 500, turn_id: 3 },
  ];
  const turns = [
    { turnId: 4, prompt: `plan the ${EVIL} beds`, running: false, ended: { outcome: 'cancelled' }, reportPath: '', steps: [] },
    { turnId: 5, prompt: 'a report landed: r.md', running: false, ended: { outcome: 'ok' }, reportPath: '/hq/Log/Reports/r.md', steps: [] },
    { turnId: 6, prompt: 'check the garden plan', running: true, reportPath: '', steps: [{ icon: 'read', words: 'Reading plan.md' }] },
  ];
  const her = herTurns(turns, transcript, now);
  assert.equal(her.running.words, 'check the garden plan');
  assert.deepEqual(her.done.map((d) => [d.turnId, d.outcome]), [[4, 'cancelled'], [2, 'ok']], 'newest first; no report turn, no unanswered or old line');
  // The board's row for the same turn is not drawn twice.
  const live = { rows: [{ state: 'working', team: 'HQ', task: 'check the garden plan' }, { state: 'working', team: 'Web', task: 'paint' }] };
  const runs = railRuns(live, [], her);
  assert.deepEqual(runs.now.map((r) => r.task), ['paint']);
  const html = taskRailHTML(new Map(), runs);
  assert.ok(!html.includes('<img'));
  assert.match(text(html), /Running.*check the garden plan.*Reading plan\.md.*paint.*Finished.*plan the .* beds.*stopped.*tidy the shed list/s);
  assert.match(html, /data-rail-turn="2"/);
  assert.deepEqual(herTurns([], [], now), { running: null, done: [] });
});

test('the rail: the board names her turn in its own cut words, and the row is still hers', () => {
  const long = `${'tidy the shed and '.repeat(8)}then rest`;
  const cut = `${long.slice(0, 119)}\u2026`;
  const turns = [{ turnId: 8, prompt: long, label: cut, running: true, reportPath: '', steps: [] }];
  const her = herTurns(turns, [], 1800000000);
  assert.equal(her.running.label, cut);
  const live = { rows: [{ state: 'working', team: 'HQ', task: cut }, { state: 'working', team: 'HQ', task: 'another of hers?' }] };
  // Only the row the board keeps for this turn goes; a row of other words stays.
  assert.deepEqual(railRuns(live, [], her).now.map((r) => r.task), ['another of hers?']);
  // A turn heard before its start (no label) still hides only a row in its own words.
  const early = herTurns([{ turnId: 9, prompt: 'water the beds', running: true, reportPath: '', steps: [] }], [], 1800000000);
  assert.deepEqual(railRuns({ rows: [{ state: 'working', team: 'HQ', task: 'water the beds' }] }, [], early).now, []);
});

test('what she did: one line a tool call, failures and checks, "so far" while running', () => {
  assert.equal(runActivityHTML(0), '');
  assert.equal(runActivityHTML('x'), '');
  assert.match(runActivityHTML(7), /data-run-turn="7"/);
  const body = runActivityBodyHTML({ run_id: 'r', turn_id: 7, running: true, tab: 3,
    steps: [{ kind: 'read', text: `Read ${EVIL}` }, { kind: 'run', text: 'Ran ls', error: 'no such file' }],
    guard: [{ verdict: 'deny', action: 'Bash', target: 'rm -rf /', reason: 'outside HQ' }] });
  assert.ok(!body.includes('<img'));
  assert.match(text(body), /2 steps so far/);
  assert.match(body, /run-step-error">no such file/);
  assert.match(body, /data-run-watch="7"/);
  assert.match(text(body), /deny Bash rm -rf \/ — outside HQ/);
  assert.match(text(runActivityBodyHTML({ steps: [], guard: [], running: false, tab: null })), /She answered without using any tools\./);
  assert.ok(!runActivityBodyHTML({ steps: [], tab: null }).includes('data-run-watch'));
});

test('the heat map: one cell a day, Monday on top, levels by the busiest day, asked for once', async () => {
  const today = new Date(2026, 11, 19, 15, 0); // a Saturday
  const days = heat.mapDays(91, today);
  assert.equal(days.length, 91);
  assert.equal(heat.dayKey(days[90]), '2026-12-19');
  assert.equal(heat.dayKey(days[0]), '2026-09-20');
  const counts = { '2026-12-19': 4, '2026-12-18': 1, '2026-01-01': 9 };
  const html = heat.heatmapHTML({ source: 'git', counts }, { today });
  // 2026-09-20 is a Sunday: six empty cells put it at the foot of the first column.
  assert.equal((html.match(/class="hm-pad"/g) || []).length, 6);
  assert.match(html, /class="l4" title="2026-12-19: 4 commits"/);
  assert.match(html, /class="l1" title="2026-12-18: 1 commits"/);
  assert.match(html, /aria-label="14 commits in the last 91 days"/);
  assert.match(heat.heatmapHTML({ source: 'none', counts: {} }, { today, strip: true }), /^<span class="hm-strip"/);
  assert.deepEqual([0, 1, 2, 3, 4].map((n) => heat.levelOf(n, 4)), [0, 1, 2, 3, 4]);
  assert.equal(heat.levelOf(1, 100), 1);

  let asked = 0;
  globalThis.ipc = { invoke: async (cmd, args) => { asked += 1; if (args.path === '/bad') throw new Error('nope'); return { source: 'git', counts: { x: 1 } }; } };
  assert.deepEqual(await heat.loadActivity('/p'), { source: 'git', counts: { x: 1 } });
  await heat.loadActivity('/p');
  assert.equal(asked, 1);
  assert.deepEqual(await heat.loadActivity('/bad'), { source: 'none', counts: {} });
  delete globalThis.ipc;
});

test('projects are grouped by the first word of their status and found by any word', () => {
  const p = (status, more = {}) => ({ status, name: 'Garden shop', registryName: 'Garden shop', slug: 'shop', path: '/p/shop', purpose: 'a web shop', ...more });
  assert.equal(projects.statusGroup(p('Active — M1')), 'active');
  assert.equal(projects.statusGroup(p('Backlog')), 'backlog');
  assert.equal(projects.statusGroup(p('archived 2025')), 'archived');
  assert.equal(projects.statusGroup(p('Paused?')), 'active');
  assert.equal(projects.statusGroup(p('', { unregistered: true })), 'hq');
  assert.equal(projects.matches(p(''), 'web GARDEN'), true);
  assert.equal(projects.matches(p(''), 'web tool'), false);
  assert.equal(projects.matches(p(''), '  '), true);

  Store.settings = { hq_root: '/hq', name_overrides: {} };
  Store.registry = [{ heading: 'Owned by another team', locked: true, rows: [{ columns: { Name: `Locked ${EVIL}`, Path: '/p/l', Status: 'Active' } }] },
    { heading: '', locked: false, rows: [{ columns: { Name: 'Open', Path: '/p/o', Status: 'Backlog' }, path_exists: true }] }];
  Store.hqProjects = [];
  const html = projects.projectsListHTML();
  assert.ok(!html.includes('<img'));
  assert.match(html, /<span class="tag lock" title="owned by another team">Active<\/span>/);
  assert.match(html, /<select class="project-status" data-status-path="\/p\/o"[^>]*>.*<option value="Backlog" selected>/s);
  assert.ok(html.indexOf('data-group="active"') < html.indexOf('data-group="backlog"'));
});

test('the crew\'s lead sentence names each member with the biggest parts he changed most', () => {
  const crew = [
    { name: 'Viviro', parts: [{ name: 'Game logic', edits: 40 }, { name: 'Docs & notes', edits: 90 }, { name: 'Art', edits: 3 }] },
    { name: 'Codex', parts: [{ name: 'Levels', edits: 20 }, { name: 'Game logic', edits: 10 }, { name: 'UI', edits: 9 }] },
  ];
  // Docs & notes drop out beside real parts; Art is under a tenth of the largest; each part goes to its biggest changer.
  assert.equal(projects.crewLead(crew), 'Viviro on the game logic; Codex on the levels and ui.');
  assert.equal(projects.crewLead([{ name: 'A', parts: [{ name: 'Tests', edits: 2 }, { name: 'Setup', edits: 1 }] }]), 'A on the tests and setup.');
  assert.equal(projects.crewLead([]), '');
  const html = projects.profileHTML({ tools: [], crew: [{ name: 'Agy', ids: ['agy'], sessions: 1, parts: [] }], pages: [], complete: false, window_days: 90 }, { stack: '' });
  assert.match(text(html), /nothing its folder says yet/);
  assert.match(text(html), /Also looked in, changed nothing: Agy/);
  assert.match(text(html), /Over the last 90 days; the newest records are still being read\./);
  assert.match(text(projects.profileHTML({ crew: [], window_days: 30 }, {})), /No AI has worked in this project's folder in the last 30 days\./);
  assert.match(projects.docsHTML({ docs: [{ kind: 'readme', label: 'README', path: '/p/README.md', html: '<script>x</script>' }] }), /data-open-path="\/p\/README\.md"/);
  assert.ok(!projects.docsHTML({ docs: [{ label: 'x', path: '/p', html: '<script>x</script>' }] }).includes('<script'));
});

test('the build log frame shows only a page found on disk, in a sandbox', () => {
  assert.equal(buildLogSource({ status: 'verified', path: '/p/log.html' }), '/p/log.html');
  assert.equal(buildLogSource({ status: 'stub', path: '/p/log.html' }), '/p/log.html');
  assert.equal(buildLogSource({ status: 'missing', path: '' }), null);
  assert.equal(buildLogSource(null), null);
  assert.equal(buildLogFacts({ source: 'none', status: 'none' }), '');
  assert.match(text(buildLogFacts({ source: 'registry', status: 'missing', declared: 'docs/log.html', note: '', discrepancy: `REGISTRY.md records /p/docs/log.html, but there is no file there. ${EVIL}` })),
    /missing recorded in the registry docs\/log\.html.*REGISTRY\.md records/s);
  Store.settings = { hq_root: '/hq' };
  const page = buildLogPageHTML({ key: '/hq/p', name: `P ${EVIL}`, buildLogInfo: { status: 'verified', path: '/hq/p/build-log.html', source: 'convention' } });
  assert.ok(!page.includes('<img'));
  assert.match(page, /<iframe [^>]*sandbox="allow-scripts"/);
  assert.ok(!page.includes('buildlog-outside'));
  assert.match(buildLogPageHTML({ key: '/o', name: 'O', buildLogInfo: { status: 'verified', path: '/o/build-log.html' } }), /buildlog-outside/);
  assert.match(text(buildLogPageHTML({ key: '/o', name: 'O', buildLogInfo: { status: 'none', source: 'none' } })), /No build log to show/);
});
