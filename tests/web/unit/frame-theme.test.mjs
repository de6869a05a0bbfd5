import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resolveTheme, followsSystem, osOf, parseTint, clockText } from '../../../web/main/theme-rules.js';

test('themes resolve to dark or light, following the computer for anything else', () => {
  assert.equal(resolveTheme('system', true), 'light');
  assert.equal(resolveTheme('system', false), 'dark');
  assert.equal(resolveTheme('', true), 'light');
  assert.equal(resolveTheme('purple', false), 'dark');
  assert.equal(resolveTheme('dark', true), 'dark');
  assert.equal(resolveTheme('light', false), 'light');
  assert.equal(followsSystem('system'), true);
  assert.equal(followsSystem(''), true);
  assert.equal(followsSystem(undefined), true);
  assert.equal(followsSystem('dark'), false);
});

test('the platform word', () => {
  assert.equal(osOf('MacIntel', ''), 'other');
  assert.equal(osOf('Win32', ''), 'windows');
  assert.equal(osOf('Linux x86_64', 'Mac'), 'other');
  assert.equal(osOf('', 'Mozilla/5.0 (Windows NT 10.0)'), 'windows');
});

test('the base tint becomes fractions for the native glass, other notations nothing', () => {
  const t = parseTint('rgba(20, 22, 28, 0.55)');
  assert.ok(Math.abs(t.r - 0.078) < 0.001 && Math.abs(t.g - 0.086) < 0.001 && Math.abs(t.b - 0.110) < 0.001);
  assert.equal(t.a, 0.55);
  assert.deepEqual(parseTint(' rgb(255,255,255) '), { r: 1, g: 1, b: 1, a: 1 });
  assert.deepEqual(parseTint('rgba(8, 8, 8, .50)'), { r: 8 / 255, g: 8 / 255, b: 8 / 255, a: 0.5 });
  assert.equal(parseTint('#141618'), null);
  assert.equal(parseTint('white'), null);
  assert.equal(parseTint(''), null);
  assert.equal(parseTint('rgb(1, 2)'), null);
});

test('the clocks show two-digit figures', () => {
  const d = new Date(2026, 0, 2, 3, 4, 5);
  assert.match(clockText(d, true, 'en-GB'), /^03:04:05$/);
  assert.match(clockText(d, false, 'en-GB'), /^03:04$/);
});
