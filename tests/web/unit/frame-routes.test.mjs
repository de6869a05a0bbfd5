import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyAliases, canonicalNav, hashOf, resolveRoute, navFor, setupCrumbWord, pollMayRedraw,
  drawsOffscreen, pollView, pollChanged, liveWorkSignatureOf, cardIdsFor, isActionItemId, navigateAction,
  isSubmitId, isHomeAddress, pendingApplies, PENDING_ORDER, SCREEN_MODULES,
} from '../../../web/main/routes.js';

const crumbText = (r) => r.crumb.map((s) => (s.bold ? `**${s.text}**` : s.href ? `[${s.text}](${s.href})` : s.text)).join(' > ');

test('legacy names are rewritten, agents lands on the Agents section', () => {
  assert.deepEqual(applyAliases(['morning']), { parts: ['overview'], changed: true });
  assert.deepEqual(applyAliases(['store', 'app', 'x']), { parts: ['appstore', 'app', 'x'], changed: true });
  assert.deepEqual(applyAliases(['agents']), { parts: ['apps', 'agents'], changed: true });
  assert.deepEqual(applyAliases(['queue', 'open']), { parts: ['queue', 'open'], changed: false });
  assert.deepEqual(applyAliases([]), { parts: [], changed: false });
  assert.equal(canonicalNav('constructor'), 'constructor');
  assert.equal(hashOf(['projects', 'My Game']), '#/projects/My%20Game');
});

const names = {
  projectName: (k) => (k === 'game' ? 'The Game' : null),
  companyLabel: (org) => (org === 'acme' ? 'Acme Tools' : org),
};

test('the route table gives screen, arguments, nav key, team key and breadcrumb', () => {
  const cases = [
    [[], 'overview', [], 'overview', null, 'overview'],
    [['overview', 'decisions'], 'overview', [], 'overview', null, 'overview'],
    [['hire'], 'hire', [], 'hire', null, 'hire'],
    [['projects'], 'projects', [], 'projects', null, 'projects'],
    [['projects', 'game'], 'project', ['game'], 'projects', 'game', 'projects > **The Game**'],
    [['projects', 'other'], 'project', ['other'], 'projects', 'other', 'projects > **other**'],
    [['doc', '/x/y/proj/'], 'doc', ['/x/y/proj/'], 'projects', '/x/y/proj/', 'projects > proj > **design doc**'],
    [['doc', 'game'], 'doc', ['game'], 'projects', 'game', 'projects > The Game > **design doc**'],
    [['log', 'game'], 'log', ['game'], 'projects', null, 'projects > game > **build log**'],
    [['queue', 'open'], 'queue', ['open'], 'queue', null, 'queue'],
    [['usage'], 'usage', [], 'usage', null, 'usage'],
    [['activity'], 'activity', [], 'activity', null, 'activity'],
    [['appstore', 'app', 'x'], 'appstore', ['app/x'], 'appstore', null, 'app store'],
    [['company', 'acme', 'app', 'y'], 'appstore', ['app/y', 'company:acme'], 'company', 'acme', 'acme tools'],
    [['apps'], 'apps', [undefined], 'apps', null, 'apps'],
    [['apps', 'agents'], 'apps', ['agents'], 'apps', null, '[apps](#/apps) > **agents**'],
    [['routines'], 'routines', [], 'routines', null, 'routines'],
    [['app', 'notes', 'a', 'b'], 'app', ['notes', 'a/b'], 'apps', null, '[apps](#/apps) > **notes**'],
    [['app', 'notes'], 'app', ['notes', null], 'apps', null, '[apps](#/apps) > **notes**'],
    [['settings', 'folders'], 'settings', [], 'settings', null, 'settings'],
    [['browser'], 'dovrin', [], 'browser', null, 'browser'],
    [['task', 'r1'], 'task', ['r1'], 'task', null, '[conversation](#/dovrin) > **finished work**'],
    [['dovrin'], 'dovrin', [], 'dovrin', null, 'dovrin'],
    [['dovrin', 'ask', 'q-1'], 'dovrin', [], 'dovrin', null, 'dovrin > **decision**'],
    [['dovrin', 'ask'], 'dovrin', [], 'dovrin', null, 'dovrin'],
    [['nowhere'], 'overview', [], 'overview', null, 'overview'],
    [['company'], 'overview', [], 'overview', null, 'overview'],
    [['doc'], 'overview', [], 'overview', null, 'overview'],
    [['app'], 'overview', [], 'overview', null, 'overview'],
    [['task'], 'overview', [], 'overview', null, 'overview'],
  ];
  for (const [parts, screen, args, nav, team, crumb] of cases) {
    const r = resolveRoute(parts, names);
    assert.equal(r.screen, screen, parts.join('/'));
    assert.deepEqual(r.args, args, parts.join('/'));
    assert.equal(r.nav, nav, parts.join('/'));
    assert.equal(r.team, team, parts.join('/'));
    assert.equal(crumbText(r), crumb, parts.join('/'));
  }
});

test('layouts: only the screen drawn gets its class', () => {
  assert.equal(resolveRoute(['dovrin']).layout, 'dovrin-active');
  assert.equal(resolveRoute(['browser']).layout, 'dovrin-active');
  assert.equal(resolveRoute(['company', 'acme']).layout, 'appstore-active');
  assert.equal(resolveRoute(['company', 'acme']).inStore, true);
  assert.equal(resolveRoute(['doc', 'x']).layout, 'ddoc-active');
  assert.equal(resolveRoute(['doc']).layout, null);
  assert.equal(resolveRoute(['app', 'x']).layout, 'appview-active');
  assert.equal(resolveRoute(['app']).layout, null);
  assert.equal(resolveRoute(['queue']).inStore, false);
});

test('every screen key has a module, and the pending order names known screens', () => {
  for (const key of PENDING_ORDER) assert.ok(SCREEN_MODULES[key], key);
  assert.equal(pendingApplies('overview', 'queue'), true);
  assert.equal(pendingApplies('queue', 'queue'), true);
  assert.equal(pendingApplies('queue', 'usage'), false);
});

test('redraws outside the router keep the active row the router marked', () => {
  assert.deepEqual(navFor(['app', 'x']), { nav: 'apps', team: null });
  assert.deepEqual(navFor(['doc', 'k']), { nav: 'projects', team: 'k' });
  assert.deepEqual(navFor(['setup', 'tour']), { nav: 'setup', team: null });
});

test('set-up breadcrumb words', () => {
  assert.deepEqual(
    ['memory', 'import', 'brain', 'tour', 'welcome', undefined, 'replay'].map(setupCrumbWord),
    ['memory', 'your work', 'brain', 'tour', 'welcome', 'welcome', 'welcome'],
  );
});

test('the poll redraws only screens without input, never a project page or under an editor', () => {
  const cases = [
    ['#/queue', false, true],
    ['#/projects', false, true],
    ['#/usage', false, true],
    ['#/log/x', false, true],
    ['#/queue', true, false],
    ['#/projects/abc', false, false],
    ['', false, false],
    ['#/', false, false],
    ['#/morning', false, false],
    ['#/store/app/x', false, false],
    ['#/settings', false, false],
    ['#/dovrin', false, false],
    ['#/overview', false, false],
    ['#/ hire ', false, false],
    ['#/app/x', false, false],
  ];
  for (const [hash, editor, want] of cases) assert.equal(pollMayRedraw(hash, editor), want, hash);
  assert.equal(drawsOffscreen(true, 'queue'), true);
  assert.equal(drawsOffscreen(true, undefined), false);
  assert.equal(drawsOffscreen(false, 'queue'), false);
  assert.equal(drawsOffscreen(true, 'log'), false);
});

test('the poll counts status, feed, feed error and live work as changed, not the time of check', () => {
  const store = { status: { a: 1 }, overnight: [], overnightError: null, queue: [1], liveWork: null };
  const live1 = { teams: { HQ: { working: true } }, projects: {}, checked_at: 1 };
  const live2 = { ...live1, checked_at: 2 };
  const a = pollView(store, liveWorkSignatureOf(live1));
  const changed = (s, live) => pollChanged(a, pollView(s, liveWorkSignatureOf(live)));
  assert.equal(changed({ ...store, queue: [2, 3] }, live2), false);
  // The same records read anew, or held as they were, are no change.
  assert.equal(changed({ ...store, status: { a: 1 }, overnight: [] }, live1), false);
  assert.equal(changed({ ...store, overnightError: 'x' }, live1), true);
  assert.equal(changed({ ...store, status: { a: 2 } }, live1), true);
  assert.equal(changed(store, { ...live1, teams: {} }), true);
  assert.equal(liveWorkSignatureOf(null), '');
});

test('overview targets accept only safe names and ids', () => {
  assert.deepEqual(cardIdsFor('decisions'), ['decisionsCard']);
  assert.deepEqual(cardIdsFor('qa'), ['qaCard', 'action-items']);
  assert.deepEqual(cardIdsFor('action-items'), ['action-items']);
  assert.deepEqual(cardIdsFor('Decisions'), []);
  assert.deepEqual(cardIdsFor('a b'), []);
  assert.deepEqual(cardIdsFor('1x'), []);
  assert.equal(isActionItemId('ai-1.2_3:x'), true);
  assert.equal(isActionItemId(''), false);
  assert.equal(isActionItemId('x'.repeat(81)), false);
  assert.equal(isActionItemId('a"]'), false);
});

test('the navigate event sets a new address, or scrolls when it is already shown', () => {
  assert.equal(navigateAction(42, '#/'), null);
  assert.equal(navigateAction('queue', '#/'), null);
  assert.deepEqual(navigateAction('#/queue', '#/overview'), { set: '#/queue' });
  assert.deepEqual(navigateAction('#/overview/decisions', '#/overview/decisions'),
    { scroll: { card: 'decisions', item: null } });
  assert.deepEqual(navigateAction('#/overview/action-items/ai-7', '#/overview/action-items/ai-7'),
    { scroll: { card: 'action-items', item: 'ai-7' } });
});

test('submit ids and the home addresses of the first-run door', () => {
  assert.equal(isSubmitId('my-app2'), true);
  assert.equal(isSubmitId('-x'), false);
  assert.equal(isSubmitId('My'), false);
  for (const h of ['', '#/', '#/overview', '#overview']) assert.equal(isHomeAddress(h), true, h);
  for (const h of ['#/queue', '#/overview/decisions']) assert.equal(isHomeAddress(h), false, h);
});
