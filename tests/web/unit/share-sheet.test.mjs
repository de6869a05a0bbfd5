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

test('the share sheet: people rows, a refusal, and what was made', async () => {
  const { shareSheetHTML, peopleIn } = await import('../../../web/share-sheet.js');
  const info = { id: 'pad', name: 'Pad <b>', version: '1.0', build: 3, shareable: true, why: null, people: ['Ana'],
    cap: 25, max_days: 365, submittable: true, submit_to: 'App Store' };
  const open = shareSheetHTML(info, [{ name: 'Bo', code: 'zorvshare1.x' }], { days: null });
  assert.match(open, /Share Pad &lt;b&gt; privately/);
  assert.match(open, /Already shared with Ana\./);
  assert.match(open, /value="zorvshare1\.x"/);
  assert.match(open, /<option value="" selected>No end date/);
  assert.match(open, /data-share-act="share">Share</);
  const full = shareSheetHTML(info, Array.from({ length: 25 }, () => ({ name: '', code: '' })), { days: 30, busy: true });
  assert.match(full, /data-share-act="add" disabled/);
  assert.match(full, /data-share-act="share" disabled>Sharing…/);
  const refused = shareSheetHTML({ ...info, shareable: false, why: 'Pad came from the App Store' }, [], {});
  assert.match(refused, /Pad came from the App Store/);
  assert.match(refused, /submit it to the App Store/);
  assert.doesNotMatch(refused, /data-share-act="share"/);
  const made = shareSheetHTML(info, [], { made: { name: 'Pad', people: 1, file_name: 'pad-1.0-private.vapp', path: '/d/x' } });
  assert.match(made, /with one person: <b>pad-1\.0-private\.vapp<\/b> is in your Downloads folder/);
  assert.deepEqual(peopleIn([{ name: ' Ana ', code: ' c1 ' }, { name: 'x', code: '  ' }]), [{ name: 'Ana', code: 'c1' }]);
});
