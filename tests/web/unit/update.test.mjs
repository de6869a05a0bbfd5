// The update sheet's words and buttons, the Settings row and the ready notice,
// from the update state the core answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sizeText, percentDone, fixedLine, sheetView, settingsLine, readyNoticeText, takeState } from '../../../web/update.js';

const release = { version: '1.4.0', notes: 'Faster.', bytes: 52428800, reports: [] };
const base = { current: '1.3.0', phase: 'idle', available: null, checked_at: 100, error: null, done_bytes: 0,
  can_install: true, why_not: null, auto_check: true, channel: 'stable', yours: [] };

test('sizes and percentages', () => {
  assert.equal(sizeText(1048576 * 2.25), '2.3 MB');
  assert.equal(sizeText(10485760), '10 MB');
  assert.equal(percentDone({ ...base, available: release, done_bytes: 26214400 }, null), 50);
  assert.equal(percentDone(base, { done: 3, total: 2 }), 100);
  assert.equal(fixedLine(['bug-1']), 'This update fixes the bug you reported: bug-1. Thank you.');
  assert.equal(fixedLine(['a', 'b']), 'This update fixes bugs you reported: a, b. Thank you.');
});

test('what the sheet shows in each phase', () => {
  const cases = [
    [{ ...base }, '', "You're up to date: Tamlix 1.3.0 is the newest version.", ['Close', 'Check again']],
    [{ ...base, phase: 'checking' }, '', 'Looking for a new version\u2026', ['Close']],
    [{ ...base, available: release }, '', 'Tamlix 1.4.0 is out. You have 1.3.0. 50 MB.', ['Later', 'Download']],
    [{ ...base, available: release, phase: 'ready' }, '', 'Tamlix 1.4.0 is out. You have 1.3.0. 50 MB.',
      ['Not now', 'Restart to update']],
    [{ ...base, available: release, phase: 'downloading' }, '', 'Tamlix 1.4.0 is out. You have 1.3.0. 50 MB.',
      ['Later', 'Downloading\u2026']],
    [{ ...base, available: release, can_install: false, why_not: 'it runs from a build folder' }, '',
      'Tamlix 1.4.0 is out. You have 1.3.0. 50 MB.', ['Later']],
  ];
  for (const [state, busy, first, buttons] of cases) {
    const v = sheetView(state, busy, '', null);
    assert.equal(v.lines[0], first);
    assert.deepEqual(v.buttons, buttons);
  }
  const blocked = sheetView({ ...base, available: release, can_install: false, why_not: 'no way' }, '', '', null);
  assert.equal(blocked.lines.at(-1), 'no way');
});

test('the Settings row, the ready notice and a stale answer', () => {
  assert.equal(settingsLine({ ...base, available: release }), 'Tamlix 1.4.0 is out (you have 1.3.0).');
  assert.equal(settingsLine({ ...base, error: 'x' }), "You have Tamlix 1.3.0. The last check didn't get through.");
  // A copy that cannot replace itself says why, as the core gave it.
  assert.equal(settingsLine({ ...base, checked_at: null, can_install: false,
    why_not: "this copy of Tamlix isn't an installed app (it runs from a build folder), so it can't update itself" }),
  "You have Tamlix 1.3.0. This copy of Tamlix isn't an installed app (it runs from a build folder), so it can't update itself.");
  assert.equal(settingsLine({ ...base, checked_at: null, can_install: false, why_not: null }), "You have Tamlix 1.3.0. This copy can't update itself.");
  assert.ok(settingsLine({ ...base, channel: 'enterprise-acme', checked_at: null })
    .endsWith(" Updates come from your company's build channel."));
  assert.equal(readyNoticeText(release, ['bug-1', 'bug-2', 'bug-3']),
    'Tamlix 1.4.0 is ready. Restart to update. It fixes the bug you reported (bug-1 and 2 more).');
  const downloading = { ...base, phase: 'downloading' };
  assert.equal(takeState(downloading, { ...base, phase: 'idle' }), downloading);
  const later = { ...base, phase: 'idle', checked_at: 200 };
  assert.equal(takeState(downloading, later), later);
});
