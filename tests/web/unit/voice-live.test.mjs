import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createLiveText, joinPieces, spacedStretch } from '../../../web/voice-live.js';

// A text field as the composer has it: its value and its caret.
function box(value = '', caret = value.length) {
  return {
    value,
    selectionStart: caret,
    selectionEnd: caret,
    setSelectionRange(a, b) { this.selectionStart = a; this.selectionEnd = b; },
    typeAt(at, text) {
      this.value = this.value.slice(0, at) + text + this.value.slice(at);
      this.setSelectionRange(at + text.length, at + text.length);
    },
  };
}

test('pieces are joined as the core joins them, and the stretch is spaced from its neighbours', () => {
  assert.equal(joinPieces([' open ', '', '  ', 'the door', 3]), 'open the door');
  assert.equal(joinPieces(null), '');
  const cases = [
    ['', 'hello', '', 'hello'],
    ['say', 'hello', '', ' hello'],
    ['say ', 'hello', '', 'hello'],
    ['', 'hello', 'there', 'hello '],
    ['', 'hello', '.', 'hello'],
    ['a', '', 'b', ''],
  ];
  for (const [before, words, after, want] of cases) assert.equal(spacedStretch(before, words, after), want, `${before}|${words}|${after}`);
});

test('his words go where the caret was, and each pass rewrites only the live part', () => {
  const b = box('tell her  now', 9);
  let changes = 0;
  const live = createLiveText(b, () => { changes += 1; });
  live.partial({ take: 1, pieces: [], open: 'ignored' });
  assert.equal(b.value, 'tell her  now', 'nothing is written before a take begins here');
  live.begin();
  live.partial({ take: 1, pieces: [], open: 'the kettle' });
  assert.equal(b.value, 'tell her the kettle now');
  live.partial({ take: 1, pieces: ['the kettle is'], open: 'on' });
  assert.equal(b.value, 'tell her the kettle is on now');
  live.partial({ take: 2, pieces: ['another take'], open: '' });
  assert.equal(b.value, 'tell her the kettle is on now', 'a pass of another take is not this one');
  assert.equal(b.selectionEnd, 'tell her the kettle is on'.length, 'the caret follows the words he says');
  live.finish({ text: 'the kettle is on please', pieces: ['the kettle is', 'on please'] });
  assert.equal(b.value, 'tell her the kettle is on please now');
  assert.equal(changes, 3);
  assert.equal(live.listening(), false);
});

test('touching the box finishes what was said there; later words go to the caret', async () => {
  const b = box('');
  const live = createLiveText(b);
  live.begin();
  live.partial({ take: 7, pieces: ['buy milk'], open: 'and br' });
  assert.equal(b.value, 'buy milk and br');
  // He clicks at the start; the cut finishes "and bread" where it stands.
  b.setSelectionRange(0, 0);
  let asked = 0;
  await live.cut(async () => { asked += 1; return { take: 7, pieces: ['buy milk', 'and bread'] }; });
  assert.equal(asked, 1);
  assert.equal(b.value, 'buy milk and bread');
  assert.equal(b.selectionEnd, 0, 'his caret stays where he put it');
  b.typeAt(0, 'Please ');
  live.partial({ take: 7, pieces: ['buy milk', 'and bread'], open: 'now' });
  assert.equal(b.value, 'Please now buy milk and bread', 'the next words go where his caret is');
  live.finish({ pieces: ['buy milk', 'and bread', 'now'] });
  assert.equal(b.value, 'Please now buy milk and bread');
});

test('a cut that answers nothing, or words he changed by hand, leave his text as it is', async () => {
  const b = box('');
  const live = createLiveText(b);
  live.begin();
  live.partial({ take: 3, pieces: [], open: 'hello there' });
  await live.cut(async () => null);
  await live.cut(async () => { throw new Error('no'); });
  assert.equal(b.value, 'hello there');
  // He rewrote the live words: what follows starts at his caret instead of overwriting them.
  b.value = 'hi there';
  b.setSelectionRange(8, 8);
  live.partial({ take: 3, pieces: [], open: 'friend' });
  assert.equal(b.value, 'hi there friend');
  live.drop();
  live.partial({ take: 3, pieces: [], open: 'gone' });
  assert.equal(b.value, 'hi there friend', 'a take thrown away writes no more');
});
