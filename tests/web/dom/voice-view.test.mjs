// The voice view over her page and the popup's own tour, in a real page with
// a stand-in for the core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const turns = [
  { id: 'a', role: 'owner', text: 'what is on today', ts: 1 },
  { id: 'b', role: 'dovrin', text: 'two **meetings** and a dentist', ts: 2 },
];

// Her page's composer as the voice module sends through it: the staged words and the submits.
const files = {
  '/screens/dovrin.js': 'export function stageForComposer(t) { (window.__staged ||= []).push(t); }',
};

async function openView(page) {
  await page.evaluate(async () => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    const form = document.createElement('form');
    form.id = 'dovrinComposer';
    form.addEventListener('submit', (e) => { e.preventDefault(); window.__sent = (window.__sent || 0) + 1; });
    document.body.append(toast, form);
    const m = await import('/voice-view.js');
    await m.openVoiceView();
  });
}

const called = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

test('the view shows the last exchange; Space held talks, its release sends, Escape closes it', async () => {
  const commands = {
    read_transcript: turns,
    voice_arm: { available: true, ready: true },
    voice_disarm: { available: true },
    speak_warm: { state: 'ready' },
    voice_start: { available: true, listening: true },
    voice_stop: { text: 'book the dentist', seconds: 2 },
  };
  await withPage({ commands, files }, async (page) => {
    await openView(page);
    await page.waitForSelector('.voice-view[role="dialog"]');
    await page.waitForFunction(() => document.querySelector('[data-voice-reply]').textContent !== '');
    assert.equal(await page.textContent('[data-voice-his]'), 'what is on today');
    assert.equal(await page.textContent('[data-voice-reply]'), 'two meetings and a dentist');
    assert.equal(await page.textContent('[data-voice-hint]'), 'hold Space and talk. let go and it sends.');
    assert.ok(await page.$('.voice-view [data-portrait]'), 'her face is drawn');
    assert.equal((await called(page, 'speak_warm')).length, 1);
    assert.equal((await called(page, 'voice_arm')).length, 1);

    await page.keyboard.down('Space');
    await page.waitForSelector('.voice-view.listening');
    assert.equal(await page.textContent('[data-voice-hint]'), 'listening… let go of Space to send.');
    await page.keyboard.up('Space');
    await page.waitForFunction(() => window.__sent === 1);
    assert.deepEqual(await page.evaluate(() => window.__staged), ['book the dentist']);
    assert.equal((await called(page, 'voice_start')).length, 1);
    assert.equal((await called(page, 'voice_stop')).length, 1);
    // Ready for the next take: the microphone is held open again.
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'voice_arm').length === 2);
    assert.equal(await page.$('.voice-view.listening'), null);

    await page.keyboard.press('Escape');
    await page.waitForSelector('.voice-view', { state: 'detached' });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'voice_disarm'));
    assert.equal((await called(page, 'voice_cancel')).length, 0, 'no take ran when it closed');
  });
});

test('a take the core refuses shows why; leaving mid-take throws the take away', async () => {
  const commands = {
    read_transcript: [],
    voice_arm: '() => { throw "dictation needs a microphone, and none was found"; }',
    voice_disarm: null,
    voice_cancel: null,
    speak_warm: '() => { throw "no voice"; }',
    voice_start: '() => { throw "dictation needs a microphone, and none was found"; }',
  };
  await withPage({ commands, files }, async (page) => {
    await openView(page);
    await page.waitForFunction(() => document.querySelector('[data-voice-hint]').textContent.includes('microphone'));
    await page.keyboard.down('Space');
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes('microphone'));
    await page.keyboard.up('Space');
    assert.equal((await called(page, 'voice_stop')).length, 0, 'a take that never began is not stopped');
    assert.equal(await page.$('.voice-view.listening'), null);

    // Now the microphone opens, and he leaves while still holding Space.
    await page.evaluate(() => {
      window.__ipcCommands.voice_start = { fn: () => ({ available: true, listening: true }) };
    });
    await page.keyboard.down('Space');
    await page.waitForSelector('.voice-view.listening');
    await page.evaluate(() => { location.hash = '#/overview'; });
    await page.waitForSelector('.voice-view', { state: 'detached' });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'voice_disarm'));
    assert.equal((await called(page, 'voice_cancel')).length, 1);
    await page.keyboard.up('Space');
    assert.equal((await called(page, 'voice_stop')).length, 0);
    assert.equal(await page.evaluate(() => window.__sent || 0), 0);
  });
});

test('with spoken replies on she says each reply that ends while the view is open; the first failure is told once', async () => {
  const commands = {
    read_transcript: turns,
    voice_arm: null,
    voice_disarm: null,
    speak_warm: null,
    get_settings: { speak_replies: true },
    speak_say: '(a) => { throw a.text === "one" ? "the voice could not start" : "a later failure"; }',
  };
  await withPage({ commands, files }, async (page, bridge) => {
    await openView(page);
    await page.waitForFunction(() => document.querySelector('[data-voice-reply]').textContent !== '');
    await bridge.emit('dovrin://turn-ended', { turn_id: 3, outcome: 'ok', text: 'one' });
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await page.textContent('[data-voice-reply]'), 'one');
    await bridge.emit('dovrin://turn-ended', { turn_id: 4, outcome: 'cancelled', text: 'never said' });
    await bridge.emit('dovrin://turn-ended', { turn_id: 5, outcome: 'ok', text: 'two' });
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'speak_say').length === 2);
    assert.deepEqual((await called(page, 'speak_say')).map((a) => a.text), ['one', 'two']);
    assert.equal(await page.textContent('#toast'), 'the voice could not start');

    await page.evaluate(() => { window.__ipcCommands.get_settings = { value: JSON.stringify({ speak_replies: false }) }; });
    await bridge.emit('dovrin://turn-ended', { turn_id: 6, outcome: 'ok', text: 'three' });
    await page.waitForFunction(() => document.querySelector('[data-voice-reply]').textContent === 'three');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'get_settings').length === 4);
    assert.equal((await called(page, 'speak_say')).length, 2);
  });
});

const popupCommands = (voice) => ({
  popup_state: { visible: true, linger_secs: 10 },
  get_settings: {},
  popup_painted: null,
  popup_fit: null,
  read_transcript: [],
  hotkeys_get: { popup: { binding: 'Control+Alt+KeyJ', keys: ['Ctrl', 'Alt', 'J'] },
    dictation: { binding: 'double:Alt', keys: ['Alt', 'Alt'], tap: 'Alt' } },
  voice_status: { available: voice },
  popup_pin: null,
  tour_popup_done: null,
  popup_dismiss: null,
  popup_focus_held: true,
  dovrin_composer_draft: null,
});

test("the popup's tour walks its cards, then tells the walkthrough once and goes away", async () => {
  await withPage({ commands: popupCommands(true), path: '/popup.html' }, async (page, bridge) => {
    await page.waitForSelector('.popup-composer');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'popup_painted'));
    await bridge.emit('dovrin://summon', { source: 'tour', at: 1 });
    await page.waitForSelector('[data-popup-tour]');
    assert.equal(await page.textContent('.popup-tour-head span'), '1 of 3');
    assert.deepEqual(await called(page, 'popup_pin'), [{ on: true }]);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.popup-tour-head span').textContent === '2 of 3');
    assert.deepEqual(await page.$$eval('.popup-tour-line kbd', (ks) => ks.map((k) => k.textContent)), ['Alt', 'Alt']);
    await page.click('[data-tour-back]');
    await page.waitForFunction(() => document.querySelector('.popup-tour-head span').textContent === '1 of 3');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.popup-tour-head span').textContent === '3 of 3');
    assert.deepEqual(await page.$$eval('.popup-tour-line kbd', (ks) => ks.map((k) => k.textContent)), ['Ctrl', 'Alt', 'J']);
    assert.equal(await page.textContent('[data-tour-next]'), 'done');
    await page.click('[data-tour-next]');
    await page.waitForSelector('[data-popup-tour]', { state: 'detached' });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'popup_dismiss'));
    assert.equal((await called(page, 'tour_popup_done')).length, 1);
    assert.deepEqual(await called(page, 'popup_pin'), [{ on: true }, { on: false }]);
    assert.equal((await called(page, 'read_transcript')).length, 0, 'a tour summon draws no replies');
  });
});

test("Escape or a click elsewhere during the popup's tour still moves the walkthrough on", async () => {
  for (const how of ['escape', 'away']) {
    await withPage({ commands: popupCommands(false), path: '/popup.html' }, async (page, bridge) => {
      await page.waitForSelector('.popup-composer');
      await bridge.emit('dovrin://summon', { source: 'tour', at: 1 });
      await page.waitForSelector('[data-popup-tour]');
      assert.equal(await page.textContent('.popup-tour-head span'), '1 of 2', 'no voice card without dictation');
      if (how === 'escape') await page.keyboard.press('Escape');
      else await bridge.emit('dovrin://popup-away', null);
      await page.waitForSelector('[data-popup-tour]', { state: 'detached' });
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'tour_popup_done'));
      if (how === 'escape') await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'popup_dismiss'));
      assert.equal((await called(page, 'tour_popup_done')).length, 1, how);
      assert.deepEqual(await called(page, 'popup_pin'), [{ on: true }, { on: false }], how);
    });
  }
});
