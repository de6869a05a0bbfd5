// The popup's update row: shown once a version is staged, Restart to update
// through the core (its refusal said in the row), later for this launch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

async function mounted(page) {
  await page.evaluate(async () => {
    const { mountPopupUpdate } = await import('/popup-update.js');
    const host = document.createElement('div');
    host.innerHTML = '<form class="popup-composer"></form>';
    document.body.append(host);
    mountPopupUpdate(host);
  });
}
const rowText = (page) => page.evaluate(() => {
  const row = document.querySelector('.popup-update');
  return row && !row.hidden ? row.querySelector('.popup-update-text').textContent : null;
});

test('a staged version shows above the composer; Restart asks the core and says why it could not', async () => {
  const commands = {
    update_state: { phase: 'ready', available: { version: '2.1.0', bytes: 1 } },
    update_install: '() => { throw new Error("Tamlix can\'t write to /opt, so it can\'t replace itself there."); }',
  };
  await withPage({ commands }, async (page, bridge) => {
    await mounted(page);
    await page.waitForFunction(() => document.querySelector('.popup-update:not([hidden])'));
    assert.equal(await rowText(page), 'Tamlix 2.1.0 is ready');
    assert.ok(await page.evaluate(() => document.querySelector('.popup-update').nextElementSibling.matches('.popup-composer')));
    await page.click('[data-update-restart]');
    await bridge.waitForCall('update_install');
    await page.waitForFunction(() => document.querySelector('.popup-update-text').textContent.startsWith('Tamlix can'));
    assert.equal(await page.evaluate(() => document.querySelector('[data-update-restart]').textContent), 'Restart to update');
  });
});

test('the ready event brings the row; later hides that version until the next launch', async () => {
  const commands = { update_state: { phase: 'idle' } };
  await withPage({ commands }, async (page, bridge) => {
    await mounted(page);
    await bridge.waitForCall('update_state');
    assert.equal(await rowText(page), null);
    await page.waitForFunction(() => true);
    while ((await bridge.listening('tamlix://update-ready')) === 0) await new Promise((r) => setTimeout(r, 20));
    await bridge.emit('tamlix://update-ready', { version: '2.2.0' });
    await page.waitForFunction(() => document.querySelector('.popup-update:not([hidden])'));
    assert.equal(await rowText(page), 'Tamlix 2.2.0 is ready');
    await page.click('[data-update-later]');
    assert.equal(await rowText(page), null);
    await bridge.emit('tamlix://update-ready', { version: '2.2.0' });
    assert.equal(await rowText(page), null);
    await bridge.emit('tamlix://update-ready', { version: '2.3.0' });
    assert.equal(await rowText(page), 'Tamlix 2.3.0 is ready');
  });
});
