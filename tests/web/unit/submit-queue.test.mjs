// The Submit sheets waiting their turn: one shows, the rest open in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSheetQueue, isSheetAppId } from '../../../web/submit-queue.js';

function rig() {
  const opened = [];
  const q = createSheetQueue((id, preset) => opened.push([id, preset?.notes ?? null]));
  return { q, opened };
}

test('only app ids of lower-case letters, digits and hyphens open a sheet', () => {
  for (const [id, ok] of [['tally', true], ['my-app-2', true], ['-x', false], ['Tally', false], ['a b', false],
    ['', false], [7, false], [undefined, false]]) {
    assert.equal(isSheetAppId(id), ok, String(id));
  }
  const { q, opened } = rig();
  assert.equal(q.queue({ id: '../x' }), false);
  assert.deepEqual(opened, []);
});

test('sheets open one after another, a repeated id waits once, and his own sheet goes first', () => {
  const { q, opened } = rig();
  q.queue({ id: 'a', notes: 'first' });
  q.queue({ id: 'b', notes: 'second' });
  assert.equal(q.queue({ id: 'b', notes: 'again' }), false);
  q.queue({ id: 'c' });
  assert.deepEqual(opened, [['a', 'first']]);
  assert.deepEqual(q.waiting(), ['b', 'c']);
  q.openOwn('mine');
  assert.deepEqual(q.waiting(), ['mine', 'b', 'c']);
  q.closed();
  q.closed();
  assert.deepEqual(opened.map(([id]) => id), ['a', 'mine', 'b']);
  assert.equal(opened[2][1], 'second');
  q.closed();
  q.closed();
  assert.equal(q.showing(), null);
  assert.deepEqual(opened.map(([id]) => id), ['a', 'mine', 'b', 'c']);
  // With nothing showing, the next preset opens at once.
  q.queue({ id: 'd' });
  assert.equal(q.showing(), 'd');
});
