// Retry of a died run: its key, the queue's flattening, whether it is already back, the control.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Store } from '../../../web/store.js';
import {
  RETRY_ARM_MS, retryKey, normaliseTask, requeuedBy, retryControlHTML, retryErrorHTML, retryQueuedNote, parseStamp,
} from '../../../web/working-retry.js';

test('the arming time', () => assert.equal(RETRY_ARM_MS, 4000));

test('retryKey is the JSON of team, end and task, each empty when absent', () => {
  assert.equal(retryKey({ team: 'Web', ended_at: '2026-12-17T10:00:00Z', task: 't' }), '["Web","2026-12-17T10:00:00Z","t"]');
  assert.equal(retryKey({ task: 5 }), '["","",""]');
  assert.equal(retryKey(null), '["","",""]');
});

test('normaliseTask flattens white space and defuses comment markers', () => {
  const cases = [
    ['  fix\n\tthe   thing ', 'fix the thing'],
    ['a <!-- b --> c', 'a < !-- b -- > c'],
    ['   ', ''],
    [null, ''],
  ];
  for (const [v, want] of cases) assert.equal(normaliseTask(v), want);
});

test('parseStamp reads ISO and space-separated UTC stamps', () => {
  assert.equal(parseStamp('2026-12-17T10:00:00Z'), Date.UTC(2026, 11, 17, 10));
  assert.equal(parseStamp('2026-12-17 10:00'), Date.UTC(2026, 11, 17, 10));
  assert.equal(parseStamp('2026-12-17 10:00:05 UTC'), Date.UTC(2026, 11, 17, 10, 0, 5));
  assert.ok(Number.isNaN(parseStamp('soon')));
  assert.ok(Number.isNaN(parseStamp(undefined)));
});

test('requeuedBy finds a matching queue row added at or after the end', () => {
  const died = { state: 'died', team: 'Web', ended_at: '2026-12-17T10:00:00Z', task: 'fix  <!-- x -->\nit' };
  const same = 'fix < !-- x -- > it';
  const cases = [
    [[{ text: same, added: '2026-12-17T10:00:00Z' }], 0],
    [[{ text: same, added: '2026-12-17T09:59:59Z' }], null],
    [[{ text: 'other', added: '2026-12-17T11:00:00Z' }, { text: same, added: '2026-12-17 11:00' }], 1],
    [[{ text: same, added: 'whenever' }], null],
    [[], null],
  ];
  for (const [queue, index] of cases) {
    const got = requeuedBy(died, queue);
    assert.equal(got, index === null ? null : queue[index], JSON.stringify(queue));
  }
  assert.equal(requeuedBy({ ...died, ended_at: 'never' }, cases[0][0]), null);
  assert.equal(requeuedBy({ ...died, task: '  ' }, [{ text: '', added: '2026-12-17T11:00:00Z' }]), null);
  assert.equal(requeuedBy(died, null), null);
});

test('the control of a died row', () => {
  Store.queue = [];
  const died = { state: 'died', team: 'Web', ended_at: '2026-12-17T10:00:00Z', task: 'do it' };
  const html = retryControlHTML(died);
  assert.match(html, />Retry<\/button>/);
  assert.match(html, /title="Put this task back in the Queue for Web; Dovrin routes it like a request you typed"/);
  assert.match(html, /data-wo-retry="\[&quot;Web&quot;,&quot;2026-12-17T10:00:00Z&quot;,&quot;do it&quot;\]"/);
  assert.doesNotMatch(retryControlHTML({ ...died, team: '' }), / for /);
  assert.equal(retryControlHTML({ ...died, task: ' \n ' }), '');
  assert.equal(retryControlHTML({ ...died, state: 'done' }), '');
  Store.queue = [{ text: 'do it', added: '2026-12-17T10:05:00Z' }];
  assert.match(retryControlHTML(died), /queued again/);
  assert.match(retryControlHTML(died), /title="this task is back in the Queue"/);
  Store.queue = [];
  assert.equal(retryErrorHTML(died), '');
});

test('the confirmation words follow the pause', () => {
  assert.equal(retryQueuedNote(true), 'Queued again — HQ is paused, so it waits in the Queue until you press play');
  assert.equal(retryQueuedNote(false), 'Queued again — Dovrin will route it');
});
