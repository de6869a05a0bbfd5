import { test } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
const answers = new Map();
const listeners = new Map();
globalThis.ipc = {
  invoke: async (cmd, args) => {
    calls.push(cmd);
    const answer = answers.get(cmd);
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? answer(args) : answer;
  },
  listen: (event, handler) => { listeners.set(event, handler); return () => listeners.delete(event); },
};

const voice = await import('../../../web/voice.js');

test('the gesture starts a take, then stops it; the page is the target while it listens', async () => {
  calls.length = 0;
  answers.set('voice_start', { available: true, listening: true });
  answers.set('voice_stop', { text: '', seconds: 1, pieces: [''] });
  assert.equal(voice.controlControlTarget({ onHerPage: false }), 'popup');
  await voice.toggleListening();
  assert.deepEqual(calls, ['voice_start']);
  assert.equal(voice.voiceState().listening, true);
  assert.equal(voice.controlControlTarget({ onHerPage: false }), 'page');
  await voice.toggleListening();
  assert.deepEqual(calls, ['voice_start', 'voice_stop']);
  assert.equal(voice.voiceState().listening, false);
  assert.equal(voice.controlControlTarget({ onHerPage: true }), 'page');
});

test('a take the core ended, by another window or by itself, ends here', async () => {
  answers.set('voice_start', { listening: true });
  await voice.toggleListening();
  assert.equal(voice.voiceState().listening, true);
  answers.set('voice_status', { listening: false });
  await voice.settleStaleTake();
  assert.equal(voice.voiceState().listening, false);

  await voice.toggleListening();
  assert.equal(voice.voiceState().listening, true);
  listeners.get('dovrin://voice-ended')({});
  assert.equal(voice.voiceState().listening, false);
});

test('a start the core refuses leaves the window idle', async () => {
  answers.set('voice_start', new Error('no microphone found'));
  await voice.toggleListening();
  assert.equal(voice.voiceState().listening, false);
  answers.set('voice_status', { available: false, sidecar: 'failed', reason: 'x' });
  assert.deepEqual(await voice.refreshVoiceStatus(), { available: false, sidecar: 'failed', reason: 'x' });
  assert.equal(voice.voiceState().status.sidecar, 'failed');
});

// A composer's text field: its words, its caret and its listeners.
function fakeBox() {
  const handlers = new Map();
  return {
    value: 'note: ',
    selectionStart: 6,
    selectionEnd: 6,
    setSelectionRange(a, b) { this.selectionStart = a; this.selectionEnd = b; },
    addEventListener(type, fn) { handlers.set(type, fn); },
    removeEventListener(type) { handlers.delete(type); },
    fire(type, e = {}) { const fn = handlers.get(type); if (fn) fn({ type, ...e }); },
    listening: () => handlers.size,
  };
}

test("a composer shows his words as he talks, a touch finishes them, the stop sends the box", async () => {
  calls.length = 0;
  const box = fakeBox();
  let sent = 0;
  let changed = 0;
  const detach = voice.attachLiveComposer(box, { submit: () => { sent += 1; }, changed: () => { changed += 1; } });
  answers.set('voice_start', { listening: true });
  answers.set('voice_cut', { take: 2, pieces: ['call mum'] });
  answers.set('voice_stop', { text: 'call mum tonight', seconds: 2, pieces: ['call mum', 'tonight'] });
  await voice.toggleListening();
  listeners.get('dovrin://voice-partial')({ payload: { take: 2, pieces: [], open: 'call mu' } });
  assert.equal(box.value, 'note: call mu');
  box.fire('keydown', { key: 'Shift' });
  assert.equal(calls.includes('voice_cut'), false, 'a modifier alone is no touch');
  box.fire('pointerdown');
  await new Promise((r) => setImmediate(r));
  assert.ok(calls.includes('voice_cut'));
  assert.equal(box.value, 'note: call mum');
  await voice.toggleListening();
  assert.equal(box.value, 'note: call mum tonight');
  assert.equal(sent, 1);
  assert.ok(changed >= 3);
  detach();
  assert.equal(box.listening(), 0);
});
