// The Apps page's team agents: their tiles beside the installed apps, and the
// section of what was booked or requested through them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  publisherInitials, withTeamAgents, teamAgentTileHTML, agentBookingsHTML, groupApps, rankApps,
} from '../../../web/screens/apps.js';

const garage = {
  name: 'garage', title: 'Quayside service desk', publisher: 'Quayside Motors', category: 'Cars',
  description: 'Takes service requests.', tagline: 'Book a service', knows: [], actions: ['request', 'book'],
  demo: true, installed: true, source: '/srv/garage.git', commit: 'abc1234', try_line: 'Can I come Friday?',
  installable: false, disclaimer: 'A made-up garage.',
};

test('publisher initials: two at most, one per word', () => {
  const cases = [['Quayside Motors', 'QM'], ['acme', 'A'], ['north-east rail co', 'NE'], ['  ', ''], [null, ''], ['élan vital', 'ÉV']];
  for (const [publisher, want] of cases) assert.equal(publisherInitials(publisher), want, String(publisher));
});

test('a listing is a tile in Agents unless an installed app has its id', () => {
  const apps = [{ id: 'tax', name: 'Tax', origin: 'store', kind: 'agent' }];
  const list = withTeamAgents(apps, { agents: [garage, { ...garage, name: 'tax' }, { title: 'no name' }] });
  assert.deepEqual(list.map((a) => a.id), ['tax', 'agent:garage']);
  const tile = list[1];
  assert.equal(tile.kind, 'agent');
  assert.equal(tile.name, 'Quayside service desk');
  assert.equal(tile.team_agent, garage);
  assert.deepEqual(groupApps(list).find((s) => s.title === 'Agents').items.map((a) => a.id), ['agent:garage', 'tax']);
  // Found by its publisher as any app is.
  assert.deepEqual(rankApps(list, 'quayside').map((a) => a.id), ['agent:garage']);
  assert.deepEqual(withTeamAgents(apps, null), apps, 'a catalog not read yet adds nothing');
});

test('a team agent tile: initials, menu notes as text, Remove', () => {
  const [tile] = withTeamAgents([], { agents: [{ ...garage, disclaimer: '<b>made up</b>' }] });
  const html = teamAgentTileHTML(tile);
  assert.match(html, /<span class="tile-icon">QM<\/span>/);
  const notes = [...html.matchAll(/<p class="tile-note">([^<]*)<\/p>/g)].map((m) => m[1]);
  assert.deepEqual(notes, [
    'demo \u00B7 Quayside Motors \u00B7 Cars',
    '&lt;b&gt;made up&lt;/b&gt;',
    'can request, book in your name, only after your Allow',
    '/srv/garage.git @ abc1234',
  ]);
  assert.match(html, /<a class="tile-note" href="#\/settings\/connect">Shared team agents<\/a>/);
  assert.match(html, /data-agent-remove="garage">Remove</);
  assert.ok(!/draggable="true"/.test(html), 'only installed apps are pinned');
  const own = teamAgentTileHTML(withTeamAgents([], { agents: [{ ...garage, demo: false, actions: [], disclaimer: '' }] })[0]);
  assert.deepEqual([...own.matchAll(/<p class="tile-note">([^<]*)<\/p>/g)].map((m) => m[1]),
    ['private \u00B7 Quayside Motors \u00B7 Cars', '/srv/garage.git @ abc1234']);
});

test('bookings newest first with their state, and a relay form per agent', () => {
  assert.equal(agentBookingsHTML({ agents: [garage], bookings: [], relays: [] }), '');
  const catalog = {
    bookings: [
      { agent: 'garage', slot: '2026-10-08T14:30', what: 'Oil change', with: 'Sam', code: 'B-1', at: 5, demo: true },
      { agent: 'garage', slot: '2026-10-09T09:00', what: 'Brakes', with: 'Quayside', code: 'Q-1', at: 9, demo: true, status: 'requested', to: 'me@example.com' },
      { agent: 'garage', slot: '2026-10-07T08:00', what: 'Tyres', with: 'Quayside', code: 'Q-0', at: 1, demo: false, status: 'declined' },
    ],
    relays: [{ agent: 'garage', title: 'Quayside Motors', email: '', sms: '+15550100000', via: 'text', custom: true, demo: true }],
  };
  const html = agentBookingsHTML(catalog);
  assert.match(html, /<h3>Booked and requested through agents<\/h3>/);
  assert.deepEqual([...html.matchAll(/data-code="([^"]+)"/g)].map((m) => m[1]), ['Q-1', 'B-1', 'Q-0']);
  assert.deepEqual([...html.matchAll(/class="booking-state">([^<]*)</g)].map((m) => m[1]),
    ['waiting for an answer', 'booked', 'declined']);
  assert.match(html, /booking-slot">2026-10-09 09:00</);
  assert.match(html, /booking-what">Brakes with Quayside</);
  assert.match(html, /booking-to dim">to me@example\.com</);
  // Only the waiting request can be settled.
  assert.deepEqual([...html.matchAll(/data-settle="([^"]+)" data-status="(\w+)"/g)].map((m) => `${m[1]} ${m[2]}`),
    ['Q-1 confirmed', 'Q-1 declined']);
  assert.match(html, /<label>Quayside Motors&#39;s requests go to<\/label>/);
  assert.match(html, /name="sms" [^>]*value="\+15550100000"/);
  assert.match(html, /<option value="text" selected>/);
  // Relays alone still show the section, with no list.
  const only = agentBookingsHTML({ bookings: [], relays: catalog.relays });
  assert.ok(only.includes('relay-form') && !only.includes('<ul'));
});
