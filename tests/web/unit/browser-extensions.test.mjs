// The page's reading of a store address, an extension's state word and the
// Extensions menu's rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { extensionState, extensionsMenuHTML, keeperNote, storeIdFromUrl, storeToast }
  from '../../../web/browser-extensions.js';

const ID = 'glnpjglilkicbckjpbgcfkogebgllemb';

test('a store id is read from a bare id or a listing address on either store host', () => {
  const cases = [
    [`  ${ID}  `, ID],
    [ID.toUpperCase(), null],
    [`https://chromewebstore.google.com/detail/okta-browser-plugin/${ID}`, ID],
    [`https://chromewebstore.google.com/detail/okta/${ID}?hl=en#reviews`, ID],
    [`HTTPS://chromewebstore.google.com/detail/okta/${ID}`, ID],
    [`https://CHROMEWEBSTORE.google.com/detail/${ID}`, ID],
    [`https://chrome.google.com/webstore/detail/okta/${ID}`, ID],
    [`https://chrome.google.com/detail/okta/${ID}`, null],
    [`https://chromewebstore.google.com/category/${ID}`, null],
    [`https://evil.example/detail/okta/${ID}`, null],
    [`ftp://chromewebstore.google.com/detail/${ID}`, null],
    ['https://chromewebstore.google.com/detail/okta/not-an-id', null],
    ['', null],
  ];
  for (const [text, id] of cases) assert.equal(storeIdFromUrl(text), id, text);
});

test("an extension's state word", () => {
  const cases = [
    [{ enabled: false, loaded: true }, true, 'off'],
    [{ enabled: true, loaded: true }, true, 'on'],
    [{ enabled: true, loaded: false, errors: [] }, false, 'on'],
    [{ enabled: true, loaded: false, errors: ['bad manifest'] }, true, "didn't load"],
    [{ enabled: true, loaded: false, errors: [] }, true, 'starting\u2026'],
  ];
  for (const [ext, popups, word] of cases) assert.equal(extensionState(ext, popups), word, JSON.stringify(ext));
});

test('the menu lists the keeper first, then the extensions that are on by name, and the ones turned off', () => {
  const list = {
    supported: false, reason: '', popups: true,
    extensions: [
      { id: 'z', name: 'zebra notes', enabled: true, hasAction: true },
      { id: 'e', name: '\u00c9clair', enabled: true, hasAction: false },
      { id: 'a', name: 'Apricot', enabled: false, hasAction: true },
      { id: 'b', name: 'beacon', enabled: true, hasAction: true },
    ],
  };
  const look = { hidden: false, lit: true, busy: false, title: 'tessmoor: 2 logins', logins: [{}, {}] };
  const html = extensionsMenuHTML(list, { look, host: 'a.example' });
  const names = [...html.matchAll(/<span>(?:<[^>]+><\/span>)?([^<]+)<\/span>/g)].map((m) => m[1]);
  assert.deepEqual(names, ['tessmoor', 'beacon', '\u00c9clair', 'zebra notes', 'Manage extensions&hellip;']);
  assert.match(html, /data-ext-menu="keeper"[^>]*>.*2 logins for a\.example/);
  assert.match(html, /\u00c9clair<\/span><span class="dl-menu-hint">runs in the pages/);
  assert.match(html, /<span class="dl-menu-hint">1 turned off<\/span>/);
  assert.doesNotMatch(html, /No extensions yet/);

  const empty = extensionsMenuHTML({ extensions: [] }, { look: { hidden: true } });
  assert.match(empty, /No extensions yet\./);
  assert.doesNotMatch(empty, /tessmoor|turned off/);
  // Without popups nothing opens one.
  assert.doesNotMatch(extensionsMenuHTML({ ...list, popups: false }), /data-ext-menu="action"/);
});

test("the keeper's note and the store's answer", () => {
  assert.equal(keeperNote({ busy: true, logins: [] }, 'a.example'), 'signing in\u2026');
  assert.equal(keeperNote({ logins: [] }, 'a.example'), 'no login for a.example');
  assert.equal(keeperNote({ logins: [] }, ''), 'no login');
  assert.equal(keeperNote({ logins: [{ label: 'ann' }] }, 'a.example'), 'sign in as ann');
  assert.equal(keeperNote({ logins: [{}, {}, {}] }, ''), '3 logins');
  assert.deepEqual(storeToast({ name: 'Okta', limits: [] }),
    { text: "Okta is in: it runs in the browser drawer's tabs.", ms: 3500 });
  assert.deepEqual(storeToast({ name: '', limits: ['a', 'b'] }),
    { text: "The extension is in. Won't work here: a; b.", ms: 5000 });
});
