import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  resolveTheme, followsSystem, osOf, parseTint, clockText, clockFace, writeFace, msToClockTurn, pulseLevel, msToPulseStep,
} from '../../../web/main/theme-rules.js';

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

test('the clocks show two-digit figures, and their timer wakes just after the text turns', () => {
  const d = new Date(2026, 0, 2, 3, 4, 5);
  assert.match(clockText(d, true, 'en-GB'), /^03:04:05$/);
  assert.match(clockText(d, false, 'en-GB'), /^03:04$/);
  const at = d.getTime() + 250;
  for (const [withSeconds, turnsAt] of [[true, new Date(2026, 0, 2, 3, 4, 6)], [false, new Date(2026, 0, 2, 3, 5, 0)]]) {
    const woken = new Date(at + msToClockTurn(at, withSeconds));
    assert.ok(woken >= turnsAt && woken - turnsAt < 50, `${withSeconds}: ${woken.toISOString()}`);
    assert.notEqual(clockText(woken, withSeconds, 'en-GB'), clockText(new Date(at), withSeconds, 'en-GB'));
  }
  // On the turn itself it waits for the next one.
  assert.equal(msToClockTurn(60000 * 7, false), 60005);
});

test("the face the window writes the clock from gives the page's own text in every locale, at every second of a day", () => {
  const locales = ['en-US', 'en-GB', 'de-DE', 'fr-CA', 'ja-JP', 'ko-KR', 'zh-TW', 'ar-EG', 'fa-IR', 'hi-IN', 'bn-BD',
    'th-TH-u-nu-thai', 'en-US-u-hc-h23', 'ja-JP-u-hc-h11', 'de-DE-u-hc-h12'];
  for (const locale of locales) {
    const face = clockFace(locale);
    assert.ok(face, locale);
    // Plain JSON: the window reads it as the command's arguments.
    assert.deepEqual(JSON.parse(JSON.stringify(face)), face);
    for (let s = 0; s < 86400; s += 7 * 60 + 13) {
      const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, sec = s % 60;
      assert.equal(writeFace(face, h, m, sec), clockText(new Date(2026, 5, 1, h, m, sec), true, locale), `${locale} ${h}:${m}:${sec}`);
    }
  }
  const us = clockFace('en-US');
  assert.deepEqual(us.dayPeriods, ['AM', 'PM']);
  assert.equal(us.hourCycle, 'h12');
  assert.equal(clockFace('ar-EG').digits.length, 10);
  assert.deepEqual(clockFace('en-GB').digits, []);
});

test('a pulsing light steps out and back over its loop, and the timer wakes at the next step of any kind shown', () => {
  // A waiting light: 4 s in 12 steps of a third of a second, 6 out and 6 back.
  const waiting = [0, 333, 334, 1999, 2000, 2001, 3666, 3667, 3999, 4000, 4334, 400001].map((ms) => pulseLevel('waiting', ms));
  assert.deepEqual(waiting, [0, 0, 1, 5, 6, 6, 2, 1, 1, 0, 1, 0]);
  // Working: 1.6 s in 6 steps; listening: 3 s in 10.
  assert.deepEqual([0, 267, 534, 800, 1067, 1334, 1600].map((ms) => pulseLevel('running', ms)), [0, 1, 2, 3, 2, 1, 0]);
  assert.deepEqual([0, 300, 1500, 2700, 2999].map((ms) => pulseLevel('listening', ms)), [0, 1, 5, 1, 1]);
  assert.equal(msToPulseStep(['waiting'], 0), 334);
  assert.equal(msToPulseStep(['waiting'], 333.3), 1);
  assert.equal(msToPulseStep(['waiting'], 4100), 234);
  // With two kinds shown it wakes for the sooner step.
  assert.equal(msToPulseStep(['waiting', 'listening'], 0), 300);
  assert.equal(msToPulseStep(['waiting', 'running'], 300), 34);
});
