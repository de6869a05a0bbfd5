import { test } from 'node:test';
import assert from 'node:assert/strict';

import { saveCardView } from '../../../web/browser-tessmoor-save.js';

const offer = (o) => ({ tab: 3, host: 'example.com', username: '', kind: 'save', label: '', stage: 'ask', note: '', made: false, ...o });
const choices = (v) => v.buttons.map((b) => b.choice);

test('the save card asks what the offer calls for', () => {
  const cases = [
    [offer({}), 'Save this password for <b>example.com</b> to tessmoor?', ['save', 'never', 'dismiss']],
    [offer({ kind: 'update', username: 'ann' }), 'Update the password tessmoor has for <b>example.com</b> as <b>ann</b>?', ['save', 'never', 'dismiss']],
    [offer({ made: true }), 'Save the password tessmoor made for <b>example.com</b>?', ['save', 'dismiss']],
    [offer({ made: true, kind: 'update' }), 'Replace the password tessmoor has for <b>example.com</b>', ['save', 'dismiss']],
    [offer({ stage: 'saving' }), 'to save the password for <b>example.com</b>.', []],
    [offer({ stage: 'done', note: 'Saved <now>' }), 'Saved &lt;now&gt;', ['ok']],
    [offer({ stage: 'failed' }), 'Not saved.', ['ok']],
  ];
  for (const [o, text, buttons] of cases) {
    const view = saveCardView(o);
    assert.ok(view.text.includes(text), `${view.text} has ${text}`);
    assert.deepEqual(choices(view), buttons, text);
  }
  assert.equal(saveCardView(offer({ tab: 0 })), null);
  assert.equal(saveCardView(offer({ stage: '' })), null);
  assert.ok(saveCardView(offer({ host: '<i>x</i>' })).text.includes('&lt;i&gt;x&lt;/i&gt;'), 'page text is escaped');
});
