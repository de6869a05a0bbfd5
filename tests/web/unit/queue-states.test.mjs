// The Queue page's reading of rows: bucket, plain state, status tag, light,
// project, team guess, cards, the drainer's banner and the request box's project.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bucketOf, plainState, statusTagHTML, lightOf, projectOfRow, teamCell, projectCards, cardCounts,
  drainerBanner, skipStreak, isAppRequest, normaliseView, rowInView, queueArgsForComposer, registryProjects,
  routineVerdictWords,
} from '../../../web/screens/queue.js';

const row = (o) => ({ text: 'do it', status: 'queued', added: '2026-12-17T09:00:00Z', hand_ticked: false, ...o });

test('bucket of a row', () => {
  const cases = [
    [row({ status: 'needs-owner', hold: { kind: 'decision' } }), 'decision'],
    [row({ status: 'needs-owner', hold: { kind: 'unchecked' } }), 'unchecked'],
    [row({ status: 'needs-owner' }), 'held'],
    [row({ status: 'failed', superseded: { by: 'later-answer' } }), 'superseded'],
    [row({ status: 'dispatched' }), 'dispatched'],
    [row({ status: 'dismissed' }), 'dismissed'],
    [row({ status: 'ticked' }), 'other'],
    [row({ status: 'weird' }), 'other'],
  ];
  for (const [q, want] of cases) assert.equal(bucketOf(q), want, JSON.stringify(q));
});

test('plain state of a row', () => {
  const cases = [
    [{ status: 'ticked' }, 'look', 'Ticked by hand, not checked'],
    [{ status: 'closed' }, 'done', 'Closed without a check'],
    [{ status: 'dispatched', landed_report: 'r.md', run: 'working' }, 'now', 'Finished, wrapping up'],
    [{ status: 'dispatched', waiting: { repo: '/r/a', place: 1, line_len: 2 } }, 'waiting', 'Starts next'],
    [{ status: 'dispatched', waiting: { repo: '/r/a', place: 3, line_len: 3 } }, 'waiting', 'Waiting its turn (3 in line)'],
    [{ status: 'dispatched', run: 'working' }, 'now', 'Working on it now'],
    [{ status: 'dispatched', run: 'stalled' }, 'look', 'Stuck: no progress for a while'],
    [{ status: 'dispatched', run: 'merging' }, 'now', 'Finished, being merged in'],
    [{ status: 'dispatched', run: 'checking' }, 'look', 'Not answering; checking on it'],
    [{ status: 'dispatched' }, 'look', 'Sent, but nothing is running it'],
    [{ status: 'needs-owner', hold: { kind: 'decision' } }, 'look', 'Waiting on your decision'],
    [{ status: 'needs-owner', hold: { kind: 'held' } }, 'look', 'On hold'],
    [{ status: 'queued' }, 'waiting', 'Waiting to start'],
    [{ status: 'failed' }, 'look', "Didn't finish"],
    [{ status: 'done', done_check: 'qa' }, 'done', 'Done'],
    [{ status: 'done', done_check: 'unchecked' }, 'done', 'Done, not on your test list'],
    [{ status: 'dismissed' }, 'done', 'Put aside'],
    [{ status: 'parked' }, 'look', 'parked'],
  ];
  for (const [o, group, words] of cases) assert.deepEqual(plainState(row(o)), { group, words }, JSON.stringify(o));
});

test('a dispatched row with no live run never pulses nor says in flight', () => {
  const q = row({ status: 'dispatched' });
  assert.equal(lightOf(q), '');
  assert.doesNotMatch(statusTagHTML(q), /in flight/);
  assert.equal(statusTagHTML(q), 'dispatched &middot; not running');
  const working = row({ status: 'dispatched', run: 'working' });
  assert.equal(lightOf(working), 'running');
  assert.equal(statusTagHTML(working), 'in flight');
  assert.equal(lightOf(row({ status: 'dispatched', run: 'paused' })), '');
});

test('a needs-owner row with no Decision never says waiting on your decision', () => {
  const q = row({ status: 'needs-owner', reason: 'needs you: the key' });
  assert.doesNotMatch(statusTagHTML(q), /decision/);
  assert.doesNotMatch(plainState(q).words, /decision/);
  assert.equal(lightOf(q), '');
  const held = row({ status: 'needs-owner', hold: { kind: 'held', label: 'held · no Decision filed', why: 'x' } });
  assert.equal(statusTagHTML(held), 'held · no Decision filed');
  const tied = row({ status: 'needs-owner', hold: { kind: 'decision', label: 'waiting on your decision' } });
  assert.equal(lightOf(tied), 'blocked');
  assert.equal(lightOf(row({ status: 'queued' })), 'waiting');
});

test('status tags', () => {
  const cases = [
    [{ status: 'ticked' }, 'ticked &middot; not done'],
    [{ status: 'closed' }, 'closed &middot; not done'],
    [{ status: 'done', done_check: 'unchecked' }, 'done &middot; not on QA list'],
    [{ status: 'done', done_check: null }, 'done'],
    [{ status: 'failed', hand_ticked: true }, 'failed &middot; ticked by hand'],
    [{ status: 'dispatched', landed_report: 'x.md' }, 'report in &middot; not closed yet'],
    [{ status: 'dispatched', waiting: { repo: '/src/shop/', place: 1 } }, 'dispatched &middot; waiting &middot; next in line for shop'],
    [{ status: 'dispatched', waiting: { repo: '/src/shop', place: 4 } }, 'dispatched &middot; waiting &middot; number 4 in line for shop'],
    [{ status: 'dispatched', run: 'finishing' }, 'finished &middot; wrapping up'],
    [{ status: 'dispatched', run: 'merging' }, 'finished &middot; waiting to merge'],
    [{ status: 'dispatched', run: 'waiting' }, 'dispatched &middot; waiting to start'],
    [{ status: 'failed', superseded: { by: 'ask-settled', ask_state: 'handled', at: null } }, 'superseded — ask dismissed'],
    [{ status: 'failed', superseded: { by: 'ask-settled', ask_state: 'held' } }, 'superseded — ask held'],
    [{ status: 'queued', superseded: { by: 'later-answer' } }, 'superseded — answered again'],
    [{ status: 'odd<b>' }, 'odd&lt;b&gt;'],
  ];
  for (const [o, want] of cases) assert.equal(statusTagHTML(row(o)), want, JSON.stringify(o));
  assert.match(statusTagHTML(row({ status: 'queued' })), /^queued since /);
  assert.match(statusTagHTML(row({ status: 'queued' }), { skippingSince: '10:00' }), / &middot; not picked up since 10:00$/);
});

const PROJECTS = registryProjects([
  { slug: 'garden', name: 'Garden (the app)', registryName: 'Garden (the app)', key: '/p/garden', owner: 'web-agent' },
  { slug: 'garden-api', name: 'Garden API', registryName: 'Garden API', key: '/p/ga', owner: '' },
  { slug: 'ab', name: 'AB', registryName: 'AB', key: '/p/ab' },
]);

test('project of a row', () => {
  const cases = [
    [{ project: 'shop' }, 'shop'],
    [{ report: 'Log/Reports/20261217-0900-garden-api-fix.md' }, 'garden-api'],
    [{ report: 'Log/Reports/20261217-0900-garden.md' }, 'garden'],
    [{ landed_report: '/hq/Log/Reports/20261217-0900-hq-tidy.md' }, 'hq'],
    [{ report: 'Log/Reports/garden-notes.md', text: 'nothing' }, null],
    [{ text: 'water the Garden beds' }, 'garden'],
    [{ text: 'the gardener' }, null],
    [{ text: 'ab testing' }, null],
  ];
  for (const [o, want] of cases) assert.equal(projectOfRow(row(o), PROJECTS), want, JSON.stringify(o));
});

test('team cell: routed, addressed, guessed or not routed', () => {
  const teams = [{ key: 'legal', name: 'Lease' }, { key: 'ops', name: 'Operations' }];
  const ctx = { projects: PROJECTS, teams, projectsTeam: 'Projects' };
  assert.deepEqual(teamCell(row({ team: 'Web' }), ctx), { kind: 'routed', text: 'Web' });
  assert.equal(teamCell(row({ to: 'Legal' }), ctx).text, 'asked: Legal');
  const g = teamCell(row({ text: 'fix Garden login' }), ctx);
  assert.equal(g.text, 'Projects');
  assert.equal(g.why, 'registry owner web-agent for Garden (the app) (the project registry)');
  assert.deepEqual(teamCell(row({ text: 'renew the lease' }), ctx), { kind: 'guess', text: 'likely Lease', why: 'mentions Lease' });
  // a department's name only inside a longer word gives no guess
  assert.deepEqual(teamCell(row({ text: 'cut a release' }), ctx), { kind: 'none', text: 'not routed yet' });
  assert.deepEqual(teamCell(row({ text: 'ask the ops folks' }), ctx), { kind: 'guess', text: 'likely Operations', why: 'mentions ops' });
});

test('cards: now first, then look, then waiting; no project after projects; newest first', () => {
  const rows = [
    row({ text: 'a', project: 'done-only', status: 'done', added: '2026-12-17T12:00:00Z' }),
    row({ text: 'b', status: 'failed' }),
    row({ text: 'c', project: 'waits', status: 'queued', added: '2026-12-17T08:00:00Z' }),
    row({ text: 'd', project: 'look', status: 'failed', added: '2026-12-16T08:00:00Z' }),
    row({ text: 'e', project: 'busy', status: 'dispatched', run: 'working' }),
    row({ text: 'f', project: 'waits2', status: 'queued', added: '2026-12-17T11:00:00Z' }),
  ];
  assert.deepEqual(projectCards(rows, []).map((c) => c.tag), ['busy', 'look', null, 'waits2', 'waits', 'done-only']);
  assert.equal(cardCounts([row({ status: 'dispatched', run: 'working' }), row({ status: 'failed' }), row({ status: 'failed' }), row({ status: 'done' })]),
    '1 working · 2 needs a look · 1 done');
});

const LOG = (lines) => lines.join('\n');
// The log's day, at noon: its minutes read as times of day.
const THAT_DAY = new Date(2026, 11, 17, 12, 0).getTime();

test('two skipped drainer runs in a row turn the banner amber; one does not', () => {
  const one = LOG(['2026-12-17 09:00 | drained 1', '2026-12-17 09:30 | skip: a dispatch is already running']);
  const two = LOG(['2026-12-17 09:00 | drained 1', '2026-12-17 09:30 | skip: a dispatch is already running', '2026-12-17 09:45 | refresh recaps', '2026-12-17 10:00 | skip: a dispatch is already running']);
  assert.equal(skipStreak(one), null);
  assert.deepEqual(skipStreak(two, THAT_DAY), { count: 2, since: '09:30', atLeast: false });
  // Another day names the day, never the log's stamp.
  assert.equal(skipStreak(two, new Date(2026, 11, 18, 8, 0).getTime()).since, 'yesterday at 09:30');
  assert.equal(skipStreak(two, new Date(2027, 0, 2, 8, 0).getTime()).since, '17 Dec at 09:30');
  assert.equal(drainerBanner(one, false).tone, 'ok');
  const b = drainerBanner(two, false, { now: THAT_DAY });
  assert.equal(b.tone, 'warn');
  assert.match(b.html, /^New requests wait: the last 2 looks for them found a run still going, since 09:30, and started nothing new\.$/);
  const all = LOG(['2026-12-17 09:30 | skip: a dispatch is already running', '2026-12-17 10:00 | skip: a dispatch is already running']);
  assert.match(drainerBanner(all, false).html, /at least the last 2 looks/);
});

test('the drainer banner: halted, running on its own, unknown', () => {
  const tail = LOG(['garbage', '2026-12-17 09:00 | drained 2 <b>']);
  const halted = drainerBanner(tail, true, { now: THAT_DAY });
  assert.equal(halted.tone, 'halted');
  assert.match(halted.html, /^Nothing is picked up on its own: HQ holds the switch <code>\.drain-off<\/code> that stops it\. Last run: 09:00 — /);
  assert.match(halted.html, /drained 2 &lt;b&gt;/);
  const ok = drainerBanner(tail, false, { now: THAT_DAY });
  assert.match(ok.html, /^New requests are picked up on their own, about every 30 minutes; next look around 09:30\.$/);
  assert.match(drainerBanner(tail, false, { windows: true, now: THAT_DAY }).html, /every 5 minutes while Tamlix is open; next look around 09:05/);
  const back = drainerBanner(LOG(['2026-12-17 09:00 | halted by .drain-off']), false);
  assert.match(back.html, /next run should proceed/);
  const unknown = drainerBanner(tail, null);
  assert.equal(unknown.tone, 'unknown');
  assert.match(unknown.html, /is not known: HQ's switch could not be checked/);
});

test('views from the address', () => {
  for (const [f, want] of [[undefined, 'all'], ['look', 'look'], ['failed', 'failed'], ['archived', 'archived'], ['nonsense', 'all']]) {
    assert.equal(normaliseView(f), want);
  }
  assert.ok(rowInView(row({ status: 'failed' }), 'look'));
  assert.ok(rowInView(row({ status: 'failed' }), 'failed'));
  assert.ok(!rowInView(row({ status: 'queued' }), 'look'));
});

test('the request box: kind and project', () => {
  const ctx = { projects: PROJECTS, teams: [{ key: 'legal', name: 'Legal' }] };
  const cases = [
    ['make the sidebar narrower', { queuePage: true }, 'request', 'tamlix-app'],
    ['make the sidebar of Garden narrower', { queuePage: true }, 'request', null],
    ['the app should ask Legal first', { queuePage: true }, 'request', null],
    ['make the sidebar narrower', {}, 'request', null],
    ['fix the roof', { queuePage: true }, 'request', null],
    ['yes please', { project: 'garden', answers: 'q-1' }, 'reply', 'garden'],
  ];
  for (const [text, data, kind, project] of cases) {
    const args = queueArgsForComposer(text, data, ctx);
    assert.equal(args.kind, kind, text);
    assert.equal(args.project, project, text);
    assert.equal(args.text, text);
  }
  assert.ok(!isAppRequest('release the sidebars', ctx));
});

test('routine verdict words', () => {
  assert.equal(routineVerdictWords('at-cap'), 'at its cap — stopped until the 1st');
  assert.equal(routineVerdictWords('no-cap'), "no cap — won't run unattended");
  assert.equal(routineVerdictWords('app'), 'her message · sent by the app, no cost');
});
