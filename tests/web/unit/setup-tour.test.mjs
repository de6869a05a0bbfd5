import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  TOUR_STOPS, stopsFor, clampStop, stopLineHTML, litRect, placeCard, firstMessage, FIRST_REQUEST,
} from '../../../web/onboarding-tour.js';

test('eleven stops in order; the voice stop only where dictation runs', () => {
  assert.deepEqual(TOUR_STOPS.map((s) => s.title), [
    'Overview', 'Decisions and action items', 'The queue', 'Projects', 'The App Store', 'The browser drawer',
    'The browser page', 'Voice', 'From anywhere', 'The controls', 'Me, your turn']);
  assert.equal(stopsFor({ voice: true }).length, 11);
  assert.deepEqual(stopsFor({ voice: false }).map((s) => s.id).includes('voice'), false);
  assert.equal(stopsFor({ voice: false }).length, 10);
  assert.equal(clampStop(-3, 10), 0);
  assert.equal(clampStop(42, 10), 9);
  assert.equal(clampStop('2', 10), 2);
});

test('a stop line renders its marks and its keys as key caps, escaped', () => {
  const stop = TOUR_STOPS.find((s) => s.id === 'browser');
  const html = stopLineHTML(stop, ['Ctrl', '<Space>']);
  assert.match(html, /^<b>Browser<\/b>, in the sidebar/);
  assert.match(html, /from <b><kbd>Ctrl<\/kbd> <kbd>&lt;Space&gt;<\/kbd><\/b> and I see/);
  assert.ok(!html.includes('{keys}'));
});

test('the first message names a filed request, else asks for three things', () => {
  assert.equal(firstMessage('Do X'), 'I just put my first request on the Queue: "Do X". Pick it up and do it now, and tell me what else you can do for me here.');
  assert.equal(firstMessage(''), 'I just finished setup. Look around my HQ and tell me three useful things you could do for me today, then do the first one.');
  assert.match(FIRST_REQUEST, /^Write a one-page note in projects\//);
});

test('the lit rectangle: first drawn part, or all together, padded and kept inside', () => {
  const win = { width: 1000, height: 800 };
  assert.equal(litRect([null, { left: 10, top: 10, width: 2, height: 50 }], false, win), null);
  assert.deepEqual(litRect([null, { left: 100, top: 100, width: 50, height: 20 }, { left: 0, top: 0, width: 900, height: 900 }], false, win),
    { left: 94, top: 94, width: 62, height: 32 });
  assert.deepEqual(litRect([{ left: 2, top: 1, width: 40, height: 20 }, { left: 100, top: 5, width: 30, height: 30 }], true, win),
    { left: 4, top: 4, width: 132, height: 37 });
  assert.deepEqual(litRect([{ left: 900, top: 700, width: 200, height: 200 }], false, win),
    { left: 894, top: 694, width: 102, height: 102 });
});

test('the card goes below, above, right, left, else the middle', () => {
  const win = { width: 1000, height: 800 };
  const card = { width: 300, height: 200 };
  const cases = [
    [null, 'middle'],
    [{ left: 100, top: 50, width: 200, height: 100 }, 'below'],
    [{ left: 100, top: 550, width: 200, height: 200 }, 'above'],
    [{ left: 50, top: 100, width: 300, height: 650 }, 'right'],
    [{ left: 600, top: 100, width: 380, height: 650 }, 'left'],
    [{ left: 20, top: 20, width: 960, height: 760 }, 'middle'],
  ];
  for (const [rect, side] of cases) assert.equal(placeCard(rect, card, win).side, side, JSON.stringify(rect));
  const below = placeCard({ left: 900, top: 50, width: 80, height: 40 }, card, win);
  assert.deepEqual(below, { left: 1000 - 300 - 12, top: 50 + 40 + 14, side: 'below' });
  const mid = placeCard(null, card, win);
  assert.deepEqual(mid, { left: 350, top: 300, side: 'middle' });
});
