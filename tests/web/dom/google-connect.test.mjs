// Settings → Google in a real page with stand-in commands: the slow check
// waits until the pane shows, draws the three rows, runs again on Check again
// and when the owner comes back after Connect….
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const STATUS = {
  services: [{ key: 'gmail', name: 'Gmail', state: 'connected' },
    { key: 'calendar', name: 'Google Calendar', state: 'needs_auth' },
    { key: 'drive', name: 'Google Drive', state: 'missing' }],
  viviro_ai: true, at: 1, error: null,
};

const checks = async (bridge) => (await bridge.calls()).filter((c) => c.cmd === 'google_connect_status').map((c) => c.args.force);

test('the check waits for the pane, then Check again and Connect… ask afresh', async () => {
  // The stand-in notes whether the pane was hidden when it was asked.
  const status = `() => { (window.__askedHidden ||= []).push(document.getElementById('settings-google').hidden);
    return ${JSON.stringify(STATUS)}; }`;
  await withPage({ commands: { google_connect_status: status, google_connect_open: null } }, async (page, bridge) => {
    await page.evaluate(async () => {
      const m = await import('/google-connect.js');
      const pane = document.createElement('section');
      pane.className = 'settings-group';
      pane.id = 'settings-google';
      pane.hidden = true;
      pane.innerHTML = m.googleSectionHTML();
      document.body.append(pane);
      m.wireGoogle(document.body);
    });
    await page.evaluate(() => { document.getElementById('settings-google').hidden = false; });
    await page.waitForSelector('[data-google="drive"]');
    assert.equal(await page.textContent('[data-google="gmail"] .google-state'), 'Connected');
    assert.equal(await page.textContent('[data-google="calendar"] .google-state'), "Added, but its Google sign-in isn't finished");
    assert.equal(await page.textContent('[data-google="drive"] .google-state'), 'Not connected');
    assert.deepEqual(await checks(bridge), [false]);
    assert.deepEqual(await page.evaluate(() => window.__askedHidden), [false], 'nothing is asked while the pane is hidden');

    await page.click('#googleCheck');
    await page.waitForFunction(() => !document.querySelector('#googleBody').textContent.includes('Checking'));
    await page.click('#googleConnect');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'google_connect_open'));
    await bridge.setCommand('google_connect_status', { ...STATUS, services: [], viviro_ai: false, error: "Viviro Code isn't installed on this computer" });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector('.google-error');
    assert.equal(await page.textContent('.google-error'), "The check didn't work: Viviro Code isn't installed on this computer");
    assert.deepEqual(await checks(bridge), [false, true, true]);
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'google_connect_open').length, 1);
    // Another focus without Connect… asks nothing more: the next check is Check again's.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.click('#googleCheck');
    await page.waitForFunction(() => !document.querySelector('#googleBody').textContent.includes('Checking'));
    assert.deepEqual(await checks(bridge), [false, true, true, true]);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a Connect… that fails while the check still runs keeps its sentence over the check\'s answer', async () => {
  // The check ends with its own error in its answer, or fails outright.
  const slow = `() => new Promise((resolve, reject) => { window.__endCheck = (fails) => (fails
    ? reject("the brain's servers did not start")
    : resolve(${JSON.stringify({ ...STATUS, services: [], viviro_ai: false, error: "Viviro Code isn't installed on this computer" })})); })`;
  const refused = `() => { throw "Tamlix couldn't open your browser. Open the page in it yourself to connect Google."; }`;
  for (const fails of [false, true]) {
    await withPage({ commands: { google_connect_status: slow, google_connect_open: refused } }, async (page) => {
      await page.evaluate(async () => {
        const m = await import('/google-connect.js');
        document.body.innerHTML = m.googleSectionHTML();
        m.wireGoogle(document.body);
      });
      await page.waitForFunction(() => typeof window.__endCheck === 'function');
      await page.click('#googleConnect');
      await page.waitForSelector('.google-error');
      await page.evaluate((f) => window.__endCheck(f), fails);
      await page.waitForFunction(() => !document.querySelector('#googleBody').textContent.includes('Checking'));
      assert.equal(await page.textContent('.google-error'),
        "Tamlix couldn't open your browser. Open the page in it yourself to connect Google.", `the check fails: ${fails}`);
    });
  }
});
