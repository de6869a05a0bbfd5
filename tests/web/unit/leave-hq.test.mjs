import { test } from 'node:test';
import assert from 'node:assert/strict';

import { cardHTML, goAheadText, asRequest, TITLE } from '../../../web/leave-hq.js';

test('the card names the folders and what Allow always adds, escaped', () => {
  const html = cardHTML({ id: 3, folders: ['~/Documents', '/srv/<x>'], alwaysGrants: ['~/Documents'] });
  assert.ok(html.includes(TITLE));
  assert.ok(html.includes('Folder: <code>~/Documents</code>, <code>/srv/&lt;x&gt;</code>'));
  assert.ok(html.includes("Allow once is for her next request only. Allow always adds <code>~/Documents</code> to HQ's settings and she stops asking."));
  const buttons = [...html.matchAll(/data-decision="(\w+)">([^<]+)</g)].map((m) => [m[1], m[2]]);
  assert.deepEqual(buttons, [['once', 'Allow once'], ['always', 'Allow always'], ['deny', 'Deny']]);
});

test('without a folder to add for good there is no Allow always', () => {
  const html = cardHTML({ id: 1, folders: ['~'], alwaysGrants: [] });
  assert.ok(!html.includes('data-decision="always"'));
  assert.ok(html.includes('<div class="leave-hq-fine">Allow once is for her next request only.</div>'));
});

test('the go-ahead message and request checks', () => {
  assert.equal(goAheadText(['~/Documents', '/srv/a']), "Go ahead, you're allowed into ~/Documents, /srv/a now.");
  assert.equal(asRequest(null), null);
  assert.equal(asRequest({ id: 0 }), null);
  assert.equal(asRequest({ id: 'x' }), null);
  assert.deepEqual(asRequest({ id: 4, turnId: 9, folders: ['a'] }), { id: 4, turnId: 9, folders: ['a'], alwaysGrants: [] });
});
