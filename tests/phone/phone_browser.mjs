// Headless Chromium through playwright-core for the phone's pages, with a
// home of its own: runs `look` with a new page and the list its errors go to
// (a refusal by the link's content security policy among them); console
// errors that `ignored` matches are left out.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function withPhoneBrowser(look, ignored = null) {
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
    page.on('console', (m) => {
      if (m.type() === 'error' && !(ignored && ignored.test(m.text()))) errors.push(m.text());
    });
    page.on('pageerror', (e) => errors.push(String(e)));
    return await look(page, errors);
  } finally {
    await browser.close();
    rmSync(home, { recursive: true, force: true });
  }
}
