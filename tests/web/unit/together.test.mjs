// The pure pieces of the Work together panel: ages, hub labels, the common
// top folder, short paths, grouping by part and the lead choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = new EventTarget();
const t = await import('../../../web/together.js');

test('ages round to the nearest unit', () => {
  const now = 1_000_000;
  assert.equal(t.ago(0, now), '');
  assert.equal(t.ago(now - 89, now), 'just now');
  assert.equal(t.ago(now - 90, now), '2 min ago');
  assert.equal(t.ago(now - 5399, now), '90 min ago');
  assert.equal(t.ago(now - 5400, now), '2 h ago');
  assert.equal(t.ago(now - 129600, now), '2 days ago');
  assert.equal(t.ago(now + 50, now), 'just now');
});

test('a folder hub is named by its last folder, a git address whole', () => {
  assert.equal(t.hubLabel('/home/sam/Dropbox/Hubs/game.git'), 'game.git');
  assert.equal(t.hubLabel('/home/sam/Dropbox/Hubs/game.git/'), 'game.git');
  assert.equal(t.hubLabel('git@github.com:sam/game.git'), 'git@github.com:sam/game.git');
  assert.equal(t.hubLabel('https://example.com/game.git'), 'https://example.com/game.git');
});

test('the common top and the actor folders are left out of short paths', () => {
  const sections = [{ paths: ['Game/Content/Maps/Forest', 'Game/Content/__ExternalActors__/Maps/Forest'] }, { paths: ['Game/Source'] }];
  assert.equal(t.commonTop(sections), 'Game');
  assert.equal(t.commonTop([{ paths: ['Content/Maps'] }, { paths: ['Source'] }]), '');
  assert.deepEqual(t.shortPaths(sections[0].paths, 'Game'), ['Maps/Forest']);
  assert.deepEqual(t.shortPaths(['Content/Maps/Forest']), ['Maps/Forest']);
});

test('sections are grouped in the order of the parts, empty groups left out', () => {
  const areas = [{ key: 'levels', title: 'Levels' }, { key: 'audio', title: 'Audio' }, { key: 'other', title: 'Other' }];
  const groups = t.byArea([{ id: 'a', area: 'audio' }, { id: 'b', area: '' }, { id: 'c', area: 'audio' }], areas);
  assert.deepEqual(groups.map((g) => [g.area.key, g.sections.map((s) => s.id)]), [['audio', ['a', 'c']], ['other', ['b']]]);
});

test('the lead choice names members and keeps a lead who is none of them', () => {
  const members = [{ email: 'Sam@Example.com', name: 'Sam' }, { email: 'ann@example.com', name: '' }];
  const picks = t.leadPick({ lead: 'cy@example.com', lead_name: '' }, members);
  assert.deepEqual(picks.map((p) => [p.value, p.label, p.selected]), [
    ['', 'nobody yet', false], ['sam@example.com', 'Sam', false], ['ann@example.com', 'ann', false], ['cy@example.com', 'cy', true]]);
});

test('a section row is text, never markup', () => {
  const evil = '<img src=x onerror=alert(1)>';
  const row = t.sectionRow({ id: 'x', name: evil, paths: [evil], holder: { email: 'a@b.c', name: evil, branch: 'b', since: 1 }, mine: false },
    { st: { owner: false, members: [] }, checked: true }, '');
  assert.ok(!row.includes('<img'));
});
