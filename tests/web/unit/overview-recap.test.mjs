// The Overview's recap card: the recap as RECAP.md's header lines and prose
// give it, its error, and the computed rows that stand in while none is written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recapCardHTML, recapAgo, RECAP_TIMES } from '../../../web/screens/overview.js';

const NOW = Date.parse('2026-12-17T12:00:00Z') / 1000;
const text = (html) => html.replace(/<[^>]*>/g, ' ').replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/\s+/g, ' ').trim();

const RECAP = {
  body: '**The mask shipped.** Bea merged the second level.\n\n- the build is green',
  title: 'Coffee & the mask', by: 'Dovrin', written_unix: NOW - 3 * 3600, period_start_unix: NOW - 20 * 3600,
  period_end_unix: NOW - 3 * 3600, slot: 'overnight', next_unix: NOW + 3600, path: '/hq/RECAP.md',
};

test('a written recap: its slot as the label, who wrote it and when, the prose and the next time', () => {
  const cases = [
    [RECAP, ['Overnight', 'written 3 h ago by Dovrin', 'Coffee & the mask', 'The mask shipped.', 'the build is green', 'Next recap at']],
    [{ ...RECAP, slot: 'evening', by: null, title: null }, ['This evening', 'written 3 h ago']],
    [{ ...RECAP, slot: null, next_unix: NOW - 60 }, ['Recap', 'was due at', 'has not been written yet.']],
  ];
  for (const [recap, words] of cases) {
    const shown = text(recapCardHTML(recap, null, [], NOW));
    for (const w of words) assert.ok(shown.includes(w), `${w} in ${shown}`);
  }
  assert.ok(recapCardHTML(RECAP, null, [], NOW).includes('<b>The mask shipped.</b>'));
  assert.ok(!text(recapCardHTML({ ...RECAP, next_unix: null }, null, [], NOW)).includes('Next recap'));
});

test('no recap yet: the three times, and a few computed rows marked as such', () => {
  const rows = Array.from({ length: 8 }, (_, i) => ({ ts: '2026-12-17T10:00:00Z', team: null, agent: null, kind: 'report',
    text: `row ${i}`, report: null, sources: ['report'] }));
  const none = text(recapCardHTML(null, null, rows, NOW));
  assert.ok(none.includes(`No recap written yet: HQ's recap is written at ${RECAP_TIMES}.`), none);
  assert.ok(none.includes('Computed from the team board and the reports, not written by her:'), none);
  assert.ok(none.includes('row 4') && !none.includes('row 5'), none);
  assert.ok(!text(recapCardHTML(null, null, [], NOW)).includes('Computed'));
  assert.ok(text(recapCardHTML({ ...RECAP, body: '  ' }, null, [], NOW)).startsWith('Recap No recap written yet'));
});

test('a recap that does not read says why; before the first answer it says it is reading', () => {
  assert.equal(text(recapCardHTML(undefined, 'permission denied <x>', [], NOW)), 'Recap Could not read the recap: permission denied <x>');
  assert.ok(!recapCardHTML(undefined, '<b>', [], NOW).includes('<b>'));
  assert.equal(text(recapCardHTML(undefined, null, [], NOW)), 'Recap reading…');
  assert.ok(!recapCardHTML({ ...RECAP, title: '<img src=x onerror=alert(1)>' }, null, [], NOW).includes('<img'));
});

test('recapAgo words the age', () => {
  for (const [s, want] of [[30, 'just now'], [600, '10 min ago'], [7200, '2 h ago'], [3 * 86400, '3 days ago'], [-5, 'just now']]) {
    assert.equal(recapAgo(NOW - s, NOW), want);
  }
});
