// The composer's twin of the core's sign-in code rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { containsAuthCode } = await import('../../../web/auth.js');

test('a Google code or a callback address with a code is caught, and nothing else', () => {
  const code = (n) => 'a'.repeat(n);
  const cases = [
    [`paste 4/0${code(30)}`, true],
    [`paste 4/0${code(29)}`, false],
    [`x4/0${code(30)}`, false],
    [`4%2f0${code(30)}`, true],
    [`(4%2F0${code(30)})`, true],
    [`é4/0${code(30)}`, true],
    ['https://localhost:1455/auth/callback?code=abcdefgh&state=x', true],
    ['see HTTPS://example.com/OAuth2?state=1&code=abcdefghij', true],
    ['https://localhost/callback?code=abcdefg', false],
    ['https://example.com/login?code=abcdefghijkl', false],
    ['"https://x.test/callback?code=abcdefghijkl"', true],
    ['no code here at all', false],
    ['', false],
  ];
  for (const [text, want] of cases) assert.equal(containsAuthCode(text), want, text);
});
