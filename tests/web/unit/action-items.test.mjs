// The Action Items rows: age words, the row's markup, the queue arguments, word
// matching, what shows of a streaming reply and the fields a turn stores.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Store } from '../../../web/store.js';
import {
  ageWords, markTitle, reportUnderHq, queueArgsFor, sameWords, itemNamedBy, dropListedBullets,
  visibleWhileStreaming, storedTurnFields, actionItemRowHTML, turnActionItemsHTML, actionItems,
} from '../../../web/action-items.js';

const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
const ago = (ms) => new Date(NOW - ms).toISOString().replace(/\.\d+Z$/, 'Z');
const MIN = 60000;

test('age words', () => {
  const cases = [
    [ago(0), 'just now'],
    [ago(119 * 1000), 'just now'],
    [ago(2 * MIN), '2m ago'],
    [ago(59 * MIN), '59m ago'],
    [ago(60 * MIN), '1h ago'],
    [ago(23 * 60 * MIN), '23h ago'],
    [ago(24 * 60 * MIN), 'yesterday'],
    [ago(2 * 24 * 60 * MIN), '2 days ago'],
    [ago(13 * 24 * 60 * MIN), '13 days ago'],
    ['not a stamp', ''],
    [undefined, ''],
  ];
  for (const [stamp, want] of cases) assert.equal(ageWords(stamp, NOW), want, String(stamp));
  assert.match(ageWords(ago(20 * 24 * 60 * MIN), NOW), /^2026-11-2[67]$/);
});

test("the assistant's mark says where her item came from", () => {
  assert.equal(markTitle({ via: 'report' }), "Dovrin added this from a team's report");
  assert.equal(markTitle({ via: 'chat' }), 'Dovrin added this from your conversation');
  assert.equal(markTitle({}), 'Dovrin added this');
});

test('a report path is given relative to HQ, never from outside it', () => {
  const cases = [
    ['/hq/Log/Reports/a.md', 'Log/Reports/a.md'],
    ['/elsewhere/a.md', null],
    ['/hqx/a.md', null],
    ['/hq/../etc/passwd', null],
    ['Log/Reports/b.md', 'Log/Reports/b.md'],
    ['', null],
  ];
  for (const [path, want] of cases) assert.equal(reportUnderHq(path, '/hq/'), want, path);
});

test('the queue row made from an item', () => {
  const mine = { id: 'a-1', text: 'call  the bank', project: 'home', by: 'owner', report: '/hq/Log/Reports/r.md' };
  assert.deepEqual(queueArgsFor(mine, '/hq'), { text: 'call  the bank', kind: 'request', to: null, re: null, answers: null, project: 'home', hqRoot: '/hq' });
  const hers = { id: 'a-2', text: 'sign in', by: 'dovrin', via: 'report', report: '/hq/Log/Reports/r.md' };
  assert.equal(queueArgsFor(hers, '/hq').re, 'Log/Reports/r.md');
  assert.equal(queueArgsFor(hers, '/hq').project, null);
  assert.equal(queueArgsFor({ ...hers, via: 'chat' }, '/hq').re, null);
});

test('matching words', () => {
  assert.ok(sameWords('send  the\tinvoice', 'send the invoice'));
  assert.ok(sameWords('send the invoice to the accountant today', 'send the invoice to the accountant…'));
  assert.ok(!sameWords('send the invoice', 'send the invoice to the accountant'), 'a short prefix is no match');
  assert.ok(!sameWords('', ''));
  const items = [
    { id: '1', text: 'renew the passport', checked: true },
    { id: '2', text: 'renew the passport', checked: false },
    { id: '3', text: 'check it', checked: false, qa_words: 'the garden app saves the beds now' },
  ];
  assert.equal(itemNamedBy(items, 'renew the passport').id, '2');
  assert.equal(itemNamedBy(items.slice(0, 1), 'renew the passport').id, '1');
  assert.equal(itemNamedBy(items, 'garden app saves'), null);
  assert.equal(itemNamedBy(items, 'garden app saves', { toTest: true }).id, '3');
  assert.equal(itemNamedBy(items, 'garden', { toTest: true }), null, 'under 12 characters only matches whole');
});

test("a report turn's bullets that a listed item shows are dropped", () => {
  const text = 'Done.\n- send the invoice to the accountant\n- something else entirely\nend';
  assert.equal(dropListedBullets(text, [{ text: 'send the invoice to the accountant' }]), 'Done.\n- something else entirely\nend');
});

test('the action block never shows while a reply streams', () => {
  const cases = [
    ['hello <dovrin-actions>{"add":[]}</dovrin-actions>', 'hello '],
    ['hello <dovrin-act', 'hello '],
    ['hello <', 'hello '],
    ['a < b', 'a < b'],
    ['x\n```card weather\n{}\n```\ny', 'x\ny'],
    ['x\n```card weather\n{"t":', 'x'],
    ['x\n```js\ncode\n```', 'x\n```js\ncode\n```'],
  ];
  for (const [text, want] of cases) assert.equal(visibleWhileStreaming(text), want, text);
});

test('a finished turn stores the ids it added and ticked, each only when there are some', () => {
  assert.deepEqual(storedTurnFields({ added: ['a-1'], completed: [] }), { actionItems: ['a-1'] });
  assert.deepEqual(storedTurnFields({ added: [], completed: ['a-2'] }), { actionItemsDone: ['a-2'] });
  assert.deepEqual(storedTurnFields(null), {});
});

test('the card row: words in full as inline Markdown, mark, chips, controls', () => {
  Store.settings = { hq_root: '/hq' };
  const item = {
    id: 'a-1', text: 'pay **rent** <now>', checked: false, by: 'dovrin', via: 'chat', project: 'home', due: '2026-12-20',
    added: ago(5 * MIN), report: '/hq/Log/Reports/r.md', queue_key: 'q-0123456789',
  };
  const html = actionItemRowHTML(item, 'card');
  assert.match(html, /^<li class="action-item by-dovrin" data-ai-row="a-1">/);
  assert.match(html, /<b>rent<\/b> &lt;now&gt;/);
  assert.match(html, /title="Dovrin added this from your conversation">Dovrin</);
  assert.match(html, /due 2026-12-20/);
  assert.match(html, /data-open-report="\/hq\/Log\/Reports\/r\.md"/);
  assert.match(html, /data-goto-queue-row="a-1"/);
  assert.match(html, /data-ai-queue="a-1"/);
  assert.match(html, /class="qedit"/);
  assert.doesNotMatch(html, /data-ai-clear=/);
  const ticked = actionItemRowHTML({ ...item, checked: true }, 'card');
  assert.match(ticked, /data-ai-clear="a-1"/);
  assert.doesNotMatch(ticked, /data-ai-queue=/);
  assert.match(ticked, / checked /);
  const popup = actionItemRowHTML(item, 'popup');
  assert.match(popup, />dovrin</);
  assert.doesNotMatch(popup, /qedit|data-ai-queue|due 2026/);
  assert.match(actionItemRowHTML({ id: 'x', text: '', checked: false, by: 'owner' }), /\(no text\)/);
});

test('under a turn: live rows, what was ticked, what is gone', () => {
  Store.actionItems = { exists: true, path: '/hq/TODO.md', items: [
    { id: 'a-1', text: 'call mum', checked: false, by: 'dovrin' },
    { id: 'a-2', text: 'book dentist', checked: true, by: 'owner' },
  ] };
  assert.equal(actionItems().length, 2);
  const html = turnActionItemsHTML({ action_items: ['a-1', 'a-9'], action_items_done: ['a-2', 'a-8'] });
  assert.match(html, /data-ai-row="a-1"/);
  assert.match(html, /checked off: <span class="ai-done-words">book dentist<\/span> <span class="dim">\(1 since cleared\)<\/span>/);
  assert.match(html, /\(1 already cleared or dismissed\)/);
  assert.match(html, /href="#\/overview\/action-items\/a-1"/);
  assert.match(turnActionItemsHTML({ action_items_done: ['a-2'] }, 'popup'), /data-ai-open="a-2"/);
  assert.equal(turnActionItemsHTML({}), '');
});
