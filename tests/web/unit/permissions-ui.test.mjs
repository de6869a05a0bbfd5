// Settings → Permissions: the view's markup and the switches' arguments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewHTML, setArgs, seenText, policyHTML } from '../../../web/permissions-ui.js';

test('a switch never leaves send on without read', () => {
  const cases = [
    [['site', 'a.com', 'read', false, { read: true, send: true }], { kind: 'site', key: 'a.com', read: false, send: false }],
    [['site', 'a.com', 'send', false, { read: true, send: true }], { kind: 'site', key: 'a.com', read: true, send: false }],
    [['account', 'gmail', 'send', true, { read: false, send: false }], { kind: 'account', key: 'gmail', read: true, send: true }],
    [['account', 'gmail', 'read', true, { read: false, send: false }], { kind: 'account', key: 'gmail', read: true, send: false }],
  ];
  for (const [args, out] of cases) assert.deepEqual(setArgs(...args), out);
});

test('seen words', () => {
  const now = 1_000_000_000;
  assert.equal(seenText(0, now), 'never used');
  assert.equal(seenText(now / 1000 - 30, now), 'used just now');
  assert.equal(seenText(now / 1000 - 600, now), 'used 10 min ago');
});

test('the view escapes every value and shows a damaged file', () => {
  const html = viewHTML({
    guard: false,
    brains: [{ brain: 'codex', name: '<Codex>', installed: true, level: 'unprotected', how: 'x & y' }],
    folders: [{ path: '/home/o/<w>', shown: '~/<w>' }],
    sites: [{ key: 'a"b.com', read: true, send: false, seen: 0 }],
    accounts: [{ key: 'gmail', name: 'Gmail', state: 'connected', read: true, send: true, seen: 0 }],
    apps: [{ id: 'notes', name: 'Notes', kind: 'photos', granted: true }],
    notifications: [{ origin: 'https://x.y', state: 'granted' }],
    damaged: 'permissions.json is damaged (<bad>)',
  });
  assert.ok(!html.includes('<Codex>'));
  assert.ok(html.includes('&lt;Codex&gt;'));
  assert.ok(html.includes('~/&lt;w&gt;'));
  assert.ok(html.includes('data-key="a&quot;b.com"'));
  assert.ok(html.includes('permissions.json is damaged (&lt;bad&gt;)'));
  assert.ok(html.includes('Not protected'));
  assert.ok(!html.includes('data-perm="guard" checked'));
});

test('the company policy says what it takes away, or where it was looked for', () => {
  const text = (html) => html.replace(/<[^>]+>/g, '');
  const none = policyHTML({ policy: { source: null }, looked_in: ['/etc/tamlix/policy.json'], protected: [] });
  assert.match(text(none), /No company policy/);
  assert.match(text(none), /Looked in \/etc\/tamlix\/policy\.json\./);
  const acme = policyHTML({
    policy: { organization: '<i>Acme', source: '/etc/tamlix/policy.json', deny: ['Bash(curl *)'], leave_hq: false,
      bare_tools: true, browser_agent: false, report_turns: 'ask', phone: 'tunnel_only', error: null },
    looked_in: [],
  });
  assert.ok(!acme.includes('<i>Acme'));
  for (const want of [/&lt;i&gt;Acme sets a policy/, /Working outside HQnot allowed/, /Driving the browsernot allowed/,
    /Tools without patternsallowed/, /Report turnsask/, /Phone linktunnel only/, /Bash\(curl \*\)/]) {
    assert.match(text(acme), want);
  }
  const damaged = policyHTML({ policy: { source: '/p.json', error: 'not a Tamlix policy: x', leave_hq: false } });
  assert.match(text(damaged), /Your company sets a policy/);
  assert.match(damaged, /role="alert"/);
});
