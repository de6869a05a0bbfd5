// Settings → Phone & Sharing: the shared team agents installed on this
// computer, adding one from its git address and removing one.
import { invoke } from './lib.js';

const MOST_TOPICS = 8;

// What a row says, as plain texts (the row is built with textContent).
export function agentTitle(agent) {
  const card = agent && agent.card;
  const title = card && typeof card.title === 'string' ? card.title.trim() : '';
  if (title) return title;
  if (card && card.team) return `${card.team} team agent`;
  return String((agent && agent.name) || '');
}

export function agentMeta(agent) {
  const card = agent.card || {};
  const parts = [];
  if (card.team) parts.push(`${card.team} team`);
  if (card.owner) parts.push(`owner ${card.owner}`);
  if (agent.commit) parts.push(`commit ${agent.commit}`);
  return parts.join(' · ');
}

export function agentUse(agent) {
  if (agent.error != null) return `Can't be used: ${agent.error}`;
  const card = agent.card || {};
  const knows = Array.isArray(card.knows) ? card.knows.slice(0, MOST_TOPICS) : [];
  const askers = Array.isArray(card.askers) ? card.askers : [];
  const who = askers.includes('*') ? 'anyone' : askers.join(', ');
  return `Knows ${knows.join(', ')}. Who may ask: ${who}.`;
}

export function agentFrom(agent) {
  return `From ${agent.source ? agent.source : 'unknown'}`;
}

export function listMessage(state) {
  if (state.error != null) return `Couldn't read them: ${state.error}`;
  if (!state.agents) return 'reading…';
  if (state.agents.length === 0) return 'None installed.';
  return '';
}

export function addedMessage(agent) {
  const title = agent && agent.card && typeof agent.card.title === 'string' ? agent.card.title.trim() : '';
  return `Installed ${title || agent.name}`;
}

export function removedMessage(name) {
  return `Removed ${name}. Its repo is untouched; only this computer's copy is gone.`;
}

function errorText(e) {
  return e && e.message ? e.message : String(e);
}

export function sharedAgentsSectionHTML() {
  return '<div class="field shared-agents" id="sharedAgentsField"><label>Shared team agents</label>'
    + '<div class="hint">Agents other teams publish as git repositories. She asks one when your message is meant for it; it only reads its own files.</div>'
    + '<div class="shared-agents-list" id="sharedAgentsList" aria-live="polite">reading…</div>'
    + '<div class="shared-agents-add"><input type="text" id="sharedAgentsUrl" spellcheck="false" autocomplete="off"'
    + ' placeholder="git address: https://…, ssh, file:// or a folder" aria-label="Repository address">'
    + ' <button type="button" class="btn" id="sharedAgentsAdd">Add</button></div>'
    + '<div class="hint" id="sharedAgentsStatus" aria-live="polite"></div>'
    + '</div>';
}

function rowElement(doc, agent) {
  const row = doc.createElement('div');
  row.className = 'shared-agent';
  const head = doc.createElement('div');
  head.className = 'shared-agent-head';
  const title = doc.createElement('strong');
  title.textContent = agentTitle(agent);
  const name = doc.createElement('code');
  name.textContent = agent.name;
  const remove = doc.createElement('button');
  remove.type = 'button';
  remove.className = 'btn tiny';
  remove.textContent = 'Remove';
  remove.dataset.removeAgent = agent.name;
  head.append(title, ' ', name, ' ', remove);
  row.append(head);
  const lines = [agentMeta(agent), agentUse(agent), agentFrom(agent)].filter((t) => t);
  for (const text of lines) {
    const line = doc.createElement('div');
    line.className = 'hint';
    line.textContent = text;
    row.append(line);
  }
  return row;
}

export function wireSharedAgents(root) {
  const field = root.querySelector('#sharedAgentsField');
  if (!field || field.dataset.wired) return;
  field.dataset.wired = '1';
  const doc = field.ownerDocument;
  const list = field.querySelector('#sharedAgentsList');
  const input = field.querySelector('#sharedAgentsUrl');
  const add = field.querySelector('#sharedAgentsAdd');
  const status = field.querySelector('#sharedAgentsStatus');
  const say = (text) => { status.textContent = text; };

  async function refresh() {
    let state;
    try {
      const agents = await invoke('shared_agents_list');
      state = { agents: Array.isArray(agents) ? agents : [] };
    } catch (e) {
      state = { error: errorText(e) };
    }
    list.replaceChildren();
    const message = listMessage(state);
    if (message) list.textContent = message;
    else for (const agent of state.agents) list.append(rowElement(doc, agent));
  }

  add.addEventListener('click', async () => {
    const url = input.value.trim();
    if (!url) return;
    add.disabled = true;
    say('Cloning…');
    try {
      const agent = await invoke('shared_agents_add', { url });
      say(addedMessage(agent));
      input.value = '';
    } catch (e) {
      say(`Couldn't add it: ${errorText(e)}`);
    } finally {
      add.disabled = false;
    }
    await refresh();
  });

  list.addEventListener('click', async (event) => {
    const button = event.target.closest('[data-remove-agent]');
    if (!button || !list.contains(button)) return;
    const name = button.dataset.removeAgent;
    button.disabled = true;
    try {
      await invoke('shared_agents_remove', { name });
      say(removedMessage(name));
    } catch (e) {
      say(`Couldn't remove it: ${errorText(e)}`);
    }
    await refresh();
  });

  refresh();
}
