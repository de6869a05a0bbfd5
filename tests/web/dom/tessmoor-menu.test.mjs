// The drawer's keeper menu in a real page: each switch sends its own command
// with the opposite of what the view says, and the menu is drawn again with
// the new value; a refused switch is said and the value stays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const VIEW = { installed: true, auto: true, offer: true, generate: false, never: false, logins: [], error: null };

async function openMenu(page) {
  await page.evaluate(async () => {
    document.body.innerHTML = '<button id="ext" type="button">ext</button><div id="toast"></div>';
    const m = await import('/browser-tessmoor.js');
    window.__menu = m.wireTessmoor(document.getElementById('ext'), { page: () => 'https://example.com/login' });
    await window.__menu.open();
  });
  await page.waitForSelector('.tessmoor-menu [data-act="auto"]');
}

const checked = (page, act) => page.getAttribute(`.tessmoor-menu [data-act="${act}"]`, 'aria-checked');

test('Sign in by itself and Offer strong passwords each send their command with the opposite value', async () => {
  const commands = { tessmoor_page: VIEW, tessmoor_set_auto: null, tessmoor_set_generate: null, tessmoor_set_offer: null };
  await withPage({ commands }, async (page, bridge) => {
    await openMenu(page);
    assert.equal(await checked(page, 'auto'), 'true');
    assert.equal(await checked(page, 'generate'), 'false');
    await page.click('.tessmoor-menu [data-act="auto"]');
    await bridge.waitForCall('tessmoor_set_auto');
    await page.waitForFunction(() => document.querySelector('.tessmoor-menu [data-act="auto"]').getAttribute('aria-checked') === 'false');
    await page.click('.tessmoor-menu [data-act="generate"]');
    await bridge.waitForCall('tessmoor_set_generate');
    await page.waitForFunction(() => document.querySelector('.tessmoor-menu [data-act="generate"]').getAttribute('aria-checked') === 'true');
    const sent = (await bridge.calls()).filter((c) => c.cmd.startsWith('tessmoor_set_')).map((c) => [c.cmd, c.args]);
    assert.deepEqual(sent, [['tessmoor_set_auto', { on: false }], ['tessmoor_set_generate', { on: true }]]);
  });
});

test('a refused switch is said as a toast and the menu keeps the old value', async () => {
  const commands = { tessmoor_page: VIEW, tessmoor_set_auto: '() => { throw new Error("the keeper settings are not writable"); }' };
  await withPage({ commands }, async (page, bridge) => {
    await openMenu(page);
    await page.click('.tessmoor-menu [data-act="auto"]');
    await bridge.waitForCall('tessmoor_set_auto');
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes('not writable'));
    assert.equal(await page.textContent('#toast'), 'tessmoor: the keeper settings are not writable');
    assert.equal(await checked(page, 'auto'), 'true');
  });
});
