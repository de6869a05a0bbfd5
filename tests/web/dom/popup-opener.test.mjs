// The popup called up on his key with nothing to show opens with her line,
// and keeps it into the conversation before his answer goes out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const LINE = { text: 'still thinking about the **lighthouse**?', kind: 'callback', at: 100, id: 'op1', ledger: [] };

async function mounted(page) {
  await page.evaluate(async () => {
    const { mountStrip } = await import('/popup-strip.js');
    const host = document.createElement('div');
    document.body.append(host);
    window.strip = mountStrip(host, { storage: window.localStorage });
  });
}
const shown = (page) => page.evaluate(() => [...document.querySelectorAll('.popup-reply .popup-line')]
  .map((l) => ({ opener: l.dataset.opener === '1', text: l.textContent.trim() })));
const named = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

test('a summon with nothing to show draws her opener and keeps it before his answer', async () => {
  const commands = {
    read_transcript: [],
    curiosity_opener: LINE,
    curiosity_keep_opener: { role: 'dovrin', text: LINE.text },
    dovrin_ask: true,
  };
  await withPage({ commands }, async (page, bridge) => {
    await mounted(page);
    await page.evaluate(() => window.strip.refresh());
    assert.deepEqual(await shown(page), [], 'no line when she simply refreshes');
    assert.equal((await named(bridge, 'curiosity_opener')).length, 0);

    await page.evaluate(() => window.strip.refresh({ summoned: true }));
    assert.deepEqual(await shown(page), [{ opener: true, text: 'still thinking about the lighthouse?' }]);
    assert.deepEqual((await named(bridge, 'curiosity_opener')).map((c) => c.args), [{ summoned: true }]);

    await page.fill('.popup-input', 'yes, the light');
    await page.press('.popup-input', 'Enter');
    await page.waitForFunction(() => document.querySelector('.popup-input').value === '');
    const order = (await bridge.calls()).map((c) => c.cmd).filter((c) => c === 'curiosity_keep_opener' || c === 'dovrin_ask');
    assert.deepEqual(order, ['curiosity_keep_opener', 'dovrin_ask']);
    assert.deepEqual((await named(bridge, 'dovrin_ask'))[0].args, { prompt: 'yes, the light' });

    // A second message answers her, not the opener: it is kept once.
    await page.fill('.popup-input', 'and more');
    await page.press('.popup-input', 'Enter');
    await page.waitForFunction(() => document.querySelector('.popup-input').value === '');
    assert.equal((await named(bridge, 'curiosity_keep_opener')).length, 1);
    assert.equal((await named(bridge, 'dovrin_ask')).length, 2);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('unseen replies win over the opener, and no line (or a refusal) draws nothing', async () => {
  const cases = [
    { what: 'an unseen reply', transcript: [{ id: 'r1', role: 'dovrin', text: 'done.', ts: Math.floor(Date.now() / 1000) }],
      opener: LINE, lines: [{ opener: false, text: 'done.' }], asked: 0 },
    { what: 'no line', transcript: [], opener: null, lines: [], asked: 1 },
    { what: 'a refusal', transcript: [], opener: "() => { throw new Error('no'); }", lines: [], asked: 1 },
  ];
  for (const c of cases) {
    const commands = { read_transcript: c.transcript, curiosity_opener: c.opener, dovrin_ask: true };
    await withPage({ commands }, async (page, bridge) => {
      await mounted(page);
      await page.evaluate(() => window.strip.refresh({ summoned: true }));
      assert.deepEqual(await shown(page), c.lines, c.what);
      assert.equal((await named(bridge, 'curiosity_opener')).length, c.asked, c.what);
      await page.fill('.popup-input', 'hello');
      await page.press('.popup-input', 'Enter');
      await page.waitForFunction(() => document.querySelector('.popup-input').value === '');
      assert.equal((await named(bridge, 'curiosity_keep_opener')).length, 0, c.what);
    });
  }
});

test('a line that comes back after he already wrote is not shown', async () => {
  const commands = {
    read_transcript: [],
    curiosity_opener: `async () => { await new Promise((r) => { window.releaseOpener = r; }); return ${JSON.stringify(LINE)}; }`,
    dovrin_ask: true,
  };
  await withPage({ commands }, async (page, bridge) => {
    await mounted(page);
    await page.evaluate(() => { window.summoning = window.strip.refresh({ summoned: true }); });
    await page.waitForFunction(() => typeof window.releaseOpener === 'function');
    await page.fill('.popup-input', 'never mind');
    await page.press('.popup-input', 'Enter');
    await page.waitForFunction(() => document.querySelector('.popup-input').value === '');
    await page.evaluate(async () => { window.releaseOpener(); await window.summoning; });
    assert.deepEqual(await shown(page), []);
    assert.equal((await named(bridge, 'curiosity_keep_opener')).length, 0);
  });
});
