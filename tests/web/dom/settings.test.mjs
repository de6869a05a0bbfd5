// The Settings screen in a page: panes, search, saving and the HQ move.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const SETTINGS = {
  hq_root: '/home/o/HQ',
  tamlix_root: '',
  theme: 'dark',
  style: 'glass',
  show_usage_bar: false,
  chime_muted: false,
  weather_fixed: true,
  weather_place: 'Oslo',
  weather_lat: 59.91,
  weather_lon: 10.75,
};

// The core's settings as a stand-in: what was last written is what is read.
const base = (extra = {}) => ({
  get_settings: `() => window.__saved || ${JSON.stringify(SETTINGS)}`,
  set_settings: '(a) => { window.__saved = a.settings; return null; }',
  ...extra,
});

// Draws the screen the way the router does, into #view, and waits until the
// sections of other modules have had their chance to load.
async function mount(page, hash = '') {
  await page.evaluate(async (h) => {
    if (h) history.replaceState(null, '', h);
    const m = await import('/screens/settings.js');
    const store = await import('/store.js');
    await store.loadSettings();
    if (!document.getElementById('view')) {
      document.body.insertAdjacentHTML('beforeend', '<main id="view"></main><div id="toast"></div>');
    }
    window.__applied = [];
    window.__hashChanges = 0;
    window.addEventListener('hashchange', () => { window.__hashChanges += 1; });
    const view = document.getElementById('view');
    view.innerHTML = m.viewSettings();
    m.wireSettings(view, (t) => window.__applied.push(t));
  }, hash);
  await page.waitForSelector('#view .settings-screen[data-ready]');
}

const shownPanes = (page) => page.$$eval('.settings-group', (ps) => ps.filter((p) => !p.hidden).map((p) => p.dataset.group));
const shownTabs = (page) => page.$$eval('[data-settings-group]', (ts) => ts.filter((t) => !t.hidden).map((t) => t.dataset.settingsGroup));
const toastText = (page) => page.$eval('#toast', (t) => t.textContent);

test('the screen draws every pane and shows the one the address names', async () => {
  await withPage({ commands: base() }, async (page, bridge) => {
    await mount(page, '#/settings/dovrin');
    assert.equal(await page.$$eval('.settings-group[role="tabpanel"]', (p) => p.length), 15);
    assert.equal(await page.$$eval('[role="tab"]', (t) => t.length), 15);
    assert.deepEqual(await shownPanes(page), ['dovrin']);
    assert.equal(await page.$eval('#settingsTab-dovrin', (t) => t.getAttribute('aria-selected')), 'true');
    assert.equal(await page.$eval('#settingsTab-general', (t) => t.getAttribute('aria-selected')), 'false');
    assert.equal(await page.$eval('#settingsTab-dovrin', (t) => t.getAttribute('aria-controls')), 'settings-dovrin');
    // The screen's own values; the memory section is drawn by its module.
    assert.equal(await page.$eval('#hqRootInput', (i) => i.value), '/home/o/HQ');
    assert.equal(await page.$eval('#weatherLat', (i) => i.value), '59.91');
    assert.equal(await page.$eval('#weatherFixedBox', (b) => b.hidden), false);
    assert.equal(await page.$eval('#themeSeg [aria-checked="true"]', (b) => b.dataset.value), 'dark');
    assert.equal(await page.$eval('#tamlixRootField', (f) => f.hidden), true);
    assert.equal(await page.$$eval('#settings-memory .memory-settings', (f) => f.length), 1);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('choosing a pane rewrites the address without a redraw and survives a reload', async () => {
  await withPage({ commands: base() }, async (page) => {
    await mount(page, '#/settings');
    assert.deepEqual(await shownPanes(page), ['general']);
    const seen = page.evaluate(() => new Promise((r) => document.querySelector('.settings-screen')
      .closest('#view').addEventListener('tamlix-settings-group', (e) => r(e.detail), { once: true })));
    await page.click('#settingsTab-voice');
    assert.equal(await seen, 'voice');
    assert.deepEqual(await shownPanes(page), ['voice']);
    assert.equal(await page.evaluate(() => location.hash), '#/settings/voice');
    assert.equal(await page.evaluate(() => window.__hashChanges), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('tamlix.settingsGroup')), 'voice');

    await page.reload();
    await mount(page, '#/settings');
    assert.deepEqual(await shownPanes(page), ['voice']);
    await page.evaluate(() => history.replaceState(null, '', '#/settings/nosuch'));
    await mount(page);
    assert.deepEqual(await shownPanes(page), ['voice']);
  });
});

test('arrow keys move through the visible tabs and wrap', async () => {
  await withPage({ commands: base() }, async (page) => {
    await mount(page, '#/settings/storage');
    await page.focus('#settingsTab-storage');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await shownPanes(page), ['account']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settingsTab-account');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await shownPanes(page), ['storage']);
  });
});

test('search narrows the tabs and fields, says when nothing matches, and Escape brings all back', async () => {
  await withPage({ commands: base() }, async (page) => {
    await mount(page, '#/settings/general');
    await page.fill('#settingsSearch', 'kokoro');
    assert.deepEqual(await shownTabs(page), ['voice']);
    assert.deepEqual(await shownPanes(page), ['voice']);
    assert.equal(await page.$$eval('#settings-voice .field.search-miss', (f) => f.length), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('tamlix.settingsGroup')), 'voice');
    assert.ok(await page.$eval('.settings-screen', (r) => r.closest('#view').classList.contains('searching')));

    // Words that only one field holds: that pane, with its other fields hidden.
    await page.fill('#settingsSearch', 'Look now');
    assert.deepEqual(await shownTabs(page), ['folders']);
    assert.deepEqual(await shownPanes(page), ['folders']);
    const misses = await page.$$eval('#settings-folders .field', (fs) => fs.map((f) => f.classList.contains('search-miss')));
    assert.equal(misses.filter((m) => !m).length, 1);
    assert.ok(misses.filter(Boolean).length >= 2);

    await page.fill('#settingsSearch', '  Zebra Crossing ');
    assert.deepEqual(await shownPanes(page), []);
    assert.equal(await page.$eval('#settingsEmpty', (e) => e.hidden), false);
    assert.equal(await page.$eval('#settingsEmpty', (e) => e.textContent), 'No settings match “Zebra Crossing”.');

    await page.focus('#settingsSearch');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#settingsSearch', (i) => i.value), '');
    assert.equal((await shownTabs(page)).length, 15);
    assert.deepEqual(await shownPanes(page), ['folders']);
    assert.equal(await page.$$eval('.search-miss', (f) => f.length), 0);
    assert.equal(await page.$eval('#settingsEmpty', (e) => e.hidden), true);
  });
});

test('a change saves that field on a fresh read, keeping what changed elsewhere', async () => {
  const commands = base({
    // The second read is the save's fresh one: by then the popup has muted the chime.
    get_settings: `() => {
      window.__reads = (window.__reads || 0) + 1;
      return window.__reads === 1 ? ${JSON.stringify(SETTINGS)} : { ...${JSON.stringify(SETTINGS)}, chime_muted: true, theme: 'light' };
    }`,
  });
  await withPage({ commands }, async (page, bridge) => {
    await mount(page, '#/settings/appearance');
    await page.click('#showUsageBar');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'set_settings'));
    const saves = (await bridge.calls()).filter((c) => c.cmd === 'set_settings');
    assert.equal(saves.length, 1);
    assert.deepEqual(saves[0].args.settings, { ...SETTINGS, show_usage_bar: true, chime_muted: true, theme: 'light' });
  });
});

test('picking a theme saves it and applies it; a style saves and says so', async () => {
  await withPage({ commands: base() }, async (page, bridge) => {
    await page.evaluate(() => { window.__dummy = 1; });
    await mount(page, '#/settings/appearance');
    await page.click('#themeSeg [data-value="light"]');
    await page.waitForFunction(() => window.__applied.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__applied), ['light']);
    assert.equal(await page.$eval('#themeSeg [aria-checked="true"]', (b) => b.dataset.value), 'light');
    let saves = (await bridge.calls()).filter((c) => c.cmd === 'set_settings');
    assert.equal(saves.at(-1).args.settings.theme, 'light');
    // The current segment does nothing.
    await page.click('#themeSeg [data-value="light"]');
    await page.selectOption('#styleSelect', 'pro');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Professional theme on');
    saves = (await bridge.calls()).filter((c) => c.cmd === 'set_settings');
    assert.equal(saves.length, 2);
    assert.equal(saves.at(-1).args.settings.style, 'pro');
    assert.equal(saves.at(-1).args.settings.theme, 'light');
    assert.deepEqual(await page.evaluate(() => window.__applied), ['light', 'light']);
  });
});

test('a refused save shows the core’s sentence', async () => {
  const commands = base({ set_settings: '() => { throw "settings.json could not be written: disk full"; }' });
  await withPage({ commands }, async (page) => {
    await mount(page, '#/settings/notifications');
    await page.click('#chimeOn');
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await toastText(page), 'settings.json could not be written: disk full');
    // A refused theme is not applied: the page has heard the refusal once it says so again.
    await page.click('#settingsTab-appearance');
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.click('#themeSeg [data-value="system"]');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'set_settings').length === 2);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'settings.json could not be written: disk full');
    assert.deepEqual(await page.evaluate(() => window.__applied), []);
  });
});

test('latitude: "0" saves 0, a blank saves null, "abc" saves null', async () => {
  await withPage({ commands: base() }, async (page, bridge) => {
    await mount(page, '#/settings/general');
    const lastLat = async (n) => {
      await page.waitForFunction((k) => window.__calls.filter((c) => c.cmd === 'set_settings').length === k, n);
      return (await bridge.calls()).filter((c) => c.cmd === 'set_settings').at(-1).args.settings.weather_lat;
    };
    await page.fill('#weatherLat', '0');
    await page.dispatchEvent('#weatherLat', 'change');
    assert.equal(await lastLat(1), 0);
    await page.fill('#weatherLat', 'abc');
    await page.dispatchEvent('#weatherLat', 'change');
    assert.equal(await lastLat(2), null);
    await page.fill('#weatherLat', '12.5');
    await page.dispatchEvent('#weatherLat', 'change');
    assert.equal(await lastLat(3), 12.5);
    await page.fill('#weatherLat', '  ');
    await page.dispatchEvent('#weatherLat', 'change');
    assert.equal(await lastLat(4), null);
    // Following the computer hides the fixed place and saves only that.
    await page.click('#weatherLoc [data-value="follow"]');
    assert.equal(await lastLat(5), null);
    assert.equal(await page.$eval('#weatherFixedBox', (b) => b.hidden), true);
    const s = (await bridge.calls()).filter((c) => c.cmd === 'set_settings').at(-1).args.settings;
    assert.equal(s.weather_fixed, false);
    assert.equal(await page.$eval('#weatherLocSub', (e) => e.textContent), 'Moves with this computer.');
  });
});

// The folder check's answer for an HQ that is there, as set-up's check gives it.
const HQ_CHECK = { path: '/mnt/HQ2', exists: true, detected: 'hq', writable: true, markers: {}, missingCore: [], protectedLocation: false, plan: [] };

test('Use This Folder shows only for a new path, and Return with the stored path does nothing', async () => {
  await withPage({ commands: base({ path_exists: true, glass_backend: '() => "solid"', now_unix: 1, setup_classify_root: HQ_CHECK }) }, async (page, bridge) => {
    await mount(page, '#/settings/folders');
    const btn = '[data-apply-path="hqRootInput"]';
    await page.fill('#hqRootInput', '   ');
    assert.equal(await page.$eval(btn, (b) => b.hidden), true);
    await page.fill('#hqRootInput', '/home/o/HQ');
    assert.equal(await page.$eval(btn, (b) => b.hidden), true);
    await page.press('#hqRootInput', 'Enter');
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'set_settings').length, 0);
    await page.fill('#hqRootInput', ' /mnt/HQ2 ');
    assert.equal(await page.$eval(btn, (b) => b.hidden), false);
    await page.click(btn);
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    // Any save the Return made came before this one, so this is the only one.
    const saves = (await bridge.calls()).filter((c) => c.cmd === 'set_settings');
    assert.equal(saves.length, 1);
    assert.equal(saves[0].args.settings.hq_root, '/mnt/HQ2');
    assert.equal(await toastText(page), 'HQ is now read from there');
    assert.equal(await page.$eval(btn, (b) => b.hidden), true);
  });
});

test('Folders speaks to the owner: a path of this computer to move to, and no note for developers', async () => {
  await withPage({ commands: base() }, async (page) => {
    await mount(page, '#/settings/folders');
    assert.match(await page.getAttribute('#hqMoveTo', 'placeholder'), /^\/(mnt|media|home)\//);
    const words = await page.$eval('#settings-folders', (p) => p.textContent);
    for (const internal of ['Glass backend', 'HQ root not configured', '/Volumes/']) assert.ok(!words.includes(internal), internal);
  });
});

test('a folder set-up would refuse is refused as HQ in its words, and nothing is saved', async () => {
  const check = (extra) => ({ ...HQ_CHECK, path: '/mnt/ro', ...extra });
  const cases = [
    [check({ detected: 'empty', writable: false, writableReason: '/mnt/ro is read-only for you' }), "I can't write here: /mnt/ro is read-only for you"],
    [check({ detected: 'foreign', writable: false, writableReason: '/mnt/ro is read-only for you' }),
      'this folder has other things in it. I only set up in an empty folder or an existing HQ, so nothing of yours gets touched. pick another.'],
    [check({ detected: 'not-a-folder', writable: true }), "that's a file, not a folder."],
    [check({ detected: 'hq', writable: false, writableReason: '/mnt/ro is read-only for you' }), 'HQ is now read from there'],
    [check({ exists: false, detected: 'missing', writable: false, writableReason: 'none of its folders exist' }), 'HQ is now read from there'],
  ];
  for (const [answer, said] of cases) {
    const commands = base({ path_exists: true, glass_backend: '() => "solid"', now_unix: 1, setup_classify_root: answer });
    await withPage({ commands }, async (page, bridge) => {
      await mount(page, '#/settings/folders');
      await page.fill('#hqRootInput', '/mnt/ro');
      await page.click('[data-apply-path="hqRootInput"]');
      await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
      assert.equal(await toastText(page), said, answer.detected);
      const calls = await bridge.calls();
      assert.deepEqual(calls.filter((c) => c.cmd === 'setup_classify_root').map((c) => c.args), [{ path: '/mnt/ro' }]);
      const saved = calls.filter((c) => c.cmd === 'set_settings').map((c) => c.args.settings.hq_root);
      assert.deepEqual(saved, said === 'HQ is now read from there' ? ['/mnt/ro'] : [], answer.detected);
      assert.equal(await page.$eval('[data-apply-path="hqRootInput"]', (b) => b.disabled), false);
    });
  }
});

test('moving HQ: a refusal is shown in the status, and unreadable folders are asked about first', async () => {
  await withPage({ commands: base() }, async (page, bridge) => {
    await mount(page, '#/settings/folders');
    await page.click('#hqMoveBtn');
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await toastText(page), 'Type the new folder first');

    // The core without the move: its refusal, word for word, and the button back.
    await page.fill('#hqMoveTo', '/mnt/big');
    await page.click('#hqMoveBtn');
    await page.waitForFunction(() => document.getElementById('hqMoveStatus').textContent.startsWith('unknown'));
    assert.equal(await page.$eval('#hqMoveStatus', (s) => s.textContent), 'unknown command: hq_move_start');
    assert.equal(await page.$eval('#hqMoveBtn', (b) => b.disabled), false);

    await bridge.setCommand('hq_move_start', `(a) => a.leaveOut
      ? { started: true, rename: false, files: 120, bytes: 2500000000 }
      : { started: false, unreadable: ['/home/o/HQ/a', '/home/o/HQ/b'], unreadable_count: 5 }`);
    await page.click('#hqMoveBtn');
    await page.waitForSelector('#hqMoveStatus button');
    const status = await page.$eval('#hqMoveStatus', (s) => ({
      text: s.querySelector('span').textContent,
      codes: [...s.querySelectorAll('code')].map((c) => c.textContent),
      more: s.textContent.includes('and 3 more'),
      button: s.querySelector('button').textContent,
    }));
    assert.match(status.text, /^Tamlix can't read 5 folders in HQ, so it can't copy them to \/mnt\/big\./);
    assert.deepEqual(status.codes, ['/home/o/HQ/a', '/home/o/HQ/b']);
    assert.ok(status.more);
    assert.equal(status.button, 'Move without them');
    await page.click('#hqMoveStatus button');
    await page.waitForFunction(() => document.getElementById('hqMoveStatus').textContent.startsWith('Copying'));
    assert.equal(await page.$eval('#hqMoveStatus', (s) => s.textContent), 'Copying 120 files (2.5 GB) to /mnt/big…');
    const starts = (await bridge.calls()).filter((c) => c.cmd === 'hq_move_start').map((c) => c.args);
    assert.deepEqual(starts.slice(-2), [{ to: '/mnt/big', leaveOut: false }, { to: '/mnt/big', leaveOut: true }]);

    // Progress arrives as events.
    await bridge.emit('tamlix://hq-move', { phase: 'copying', files: 10, files_total: 120, bytes: 500000000, bytes_total: 2500000000 });
    assert.equal(await page.$eval('#hqMoveStatus', (s) => s.textContent), 'Copying: 10 of 120 files, 0.5 GB of 2.5 GB (20%)');
    assert.equal(await page.$eval('#hqMoveBtn', (b) => b.disabled), true);
  });
});

test('the old copy is removed only on the second click', async () => {
  const commands = base({
    hq_move_now: null,
    hq_move_last: { from: '/old/HQ', to: '/home/o/HQ', old_left: true, left: [] },
    hq_move_remove_old: '() => "/old/HQ is removed."',
  });
  await withPage({ commands }, async (page, bridge) => {
    await mount(page, '#/settings/folders');
    await page.waitForSelector('#hqMoveStatus button');
    assert.match(await page.$eval('#hqMoveStatus', (s) => s.textContent), /The old folder is still at \/old\/HQ\./);
    await page.click('#hqMoveStatus button');
    assert.equal(await page.$eval('#hqMoveStatus button', (b) => b.textContent), 'Delete it for good: HQ is already at its new folder');
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'hq_move_remove_old').length, 0);
    await page.click('#hqMoveStatus button');
    await page.waitForFunction(() => document.getElementById('hqMoveStatus').textContent === '/old/HQ is removed.');
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'hq_move_remove_old').length, 1);
  });
});

test('an on/off select drawn by a section becomes a switch that drives it', async () => {
  await withPage({ commands: base() }, async (page) => {
    await mount(page, '#/settings/memory');
    await page.evaluate(() => {
      document.querySelector('#settings-memory .settings-body').insertAdjacentHTML('beforeend',
        '<div class="field" id="f1"><label>Web lookups</label><select id="s1"><option value="on">on</option><option value="off">off</option></select></div>'
        + '<div class="field" id="f2"><label>Three</label><select id="s2"><option>on</option><option>off</option><option>ask</option></select></div>');
      window.__changes = [];
      document.getElementById('s1').addEventListener('change', (e) => window.__changes.push(e.target.value));
    });
    await page.waitForSelector('#f1 input.switch');
    assert.equal(await page.$eval('#s1', (s) => s.hidden), true);
    assert.equal(await page.$eval('#f1 input.switch', (i) => i.checked), true);
    assert.equal(await page.$eval('#f1 input.switch', (i) => i.getAttribute('aria-label')), 'Web lookups');
    assert.ok(await page.$eval('#f1', (f) => f.classList.contains('field-switch')));
    await page.click('#f1 input.switch');
    assert.deepEqual(await page.evaluate(() => window.__changes), ['off']);
    assert.equal(await page.$$eval('#f2 input.switch', (i) => i.length), 0);
  });
});

test('the account tab follows the account state', async () => {
  const commands = base({ account_state: { signedIn: true, name: 'ada', email: 'ada@example.com' } });
  await withPage({ commands }, async (page) => {
    await mount(page, '#/settings/account');
    await page.waitForFunction(() => document.querySelector('[data-acct-name]').textContent === 'ada');
    assert.equal(await page.$eval('[data-acct-sub]', (e) => e.textContent), 'ada@example.com');
    assert.equal(await page.$eval('[data-acct-face]', (e) => e.textContent), 'A');
  });
});

test('shortcuts: painted from the core, recorded through the core, set, defaulted and turned off', async () => {
  const key = (binding, label, dflt) => ({ binding, label, keys: label ? label.split('+') : [], tap: '', default: dflt, default_label: dflt, problem: '' });
  const view = {
    popup: key('Alt+Space', 'Alt+Space', 'Alt+Space'),
    dictation: { ...key('double:Alt', 'Alt Alt', 'double:Alt'), tap: 'Alt' },
    search: key('off', '', 'Ctrl+K'),
    search_inside: true, tap_anywhere: false, tap_native: false,
  };
  const commands = base({
    hotkeys_get: `() => window.__hk || ${JSON.stringify(view)}`,
    hotkeys_set: `(a) => {
      const v = JSON.parse(JSON.stringify(window.__hk || ${JSON.stringify(view)}));
      const b = a.binding === 'default' ? v[a.which].default : a.binding;
      v[a.which] = { ...v[a.which], binding: b, label: b === 'off' ? '' : b, keys: b === 'off' ? [] : b.split('+') };
      window.__hk = v;
      return v;
    }`,
    hotkeys_pause: '() => null',
  });
  await withPage({ commands }, async (page, bridge) => {
    await mount(page, '#/settings/keyboard');
    const row = (which) => page.$eval(`[data-hotkey-keys="${which}"]`, (k) => k.textContent);
    await page.waitForFunction(() => document.querySelector('[data-hotkey-keys="popup"]').textContent !== '');
    assert.equal(await row('popup'), 'AltSpace');
    assert.equal(await row('search'), 'Off');
    assert.equal(await page.$eval('[data-hotkey="popup"][data-hotkey-act="default"]', (b) => b.disabled), true);
    assert.equal(await page.$eval('[data-hotkey="search"][data-hotkey-act="off"]', (b) => b.disabled), true);
    assert.equal(await page.$eval('#hotkeyTap', (t) => t.hidden), false);

    await page.click('[data-hotkey="popup"][data-hotkey-act="change"]');
    assert.equal(await row('popup'), 'Press the keys…');
    assert.equal(await page.$eval('[data-hotkey="popup"][data-hotkey-act="change"]', (b) => b.textContent), 'Cancel');
    await bridge.emit('dovrin://hotkey-read', 'Ctrl+Alt+P');
    await page.waitForFunction(() => document.getElementById('hotkeyNote').textContent !== '');
    assert.equal(await page.$eval('#hotkeyNote', (n) => n.textContent), 'The pop-up: Ctrl+Alt+P.');
    assert.equal(await row('popup'), 'CtrlAltP');
    let calls = (await bridge.calls()).filter((c) => c.cmd.startsWith('hotkeys_'));
    assert.deepEqual(calls.filter((c) => c.cmd !== 'hotkeys_get').map((c) => [c.cmd, c.args]), [
      ['hotkeys_pause', { on: true }],
      ['hotkeys_set', { which: 'popup', binding: 'Ctrl+Alt+P' }],
    ]);

    // Escape ends a recording and gives the keys back to the core.
    await page.click('[data-hotkey="dictation"][data-hotkey-act="change"]');
    assert.equal(await row('dictation'), 'Press the keys, or double-tap a modifier…');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'hotkeys_pause').length === 3);
    calls = (await bridge.calls()).filter((c) => c.cmd === 'hotkeys_pause');
    assert.deepEqual(calls.map((c) => c.args.on), [true, true, false]);
    assert.equal(await page.$eval('[data-hotkey="dictation"][data-hotkey-act="change"]', (b) => b.textContent), 'Change');

    await page.click('[data-hotkey="popup"][data-hotkey-act="default"]');
    await page.waitForFunction(() => document.getElementById('hotkeyNote').textContent === 'The pop-up: Alt+Space.');
    await page.click('[data-hotkey="popup"][data-hotkey-act="off"]');
    await page.waitForFunction(() => document.querySelector('[data-hotkey-keys="popup"]').textContent === 'Off');
    const sets = (await bridge.calls()).filter((c) => c.cmd === 'hotkeys_set').map((c) => c.args.binding);
    assert.deepEqual(sets, ['Ctrl+Alt+P', 'default', 'off']);
  });
});

// Section modules of other parts of the program, served for one test only.
async function serveModules(page, modules) {
  for (const [name, body] of Object.entries(modules)) {
    await page.route(`**/${name}`, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body }));
  }
}

test('a section module that is there is placed in its pane and wired with the screen root', async () => {
  await withPage({ commands: base() }, async (page) => {
    await serveModules(page, {
      'memory-ui.js': `
        export const memorySectionHTML = () => '<div class="field"><label>Remember things</label><select id="memOn"><option value="on">on</option><option value="off">off</option></select><div class="hint" id="memoryBody">memory body</div></div>';
        export function wireMemory(root) { window.__memRoot = root.id; }`,
      'throttle.js': `
        let fns = [];
        export const throttleState = () => ({ profile: { available: false, reason: 'no python3 here', levels: [] }, busy: false, error: null });
        export const onThrottleChange = (fn) => { fns.push(fn); return () => { fns = fns.filter((f) => f !== fn); }; };
        export const readThrottle = () => { window.__throttleReads = (window.__throttleReads || 0) + 1; };
        export const listeners = () => fns.length;`,
      'weather.js': `
        export const Weather = { attribution: 'Open-Meteo', attributionUrl: 'https://open-meteo.com/', error: null };
        export const detectLocation = async () => ({ lat: 48.856613, lon: 2.352222, place: 'Paris' });
        export const followHere = async () => false;
        export const refreshWeather = async () => { window.__weatherRefreshes = (window.__weatherRefreshes || 0) + 1; return true; };`,
    });
    await mount(page, '#/settings/memory');
    assert.equal(await page.evaluate(() => window.__memRoot), 'view');
    assert.equal(await page.$eval('#memoryBody', (b) => b.textContent), 'memory body');
    await page.waitForSelector('#settings-memory input.switch');

    // The throttle says quietly that it cannot run here, and one visit keeps one listener.
    assert.equal(await page.$eval('#throttleBody .throttle-off', (e) => e.textContent), "Not available on this HQ — its model script can't run.");
    assert.equal(await page.$eval('#throttleBody .throttle-off', (e) => e.title), 'no python3 here');
    await mount(page, '#/settings/dovrin');
    assert.equal(await page.evaluate(async () => (await import('/throttle.js')).listeners()), 1);

    // The weather's credit, and Detect keeping the name already typed.
    await page.click('#settingsTab-general');
    assert.equal(await page.$eval('#weatherHint a', (a) => a.getAttribute('href')), 'https://open-meteo.com/');
    assert.equal(await page.$eval('#weatherHint', (h) => h.textContent), 'From Open-Meteo: free, no account and no key.');
    await page.fill('#weatherPlace', 'Home');
    await page.click('#weatherDetect');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Set from your IP'));
    assert.equal(await page.$eval('#weatherLat', (i) => i.value), '48.8566');
    assert.equal(await page.$eval('#weatherLon', (i) => i.value), '2.3522');
    assert.equal(await page.$eval('#weatherPlace', (i) => i.value), 'Home');
    assert.equal(await page.$eval('#toast', (t) => t.textContent), "Set from your IP: Paris. Edit it if that's not right.");
    assert.ok(await page.evaluate(() => window.__weatherRefreshes >= 1));
  });
});

test('a long hint is cut to two lines with More, a short one and a status line never are', async () => {
  await withPage({ commands: base() }, async (page) => {
    await page.addStyleTag({ url: '/theme.css' });
    await mount(page, '#/settings/memory');
    const long = 'A sentence that goes on for a while. '.repeat(12);
    await page.evaluate((text) => {
      document.querySelector('#settings-memory .settings-body').insertAdjacentHTML('beforeend',
        `<div class="field"><label>Long</label><div class="hint" id="h-long-x">x</div><div class="hint h-long">${text}</div></div>`
        + '<div class="field"><label>Short</label><div class="hint h-short">One line.</div></div>'
        + `<div class="field"><label>Status</label><div class="hint h-status">${text}<button type="button">Go</button></div></div>`);
    }, long);
    await page.waitForSelector('.h-long[data-clamp]');
    await page.waitForSelector('.h-short[data-clamp]');
    assert.equal(await page.$eval('.h-long', (h) => h.dataset.clamp), 'yes');
    assert.equal(await page.$eval('.h-short', (h) => h.dataset.clamp), 'no');
    assert.equal(await page.$eval('.h-status', (h) => h.dataset.clamp), 'no');
    assert.equal(await page.$eval('#h-long-x', (h) => h.dataset.clamp), 'no');
    assert.equal(await page.$$eval('.hint-more', (b) => b.length), 1);
    const cut = await page.$eval('.h-long', (h) => h.clientHeight);
    await page.click('.hint-more');
    assert.equal(await page.$eval('.hint-more', (b) => b.textContent), 'Less');
    assert.ok(await page.$eval('.h-long', (h) => h.clientHeight) > cut * 2);
    await page.click('.hint-more');
    assert.equal(await page.$eval('.hint-more', (b) => b.textContent), 'More');
    assert.equal(await page.$eval('.h-long', (h) => h.clientHeight), cut);
  });
});

test('the chime line tells the configuration file’s state', async () => {
  await withPage({ commands: base() }, async (page, bridge) => {
    const cases = [
      [{ values: { chime: ' OFF ' } }, 'currently off'],
      [{ values: { chime: 'soft' } }, 'not off'],
      [{ values: {} }, 'not set'],
      ['() => { throw "no such file"; }', 'could not be read'],
    ];
    for (const [answer, want] of cases) {
      await bridge.setCommand('read_zorv_conf', answer);
      await mount(page, '#/settings/notifications');
      await page.waitForFunction(() => document.getElementById('chimeConf').textContent !== 'reading…');
      assert.equal(await page.$eval('#chimeConf', (s) => s.textContent), want, JSON.stringify(answer));
    }
  });
});

test('a copy that cannot replace itself says why in Updates, and its switch for new versions rests off', async () => {
  const why = "this copy of Tamlix isn't an installed app (it runs from a build folder), so it can't update itself";
  for (const [canInstall, line, disabled, checked] of [
    [false, `You have Tamlix 1.3.0. ${why[0].toUpperCase()}${why.slice(1)}.`, true, false],
    [true, 'You have Tamlix 1.3.0.', false, true],
  ]) {
    const state = { current: '1.3.0', phase: 'idle', available: null, checked_at: null, error: null, done_bytes: 0,
      can_install: canInstall, why_not: canInstall ? null : why, auto_check: true, yours: [], channel: 'stable' };
    await withPage({ commands: base({ update_state: state, update_auto_set: '() => { window.__autoSet = true; return null; }' }) }, async (page) => {
      await mount(page, '#/settings/general');
      await page.waitForFunction((l) => document.querySelector('.update-settings-line')?.textContent === l, line);
      const box = await page.$eval('#updateHost input[type=checkbox]', (b) => ({ disabled: b.disabled, checked: b.checked }));
      assert.deepEqual(box, { disabled, checked }, `can install: ${canInstall}`);
      if (disabled) {
        await page.click('#updateHost label.update-auto', { force: true });
        assert.equal(await page.evaluate(() => window.__autoSet), undefined, 'a resting switch sends nothing');
      }
    });
  }
});

test('turning her voice on follows its setting up to a result: ready, or why not', async () => {
  for (const [last, words] of [
    [{ state: 'ready', reason: null, firstRun: false }, 'Her voice is ready.'],
    [{ state: 'failed', reason: 'her voice would not start: no python3', firstRun: false }, 'Last try: her voice would not start: no python3.'],
  ]) {
    const commands = base({
      // Off first; set up over two reads once he turns it on; then settled.
      speak_status: `() => { if (!window.__warmed) return { state: 'off', reason: null, firstRun: false };
        window.__reads = (window.__reads || 0) + 1;
        return window.__reads < 3 ? { state: 'starting', reason: null, firstRun: false } : ${JSON.stringify(last)}; }`,
      speak_warm: "() => { window.__warmed = true; return { state: 'starting', reason: null, firstRun: false }; }",
    });
    await withPage({ commands }, async (page) => {
      await mount(page, '#/settings/voice');
      await page.click('#speakReplies');
      await page.waitForFunction(() => document.getElementById('speakStatus').textContent === 'Setting up her voice…');
      await page.waitForFunction((w) => document.getElementById('speakStatus').textContent === w, words, { timeout: 15000 });
    });
  }
});
