// Settings → Phone & Sharing: the shared team agents installed on this
// computer, adding one from its git address and removing one; and "Share
// yours": the owner's projects and HQ agents made shareable and published.
import { invoke, errText } from './lib.js';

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


export function sharedAgentsSectionHTML() {
  return '<div class="field shared-agents" id="sharedAgentsField"><label>Shared team agents</label>'
    + '<div class="hint">Agents other teams publish as git repositories. She asks one when your message is meant for it; it only reads its own files.</div>'
    + '<div class="shared-agents-list" id="sharedAgentsList" aria-live="polite">reading…</div>'
    + '<div class="shared-agents-add"><input type="text" id="sharedAgentsUrl" spellcheck="false" autocomplete="off"'
    + ' placeholder="git address: https://…, ssh, file:// or a folder" aria-label="Repository address">'
    + ' <button type="button" class="btn" id="sharedAgentsAdd">Add</button></div>'
    + '<div class="hint" id="sharedAgentsStatus" aria-live="polite"></div>'
    + '</div>'
    + '<div class="field share-out" id="shareOutField"><label>Share yours</label>'
    + '<div class="hint">Tick a project or an HQ agent to make it a git repository others can add as a shared agent. Nothing leaves this computer until you publish it.</div>'
    + '<div class="share-out-list" id="shareOutList" aria-live="polite">reading…</div>'
    + '<div class="hint" id="shareOutStatus" aria-live="polite"></div>'
    + '</div>';
}

// ---------------------------------------------------------------- share yours

// A list field as the page sends it: split at commas, trimmed, no empty entries.
export function splitList(text) {
  return String(text || '').split(',').map((t) => t.trim()).filter((t) => t !== '');
}

export function setMessage(on, saved) {
  if (saved) return 'Saved. Update to send it.';
  return on ? "Shareable. Publish it when you're ready."
    : 'Not shared any more. A repo you published stays on GitHub until you delete it there.';
}

export function publishMessage(to) {
  if (to === 'github') return 'Published to a private GitHub repo.';
  return to == null ? 'Updated.' : 'Pushed.';
}

// The lines under a shared row, as plain texts.
export function sharedLines(shared) {
  const files = Array.isArray(shared.files) ? shared.files : [];
  const lines = [`ask ${shared.name}`];
  const commit = shared.commit ? `commit ${shared.commit}` : 'no commit yet';
  lines.push(`${commit} · ${files.length} ${files.length === 1 ? 'file' : 'files'}: ${files.join(', ')}`);
  if (shared.link || shared.remote) {
    lines.push(`${shared.link || shared.remote}${shared.unpushed ? ' · changes here not pushed yet' : ''}`);
  } else {
    lines.push('Not published yet: only this computer has it.');
  }
  return lines;
}

export function shareListMessage(state) {
  if (state.error != null) return `Couldn't read them: ${state.error}`;
  if (!state.rows) return 'reading…';
  if (state.rows.length === 0) return 'No projects or agents found in HQ.';
  return '';
}

function button(doc, text, data) {
  const b = doc.createElement('button');
  b.type = 'button';
  b.className = 'btn tiny';
  b.textContent = text;
  Object.assign(b.dataset, data);
  return b;
}

function shareRowElement(doc, row, index) {
  const el = doc.createElement('div');
  el.className = 'share-out-row';
  el.dataset.index = String(index);
  const head = doc.createElement('label');
  head.className = 'share-out-head';
  const tick = doc.createElement('input');
  tick.type = 'checkbox';
  tick.checked = row.shared != null;
  tick.dataset.shareTick = '1';
  const title = doc.createElement('strong');
  title.textContent = row.title;
  head.append(tick, ' ', title);
  el.append(head);
  if (row.description) {
    const d = doc.createElement('div');
    d.className = 'hint';
    d.textContent = row.description;
    el.append(d);
  }
  const shared = row.shared;
  if (!shared) return el;
  for (const text of sharedLines(shared)) {
    const line = doc.createElement('div');
    line.className = 'hint';
    line.textContent = text;
    el.append(line);
  }
  const lists = doc.createElement('div');
  lists.className = 'share-out-lists';
  for (const [key, label] of [['knows', 'Knows'], ['askers', 'Who may ask']]) {
    const input = doc.createElement('input');
    input.type = 'text';
    input.spellcheck = false;
    input.value = (Array.isArray(shared[key]) ? shared[key] : []).join(', ');
    input.dataset.shareList = key;
    input.setAttribute('aria-label', label);
    input.placeholder = label;
    lists.append(input, ' ');
  }
  lists.append(button(doc, 'Save', { shareSave: '1' }));
  el.append(lists);
  const publish = doc.createElement('div');
  publish.className = 'share-out-publish';
  if (shared.remote) {
    if (shared.link) publish.append(button(doc, 'Copy link', { shareCopy: shared.link }), ' ');
    publish.append(button(doc, 'Update', { sharePublish: 'update' }));
  } else {
    const address = doc.createElement('input');
    address.type = 'text';
    address.spellcheck = false;
    address.placeholder = 'or a git address';
    address.setAttribute('aria-label', 'Git address');
    address.dataset.shareAddress = '1';
    publish.append(button(doc, 'Publish to GitHub', { sharePublish: 'github' }), ' ', address, ' ',
      button(doc, 'Push', { sharePublish: 'address' }));
  }
  el.append(publish);
  return el;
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
      state = { error: errText(e) };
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
      say(`Couldn't add it: ${errText(e)}`);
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
      say(`Couldn't remove it: ${errText(e)}`);
    }
    await refresh();
  });

  refresh();
  wireShareOut(root);
}

function wireShareOut(root) {
  const field = root.querySelector('#shareOutField');
  if (!field) return;
  const doc = field.ownerDocument;
  const list = field.querySelector('#shareOutList');
  const status = field.querySelector('#shareOutStatus');
  const say = (text) => { status.textContent = text; };
  let rows = [];

  function paint(state) {
    rows = state.rows || rows;
    list.replaceChildren();
    const message = shareListMessage(state);
    if (message) list.textContent = message;
    else rows.forEach((row, i) => list.append(shareRowElement(doc, row, i)));
  }

  // Every command answers with the whole list, freshly built.
  async function act(control, command, args, message) {
    if (control) control.disabled = true;
    try {
      const answer = await invoke(command, args);
      paint({ rows: Array.isArray(answer) ? answer : [] });
      if (message) say(message);
    } catch (e) {
      say(`Couldn't: ${errText(e)}`);
      if (control) control.disabled = false;
    }
  }

  list.addEventListener('change', (event) => {
    const tick = event.target.closest('[data-share-tick]');
    const rowEl = tick && tick.closest('.share-out-row');
    if (!rowEl) return;
    const row = rows[Number(rowEl.dataset.index)];
    act(null, 'shared_out_set', { kind: row.kind, key: row.key, on: tick.checked }, setMessage(tick.checked, false));
  });

  list.addEventListener('click', async (event) => {
    const target = event.target.closest('button');
    const rowEl = target && target.closest('.share-out-row');
    if (!rowEl || !list.contains(rowEl)) return;
    const row = rows[Number(rowEl.dataset.index)];
    if (target.dataset.shareSave) {
      const value = (key) => splitList(rowEl.querySelector(`[data-share-list="${key}"]`).value);
      await act(target, 'shared_out_set', { kind: row.kind, key: row.key, on: true, knows: value('knows'), askers: value('askers') },
        setMessage(true, true));
    } else if (target.dataset.shareCopy) {
      try {
        await navigator.clipboard.writeText(target.dataset.shareCopy);
        say('Copied.');
      } catch (e) {
        say(`Couldn't: ${errText(e)}`);
      }
    } else if (target.dataset.sharePublish) {
      const how = target.dataset.sharePublish;
      let to = null;
      if (how === 'github') to = 'github';
      if (how === 'address') {
        to = rowEl.querySelector('[data-share-address]').value.trim();
        if (!to) return;
      }
      await act(target, 'shared_out_publish', { name: row.shared.name, to }, publishMessage(to));
    }
  });

  (async () => {
    try {
      const answer = await invoke('shared_out_list');
      paint({ rows: Array.isArray(answer && answer.rows) ? answer.rows : [] });
      if (answer && typeof answer.damaged === 'string' && answer.damaged) {
        const note = doc.createElement('div');
        note.className = 'perm-damaged';
        note.setAttribute('role', 'alert');
        note.textContent = `${answer.damaged}.`;
        field.insertBefore(note, list);
      }
    } catch (e) {
      paint({ error: errText(e) });
    }
  })();
}
