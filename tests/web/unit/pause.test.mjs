// The pause switch: what it shows for each answer, and its reads and switches.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';

register('./stubs/hooks.mjs', import.meta.url);
const pause = await import('../../../web/pause.js');
const { fake } = await import('./stubs/fake-lib.mjs');

const RUNNING = { available: true, reason: null, paused: false, since: null };
const PAUSED = { available: true, reason: null, paused: true, since: '2026-05-01T08:30:00Z' };

function fakeSpan() {
  const classes = new Set();
  return {
    hidden: true, innerHTML: '', title: '', attrs: {}, handlers: {},
    classList: { toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)), has: (c) => classes.has(c) },
    setAttribute(k, v) { this.attrs[k] = v; },
    addEventListener(k, f) { this.handlers[k] = f; },
  };
}

beforeEach(() => {
  fake.calls = [];
  fake.answer = {};
  fake.toasts = [];
});

test('the look of each state', () => {
  const hm = pause.localHM(PAUSED.since);
  assert.match(hm, /^\d{2}:\d{2}$/);
  const cases = [
    [RUNNING, false, { dim: false, paused: false, word: '', title: 'pause HQ: nothing new starts until you press play. Work already running finishes.' }],
    [RUNNING, true, { dim: false, paused: false, word: 'pausing\u2026' }],
    [PAUSED, false, { dim: false, paused: true, word: 'paused', title: `HQ is paused since ${hm}: no new work starts. Click to start work again.` }],
    [{ ...PAUSED, since: null }, true, { paused: true, word: 'resuming\u2026', title: 'HQ is paused: no new work starts. Click to start work again.' }],
    [{ ...PAUSED, since: 'unknown' }, false, { title: 'HQ is paused: no new work starts. Click to start work again.' }],
    [{ available: false, reason: 'pause.sh not found at /hq/.viviro/scripts/pause.sh', paused: false, since: null }, false,
      { dim: true, title: 'pause unavailable: HQ has no pause.sh' }],
    [{ available: false, reason: 'pause.sh at /x is not executable (mode 644)', paused: false, since: null }, false,
      { dim: true, title: 'pause unavailable: pause.sh at /x is not executable (mode 644)' }],
  ];
  for (const [state, switching, want] of cases) {
    const look = pause.pauseLook(state, switching);
    for (const [k, v] of Object.entries(want)) assert.equal(look[k], v, `${JSON.stringify(state)} ${k}`);
  }
  assert.equal(pause.pauseLook(PAUSED, false).glyph, 'play');
  assert.equal(pause.pauseLook(RUNNING, false).glyph, 'pause');
});

test('hidden until the first answer; a click asks for the opposite; a failed switch toasts and reads again', async () => {
  const span = fakeSpan();
  pause.mountPauseButton(span);
  assert.equal(span.hidden, true);
  // A click before the first answer does nothing.
  await pause.switchPause();
  assert.equal(fake.calls.length, 0);

  fake.answer.read_paused = RUNNING;
  await pause.readPause();
  assert.equal(span.hidden, false);
  // An icon of the icon set, never a character the interface font lacks.
  assert.match(span.innerHTML, /^<svg[^>]*>.*<\/svg>$/s);
  assert.doesNotMatch(span.innerHTML, /[\u23F8\u25B6]/);
  assert.equal(span.attrs['aria-label'], span.title);

  fake.answer.set_paused = PAUSED;
  await pause.switchPause();
  assert.deepEqual(fake.calls.at(-1), { command: 'set_paused', args: { paused: true } });
  assert.match(span.innerHTML, /^<svg[^>]*>.*<\/svg> <span class="pause-word">paused<\/span>$/s);
  assert.doesNotMatch(span.innerHTML, /[\u23F8\u25B6]/);
  assert.equal(span.classList.has('paused'), true);

  fake.answer.set_paused = new Error('pause.sh resume failed');
  fake.answer.read_paused = PAUSED;
  await pause.switchPause();
  assert.deepEqual(fake.toasts, ['Resume unavailable: pause.sh resume failed']);
  assert.equal(fake.calls.at(-1).command, 'read_paused');
  assert.deepEqual(pause.shownState(), PAUSED);

  // A failed read is a state that is not available.
  fake.answer.read_paused = new Error('HQ root is not a directory: /gone');
  await pause.readPause();
  assert.equal(span.classList.has('dim'), true);
  assert.equal(span.title, 'pause unavailable: HQ root is not a directory: /gone');
});
