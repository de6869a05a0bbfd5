import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../../resources/vapp-suspend.js', import.meta.url), 'utf8');

// A page whose clock, timers and frames move only when the test says.
function page() {
  let clock = 1000;
  let nextId = 1;
  const timers = new Map(); // id -> { at, fn, every }
  const frames = new Map(); // id -> fn
  const heard = [];
  const listeners = new Map();
  const win = {
    performance: { now: () => clock },
    setTimeout: (fn, delay = 0) => { const id = nextId++; timers.set(id, { at: clock + delay, fn, every: 0 }); return id; },
    setInterval: (fn, delay) => { const id = nextId++; timers.set(id, { at: clock + delay, fn, every: delay }); return id; },
    clearTimeout: (id) => timers.delete(id),
    clearInterval: (id) => timers.delete(id),
    requestAnimationFrame: (fn) => { const id = nextId++; frames.set(id, fn); return id; },
    cancelAnimationFrame: (id) => frames.delete(id),
    addEventListener: (name, fn) => listeners.set(name, [...(listeners.get(name) || []), fn]),
    dispatchEvent: (e) => { heard.push(e.type); for (const fn of listeners.get(e.type) || []) fn(e); },
    Event: class { constructor(type) { this.type = type; } },
  };
  win.window = win;
  const context = vm.createContext(win);
  vm.runInContext(source, context);
  const w = context;
  return {
    w,
    heard,
    // Moves the clock on, running every timer that comes due, in time order.
    advance(ms) {
      const end = clock + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        clock = t.at;
        if (t.every) t.at += t.every; else timers.delete(id);
        t.fn();
      }
      clock = end;
    },
    frame() { const due = [...frames]; frames.clear(); for (const [, fn] of due) fn(clock); },
  };
}

test('a held page runs a due timeout once on release, and an interval once however often it fell due', () => {
  const p = page();
  const ran = [];
  vm.runInContext(`
    setTimeout(() => ran.push('once'), 550);
    var every = setInterval(() => ran.push('tick'), 100);
  `, Object.assign(p.w, { ran }));
  p.advance(160);
  assert.deepEqual(ran, ['tick']);
  assert.equal(p.w.__tamlixLife('suspend'), 'suspended');
  p.advance(240);
  assert.deepEqual(ran, ['tick', 'tick', 'tick', 'tick'], 'the page runs on for 250 ms so its own save goes out');
  p.advance(1000);
  assert.deepEqual(ran, ['tick', 'tick', 'tick', 'tick']);
  assert.equal(p.w.__tamlixLife('resume'), 'live');
  p.advance(0);
  assert.deepEqual(ran, ['tick', 'tick', 'tick', 'tick', 'tick', 'once']);
  vm.runInContext('clearInterval(every)', p.w);
  p.advance(1000);
  assert.equal(ran.length, 6);
  assert.deepEqual(p.heard, ['tamlix:suspend', 'tamlix:resume']);
});

test('the clock and the frames leave out the time the page was held', () => {
  const p = page();
  const times = [];
  const start = p.w.performance.now();
  p.w.__tamlixLife('suspend');
  p.advance(250);
  p.w.requestAnimationFrame((t) => times.push(t));
  p.advance(10000);
  p.frame();
  assert.deepEqual(times, [], 'a frame asked for while held waits');
  p.w.__tamlixLife('resume');
  p.frame();
  assert.equal(times.length, 1);
  assert.equal(p.w.performance.now() - start, 250);
  assert.equal(times[0], p.w.performance.now());
  const id = p.w.requestAnimationFrame(() => times.push('cancelled'));
  p.w.cancelAnimationFrame(id);
  p.frame();
  assert.equal(times.length, 1);
});

test('ending lets a save on a timer land, then tells the page it closes; a cleared timer is forgotten', () => {
  const p = page();
  const ran = [];
  const ids = vm.runInContext(`[setTimeout(() => ran.push('save'), 300), setTimeout(() => ran.push('gone'), 300)]`,
    Object.assign(p.w, { ran }));
  p.w.__tamlixLife('suspend');
  p.advance(400);
  p.w.clearTimeout(ids[1]);
  assert.equal(p.w.__tamlixLife('end'), 'ending');
  assert.equal(p.w.__tamlixLife('resume'), 'ending');
  assert.equal(p.w.__tamlixLife('end'), 'ending');
  p.advance(0);
  assert.deepEqual(ran, ['save']);
  assert.deepEqual(p.heard, ['tamlix:suspend', 'tamlix:close', 'pagehide']);
  assert.equal(Object.keys(p.w).includes('__tamlixLife'), false, 'not enumerable');
  assert.equal(p.w.__tamlixLife('later'), 'ending');
});
