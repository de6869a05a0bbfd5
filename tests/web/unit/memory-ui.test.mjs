import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  setupMemoryPending, memoryStatusText, ackText, noticeHTML, switchesHTML, setMemorySwitch, hireWithNotice,
  hireAnswerText, viewSetupMemory, memorySectionHTML, thinkingLines, diskText,
} from '../../../web/memory-ui.js';

let calls = [];
let answers = {};
beforeEach(() => {
  calls = [];
  answers = {};
  globalThis.ipc = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      const a = answers[command];
      if (a === undefined) throw new Error(`unknown command: ${command}`);
      if (a instanceof Error) throw a;
      return typeof a === 'function' ? a(args) : structuredClone(a);
    },
  };
});

const fresh = { enabled: true, setupAck: null, sensitiveAck: null, sensitiveTeams: [], ledgerOpen: false,
  webLookups: true, thinking: true };

test('a fresh install owes the notice; an acknowledged, switched-off or ledgered one does not', () => {
  const cases = [
    [fresh, true],
    [{ ...fresh, setupAck: '2026-12-17T05:00:00Z', ledgerOpen: true }, false],
    [{ ...fresh, enabled: false }, false],
    [{ ...fresh, ledgerOpen: true }, false],
    [null, false],
    ['on', false],
  ];
  for (const [state, owed] of cases) assert.equal(setupMemoryPending(state), owed, JSON.stringify(state));
});

test('status and acknowledgement lines follow the state', () => {
  assert.equal(memoryStatusText({ ...fresh, enabled: false }), 'Memory is off: nothing is read, written or kept.');
  assert.equal(memoryStatusText(fresh), 'Memory is on once you have read the notice.');
  assert.equal(memoryStatusText({ ...fresh, ledgerOpen: true }), 'Memory is on.');
  assert.equal(ackText({ ...fresh, setupAck: '2026-12-17T05:00:00Z' }), 'Notice read on 2026-12-17.');
  assert.equal(ackText(fresh), 'Notice not read yet.');
  assert.equal(ackText({ ...fresh, setupAck: '<b>x</b>' }), 'Notice not read yet.');
});

test('the notice is drawn from the core text as markup-safe Markdown', () => {
  const html = noticeHTML({ text: '**What I keep.**\n- in `a.sqlite` <script>x</script>' });
  assert.match(html, /<b>What I keep\.<\/b>/);
  assert.match(html, /<code>a\.sqlite<\/code>/);
  assert.doesNotMatch(html, /<script>/);
  assert.match(switchesHTML({ ...fresh, thinking: false }), /data-memory-switch="enabled" aria-label="Memory" checked/);
  assert.doesNotMatch(switchesHTML({ ...fresh, thinking: false }), /data-memory-switch="thinking"[^>]*checked/);
});

test('each switch calls its own command and the page takes the answer', async () => {
  answers.memory_set_lookups = ({ on }) => ({ ...fresh, webLookups: on });
  answers.memory_set_thinking = ({ on }) => ({ ...fresh, thinking: on });
  answers.memory_set_enabled = ({ on }) => ({ ...fresh, enabled: on });
  assert.equal((await setMemorySwitch('webLookups', false)).webLookups, false);
  assert.equal((await setMemorySwitch('thinking', false)).thinking, false);
  assert.equal((await setMemorySwitch('enabled', false)).enabled, false);
  assert.deepEqual(calls.map((c) => [c.command, c.args.on]),
    [['memory_set_lookups', false], ['memory_set_thinking', false], ['memory_set_enabled', false]]);
  await assert.rejects(setMemorySwitch('setupAck', true), /not a memory switch/);
});

test('a sensitive hire shows the notice, acknowledges it and sends the hire again', async () => {
  let acknowledged = false;
  answers.hire_team = () => (acknowledged ? { status: 'queued', slug: 'ops' } : { status: 'needs-disclosure', slug: null });
  answers.memory_disclosure = { trigger: 'sensitive', text: 'notice', acknowledged: false };
  answers.memory_acknowledge = () => { acknowledged = true; return { ...fresh, sensitiveAck: 'x' }; };
  const args = { name: 'Ops', purpose: '', sensitive: true };
  let shown = null;
  const answer = await hireWithNotice(args, async (d) => { shown = d; return true; });
  assert.deepEqual(answer, { status: 'queued', slug: 'ops' });
  assert.equal(shown.trigger, 'sensitive');
  assert.deepEqual(calls.map((c) => c.command), ['hire_team', 'memory_disclosure', 'memory_acknowledge', 'hire_team']);
  assert.deepEqual(calls[2].args, { trigger: 'sensitive' });
  assert.equal(hireAnswerText('Ops', answer), 'The request to hire Ops is on the queue.');

  // Turned down: nothing acknowledged, no second hire.
  calls = [];
  acknowledged = false;
  assert.equal(await hireWithNotice(args, async () => false), null);
  assert.deepEqual(calls.map((c) => c.command), ['hire_team', 'memory_disclosure']);
  assert.equal(hireAnswerText('Ops', null), 'Nothing was sent: the notice was not accepted.');
});

test('the views hand over markup and leave their wiring pending', () => {
  assert.match(viewSetupMemory(), /data-memory-setup/);
  assert.equal(typeof viewSetupMemory._pending, 'function');
  assert.match(memorySectionHTML(), /^<div class="field memory-settings"/);
});

test('her thinking in words: running, the last good pass, a try that did not finish, none yet', () => {
  const base = { running: false, lastRun: null, lastOkAt: null, callbacks: 0, thoughts: 0, fresh: false, webLookups: true };
  const good = { at: 1700000000, ok: true, why: 'night', lookupsAllowed: false, lookedUp: [], learned: [], kept: [],
    openers: 1, thoughts: 0, secs: 3, costUsd: null };
  const cases = [
    [{ ...base, running: true, callbacks: 1, fresh: true },
      ['She is thinking now…', 'Left to open with: 1 line and 0 idle thoughts.']],
    [base, ['She has not thought on her own yet.', 'Left to open with: 0 lines and 0 idle thoughts.']],
    [{ ...base, lastRun: good, lastOkAt: good.at, callbacks: 3, thoughts: 2, fresh: false },
      [/^Last thought on .+ \(night\)\.$/, 'Web lookups were off.',
        'Left to open with: 3 lines and 2 idle thoughts, from more than two days ago.']],
    [{ ...base, lastRun: { ...good, lookupsAllowed: true, lookedUp: [' ', 'moths'], learned: ['a bug was a moth.'] },
      lastOkAt: good.at, fresh: true },
    [/^Last thought on/, 'Looked up: moths.', 'Learned: a bug was a moth.', 'Left to open with: 0 lines and 0 idle thoughts.']],
    [{ ...base, lastRun: { ...good, ok: false, why: '' }, lastOkAt: 1600000000 },
      [/did not finish: no reason was given\.$/, /^The last good one was on .+\.$/, 'Left to open with: 0 lines and 0 idle thoughts.']],
    [null, []],
  ];
  for (const [state, want] of cases) {
    const got = thinkingLines(state);
    assert.equal(got.length, want.length, JSON.stringify(got));
    want.forEach((w, i) => (w instanceof RegExp ? assert.match(got[i], w) : assert.equal(got[i], w)));
  }
});

test('the disk line follows the three words of the encryption state', () => {
  assert.equal(diskText('on'), 'The disk that holds HQ is encrypted.');
  assert.match(diskText('off'), /^The disk that holds HQ is not encrypted/);
  assert.match(diskText('unknown'), /^Disk encryption is unconfirmed/);
  assert.equal(diskText(undefined), '');
});
