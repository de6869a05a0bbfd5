// The page API the window adds to our pages, run by node in a context of its
// own with a stand-in fetch: how a page takes the events the core keeps for it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../../src/window/gtk/command_bridge.cpp', import.meta.url), 'utf8');
const script = source.match(/R"JS\(([\s\S]*?)\)JS"/)[1];

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
};

// A page with the bridge, whose requests for events wait until the test answers them.
function page() {
  const takes = [];
  const errors = [];
  const context = {
    console: { error: (e) => errors.push(String(e)) },
    fetch: (url, init) => new Promise((resolve, reject) => {
      assert.equal(url, 'tamlix-ipc://localhost/__events');
      assert.equal(init.method, 'POST');
      takes.push({
        answer: (events) => resolve({
          ok: true, headers: { get: () => 'application/json' }, text: async () => JSON.stringify(events),
        }),
        fail: () => reject(new TypeError('Load failed')),
      });
    }),
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(script, context);
  const heard = [];
  context.ipc.listen('dovrin://x', (e) => heard.push(e.payload));
  return { nudge: () => context.__tamlixDeliver(), takes, heard, errors };
}

test('a nudge while a take is out makes one more take, so no event waits for the next nudge', async () => {
  const p = page();
  p.nudge();
  assert.equal(p.takes.length, 1);
  // Two events come while the first take is out: one more take brings both.
  p.nudge();
  p.nudge();
  assert.equal(p.takes.length, 1);
  p.takes[0].answer([['dovrin://x', 1]]);
  await settle();
  assert.equal(p.takes.length, 2);
  p.takes[1].answer([['dovrin://x', 2], ['dovrin://other', 0], ['dovrin://x', 3]]);
  await settle();
  assert.deepEqual(p.heard, [1, 2, 3]);
  assert.equal(p.takes.length, 2);
  // Idle again: the next nudge takes again.
  p.nudge();
  assert.equal(p.takes.length, 3);
});

test('a take that fails is reported and the next nudge takes again', async () => {
  const p = page();
  p.nudge();
  p.takes[0].fail();
  await settle();
  assert.equal(p.errors.length, 1);
  assert.match(p.errors[0], /could not reach Tamlix/);
  p.nudge();
  assert.equal(p.takes.length, 2);
  p.takes[1].answer([['dovrin://x', 'after']]);
  await settle();
  assert.deepEqual(p.heard, ['after']);
});
