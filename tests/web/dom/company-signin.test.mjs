// The company sign-in sheet a company app's sign-in brings up, in the main
// window's real page: the event opens it, Sign in signs the owner in to the
// company, Cancel and Escape drop what waited, and the other ways in open the
// store's sign-in page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mainPageCommands } from './harness.mjs';

const EVENT = 'dovrin://company-link-signin';

function commands(extra = {}) {
  return mainPageCommands({
    get_settings: { hq_root: '/hq', theme: 'dark', style: 'glass', name_overrides: {}, pinned_apps: [] },
    stores_get: { companies: [] },
    company_link_cancel: null,
    stores_open_company_signin: null,
    // The first try is refused as the store refuses a wrong password; the
    // second waits until the test lets it answer.
    stores_sign_in: `async (a) => {
      window.__signIns = (window.__signIns || 0) + 1;
      if (window.__signIns === 1) throw "that email and password don't match an account for this store";
      await new Promise((ok) => { window.__answerSignIn = ok; });
      return { companies: [{ org: a.org, name: 'Acme' }] };
    }`,
    ...extra,
  });
}

async function opened(page, bridge) {
  await page.goto(bridge.url('/index.html'));
  await page.waitForFunction(() => window.__zorvBootStep === 'setup' && document.querySelector('#navTop .item'));
  await page.waitForFunction(() => document.querySelector('#view').children.length > 0);
}

const sheetText = (page) => page.$eval('.company-signin-sheet', (e) => ({
  title: e.querySelector('h3').textContent,
  note: e.querySelector('.signin-note').textContent,
  first: e.querySelector('.signin-first')?.textContent ?? null,
  ways: [...e.querySelectorAll('.signin-way')].map((a) => a.textContent),
  password: e.querySelector('.signin-password').textContent,
}));

const called = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

test('the event opens the sheet; a refused sign-in clears the password, a good one closes it with its note', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await opened(page, bridge);
    // A payload that names no company is passed over.
    await bridge.emit(EVENT, { org: 'Not An Org', name: 'x', sign_in: 'email', app: 'Notes' });
    await bridge.emit(EVENT, { org: 'acme', name: '<b id=pwn>Acme</b>', sign_in: 'email', app: 'Pad' });
    await page.waitForSelector('.company-signin-sheet');
    // A second request replaces the first sheet.
    await bridge.emit(EVENT, { org: 'acme', name: 'Acme', sign_in: 'google', app: 'Notes' });
    await page.waitForFunction(() => document.querySelector('.company-signin-sheet h3')?.textContent === 'Sign in to Acme');
    assert.equal(await page.$$eval('.company-signin-sheet', (l) => l.length), 1);
    assert.equal(await page.evaluate(() => !document.getElementById('pwn')), true);
    assert.deepEqual(await sheetText(page), {
      title: 'Sign in to Acme',
      note: 'Notes uses Acme. Sign in once here and every Acme app signs in with it. '
        + 'Use your work email and your password, or a code from the store.',
      first: 'Sign in with Google',
      ways: ['Get a code', 'Sign in with Microsoft'],
      password: 'Password or code',
    });

    await page.fill('.signin-email', 'me@acme.example');
    await page.fill('.signin-password input', 'wrong');
    await page.click('.signin-go');
    await page.waitForFunction(() => !document.querySelector('.signin-error').hidden);
    assert.equal(await page.textContent('.signin-error'), "that email and password don't match an account for this store");
    assert.equal(await page.inputValue('.signin-password input'), '');
    assert.equal(await page.inputValue('.signin-email'), 'me@acme.example');

    await page.fill('.signin-password input', 'right');
    await page.evaluate(() => {
      window.__storesChanged = 0;
      document.addEventListener('tamlix-stores-changed', () => { window.__storesChanged++; });
    });
    await page.click('.signin-go');
    await page.waitForFunction(() => typeof window.__answerSignIn === 'function');
    assert.equal(await page.textContent('.signin-go'), 'Signing in\u2026');
    assert.equal(await page.$eval('.signin-go', (b) => b.disabled), true);
    await page.evaluate(() => window.__answerSignIn());
    await page.waitForFunction(() => !document.querySelector('.company-signin-shade'));
    await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'Signed in to Acme. Notes is signed in too.');
    assert.equal(await page.evaluate(() => window.__storesChanged), 1);
    const tries = await called(bridge, 'stores_sign_in');
    assert.deepEqual(tries.map((c) => c.args), [
      { address: null, org: 'acme', email: 'me@acme.example', password: 'wrong' },
      { address: null, org: 'acme', email: 'me@acme.example', password: 'right' },
    ]);
    assert.deepEqual(await called(bridge, 'company_link_cancel'), []);
  });
});

test('Cancel and Escape drop what waited; the other ways in open the store\'s sign-in page', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await opened(page, bridge);
    await bridge.emit(EVENT, { org: 'acme', name: '', sign_in: 'email', app: '' });
    await page.waitForSelector('.company-signin-sheet');
    const facts = await sheetText(page);
    assert.equal(facts.title, 'Sign in to acme', 'an empty name shows the org');
    assert.match(facts.note, /^An app uses acme\./);
    assert.equal(facts.first, null, 'the email way has no button of its own');
    assert.deepEqual(facts.ways, ['Get a code', 'Sign in with Google', 'Sign in with Microsoft']);
    await page.click('.signin-way >> text=Sign in with Microsoft');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'stores_open_company_signin'));
    assert.deepEqual((await called(bridge, 'stores_open_company_signin'))[0].args, { org: 'acme', address: null });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.company-signin-shade'));
    assert.equal((await called(bridge, 'company_link_cancel')).length, 1);

    await bridge.emit(EVENT, { org: 'acme', name: 'Acme', sign_in: 'microsoft', app: 'Pad' });
    await page.waitForSelector('.company-signin-sheet');
    assert.equal((await sheetText(page)).first, 'Sign in with Microsoft');
    await page.click('.company-signin-sheet .sheet-foot >> text=Cancel');
    await page.waitForFunction(() => !document.querySelector('.company-signin-shade'));
    assert.equal((await called(bridge, 'company_link_cancel')).length, 2);
    assert.deepEqual(await called(bridge, 'stores_sign_in'), []);
  });
});
