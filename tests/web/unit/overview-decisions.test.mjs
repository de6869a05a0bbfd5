// Decisions ordering and filtering, the empty line, settled words, greeting and fold texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  decisionEntries, canActOnAsk, stoppedRowsHTML, settledWord, partOfDay, greeting,
  foldSummaryHTML, panelHeadHTML, actionItemsNoteHTML,
} from '../../../web/screens/overview.js';

test('flagged unticked TODO lines come first, then the unsettled asks in the given order', () => {
  const todos = [
    { text: 'plain', checked: false, decision: false },
    { text: 'mine', checked: false, decision: true, project: 'garden' },
    { text: 'ticked', checked: true, decision: true },
    { text: 'odd', checked: 'no', decision: true },
  ];
  const asks = { curated: true, items: [
    { id: 'q-1', state: 'open' }, { id: 'q-2', state: 'answered' }, { id: 'q-3', state: 'handled' },
    { id: 'q-4', state: 'held' }, { id: 'q-5', state: 'withheld' }, { id: 'q-6', state: 'open' },
  ] };
  const plain = decisionEntries(todos, asks);
  assert.deepEqual(plain.map((e) => (e.source === 'todo' ? `todo:${e.index}` : e.ask.id)), ['todo:1', 'q-1', 'q-5', 'q-6']);
  const reversed = decisionEntries(todos, asks, (items) => items.slice().reverse());
  assert.deepEqual(reversed.map((e) => (e.source === 'todo' ? 'todo' : e.ask.id)), ['todo', 'q-6', 'q-5', 'q-1']);
  const broken = decisionEntries(null, asks, () => { throw new Error('x'); });
  assert.deepEqual(broken.map((e) => e.ask.id), ['q-1', 'q-5', 'q-6']);
  assert.deepEqual(decisionEntries(null, null), []);
});

test('which asks can be acted on', () => {
  const cases = [
    [{ id: 'q-20261217T010000Z', state: 'open' }, true, true],
    [{ id: 'q-1', state: 'open' }, false, false],
    [{ id: 'a-asks-3', state: 'open' }, true, false],
    [{ id: 'q-1', state: 'withheld' }, true, false],
    [{ id: '', state: 'open' }, true, false],
    [{ state: 'open' }, true, false],
  ];
  for (const [ask, curated, want] of cases) assert.equal(canActOnAsk(ask, curated), want, JSON.stringify(ask));
});

test('the empty card names the stopped queue rows', () => {
  assert.match(stoppedRowsHTML([]), /Nothing waiting on you\./);
  assert.match(stoppedRowsHTML(null), /Nothing waiting on you\./);
  const rows = [{ status: ' Needs-Owner ' }, { status: 'needs-owner' }, { status: 'needs-owner', dismissed: true }, { status: 'queued' }];
  assert.match(stoppedRowsHTML(rows), /No decisions waiting\. 2 queue rows stopped and wait on you · <a href="#\/queue">open Queue<\/a>/);
  assert.match(stoppedRowsHTML(rows.slice(1)), /1 queue row stopped and waits on you/);
});

test('the word for an ask settled elsewhere', () => {
  const cases = [
    ['answered', '', 'answered'],
    ['handled', '', 'dismissed'],
    ['held', '', 'held'],
    ['parked', '', 'parked'],
    [null, 'ask q-1 is already handled; answering it again would queue a duplicate reply', 'dismissed'],
    [null, 'no ask with id q-1 in ASKS.md', 'settled'],
  ];
  for (const [state, refusal, want] of cases) assert.equal(settledWord(state, refusal), want);
});

test('part of day and greeting by the hour', () => {
  const cases = [[4, 'night', 'Still up'], [5, 'morning', 'Good morning'], [11, 'morning', 'Good morning'], [12, 'afternoon', 'Good afternoon'], [17, 'evening', 'Good evening'], [22, 'night', 'Still up'], [0, 'night', 'Still up']];
  for (const [h, part, words] of cases) {
    assert.equal(partOfDay(h), part);
    assert.equal(greeting(h), words);
  }
});

test('fold summary and panel heads', () => {
  assert.equal(foldSummaryHTML('', ''), '<span class="fold-part">Decisions</span> · <span class="fold-part">Action Items</span>');
  assert.match(foldSummaryHTML('<b>2</b> waiting', '1 done'), /Decisions <span class="dim"><b>2<\/b> waiting<\/span>.* · .*Action Items <span class="dim">1 done<\/span>/);
  assert.equal(panelHeadHTML('<x>', ''), '<header class="panel-head"><h3>&lt;x&gt;</h3></header>');
  assert.match(panelHeadHTML('T', 'n'), /<span class="dim panel-note">n<\/span>/);
});

test('Action Items head note', () => {
  assert.equal(actionItemsNoteHTML([]), '');
  assert.equal(actionItemsNoteHTML([{ checked: false }, { checked: true }, {}]), '<b>2</b> open · 1 done');
  assert.equal(actionItemsNoteHTML([{ checked: true }]), '1 done');
});
