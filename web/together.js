// Working together through a hub: the project page's "Work together" panel
// and the Projects page's invitations and join box. Nothing here touches a
// file: every act is one collaboration command, and each act's answer is
// what the panel paints next. Every word from the state reaches the page as
// text.

import { esc, invoke, toast, errText } from './lib.js';

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);
const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// The act still running on each folder: a panel drawn again waits for it.
const running = new Map();
// The inbox is asked for once; the Projects page's redraws paint what it said.
let inbox = null;

// ---------------------------------------------------------------- pure pieces

export function ago(when, now = Date.now() / 1000) {
  if (!when) return '';
  const s = Math.max(0, now - when);
  if (s < 90) return 'just now';
  if (s < 5400) return `${Math.round(s / 60)} min ago`;
  if (s < 129600) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} days ago`;
}

export function personLabel(m) {
  return text(m && m.name) || text(m && m.email);
}

export function hubLabel(hub) {
  const h = text(hub);
  if (/^(https?|ssh|git):\/\//i.test(h)) return h;
  const colon = h.indexOf(':');
  if (colon > 0 && /^[^/\\]*@[^/\\]*$/.test(h.slice(0, colon))) return h;
  const trimmed = h.replace(/[/\\]+$/, '');
  return trimmed.split(/[/\\]/).pop() || trimmed;
}

export function commonTop(sections) {
  const paths = list(sections).flatMap((s) => list(s.paths));
  if (!paths.length || !paths.every((p) => p.includes('/'))) return '';
  const top = paths[0].split('/')[0];
  return paths.every((p) => p.split('/')[0] === top) ? top : '';
}

export function shortPaths(paths, top = '') {
  return list(paths)
    .filter((p) => !p.split('/').some((part) => part === '__ExternalActors__' || part === '__ExternalObjects__'))
    .map((p) => {
      let out = top && p.startsWith(`${top}/`) ? p.slice(top.length + 1) : p;
      for (const lead of ['Content/', 'Assets/']) if (out.startsWith(lead)) out = out.slice(lead.length);
      return out;
    });
}

// Sections grouped by the game's parts, in the order of `areas`.
export function byArea(sections, areas) {
  return list(areas)
    .map((a) => ({ area: a, sections: list(sections).filter((s) => (text(s.area) || 'other') === a.key) }))
    .filter((g) => g.sections.length);
}

// The lead choice: nobody, each member, and the stored lead when it is none of them.
export function leadPick(section, members) {
  const choices = [{ value: '', label: 'nobody yet' }];
  for (const m of list(members)) {
    const email = text(m.email).toLowerCase();
    choices.push({ value: email, label: text(m.name) || email.split('@')[0] });
  }
  const lead = text(section.lead).toLowerCase();
  if (lead && !choices.some((c) => c.value === lead)) choices.push({ value: lead, label: text(section.lead_name) || lead.split('@')[0] });
  return choices.map((c) => ({ ...c, selected: c.value === lead }));
}

function leadSelectHTML(section, members) {
  const opts = leadPick(section, members)
    .map((c) => `<option value="${esc(c.value)}"${c.selected ? ' selected' : ''}>${esc(c.label)}</option>`).join('');
  return `<select class="together-lead" data-lead="${esc(section.id)}" aria-label="Lead of ${esc(section.name)}">${opts}</select>`;
}

export function sectionRow(s, panel, top) {
  const st = panel.st;
  const short = shortPaths(s.paths, top);
  let holder;
  let action = '';
  if (s.holder) {
    const who = s.mine ? 'You' : personLabel(s.holder);
    const where = s.mine && !s.here ? ` on ${text(s.holder.branch)}` : '';
    holder = `${esc(who)} <span class="dim">${esc(ago(s.holder.since))}${esc(where)}</span>`;
    if (s.mine) action = `<button type="button" class="btn tiny" data-act="hand-back" data-section="${esc(s.id)}">Hand back</button>`;
    else if (st.owner) {
      const armed = panel.armedTakeBack === s.id;
      action = `<button type="button" class="btn tiny" data-act="take-back" data-section="${esc(s.id)}">${armed ? 'Sure? Their saves stay on their branch' : 'Take back'}</button>`;
    }
  } else if (!panel.checked) {
    holder = '<span class="dim">…</span>';
    action = '<span class="dim">checking the hub…</span>';
  } else {
    holder = '<span class="dim">free</span>';
    action = `<button type="button" class="btn tiny" data-act="take" data-section="${esc(s.id)}">Take</button>`
      + ` <button type="button" class="btn tiny" data-act="remove" data-section="${esc(s.id)}">Remove</button>`;
  }
  return `<tr data-section-row="${esc(s.id)}"><td title="${esc(list(s.paths).join('\n'))}">${esc(s.name)}`
    + `${short.length ? ` <span class="dim">${esc(short.join(', '))}</span>` : ''}</td>`
    + `<td>${leadSelectHTML(s, st.members)}</td><td class="together-holder">${holder}</td><td>${action}</td></tr>`;
}

// ---------------------------------------------------------------- views

function sharingViewHTML(st, suggestion) {
  const groups = byArea(st.suggested, st.areas);
  const top = commonTop(st.suggested);
  const boxes = groups.length
    ? groups.map((g) => `<h5>${esc(g.area.title)} <span class="dim">${esc(g.area.plain)}</span></h5>`
      + g.sections.map((s) => `<label class="together-pick"><input type="checkbox" checked data-suggested="${esc(s.id)}"> ${esc(s.name)}`
        + ` <span class="dim">${esc(shortPaths(s.paths, top).join(', '))}</span></label>`).join('')).join('')
    : '<p class="empty">No folders to suggest as sections yet; add them after sharing.</p>';
  return '<p class="lead">Invite other Tamlix users to build this with you. Each person takes a section, works on a branch of their own, and merges finished work into main.</p>'
    + (st.me ? '' : '<p class="warn">Sign in to your Tamlix account first (Settings → Tamlix Account): it is who you are to the others.</p>')
    + '<label class="together-field">Hub: where everyone\'s work meets'
    + `<input type="text" class="together-hub" value="${esc(suggestion)}" placeholder="~/Dropbox/Tamlix Hubs, or git@github.com:you/game.git"></label>`
    + '<p class="dim">A folder everyone reaches (a synced or network folder), or a git server\'s address. For a private GitHub repository, sign in first with <code>gh auth login</code>.</p>'
    + `<h4 class="subhead">Sections: the parts of the game people take</h4>${boxes}`
    + (st.git ? '' : '<p class="dim">This folder becomes a git repository, with a <code>.gitignore</code> for build output and secrets.</p>')
    + '<p class="dim">On a git address, files over 50 MB travel through Git LFS.</p>'
    + (st.cpp ? '<p class="dim">The C++ code is shared as one section and built on each computer.</p>' : '')
    + `<button type="button" class="btn primary" data-act="share"${st.me ? '' : ' disabled'}>Share it</button>`;
}

function standsHTML(st) {
  const here = list(st.sections).filter((s) => s.here).map((s) => s.name);
  let where;
  if (st.on_main) where = `You're on <b>${esc(st.main)}</b>: take a section to work on it.`;
  else if (here.length) where = `You're working on <b>${esc(here.join(', '))}</b> <span class="dim">(${esc(st.branch)})</span>`;
  else where = `You're on <b>${esc(st.branch)}</b>, holding no section.`;
  const counts = [];
  if (st.changed_count) counts.push(count(st.changed_count, 'unsaved change', 'unsaved changes'));
  if (!st.on_main && st.ahead) counts.push(count(st.ahead, 'save not in main', 'saves not in main'));
  if (st.behind) counts.push(count(st.behind, 'new commit on main', 'new commits on main'));
  return `<p class="together-stands">${where}${counts.length ? ` <span class="dim">${esc(counts.join(' · '))}</span>` : ''}`
    + ' <button type="button" class="btn tiny" data-act="refresh">Refresh</button></p>';
}

function cppHTML(cpp) {
  if (!cpp) return '';
  if (!cpp.toolchain_ok) {
    return `<p class="warn">This project has C++ code, and each computer builds it itself. This one can't yet: it needs ${esc(cpp.missing)}. Until then Unreal can't open the project here.</p>`;
  }
  return `<p>${cpp.built ? 'C++ code: built on this computer.' : 'C++ code: not built on this computer yet, or changed since it was.'}`
    + ` <button type="button" class="btn tiny" data-act="build" title="${esc(cpp.engine_version)}">Build</button></p>`;
}

function actsHTML(st) {
  if (st.on_main) return st.behind ? '<div class="row together-acts"><button type="button" class="btn" data-act="update">Get latest</button></div>' : '';
  const canMerge = st.ahead && !st.changed_count;
  return '<div class="row together-acts">'
    + '<input type="text" class="together-message" placeholder="what you changed (optional)">'
    + `<button type="button" class="btn primary" data-act="save"${st.changed_count ? '' : ' disabled'}>Save</button>`
    + '<button type="button" class="btn" data-act="update">Get latest</button>'
    + `<button type="button" class="btn" data-act="merge"${canMerge ? '' : ' disabled'}>Merge into ${esc(st.main)}</button>`
    + `<button type="button" class="btn" data-act="merge-hand-back"${canMerge ? '' : ' disabled'}>Merge and hand back</button>`
    + '</div>';
}

function splitHTML(st, panel) {
  if (!st.split_urged || !list(st.split).length) return '';
  const held = list(st.sections).some((s) => s.holder);
  const groups = byArea(st.split, st.areas).map((g) => `<li><b>${esc(g.area.title)}</b>: ${esc(g.sections.map((s) => s.name).join(', '))}</li>`).join('');
  return '<div class="together-split"><h4 class="subhead">Split this game into its parts?</h4>'
    + `<ul class="list">${groups}</ul><button type="button" class="btn" data-act="split"${held ? ' disabled' : ''}>`
    + `${panel.armedSplit ? 'Sure? Click again to split' : 'Split it by game parts'}</button></div>`;
}

function sectionsHTML(st, panel) {
  const top = commonTop(st.sections);
  const onHub = list(st.sections).filter((s) => s.files !== 0);
  const never = list(st.sections).filter((s) => s.files === 0);
  const head = '<tr><th>Section</th><th>Lead</th><th>Working on it now</th><th></th></tr>';
  const rows = byArea(onHub, st.areas).map((g) => `<tr class="together-area"><th colspan="4">${esc(g.area.title)} <span class="dim">${esc(g.area.plain)}</span></th></tr>`
    + g.sections.map((s) => sectionRow(s, panel, top)).join('')).join('');
  const apart = never.length
    ? `<tr class="together-area"><th colspan="4">Not on the hub</th></tr>${never.map((s) => sectionRow(s, panel, top)).join('')}` : '';
  const table = list(st.sections).length
    ? `<table class="together-sections"><thead>${head}</thead><tbody>${rows}${apart}</tbody></table>`
    : '<p class="empty">No sections yet: add one below.</p>';
  return table + '<div class="row together-add"><input type="text" class="together-add-name" placeholder="section name">'
    + '<input type="text" class="together-add-path" placeholder="its folder, like Content/Maps/Forest">'
    + '<button type="button" class="btn" data-act="add-section">Add section</button></div>';
}

function peopleHTML(st, panel) {
  const people = list(st.members).map((m, i) => {
    const how = i === 0 ? 'shared it' : m.joined ? `joined ${ago(m.joined)}` : `invited ${ago(m.invited)}`;
    return `<li>${esc(personLabel(m))} <span class="dim">${esc(how)}</span></li>`;
  }).join('');
  const recent = list(st.recent).length
    ? `<ul class="list">${st.recent.map((r) => `<li>${esc(r.what)} <span class="dim">${esc(ago(r.when))}</span></li>`).join('')}</ul>`
    : '<p class="empty">Nothing merged yet.</p>';
  return '<div class="together-people"><h4 class="subhead">People</h4>'
    + `<ul class="list">${people}</ul><div class="row"><input type="email" class="together-invite-email" placeholder="their email">`
    + '<button type="button" class="btn" data-act="invite">Invite</button></div>'
    + `<div class="together-invite-out">${panel.inviteOut || ''}</div></div>`
    + `<div class="together-merged"><h4 class="subhead">Merged into ${esc(st.main)}</h4>${recent}`
    + `<p class="dim">${esc(hubLabel(st.hub))}${st.lfs ? ' · files over 50 MB travel through Git LFS' : ''}</p></div>`;
}

function sharedViewHTML(st, panel, p) {
  const outside = list(st.outside);
  return (p && p.key ? `<p><a href="#/doc/${esc(encodeURIComponent(p.key))}">Open the design doc</a></p>` : '')
    + standsHTML(st)
    + (st.hub_error ? `<p class="warn">The hub can't be reached right now: ${esc(st.hub_error)}</p>` : '')
    + (st.hub_sign_in ? `<p class="warn">${esc(st.hub_sign_in)}</p>` : '')
    + cppHTML(st.cpp)
    + (st.template_defs ? '<p class="warn">The Unreal template\'s own file <code>Config/TemplateDefs.ini</code> makes Unreal save changes in Characters, Input and LevelPrototyping into its own install, where nobody else gets them: move it out of Config (into Saved) and save.</p>' : '')
    + (outside.length ? '<div class="together-outside"><h4 class="subhead">Changed outside your sections</h4><ul class="list">'
      + outside.slice(0, 8).map((o) => `<li>${esc(o.file)} <span class="dim">in ${esc(o.section)}, ${o.holder ? `which ${esc(o.holder)} has` : 'which nobody has: take it'}</span></li>`).join('')
      + '</ul><button type="button" class="btn" data-act="leave-out">Leave these out</button></div>' : '')
    + (panel.clash ? `<div class="together-clash"><p class="warn">Get latest stopped: ${esc(panel.clash)}</p>`
      + `<p class="dim">Use ${esc(st.main)}'s copy of those files, or ask whoever changed them.</p>`
      + `<button type="button" class="btn" data-act="take-main">Use ${esc(st.main)}'s copy</button></div>` : '')
    + actsHTML(st)
    + splitHTML(st, panel)
    + `<ol class="together-steps"><li>Take a section.</li><li>Save your work to the hub.</li><li>Merge it into ${esc(st.main)}.</li></ol>`
    + sectionsHTML(st, panel)
    + peopleHTML(st, panel);
}

// ---------------------------------------------------------------- the panel

export function togetherPanelHTML(p) {
  if (!p || !text(p.path)) return '';
  return '<section class="panel project-together"><header class="panel-head"><h3>Work together</h3></header>'
    + '<div class="together-body"><p class="dim">reading the folder…</p></div></section>';
}

const ACTS = {
  share: { label: 'Sharing…', cmd: 'collab_share', toast: () => ['Shared: invite people below'] },
  take: { label: 'Taking…', cmd: 'collab_take' },
  'hand-back': { label: 'Handing back…', cmd: 'collab_hand_back' },
  'take-back': { label: 'Taking back…', cmd: 'collab_hand_back' },
  remove: { label: 'Removing…', cmd: 'collab_remove_section' },
  split: { label: 'Splitting…', cmd: 'collab_split', toast: () => ['Split by game parts: pick who leads each', 5000] },
  save: { label: 'Saving…', cmd: 'collab_save' },
  update: { label: 'Getting…', cmd: 'collab_update' },
  'take-main': { label: 'Getting…', cmd: 'collab_update' },
  'leave-out': { label: 'Leaving out…', cmd: 'collab_leave_out', toast: () => ['Left out and saved: merge when ready', 4000] },
  merge: { label: 'Merging…', cmd: 'collab_merge' },
  'merge-hand-back': { label: 'Merging…', cmd: 'collab_merge' },
  refresh: { label: '…', cmd: 'collab_state' },
  build: { label: 'Building… (minutes)', cmd: 'collab_build' },
  'add-section': { label: 'Adding…', cmd: 'collab_add_section' },
  invite: { label: 'Inviting…', cmd: 'collab_invite' },
  lead: { label: '…', cmd: 'collab_set_lead' },
};

export function mountTogether(root, p) {
  const host = root && root.querySelector('.project-together');
  if (!host || !p || !text(p.path)) return undefined;
  const body = host.querySelector('.together-body');
  const dir = p.path;
  const panel = { st: null, busy: false, acts: 0, checked: false, clash: '', armedSplit: false, armedTakeBack: '', inviteOut: '', leads: [] };

  const paint = async () => {
    if (!body.isConnected || !panel.st) return;
    if (panel.st.shared) {
      body.innerHTML = sharedViewHTML(panel.st, panel, p);
    } else {
      let suggestion = '';
      try { suggestion = text(await invoke('collab_hub_suggestion', {})); } catch { suggestion = ''; }
      if (body.isConnected) body.innerHTML = sharingViewHTML(panel.st, suggestion);
    }
  };

  const read = async (fetch) => {
    const started = panel.acts;
    try {
      const st = await invoke('collab_state', { dir, fetch });
      if (fetch) panel.checked = true;
      if (panel.acts !== started) return null;
      panel.st = st;
      await paint();
      return st;
    } catch (err) {
      if (fetch) panel.checked = true;
      if (panel.acts === started && body.isConnected) body.innerHTML = `<p class="dim">${esc(errText(err))}</p>`;
      return null;
    }
  };

  const argsOf = (name, button) => {
    const field = (sel) => text((body.querySelector(sel) || {}).value);
    const section = button ? button.getAttribute('data-section') : '';
    switch (name) {
      case 'share': {
        const ticked = new Set([...body.querySelectorAll('[data-suggested]')].filter((b) => b.checked).map((b) => b.getAttribute('data-suggested')));
        return { hub: field('.together-hub'), sections: list(panel.st.suggested).filter((s) => ticked.has(s.id)) };
      }
      case 'take': case 'remove': return { section };
      case 'hand-back': return { section, force: false };
      case 'take-back': return { section, force: true };
      case 'save': return { message: field('.together-message') };
      case 'update': return { takeMain: false };
      case 'take-main': return { takeMain: true };
      case 'merge': return { handBack: false };
      case 'merge-hand-back': return { handBack: true };
      case 'refresh': return { fetch: true };
      case 'add-section': return { name: field('.together-add-name'), path: field('.together-add-path') };
      case 'invite': return { email: field('.together-invite-email') };
      default: return {};
    }
  };

  const act = async (name, button, extra) => {
    if (panel.busy || !panel.st) return;
    const spec = ACTS[name];
    panel.busy = true;
    panel.acts += 1;
    const old = button ? button.textContent : '';
    if (button) { button.disabled = true; button.textContent = spec.label; }
    let settle;
    const entry = { label: spec.label, done: new Promise((r) => { settle = r; }) };
    if (name !== 'refresh') running.set(dir, entry);
    const args = { dir, ...argsOf(name, button), ...(extra || {}) };
    try {
      const answer = await invoke(spec.cmd, args);
      panel.checked = true;
      panel.clash = '';
      if (name === 'merge' || name === 'merge-hand-back') {
        toast(`${text(answer.merged)}: ${count(Number(answer.files) || 0, 'file', 'files')} into ${text(answer.state && answer.state.main)}`, 5000);
        panel.st = answer.state;
      } else if (name === 'invite') {
        panel.st = answer.state;
        const sentLine = answer.sent
          ? `Sent to ${esc(args.email.trim())} in Tamlix: it shows on their Projects page.`
          : `${esc(text(answer.why) || 'Not sent')}.`;
        panel.inviteOut = `<p>${sentLine}</p><p>Their invite code, to send any way you like:</p>`
          + `<div class="row"><input type="text" readonly class="together-code" value="${esc(answer.code)}"><button type="button" class="btn tiny" data-act="copy">Copy</button></div>`;
      } else if (name === 'build') {
        const lines = text(answer).trim().split('\n');
        toast(lines[0] ? `Built: ${lines[lines.length - 1]}` : 'Built', 5000);
      } else {
        const kept = list(answer && answer.kept_out);
        if (kept.length) toast(`Kept on this computer, never sent: ${kept.join(', ')}`, 7000);
        else if (spec.toast) toast(...spec.toast());
        panel.st = answer;
      }
      if (name === 'build') await read(false); else await paint();
    } catch (err) {
      const said = errText(err);
      if ((name === 'update' || name === 'take-main') && said.includes('nothing was merged')) {
        panel.clash = said;
        await paint();
      } else if (name === 'share' && said.includes('already shared')) {
        toast('It\'s shared: invite people below', 5000);
        await read(false);
      } else {
        toast(said, 7000);
        if (button && button.isConnected) { button.disabled = false; button.textContent = old; }
      }
    } finally {
      if (running.get(dir) === entry) running.delete(dir);
      settle();
      panel.busy = false;
    }
  };

  // Lead changes wait their turn, in order, so none is lost.
  const leadQueue = async () => {
    while (panel.leads.length) {
      while (panel.busy) await new Promise((r) => setTimeout(r, 150));
      const [section, email] = panel.leads.shift();
      await act('lead', null, { section, email });
    }
  };

  body.addEventListener('click', async (e) => {
    const button = e.target.closest('[data-act]');
    if (!button || button.disabled) return;
    const name = button.getAttribute('data-act');
    if (name === 'copy') {
      const code = text((body.querySelector('.together-code') || {}).value);
      try { await navigator.clipboard.writeText(code); toast('Invite code copied'); } catch { toast('Select the code and copy it'); }
      return;
    }
    if (panel.busy || !panel.st) return;
    if (name === 'take-back' && panel.armedTakeBack !== button.getAttribute('data-section')) {
      panel.armedTakeBack = button.getAttribute('data-section');
      button.textContent = 'Sure? Their saves stay on their branch';
      return;
    }
    if (name === 'split' && !panel.armedSplit) {
      panel.armedSplit = true;
      button.textContent = 'Sure? Click again to split';
      return;
    }
    if (name === 'take-back') panel.armedTakeBack = '';
    if (name === 'split') panel.armedSplit = false;
    await act(name, button);
  });
  body.addEventListener('change', (e) => {
    const pick = e.target.closest('[data-lead]');
    if (!pick) return;
    const wasIdle = !panel.leads.length;
    panel.leads.push([pick.getAttribute('data-lead'), pick.value]);
    if (wasIdle) leadQueue();
  });

  return (async () => {
    const before = running.get(dir);
    if (before) {
      body.innerHTML = `<p class="dim">${esc(before.label)} still working on this folder</p>`;
      await before.done;
    }
    const st = await read(false);
    if (st && st.shared) await read(true);
  })();
}

// ---------------------------------------------------------------- invitations and joining

export function invitesPanelHTML() {
  return '<section class="panel together-invites" hidden><header class="panel-head"><h3>Invitations</h3></header><ul class="list together-inbox"></ul></section>'
    + '<div class="together-join-box"><button type="button" class="btn" data-join-toggle>Join a project with an invite code</button>'
    + '<div class="together-join" hidden><label>Invite code <input type="text" class="together-join-code" placeholder="tamlix-together:…"></label>'
    + '<label class="together-join-hub-row" hidden>Where the shared folder is on this computer <input type="text" class="together-join-hub" placeholder="~/Dropbox/Tamlix Hubs/game.git"></label>'
    + '<button type="button" class="btn accent" data-join>Join</button></div></div>';
}

export function mountInvites(root, { afterJoin } = {}) {
  const box = root && root.querySelector('.together-invites');
  const joinBox = root && root.querySelector('.together-join-box');
  if (!box || !joinBox) return undefined;
  const form = joinBox.querySelector('.together-join');
  const codeField = joinBox.querySelector('.together-join-code');
  const hubRow = joinBox.querySelector('.together-join-hub-row');
  const hubField = joinBox.querySelector('.together-join-hub');
  const joinButton = joinBox.querySelector('[data-join]');

  const join = async (code, invite, button) => {
    const old = button.textContent;
    button.disabled = true;
    button.textContent = 'Joining…';
    try {
      const hub = text(hubField.value).trim();
      const answer = await invoke('collab_join', { code: code.trim(), hubHere: hub || null, invite: invite || null });
      toast('Joined: take a section to start', 4000);
      if (afterJoin) await afterJoin();
      location.hash = `#/projects/${encodeURIComponent(text(answer.dir))}`;
    } catch (err) {
      const said = errText(err);
      toast(said, 8000);
      if (said.includes("isn't on this computer")) {
        form.hidden = false;
        codeField.value = code;
        hubRow.hidden = false;
      }
    } finally {
      if (button.isConnected) { button.disabled = false; button.textContent = old; }
    }
  };

  joinBox.addEventListener('click', async (e) => {
    if (e.target.closest('[data-join-toggle]')) {
      form.hidden = !form.hidden;
      if (!form.hidden) codeField.focus();
      return;
    }
    if (e.target.closest('[data-join]')) {
      const code = text(codeField.value).trim();
      if (!code) { toast('Paste the invite code first'); return; }
      await join(code, null, joinButton);
    }
  });

  box.addEventListener('click', async (e) => {
    const line = e.target.closest('[data-invite]');
    if (!line) return;
    const button = e.target.closest('button');
    if (!button || button.disabled) return;
    if (button.hasAttribute('data-dismiss')) {
      button.disabled = true;
      try {
        const id = line.getAttribute('data-invite');
        await invoke('collab_dismiss', { id });
        inbox = inbox.then((items) => items.filter((i) => i.id !== id));
        line.remove();
        if (!box.querySelector('[data-invite]')) box.hidden = true;
      } catch (err) {
        toast(errText(err));
        button.disabled = false;
      }
    } else if (button.hasAttribute('data-join-invite')) {
      await join(line.getAttribute('data-code'), line.getAttribute('data-invite'), button);
    }
  });

  return (async () => {
    if (!inbox) inbox = invoke('collab_inbox', {}).then((items) => (Array.isArray(items) ? items : []), () => []);
    const items = await inbox;
    if (!items.length || !box.isConnected) return;
    box.querySelector('.together-inbox').innerHTML = items.map((i) => `<li data-invite="${esc(i.id)}" data-code="${esc(i.code)}">`
      + `${esc(i.from)} invited you to work on <b>${esc(i.project)}</b> <span class="dim">${esc(text(i.sent).slice(0, 10))}</span> `
      + '<button type="button" class="btn tiny accent" data-join-invite>Join</button> <button type="button" class="btn tiny" data-dismiss>Dismiss</button></li>').join('');
    box.hidden = false;
  })();
}
