// Settings → Permissions: everything Dovrin may use, from one view the core
// builds, and the owner's switches that take access away. Every command
// answers with the whole view, which is drawn again from it.

import { esc, invoke, toast } from './lib.js';

const LEVEL_WORDS = {
  protected: 'Protected',
  partial: 'Partly protected',
  unprotected: 'Not protected',
  not_installed: 'Not installed',
};

function list(value) {
  return Array.isArray(value) ? value : [];
}

export function seenText(seen, now = Date.now()) {
  const s = Number(seen);
  if (!Number.isFinite(s) || s <= 0) return 'never used';
  const mins = Math.max(0, Math.floor((now / 1000 - s) / 60));
  if (mins < 1) return 'used just now';
  if (mins < 60) return `used ${mins} min ago`;
  const hours = Math.floor(mins / 60);
  if (hours < 48) return `used ${hours} h ago`;
  return `used ${Math.floor(hours / 24)} days ago`;
}

function toggle(label, checked, data) {
  const attrs = Object.entries(data).map(([k, v]) => ` data-${k}="${esc(v)}"`).join('');
  return `<label class="perm-toggle"><input type="checkbox"${attrs}${checked ? ' checked' : ''}> ${esc(label)}</label>`;
}

function revokeButton(kind, key, what, label = 'Revoke') {
  const w = what === undefined ? '' : ` data-what="${esc(what)}"`;
  return `<button type="button" class="btn perm-revoke" data-kind="${esc(kind)}" data-key="${esc(key)}"${w}>${esc(label)}</button>`;
}

function section(title, body, empty) {
  return `<div class="field perm-section"><label class="perm-head">${esc(title)}</label>`
    + `${body || `<div class="hint">${esc(empty)}</div>`}</div>`;
}

// One row as the other settings draw theirs: name and words left, switches right.
// `title` and `sub` are markup already escaped.
function row(title, sub, controls, more = { cls: '', attrs: '' }) {
  return `<div class="srow perm-row${more.cls}"${more.attrs}><div class="srow-text"><div class="srow-title">${title}</div>`
    + (sub ? `<div class="srow-sub">${sub}</div>` : '')
    + `</div>${controls ? `<div class="srow-ctl">${controls}</div>` : ''}</div>`;
}

const name = (text) => `<span class="perm-name">${esc(text)}</span>`;

// The markup of a view; every value from the core is escaped.
export function viewHTML(view, now = Date.now()) {
  const v = view && typeof view === 'object' ? view : {};
  let html = '';
  if (typeof v.damaged === 'string' && v.damaged) {
    html += `<div class="perm-damaged" role="alert">${esc(v.damaged)}. Until you change a permission here, Dovrin asks you before every send.</div>`;
  }
  html += section('Guard', row('Check every send with the guard', 'Every send of hers is checked before it leaves.',
    toggle('On', v.guard !== false, { perm: 'guard' })), '');
  html += section('Brains and your keys', list(v.brains).map((b) => row(
    `${name(b.name)} <span class="perm-level">${esc(LEVEL_WORDS[b.level] || b.level)}</span>`,
    esc(b.how), '', { cls: ' perm-brain', attrs: ` data-level="${esc(b.level)}"` })).join(''), '');
  html += section('Folders outside HQ', list(v.folders).map((f) => row(`<code>${esc(f.shown)}</code>`, '',
    revokeButton('folder', f.path))).join(''), 'No folders outside HQ.');
  html += section('Sites', list(v.sites).map((s) => row(name(s.key), esc(seenText(s.seen, now)),
    `${toggle('Read', s.read !== false, { perm: 'read', kind: 'site', key: s.key })} `
    + `${toggle('Send', s.send !== false, { perm: 'send', kind: 'site', key: s.key })} `
    + revokeButton('site', s.key))).join(''), 'No sites yet.');
  html += section('Accounts', list(v.accounts).map((a) => row(name(a.name),
    `${esc(a.state)} · ${esc(seenText(a.seen, now))}`,
    `${toggle('Read', a.read !== false, { perm: 'read', kind: 'account', key: a.key })} `
    + toggle('Send', a.send !== false, { perm: 'send', kind: 'account', key: a.key }))).join(''), '');
  html += section('Apps', list(v.apps).map((a) => row(name(a.name || a.id),
    `${esc(a.kind)}: ${a.granted ? 'allowed' : 'not allowed'}`,
    revokeButton('app', a.id, a.kind, 'Ask again'))).join(''), 'No app has asked for anything.');
  html += section('Site notifications', list(v.notifications).map((n) => row(name(n.origin), esc(n.state),
    revokeButton('notification', n.origin, undefined, 'Reset'))).join(''), 'No site has asked.');
  return html;
}

export function permissionsSectionHTML() {
  return '<div id="permissionsView" class="perm-view"><div class="hint">Loading permissions…</div></div>'
    + '<div id="policyView" class="perm-view"></div>';
}

const YES_NO = (on) => (on ? 'allowed' : 'not allowed');

// What the company's policy file takes away, or where it was looked for.
export function policyHTML(state) {
  const st = state && typeof state === 'object' ? state : {};
  const p = st.policy && typeof st.policy === 'object' ? st.policy : {};
  const looked = list(st.looked_in).map((f) => `<code>${esc(f)}</code>`).join(', ');
  if (typeof p.source !== 'string' || !p.source) {
    return section('Company policy', row('No company policy', `Looked in ${looked || 'no place'}.`, ''), '');
  }
  const who = typeof p.organization === 'string' && p.organization ? p.organization : 'Your company';
  let body = row(`${name(who)} sets a policy`, `Read from <code>${esc(p.source)}</code>. You can't change it here.`, '');
  if (typeof p.error === 'string' && p.error) {
    body += `<div class="perm-damaged" role="alert">The policy file is damaged (${esc(p.error)}), so every right it could grant is off.</div>`;
  }
  const rules = [
    ['Working outside HQ', YES_NO(p.leave_hq !== false)],
    ['Tools without patterns', YES_NO(p.bare_tools !== false)],
    ['Driving the browser', YES_NO(p.browser_agent !== false)],
    ['Report turns', String(p.report_turns || 'full')],
    ['Phone link', String(p.phone || 'allowed').replace('_', ' ')],
  ];
  body += rules.map(([what, word]) => row(esc(what), esc(word), '')).join('');
  const deny = list(p.deny);
  if (deny.length) body += row('Refused for every brain', deny.map((d) => `<code>${esc(d)}</code>`).join(' '), '');
  return section('Company policy', body, '');
}

async function drawPolicy(root) {
  const host = (root && root.querySelector('#policyView')) || document.getElementById('policyView');
  if (!host) return;
  try {
    host.innerHTML = policyHTML(await invoke('policy_state'));
  } catch (err) {
    host.innerHTML = `<div class="hint">The company policy could not be read: ${esc(String(err?.message ?? err))}</div>`;
  }
}

// The arguments of permissions_set for one switch: send never stays on
// without read, and turning send on turns read on.
export function setArgs(kind, key, which, on, row) {
  let read = row.read;
  let send = row.send;
  if (which === 'read') {
    read = on;
    if (!on) send = false;
  } else {
    send = on;
    if (on) read = true;
  }
  return { kind, key, read, send };
}

export function wirePermissions(root) {
  const host = (root && root.querySelector('#permissionsView')) || document.getElementById('permissionsView');
  if (!host) return;
  let view = null;

  const draw = (next) => {
    view = next;
    host.innerHTML = viewHTML(view);
  };
  const run = async (command, args) => {
    host.querySelectorAll('input, button').forEach((el) => { el.disabled = true; });
    try {
      draw(await invoke(command, args));
    } catch (err) {
      toast(String(err?.message ?? err));
      if (view) draw(view);
    }
  };
  const rowOf = (kind, key) => list(kind === 'site' ? view?.sites : view?.accounts).find((r) => r.key === key)
    || { read: true, send: true };

  host.addEventListener('change', (e) => {
    const el = e.target;
    if (!(el instanceof HTMLInputElement) || !el.dataset.perm) return;
    if (el.dataset.perm === 'guard') {
      run('permissions_guard', { on: el.checked });
      return;
    }
    const { kind, key } = el.dataset;
    run('permissions_set', setArgs(kind, key, el.dataset.perm, el.checked, rowOf(kind, key)));
  });
  host.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('button.perm-revoke') : null;
    if (!b) return;
    const args = { kind: b.dataset.kind, key: b.dataset.key };
    if (b.dataset.what !== undefined) args.what = b.dataset.what;
    run('permissions_revoke', args);
  });
  run('permissions_list');
  drawPolicy(root);
}
