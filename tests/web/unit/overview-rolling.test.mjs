// Grouping runs into project cards, the layout of the cards, and the whole What's rolling section.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  onWorkingCard, finishedRunRows, rollingKey, rollingGroups, rollingLayout, workingOnCardHTML,
  rollDoneHTML, sameName, cardLiveCount, diskFullNoticeHTML, brainPauseRowHTML, staleTeams, staleTeamsHTML,
} from '../../../web/screens/overview.js';

const NOW = Date.parse('2026-12-17T12:00:00Z');
const ago = (mins) => new Date(NOW - mins * 60000).toISOString();

test('which board rows belong on a card', () => {
  const cases = [
    [{ state: 'waiting', elapsed_secs: 30 }, false],
    [{ state: 'waiting', slot_cap: 4 }, true],
    [{ state: 'waiting', place_in_line: 0 }, true],
    [{ state: 'waiting', waiting_on: '/r' }, true],
    [{ state: 'checking', note: 'dispatched, no run yet' }, false],
    [{ state: 'checking' }, true],
    [{ state: 'working' }, true],
  ];
  for (const [row, want] of cases) assert.equal(onWorkingCard(row), want, JSON.stringify(row));
});

test('finished runs: no report dropped, a report already on the board not listed twice', () => {
  const rows = finishedRunRows(
    [
      { team: 'Web', task: 'a', report: '/hq/Log/Reports/one.md', ended_at: ago(5), started_at: 's', elapsed_secs: 'x' },
      { team: 'Web', task: 'b', report: 'C:\\hq\\Log\\Reports\\two.md' },
      { team: 'Web', task: 'c' },
    ],
    [{ state: 'done', last_report: 'Log/Reports/two.md' }],
  );
  assert.equal(rows.length, 1);
  assert.deepEqual(
    { team: rows[0].team, project: rows[0].project, state: rows[0].state, since: rows[0].since, elapsed: rows[0].elapsed_secs, report: rows[0].last_report },
    { team: 'Web', project: null, state: 'done', since: 's', elapsed: null, report: '/hq/Log/Reports/one.md' },
  );
});

test('rollingKey: project first, else team', () => {
  assert.equal(rollingKey({ project: ' garden ', team: 'Web' }), 'p:garden');
  assert.equal(rollingKey({ project: '  ', team: 'Web' }), 't:Web');
  assert.equal(rollingKey({ batch: true, items: [{ project: 'x' }] }), 'p:x');
});

test('grouping: live cards in first-seen order, ended runs at their card or on an idle card', () => {
  const rows = [
    { state: 'working', project: 'garden', team: 'Web', task: 'w1' },
    { state: 'done', project: 'garden', team: 'Web', ended_at: ago(30), task: 'd-old' },
    { state: 'working', team: 'HQ', task: 'loose' },
    { state: 'died', project: 'shop', team: 'Web', ended_at: ago(10), task: 'dead' },
    { state: 'done', project: 'garden', team: 'Web', ended_at: ago(3), task: 'd-new' },
    { state: 'done', project: 'blog', team: 'Web', ended_at: ago(1), task: 'blog done' },
    { state: 'stalled', project: 'garden', team: 'Web', task: 'w2' },
  ];
  const g = rollingGroups(rows, [{ team: 'Web', project: 'zoo', report: 'r/z.md', ended_at: 'not a date' }]);
  assert.deepEqual(g.cards.map((c) => c.key), ['p:garden', 't:HQ']);
  assert.deepEqual(g.cards[0].items.map((r) => r.task), ['w1', 'w2']);
  assert.deepEqual(g.cards[0].done.map((r) => r.task), ['d-new', 'd-old']);
  assert.deepEqual(g.idle.map((c) => c.key), ['p:blog', 'p:shop', 'p:zoo']);
  assert.ok(g.idle.every((c) => c.idle));
  assert.equal(g.finished.length, 5);
});

test('a batch with one live item keeps its whole card live; its ended items are not listed as ended', () => {
  const g = rollingGroups([
    { state: 'working', project: 'p', batch: { key: 'b', n: 2 } },
    { state: 'done', project: 'p', batch: { key: 'b', n: 1 }, ended_at: ago(2) },
  ], null);
  assert.equal(g.cards.length, 1);
  assert.equal(g.cards[0].done.length, 0);
  assert.equal(cardLiveCount(g.cards[0]), 1);
});

test('sameName ignores case, a trailing app and punctuation', () => {
  for (const [a, b, want] of [['Garden-app', 'garden', true], ['GARDEN', 'Garden app', true], ['Garden_App', 'garden', true], ['', '', false], ['Garden', 'Gardens', false]]) {
    assert.equal(sameName(a, b), want, `${a} / ${b}`);
  }
});

test('layout of five or more cards', () => {
  const mk = (n) => ({ n });
  const count = (c) => c.n;
  const small = [mk(1), mk(2)];
  assert.deepEqual(rollingLayout(small, count), { wide: small, rest: [] });
  const [a, b, c, d, e] = [mk(3), mk(1), mk(4), mk(3), mk(2)];
  assert.deepEqual(rollingLayout([a, b, c, d, e], count), { wide: [a, c, d, e], rest: [b] });
  const quiet = [mk(1), mk(1), mk(0), mk(2), mk(1)];
  assert.deepEqual(rollingLayout(quiet, count), { wide: [], rest: quiet });
  const even = [mk(3), mk(3), mk(1), mk(1), mk(1)];
  assert.deepEqual(rollingLayout(even, count).wide, [even[0], even[1]]);
});

test('the section with nothing at all says nothing running and has no note; while its board is on its way it says so', () => {
  const html = workingOnCardHTML(null, NOW, null, null);
  assert.match(html, /id="workingOnCard"/);
  assert.match(html, /nothing running/);
  assert.ok(!html.includes('panel-note'));
  assert.match(workingOnCardHTML(null, NOW, null, null, true), /reading what is running…/);
  assert.match(workingOnCardHTML({ rows: [] }, NOW, null, null, true), /nothing running/);
});

test('a project with four live runs shows all four and its count', () => {
  const rows = [1, 2, 3, 4].map((i) => ({ state: 'working', project: 'garden', team: 'Web', task: `t${i}`, elapsed_secs: i * 60 }));
  const html = workingOnCardHTML({ rows }, NOW, null, []);
  assert.equal((html.match(/class="wo-row /g) || []).length, 4);
  assert.match(html, /4 tasks/);
  assert.match(html, /1 project · <b>4<\/b> working/);
});

test('idle cards fill up to four cards and give way to live work', () => {
  const idle = ['a', 'b', 'c', 'd'].map((p, i) => ({ state: 'done', project: p, team: 'Web', ended_at: ago(i + 2), task: p }));
  let html = workingOnCardHTML({ rows: idle }, NOW, null, []);
  assert.equal((html.match(/roll-idle/g) || []).length, 4);
  assert.match(html, /finished 2 min ago/);
  const more = idle.concat([{ state: 'done', project: 'e', ended_at: ago(20), task: 'e' }]);
  html = workingOnCardHTML({ rows: more }, NOW, null, []);
  assert.equal((html.match(/roll-idle/g) || []).length, 4);
  html = workingOnCardHTML({ rows: idle.concat([{ state: 'working', project: 'new', task: 'n' }]) }, NOW, null, []);
  assert.equal((html.match(/roll-idle/g) || []).length, 3);
  assert.ok(!html.includes('data-roll-key="p:d"'), 'the oldest idle card gives up its place');
});

test('a row without project goes under its team card, named by the team', () => {
  const html = workingOnCardHTML({ rows: [{ state: 'working', team: 'HQ', task: 'x' }] }, NOW, null, []);
  assert.match(html, /<span class="roll-name">Dovrin<\/span>/);
  const none = workingOnCardHTML({ rows: [{ state: 'working', task: 'x' }] }, NOW, null, []);
  assert.match(none, /<span class="roll-name">Unassigned<\/span>/);
});

test('a card whose only row is a busy finishing run leads with the working light', () => {
  const html = workingOnCardHTML({ rows: [{ state: 'finishing', busy: true, project: 'p' }] }, NOW, null, []);
  assert.match(html, /roll-card roll-working/);
});

test('the brain pause heads the grid and counts as paused', () => {
  const pause = { text: 'Her brain is signed out', provider: 'viviro', canSignIn: true, paste: null };
  const html = workingOnCardHTML({ rows: [{ state: 'working', project: 'p' }] }, NOW, pause, []);
  assert.ok(html.indexOf('roll-pause-card') < html.indexOf('data-roll-key="p:p"'));
  assert.match(html, /data-auth-action="sign-in" data-provider="viviro">Sign in to viviro</);
  assert.match(html, /1 project · <b>1<\/b> working · 1 paused/);
  assert.equal(brainPauseRowHTML({ text: '  ' }), '');
});

test('disk full notice', () => {
  assert.equal(diskFullNoticeHTML({ disk_full: null }), '');
  assert.match(diskFullNoticeHTML({ disk_full: { free: '120 MB' } }), /DISK FULL<\/span> disk full: 120 MB free, nothing will start/);
  assert.match(diskFullNoticeHTML({ disk_full: { free: '' } }), /almost no space left/);
});

test('ended-run lines', () => {
  const died = rollDoneHTML({ state: 'died', task: 'fix <b>it</b>', team: 'Web', ended_at: ago(90) }, NOW);
  assert.match(died, /<b>died <\/b>fix &lt;b&gt;it&lt;\/b&gt;/);
  assert.match(died, /1 h 30 min ago/);
  assert.match(died, /data-wo-retry=/);
  const held = rollDoneHTML({ state: 'held', task: '', ended_at: 'junk' }, NOW);
  assert.match(held, /<b>disk full <\/b>a run<\/span><\/div>/);
  const done = rollDoneHTML({ state: 'merging', task: 't', last_report: 'r.md', ended_at: ago(0.5) }, NOW);
  assert.match(done, /light done/);
  assert.match(done, /just now/);
  assert.match(done, /data-open-report="r.md"/);
});

test('a project card shows team tags only when a team is not the project itself', () => {
  const same = workingOnCardHTML({ rows: [{ state: 'working', project: 'web-app', team: 'Web' }] }, NOW, null, []);
  assert.ok(!same.includes('wo-team'));
  const other = workingOnCardHTML({ rows: [{ state: 'working', project: 'web-app', team: 'Web' }, { state: 'working', project: 'web-app', team: 'Ops' }] }, NOW, null, []);
  assert.equal((other.match(/class="tag wo-team"/g) || []).length, 2);
  const team = workingOnCardHTML({ rows: [{ state: 'working', team: 'Ops' }] }, NOW, null, []);
  assert.ok(!team.includes('wo-team'), 'a team card names its team already');
});

test('five cards with three busy ones: four go two a row, the last alone in a two-a-row grid', () => {
  const rows = [];
  const add = (p, n) => { for (let i = 0; i < n; i++) rows.push({ state: 'working', project: p, task: `${p}${i}` }); };
  add('a', 3); add('b', 1); add('c', 4); add('d', 3); add('e', 2);
  const html = workingOnCardHTML({ rows }, NOW, null, []);
  const wide = /<div class="roll-grid roll-wide">(.*?)<div class="roll-grid roll-dense roll-two">(.*)<\/section>/.exec(html);
  assert.ok(wide, 'both grids');
  assert.deepEqual([...wide[1].matchAll(/data-roll-key="p:(\w)"/g)].map((m) => m[1]), ['a', 'c', 'd', 'e']);
  assert.deepEqual([...wide[2].matchAll(/data-roll-key="p:(\w)"/g)].map((m) => m[1]), ['b']);
  const quiet = workingOnCardHTML({ rows: ['a', 'b', 'c', 'd', 'e'].map((p) => ({ state: 'working', project: p })) }, NOW, null, []);
  assert.ok(!quiet.includes('roll-wide'));
  assert.match(quiet, /roll-dense roll-three/);
});

test('a team the board says is running goes stale once its last word is older than the stale age', () => {
  const status = {
    teams: {
      web: { state: 'running', heartbeat: ago(16), since: ago(60) },
      ops: { state: 'running', heartbeat: '', since: ago(14) },
      old: { state: 'running', since: ago(20) },
      done: { state: 'idle', since: ago(90) },
      odd: { state: 'running', since: 'not a stamp' },
    },
  };
  assert.deepEqual(staleTeams(status, NOW, 900).map((t) => t.key), ['web', 'old']);
  assert.deepEqual(staleTeams(status, NOW, null), [], 'no age from the core yet: nothing is called stale');
  assert.deepEqual(staleTeams(null, NOW, 900), []);
  const html = staleTeamsHTML({ teams: { '<b>x': { state: 'running', since: ago(20) } } }, NOW, 900);
  assert.ok(!html.includes('<b>x'));
  assert.match(html, /class="light stale"/);
  assert.match(html, /says running, but has not updated in 20 min/);
  assert.equal(staleTeamsHTML(status, NOW, 3600), '');
});
