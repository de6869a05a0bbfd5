// The Apps page's tiles: what a visit adds to the installed list, the one
// status under a tile's name, and its menu's items and notes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appCardHTML, appNotes, withVisitFacts, appsBodyHTML } from '../../../web/screens/apps.js';
import { badgeWords } from '../../../web/app-badge.js';

const can = { submit: true, share: true };
const statusOf = (app) => {
  const m = appCardHTML(app, false, can).match(/class="tile-status[^"]*"[^>]*>([^<]*)</);
  return m ? m[1] : '';
};

test('a tile shows the first status that applies', () => {
  const update = { id: 'a', version: '2.0', build: 9, store: 'App Store' };
  const cases = [
    [{ revoked: 'pulled', update_ready: update }, 'Turned off'],
    [{ update_ready: update, native_app: { running: true } }, 'Update'],
    [{ update_ready: update, folder: '/src/a', submit_stopped: true, submittable: true }, 'Not sent'],
    [{ submit_stopped: true, submittable: false, native_app: { running: true } }, 'running'],
    [{ native_app: { running: false } }, ''],
    [{ local_folder: { path: '/src/a', error: 'no index.html' } }, "Doesn't run yet"],
    [{ local_folder: { path: '/src/a' } }, 'Run this folder'],
  ];
  for (const [extra, want] of cases) {
    assert.equal(statusOf({ id: 'a', name: 'A', ...extra }), want, JSON.stringify(extra));
  }
  const html = appCardHTML({ id: 'a', name: 'A', update_ready: update }, false);
  assert.match(html, /title="installs 2\.0 from the App Store; your saved games and settings stay"/);
  assert.match(appCardHTML({ id: 'a', name: 'A', update_ready: { build: 9, store: 'Lab' } }, false),
    /installs build 9 from the Lab;/);
});

const items = (app, may = can) => [...appCardHTML(app, false, may).matchAll(/<button type="button" data-(?!open|menu)[^>]*>([^<]*)</g)]
  .map((m) => m[1]);

test('the menu lists its items in order, and a folder app ends with its folder instead of Uninstall', () => {
  assert.deepEqual(items({
    id: 'n', name: 'Nat', native_app: { running: true, autostart: true, platform: 'macOS', signer: 'Ann' },
    docs: [{ path: 'help.html' }], dev_folder: { path: '/src/n', shown: '~/src/n' },
    submittable: true, submit_update: '1.0', version: '1.1', submit_stopped: true, shareable: true,
  }).filter((w) => w !== 'Update'), [
    'Quit Nat', 'Pin to sidebar', "Don't open when Tamlix starts", 'Help', 'Run from its folder', 'Show folder',
    'Submit update\u2026', 'Dismiss Not sent', 'Share privately\u2026', 'Uninstall',
  ]);
  assert.deepEqual(items({ id: 'f', name: 'F', submittable: true, submit_stopped: true, shareable: true }, {}),
    ['Pin to sidebar', 'Uninstall'], 'no Submit or Share item without their sheets');
  assert.deepEqual(items({ id: 'g', name: 'G', submittable: false, submit_stopped: true }),
    ['Pin to sidebar', 'Uninstall'], 'no Dismiss Not sent for an app that can no longer be sent');
  assert.deepEqual(items({ id: 'f', name: 'F', folder: '/src/f', submittable: true }),
    ['Pin to sidebar', 'Submit\u2026', 'Show folder', 'Remove from Local']);
  assert.deepEqual(items({ id: 'folder:/x', name: 'X', local_folder: { path: '/x' } }), ['Show folder', 'Remove from Local']);
  assert.match(appCardHTML({ id: 's', name: 'S', submittable: true, submit_update: '1.0', version: '1.1' }, false, can),
    /title="send version 1\.1 for review as an update \(1\.0 was sent before\)"/);
  assert.match(appCardHTML({ id: 's', name: 'S', submittable: true, submit_update: '1.1', version: '1.1' }, false, can),
    /title="send this version for review as an update"/);
});

test('the notes tell where an app comes from, and package text stays text', () => {
  const notes = appNotes({
    id: 'a', revoked: 'It broke.', category: 'Tools', version: '1.0',
    update_ready: { version: '1.2', store: 'App Store' }, shared: { by: 'Bo' }, trust: 'signed by Bo',
    cards: [{ title: 'Weather' }, { title: 'Tide' }], native_app: { platform: 'macOS', signer: 'Ann' },
    folder: '/home/o/src/a', folder_shown: '~/src/a',
  });
  assert.deepEqual(notes.map((n) => n.words), [
    'Turned off: the App Store pulled it. It broke.',
    'Tools \u00B7 Version 1.0 \u00B7 1.2 in the App Store',
    'Shared by Bo',
    "Adds Weather, Tide cards to Dovrin's chat",
    'Native macOS app \u00B7 Ann',
    'Runs from its folder, picking up each change: ~/src/a',
  ]);
  assert.equal(notes[2].tip, 'signed by Bo');
  assert.deepEqual(appNotes({ id: 'b', dev_folder: { path: '/p', shown: '~/p' }, from_store: 'Lab' }).map((n) => n.words),
    ['The copy from Lab is the one that opens; its folder: ~/p']);
  const html = appCardHTML({ id: 'x', name: 'X', category: '<b>bold</b>' }, false);
  assert.ok(!html.includes('<b>bold'));
  assert.match(html, /&lt;b&gt;bold/);
});

test('a visit adds ready updates, the first idle folder of an installed id and tiles for other folders', () => {
  const apps = [{ id: 'a', name: 'A', build: 3 }, { id: 'b', name: 'B', build: 5, folder: '/src/b' }, { id: 'c', name: 'C', build: 2 }];
  const out = withVisitFacts(apps, {
    updates: [{ id: 'a', build: 4, version: '1.1' }, { id: 'c', build: 2 }],
    folders: [
      { path: '/src/a1', id: 'a', running: false }, { path: '/src/a2', id: 'a', running: false },
      { path: '/src/b', id: 'b', running: false },
      { path: '/src/n', id: 'n', name: 'New', running: false, zorv: true },
      { path: '/src/n2', id: 'n', running: false },
      { path: '/src/r', id: 'r', running: true },
    ],
  });
  assert.equal(out.find((x) => x.id === 'a').update_ready.version, '1.1');
  assert.equal(out.find((x) => x.id === 'c').update_ready, undefined, 'the same build is no update');
  assert.equal(out.find((x) => x.id === 'a').dev_folder.path, '/src/a1');
  assert.equal(out.find((x) => x.id === 'b').dev_folder, undefined, 'an app run from its folder has no other folder');
  assert.deepEqual(out.filter((x) => x.local_folder).map((x) => [x.id, x.origin, x.zorv]), [['folder:/src/n', 'local', true]]);
  assert.equal(apps[0].update_ready, undefined, 'the shared list is left as it was');
  // one tile for the installed app, in its section
  assert.equal(appsBodyHTML(out.slice(0, 1), '', []).match(/class="app-tile/g).length, 1);
});

test('the Local section has its Add button when empty and at the end of its title when not', () => {
  assert.match(appsBodyHTML([], '', []), /Nothing built here yet\.[^<]*<button type="button" class="btn" data-add-folder>Add a folder\u2026/);
  assert.match(appsBodyHTML([{ id: 'l', name: 'L', origin: 'local' }], '', []),
    /<h3>Local, on this computer <span class="dim">1<\/span> <button[^>]*data-add-folder/);
});

test('badge words say the count, or more than 99, after the name', () => {
  assert.equal(badgeWords(3, 'Mail'), 'Mail: 3 new');
  assert.equal(badgeWords(150, 'Mail'), 'Mail: more than 99 new');
  for (const n of [0, -2, 1.5, '4', null]) assert.equal(badgeWords(n, 'Mail'), '');
});
