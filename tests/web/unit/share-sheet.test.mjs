import { test } from 'node:test';
import assert from 'node:assert/strict';

import { codeHTML, shareSettingsHTML } from '../../../web/share-sheet.js';

test('the sharing code breaks only at its dots and is escaped', () => {
  assert.equal(codeHTML('zorvshare1.dev-abc.KEY'), 'zorvshare1.<wbr>dev-abc.<wbr>KEY');
  assert.equal(codeHTML('a<b'), 'a&lt;b');
  assert.equal(codeHTML(null), '');
});

test('the section offers the code and the developer mode switch', () => {
  const html = shareSettingsHTML();
  assert.match(html, /id="shareCode"/);
  assert.match(html, /data-share="copy" disabled>Copy/);
  assert.match(html, /Developer mode: install any \.vapp file/);
});
