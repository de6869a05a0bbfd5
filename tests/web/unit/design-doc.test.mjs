import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ago, firstName, avatarGrey, partPeople, ownersLine, shortText, factsLine, bodyHTML, artCardsHTML, projectOf,
} from '../../../web/screens/design-doc.js';

const NOW = 1_800_000_000;

test('ago, first names, avatars and short texts', () => {
  assert.equal(ago(0, NOW), '');
  assert.equal(ago(NOW - 89, NOW), 'just now');
  assert.equal(ago(NOW - 5399, NOW), '90 min ago');
  assert.equal(ago(NOW - 7200, NOW), '2 h ago');
  assert.equal(ago(NOW - 3 * 86400, NOW), '3 days ago');
  assert.equal(ago(NOW + 50, NOW), 'just now');
  assert.equal(firstName('  '), 'Someone');
  assert.equal(firstName('ann@example.com'), 'ann');
  assert.equal(firstName('Ann Lee'), 'Ann');
  // h = 65 for "A": 65 mod 5 is 0; "Bo": (66 * 31 + 111) mod 5 = 2157 mod 5 = 2.
  assert.equal(avatarGrey('A'), 0);
  assert.equal(avatarGrey('Bo Smith'), 2157 % 5);
  assert.equal(shortText('x'.repeat(60)), 'x'.repeat(60));
  assert.equal(shortText(`${'x'.repeat(58)} yy`), `${'x'.repeat(58)}\u2026`);
});

test('the people of a part and its owners line', () => {
  const tab = { owners: [{ who: 'Ann Lee', what: 'the levels' }, { who: 'Bo' , what: '' }], holders: ['ann@x.com', 'Cy'] };
  assert.deepEqual(partPeople(tab), ['Ann Lee', 'Bo', 'Cy']);
  assert.equal(ownersLine(tab.owners), 'Ann: the levels \u00b7 Bo');
});

test('the facts line counts people and merges', () => {
  const merges = (n) => Array.from({ length: n }, () => ({ when: NOW - 60 }));
  assert.equal(factsLine({ state: { members: [{}] }, merges: merges(1) }, NOW), '1 person \u00b7 1 merge \u00b7 last merge just now');
  assert.equal(factsLine({ state: { members: [] }, merges: merges(30) }, NOW), '0 people \u00b7 30+ merges \u00b7 last merge just now');
});

const doc = {
  state: { shared: true, project: 'masks', main: 'main', members: [{}, {}] },
  ready: true,
  title: 'Masks of Gary',
  can_merge: true,
  design_doc: { path: 'Docs/GDD.html', local: '' },
  tabs: [
    { id: 'home', name: 'Home', md: 'A small game.', md_path: '.tamlix/doc/home.md' },
    { id: 'world', name: 'World', md: '', md_path: '.tamlix/doc/world.md', sections: ['Levels'], holders: [], owners: [],
      found: [{ name: 'Level 01', path: 'Maps/Level_01.umap', blob: '' }] },
  ],
  notes: [
    { id: 'n-1', tab: 'world', text: 'more fog', email: 'ann@example.com', name: '', at: 1 },
    { id: 'n-2', tab: 'art', art: 'Gary mask', text: 'brighter', email: 'bo@example.com', name: 'Bo', at: 2 },
    { id: 'n-3', tab: 'world', text: 'done one', email: 'ann@example.com', name: 'Ann', at: 1, applied: { at: 3, tip: 't', what: 'Merge Levels' } },
  ],
  art: [{ key: 'garymask', name: 'Gary mask', tags: ['in-game', 'needs-fix'], concept: { path: 'Concept/Gary Mask.png', blob: 'b1' }, shot: null, changed_by: 'Bea', changed_at: NOW - 100 }],
  merges: [{ sha: 's', when: NOW - 100, who: 'Bea', what: 'Merge Levels', files: 2, tabs: ['world', 'art'], applied: ['n-3', 'n-gone'] }],
};

test('the body: home, parts, a part with its notes, art cards', () => {
  const html = bodyHTML(doc, { tab: 'home', search: '', tag: '' }, NOW);
  assert.match(html, /<h1>Masks of Gary<\/h1><p class="ddoc-lede">A small game\.<\/p>/);
  assert.match(html, /The full design doc is on main \(<code>Docs\/GDD\.html<\/code>\): Get latest to open it here\./);
  assert.match(html, /2 notes waiting/);
  assert.match(html, /Merge my work into main/);
  assert.match(html, /Free to take/);
  assert.match(html, /Applied: done one</);
  assert.match(html, /data-panel="world" hidden/);
  assert.doesNotMatch(html, /data-panel="home" hidden/);
  // The art note stays under its piece, never in a part's notes box.
  const world = html.slice(html.indexOf('data-panel="world"'), html.indexOf('data-panel="story"'));
  assert.match(world, /No world written down yet\. It fills in as the game is built: the agents write <code>\.tamlix\/doc\/world\.md<\/code>/);
  assert.match(world, /<h3>Levels<\/h3><ol class="ddoc-found"><li><b>Level 01<\/b>/);
  const notesBox = world.slice(world.indexOf('ddoc-notes'));
  assert.ok(notesBox.indexOf('more fog') < notesBox.indexOf('done one'));
  assert.match(notesBox, /title="Merge Levels, /);
  assert.doesNotMatch(world, /brighter/);
  const cards = artCardsHTML(doc, '', '', NOW);
  assert.match(cards, /New in Bea's merge \u00b7 2 min ago/);
  assert.match(cards, /No concept art yet|data-blob="b1"/);
  assert.match(cards, /Not in the game yet/);
  assert.match(cards, /brighter/);
  assert.equal(artCardsHTML(doc, 'nothing like it', '', NOW), '<p class="empty">No art matches.</p>');
  assert.equal(artCardsHTML(doc, '', 'prop', NOW), '<p class="empty">No art matches.</p>');
  assert.match(artCardsHTML(doc, 'NEEDS', '', NOW), /Gary mask/);
});

test('unshared, unreadable and unknown projects say so', () => {
  assert.match(bodyHTML({ state: { shared: false } }, { tab: 'home' }), /This project isn't shared yet\./);
  assert.match(bodyHTML({ state: { shared: true, hub_error: 'offline' }, ready: false }, { tab: 'home' }),
    /The hub's main can't be read yet\.<\/b> offline/);
  assert.match(bodyHTML({ state: { shared: true }, ready: false }, { tab: 'home' }), /Press Refresh to ask the hub again\./);
  assert.deepEqual(projectOf('/home/ann/Games/Masks/'), { dir: '/home/ann/Games/Masks/', name: 'Masks' });
  assert.equal(projectOf('not-a-project'), null);
});
