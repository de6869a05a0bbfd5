// Opens the phone's Submit sheet at the grant address given, in headless
// Chromium through playwright-core: waits for the computer's sheet script to
// show its answer, presses its button, and prints what it saw as JSON: the
// sheet's error line, the page's words after the sheet closed and the page's
// errors (a refusal by the link's content security policy among them).
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [url] = process.argv.slice(2);
const prefix = process.env.TAMLIX_WEB_TEST_PREFIX;
const { chromium } = createRequire(join(prefix, 'package.json'))('playwright-core');
const home = mkdtempSync(join(tmpdir(), 'tamlix-submit-page-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'c'), XDG_CACHE_HOME: join(home, 'k') };
const browser = await chromium.launch({
  executablePath: process.env.TAMLIX_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  env,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
});
const errors = [];
try {
  const page = await browser.newPage();
  // A refused call's failed load is the sheet's answer, not a fault of the page.
  page.on('console', (m) => {
    if (m.type() === 'error' && !/^Failed to load resource: the server responded with a status of 409/.test(m.text())) errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('.submit-shade .submit-error', { timeout: 60000 });
  const sheetError = await page.$eval('.submit-shade .submit-error', (n) => n.textContent);
  await page.click('.submit-shade [data-sheet="close"]');
  await page.waitForFunction(() => !document.getElementById('after').hidden, null, { timeout: 60000 });
  const after = await page.$eval('#say', (n) => n.textContent);
  console.log(JSON.stringify({ sheetError, after, errors }));
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}
