import { test } from 'node:test';
import assert from 'node:assert/strict';
import { groupApps, rankApps, appCardHTML, appsBodyHTML, hasOwnPage } from '../../../web/screens/apps.js';
import { clearOfNotice, belowBar, copiesHTML, stuckHTML, submissionChipHTML } from '../../../web/screens/app-view.js';
import { placePin } from '../../../web/app-pins.js';

test('apps fall into their sections, Local always drawn, each sorted by name', () => {
  const apps = [
    { id: 'z', name: 'Zed', origin: 'store', kind: 'tool' },
    { id: 'g', name: 'Go', origin: 'store', kind: 'game' },
    { id: 'a', name: 'Able', origin: 'catalog', kind: 'tool' },
    { id: 's', name: 'Sh', origin: 'shared', kind: 'tool' },
    { id: 'k', name: 'Kz', origin: 'local', kind: 'game', zorv: true },
  ];
  assert.deepEqual(groupApps(apps).map((s) => [s.title, s.items.map((a) => a.id)]), [
    ['Zorv Apps', ['k']], ['Apps', ['a', 'z']], ['Games', ['g']], ['Shared with you', ['s']],
    ['Local, on this computer', []],
  ]);
});

test('a search ranks a name start, then a word start, then a name that only contains it', () => {
  const apps = [{ id: '1', name: 'Catnap' }, { id: '2', name: 'Big Napkin' }, { id: '3', name: 'Napster' },
    { id: '4', name: 'Other', summary: 'no' }];
  assert.deepEqual(rankApps(apps, ' NAP ').map((a) => a.id), ['3', '2', '1']);
  assert.match(appsBodyHTML(apps, 'zzz <b>', []), /Nothing matches \u201Czzz &lt;b&gt;\u201D/);
});

test('package text reaches the tile as text and the icon only as an app image', () => {
  const html = appCardHTML({ id: 'x', name: '<img src=x onerror=alert(1)>', icon_url: 'javascript:alert(1)', badge: 3 }, false);
  assert.ok(!html.includes('<img src=x'));
  assert.ok(!html.includes('javascript:'));
  assert.match(html, /Pin to sidebar/);
  assert.match(appCardHTML({ id: 'x', name: 'X', revoked: 'pulled <i>' }, true), /title="pulled &lt;i&gt;">Turned off/);
  assert.equal(hasOwnPage({ entry: 'app/index.html' }), true);
  assert.equal(hasOwnPage({ entry: 'app/index.html', revoked: 'no' }), false);
  assert.equal(hasOwnPage({ entry: null }), false);
});

test('the stage keeps clear of the update notice and the bar', () => {
  const box = { left: 200, top: 40, width: 800, height: 700 };
  assert.deepEqual(clearOfNotice(box, { top: 600.6 }), { left: 200, top: 40, width: 800, height: 552 });
  assert.deepEqual(clearOfNotice(box, { top: 250 }), box);
  assert.deepEqual(belowBar(box, { bottom: 47.2 }), { left: 200, top: 48, width: 800, height: 692 });
  assert.deepEqual(belowBar(box, { bottom: 30 }), box);
  assert.equal(belowBar({ left: 0, top: 0, width: 10, height: 10 }, { bottom: 20 }).height, 0);
});

test('the copy switcher and the stuck message', () => {
  assert.equal(copiesHTML({ folder: '/f', running: 'none' }), '');
  const html = copiesHTML({ folder: '/f', folder_shown: '~/f', running: 'store', store_version: '2.0', folder_version: '1.1' });
  assert.match(html, /Your folder 1\.1/);
  assert.match(html, /App Store 2\.0/);
  assert.match(html, /your folder&#39;s \(~\/f\) or the App Store&#39;s/);
  assert.match(stuckHTML('A <b>', false), /<b>A &lt;b&gt;<\/b> didn't load/);
  assert.ok(!stuckHTML('A', false).includes('Restart Tamlix'));
  assert.match(stuckHTML('A', true), /Restart Tamlix/);
});

test('a pin lands where it was dropped, once', () => {
  assert.deepEqual(placePin(['a', 'b', 'c'], 'c', 0), ['c', 'a', 'b']);
  assert.deepEqual(placePin(['a', 'b'], 'x', undefined), ['a', 'b', 'x']);
  assert.deepEqual(placePin(['a', 'b'], 'a', 9), ['b', 'a']);
});

test("the submission chip names the latest submission's state, its message as text in the title", () => {
  const chip = (rows) => {
    const m = submissionChipHTML(rows, 'pad').match(/^<span class="av-chip"[^>]*?(?: title="([^"]*)")?>([^<]*)<\/span>$/);
    return m ? [m[2], m[1] ?? null] : submissionChipHTML(rows, 'pad');
  };
  const pad = (extra) => ({ app: { id: 'pad' }, ...extra });
  for (const [rows, want] of [
    [[pad({ state: 'checking' }), pad({ state: 'approved' })], ['Being checked', null]],
    [[{ app: { id: 'other' }, state: 'rejected' }, pad({ state: 'approved', live: { at: 'x' } })], ['Live', null]],
    [[pad({ state: 'approved' })], ['Approved', null]],
    [[pad({ state: 'rejected', message: 'Uses <b>a</b> "font".' })], ['Turned down', 'Uses &lt;b&gt;a&lt;/b&gt; &quot;font&quot;.']],
    [[pad({ state: 'paused-by-store' })], ['paused-by-store', null]],
    [[null, 'junk', { app: { id: 'other' }, state: 'in-review' }], ''],
    ['not a list', ''],
  ]) assert.deepEqual(chip(rows), want, JSON.stringify(rows));
});
