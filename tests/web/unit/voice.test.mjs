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
