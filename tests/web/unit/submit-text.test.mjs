// What's new cut to the store's limit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { charCount, trimToFit } from '../../../web/submit-text.js';

test('What\'s new is cut at the last break that keeps half of the limit', () => {
  const cases = [
    ['  short\r\n', 10, 'short'],
    ['anything goes', 0, 'anything goes'],
    ['First part.\n\nSecond part is long', 20, 'First part.'],
    ['Tiny.\n\nA much longer second paragraph here', 20, 'Tiny.\n\nA much'],
    ['One line here\nand another line', 20, 'One line here'],
    ['It works now. Then more words', 18, 'It works now.'],
    ['Fewer crashes and faster loading', 15, 'Fewer crashes'],
    ['Supercalifragilistic', 5, 'Super'],
  ];
  for (const [given, max, want] of cases) assert.equal(trimToFit(given, max), want, JSON.stringify(given));
});

test('characters are counted, not bytes', () => {
  assert.equal(charCount('héllo 🎉'), 7);
  assert.equal(trimToFit('🎉🎉🎉 🎉🎉', 4), '🎉🎉🎉');
});
