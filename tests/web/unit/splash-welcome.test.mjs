// The opening's timing and launch rule, and the welcome tour's pure rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SPLASH_MS, SPLASH_HOLD_MS, SPLASH_FADE_MS, SPLASH_STILL_MS, SPLASH_CAP_MS, TRACE_PATH,
  splashTiming, shouldPlay, consumesKey,
} from '../../../web/splash.js';
import {
  tourDue, deckSheet, externalLink, safeHref, clampStep, railTargets,
} from '../../../web/welcome-tour.js';

test('the opening runs 2400 ms, holds 900 ms and fades 450 ms; still for 1600 ms without motion', () => {
  assert.deepEqual([SPLASH_MS, SPLASH_HOLD_MS, SPLASH_FADE_MS, SPLASH_STILL_MS, SPLASH_CAP_MS], [2400, 900, 450, 1600, 6000]);
  assert.deepEqual(splashTiming(false), { show: 3300, fade: 450 });
  assert.deepEqual(splashTiming(true), { show: 1600, fade: 0 });
  assert.equal(TRACE_PATH, 'M50 0H78Q100 0 100 22V78Q100 100 78 100H22Q0 100 0 78V22Q0 0 22 0Z');
});

test('the opening plays only when not seen and the window is visible', () => {
  const cases = [
    [null, 'visible', true],
    ['', 'visible', true],
    [false, 'visible', true],
    ['2026-01-31T09:00:00Z', 'visible', false],
    [null, 'hidden', false],
  ];
  for (const [seen, vis, want] of cases) assert.equal(shouldPlay(seen, vis), want, `${seen} ${vis}`);
});

test('keys with Control, Alt or Meta are not consumed', () => {
  assert.equal(consumesKey({ key: 'a' }), true);
  assert.equal(consumesKey({ key: 'q', metaKey: true }), false);
  assert.equal(consumesKey({ key: 'r', ctrlKey: true }), false);
  assert.equal(consumesKey({ key: 'x', altKey: true }), false);
});

test('the tour is due for a package with a page and no finished tour', () => {
  const cases = [
    [{ employee: true, page: '/w/welcome.html', hasDeck: true, done: null }, true],
    [{ employee: true, page: '/w/welcome.html', hasDeck: false, done: null }, true],
    [{ employee: true, page: '/w/welcome.html', done: '2026-01-31T09:00:00Z' }, false],
    [{ employee: false, page: null, done: null }, false],
    [{ employee: true, page: null, done: null }, false],
    [null, false],
  ];
  for (const [state, want] of cases) assert.equal(tourDue(state), want, JSON.stringify(state));
});

test('the deck sheet makes the dark look unconditional and ends with the window rules', () => {
  const sheet = deckSheet(':host[data-theme="dark"] a{c:1} :host[data-theme=\'dark\'] b{c:2} :host[data-theme=dark] i{c:3} :host[data-theme="light"] u{c:4}',
    { fontFamily: 'Inter', fontSize: '15px', lineHeight: '1.5' });
  assert.ok(sheet.startsWith(':host a{c:1} :host b{c:2} :host i{c:3} :host[data-theme="light"] u{c:4}'));
  assert.ok(sheet.includes(':host{font-family:Inter;font-size:15px;line-height:1.5}'));
  assert.ok(sheet.includes('.deck.live{margin:0}'));
  assert.ok(sheet.trimEnd().endsWith('.deck-hint{display:none}'));
});

test('card links open outside only for https and mail', () => {
  const cases = [
    ['https://example.com', true], ['HTTPS://example.com', true], ['MailTo:a@b.c', true],
    ['http://example.com', false], ['#', false], ['javascript:alert(1)', false], ['', false], [null, false],
  ];
  for (const [href, want] of cases) assert.equal(externalLink(href), want, String(href));
});

test('the page keeps only web and mail addresses on links', () => {
  const cases = [
    ['https://example.com', true], ['http://x', true], ['mailto:a@b', true],
    [' java\tscript:alert(1)', false], ['JAVASCRIPT:x', false], ['data:text/html,x', false], ['#top', false], ['/x', false],
  ];
  for (const [href, want] of cases) assert.equal(safeHref(href), want, href);
});

test('steps are clamped to the deck and rails count from one', () => {
  assert.equal(clampStep(-3, 4), 0);
  assert.equal(clampStep(9, 4), 3);
  assert.equal(clampStep(2, 4), 2);
  assert.equal(clampStep(NaN, 4), 0);
  assert.equal(clampStep(1, 0), 0);
  assert.deepEqual(railTargets(['1', '2', '3']), [0, 1, 2]);
  assert.deepEqual(railTargets(['0', '1']), [0, 1]);
  assert.deepEqual(railTargets(['x', '2']), [0, 1]);
});
