import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  displayUrl, tabTitle, stripDensity, stripItems, dropPlan, paneView, savedSplit,
  savedWidth, splitShare, clampWidth, appFit, appIdOf, canDock, localTitle, webLabel, intersects,
  groupLabel,
} from '../../../web/browser-drawer.js';
import { filePath, siteName, tabMark, plainTitle } from '../../../web/browser-names.js';
import { lockState, securityHTML, protectedBodyHTML } from '../../../web/browser-lock.js';
import { troubleView, troubledTab } from '../../../web/browser-trouble.js';
import { pinKey, isPinned, pinName, pinWhere, pinsHTML } from '../../../web/browser-pins.js';
import { extOf, fileTypeOf, opensInDrawer, fileTypeStyle, viewablePathOf } from '../../../web/file-types.js';
import { noticesHTML, askCardHTML, sitesBodyHTML } from '../../../web/site-notify.js';
import { drawerHome, leavesHome } from '../../../web/page-drawer.js';
import { pipWith, pipValue } from '../../../web/pip-settings.js';
import { askHTML, downloadNote } from '../../../web/drawer-download.js';
import { asksAboutApp, appBarHTML } from '../../../web/browser-appbar.js';

const storage = (items = {}) => {
  const m = new Map(Object.entries(items));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
};

test('the address bar shows addresses the short way', () => {
  const cases = [
    ['', ''], ['about:blank', ''], ['https://example.com/', 'example.com'], ['https://example.com/a/', 'example.com/a/'],
    ['http://example.com/', 'http://example.com'], ['file:///home/o/My%20notes.md', '/home/o/My notes.md'],
    ['zorvapp://chess/index.html', 'app · chess'], ['http://zorvapp.localhost/chess/', 'app · chess'],
  ];
  for (const [url, shown] of cases) assert.equal(displayUrl(url), shown, url);
  assert.equal(appIdOf('zorvapp://Bad_Id/'), null);
  assert.equal(filePath('https://x/'), null);
});

test('tabs are named by the owner, the site, the title, the host', () => {
  const cases = [
    [{ url: 'https://m.youtube.com/watch?v=1', title: 'Cats - YouTube' }, 'YouTube'],
    [{ url: 'https://mail.google.com/mail/u/0', title: 'Inbox' }, 'Gmail'],
    [{ url: 'https://www.google.com/search?q=x', title: 'x' }, 'Google'],
    [{ url: 'https://shop.acmeworks.io/p', title: 'Blue kettle | AcmeWorks' }, 'AcmeWorks'],
    [{ url: 'https://news.bbcx.co.uk/', title: 'Home – BBCX' }, 'BBCX'],
    [{ url: 'https://www2.unknown.org/p', title: 'A page | Something else' }, 'unknown.org'],
    [{ url: 'https://x.example/', title: 'T', name: '  mine ' }, 'mine'],
    [{ url: '', title: '' }, 'new tab'],
    [{ url: 'about:blank', title: 'Loading' }, 'Loading'],
    [{ url: 'file:///h/eight-planets.html', title: 'eight-planets.html' }, 'Eight planets'],
    [{ url: 'file:///h/p.html', title: 'The planets' }, 'The planets'],
  ];
  for (const [tab, name] of cases) assert.equal(tabTitle(tab), name, JSON.stringify(tab));
  assert.deepEqual(['YouTube', 'Google Docs', 'Gmail', 'élan', '42', '—'].map(tabMark), ['YT', 'GD', 'G', 'É', '4', '•']);
  assert.equal(plainTitle('eight-planets.html'), 'Eight planets');
  assert.equal(localTitle('/tmp/x.md', 'file:///tmp/x.md'), 'X');
  assert.equal(webLabel({ url: 'https://a.example/x', title: '  ' }), 'a.example');
  assert.equal(webLabel({ url: '', title: '' }), 'browser');
});

test('the strip squeezes tabs and folds groups', () => {
  assert.equal(stripDensity(600, 1, 0), 'full');
  assert.equal(stripDensity(600, 10, 0), 'compact');
  assert.equal(stripDensity(600, 15, 144 + 14 * 4), 'icon', 'sixteen tabs in 600 pixels are icons');
  const groups = [{ id: 1, name: ' Trip ', color: 'blue', collapsed: false }, { id: 2, name: '', color: 'red', collapsed: true }];
  const tabs = [{ id: 1 }, { id: 2, group: 1 }, { id: 3, group: 1 }, { id: 4, group: 2 }, { id: 5 }];
  const items = stripItems(tabs, groups).map((i) => (i.kind === 'chip' ? `chip${i.group.id}:${i.count}` : `tab${i.tab.id}`));
  assert.deepEqual(items, ['tab1', 'chip1:2', 'tab2', 'tab3', 'chip2:1', 'tab5']);
  assert.equal(groupLabel(groups[0]), 'Trip');
});

test('where a dropped tab lands', () => {
  const g1 = { id: 1, color: 'blue', collapsed: false };
  const g2 = { id: 2, color: 'red', collapsed: false };
  const tabs = [{ id: 1 }, { id: 2, group: 1 }, { id: 3, group: 1 }, { id: 4, group: 2 }, { id: 5 }];
  const without = (id) => stripItems(tabs.filter((t) => t.id !== id), [g1, g2]);
  // Between two tabs of another group: into that group.
  assert.deepEqual(dropPlan(without(5), 3, tabs, 5), { before: 3, group: 1, into: false });
  // Onto a chip: into its group.
  assert.deepEqual(dropPlan(without(1), 0, tabs, 1, 2), { before: null, group: 2, into: true });
  // At the last edge of its own group it stays in; of another group it does not join.
  assert.deepEqual(dropPlan(without(3), 3, tabs, 3), { before: 4, group: 1, into: false });
  assert.deepEqual(dropPlan(without(5), 6, tabs, 5), { before: null, group: null, into: false });
  // The only tab of a group dragged to the end keeps its group.
  assert.deepEqual(dropPlan(without(4), 5, tabs, 4), { before: null, group: 2, into: false });
});

test('a side of split view sees its own tabs', () => {
  const s = { split: true, focus: 1, active: 3, other: 1, url: 'x', groups: [{ id: 9 }],
    tabs: [{ id: 1, pane: 0, url: 'https://a/' }, { id: 3, pane: 1, url: 'https://b/', group: 9, loading: true }] };
  const right = paneView(s, 1);
  assert.deepEqual(right.tabs.map((t) => t.id), [3]);
  assert.equal(right.active, 3);
  assert.equal(right.url, 'https://b/');
  assert.equal(right.loading, true);
  assert.deepEqual(right.groups, [{ id: 9 }]);
  assert.equal(paneView(s, 0).active, 1);
  const single = { ...s, split: false };
  assert.equal(paneView(single, 1), single, 'without split view a side sees the whole state');
});

test('stored widths and shares outside their ranges are ignored', () => {
  assert.equal(savedWidth(storage({ 'tamlix.drawerWidth': '200' })), null);
  assert.equal(savedWidth(storage({ 'tamlix.drawerWidth': '480' })), 480);
  assert.equal(savedSplit(storage({ 'tamlix.browserSplit': '0.9' })), 0.5);
  assert.equal(savedSplit(storage({ 'tamlix.browserSplit': '0.3' })), 0.3);
  assert.equal(savedSplit(storage()), 0.5);
  assert.equal(splitShare(10, 1000), 0.28);
  assert.equal(splitShare(990, 1000), 0.72);
  assert.equal(splitShare(50, 0), 0.5);
  assert.equal(clampWidth(5000, 320, undefined, 1200), 1104, 'stops 96 pixels short of the host');
  assert.equal(clampWidth(100, 320, undefined, 1200), 320);
  assert.equal(clampWidth(900, 320, 600, 1200), 600);
  assert.equal(canDock(1000, 600), true);
  assert.equal(canDock(900, 600), false);
  assert.deepEqual(appFit({ width: 500, minWidth: 400, resizable: false }, 1000), { width: 500, min: 400, max: 500, fill: false });
  assert.deepEqual(appFit({ width: 900 }, 600), { width: 504, min: 320, max: null, fill: false });
  assert.equal(appFit({ width: 500, minWidth: 480 }, 500).fill, true);
  assert.equal(intersects({ x: 0, y: 0, width: 10, height: 10 }, { x: 10, y: 0, width: 5, height: 5 }), false);
  assert.equal(intersects({ x: 0, y: 0, width: 10, height: 10 }, { x: 9, y: 9, width: 5, height: 5 }), true);
});

test('the lock and its card; what sites write is escaped', () => {
  assert.equal(lockState('', null).kind, 'none');
  assert.equal(lockState('HTTPS://a/', null).kind, 'secure');
  assert.equal(lockState('https://a/', { protected: true }).kind, 'protected');
  assert.equal(lockState('file:///x', null).label, 'a file on this computer');
  assert.equal(lockState('http://a/', null).kind, 'insecure');
  assert.equal(lockState('data:text/html,x', null).kind, 'none');
  const card = securityHTML({ scheme: 'https', host: 'a<b>.example', url: 'https://a/"><img>', subject: '<i>x</i>',
    issuer: 'CA & co', protected: true });
  assert.match(card, /Connection to <b>a&lt;b&gt;\.example<\/b> is secure/);
  assert.doesNotMatch(card, /<img>|<i>x/);
  assert.match(card, /data-protect="0">Stop protecting a&lt;b&gt;\.example/);
  assert.doesNotMatch(securityHTML({ scheme: 'file', host: '' }), /data-protect/);
  const body = protectedBodyHTML({ builtin: ['a', 'b'], add: [], remove: ['x<y'] });
  assert.match(body, /2 sites built in; none of your own yet\./);
  assert.match(body, /x&lt;y/);
});

test('the trouble bar speaks of the troubled tab by its own name', () => {
  assert.equal(troubleView({ trouble: '' }), null);
  assert.match(troubleView({ trouble: 'stuck', title: '<b>Mail</b>' }).text, /^<b>&lt;b&gt;Mail&lt;\/b&gt;<\/b> has stopped answering/);
  assert.deepEqual(troubleView({ trouble: 'posted' }).buttons.map((b) => b.action), ['reload']);
  const s = { split: true, active: 1, other: 2, tabs: [{ id: 1 }, { id: 2, trouble: 'died' }] };
  assert.equal(troubledTab(s).id, 2, 'the side not in use shows its trouble');
  assert.equal(troubledTab({ ...s, split: false }), null);
});

test('pins: keys, names and the sidebar', () => {
  assert.equal(pinKey('file:///h/a%20b.html'), '/h/a b.html');
  assert.equal(pinKey('https://a.example'), 'https://a.example');
  assert.equal(pinKey('about:blank'), null);
  assert.equal(pinKey('zorvapp://chess/'), null);
  assert.ok(isPinned([{ url: 'https://a.example/' }], 'https://a.example'), 'the core keeps the trailing slash');
  assert.ok(!isPinned([{ url: 'https://a.example/x' }], 'https://a.example'));
  assert.equal(pinName({ url: '/h/eight-planets.html', local: true, title: 'whatever' }), 'Eight planets');
  assert.equal(pinName({ url: 'https://www.github.com/x', title: ' ' }), 'GitHub');
  assert.equal(pinWhere({ url: 'https://www.a.example/x' }), 'a.example');
  assert.equal(pinWhere({ url: '/x', local: true }), 'on this computer');
  const html = pinsHTML([{ url: 'https://a/', title: '<script>x</script>' }, { url: '/h/m.html', local: true, her: true }], 'https://a/');
  assert.ok(html.indexOf('Dovrin made') < html.indexOf('>Pinned<'));
  assert.doesNotMatch(html, /<script>/);
  assert.match(html, /class="browser-pin here"/);
  assert.match(pinsHTML([], null), /Nothing pinned yet/);
});

test('the file-type map', () => {
  assert.equal(extOf('/a/.bashrc'), '');
  assert.equal(extOf('C:\\x\\Y.PDF'), 'pdf');
  assert.equal(fileTypeOf('Makefile').view, 'none');
  assert.equal(opensInDrawer('REPORT.PDF'), true);
  assert.equal(fileTypeOf('notes.tsv').type, 'data');
  assert.equal(fileTypeOf('archive.tar.gz').type, 'other');
  assert.equal(fileTypeStyle('x.rs'), '--ft:#7aa2f7;--ft-l:#2f5ec2');
  for (const ok of ['~/HQ/notes.md', '/tmp/a.json']) assert.equal(viewablePathOf(` ${ok} `), ok);
  for (const no of ['notes.md', '/tmp/dir/', '/tmp/Makefile', '/tmp/song.flac', '/tmp/a b.md', '/tmp/"x".md']) {
    assert.equal(viewablePathOf(no), null, no);
  }
});

test('notices, asks and downloads put what sites say in as text', () => {
  const n = noticesHTML([{ id: 3, host: 'a.example', title: '<img src=x onerror=1>', body: '' }]);
  assert.doesNotMatch(n, /<img/);
  assert.doesNotMatch(n, /site-notice-body/);
  assert.match(askCardHTML({ host: '' }), /This site wants to show notifications/);
  assert.match(askCardHTML({ host: 'x<y' }), /x&lt;y wants/);
  assert.match(sitesBodyHTML({}), /No site has asked yet/);
  const sites = sitesBodyHTML({ 'https://a.example:8443': 'granted', 'not a url': 'denied' });
  assert.match(sites, /a\.example:8443<\/span><span class="site-state">allowed/);
  assert.match(sites, /data-state="denied">Block/);
  assert.match(sites, /not a url<\/span><span class="site-state">blocked/);
  assert.match(askHTML({ site: '<b>s</b>', name: 'a"b.zip' }), /&lt;b&gt;s&lt;\/b&gt; wants to download a&quot;b\.zip/);
  assert.equal(downloadNote({ name: 'a.zip', ok: true }), 'a.zip is in your Downloads folder');
  assert.equal(downloadNote({ name: '', ok: false }), "the file didn't download");
});

test('the page drawer closes when its section is left', () => {
  assert.equal(drawerHome('#/projects/a'), '#/projects');
  assert.equal(drawerHome(''), '#/');
  assert.equal(leavesHome('#/projects', '#/projects/b'), false);
  assert.equal(leavesHome('#/projects', '#/projects'), false);
  assert.equal(leavesHome('#/projects', '#/settings'), true);
  assert.equal(leavesHome('#/projects', '#/projectsX'), true);
});

test('picture-in-picture settings change one value at a time', () => {
  const s = { enabled: true, sites: { youtube: true, twitch: false }, delayMs: 0 };
  assert.equal(pipValue(s, 'site:twitch'), false);
  assert.equal(pipValue({}, 'site:youtube'), true);
  assert.deepEqual(pipWith(s, 'site:youtube', false).sites, { youtube: false, twitch: false });
  assert.equal(pipWith(s, 'delayMs', '1250').delayMs, 1300);
  assert.equal(pipWith(s, 'delayMs', '5000').delayMs, 2000);
  assert.equal(s.sites.youtube, true, 'the record itself is not changed');
});

test('the app bar asks only about pages on this computer', () => {
  assert.ok(asksAboutApp('file:///h/game/index.html'));
  assert.ok(asksAboutApp('http://127.0.0.1:4000/x'));
  assert.ok(asksAboutApp('http://localhost/x'));
  assert.ok(!asksAboutApp('http://localhost.evil.example/'));
  assert.ok(!asksAboutApp('https://127.0.0.1/'));
  assert.match(appBarHTML({ kind: 'app', name: '<b>', shown: '~/g' }), /&lt;b&gt;.*Open as app/);
  assert.equal(appBarHTML(null), '');
});
