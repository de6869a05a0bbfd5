// The permission card's words: title, small print, buttons and escaping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  asQuestion, titleOf, fineOf, buttonsOf, cardHTML, GUARDED_LINE, DEFAULT_LINE,
} from '../../../web/permission-gate.js';

const q = (fields) => asQuestion({ id: 1, tool: '', action: '', target: '', detail: '', folder: null, guarded: false, ...fields });

test('titles', () => {
  const cases = [
    [{ tool: 'app:Notes', target: 'May Notes use your photos?' }, 'May Notes use your photos?'],
    [{ tool: 'app:Notes', action: 'use', target: '' }, 'Dovrin wants to use app:Notes'],
    [{ tool: 'Bash', action: 'run', target: 'ls' }, 'Dovrin wants to run a command'],
    [{ tool: 'Write', action: 'write', target: '~/a.txt' }, 'Dovrin wants to write ~/a.txt'],
    [{ tool: 'X', action: '', target: '' }, 'Dovrin wants to use X'],
    [{ tool: '', action: '', target: '' }, 'Dovrin wants to use a tool'],
  ];
  for (const [fields, title] of cases) assert.equal(titleOf(q(fields)), title);
});

test('small print', () => {
  assert.equal(fineOf(q({ fine: 'Buying costs $1.' , guarded: true })), 'Buying costs $1.');
  assert.equal(fineOf(q({ guarded: true })), GUARDED_LINE);
  assert.equal(fineOf(q({})), DEFAULT_LINE);
});

test('buttons in order', () => {
  const cases = [
    [{}, [['Allow', 'allow'], ["Don't", 'deny']]],
    [{ folder: '~/work' }, [['Allow', 'allow'], ['Always for ~/work', 'always'], ["Don't", 'deny']]],
    [{ always: 'Allow its updates' }, [['Allow', 'allow'], ['Allow its updates', 'always'], ["Don't", 'deny']]],
  ];
  for (const [fields, buttons] of cases) assert.deepEqual(buttonsOf(q(fields)), buttons);
});

test('markup escapes what the question says and shows commands as code', () => {
  const html = cardHTML(q({ tool: 'Bash', action: 'run', target: '<b>rm</b>', detail: 'a & b', folder: '~/<x>' }));
  assert.ok(html.includes('<pre class="permission-gate-code"><code>&lt;b&gt;rm&lt;/b&gt;</code></pre>'));
  assert.ok(html.includes('<code>a &amp; b</code>'));
  assert.ok(html.includes('Always for ~/&lt;x&gt;'));
  assert.ok(!html.includes('<b>'));
});

test('only questions with an id are shown', () => {
  for (const v of [null, 'x', {}, { id: 0 }, { id: -1 }, { id: 'a' }]) assert.equal(asQuestion(v), null);
  assert.equal(asQuestion({ id: 3, folder: '' }).folder, null);
});
