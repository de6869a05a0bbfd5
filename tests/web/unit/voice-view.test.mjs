import { test } from 'node:test';
import assert from 'node:assert/strict';

const { createSpaceTalk, inTextField, isTalkKey } = await import('../../../web/space-talk.js');
const { hintFor, lastExchange, speaksFor, HINT_IDLE, HINT_LISTENING, HINT_SENDING } =
  await import('../../../web/voice-view.js');
const { keysFor, popupTourStops, tourLineHTML } = await import('../../../web/popup-tour.js');

const space = (extra = {}) => ({ code: 'Space', key: ' ', target: { tagName: 'DIV' }, ...extra });

test('Space alone, outside a text field, is the key that talks', () => {
  const cases = [
    [space(), true, true],
    [space({ ctrlKey: true }), false, false],
    [space({ shiftKey: true }), false, false],
    [space({ isComposing: true }), false, false],
    [{ code: 'KeyA', key: 'a', target: { tagName: 'DIV' } }, false, false],
    [space({ target: { tagName: 'TEXTAREA' } }), true, false],
    [space({ target: { tagName: 'INPUT', type: 'text' } }), true, false],
    [space({ target: { tagName: 'INPUT', type: 'checkbox' } }), true, true],
    [space({ target: { tagName: 'DIV', isContentEditable: true } }), true, false],
  ];
  for (const [e, talkKey, talks] of cases) {
    assert.equal(isTalkKey(e), talkKey, JSON.stringify(e));
    assert.equal(isTalkKey(e) && !inTextField(e.target), talks, JSON.stringify(e));
  }
});

function recorder({ startFails = false } = {}) {
  const seen = [];
  let release;
  const gate = new Promise((r) => { release = r; });
  const talk = createSpaceTalk({
    start: async () => { seen.push('start'); await gate; if (startFails) throw new Error('no microphone'); },
    stop: async () => { seen.push('stop'); },
  });
  return { talk, seen, release };
}

test('a hold starts once however long the key repeats, and its release stops after the start settled', async () => {
  const { talk, seen, release } = recorder();
  assert.equal(talk.down(space()), true);
  assert.equal(talk.down(space({ repeat: true })), true);
  assert.equal(talk.down(space({ repeat: true })), true);
  await Promise.resolve();
  assert.deepEqual(seen, ['start']);
  const letGo = talk.up(space());
  assert.equal(letGo, true);
  assert.equal(talk.holding(), false);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(seen, ['start'], 'the stop waits for the start');
  release();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(seen, ['start', 'stop']);
  assert.equal(talk.up(space()), false, 'a second release is not a hold of its own');
});

test('a start that failed is not stopped, and a blur while held lets go', async () => {
  const failed = recorder({ startFails: true });
  failed.talk.down(space());
  failed.release();
  await failed.talk.blur();
  assert.deepEqual(failed.seen, ['start']);

  const held = recorder();
  held.talk.down(space());
  held.release();
  await held.talk.blur();
  assert.deepEqual(held.seen, ['start', 'stop']);
  assert.equal(held.talk.holding(), false);
});

test('the view shows his last line and her reply to it', () => {
  const cases = [
    [[], { his: '', reply: '' }],
    [[{ role: 'dovrin', text: 'hello' }], { his: '', reply: 'hello' }],
    [[{ role: 'owner', text: 'a' }, { role: 'dovrin', text: 'b' }, { role: 'owner', text: 'c' }], { his: 'c', reply: '' }],
    [[{ role: 'owner', text: 'a' }, { role: 'dovrin', text: 'b' }, { role: 'system', text: 'timer' },
      { role: 'dovrin', text: 'd' }], { his: 'a', reply: 'd' }],
  ];
  for (const [turns, want] of cases) assert.deepEqual(lastExchange(turns), want);
});

test('the hint says what Space does now, or why voice cannot run', () => {
  assert.equal(hintFor({ status: { available: true }, listening: false }), HINT_IDLE);
  assert.equal(hintFor({ status: null, listening: true }), HINT_LISTENING);
  assert.equal(hintFor({ status: { available: true }, listening: false, sending: true }), HINT_SENDING);
  assert.equal(hintFor({ status: { available: false, reason: 'no microphone' }, listening: false }), 'no microphone');
});

test('she says a reply only with spoken replies on, and never a cancelled or empty one', () => {
  const on = { speak_replies: true };
  const cases = [
    [{ outcome: 'ok', text: 'hi' }, on, true],
    [{ outcome: 'ok', text: 'hi' }, { speak_replies: false }, false],
    [{ outcome: 'ok', text: 'hi' }, {}, false],
    [{ outcome: 'cancelled', text: 'hi' }, on, false],
    [{ outcome: 'ok', text: '   ' }, on, false],
    [{ outcome: 'ok', text: 'hi' }, null, false],
  ];
  for (const [payload, settings, want] of cases) assert.equal(speaksFor(payload, settings), want, JSON.stringify([payload, settings]));
});

test("the popup's tour leaves out its voice card where dictation cannot run, and shows his own keys", () => {
  assert.deepEqual(popupTourStops({ voice: true }).map((s) => s.id), ['ask', 'voice', 'away']);
  assert.deepEqual(popupTourStops({ voice: false }).map((s) => s.id), ['ask', 'away']);
  const view = { popup: { binding: 'Control+Alt+KeyJ', keys: ['Ctrl', 'Alt', 'J'] }, dictation: { binding: 'off', keys: [] } };
  assert.deepEqual(keysFor('popup', view), ['Ctrl', 'Alt', 'J']);
  assert.deepEqual(keysFor('popup', null), ['Alt', 'Space']);
  assert.deepEqual(keysFor('dictation', view), ['Alt', 'twice']);
  assert.equal(tourLineHTML('**Esc** or {keys} <b>', ['Ctrl', '<J>']),
    '<b>Esc</b> or <kbd>Ctrl</kbd> <kbd>&lt;J&gt;</kbd> &lt;b&gt;');
});
