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

import { passkeyView } from '../../../web/browser-passkey.js';

test('the passkey bar offers the keeper only when it holds a passkey for the site', () => {
  const bar = (o) => ({ tab: 2, host: 'example.com', url: 'https://example.com/', op: 'get', stage: 'wanted', note: '', platform: 'linux', tessmoor: '', setup: '', ...o });
  const kinds = (v) => v.buttons.map((b) => b.kind);
  assert.deepEqual(kinds(passkeyView(bar({ tessmoor: 'use' }))), ['tessmoor', 'dismiss']);
  assert.deepEqual(kinds(passkeyView(bar({}))), ['dismiss']);
  assert.deepEqual(kinds(passkeyView(bar({ op: 'create', tessmoor: 'ready' }))), ['tessmoor', 'dismiss']);
  assert.deepEqual(kinds(passkeyView(bar({ op: 'create', tessmoor: 'make' }))), ['dismiss']);
  assert.ok(passkeyView(bar({ stage: 'signed' })).text.includes('answered <b>example.com</b>'));
  assert.equal(passkeyView(bar({ tab: 0 })), null);
  assert.ok(passkeyView(bar({ host: '<x>' })).text.includes('&lt;x&gt;'));
  assert.ok(passkeyView(bar({ note: 'a <b>' })).note === 'a &lt;b&gt;');
});

import { keyView, loginHint, menuHTML, progressToast } from '../../../web/browser-tessmoor.js';

test('the keeper key and menu read the page view', () => {
  const one = { installed: true, auto: true, offer: false, generate: true, never: true, error: null,
    logins: [{ handle: 'h1', label: 'Work <ann>', kind: 'password', twoFactor: true, passkey: null }] };
  assert.equal(keyView(null, 'x.test').hidden, true);
  assert.equal(keyView({ installed: false }, 'x.test').hidden, true);
  assert.deepEqual([keyView(one, 'x.test').lit, keyView(one, 'x.test').title], [true, 'tessmoor: sign in as Work <ann>']);
  assert.equal(keyView({ installed: true, logins: [] }, 'x.test').title, 'tessmoor: no login for x.test');
  assert.equal(keyView({ installed: true, logins: [{}, {}] }, '').title, 'tessmoor: 2 logins');
  assert.equal(keyView(one, 'x.test', true).title, 'tessmoor is signing in…');
  assert.deepEqual([loginHint(one.logins[0]), loginHint({ kind: 'passkey', passkey: false }), loginHint({ kind: 'passkey' })],
    ['password + 2FA', 'add a passkey', 'passkey']);
  const html = menuHTML(one, 'x.test');
  assert.ok(html.includes('Sign in as Work &lt;ann&gt;'));
  assert.ok(html.includes('data-act="offer"') && html.includes('aria-checked="false"'));
  assert.ok(html.includes('Offer to save on x.test again'));
  assert.ok(menuHTML({ installed: true, logins: [] }, '').includes('No tessmoor login. Sign in here'));
  assert.equal(progressToast({ host: 'x.test', stage: 'failed', note: '' }), 'tessmoor (x.test): Not signed in.');
});

import { generatedHTML } from '../../../web/browser-tessmoor.js';

test('the generated passwords sub-menu lists what the keeper made', () => {
  assert.ok(generatedHTML([], '').includes('None waiting.'));
  assert.ok(generatedHTML([], 'tessmoor said no').includes('tessmoor said no'));
  const html = generatedHTML([{ id: '0a1b2c3d', when: '2026-12-19 14:03', sites: 'example.com', username: 'ann', handle: 'h<7>' }], '');
  assert.ok(html.includes('example.com as ann (to replace h&lt;7&gt;)'));
  assert.ok(html.includes('data-act="gen-save" data-id="0a1b2c3d"') && html.includes('data-act="gen-rm"'));
});
