import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appBadgeHTML, badgeTotal } from '../../../web/app-badge.js';
import { pinIds, pinnedAppsHTML } from '../../../web/app-pins.js';

test('a badge shows a whole count up to 99, then 99+, and nothing at 0', () => {
  assert.equal(appBadgeHTML(0, 'Notes', 'b'), '');
  assert.equal(appBadgeHTML(-2, 'Notes', 'b'), '');
  assert.equal(appBadgeHTML(2.5, 'Notes', 'b'), '');
  assert.equal(appBadgeHTML(3, 'Notes', 'b'), '<span class="b" aria-label="Notes: 3 new">3</span>');
  assert.equal(appBadgeHTML(120, 'A <b>', 'b'), '<span class="b" aria-label="A &lt;b&gt;: more than 99 new">99+</span>');
});

test('the total leaves out the apps given and every badge that is not a positive whole number', () => {
  const apps = [{ id: 'a', badge: 2 }, { id: 'b', badge: 5 }, { id: 'c', badge: -1 }, { id: 'd', badge: '4' }, null];
  assert.equal(badgeTotal(apps, []), 7);
  assert.equal(badgeTotal(apps, ['b']), 2);
  assert.equal(badgeTotal(null, null), 0);
});

test('pins are the installed apps pinned, in order, their names as text and icons as images', () => {
  assert.deepEqual(pinIds({ pinned_apps: ['a', 3, 'b', 'a', ''] }), ['a', 'b']);
  assert.deepEqual(pinIds({}), []);
  const apps = [
    { id: 'a', name: '<img src=x onerror=alert(1)>', icon_url: 'zorvapp://a/store/icon.png', badge: 1 },
    { id: 'b', name: 'Bee', icon_url: 'javascript:alert(1)' },
  ];
  const html = pinnedAppsHTML(['b', 'gone', 'a'], apps);
  assert.ok(html.startsWith('<div class="pins"><a class="item pin" href="#/app/b" data-app-launch="b" data-pin="b">'));
  assert.ok(html.indexOf('data-pin="b"') < html.indexOf('data-pin="a"'));
  assert.ok(!html.includes('gone'));
  assert.ok(!html.includes('javascript:'));
  assert.ok(!html.includes('<img src=x'));
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(html.includes('<img class="pin-icon" alt="" src="zorvapp://a/store/icon.png">'));
  assert.equal(pinnedAppsHTML(['gone'], apps), '');
});
