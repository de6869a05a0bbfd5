// Opens the phone's page at the link address given, in headless Chromium
// through playwright-core, sends one message from the composer and prints
// what it saw as JSON: the lines drawn, the page's errors (a refusal by the
// link's content security policy among them) and the composer's error.
import { withPhoneBrowser } from './phone_browser.mjs';

const [url, message] = process.argv.slice(2);
await withPhoneBrowser(async (page, errors) => {
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll('#lines .line').length >= 2, null, { timeout: 60000 });
  const lines = await page.$$eval('#lines .line', (nodes) => nodes.map((n) => ({ role: n.className, text: n.textContent })));
  await page.fill('#prompt', message);
  await page.click('#send');
  await page.waitForFunction(() => document.getElementById('prompt').value === ''
    || !document.getElementById('send-error').hidden, null, { timeout: 60000 });
  const sendError = await page.$eval('#send-error', (n) => (n.hidden ? '' : n.textContent));
  console.log(JSON.stringify({ lines, errors, sendError }));
});
