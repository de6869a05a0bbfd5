import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  agentTitle, agentMeta, agentUse, agentFrom, listMessage, addedMessage, removedMessage, sharedAgentsSectionHTML,
} from '../../../web/shared-agents.js';

const card = {
  card: 1, name: 'tax-help', title: '', team: 'Finance', owner: 'Ana Ruiz', description: '',
  knows: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'], askers: ['@acme.com', 'bo@x.org'], model: null,
  prompt: 'PROMPT.md', knowledge: 'knowledge',
};
const agent = { name: 'tax-help', dir: '/d/tax-help', card, source: 'https://git/x', commit: 'abc1234', error: null };

test('row title falls back from title to team to folder name', () => {
  const cases = [
    [{ ...agent, card: { ...card, title: '  Tax desk ' } }, 'Tax desk'],
    [agent, 'Finance team agent'],
    [{ ...agent, card: null, error: 'the repo has no card.json' }, 'tax-help'],
  ];
  for (const [a, want] of cases) assert.equal(agentTitle(a), want);
});

test('meta line joins what is known', () => {
  assert.equal(agentMeta(agent), 'Finance team · owner Ana Ruiz · commit abc1234');
  assert.equal(agentMeta({ ...agent, card: null, commit: '' }), '');
});

test('usable agents list eight topics and who may ask', () => {
  assert.equal(agentUse(agent), 'Knows a, b, c, d, e, f, g, h. Who may ask: @acme.com, bo@x.org.');
  assert.equal(agentUse({ ...agent, card: { ...card, askers: ['x@y.z', '*'] } }).endsWith('Who may ask: anyone.'), true);
  assert.equal(agentUse({ ...agent, error: 'its card now says "x"' }), 'Can\'t be used: its card now says "x"');
});

test('source, list states and results', () => {
  assert.equal(agentFrom(agent), 'From https://git/x');
  assert.equal(agentFrom({ ...agent, source: '' }), 'From unknown');
  assert.equal(listMessage({}), 'reading…');
  assert.equal(listMessage({ agents: [] }), 'None installed.');
  assert.equal(listMessage({ agents: [agent] }), '');
  assert.equal(listMessage({ error: 'boom' }), "Couldn't read them: boom");
  assert.equal(addedMessage(agent), 'Installed tax-help');
  assert.equal(addedMessage({ ...agent, card: { ...card, title: 'Tax desk' } }), 'Installed Tax desk');
  assert.match(removedMessage('tax-help'), /^Removed tax-help\. Its repo is untouched;/);
});

test('the section holds no inline script or handler', () => {
  const html = sharedAgentsSectionHTML();
  assert.match(html, /Shared team agents/);
  assert.doesNotMatch(html, /<script|\son[a-z]+=|style=/i);
});
