// The popup page as he meets it with a stand-in for the core: a voice summon
// that listens and writes his words as he talks, the messages that wait for
// her, the countdown of running timers and Escape over a ringing one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const NOW = Math.floor(Date.now() / 1000);

const base = (extra = {}) => ({
  popup_state: { visible: true, linger_secs: 10 },
  get_settings: {},
  popup_painted: null,
  popup_fit: null,
  popup_activity: null,
  popup_reading: null,
  read_transcript: [],
  fetch_opener: null,
  voice_status: { available: true, sidecar: 'ready', listening: false },
  popup_dismiss: null,
  popup_focus_held: true,
  popup_read: null,
  dovrin_composer_draft: null,
  dovrin_holds: [],
  timers_ringing: [],
  timers_running: [],
  ...extra,
});

const called = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const box = (page) => page.inputValue('.popup-input');

test('a voice summon listens: his words appear as he talks, a touch finishes them, the key again sends', async () => {
  const commands = base({
    voice_start: { available: true, listening: true },
    voice_cut: { take: 4, pieces: ['buy milk', 'and bread'] },
    voice_stop: { text: 'buy milk and bread please', seconds: 3, pieces: ['buy milk', 'and bread', 'please'] },
    voice_cancel: null,
    dovrin_ask: { turn_id: 9 },
  });
  await withPage({ commands, path: '/popup.html' }, async (page, bridge) => {
    await page.waitForSelector('.popup-composer');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'voice_status'));
    // A summon of another kind does not listen.
    await bridge.emit('dovrin://summon', { source: 'url', accelerator: '', at: NOW });
    await bridge.emit('dovrin://summon', { source: 'voice', accelerator: '', at: NOW });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'voice_start'));
    assert.equal((await called(page, 'voice_start')).length, 1);
    await page.waitForFunction(() => document.querySelector('.popup-composer').classList.contains('listening'));
    assert.match(await page.getAttribute('.popup-input', 'placeholder'), /^listening/);

    await bridge.emit('dovrin://voice-partial', { take: 4, pieces: [], open: 'buy milk' });
    await page.waitForFunction(() => document.querySelector('.popup-input').value === 'buy milk');
    await bridge.emit('dovrin://voice-partial', { take: 4, pieces: ['buy milk'], open: 'and br' });
    await page.waitForFunction(() => document.querySelector('.popup-input').value === 'buy milk and br');
    // The words count as his draft, and as activity that keeps the strip up.
    const drafts = await called(page, 'dovrin_composer_draft');
    assert.deepEqual(drafts.at(-1), { hasDraft: true, text: 'buy milk and br' });
    assert.ok((await called(page, 'popup_activity')).length >= 1);

    // He clicks in the box: what he said so far is finished where it stands.
    await page.click('.popup-input');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'voice_cut'));
    await page.waitForFunction(() => document.querySelector('.popup-input').value === 'buy milk and bread');

    // The dictation key again: the last words, and the message goes to her.
    await bridge.emit('dovrin://dictation-key', null);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dovrin_ask'));
    assert.deepEqual(await called(page, 'dovrin_ask'), [{ prompt: 'buy milk and bread please' }]);
    assert.equal(await box(page), '');
    await page.waitForFunction(() => !document.querySelector('.popup-composer').classList.contains('listening'));
    assert.equal(await page.getAttribute('.popup-input', 'placeholder'), 'Ask Dovrin');
    assert.equal((await called(page, 'voice_cancel')).length, 0);

    // The dictation key starts a take too; put away, the strip throws it away.
    await bridge.emit('dovrin://dictation-key', null);
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'voice_start').length === 2);
    await page.waitForFunction(() => document.querySelector('.popup-composer').classList.contains('listening'));
    await bridge.emit('dovrin://popup-away', null);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'voice_cancel'));
    assert.deepEqual(bridge.errors(), []);
  });
});

test('Enter ends a take and sends; a take the core refuses says why and writes nothing', async () => {
  const commands = base({
    voice_start: '() => { throw "her ears aren\'t installed: /usr/bin/python3 has no PocketSphinx."; }',
    voice_stop: { text: 'hello there', seconds: 1, pieces: ['hello there'] },
    dovrin_ask: { turn_id: 2 },
  });
  await withPage({ commands, path: '/popup.html' }, async (page, bridge) => {
    await page.waitForSelector('.popup-composer');
    await bridge.emit('dovrin://summon', { source: 'voice', accelerator: '', at: NOW });
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await page.textContent('#toast'), "her ears aren't installed: /usr/bin/python3 has no PocketSphinx.");
    assert.equal(await page.$('.popup-composer.listening'), null);

    await bridge.setCommand('voice_start', { available: true, listening: true });
    await bridge.emit('dovrin://dictation-key', null);
    await page.waitForSelector('.popup-composer.listening');
    await bridge.emit('dovrin://voice-partial', { take: 1, pieces: [], open: 'hello' });
    await page.waitForFunction(() => document.querySelector('.popup-input').value === 'hello');
    await page.focus('.popup-input');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dovrin_ask'));
    assert.deepEqual(await called(page, 'dovrin_ask'), [{ prompt: 'hello there' }]);
    assert.equal((await called(page, 'voice_stop')).length, 1);
  });
});

test('messages waiting for her show in the strip, and one sent while she is busy waits too', async () => {
  const held = [{ id: 'h1', text: 'and the plants', ts: NOW - 5 }];
  const commands = base({
    dovrin_holds: held,
    dovrin_hold: '(a) => { window.__held = a; return "h2"; }',
    dovrin_ask: '() => { throw "i\'m still on the last one. give it a second."; }',
  });
  await withPage({ commands, path: '/popup.html' }, async (page, bridge) => {
    await page.waitForSelector('.popup-holds-host .hold');
    assert.equal(await page.textContent('.popup-holds-host .holds-head'), 'one message waits for her to finish.');
    assert.equal(await page.textContent('.popup-holds-host .hold-text'), 'and the plants');
    // Something already waits: the new one is held behind it without asking her.
    await page.fill('.popup-input', 'water the fern');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !!window.__held);
    assert.deepEqual(await page.evaluate(() => window.__held), { prompt: 'water the fern' });
    assert.equal((await called(page, 'dovrin_ask')).length, 0);
    await bridge.emit('dovrin://holds-changed', [...held, { id: 'h2', text: 'water the fern', ts: NOW }]);
    await page.waitForFunction(() => document.querySelectorAll('.popup-holds-host .hold').length === 2);
    // The list emptied: a message goes to her, and her refusal while busy holds it.
    await bridge.emit('dovrin://holds-changed', []);
    await page.waitForFunction(() => !document.querySelector('.popup-holds-host .hold'));
    await page.evaluate(() => { window.__held = null; });
    await page.fill('.popup-input', 'one more');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !!window.__held);
    assert.equal((await called(page, 'dovrin_ask')).length, 1);
    assert.deepEqual(await page.evaluate(() => window.__held), { prompt: 'one more' });
  });
});

test('the status line counts running timers down, and Escape over a ringing one stops it', async () => {
  const commands = base({
    timers_running: [{ id: 1, kind: 'timer', label: 'pasta', firesAt: NOW + 135 },
      { id: 2, kind: 'reminder', label: '', firesAt: NOW + 7200 }],
    timers_ringing: '() => window.__ringing || []',
    timers_stop: '(a) => { window.__stopped = a; return 1; }',
  });
  await withPage({ commands, path: '/popup.html', clock: new Date(NOW * 1000) }, async (page) => {
    await page.waitForSelector('.popup-countdown');
    const read = () => page.$$eval('.popup-countdown', (els) => els.map((e) => e.textContent));
    assert.deepEqual(await read(), ['pasta 2m 15s', 'reminder 2h 00m']);
    await page.clock.runFor(2000);
    await page.waitForFunction(() => document.querySelector('.popup-countdown-left').textContent === '2m 13s');

    // Escape with nothing ringing puts her away and stops nothing.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'popup_dismiss'));
    assert.equal(await page.evaluate(() => window.__stopped || null), null);
    await page.evaluate(() => { window.__ringing = [{ id: 3, label: 'eggs', name: 'the eggs timer', firesAt: 1 }]; });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !!window.__stopped);
    assert.deepEqual(await page.evaluate(() => window.__stopped), { by: 'popup escape' });
  });
});

test("a take sent from the strip carries the files he attached on her page; a typed message does not take them", async () => {
  const files = [{ name: 'list.txt', size: 11, text: 'eggs\nbutter' }, { name: 'shelf.png', size: 2048, line: 'a picture he sent: ~/uploads/shelf.png' }];
  const commands = base({
    voice_start: { available: true, listening: true },
    voice_stop: { text: 'add these', seconds: 1, pieces: ['add these'] },
    voice_cancel: null,
    dovrin_ask: { turn_id: 9 },
    page_attachments_take: `() => { const f = window.__files || ${JSON.stringify(files)}; window.__files = []; return f; }`,
  });
  await withPage({ commands, path: '/popup.html' }, async (page, bridge) => {
    await page.waitForSelector('.popup-composer');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'voice_status'));
    await bridge.emit('dovrin://summon', { source: 'voice', accelerator: '', at: NOW });
    await page.waitForFunction(() => document.querySelector('.popup-composer').classList.contains('listening'));
    await bridge.emit('dovrin://dictation-key', null);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dovrin_ask'));
    assert.deepEqual(await called(page, 'dovrin_ask'), [{ prompt:
      'add these\n\nattached file: list.txt (11 B)\n```\neggs\nbutter\n```\n\na picture he sent: ~/uploads/shelf.png' }]);
    assert.equal((await called(page, 'page_attachments_take')).length, 1);
    // Typed and sent with Enter: no take, so her page keeps its files.
    await page.fill('.popup-input', 'and milk');
    await page.press('.popup-input', 'Enter');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'dovrin_ask').length === 2);
    assert.deepEqual((await called(page, 'dovrin_ask'))[1], { prompt: 'and milk' });
    assert.equal((await called(page, 'page_attachments_take')).length, 1);
  });
});
