// The sign-in module in a real page: rows and the banner from the core's
// snapshot, replaced whole by each auth-changed event, its buttons handled
// wherever they are drawn, the code box kept across repaints, and the
// installer run only after the owner confirmed what came back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const row = (provider, extra = {}) => ({
  provider, enabled: true, installed: true, binary: `/usr/bin/${provider}`, auth: 'signed-out', method: null, account: null,
  signInKinds: [], wired: true, checkedAt: 5, stale: false, refusedAt: null, detail: null, installHint: null,
  canInstall: false, installing: false, signIn: 'terminal', signInCommand: `${provider} login`, signOut: true, ...extra,
});
const snapshot = (extra = {}) => ({
  providers: [row('viviro'), row('codex', { enabled: false }), row('gemini', { enabled: false })],
  order: ['viviro'], crossover: 'ask', primary: 'viviro', primaryReady: false,
  banner: { provider: 'viviro', state: 'signed-out', text: 'viviro is signed out, so nothing ran — press Sign in <now>.', ask: true },
  pausedReason: 'paused — viviro signed out', signIn: null, checking: false, ...extra,
});

async function load(page) {
  await page.evaluate(async () => {
    document.body.innerHTML = '<div id="toast"></div><div id="rows"></div><div id="banner"></div>';
    const auth = await import('/auth.js');
    window.__auth = auth;
    auth.startAuth();
    auth.mountAuthView(document.getElementById('rows'),
      (s) => auth.providerListHTML(s) + auth.orderLineHTML(s) + auth.sandboxLineHTML(s));
    auth.mountAuthView(document.getElementById('banner'), (s) => auth.bannerHTML(s, { onlyAsk: true }));
  });
}

test('while the brains run without their sandbox the rows say so, as text', async () => {
  const said = 'Brains run without their sandbox on this computer: bubblewrap cannot make its namespaces here (<b>no</b>).';
  for (const [snap, shown] of [[snapshot({ sandbox: said }), said], [snapshot(), null]]) {
    await withPage({ commands: { auth_status: snap } }, async (page) => {
      await load(page);
      await page.waitForSelector('.auth-row[data-provider="viviro"]');
      const line = await page.$$eval('#rows .auth-sandbox', (ps) => ps.map((p) => p.textContent));
      assert.deepEqual(line, shown === null ? [] : [shown]);
      assert.equal(await page.$$eval('#rows .auth-sandbox b', (bs) => bs.length), 0);
    });
  }
});

test('a brain not found says how to install it, with the folders looked in folded under one line', async () => {
  const folders = ['/h/.local/bin', '/usr/local/bin', '/h/.npm-global/bin', '/usr/bin'];
  const missing = (p) => row(p, { installed: false, binary: null, auth: 'unknown', signOut: false,
    detail: `no ${p} on PATH or in ${folders.join(', ')}`, installHint: `Install ${p}, then press Check again.` });
  await withPage({ commands: { auth_status: snapshot({ providers: [row('viviro', { auth: 'signed-in' }), missing('codex'), missing('agy')] }) } }, async (page) => {
    await load(page);
    await page.waitForSelector('.auth-row[data-provider="codex"]');
    const shown = await page.$eval('.auth-row[data-provider="codex"]', (r) => r.innerText);
    assert.match(shown, /^Codex\s+not installed/);
    assert.match(shown, /Install codex, then press Check again\./);
    assert.match(shown, /Not found on PATH or in 4 other folders/);
    assert.ok(!shown.includes('/usr/local/bin'), `the searched folders are printed: ${shown}`);
    // Named two words apart, wherever the row is drawn.
    assert.match(await page.textContent('.auth-row[data-provider="codex"] .auth-row-head'), /^Codex not installed /);
    await page.click('.auth-row[data-provider="codex"] .auth-looked summary');
    assert.deepEqual(await page.$$eval('.auth-row[data-provider="codex"] .auth-folders li', (ls) => ls.map((l) => l.textContent)), folders);
  });
});

test('rows and the banner come from the snapshot, and each event replaces it whole', async () => {
  await withPage({ commands: { auth_status: snapshot() } }, async (page, bridge) => {
    await load(page);
    await page.waitForSelector('.auth-row[data-provider="viviro"]');
    assert.equal(await page.textContent('.auth-banner-text'), 'viviro is signed out, so nothing ran — press Sign in <now>.');
    assert.equal(await page.textContent('.auth-decision'), 'Decision');
    // Drawn with the window's sheet, its buttons stand apart instead of touching.
    await page.evaluate(() => new Promise((loaded, failed) => document.head.append(Object.assign(
      document.createElement('link'), { rel: 'stylesheet', href: '/theme.css', onload: loaded, onerror: failed }))));
    const [signIn, check] = await page.$$eval('.auth-banner-actions button', (bs) => bs.map((b) => b.getBoundingClientRect().toJSON()));
    assert.ok(check.left - signIn.right >= 4, `the banner's buttons are ${check.left - signIn.right}px apart`);
    assert.equal(await page.textContent('.auth-order'), 'Order: viviro · when one can\'t answer: ask');
    assert.deepEqual(await page.evaluate(() => window.__auth.brainPause(window.__auth.authSnapshot())),
      { text: 'paused — viviro signed out', provider: 'viviro', canSignIn: true, paste: null });
    const signedIn = snapshot({ banner: null, pausedReason: null, primaryReady: true,
      providers: [row('viviro', { auth: 'signed-in', account: { email: 'ann@example.com', org: null, kind: 'personal', label: 'Viviro Pro' } })] });
    await bridge.emit('dovrin://auth-changed', { reason: 'probe', ...signedIn });
    await page.waitForFunction(() => document.getElementById('banner').hidden);
    assert.equal(await page.textContent('.auth-state'), 'signed in · ann@example.com');
    assert.equal(await page.evaluate(() => window.__auth.brainPause(window.__auth.authSnapshot())), null);
    assert.equal(await page.$('button[data-auth-action="sign-out"]') !== null, true);
  });
});

test('Sign in starts the provider\'s sign-in and the code box survives a repaint and sends its code', async () => {
  const pending = { provider: 'viviro', startedAt: 9, mode: 'browser', stage: 'waiting-for-code', url: 'https://vorazo.vi/oauth' };
  const commands = {
    auth_status: snapshot(),
    auth_sign_in: { kind: 'browser', provider: 'viviro', command: 'viviro auth login' },
    auth_sign_in_code: '(a) => { if (a.code !== "abc123DEF456") throw "That doesn\'t look like the whole code."; return null; }',
  };
  await withPage({ commands }, async (page, bridge) => {
    await load(page);
    await page.click('.auth-row[data-provider="viviro"] button[data-auth-action="sign-in"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'auth_sign_in'));
    await bridge.emit('dovrin://auth-changed', { reason: 'sign-in-started', ...snapshot({ signIn: pending }) });
    await page.waitForSelector('.auth-row .auth-code-box');
    await page.fill('.auth-row .auth-code-box', 'abc');
    await bridge.emit('dovrin://auth-changed', { reason: 'sign-in-progress', ...snapshot({ signIn: pending, checking: true }) });
    await page.waitForFunction(() => document.querySelector('.auth-row .auth-code-box').value === 'abc');
    await page.fill('.auth-row .auth-code-box', 'wrong-one');
    await page.press('.auth-row .auth-code-box', 'Enter');
    await page.waitForSelector('.auth-row .auth-code-error:not([hidden])');
    assert.equal(await page.textContent('.auth-row .auth-code-error'), "That doesn't look like the whole code.");
    await page.fill('.auth-row .auth-code-box', 'abc123DEF456');
    await page.press('.auth-row .auth-code-box', 'Enter');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'auth_sign_in_code').length === 2);
    assert.equal(await page.$$eval('.auth-row button[data-auth-action]', (bs) => bs.map((b) => b.textContent)).then((l) => l.includes('Cancel sign-in')), true);
  });
});

test('Install shows what came back and runs it only on Run installer', async () => {
  const missing = snapshot({ providers: [row('viviro', { installed: false, canInstall: true, auth: 'unknown', installHint: 'Press Install Viviro.' })],
    banner: { provider: 'viviro', state: 'not-installed', text: 'Viviro Code isn\'t on this computer yet.', ask: false } });
  const commands = {
    auth_status: missing,
    auth_install: `(a) => a.confirm ? ${JSON.stringify(snapshot({ banner: null }))}
      : { kind: 'confirm', address: 'https://vorazo.vi/install.sh', size: 120, sha256: 'ab'.repeat(32), firstLines: ['#!/bin/bash', 'echo <hi>'] }`,
  };
  await withPage({ commands }, async (page) => {
    await load(page);
    await page.click('.auth-row button[data-auth-action="install"]');
    await page.waitForSelector('dialog.auth-confirm[open]');
    assert.match(await page.textContent('dialog.auth-confirm'), /From https:\/\/vorazo\.vi\/install\.sh, 120 bytes\./);
    assert.equal(await page.textContent('.auth-confirm-code'), '#!/bin/bash\necho <hi>');
    await page.click('dialog.auth-confirm button[data-answer="no"]');
    await page.waitForSelector('dialog.auth-confirm', { state: 'detached' });
    assert.equal((await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'auth_install'))).length, 1);
    await page.click('.auth-row button[data-auth-action="install"]');
    await page.click('dialog.auth-confirm button[data-answer="yes"]');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'auth_install').length === 3);
    const last = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'auth_install').pop().args);
    assert.deepEqual(last, { provider: 'viviro', confirm: 'ab'.repeat(32) });
    await page.waitForFunction(() => /is installed/.test(document.getElementById('toast').textContent));
  });
});
