// Her replies in the popup strip carry the Action Items each added or ticked:
// checkbox and mark only, live through TODO.md, with the way to the main window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, toastSays } from './harness.mjs';

const NOW = Math.floor(Date.now() / 1000);
const ITEMS = [
  { id: 'a-1', text: 'renew the <b>passport</b> before March', checked: false, by: 'dovrin', via: 'report', project: 'home', due: '2027-01-10' },
  { id: 'a-2', text: 'ring the plumber', checked: true, by: 'owner' },
];
const TURNS = [
  { id: 't1', role: 'dovrin', ts: NOW - 20, text: 'Filed the report.\n- renew the <b>passport</b> before March\n- water the plants',
    report_path: '/hq/Log/Reports/r.md', action_items: ['a-1', 'gone-1'], action_items_done: ['a-2', 'gone-2'] },
  { id: 't2', role: 'dovrin', ts: NOW - 10, text: 'Nothing to list.' },
];

async function mounted(page) {
  await page.evaluate(async (items) => {
    window.__items = items;
    const { mountStrip } = await import('/popup-strip.js');
    const host = document.createElement('div');
    document.body.append(host, Object.assign(document.createElement('div'), { id: 'toast' }));
    window.strip = mountStrip(host, { storage: window.localStorage });
    await window.strip.refresh();
  }, ITEMS);
}
const named = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

test('a reply shows its Action Items with checkbox and mark, ticks through TODO.md and follows other windows', async () => {
  const commands = {
    read_transcript: TURNS,
    read_action_items: '() => ({ exists: true, path: "/hq/TODO.md", items: window.__items })',
    action_item_set: '(a) => { window.__items = window.__items.map((i) => i.id === a.id ? { ...i, checked: a.checked } : i); return window.__items.find((i) => i.id === a.id); }',
    open_action_items: '() => { throw new Error("the main window is not open"); }',
    popup_fit: true,
  };
  await withPage({ commands }, async (page, bridge) => {
    await mounted(page);
    const first = '.popup-line[data-id="t1"]';
    await page.waitForSelector(`${first} .action-item[data-ai-row="a-1"]`);
    const seen = await page.evaluate((sel) => {
      const line = document.querySelector(sel);
      const row = line.querySelector('.action-item');
      return {
        text: line.firstElementChild.textContent,
        bullets: [...line.querySelectorAll(':scope > ul li')].map((li) => li.textContent),
        row: row.querySelector('.ai-lead').textContent,
        bold: row.querySelectorAll('b').length,
        mark: row.querySelector('.ai-mark').textContent,
        tip: row.querySelector('.ai-mark').title,
        extras: row.querySelectorAll('.ptag, .ai-due, .ai-controls, .ai-age').length,
        checkedOff: line.querySelector('.ai-checked-off').textContent,
        gone: line.querySelector('.ai-gone').textContent,
        open: line.querySelector('[data-ai-open]').getAttribute('data-ai-open'),
        second: document.querySelector('.popup-line[data-id="t2"] .popup-ai'),
      };
    }, first);
    assert.equal(seen.text, 'Filed the report.');
    assert.deepEqual(seen.bullets, ['water the plants'], 'the bullet her listed item shows is left out of the text');
    assert.equal(seen.row, 'renew the <b>passport</b> before March', 'her words are text, not markup');
    assert.equal(seen.bold, 0);
    assert.equal(seen.mark, 'dovrin');
    assert.equal(seen.tip, 'Dovrin added this from a team\'s report');
    assert.equal(seen.extras, 0, 'the popup row has the checkbox and mark only');
    assert.equal(seen.checkedOff, 'checked off: ring the plumber (1 since cleared)');
    assert.equal(seen.gone, '(1 already cleared or dismissed)');
    assert.equal(seen.open, 'a-1');
    assert.equal(seen.second, null, 'a reply without items draws none');

    // A tick is written and the list read again; the row follows the file.
    await page.check(`${first} input[data-ai-tick="a-1"]`);
    await page.waitForSelector(`${first} .action-item.done[data-ai-row="a-1"]`);
    assert.deepEqual((await named(bridge, 'action_item_set')).map((c) => c.args), [{ id: 'a-1', checked: true }]);

    // Another window unticks it: the change event alone redraws the row.
    await page.evaluate(() => {
      window.__items = window.__items.map((i) => (i.id === 'a-1' ? { ...i, checked: false } : i));
      window.__ipcEmit('dovrin://todo-changed', { reason: 'file', ids: [] });
    });
    await page.waitForSelector(`${first} .action-item:not(.done)[data-ai-row="a-1"]`);

    // Cleared elsewhere: the row goes, the bullet comes back, the count says so.
    await page.evaluate(() => {
      window.__items = window.__items.filter((i) => i.id !== 'a-1');
      window.__ipcEmit('dovrin://todo-changed', { reason: 'clear', ids: ['a-1'] });
    });
    await page.waitForFunction((sel) => !document.querySelector(`${sel} .action-item`), first);
    assert.equal(await page.textContent(`${first} .ai-gone`), '(2 already cleared or dismissed)');
    assert.equal(await page.locator(`${first} > ul li`).count(), 2);

    // The way to the card names what failed when the main window is not there.
    await page.click(`${first} [data-ai-open]`);
    await toastSays(page, 'Could not open Action Items: the main window is not open');
    assert.deepEqual((await named(bridge, 'open_action_items')).map((c) => c.args), [{ id: 'a-2' }]);

    // Put away, a later change draws nothing back.
    await page.evaluate(async () => {
      await window.strip.putAway(false);
      // Heard after the strip's own subscriber, so the strip has had its turn.
      const { onActionItemsChanged } = await import('/action-items.js');
      onActionItemsChanged(() => { window.__heard = true; });
      window.__ipcEmit('dovrin://todo-changed', { reason: 'file', ids: [] });
    });
    await page.waitForFunction(() => window.__heard === true);
    assert.equal(await page.locator('.popup-line').count(), 0);
    assert.deepEqual(bridge.errors(), []);
  });
});
