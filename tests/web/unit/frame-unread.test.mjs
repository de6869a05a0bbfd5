import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isHers, herIds, newestHers, isPhoneMark, linesUpToMark, popupReadIds } from '../../../web/main/unread-rules.js';

const turns = [
  { id: 'a', role: 'dovrin', ts: 10 },
  { id: 'b', role: 'owner', ts: 11 },
  { id: 'c', role: 'dovrin', ts: 12 },
  { id: 'd', role: 'dovrin', ts: 12 },
  { id: '', role: 'dovrin', ts: 13 },
  { id: 'e', role: 'system', ts: 14 },
];

test('only her stored messages count', () => {
  assert.deepEqual(herIds(turns), ['a', 'c', 'd']);
  assert.equal(isHers({ role: 'dovrin', id: 5 }), false);
  assert.equal(newestHers(turns).id, 'd');
  assert.equal(newestHers([{ role: 'owner', id: 'x' }]), null);
  assert.equal(newestHers(null), null);
});

test('a phone mark found by id reads up to it by position, even within one second', () => {
  const { lines, found } = linesUpToMark(turns, { id: 'c', ts: 12, by: 'phone' });
  assert.deepEqual(herIds(lines), ['a', 'c']);
  assert.equal(found.id, 'c');
});

test('a phone mark not among the lines reads by time and finds no line', () => {
  const { lines, found } = linesUpToMark(turns, { id: 'zz', ts: 12, by: 'phone' });
  assert.deepEqual(herIds(lines), ['a', 'c', 'd']);
  assert.equal(found, null);
});

test('only the phone\'s marks with a numeric time are taken', () => {
  assert.equal(isPhoneMark({ id: 'a', ts: 3, by: 'phone' }), true);
  assert.equal(isPhoneMark({ id: 'a', ts: '3', by: 'phone' }), false);
  assert.equal(isPhoneMark({ id: 'a', ts: 3, by: 'mac' }), false);
  assert.equal(isPhoneMark(null), false);
});

test('the popup reports ids or none', () => {
  assert.equal(popupReadIds({}), null);
  assert.equal(popupReadIds(null), null);
  assert.deepEqual(popupReadIds({ ids: ['a', 3, 'b'] }), ['a', 'b']);
});
