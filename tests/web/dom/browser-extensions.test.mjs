// Settings → Browser → Browser extensions and the drawer's Extensions button
// in a real page: rows drawn from the list, Remove only on its second press,
// a failure said as a toast and the list read again, the event repainting,
// a pasted link checked before anything is asked, and the menu's rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const ext = (over) => ({
  id: 'x', name: 'X', version: '1.0', description: '', enabled: true, hasAction: false, hasOptions: false,
  permissions: [], withheld: [], icon: '', loaded: true, errors: [], ...over,
});
const listOf = (extensions, over = {}) => ({ supported: true, reason: '', extensions, popups: true, ...over });
const LIST = listOf([
  ext({ id: 'tab-notes', name: 'Tab Notes', version: '1.2', description: 'Notes beside a page.', hasOptions: true,
    permissions: ['storage', 'tabs'], withheld: ['every site'] }),
  ext({ id: 'broken', name: 'Broken', loaded: false, errors: ['no background', 'bad icon', 'third', 'fourth'] }),
  ext({ id: 'sleepy', name: 'Sleepy', enabled: false, loaded: false }),
]);

async function mount(page) {
  await page.evaluate(async () => {
    document.body.innerHTML = '<div id="root"></div><div id="toast"></div>';
    const m = await import('/browser-extensions.js');
    const root = document.getElementById('root');
    root.innerHTML = m.extensionsSectionHTML();
    m.wireExtensions(root);
  });
  await page.waitForSelector('#browserExtBody .ext-row, #browserExtBody .ext-reason, #browserExtBody .ext-none');
}

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c), cmd);
const rowText = (page, id) => page.textContent(`.ext-row[data-ext="${id}"]`);
const toastIs = (page, test) => page.waitForFunction(test, null, { timeout: 5000 });

test('each extension is a row with its state, what it asks for and its buttons', async () => {
  await withPage({ commands: { browser_extensions: LIST } }, async (page) => {
    await mount(page);
    const notes = await rowText(page, 'tab-notes');
    for (const part of ['Tab Notes', '1.2', 'on', 'Notes beside a page.', 'Asks for: storage, tabs', 'Not given: every site'])
      assert.ok(notes.includes(part), `${part} in ${notes}`);
    assert.equal(await page.isDisabled('.ext-row[data-ext="tab-notes"] [data-ext-act="options"]'), false);
    const broken = await rowText(page, 'broken');
    assert.ok(broken.includes("didn't load") && broken.includes('WebKit says: no background; bad icon; third'), broken);
    assert.ok(!broken.includes('fourth'));
    assert.equal(await page.$('.ext-row[data-ext="broken"] [data-ext-act="options"]'), null);
    const sleepy = await rowText(page, 'sleepy');
    assert.ok(sleepy.includes('off') && sleepy.includes('Turn on'), sleepy);
    assert.equal(await page.textContent('[data-ext-source="ubol"]'), 'Get uBlock Origin Lite');
  });
});

test('Remove asks first; a turn-on sends the opposite state and the list is read again later', async () => {
  const after = listOf([ext({ id: 'sleepy', name: 'Sleepy', enabled: true, loaded: false })]);
  const commands = { browser_extensions: LIST, browser_extension_enable: after, browser_extension_remove: listOf([]) };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.click('.ext-row[data-ext="tab-notes"] [data-ext-act="remove"]');
    assert.equal(await page.textContent('.ext-row[data-ext="tab-notes"] [data-ext-act="remove"]'), 'Remove for good?');
    assert.equal((await calls(page, 'browser_extension_remove')).length, 0);
    await page.click('.ext-row[data-ext="tab-notes"] [data-ext-act="remove"]');
    await page.waitForSelector('.ext-none');
    assert.deepEqual((await calls(page, 'browser_extension_remove')).map((c) => c.args), [{ id: 'tab-notes' }]);

  });
  await withPage({ commands }, async (page) => {
    await mount(page);
    const reads = (await calls(page, 'browser_extensions')).length;
    await page.click('.ext-row[data-ext="sleepy"] [data-ext-act="enable"]');
    await page.waitForFunction(() => document.querySelector('.ext-row[data-ext="sleepy"] .ext-state')?.textContent === 'starting\u2026');
    assert.deepEqual((await calls(page, 'browser_extension_enable')).map((c) => c.args), [{ id: 'sleepy', enabled: true }]);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'browser_extensions').length > n, reads);
  });
});

test('a failed command is said as a toast and the section is drawn from a fresh list', async () => {
  const commands = {
    browser_extensions: LIST,
    browser_extension_enable: '() => { throw new Error("that extension isn\'t installed"); }',
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    const reads = (await calls(page, 'browser_extensions')).length;
    await page.click('.ext-row[data-ext="broken"] [data-ext-act="enable"]');
    await toastIs(page, () => document.getElementById('toast').textContent === "Extensions: that extension isn't installed");
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'browser_extensions').length > n, reads);
  });
});

test('the event repaints the section; an unsupported system shows only its reason', async () => {
  const reason = "Extensions need WebKit's extension host, which WebKitGTK on Linux does not have.";
  await withPage({ commands: { browser_extensions: listOf([], { supported: false, reason }) } }, async (page, bridge) => {
    await mount(page);
    assert.equal(await page.textContent('#browserExtBody'), reason);
    assert.equal(await page.$('[data-ext-source]'), null);
    await bridge.emit('dovrin://browser-extensions', LIST);
    await page.waitForSelector('.ext-row[data-ext="tab-notes"]');
    assert.equal(await page.textContent('[data-ext-source="ubol"]'), 'Get uBlock Origin Lite');
  });
});

test('a pasted link that names no listing asks nothing; a listing is added and its limits said', async () => {
  const commands = {
    browser_extensions: listOf([]),
    browser_extension_from_store: '(a) => ({ id: "okta", name: "Okta", limits: ["its side panel has nowhere to open in the drawer"] })',
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.fill('#browserExtUrl', 'https://example.com/detail/x');
    await page.click('[data-ext-source="store"]');
    await toastIs(page, () => document.getElementById('toast').textContent.startsWith("Extensions: that isn't a Chrome Web Store link"));
    assert.equal((await calls(page, 'browser_extension_from_store')).length, 0);
    const link = 'https://chromewebstore.google.com/detail/okta/glnpjglilkicbckjpbgcfkogebgllemb';
    await page.fill('#browserExtUrl', link);
    await page.press('#browserExtUrl', 'Enter');
    await toastIs(page, () => document.getElementById('toast').textContent
      === "Okta is in. Won't work here: its side panel has nowhere to open in the drawer.");
    assert.deepEqual((await calls(page, 'browser_extension_from_store')).map((c) => c.args), [{ url: link }]);
  });
});

test("the Extensions button's menu: the keeper first, an action with its button's rectangle, Manage", async () => {
  const commands = { browser_extensions: listOf([ext({ id: 'zap', name: 'Zap', hasAction: true }),
    ext({ id: 'quiet', name: 'Quiet' }), ext({ id: 'off', name: 'Off', enabled: false })]),
  browser_extension_action: null };
  await withPage({ commands }, async (page) => {
    await page.evaluate(async () => {
      document.body.innerHTML = '<button id="ext">E</button><div id="toast"></div>';
      document.getElementById('ext').style.cssText = 'position:absolute;left:300px;top:20px;width:30px;height:24px';
      const m = await import('/browser-extensions.js');
      window.__opened = 0;
      window.__managed = 0;
      const keeper = {
        look: () => ({ hidden: false, lit: true, busy: false, title: 'tessmoor: sign in as ann', logins: [{ label: 'ann' }] }),
        open: () => { window.__opened += 1; }, close: () => {}, isOpen: () => false,
      };
      m.wireExtensionsButton(document.getElementById('ext'), { keeper, page: () => 'https://a.example/',
        manage: () => { window.__managed += 1; } });
    });
    await page.waitForFunction(() => document.getElementById('ext').title === 'extensions \u00b7 tessmoor: sign in as ann');
    await page.click('#ext');
    await page.waitForSelector('.ext-menu [data-ext-menu="action"]');
    const rows = await page.$$eval('.ext-menu .dl-menu-item', (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, ['tessmoorsign in as ann', 'Quietruns in the pages', 'Zap', 'Manage extensions\u20261 turned off']);
    await page.click('.ext-menu [data-ext-menu="action"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'browser_extension_action'));
    const [action] = await calls(page, 'browser_extension_action');
    assert.deepEqual(action.args, { id: 'zap', rect: { x: 300, y: 20, width: 30, height: 24 } });
    assert.equal(await page.$('.ext-menu'), null);
    await page.click('#ext');
    await page.click('.ext-menu [data-ext-menu="keeper"]');
    assert.equal(await page.evaluate(() => window.__opened), 1);
    await page.click('#ext');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.ext-menu'), null);
    await page.click('#ext');
    await page.click('.ext-menu [data-ext-menu="manage"]');
    assert.equal(await page.evaluate(() => window.__managed), 1);
  });
});
