import { test } from 'node:test';
import assert from 'node:assert/strict';

import { queueEditKey, validateEdit, editButtonHTML, editorBlockHTML, EMPTY_MESSAGE, editingFor } from '../../../web/inline-edit.js';

test('a queue row is keyed by its words and added stamp', () => {
  assert.equal(queueEditKey({ text: 'ship it', added: '2026-01-01T00:00Z' }), 'ship it\u00002026-01-01T00:00Z');
  assert.equal(queueEditKey({ text: 'x' }), 'x\u0000');
});

test('validation squashes white space and refuses empty words', () => {
  assert.deepEqual(validateEdit('  a \n\t b  '), { ok: true, text: 'a b' });
  assert.deepEqual(validateEdit(' \n '), { ok: false, error: EMPTY_MESSAGE });
  assert.deepEqual(validateEdit(null), { ok: false, error: EMPTY_MESSAGE });
});

test('edit button labels, flags and the blocked form', () => {
  const cases = [
    [{ kind: 'action', askable: true, deletable: true }, 'edit, ask Dovrin, or dismiss'],
    [{ kind: 'action', deletable: true }, 'edit, or dismiss'],
    [{ kind: 'queue', askable: true }, 'edit, ask Dovrin, or delete'],
    [{ kind: 'queue', deletable: true }, 'change the words; the status and everything else stay'],
  ];
  for (const [opts, label] of cases) {
    const html = editButtonHTML({ key: 'k', text: 't', ...opts });
    assert.match(html, new RegExp(`aria-label="${label}"`), label);
    assert.match(html, new RegExp(`title="${label}"`), label);
  }
  const b = editButtonHTML({ kind: 'queue', key: 'a\u0000b', text: '<t>', added: 's', deletable: true, due: '' });
  assert.match(b, /class="qedit"/);
  assert.match(b, /data-edit-key="a%00b"/);
  assert.match(b, /data-edit-text="&lt;t&gt;"/);
  assert.match(b, /data-edit-due=""/);
  assert.match(b, /data-edit-deletable/);
  assert.doesNotMatch(b, /data-edit-askable/);
  assert.match(b, />edit<\/button>$/);
  assert.doesNotMatch(editButtonHTML({ kind: 'queue', key: 'k' }), /data-edit-due/);
  const blocked = editButtonHTML({ kind: 'queue', key: 'k', blocked: 'In "flight"', icon: '<svg class="icon"></svg>' });
  assert.match(blocked, /aria-disabled="true"/);
  assert.match(blocked, /data-edit-blocked="In &quot;flight&quot;"/);
  assert.match(blocked, /aria-label="edit"/);
  assert.match(blocked, /><svg class="icon"><\/svg><\/button>$/);
});

test('the editor block: hosts, rows, day, remove half and error', () => {
  const base = { kind: 'queue', draft: 'x'.repeat(200), deletable: true, due: null, error: null, busy: false, confirmDelete: false };
  const q = editorBlockHTML(base);
  assert.match(q, /^<div class="ask-text inline-edit-block" data-edit-target><form class="inline-edit">/);
  assert.match(q, /rows="4"/);
  assert.doesNotMatch(q, /\n/);
  assert.doesNotMatch(q, /type="date"/);
  assert.match(q, /data-edit-remove title="take this row off the queue">delete</);
  assert.match(editorBlockHTML({ ...base, draft: '' }), /rows="2"/);
  assert.match(editorBlockHTML({ ...base, draft: 'y'.repeat(2000) }), /rows="8"/);
  const a = editorBlockHTML({ ...base, kind: 'action', askable: true, due: '2026-02-01', dueDraft: '2026-03-01', error: 'Not saved: <no>' });
  assert.match(a, /^<span class="ai-lead ai-editing inline-edit-block" data-edit-target>/);
  assert.match(a, /type="date" data-edit-day value="2026-03-01"/);
  assert.match(a, /ask Dovrin/);
  assert.match(a, /<p class="panel-error inline-edit-error" role="alert">Not saved: &lt;no&gt;<\/p>/);
  assert.match(a, />dismiss</);
  const asking = editorBlockHTML({ ...base, confirmDelete: true });
  assert.match(asking, /role="group" aria-label="confirm delete"/);
  assert.match(asking, /delete this from the queue for good\?/);
  assert.match(asking, />yes, delete</);
  assert.doesNotMatch(asking, /type="submit"/);
  assert.match(asking, /<textarea[^>]*disabled/);
  const busy = editorBlockHTML({ ...base, confirmDelete: true, busy: true });
  assert.match(busy, />deleting…</);
  assert.match(editorBlockHTML({ ...base, busy: true }), />saving…</);
  assert.equal(editingFor('queue', 'k'), null);
});
