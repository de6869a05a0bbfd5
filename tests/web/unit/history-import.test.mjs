import { test } from 'node:test';
import assert from 'node:assert/strict';

import { dayOf, detailOf, here, seedAllowed, seededLine, requestText } from '../../../web/history-import.js';

test('days and details', () => {
  assert.equal(dayOf(1790000000), '2026-09-21');
  for (const v of [0, -5, NaN, Infinity, null, '1790000000']) assert.equal(dayOf(v), '');
  assert.equal(detailOf({ tools: ['viviro', 'codex'], sessions: 3, lastUsed: 1790000000 }),
    'Viviro Code and Codex, 3 sessions, last used 2026-09-21');
  assert.equal(detailOf({ tools: ['codex'], sessions: 1, lastUsed: null }), 'Codex, 1 session');
  assert.equal(detailOf({ tools: [], sessions: 0, lastUsed: 0 }), 'unknown, older sessions cleared');
  assert.equal(detailOf({ tools: ['gemini'], sessions: 2 }), 'gemini, 2 sessions');
  assert.equal(here(), 'this computer');
});

test('memory must be on and acknowledged before the archivist is asked', () => {
  assert.equal(seedAllowed({ enabled: true, setupAck: '2026-01-01T00:00:00Z' }), true);
  assert.equal(seedAllowed({ enabled: true, setupAck: null }), false);
  assert.equal(seedAllowed({ enabled: 'yes', setupAck: 'x' }), false);
  assert.equal(seedAllowed(null), false);
});

const shop = { name: 'shop', path: '/home/o/code/shop', tools: ['codex'], sessions: 2, lastUsed: 1790000000 };
const blog = { name: '', path: '/home/o/blog', tools: ['viviro'], sessions: 1, lastUsed: null };

test('the request names each picked folder and what to do about memory', () => {
  assert.equal(requestText([], true, null), '');
  assert.equal(requestText([{ name: 'x', path: '' }], false, null), '');
  const plain = requestText([shop, blog], false, null).split('\n');
  assert.equal(plain[0], 'Setup: bring in my existing work. From my Viviro Code and Codex history on this computer, please set these up as Projects:');
  assert.equal(plain[1], '- shop: /home/o/code/shop (Codex, 2 sessions, last used 2026-09-21)');
  assert.equal(plain[2], '- /home/o/blog: /home/o/blog (Viviro Code, 1 session)');
  assert.equal(plain[3], 'Don\u2019t add their session history to memory.');
  const ask = requestText([shop], true, null).split('\n');
  assert.ok(ask[2].startsWith('Also ask the archivist to add these folders'));
});

test('what setup already gave the archivist, and what it could not', () => {
  const one = requestText([shop], true, [{ folder: shop.path, ok: true, added: 1, sessions: 2 }]).split('\n');
  assert.equal(one[2], 'Setup already gave the archivist this folder\u2019s Viviro Code and Codex history (memory.sh import-history: 1 new passage); don\u2019t import it again.');
  assert.equal(one.length, 3);
  const mixed = seededLine([
    { folder: shop.path, ok: true, added: 4, sessions: 2 },
    { folder: blog.path, ok: false, added: 0, sessions: 0, error: 'the archivist refused it: no' },
  ]).split('\n');
  assert.equal(mixed[0], 'Setup already gave the archivist this folder\u2019s Viviro Code and Codex history (memory.sh import-history: 4 new passages); don\u2019t import it again.');
  assert.equal(mixed[1], 'It didn\u2019t go in for /home/o/blog (the archivist refused it: no). Please ask the archivist to import that one under Team/Memory/POLICY.md, only if it\u2019s allowed.');
  const two = seededLine([{ folder: 'a', ok: true, added: 1 }, { folder: 'b', ok: true, added: 2 }, { folder: 'c', ok: false }, { folder: 'd', ok: false }]).split('\n');
  assert.ok(two[0].includes('2 folders\u2019') && two[0].includes('3 new passages') && two[0].endsWith('import them again.'));
  assert.ok(two[1].includes('c (no reason given); d (no reason given)') && two[1].includes('import those under'));
});
