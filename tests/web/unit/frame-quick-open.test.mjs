import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildQuickItems, matchQuick, clampSelection } from '../../../web/main/quick-list.js';

const groups = [
  { id: 'general', label: 'General', lead: 'Updates, the weather, sleep, and help.', words: 'update version' },
  { id: 'appearance', label: 'Appearance', lead: 'How Tamlix looks.', words: 'theme dark light system style' },
];

const inputs = (extra = {}) => ({
  storeName: 'App Store',
  companies: [{ org: 'acme co', label: 'Acme' }],
  apps: [
    { id: 'notes', name: 'Notes', kind: 'app', entry: 'index.html', category: 'writing', summary: 'jot things', icon_url: 'i.png' },
    { id: 'chess', name: 'Chess', kind: 'game', entry: 'index.html' },
    { id: 'gone', name: 'Gone', entry: 'index.html', revoked: true },
    { id: 'native', name: 'Native', entry: '' },
  ],
  projects: [{ key: 'My Game', name: 'The Game' }],
  settingsGroups: groups,
  ...extra,
});

test('an empty query lists the first twelve in list order', () => {
  const rows = matchQuick(buildQuickItems(inputs()), '   ');
  assert.deepEqual(rows.map((r) => r.label), [
    'Overview', 'Dovrin', 'Browser', 'App Store', 'Acme', 'Apps', 'Routines', 'Notes', 'Chess',
    'The Game', 'Queue', 'Activity',
  ]);
  assert.equal(rows[4].href, '#/company/acme%20co');
  assert.equal(rows[7].href, '#/app/notes');
  assert.equal(rows[7].icon, 'i.png');
  assert.equal(rows[7].kind, 'app');
  assert.equal(rows[8].kind, 'game');
  assert.equal(rows[9].href, '#/projects/My%20Game');
  assert.equal(rows[9].kind, 'project');
});

test('a query matches labels and extra words, without a limit', () => {
  const items = buildQuickItems(inputs());
  const theme = matchQuick(items, 'Theme').map((r) => r.label);
  assert.deepEqual(theme, ['Settings \u00B7 Appearance', 'Theme \u00B7 Professional', 'Theme \u00B7 Terminal', 'Theme \u00B7 Glass']);
  assert.deepEqual(matchQuick(items, 'jot').map((r) => r.label), ['Notes']);
  assert.deepEqual(matchQuick(items, 'agents').map((r) => r.href), ['#/apps/agents']);
  assert.equal(matchQuick(items, 'zzzz').length, 0);
  assert.ok(matchQuick(items, 'e').length > 12);
});

test('"pitch" finds the demo only where it is available', () => {
  assert.deepEqual(matchQuick(buildQuickItems(inputs()), 'pitch'), []);
  const rows = matchQuick(buildQuickItems(inputs({ demo: true })), 'pitch');
  assert.deepEqual(rows.map((r) => [r.label, r.href, r.kind]), [['Show the demo', '#/demo', 'help']]);
});

test('the settings groups come as "Settings · label" rows', () => {
  const rows = buildQuickItems(inputs()).filter((r) => r.kind === 'setting' && r.label.startsWith('Settings'));
  assert.deepEqual(rows.map((r) => [r.label, r.href]), [
    ['Settings \u00B7 General', '#/settings/general'], ['Settings \u00B7 Appearance', '#/settings/appearance'],
  ]);
});

test('the selection always lies on a result when there is one', () => {
  assert.equal(clampSelection(1, 0), 0);
  assert.equal(clampSelection(5, 3), 2);
  assert.equal(clampSelection(-1, 3), 0);
  assert.equal(clampSelection(1, 3), 1);
});
