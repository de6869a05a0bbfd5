// Company stores in a real page: Settings → Apps & stores in a work build adds
// a store by its address or signs in at a pasted sign-in address, signs in
// again and signs in to a suggested store by org, and offers its admins
// Manage people and the Review console; a company's own page offers them too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const EVIL = '<img src=x onerror="window.__pwned=1">';

const reply = (over = {}) => ({
  work_build: true, suggested: [{ org: 'globex', name: 'Globex', sign_in: 'email', managed: true },
    { org: 'initech', name: 'Initech', sign_in: 'google', managed: false }],
  store_url: null, folder: null, built_in: null,
  companies: [{ org: 'acme', name: `Acme ${EVIL}`, address: 'acme.example', can_sign_in: true, email: 'me@acme.example' }],
  pick: 'store', ...over,
});

function commands(extra = {}) {
  return {
    stores_get: reply(),
    stores_company_me: '(a) => ({ org: a.org, email: "me@acme.example", admin: a.org === "acme", console: false })',
    stores_sign_in: `(a) => { if (a.password === 'wrong') throw new Error("that email and password didn't sign you in");
      return ${JSON.stringify(reply({ suggested: [], companies: [{ org: 'acme', name: 'Acme', address: 'acme.example', can_sign_in: true },
        { org: 'globex', name: 'Globex', address: 'globex.example', can_sign_in: true }] }))}; }`,
    stores_add_company: `() => (${JSON.stringify(reply({ companies: [{ org: 'acme', name: 'Acme', address: 'acme.example', can_sign_in: false },
      { org: 'hooli', name: 'Hooli', address: 'hooli.example', can_sign_in: false }] }))})`,
    stores_open_company_signin: null,
    stores_manage_company: null,
    stores_staff_console: null,
    ...extra,
  };
}

async function mount(page) {
  await page.evaluate(async () => {
    document.body.innerHTML = '<div id="root"></div><div id="toast"></div>';
    const m = await import('/store-settings.js');
    const root = document.getElementById('root');
    root.innerHTML = m.storeSectionHTML();
    m.wireStoreSettings(root);
  });
  await page.waitForSelector('[data-store-companies] .company');
}

const note = (page) => page.textContent('[data-company-note]');
const argsOf = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);

test('an admin gets Manage people; Sign in again and a suggested store sign in by org, never holding an address', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await mount(page);
    await page.waitForSelector('[data-company-manage="acme"]');
    assert.equal(await page.$('[data-company-console]'), null);
    await page.click('[data-company-manage="acme"]');
    await bridge.waitForCall('stores_manage_company');
    assert.deepEqual(await argsOf(bridge, 'stores_manage_company'), [{ org: 'acme' }]);
    // A suggested store signed in with a password: a refusal is said and the password is not kept.
    await page.click('[data-company-suggested="globex"]');
    await page.fill('[data-company-signin="globex"] .signin-email', 'me@globex.example');
    await page.fill('[data-company-signin="globex"] .signin-password', 'wrong');
    await page.click('[data-company-signin="globex"] [data-company-go]');
    await page.waitForFunction(() => document.querySelector('[data-company-note]').textContent.includes("didn't sign you in"));
    assert.equal(await page.inputValue('[data-company-signin="globex"] .signin-password'), '');
    await page.fill('[data-company-signin="globex"] .signin-password', 'right');
    await page.click('[data-company-signin="globex"] [data-company-go]');
    await page.waitForFunction(() => document.querySelector('[data-company-note]').textContent.startsWith('Signed in.'));
    assert.deepEqual((await argsOf(bridge, 'stores_sign_in')).at(-1), { address: null, org: 'globex', email: 'me@globex.example', password: 'right' });
    // The section is drawn from the answer: Globex is a company store now.
    assert.ok(await page.$('.company[data-org="globex"] [data-company-again="globex"]'));
    // Get a code opens the company's sign-in page, by org.
    await page.click('[data-company-again="acme"]');
    await page.click('[data-company-signin="acme"] [data-company-code]');
    await bridge.waitForCall('stores_open_company_signin');
    assert.deepEqual(await argsOf(bridge, 'stores_open_company_signin'), [{ org: 'acme', address: null }]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test('a pasted address: a sign-in address asks for the email and signs in there, any other is added as it is', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await mount(page);
    // A suggested store signed in through Google opens its sign-in page.
    await page.click('[data-company-suggested="initech"]');
    await bridge.waitForCall('stores_open_company_signin');
    assert.deepEqual(await argsOf(bridge, 'stores_open_company_signin'), [{ org: 'initech', address: null }]);

    const signin = 'https://stores.example/w/key/c/hooli/login';
    await page.fill('.company-address', signin);
    await page.waitForSelector('[data-company-add-signin] [data-company-signin=""]');
    await page.click('[data-company-add]');
    assert.equal(await note(page), "That's the store's sign-in page: sign in with your work email below.");
    assert.equal((await argsOf(bridge, 'stores_add_company')).length, 0);
    await page.fill('[data-company-add-signin] .signin-email', 'me@hooli.example');
    await page.fill('[data-company-add-signin] .signin-password', 'code-123');
    await page.click('[data-company-add-signin] [data-company-go]');
    await bridge.waitForCall('stores_sign_in');
    assert.deepEqual(await argsOf(bridge, 'stores_sign_in'), [{ address: signin, org: null, email: 'me@hooli.example', password: 'code-123' }]);

    await page.waitForSelector('.company-address');
    await page.fill('.company-address', 'https://stores.example/w/key/c/hooli/t/Session_1/');
    await page.waitForFunction(() => !document.querySelector('[data-company-add-signin] [data-company-signin]'));
    await page.click('[data-company-add]');
    await bridge.waitForCall('stores_add_company');
    assert.deepEqual(await argsOf(bridge, 'stores_add_company'), [{ address: 'https://stores.example/w/key/c/hooli/t/Session_1/' }]);
    await page.waitForSelector('.company[data-org="hooli"]');
  });
});

test("a company's own page: its admins find Manage people and, for the store's operator, the Review console", async () => {
  const store = { available: true, url: 'zorvstore://localhost/index.html?embed=tamlix&theme=dark&tamlix=1', why: '',
    pick: 'company:tamlix', label: 'Tamlix', stores: [{ pick: 'company:tamlix', label: 'Tamlix' }], warning: null };
  await withPage({ commands: commands({ apps_store: store, apps_list: [],
    stores_company_me: '(a) => ({ org: a.org, email: "me@tamlix.example", admin: true, console: a.org === "tamlix" })' }) }, async (page, bridge) => {
    await page.evaluate(async () => {
      document.body.innerHTML = '<div class="titlebar"><div class="tools"></div></div><div id="root"></div><div id="toast"></div>';
      const m = await import('/screens/appstore.js');
      const root = document.getElementById('root');
      root.innerHTML = m.viewAppStore('', 'company:tamlix');
      await m.viewAppStore._pending(root);
    });
    await page.waitForSelector('.titlebar [data-company-page-roles] [data-company-console]');
    await page.click('[data-company-page-roles] [data-company-console]');
    await bridge.waitForCall('stores_staff_console');
    assert.deepEqual(await argsOf(bridge, 'stores_staff_console'), [{ org: 'tamlix' }]);
    await page.evaluate(async () => (await import('/screens/appstore.js')).leaveAppStore());
    assert.equal(await page.$('[data-company-page-roles]'), null);
  });
});
