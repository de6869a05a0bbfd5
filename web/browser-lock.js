// The lock at the start of the drawer's address bar, its security card, and
// the Settings field of protected sites. Everything a site controls (its
// address, host and certificate names) reaches the page as escaped text.

import { esc, errText, invoke as libInvoke, toast as libToast } from './lib.js';

const LABELS = {
  protected: "protected tab: memory-only, no extensions, Dovrin can't see it unless you allow",
  secure: 'secure connection (https): click for the certificate',
  file: 'a file on this computer',
  insecure: 'not secure: plain http',
};

// The lock's kind and label from the drawer's state alone.
export function lockState(url, tab) {
  const u = String(url ?? '');
  if (u === '' || u === 'about:blank') return { kind: 'none', label: '' };
  if (tab && tab.protected) return { kind: 'protected', label: LABELS.protected };
  const lower = u.toLowerCase();
  if (lower.startsWith('https://')) return { kind: 'secure', label: LABELS.secure };
  if (lower.startsWith('file://')) return { kind: 'file', label: LABELS.file };
  if (lower.startsWith('http://')) return { kind: 'insecure', label: LABELS.insecure };
  return { kind: 'none', label: '' };
}

export function securityHTML(info) {
  const a = info || {};
  const host = a.host ? `<b>${esc(a.host)}</b>` : 'this page';
  const rows = [];
  if (a.scheme === 'https') rows.push(`<div class="lock-line ok">Connection to ${host} is secure (https).</div>`);
  if (a.scheme === 'http') {
    rows.push(`<div class="lock-line warn">Connection to ${host} is <b>not secure</b>: plain http. Don't type a password here.</div>`);
  }
  if (a.scheme === 'file') rows.push('<div class="lock-line">A file on this computer.</div>');
  if (a.mixed) rows.push('<div class="lock-line warn">Part of this page came over plain http.</div>');
  if (a.subject) {
    const by = a.issuer ? `<br>by ${esc(a.issuer)}` : '';
    rows.push(`<div class="lock-cert"><div class="lock-head">certificate</div>issued to <b>${esc(a.subject)}</b>${by}</div>`);
  }
  if (a.note) rows.push(`<div class="lock-line dim">${esc(a.note)}</div>`);
  if (a.url) rows.push(`<div class="lock-url" title="the real address">${esc(a.url)}</div>`);
  if (a.protected) {
    rows.push('<div class="lock-protected"><div class="lock-head">protected tab</div>Its cookies and site data are kept in '
      + 'memory only and go when the tab closes. No extensions and none of the app\'s scripts run in it. Dovrin can\'t '
      + 'read it or act in it unless you allow her on the card when she asks.</div>');
  }
  if (a.host && (a.scheme === 'https' || a.scheme === 'http')) {
    rows.push(a.protected
      ? `<button type="button" class="btn tiny" data-protect="0">Stop protecting ${esc(a.host)}</button>`
      : `<button type="button" class="btn tiny" data-protect="1">Protect ${esc(a.host)}</button>`);
  }
  return rows.join('');
}

// Wires the lock button: `render` repaints it from the drawer's state, `close`
// takes its card away.
export function wireLock({ button, invoke = libInvoke, toast = libToast, getState, onCover = () => {} }) {
  let card = null;
  let offDoc = null;

  function close() {
    if (!card) return;
    card.remove();
    card = null;
    if (offDoc) offDoc();
    offDoc = null;
    button.setAttribute('aria-expanded', 'false');
    onCover();
  }

  function render() {
    const s = (getState && getState()) || {};
    const tab = (s.tabs || []).find((t) => t.id === s.active);
    const { kind, label } = lockState(s.url, tab);
    button.dataset.kind = kind;
    button.hidden = kind === 'none';
    button.title = label;
    button.setAttribute('aria-label', label || 'page security');
  }

  async function open() {
    let info;
    try {
      info = await invoke('browser_security', {});
    } catch (e) {
      toast(`browser: ${errText(e)}`);
      return;
    }
    close();
    card = document.createElement('div');
    card.className = 'browser-lock-pop overlay-surface';
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-label', 'page security');
    card.innerHTML = securityHTML(info);
    const r = button.getBoundingClientRect();
    card.style.left = `${Math.max(8, Math.round(r.left))}px`;
    card.style.top = `${Math.round(r.bottom + 6)}px`;
    document.body.appendChild(card);
    button.setAttribute('aria-expanded', 'true');
    card.addEventListener('click', async (ev) => {
      const b = ev.target.closest('[data-protect]');
      if (!b || !info.host) return;
      const on = b.dataset.protect === '1';
      try {
        await invoke('browser_protected_set', { site: info.host, protected: on });
        toast(on ? `${info.host} is protected: it opens in a protected tab from now on` : `${info.host} is no longer protected`);
      } catch (e) {
        toast(errText(e));
      }
      close();
    });
    const down = (ev) => { if (card && !card.contains(ev.target) && !button.contains(ev.target)) close(); };
    const key = (ev) => { if (ev.key === 'Escape' && card) { ev.preventDefault(); close(); } };
    document.addEventListener('pointerdown', down, true);
    document.addEventListener('keydown', key, true);
    offDoc = () => {
      document.removeEventListener('pointerdown', down, true);
      document.removeEventListener('keydown', key, true);
    };
    onCover();
  }

  button.addEventListener('click', (ev) => {
    ev.preventDefault();
    if (card) close();
    else open();
  });
  return { render, close };
}

// ---------------------------------------------------------------- Settings

export function protectedSectionHTML() {
  return '<div class="field" id="protectedField"><label>Protected sites</label>'
    + '<div class="hint">Banks, cards, payments, brokerages, tax, crypto and password managers open in a <b>protected tab</b> (the shield):<br>'
    + "its cookies and site data stay in memory and go when the tab closes, no extension and none of the app's scripts run in it,<br>"
    + "and Dovrin can't read it or act in it unless you allow her on the card when she asks. Every page in the drawer loads over https.<br>"
    + 'For your most sensitive accounts a full web browser is still the safer place: it checks sites against known phishing and malware, and keeps your passwords and passkeys.</div>'
    + '<div id="protectedBody" class="protected-body">reading&hellip;</div>'
    + '<form class="protected-add"><input type="text" placeholder="mycreditunion.org" aria-label="site to protect" autocomplete="off">'
    + '<button type="submit" class="btn">Protect</button></form></div>';
}

export function protectedBodyHTML(reply) {
  const r = reply || {};
  const builtin = Array.isArray(r.builtin) ? r.builtin.length : 0;
  const add = Array.isArray(r.add) ? r.add : [];
  const remove = Array.isArray(r.remove) ? r.remove : [];
  let html = `<div>${builtin} sites built in${add.length ? '' : '; none of your own yet'}.</div>`;
  if (add.length) {
    html += '<div class="tags">' + add.map((s) => `<span class="tag">${esc(s)}<button type="button" data-site="${esc(s)}" data-on="0" title="stop protecting ${esc(s)}">&times;</button></span>`).join('') + '</div>';
  }
  if (remove.length) {
    html += '<div>Taken off the built-in list:</div><div class="tags">'
      + remove.map((s) => `<span class="tag">${esc(s)}<button type="button" data-site="${esc(s)}" data-on="1" title="protect ${esc(s)} again">undo</button></span>`).join('')
      + '</div>';
  }
  return html;
}

export function wireProtected(root, { invoke = libInvoke, toast = libToast } = {}) {
  const body = root.querySelector('#protectedBody');
  const form = root.querySelector('.protected-add');
  if (!body) return;
  const paint = (reply) => { body.innerHTML = protectedBodyHTML(reply); };
  invoke('browser_protected_list', {}).then(paint, (e) => { body.textContent = errText(e); });
  const set = async (site, on) => {
    try {
      paint(await invoke('browser_protected_set', { site, protected: on }));
      return true;
    } catch (e) {
      toast(errText(e));
      return false;
    }
  };
  body.addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-site]');
    if (b) set(b.dataset.site, b.dataset.on === '1');
  });
  if (form) {
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const input = form.querySelector('input');
      const site = input.value.trim();
      if (!site) return;
      if (await set(site, true)) input.value = '';
    });
  }
}
