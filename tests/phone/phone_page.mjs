// Opens the phone's page at the link address given, in headless Chromium
// through playwright-core, sends one message from the composer and prints
// what it saw as JSON: the lines drawn, the page's errors (a refusal by the
// link's content security policy among them) and the composer's error.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [url, message] = process.argv.slice(2);
const prefix = process.env.TAMLIX_WEB_TEST_PREFIX;
const { chromium } = createRequire(join(prefix, 'package.json'))('playwright-core');
const home = mkdtempSync(join(tmpdir(), 'tamlix-phone-page-'));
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
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll('#lines .line').length >= 2, null, { timeout: 60000 });
  const lines = await page.$$eval('#lines .line', (nodes) => nodes.map((n) => ({ role: n.className, text: n.textContent })));
  await page.fill('#prompt', message);
  await page.click('#send');
  await page.waitForFunction(() => document.getElementById('prompt').value === ''
    || !document.getElementById('send-error').hidden, null, { timeout: 60000 });
  const sendError = await page.$eval('#send-error', (n) => (n.hidden ? '' : n.textContent));
  console.log(JSON.stringify({ lines, errors, sendError }));
} finally {
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}
