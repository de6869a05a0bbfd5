import { test } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
let chimeAnswer = () => true;
globalThis.window = new EventTarget();
window.ipc = { invoke: async (cmd) => { calls.push(cmd); return chimeAnswer(); } };
globalThis.ipc = window.ipc; // in a page, window is the global object

const { createUnread, badgeHTML } = await import('../../../web/unread.js');
const { playChime, chimeForReply, chimeOnFromConf } = await import('../../../web/chime.js');
const { Store } = await import('../../../web/store.js');

function memoryStorage(initial = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), map: m };
}

const hers = (id, ts) => ({ id, role: 'dovrin', ts });

test('only her stored lines count, each once, and never while watched', () => {
  const changes = [];
  const u = createUnread(memoryStorage(), (c) => changes.push(c));
  assert.equal(u.arrive({ id: 'o1', role: 'owner', ts: 1 }, false), false);
  assert.equal(u.arrive({ role: 'dovrin', ts: 1 }, false), false);
  assert.equal(u.arrive(hers('', 1), false), false);
  assert.equal(u.arrive(hers('w', 1), true), false);
  assert.equal(u.arrive(hers('a', 2), false), true);
  assert.equal(u.arrive(hers('a', 2), false), false);
  assert.equal(u.arrive(hers('b', 3), false), true);
  assert.equal(u.count, 2);
  assert.deepEqual(u.peek(), { count: 2, from: { id: 'a', ts: 2 } });
  assert.deepEqual(changes, [1, 2]);
  assert.deepEqual(u.clear(), { count: 2, from: { id: 'a', ts: 2 } });
  assert.equal(u.clear(), null);
  assert.equal(u.peek(), null);
  assert.deepEqual(changes, [1, 2, 0], 'a clear at 0 tells no one');
});

test('the count survives a relaunch through storage; broken storage keeps it in memory', () => {
  const s = memoryStorage();
  const u = createUnread(s, () => {});
  u.arrive(hers('a', 5), false);
  const again = createUnread(s, () => {});
  assert.equal(again.count, 1);
  assert.deepEqual(again.peek(), { count: 1, from: { id: 'a', ts: 5 } });
  const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); }, removeItem() { throw new Error('denied'); } };
  const m = createUnread(broken, () => {});
  assert.equal(m.arrive(hers('x', 1), false), true);
  assert.equal(m.count, 1);
  assert.equal(createUnread(null, () => {}).count, 0);
});

test('readSome takes read lines off the run and moves its start', () => {
  const turns = [hers('old', 1), { id: 'me', role: 'owner', ts: 2 }, hers('a', 3), hers('b', 4), hers('c', 5)];
  const u = createUnread(memoryStorage(), () => {});
  for (const t of turns.slice(2)) u.arrive(t, false);
  assert.equal(u.readSome(turns, []), false);
  assert.equal(u.readSome(turns, ['old']), false, 'a line before the run changes nothing');
  assert.equal(u.readSome(turns, ['a']), true);
  assert.deepEqual(u.peek(), { count: 2, from: { id: 'b', ts: 4 } });
  assert.equal(u.readSome(turns, ['b', 'c']), true);
  assert.equal(u.count, 0);
  assert.equal(u.readSome(turns, ['c']), false, 'nothing to do at 0');
  assert.equal(u.arrive(hers('c', 5), false), false, 'a line read in the popup never counts later');
});

test('the badge', () => {
  const cases = [[0, ''], [-1, ''], ['3', ''], [Number.NaN, ''],
    [1, '<span class="nav-badge" role="status" aria-label="1 unread message" title="1 unread message">1</span>'],
    [7, '<span class="nav-badge" role="status" aria-label="7 unread messages" title="7 unread messages">7</span>'],
    [100, '<span class="nav-badge" role="status" aria-label="more than 99 unread messages" title="more than 99 unread messages">99+</span>']];
  for (const [n, want] of cases) assert.equal(badgeHTML(n), want, String(n));
});

test('the chime rule and the conf switch', () => {
  const rule = [
    [{ cancelled: true }, false],
    [{ onHerPage: true, pageVisible: true }, false],
    [{ onHerPage: true, pageVisible: false }, true],
    [{ onHerPage: false, pageVisible: true }, true],
    [{ popupVisible: true }, false],
  ];
  for (const [facts, want] of rule) assert.equal(chimeForReply(facts), want, JSON.stringify(facts));
  for (const v of ['off', ' Off ', 'NONE', 'false', 'no', '0']) assert.equal(chimeOnFromConf(v), false, v);
  for (const v of [undefined, null, '', 'Blow', 'on']) assert.equal(chimeOnFromConf(v), true, String(v));
});

test('playChime asks once, holds back a second request, never throws', async () => {
  console.debug = () => {};
  console.warn = () => {};
  Store.settings = { chime_muted: true };
  assert.equal(await playChime('muted'), false);
  assert.deepEqual(calls, []);
  Store.settings = { chime_muted: false };
  assert.equal(await playChime('reply finished'), true);
  assert.equal(await playChime('again'), false);
  assert.deepEqual(calls, ['play_chime']);
});

test('a failing chime resolves to false', async () => {
  // A fresh module, so the gap of the previous test does not apply.
  const fresh = await import('../../../web/chime.js?again');
  chimeAnswer = () => { throw 'the bundled chime is missing at /x'; };
  assert.equal(await fresh.playChime('x'), false);
});
