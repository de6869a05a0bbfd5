import { test } from 'node:test';
import assert from 'node:assert/strict';

import { PAGE_SIZE, pageCount, clampPage, chunk, pagerHTML, pagesHTML } from '../../../web/pager.js';
import { openedNote, openLocal } from '../../../web/open-local.js';
import { opensWithLine } from '../../../web/opener.js';
import { queueRowLinkHTML, actionItemLinkHTML, todoAttr } from '../../../web/row-links.js';

test('page counts and clamping', () => {
  const counts = [[[0], 1], [[5], 1], [[6], 2], [[6, 0], 2], [[11, 'x'], 3], [[-3], 1], [['9'], 1], [[10, 3], 4], [[10, -2], 2], [[7.9, 5], 2]];
  for (const [args, want] of counts) assert.equal(pageCount(...args), want, JSON.stringify(args));
  const clamps = [[[3, 2], 1], [[-1, 4], 0], [['x', 4], 0], [[2, 0], 0], [[1.7, 4], 1]];
  for (const [args, want] of clamps) assert.equal(clampPage(...args), want, JSON.stringify(args));
  assert.equal(PAGE_SIZE, 5);
});

test('chunk keeps every row once, in order', () => {
  const rows = [1, 2, 3, 4, 5, 6, 7];
  const pages = chunk(rows);
  assert.deepEqual(pages.map((p) => p.length), [5, 2]);
  assert.deepEqual(pages.flat(), rows);
  assert.deepEqual(chunk('nope'), []);
  assert.deepEqual(chunk(rows, 3).map((p) => p.length), [3, 3, 1]);
});

test('the pager bar states the total and, with pages, the position', () => {
  const one = pagerHTML(0, 1, 1, 'decision');
  assert.match(one, /<b>1<\/b> decision</);
  assert.doesNotMatch(one, /data-pager=/);
  const many = pagerHTML(0, 3, 12, 'decision');
  assert.match(many, /<b>12<\/b> decisions/);
  assert.match(many, /data-pager="prev"[^>]*disabled/);
  assert.doesNotMatch(many, /data-pager="next"[^>]*disabled/);
  assert.match(many, /<span data-pager-pos>1<\/span> \/ 3/);
  assert.match(pagerHTML(2, 3, 12, 'x'), /data-pager="next"[^>]*disabled/);
  assert.match(pagerHTML(0, 1, 2, '<b>'), /&lt;b&gt;s/);
  const bodies = pagesHTML(['a', 'b', 'c'], 1);
  assert.equal(bodies, '<div class="pager-page" data-page="0" hidden>a</div><div class="pager-page" data-page="1">b</div><div class="pager-page" data-page="2" hidden>c</div>');
});

test('openedNote names the item only when it was shown', () => {
  assert.equal(openedNote('shown', '/a/b/report.pdf'), 'report.pdf is shown in the file manager');
  assert.equal(openedNote('shown', 'C:\\x\\dir\\'), 'dir is shown in the file manager');
  assert.equal(openedNote('shown', ''), 'it is shown in the file manager');
  assert.equal(openedNote('opened', '/a/b/report.pdf'), '');
});

test('openLocal reports a refusal once and resolves to null', async () => {
  const errors = [];
  const orig = console.error;
  console.error = () => {};
  try {
    const r = await openLocal('/x', { invoke: async () => { throw "/x isn't there any more"; }, onError: (t) => errors.push(t) });
    assert.equal(r, null);
  } finally {
    console.error = orig;
  }
  assert.deepEqual(errors, ["Couldn't open that: /x isn't there any more"]);
  const pages = [];
  const calls = [];
  const ok = await openLocal('~/f.md', {
    invoke: async (cmd, args) => { calls.push([cmd, args]); return { how: 'drawer', path: '/home/me/f.md' }; },
    openPage: (p) => pages.push(p),
  });
  assert.deepEqual(calls, [['open_local', { path: '~/f.md' }]]);
  assert.deepEqual(ok, { how: 'drawer', path: '/home/me/f.md' });
  assert.deepEqual(pages, ['/home/me/f.md']);
});

test('the opening line shows after 900 s of quiet, never while busy', () => {
  const cases = [
    [{ turns: [{ ts: 1000 }], nowSec: 1899 }, false],
    [{ turns: [{ ts: 1000 }], nowSec: 1900 }, true],
    [{ turns: [], nowSec: 5 }, true],
    [{ turns: [], nowSec: 5, busy: true }, false],
    [{ turns: [], nowSec: Number.NaN }, false],
    [{ turns: [{ ts: 'x' }], nowSec: 99999 }, false],
    [{ turns: [{ ts: 0 }], nowSec: 60, idleSecs: 60 }, true],
  ];
  for (const [input, want] of cases) assert.equal(opensWithLine(input), want, JSON.stringify(input));
});

test('row links appear only with both ends of the link', () => {
  assert.equal(queueRowLinkHTML({ id: 'a1' }), '');
  assert.equal(queueRowLinkHTML({ id: 'a1', queue_key: 'k"1' }),
    '<a class="row-link" href="#/queue" data-goto-queue-row="a1" title="its queue row (k&quot;1)">queue row →</a>');
  assert.equal(actionItemLinkHTML({}), '');
  assert.match(actionItemLinkHTML({ todo: 't-9' }), /href="#\/overview\/action-items\/t-9" data-goto-action-item="t-9" title="its Action Item \(t-9\)">action item →/);
  assert.equal(todoAttr({ todo: 't<' }), ' data-todo="t&lt;"');
  assert.equal(todoAttr({}), '');
});
