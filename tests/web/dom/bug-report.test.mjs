// The Report a bug sheet in a real page with stand-in commands: the contact
// filled from the account, the review showing the exact body, a Send that
// fails offering Save, and Save showing where the file went.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const BODY = '{\n  "format": "tamlix.bug/1",\n  "id": "bug-20261228T100000-0a1b2c3d4e5f",\n  "description": "it <b>broke</b>"\n}';
const commands = {
  bug_report_contact: "() => 'ana@example.com'",
  bug_report_preview: `(a) => a.description.trim() === '' ? (() => { throw new Error('say what happened first'); })()
    : { id: 'bug-20261228T100000-0a1b2c3d4e5f', body: ${JSON.stringify(BODY)}, endpoint: 'https://bugs.tamlix.app/v1/report',
        log_bytes: a.includeLogs ? 120 : 0 }`,
  bug_report_send: "() => { throw new Error('the inbox answered 503'); }",
  bug_report_save: "() => '/home/ana/Downloads/Tamlix bug report 2026-12-28.json'",
};

test('the owner reviews the exact report, and a failed Send leaves Save', async () => {
  await withPage({ commands }, async (page, bridge) => {
    await page.evaluate(() => import('/bug-report.js').then((m) => m.openBugReport()));
    await page.waitForFunction(() => document.querySelector('.bug-contact').value === 'ana@example.com');
    await page.click('[data-bug-act="review"]');
    await page.waitForSelector('.bug-error');
    assert.equal(await page.textContent('.bug-error'), 'say what happened first');

    await page.fill('.bug-words', 'it <b>broke</b>');
    await page.fill('.bug-contact', '  ');
    await page.click('[data-bug-act="review"]');
    await page.waitForSelector('.bug-body');
    assert.equal(await page.textContent('.bug-body'), BODY, 'the body is shown as it is posted, markup as text');
    assert.match(await page.textContent('.share-sub'), /https:\/\/bugs\.tamlix\.app\/v1\/report\. It carries 120 bytes/);
    const asked = (await bridge.calls()).filter((c) => c.cmd === 'bug_report_preview').pop();
    assert.deepEqual(asked.args, { description: 'it <b>broke</b>', contact: null, includeLogs: true });

    await page.click('[data-bug-act="send"]');
    await page.waitForSelector('.bug-error');
    assert.equal(await page.textContent('.bug-error'), 'the inbox answered 503');
    assert.equal(await page.$('[data-bug-act="send"]'), null, 'after a failed Send the sheet offers Save');
    await page.click('[data-bug-act="save"]');
    await page.waitForSelector('.bug-done');
    assert.equal(await page.textContent('.bug-done'),
      'Saved as /home/ana/Downloads/Tamlix bug report 2026-12-28.json. Mail it to the Tamlix team when you can.');
    const ids = (await bridge.calls()).filter((c) => c.cmd === 'bug_report_send' || c.cmd === 'bug_report_save')
      .map((c) => c.args.id);
    assert.deepEqual(ids, ['bug-20261228T100000-0a1b2c3d4e5f', 'bug-20261228T100000-0a1b2c3d4e5f']);
    await page.click('[data-bug-act="close"]');
    await page.waitForFunction(() => !document.querySelector('.bug-shade'));
    assert.deepEqual(bridge.errors(), []);
    assert.deepEqual(bridge.missing(), []);
  });
});

test('Send that goes through thanks the owner with the id', async () => {
  await withPage({ commands: { ...commands, bug_report_send: '(a) => a.id' } }, async (page) => {
    await page.evaluate(() => import('/bug-report.js').then((m) => m.openBugReport()));
    await page.fill('.bug-words', 'the export stops');
    await page.click('.bug-logs-box');
    await page.click('[data-bug-act="review"]');
    await page.waitForSelector('.bug-body');
    assert.match(await page.textContent('.share-sub'), /It carries no log\./);
    await page.click('[data-bug-act="send"]');
    await page.waitForSelector('.bug-done');
    assert.equal(await page.textContent('.bug-done'), 'Sent to the Tamlix team as bug-20261228T100000-0a1b2c3d4e5f. Thank you.');
  });
});
