// The Allow card's words: title, place line, her words, the reason, and escaping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { asCard, titleOf, placeOf, cardHTML } from '../../../web/browser-confirm.js';

const card = (fields) => asCard({ id: 1099511627777, action: '', control: '', site: '', url: '', why: '', reason: '', ...fields });

test('titles fall back to click and a control', () => {
  assert.equal(titleOf(card({})), 'Dovrin wants to click \u201ca control\u201d');
  assert.equal(titleOf(card({ action: 'press Enter on', control: 'Search' })), 'Dovrin wants to press Enter on \u201cSearch\u201d');
});

test('place lines', () => {
  const cases = [
    [{ site: 'to Anna (+4912345)' }, 'to Anna (+4912345)'],
    [{ site: 'mail.example.com' }, 'on mail.example.com'],
    [{ url: 'http://127.0.0.1:8080/form' }, 'on 127.0.0.1:8080'],
    [{ url: 'not an address' }, 'on the page'],
  ];
  for (const [fields, line] of cases) assert.equal(placeOf(card(fields)), line, JSON.stringify(fields));
});

test('the card escapes the page words and shows her reason', () => {
  const html = cardHTML(card({ control: '<b>Send</b>', why: 'he asked', reason: 'it says \u201cSend\u201d' }));
  assert.ok(html.includes('&lt;b&gt;Send&lt;/b&gt;'));
  assert.ok(!html.includes('<b>'));
  assert.ok(html.includes('Her words: he asked'));
  assert.ok(html.includes('Asking because it says \u201cSend\u201d.'));
  assert.ok(html.includes('>Allow</button>') && html.includes('>Don\'t</button>'));
});

test('not a card', () => {
  assert.equal(asCard(null), null);
  assert.equal(asCard({ id: 0 }), null);
  assert.equal(asCard({ id: 'x' }), null);
});
