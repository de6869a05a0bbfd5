// The account card's choice of card, its list line and its markup, from the
// account state the core answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { accountCard, listLine, accountHTML } from '../../../web/account.js';

const none = { signedIn: false, pending: false, skipped: false, email: '', name: '', accountId: null, created: null,
  newsletter: false, onList: false, listPending: false, confirmNeeded: false, verified: false, linkSent: false,
  linkError: null, ended: false, server: '127.0.0.1', notice: null };
const signedIn = { ...none, signedIn: true, email: 'ana@example.com', name: 'Ana', accountId: 'acct-1' };

test('the card follows the state', () => {
  assert.equal(accountCard(null), 'form');
  assert.equal(accountCard(none), 'form');
  assert.equal(accountCard({ ...none, pending: true, email: 'a@b.cd' }), 'form');
  assert.equal(accountCard(signedIn), 'signed-in');
  assert.equal(accountCard({ ...signedIn, confirmNeeded: true }), 'confirm');
});

test('the list line offers Try again only while the list waits', () => {
  assert.deepEqual(listLine(none), { text: '', retry: false });
  assert.deepEqual(listLine({ ...signedIn, onList: true }), { text: 'ana@example.com is on the Tamlix news list.', retry: false });
  assert.equal(listLine({ ...signedIn, newsletter: true, listPending: true }).retry, true);
});

test('the markup escapes what the core gave and shows each card its buttons', () => {
  const hostile = { ...signedIn, name: '<img src=x onerror=alert(1)>', notice: '<b>hi</b>' };
  const html = accountHTML(hostile, 'signup', '');
  assert.ok(!html.includes('<img'), html);
  assert.ok(html.includes('&lt;img'), html);
  assert.ok(html.includes('&lt;b&gt;hi&lt;/b&gt;'), html);
  assert.ok(html.includes('data-acct-do="signout"'));
  const confirm = accountHTML({ ...signedIn, confirmNeeded: true, linkError: 'mail is down' }, 'signup', '');
  assert.ok(confirm.includes('data-acct-do="send-link"') && confirm.includes('Use a different email'), confirm);
  assert.ok(confirm.includes('The link didn&#39;t go: mail is down'), confirm);
  const signInForm = accountHTML({ ...none, ended: true, email: 'ana@example.com' }, 'signin', 'that email and password don\'t match');
  assert.ok(signInForm.includes('data-acct-do="signin"') && signInForm.includes('Forgot your password?'), signInForm);
  assert.ok(signInForm.includes('value="ana@example.com"'), signInForm);
  assert.ok(signInForm.includes('that email and password don&#39;t match'), signInForm);
  const signUpForm = accountHTML(none, 'signup', '');
  assert.ok(signUpForm.includes('data-acct="newsletter"') && signUpForm.includes('data-acct-do="signup"'), signUpForm);
});
