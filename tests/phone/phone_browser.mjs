// Headless Chromium (Debian's) through playwright-core for the phone's
// pages, as the phone's browser: a home and a profile of its own made fresh
// for each run, nothing of its own sent anywhere (no background networking,
// sync, component updates or pings), the sandbox off only where Chromium
// cannot keep one (run as root). Runs `look` with a new page and the list
// its errors go to (a refusal by the link's content security policy among
// them); console errors that `ignored` matches are left out. `options`:
// `permissions` to grant the page (for notifications), `init` a script the
// page runs before its own.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const QUIET = [
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-default-apps',
  '--disable-domain-reliability', '--disable-client-side-phishing-detection', '--disable-breakpad', '--no-pings',
  '--no-first-run', '--no-default-browser-check', '--disable-gpu', '--metrics-recording-only',
];

export async function withPhoneBrowser(look, ignored = null, options = {}) {
  const prefix = process.env.TAMLIX_WEB_TEST_PREFIX;
  const { chromium } = createRequire(join(prefix, 'package.json'))('playwright-core');
  const home = mkdtempSync(join(tmpdir(), 'tamlix-phone-page-'));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'c'), XDG_CACHE_HOME: join(home, 'k') };
  const args = [...QUIET];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(join(home, 'profile'), {
    executablePath: process.env.TAMLIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    env,
    args,
    viewport: { width: 390, height: 844 },
  });
  const errors = [];
  try {
    if (options.permissions) await context.grantPermissions(options.permissions);
    if (options.init) await context.addInitScript(options.init);
    const page = context.pages()[0] || await context.newPage();
    page.on('console', (m) => {
      if (m.type() === 'error' && !(ignored && ignored.test(m.text()))) errors.push(m.text());
    });
    page.on('pageerror', (e) => errors.push(String(e)));
    return await look(page, errors, context);
  } finally {
    await context.close();
    rmSync(home, { recursive: true, force: true });
  }
}
