import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN_SLATE_IDLE_SECS, cleanSlate } from '../../../web/popup-clean.js';
import { activityNoter, IDLE_MAX_SECS, readingSecs } from '../../../web/popup-linger.js';
import { createReadLog } from '../../../web/popup-read.js';
import { advanceSeen, readSeen, SEEN_KEY, unseenReplies } from '../../../web/popup-seen.js';
import { repliesHTML, repliesToShow } from '../../../web/popup-strip.js';
import { countdownHTML, fmtLeft, timersHTML } from '../../../web/popup-timers.js';

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => { data.set(k, String(v)); },
    data,
  };
}

test('the seen marker moves only forward and never for a line without an id', () => {
  const storage = memoryStorage();
  assert.equal(readSeen(storage), null);
  assert.equal(advanceSeen(storage, { id: 'b', ts: 20 }), true);
  assert.deepEqual(readSeen(storage), { id: 'b', ts: 20 });
  const cases = [
    [{ id: 'a', ts: 10 }, false, 'an older line'],
    [{ ts: 30 }, false, 'no id'],
    [{ id: '', ts: 30 }, false, 'an empty id'],
    [null, false, 'no line'],
    [{ id: 'b', ts: 20 }, false, 'the same line'],
    [{ id: 'c', ts: 20 }, true, 'a line of the same second'],
    [{ id: 'd', ts: 40 }, true, 'a newer line'],
  ];
  for (const [line, moved, what] of cases) assert.equal(advanceSeen(storage, line), moved, what);
  assert.deepEqual(JSON.parse(storage.data.get(SEEN_KEY)), { id: 'd', ts: 40 });
  assert.equal(readSeen(memoryStorage({ [SEEN_KEY]: '{not json' })), null);
  const broken = { getItem: () => null, setItem: () => { throw new Error('full'); } };
  assert.equal(advanceSeen(broken, { id: 'x', ts: 1 }), false, 'storage that cannot be written moves nothing');
});

test('the strip shows her lines after the marker, by id or else by time', () => {
  const turns = [
    { id: '1', role: 'dovrin', text: 'old', ts: 1 },
    { id: '2', role: 'owner', text: 'hi', ts: 2 },
    { id: '3', role: 'dovrin', text: 'new one', ts: 3 },
    { id: '4', role: 'dovrin', text: '   ', ts: 4 },
    { id: '5', role: 'dovrin', text: 'newest', ts: 5 },
  ];
  assert.deepEqual(unseenReplies(turns, null).map((t) => t.id), ['1', '3', '5']);
  assert.deepEqual(unseenReplies(turns, { id: '2', ts: 2 }).map((t) => t.id), ['3', '5']);
  assert.deepEqual(unseenReplies(turns, { id: 'gone', ts: 3 }).map((t) => t.id), ['5'], 'a marker not in the lines');
  assert.deepEqual(unseenReplies(turns, { id: 'gone', ts: 9 }), []);
  assert.deepEqual(unseenReplies(null, null), []);
});

test('a summon after a long quiet opens on a clean slate; a pop always shows her reply', () => {
  const turns = [{ id: '1', role: 'dovrin', text: 'hello', ts: 1000 }];
  assert.equal(CLEAN_SLATE_IDLE_SECS, 900);
  assert.equal(cleanSlate(1000, 1000 + 899), false);
  assert.equal(cleanSlate(1000, 1000 + 900), true);
  assert.equal(cleanSlate(undefined, 5), true);
  assert.deepEqual(repliesToShow(turns, null, true, 1000 + 900), []);
  assert.equal(repliesToShow(turns, null, true, 1000 + 10).length, 1);
  assert.equal(repliesToShow(turns, null, false, 1000 + 5000).length, 1);
});

test('her replies are drawn as markdown with their ids escaped', () => {
  const html = repliesHTML([{ id: 'a"b', text: '**hi** <script>' }]);
  assert.ok(html.startsWith('<div class="popup-line" data-id="a&quot;b">'), html);
  assert.ok(html.includes('<b>hi</b>'), html);
  assert.ok(!html.includes('<script>'), html);
});

test('the reading time grows with the words on top of the base, at most ten minutes', () => {
  assert.equal(readingSecs('', 10), 10);
  assert.equal(readingSecs('one two three', 10), 11);
  assert.equal(readingSecs('word '.repeat(90), 10), 40);
  assert.equal(readingSecs('word '.repeat(5000), 10), IDLE_MAX_SECS);
  assert.equal(readingSecs('a b c', undefined), 11, 'a missing base counts as ten seconds');
});

test('his activity reaches the core once a second at most', () => {
  let t = 0;
  let sent = 0;
  const note = activityNoter(() => { sent += 1; }, () => t);
  assert.equal(note(), true);
  t = 500;
  assert.equal(note(), false);
  t = 1000;
  assert.equal(note(), true);
  assert.equal(sent, 2);
});

test('the read log keeps each id shown once and forgets them when nothing was read', () => {
  const log = createReadLog();
  log.shown([{ id: 'a' }, { id: 'b' }, { id: 'a' }, { id: '' }, null, { text: 'no id' }]);
  assert.deepEqual(log.ids(), ['a', 'b']);
  log.forget();
  assert.deepEqual(log.ids(), []);
});

test('ringing timers are drawn with a stop each, names as text', () => {
  assert.equal(timersHTML([]), '');
  assert.equal(timersHTML(null), '');
  const html = timersHTML([{ id: 3, label: '<b>tea</b>' }, { id: 'x', label: 'bad' }, { id: 4, name: 'eggs' }, { id: 5 }]);
  assert.ok(html.includes('data-stop="3"') && html.includes('&lt;b&gt;tea&lt;/b&gt;'), html);
  assert.ok(!html.includes('bad'), 'a timer without a whole-number id is not drawn');
  assert.ok(html.includes('>eggs<') && html.includes('>Timer<'), html);
});

test('the status line words the time left as her own lines do', () => {
  const cases = [[-5, '0s'], [59, '59s'], [60, '1m 00s'], [134, '2m 14s'], [3600, '1h 00m'], [3900, '1h 05m'],
    [86399, '23h 59m'], [86400, '1d 0h'], [90061, '1d 1h'], [59.9, '59s']];
  for (const [secs, want] of cases) assert.equal(fmtLeft(secs), want, String(secs));
  assert.equal(countdownHTML([], 0), '');
  const html = countdownHTML([{ id: 1, kind: 'timer', label: '', firesAt: 1040 },
    { id: 2, kind: 'reminder', label: 'call <mum>', firesAt: 4600 }, { id: 'x', firesAt: 5 }], 1000);
  assert.equal(html, '<span class="popup-countdown" data-running="1"><span class="popup-countdown-name">timer</span> '
    + '<span class="popup-countdown-left">40s</span></span> · <span class="popup-countdown" data-running="2">'
    + '<span class="popup-countdown-name">call &lt;mum&gt;</span> <span class="popup-countdown-left">1h 00m</span></span>');
});
