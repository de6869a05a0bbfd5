// Follow-up controls of a Decision in a real page: the ask button summons the popup
// and never answers; the thread chip opens the conversation, or goes there itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const ID = 'q-20261217T090000Z';

async function mount(page) {
  await page.evaluate(async (id) => {
    document.body.innerHTML = '<div id="root"></div><div id="toast"></div>';
    const m = await import('/ask-followup.js');
    const root = document.getElementById('root');
    root.innerHTML = m.askFollowupHTML(id, 'Ship the garden app? Recommend: yes', { [id]: { messages: 2, answered: false } });
    m.wireAskFollowups(root);
    m.wireAskFollowups(root); // once per element, however often it is asked
  }, ID);
}

test('the ask button summons the popup with the placeholder, and sends nothing', async () => {
  await withPage({ commands: { dovrin_summon: null } }, async (page, bridge) => {
    await mount(page);
    assert.equal(await page.textContent('[data-ask-thread]'), '2 messages');
    await page.click('[data-ask-followup]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'dovrin_summon'));
    const calls = (await bridge.calls()).filter((c) => c.cmd !== 'dovrin_summon');
    assert.deepEqual(calls, []);
    const summons = (await bridge.calls()).filter((c) => c.cmd === 'dovrin_summon');
    assert.equal(summons.length, 1);
    assert.deepEqual(summons[0].args, { askId: ID, placeholder: 'ask about: Ship the garden app?' });
  });
});

test('a failed summon toasts; a failed thread opening goes to the route itself', async () => {
  await withPage({ commands: { dovrin_summon: '() => { throw new Error("the popup is not open"); }', open_ask_thread: '() => { throw new Error("no main window"); }' } }, async (page) => {
    await mount(page);
    await page.click('[data-ask-followup]');
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await page.textContent('#toast'), 'Could not open Dovrin: the popup is not open');
    await page.click('[data-ask-thread]');
    await page.waitForFunction((id) => location.hash === `#/dovrin/ask/${id}`, ID);
  });
});

test('thread lines and asks changes reach their handlers', async () => {
  await withPage({}, async (page, bridge) => {
    await page.evaluate(async () => {
      const m = await import('/ask-followup.js');
      window.__seen = [];
      m.onThreadLine((id) => window.__seen.push(['line', id]));
      m.onAsksChanged((p) => window.__seen.push(['asks', p.reason]));
    });
    await bridge.emit('dovrin://transcript-appended', { turn: { ask_id: ID, text: 'hi' } });
    await bridge.emit('dovrin://transcript-appended', { turn: { text: 'no ask' } });
    await bridge.emit('dovrin://transcript-appended', { turn: { ask_id: 'bad id' } });
    await bridge.emit('dovrin://asks-changed', { reason: 'answer', ids: [ID] });
    assert.deepEqual(await page.evaluate(() => window.__seen), [['line', ID], ['asks', 'answer']]);
  });
});
