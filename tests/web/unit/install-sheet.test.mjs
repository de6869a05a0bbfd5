// The install sheet's words: the size, the button, the toast after an
// install and how a refused package file is told.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sizeText, sheetAction, installSheetHTML, installedToast, refusalKind,
} from '../../../web/screens/appstore.js';

test('the unpacked size is a dash, kilobytes or megabytes', () => {
  for (const [bytes, shown] of [[0, '\u2014'], [-3, '\u2014'], [undefined, '\u2014'], [10, '1 KB'], [1000, '1 KB'],
    [524288, '512 KB'], [1572864, '1.5 MB']]) {
    assert.equal(sizeText(bytes), shown, String(bytes));
  }
});

test('the button says what pressing it does, the first that applies', () => {
  const cases = [
    [{ key_change: { was: 'a' }, replaces_folder: '~/x', rebuilt: true, update: true }, 'Remove and install', 'Replacing\u2026'],
    [{ replaces_folder: '~/x', replaces_store: 'Acme', rebuilt: true }, 'Use Acme copy', 'Switching\u2026'],
    [{ replaces_folder: '~/x', replaces_store: null }, 'Use App Store copy', 'Switching\u2026'],
    [{ rebuilt: true, installed_build: 3, build: 3 }, 'Reinstall', 'Reinstalling\u2026'],
    [{ installed_build: 3, build: 3 }, 'Open', ''],
    [{ installed_build: 2, build: 3, update: true }, 'Update', 'Updating\u2026'],
    [{ installed_build: null, build: 3 }, 'Install', 'Installing\u2026'],
  ];
  for (const [listing, word, busy] of cases) {
    assert.deepEqual([sheetAction(listing).word, sheetAction(listing).busy], [word, busy], word);
  }
});

test('package text reaches the sheet as text and only a data picture is drawn', () => {
  const html = installSheetHTML({
    name: 'Pad <b id=pwn>', publisher: 'Me', category: 'Utilities', icon: 'javascript:alert(1)', unpacked: 0,
    permissions: [{ kind: 'network', reason: 'sync <i>' }], network: ['https://api.example.com'],
    privacy: { collects: [] }, purchases: [], cards: ['note'], source: 'file', trust: '',
  });
  assert.ok(!html.includes('<b id=pwn>'));
  assert.ok(html.includes('Pad &lt;b id=pwn&gt;'));
  assert.ok(!html.includes('javascript:'));
  assert.ok(html.includes('Talks only to: https://api.example.com'));
  assert.ok(html.includes('Data Not Collected'));
  assert.ok(html.includes('note cards'));
  assert.ok(html.includes('From a file you chose.'));
  assert.ok(html.includes('Checked: package, files and checksums.'));
  assert.ok(installSheetHTML({ permissions: [] }).includes('Its own window and its own storage, nothing else.'));
});

test('the key change section says whose copy replaces whose', () => {
  const html = installSheetHTML({
    name: 'Pad', version: '2.0', publisher: 'Me', source: 'catalog',
    key_change: { was: 'a', now: null, had_from: 'a folder', had_version: '1.0', had_publisher: 'Someone', store_vouched: true },
  });
  const shown = html.replace(/&#39;/g, "'");
  assert.ok(shown.includes("The copy you have (from Someone) came from a folder and was signed on the developer's computer; "
    + "this is Me's copy from the store, checked and signed by the store instead. It can't update that copy in place."), html);
  assert.ok(html.includes('Remove and install removes Pad 1.0 and what it saved here (progress, settings), then installs 2.0'));
});

test('the toast after an install begins with the name', () => {
  const app = { name: 'Pad', version: '2.0', entry: 'app/index.html' };
  assert.equal(installedToast({ key_change: { was: 'a' } }, app), 'Pad 2.0 is installed in place of the copy you had.');
  assert.equal(installedToast({ update: true, installed_build: 1, build: 2 }, app),
    'Pad is updated to 2.0. Your saved games and settings stayed.');
  assert.equal(installedToast({ build: 2 }, app), 'Pad is installed. Open it from the store or the sidebar.');
  assert.equal(installedToast({ rebuilt: true }, { ...app, entry: null }), 'Pad is reinstalled. Dovrin can ask it now.');
  assert.equal(installedToast({ replaces_folder: '~/p', replaces_store: 'Acme' }, app),
    "Pad now opens Acme's copy. Apps, its \u00B7\u00B7\u00B7 menu, Run from its folder switches back.");
  assert.equal(installedToast({ replaces_folder: '~/p', replaces_store: null }, app),
    "Pad now opens the App Store's copy. The copy menu on its page's bar switches back.");
  assert.equal(installedToast({ name: 'Pad', version: '3.0', update: true }, null),
    'Pad is updated to 3.0. Your saved games and settings stayed.');
});

test('a refused file is a sheet for shares, Developer mode and newer versions, else a toast', () => {
  const cases = [
    ["Pad wasn't shared with you, and Developer mode is off in this Tamlix, so it won't install.", true, true],
    ['Pad was shared privately with someone else', true, false],
    ['this private share has ended', true, false],
    ['Pad needs Tamlix 0.9.1 or later', true, false],
    ['its checksums do not match', false, false],
  ];
  for (const [sentence, sheet, devMode] of cases) assert.deepEqual(refusalKind(sentence), { sheet, devMode }, sentence);
});
