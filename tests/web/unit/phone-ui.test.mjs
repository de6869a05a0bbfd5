import { test } from 'node:test';
import assert from 'node:assert/strict';
import { phoneBodyHTML, phoneSectionHTML } from '../../../web/phone-ui.js';

test('the phone section shows the switch, the link while it runs, and the road warning', () => {
  assert.match(phoneSectionHTML(), /id="phoneBody"/);
  const off = phoneBodyHTML({ enabled: false, running: false });
  assert.match(off, /data-phone="enabled">/);
  assert.doesNotMatch(off, /checked/);
  assert.doesNotMatch(off, /New link/);

  const on = phoneBodyHTML({ enabled: true, running: true, url: 'http://127.0.0.1:8477/p/ab<c>/' });
  assert.match(on, / checked>/);
  assert.match(on, /<code>http:\/\/127\.0\.0\.1:8477\/p\/ab&lt;c&gt;\/<\/code>/);
  assert.match(on, /data-phone="new"/);
  assert.doesNotMatch(on, /not encrypted/);

  assert.match(phoneBodyHTML({ enabled: true, running: false }), /starting/);
  assert.match(phoneBodyHTML({ enabled: true, running: true, url: 'u', lan_open: true }), /not encrypted/);
  assert.match(phoneBodyHTML({ enabled: true, error: 'could not listen <here>' }), /could not listen &lt;here&gt;/);
  assert.equal(phoneBodyHTML(null).includes('checked'), false);
});
