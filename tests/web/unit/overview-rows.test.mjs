// Wording of one live run, batch blocks and the head counts of What's rolling.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fmtSpan, fmtCount, plainWords, runFilesHTML, quietFor, workingRowHTML, groupBatches,
  batchBlockHTML, workingNoteHTML, kindTagHTML,
} from '../../../web/screens/overview.js';

const NOW = Date.parse('2026-12-17T12:00:00Z');
const text = (html) => html.replace(/<[^>]*>/g, '').replace(/&amp;/g, '&');

test('fmtSpan words a span in whole minutes', () => {
  const cases = [
    [59, 'under a minute'], [60, '1 min'], [3599, '59 min'], [3600, '1 h'], [3900, '1 h 5 min'],
    ['no number', 'under a minute'], [-5, 'under a minute'], ['120', '2 min'], [null, 'under a minute'],
  ];
  for (const [v, want] of cases) assert.equal(fmtSpan(v), want, `fmtSpan(${v})`);
});

test('fmtCount keeps one decimal without trailing zeros', () => {
  for (const [v, want] of [[2.333, '2.3'], [2, '2'], [2.5, '2.5'], ['3', '?'], [NaN, '?'], [undefined, '?']]) {
    assert.equal(fmtCount(v), want);
  }
});

test('state and time words of a single row', () => {
  const cases = [
    [{ state: 'working', elapsed_secs: 300 }, 'working', 'running 5 min'],
    [{ state: 'paused', elapsed_secs: 300, heartbeat_age_secs: 120 }, 'paused — no sign of life for 2 min', null],
    [{ state: 'paused' }, 'paused', null],
    [{ state: 'waiting', slot_cap: 6 }, 'waiting for a free run slot (6 running)', null],
    [{ state: 'waiting', waiting_on: '/repos/app', place_in_line: 2, elapsed_secs: 61 }, 'waiting on app, number 2 in line', 'waiting 1 min'],
    [{ state: 'waiting', place_in_line: 3 }, 'waiting to start, number 3 in line', null],
    [{ state: 'stalled', idle_secs: 900, elapsed_secs: 3600 }, 'stalled for 15 min', 'started 1 h ago'],
    [{ state: 'merging', ended_at: '2026-12-17T11:59:30Z' }, 'finished, waiting to merge', 'finished just now'],
    [{ state: 'finishing', busy: true, agent_running: true, ended_at: '2026-12-17T11:00:00Z' }, 'working: reported, its agent resumed to finish', 'reported 1 h ago'],
    [{ state: 'finishing', busy: true, holds_lock: true }, 'working: landing its work, holding its repo', null],
    [{ state: 'finishing', ended_at: '2026-12-17T11:58:00Z', holds_lock: true }, 'finished, wrapping up, still holding its repo', 'finished 2 min ago'],
    [{ state: 'finishing', agent_running: true, elapsed_secs: 120 }, 'off the status board, its agent still running', 'started 2 min ago'],
    [{ state: 'checking', elapsed_secs: 500 }, 'no sign of life — checking', null],
  ];
  for (const [row, words, time] of cases) {
    const html = workingRowHTML(row, NOW);
    const state = /<span class="wo-state">(.*?)<\/span>/.exec(html)[1];
    assert.equal(text(state), words, JSON.stringify(row));
    const t = /class="dimmer wo-time">(.*?)<\/span><\/div>/.exec(html);
    assert.equal(t ? text(t[1]) : null, time, JSON.stringify(row));
  }
});

test('a paused or checking row never shows a running time', () => {
  for (const state of ['paused', 'checking']) {
    assert.ok(!workingRowHTML({ state, elapsed_secs: 900 }, NOW).includes('running'));
  }
});

test('a busy finishing row is drawn as working', () => {
  const html = workingRowHTML({ state: 'finishing', busy: true }, NOW);
  assert.match(html, /class="wo-row wo-working"/);
  assert.match(html, /class="light running"/);
  assert.match(html, /wo-state">working: /);
});

test('a quiet working row adds its quiet span', () => {
  assert.equal(quietFor({ quiet_secs: 600 }), true);
  assert.equal(quietFor({ quiet_secs: 599 }), false);
  assert.equal(quietFor({ quiet_secs: '900' }), false);
  const html = workingRowHTML({ state: 'working', elapsed_secs: 4000, quiet_secs: 720 }, NOW);
  assert.match(html, /running 1 h 6 min<span class="wo-quiet"> · nothing new for 12 min<\/span>/);
});

test('stalled rows carry the STALLED pill and their reason', () => {
  const html = workingRowHTML({ state: 'stalled', idle_secs: 1200, pid: 42 }, NOW);
  assert.match(html, /STALLED/);
  assert.match(text(html), /no transcript write, commit or change in its tree for 20 min pid 42/);
});

test('reason lines', () => {
  const cases = [
    [{ state: 'paused', paused_reason: 'the *brain* is out' }, 'waiting: the <i>brain</i> is out'],
    [{ state: 'waiting', slot_cap: 2, behind_task: 'build it', behind_pid: 7, behind_stalled: true }, 'behind <b class="warn">a stalled run, </b>“build it” pid 7'],
    [{ state: 'waiting', slot_cap: 2, behind_pid: 7 }, 'behind another run pid 7'],
    [{ state: 'finishing', holds_lock: true, ended_at: '2026-12-17T11:00:00Z' }, 'its report is in; it still holds the repo lock, so a branch landing in that repo waits for it'],
    [{ state: 'merging', merge_branch: 'feat/x' }, "feat/x lands on its base when the main checkout is free; HQ's drainer retries it"],
  ];
  for (const [row, want] of cases) {
    const m = /<p class="dim wo-reason">(.*?)<\/p>/.exec(workingRowHTML(row, NOW));
    assert.ok(m, JSON.stringify(row));
    assert.equal(m[1], want);
  }
});

test('plain words: title, kind and at most three points; a blank title falls back to the task', () => {
  assert.equal(plainWords({ title: '  ', task: 'x' }), null);
  assert.deepEqual(plainWords({ title: ' Fix it ', kind: 'Bug fix', points: ['a', ' ', 'b', 'c', 'd'] }), { title: 'Fix it', kind: 'Bug fix', points: ['a', 'b', 'c'] });
  const html = workingRowHTML({ state: 'working', title: 'T', points: ['1', '2', '3', '4'], task: 'do it' }, NOW);
  assert.equal((html.match(/<li>/g) || []).length, 3);
  assert.match(html, /data-roll-task=/);
  assert.match(workingRowHTML({ state: 'working', title: ' ', task: 'the **task**' }, NOW), /<p class="wo-task clamp" data-roll-task="[^"]*">the <b>task<\/b><\/p>/);
  assert.equal(kindTagHTML('  '), '');
});

test('changed files: the last four base names and the rest counted', () => {
  const html = runFilesHTML({ files: ['/a/1.js', '/a/2.js', 'b/3.js', '4.js', '/x/5.js', ' '] });
  assert.equal(text(html), 'Changed 2.js, 3.js, 4.js, 5.js +1');
  assert.match(html, /title="\/x\/5.js"/);
  assert.equal(runFilesHTML({ files: [] }), '');
});

test('progress: a bar only with a positive total, clamped to 100', () => {
  const none = workingRowHTML({ state: 'working', progress: { done: 3, of: 0 } }, NOW);
  assert.ok(!none.includes('<progress'));
  assert.match(none, /3 of 0/);
  const full = workingRowHTML({ state: 'working', progress: { done: 7, of: 5 } }, NOW);
  assert.match(full, /value="100.0"/);
  const part = workingRowHTML({ state: 'working', progress: { done: 2.333, of: 7, note: 'half' } }, NOW);
  assert.match(part, /value="33.3"/);
  assert.match(part, /2.3 of 7/);
  assert.ok(!workingRowHTML({ state: 'working' }, NOW).includes('wo-progress'));
});

test('hostile text in a row comes out as text', () => {
  const evil = '<img src=x onerror=alert(1)>';
  const html = workingRowHTML({ state: 'waiting', slot_cap: 1, team: evil, task: evil, note: evil, behind_task: evil, last_report: '"><script>' }, NOW);
  assert.ok(!html.includes('<img'));
  assert.ok(!html.includes('<script'));
  assert.match(html, /&lt;img src=x onerror=alert\(1\)&gt;/);
});

test('groupBatches keeps first-seen order and sorts each batch by its number', () => {
  const rows = [
    { state: 'working', task: 'solo' },
    { state: 'done', batch: { key: 'k', n: 3 } },
    { state: 'working', task: 'other' },
    { state: 'working', batch: { key: 'k', n: 1 } },
    { state: 'waiting', batch: { key: 'k' } },
  ];
  const g = groupBatches(rows);
  assert.equal(g.length, 3);
  assert.equal(g[0].task, 'solo');
  assert.equal(g[1].batch, true);
  assert.deepEqual(g[1].items.map((r) => r.batch.n), [undefined, 1, 3]);
  assert.equal(g[2].task, 'other');
});

test('a batch block words its state from its items', () => {
  const items = [
    { state: 'working', team: 'Web', batch: { key: 'b', n: 2, of: 3, now: true }, elapsed_secs: 600, task: 'second' },
    { state: 'done', batch: { key: 'b', n: 1, of: 3 }, last_report: 'Log/Reports/r1.md', task: 'first' },
    { state: 'waiting', batch: { key: 'b', n: 3, of: 3 }, task: 'third' },
  ];
  const html = batchBlockHTML(groupBatches(items)[0], NOW);
  assert.match(html, /batch of 3 requests · on item <b>2<\/b> · 1 done/);
  assert.match(html, /running 10 min/);
  assert.deepEqual([...html.matchAll(/<span class="wo-n">(\d+)<\/span>/g)].map((m) => m[1]), ['1', '2', '3']);
  assert.match(html, /NOW/);
  const ended = batchBlockHTML(groupBatches([
    { state: 'finishing', batch: { key: 'c', n: 1 } },
    { state: 'done', batch: { key: 'c', n: 2 } },
  ])[0], NOW);
  assert.match(ended, /class="light done"/);
  assert.match(ended, /wo-done-pill">DONE/);
  assert.match(ended, /wo-batch wo-done/);
});

test('head counts: a done run without verification is never counted as done', () => {
  const rows = [
    { state: 'working' }, { state: 'finishing', busy: true }, { state: 'stalled' }, { state: 'paused' },
    { state: 'done', unverified: true }, { state: 'done' }, { state: 'died' }, { state: 'held' }, { state: 'finishing' },
  ];
  assert.equal(workingNoteHTML(rows),
    '<b>2</b> working · 1 paused · <b class="warn">1</b> stalled · 1 wrapping up · 1 held (disk full) · 1 died · 1 finished · not checked · 1 done');
  assert.equal(workingNoteHTML([]), '');
});
