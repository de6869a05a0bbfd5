import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createTapMachine, currentHotkeys, dictationTapKey, isDictationTap, keyRecorder, liveKeys, setHotkeys,
  setRecordingKeys, TAP_HOLD_MS, TAP_MS,
} from '../../../web/hotkeys.js';

const VIEW = {
  popup: { binding: 'Alt+Space', keys: ['⌥', 'Space'] },
  dictation: { binding: 'double:Control', keys: ['Control', 'twice'], tap: 'Control' },
  search: { binding: 'Super+KeyK', keys: ['⌘', 'K'] },
  tap_native: false,
};

test('two clean taps close together are a double-tap, anything else is not', () => {
  const cases = [
    ['two quick taps', [['down', 0], ['up', 80], ['down', 300], ['up', 360]], true],
    ['second press too late', [['down', 0], ['up', 80], ['down', TAP_MS + 1], ['up', TAP_MS + 60]], false],
    ['first held too long', [['down', 0], ['up', TAP_HOLD_MS + 1], ['down', TAP_HOLD_MS + 100], ['up', TAP_HOLD_MS + 150]], false],
    ['another key between', [['down', 0], ['up', 80], ['other', 150], ['down', 300], ['up', 360]], false],
    ['a release without its press', [['up', 10], ['down', 100], ['up', 150]], false],
  ];
  for (const [what, events, doubled] of cases) {
    const m = createTapMachine();
    let got = false;
    for (const [kind, at] of events) got = m.feed(kind === 'other' ? 'down' : kind, kind !== 'other', at) || got;
    assert.equal(got, doubled, what);
  }
});

test('the page hears taps only with the keys read, the core not hearing them, and Settings not recording', () => {
  assert.equal(currentHotkeys(), null);
  assert.equal(dictationTapKey(null), 'Alt', 'Option before the first read');
  assert.equal(isDictationTap('Alt'), false, 'nothing before the keys are read');
  setHotkeys({ popup: VIEW.popup });
  assert.equal(currentHotkeys(), null, 'a view without dictation is ignored');
  setHotkeys(VIEW);
  assert.equal(isDictationTap('Control'), true);
  assert.equal(isDictationTap('Alt'), false);
  setRecordingKeys(true);
  assert.equal(isDictationTap('Control'), false);
  setRecordingKeys(false);
  assert.equal(isDictationTap('Control', { ...VIEW, tap_native: true }), false);
  assert.equal(dictationTapKey({ ...VIEW, dictation: { binding: 'Control+Alt+D' } }), null);
  assert.deepEqual(liveKeys('dictation'), ['Control', 'twice']);
  assert.deepEqual(liveKeys('nothing'), []);
});

test('the recorder gives the held modifiers and the key code, a note, a cancel or a double-tap', () => {
  const ev = (key, code) => ({ key, code });
  let r = keyRecorder('popup');
  assert.equal(r('down', ev('Control', 'ControlLeft'), 0), null);
  assert.equal(r('down', ev('Alt', 'AltLeft'), 10), null);
  assert.deepEqual(r('down', ev('j', 'KeyJ'), 20), { binding: 'Control+Alt+KeyJ' });
  r = keyRecorder('search');
  r('down', ev('Shift', 'ShiftLeft'), 0);
  assert.deepEqual(r('down', ev('K', 'KeyK'), 5),
    { note: 'The search needs a key combination: hold a modifier and press a key.' });
  assert.deepEqual(r('down', ev('F5', 'F5'), 6), { binding: 'Shift+F5' }, 'a function key needs no modifier');
  r = keyRecorder('popup');
  assert.deepEqual(r('down', ev('Escape', 'Escape'), 0), { cancel: true });
  r = keyRecorder('dictation');
  assert.equal(r('down', ev('Meta', 'MetaLeft'), 0), null);
  assert.equal(r('up', ev('Meta', 'MetaLeft'), 60), null);
  assert.equal(r('down', ev('Meta', 'MetaLeft'), 200), null);
  assert.deepEqual(r('up', ev('Meta', 'MetaLeft'), 260), { binding: 'double:Super' });
  r = keyRecorder('popup');
  r('down', ev('Meta', 'MetaLeft'), 0);
  r('up', ev('Meta', 'MetaLeft'), 60);
  r('down', ev('Meta', 'MetaLeft'), 200);
  assert.equal(r('up', ev('Meta', 'MetaLeft'), 260), null, 'only dictation takes a double-tap');
});
