// Splitting a Decision into question, why and recommendation; ordering Decisions;
// the follow-up placeholder and the ask button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { splitDecision, sortAsks, priorityRank, askIdTime } from '../../../web/decision-text.js';
import {
  followupPlaceholder, plainLine, askFollowupHTML, attachedDecisionLine, isAskId, PLACEHOLDER_MAX,
} from '../../../web/ask-followup.js';

test('splitDecision reads the labelled pieces', () => {
  const cases = [
    [
      'Ship the garden app? Why it matters: people wait. Recommend: ship it today.',
      { question: 'Ship the garden app?', why: ['people wait.'], recommend: ['ship it today.'], labelled: true },
    ],
    [
      // a closing question inside a clause goes back to the question
      'Recommend: do X. Why it matters: it is slow. Should we ship?',
      { question: 'Should we ship?', why: ['it is slow.'], recommend: ['do X.'], labelled: true },
    ],
    [
      'Pick one. Why it matters: a. Why it matters: b. Recommend:   ',
      { question: 'Pick one.', why: ['a.', 'b.'], recommend: [], labelled: true },
    ],
    [
      // "we recommend" and a label inside backticks stay in the question
      'Should we recommend `Recommend: x` to them? Why it matters: cost.',
      { question: 'Should we recommend `Recommend: x` to them?', why: ['cost.'], recommend: [], labelled: true },
    ],
    [
      // a label glued to a word is no label
      'Is it fine?xRecommend: no',
      { question: 'Is it fine?xRecommend: no', why: [], recommend: [], labelled: false },
    ],
  ];
  for (const [text, want] of cases) assert.deepEqual(splitDecision(text), want, text);
});

test('a Decision with no label comes back verbatim', () => {
  const text = '  Keep   *both*?  ';
  assert.deepEqual(splitDecision(text), { question: text, why: [], recommend: [], labelled: false });
  assert.deepEqual(splitDecision(null), { question: '', why: [], recommend: [], labelled: false });
});

test('every character but the labels lands in one piece', () => {
  const text = 'Q1? Why it matters: w1. Is this right? more. Recommend: r1!';
  const s = splitDecision(text);
  const rebuilt = [s.question, ...s.why, ...s.recommend].join('').replace(/\s/g, '');
  assert.equal(rebuilt.length, text.replace('Why it matters:', '').replace('Recommend:', '').replace(/\s/g, '').length);
  assert.equal(s.question, 'Q1? Is this right? more.');
});

test('priority ranks', () => {
  const cases = [['urgent', 0], ['HIGH', 1], ['normal', 2], ['medium', 2], ['low', 3], ['p0', 0], ['p7', 7], ['4', 4], ['p10', 2], ['soon', 2], [undefined, 2]];
  for (const [p, want] of cases) assert.equal(priorityRank(p), want, String(p));
});

test('id times: q- as UTC, d- as local time, others none', () => {
  assert.equal(askIdTime('q-20260131T090000Z'), Date.UTC(2026, 0, 31, 9));
  assert.equal(askIdTime('d-20260131-0930-web-fix-2'), new Date(2026, 0, 31, 9, 30).getTime());
  assert.ok(Number.isNaN(askIdTime('a-asks-3')));
});

test('sortAsks orders by priority, then newest first, undated last, ties stable', () => {
  const asks = [
    { id: 'a-asks-1', priority: 'high' },
    { id: 'q-20260101T000000Z' },
    { id: 'q-20260301T000000Z' },
    { id: 'a-asks-2' },
    { id: 'q-20260201T000000Z', priority: 'urgent' },
    { id: 'a-asks-3' },
  ];
  const input = asks.slice();
  assert.deepEqual(sortAsks(asks).map((a) => a.id), [
    'q-20260201T000000Z', 'a-asks-1', 'q-20260301T000000Z', 'q-20260101T000000Z', 'a-asks-2', 'a-asks-3',
  ]);
  assert.deepEqual(asks, input, 'the given list is left alone');
});

test('the follow-up placeholder', () => {
  assert.equal(followupPlaceholder('Ship **the** [garden](https://x) `app`? Recommend: yes'), 'ask about: Ship the garden app?');
  assert.equal(followupPlaceholder('Why it matters: only a why'), 'ask her about this decision');
  assert.equal(followupPlaceholder(''), 'ask her about this decision');
  const long = followupPlaceholder(`Should we ${'really '.repeat(30)}go?`);
  assert.ok(long.length <= PLACEHOLDER_MAX, long);
  assert.ok(long.endsWith('…'));
  // cut at a word's end, not inside one
  assert.ok(`ask about: Should we ${'really '.repeat(30)}`.startsWith(`${long.slice(0, -1)} `), long);
  assert.equal(plainLine('a\tb\u0007c   d'), 'a b c d');
});

test('the ask button needs a valid id', () => {
  const ok = 'q-20260131T090000Z';
  assert.ok(isAskId('x'.repeat(160)));
  assert.ok(!isAskId('x'.repeat(161)));
  assert.ok(!isAskId('has space'));
  assert.equal(askFollowupHTML('x'.repeat(161), 'q?', {}), '');
  const html = askFollowupHTML(ok, 'Go <now>?', { [ok]: { messages: 3 } });
  assert.match(html, /data-ask-followup="q-20260131T090000Z"/);
  assert.match(html, /data-ask-placeholder="ask about: Go &lt;now&gt;\?"/);
  assert.match(html, />3 messages</);
  assert.match(askFollowupHTML(ok, 'q', { [ok]: { messages: 1 } }), />1 message</);
  assert.doesNotMatch(askFollowupHTML(ok, 'q', { [ok]: { messages: 0 } }), /message</);
});

test('the quiet line names the attached Decision', () => {
  assert.equal(attachedDecisionLine('ask about: Ship it?', 'q-1'), 'Ship it?');
  assert.equal(attachedDecisionLine('ask her about this decision', 'q-1'), 'decision q-1');
  assert.equal(attachedDecisionLine('', 'bad id'), 'a decision');
});
