// Opens the phone's Submit sheet at the grant address given, in headless
// Chromium: waits for the computer's sheet script to show its answer,
// presses its button, and prints what it saw as JSON: the sheet's error
// line, the page's words after the sheet closed and the page's errors.
import { withPhoneBrowser } from './phone_browser.mjs';

const [url] = process.argv.slice(2);
// A refused call's failed load is the sheet's answer, not a fault of the page.
await withPhoneBrowser(async (page, errors) => {
  await page.goto(url);
  await page.waitForSelector('.submit-shade .submit-error', { timeout: 60000 });
  const sheetError = await page.$eval('.submit-shade .submit-error', (n) => n.textContent);
  await page.click('.submit-shade [data-sheet="close"]');
  await page.waitForFunction(() => !document.getElementById('after').hidden, null, { timeout: 60000 });
  const after = await page.$eval('#say', (n) => n.textContent);
  console.log(JSON.stringify({ sheetError, after, errors }));
}, /^Failed to load resource: the server responded with a status of 409/);
