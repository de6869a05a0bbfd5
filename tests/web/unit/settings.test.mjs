import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  SETTINGS_GROUPS, GROUP_KEY, settingsGroupFor, groupMatches, searchQuery, coord, fmtGB,
  copyProgressLine, unreadableSentence, voiceStatusWords, accountTabFace, artBibleWords,
  popupScreenOptions, POPUP_SCREEN_SUB, hotkeysHint, rowHTML, switchHTML, segHTML, moreHTML, calendarStoreWords,
} from '../../../web/screens/settings.js';

function memoryStorage(items = {}) {
  const map = new Map(Object.entries(items));
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)) };
}

test('the pane table lists fifteen panes in six sections, in order', () => {
  assert.equal(SETTINGS_GROUPS.length, 15);
  assert.deepEqual(SETTINGS_GROUPS.map((g) => g.id), [
    'account', 'general', 'appearance', 'notifications', 'keyboard', 'dovrin', 'voice', 'memory',
    'browser', 'apps', 'connect', 'google', 'permissions', 'folders', 'storage']);
  assert.deepEqual([...new Set(SETTINGS_GROUPS.map((g) => g.section))], [0, 1, 2, 3, 4, 5]);
  for (const g of SETTINGS_GROUPS) assert.match(g.icon(13), /^<svg[^>]*width="13"/, g.id);
  assert.equal(GROUP_KEY, 'tamlix.settingsGroup');
});

test('choosing the pane: the address first, then the remembered pane, then General', () => {
  const cases = [
    ['#/settings/dovrin', {}, 'dovrin'],
    ['#/settings/dovrin', { [GROUP_KEY]: 'voice' }, 'dovrin'],
    ['#/settings/nosuch', { [GROUP_KEY]: 'voice' }, 'voice'],
    ['#/settings', { [GROUP_KEY]: 'storage' }, 'storage'],
    ['#/settings', {}, 'general'],
    ['#/settings/Dovrin', {}, 'general'],
    ['#/settings', { [GROUP_KEY]: 'nosuch' }, 'general'],
    ['', { [GROUP_KEY]: 'folders' }, 'folders'],
    [null, {}, 'general'],
  ];
  for (const [hash, items, want] of cases) {
    assert.equal(settingsGroupFor(hash, memoryStorage(items)), want, `${hash} ${JSON.stringify(items)}`);
  }
});

test('a storage that cannot be read counts as empty', () => {
  const broken = { getItem() { throw new Error('denied'); } };
  assert.equal(settingsGroupFor('#/settings', broken), 'general');
  assert.equal(settingsGroupFor('#/settings', null), 'general');
  assert.equal(settingsGroupFor('#/settings/keyboard', broken), 'keyboard');
});

test('a pane matches the query by its label, lead or words, whatever the case', () => {
  const byId = Object.fromEntries(SETTINGS_GROUPS.map((g) => [g.id, g]));
  const hits = (q) => SETTINGS_GROUPS.filter((g) => groupMatches(g, q)).map((g) => g.id);
  assert.deepEqual(hits('kokoro'), ['voice']);
  assert.deepEqual(hits('  KOKORO '), ['voice']);
  assert.equal(hits('').length, 15);
  assert.equal(hits('   ').length, 15);
  assert.deepEqual(hits('no such words anywhere'), []);
  assert.ok(groupMatches(byId.storage, 'node_modules'));
  assert.ok(groupMatches(byId.general, 'updates, the weather'));
  assert.ok(hits('theme').includes('appearance'));
  assert.equal(searchQuery('  Dark Mode '), 'dark mode');
});

test('a coordinate field: blank is null, a number is itself, anything else null', () => {
  const cases = [['0', 0], ['', null], ['   ', null], ['abc', null], ['-33.8688', -33.8688], [' 151.2 ', 151.2],
    ['1e2', 100], ['Infinity', null], ['NaN', null], ['12abc', null]];
  for (const [text, want] of cases) assert.equal(coord({ value: text }), want, JSON.stringify(text));
  assert.equal(coord(null), null);
});

test('sizes read in gigabytes, with no decimal from ten of them up', () => {
  assert.equal(fmtGB(0), '0.0 GB');
  assert.equal(fmtGB(1_234_000_000), '1.2 GB');
  assert.equal(fmtGB(9_990_000_000), '10.0 GB');
  assert.equal(fmtGB(10_000_000_000), '10 GB');
  assert.equal(fmtGB(123_456_000_000), '123 GB');
});

test('the copy line counts files, sizes and a whole percentage', () => {
  assert.equal(copyProgressLine({ files: 3, files_total: 10, bytes: 1_500_000_000, bytes_total: 4_000_000_000 }),
    'Copying: 3 of 10 files, 1.5 GB of 4.0 GB (37%)');
  assert.equal(copyProgressLine({ files: 0, files_total: 0, bytes: 0, bytes_total: 0 }),
    'Copying: 0 of 0 files, 0.0 GB of 0.0 GB (0%)');
});

test('the unreadable-folders sentence speaks of one folder or of several', () => {
  assert.equal(unreadableSentence(1, '/mnt/big'),
    "Tamlix can't read 1 folder in HQ, so it can't copy it to /mnt/big. Its permissions don't let you read it (Get Info > Sharing & Permissions). Move without it copies the rest and leaves it in the old folder; or fix it and press Move again.");
  assert.equal(unreadableSentence(3, '/x'),
    "Tamlix can't read 3 folders in HQ, so it can't copy them to /x. Their permissions don't let you read them (Get Info > Sharing & Permissions). Move without them copies the rest and leaves them in the old folder; or fix them and press Move again.");
});

test('the voice status words follow the state', () => {
  const cases = [
    [{ state: 'off' }, ''], [{ state: 'idle' }, 'Ready to set up.'], [{ state: 'starting' }, 'Setting up her voice…'],
    [{ state: 'ready' }, 'Her voice is ready.'], [{ state: 'failed', reason: 'no python' }, 'Last try: no python.'],
    [{ state: 'failed' }, "Last try: it didn't start."], [{ state: 'unsupported', reason: 'Needs a Mac.' }, 'Needs a Mac.'],
    [{ state: 'unsupported' }, ''], [{ state: 'weird' }, ''], [null, ''],
  ];
  for (const [ans, want] of cases) assert.equal(voiceStatusWords(ans), want, JSON.stringify(ans));
});

test('the account tab shows the name over the address, or the address alone', () => {
  assert.deepEqual(accountTabFace({ signedIn: true, name: 'ada lovelace', email: 'ada@example.com' }),
    { name: 'ada lovelace', sub: 'ada@example.com', initial: 'A' });
  assert.deepEqual(accountTabFace({ signedIn: true, name: '', email: 'bob@example.com' }),
    { name: 'bob@example.com', sub: 'Tamlix Account', initial: 'B' });
  assert.deepEqual(accountTabFace({ signedIn: false, name: 'x', email: 'y' }),
    { name: 'Tamlix Account', sub: 'Sign in', initial: '' });
  assert.deepEqual(accountTabFace({ signedIn: true }), { name: 'Tamlix Account', sub: 'Tamlix Account', initial: 'T' });
});

test('the art bible status lists what was written, or says why nothing was', () => {
  assert.equal(artBibleWords([{ name: 'Game', pieces: 12, page: 'Game/ART-BIBLE.html' }, { name: 'Site', pieces: 3, page: 'p' }], true),
    ' Game: 12 pieces → Game/ART-BIBLE.html; Site: 3 pieces → p');
  assert.equal(artBibleWords([], false), ' Art bibles are off, so nothing was looked at.');
  assert.match(artBibleWords([], true), /^ Nothing to do: /);
});

test('pop-up screen options: pointer, a connected display, an unplugged one', () => {
  const displays = [{ display: { label: 'Built-in' } }, { display: { label: 'Dell <U2720>' } }];
  assert.deepEqual(popupScreenOptions({ displays, chosen: null, chosen_index: null }), {
    opts: [{ value: '', label: 'Where the pointer is' }, { value: '0', label: 'Built-in' }, { value: '1', label: 'Dell <U2720>' }],
    value: '', sub: POPUP_SCREEN_SUB.pointer,
  });
  const picked = popupScreenOptions({ displays, chosen: { label: 'Dell <U2720>' }, chosen_index: 1 });
  assert.equal(picked.value, '1');
  assert.equal(picked.sub, POPUP_SCREEN_SUB.picked);
  assert.equal(picked.opts.length, 3);
  const gone = popupScreenOptions({ displays, chosen: { label: 'LG' }, chosen_index: null });
  assert.equal(gone.value, 'gone');
  assert.deepEqual(gone.opts.at(-1), { value: 'gone', label: 'LG (not connected)' });
  assert.equal(gone.sub, POPUP_SCREEN_SUB.gone);
  assert.equal(popupScreenOptions({ displays: [], chosen: {} }).opts.at(-1).label, 'The display you picked (not connected)');
});

test('the shortcut hint names the keys of the platform', () => {
  // This computer's keys: Linux has no Command, Option or Control glyphs, no Spotlight and no Mission Control.
  assert.match(hotkeysHint(false), /^Click <b>Change<\/b>, then press the new keys: hold Ctrl, Alt or Super/);
  assert.match(hotkeysHint(false), /Ctrl\+K inside Tamlix always opens the search\.$/);
  assert.doesNotMatch(hotkeysHint(false), /[⌘⌥⌃⇧]|Spotlight|Mission Control|macOS/);
  assert.doesNotMatch(hotkeysHint(true), /⌘/);
});

test('row building blocks', () => {
  assert.equal(rowHTML('T', 'S', '<b>c</b>', 'id="r"', 'x'),
    '<div class="srow x" id="r"><div class="srow-text"><div class="srow-title">T</div><div class="srow-sub">S</div></div><div class="srow-ctl"><b>c</b></div></div>');
  assert.equal(rowHTML('T'), '<div class="srow"><div class="srow-text"><div class="srow-title">T</div></div></div>');
  assert.equal(switchHTML('a"b', true, 'It <is>'),
    '<input type="checkbox" class="switch" role="switch" id="a&quot;b" aria-label="It &lt;is&gt;" checked>');
  assert.doesNotMatch(switchHTML('a', false, 'x'), /checked/);
  const seg = segHTML('s', 'b', [['a', 'A'], ['b', 'B']], 'Pick');
  assert.match(seg, /^<div class="seg" id="s" role="radiogroup" aria-label="Pick">/);
  assert.match(seg, /data-value="a" aria-checked="false">A</);
  assert.match(seg, /data-value="b" aria-checked="true">B</);
  assert.equal(moreHTML('body'), '<details class="more"><summary>More about this</summary><div class="hint">body</div></details>');
  assert.match(moreHTML('x', 'About'), /<summary>About<\/summary>/);
});

test('the calendars line says whose calendars she sees, and what is wrong with a store that does not read', () => {
  const cases = [
    [{ store: 'desktop', readable: true, calendars: ['Personal', 'Work'] },
      'Your desktop’s calendars, as GNOME Calendar and Evolution show them (Personal, Work).'],
    [{ store: 'tamlix', readable: true, file: '/d/calendars.json', why: 'Evolution Data Server doesn\'t answer (no bus)', calendars: ['Calendar'] },
      'Tamlix’s own calendar store, /d/calendars.json (Calendar): Evolution Data Server doesn\'t answer (no bus), so your desktop’s calendars aren’t in it.'],
    [{ store: 'tamlix', readable: false, message: 'Tamlix\'s own calendar store doesn\'t read (line 1); mend the file' },
      'Tamlix\'s own calendar store doesn\'t read (line 1); mend the file'],
    [null, 'The calendar store didn’t answer.'],
  ];
  for (const [state, words] of cases) assert.equal(calendarStoreWords(state), words);
});
