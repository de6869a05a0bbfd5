// The password keeper's menu in the drawer: the logins tessmoor holds for the
// page on screen (one click signs in), its four switches, the passwords it
// made and the import of an exported passwords file.

import { esc, errText, invoke as libInvoke, onCoreEvent, toast as libToast } from './lib.js';

export function hostOf(address) {
  try {
    const u = new URL(address);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.hostname : '';
  } catch {
    return '';
  }
}

// The key's look for a page view.
export function keyView(view, host, busy) {
  if (!view || !view.installed) return { hidden: true, lit: false, title: '', busy: false, logins: [] };
  const logins = Array.isArray(view.logins) ? view.logins : [];
  const on = host ? ` for ${host}` : '';
  let title = `tessmoor: no login${on}`;
  if (logins.length === 1) title = `tessmoor: sign in as ${logins[0].label}`;
  else if (logins.length > 1) title = `tessmoor: ${logins.length} logins${on}`;
  if (busy) title = 'tessmoor is signing in…';
  return { hidden: false, lit: logins.length > 0, title, busy: !!busy, logins };
}

export function loginHint(login) {
  if (login.kind === 'passkey') return login.passkey === false ? 'add a passkey' : 'passkey';
  return login.twoFactor ? 'password + 2FA' : 'password';
}

const toggle = (act, label, on) =>
  `<button type="button" class="dl-menu-item" role="menuitemcheckbox" aria-checked="${on ? 'true' : 'false'}" data-act="${act}">${esc(label)}<span class="dl-menu-hint">${on ? 'on' : 'off'}</span></button>`;

export function menuHTML(view, host) {
  const v = view || {};
  let body;
  if (v.error) body = `<div class="dl-menu-head">${esc(v.error)}</div>`;
  else if (!v.logins || !v.logins.length)
    body = `<div class="dl-menu-head">No tessmoor login${host ? ` for ${esc(host)}` : ''}. Sign in here and tessmoor offers to save it.</div>`;
  else
    body = v.logins.map((l) => `<button type="button" class="dl-menu-item" data-act="fill" data-h="${esc(l.handle)}">Sign in as ${esc(l.label)}<span class="dl-menu-hint">${esc(loginHint(l))}</span></button>`).join('');
  return `<div class="dl-menu-head">tessmoor${host ? ` · ${esc(host)}` : ''}</div>${body}<div class="dl-menu-divider"></div>`
    + toggle('auto', 'Sign in by itself', v.auto !== false)
    + toggle('offer', 'Offer to save passwords', v.offer !== false)
    + (v.never && host ? `<button type="button" class="dl-menu-item" data-act="again">Offer to save on ${esc(host)} again</button>` : '')
    + toggle('generate', 'Offer strong passwords', v.generate !== false)
    + '<button type="button" class="dl-menu-item" data-act="generated">Generated passwords…<span class="dl-menu-hint">not saved yet</span></button>'
    + '<button type="button" class="dl-menu-item" data-act="import">Import passwords…<span class="dl-menu-hint">exported from a browser</span></button>';
}

// The sub-menu of the passwords the keeper made and nobody saved yet.
export function generatedHTML(items, error) {
  let body;
  if (error) body = `<div class="dl-menu-head">${esc(error)}</div>`;
  else if (!items || !items.length)
    body = '<div class="dl-menu-head">None waiting. On a sign-up page, click the new password box and pick Use a strong password.</div>';
  else
    body = '<div class="dl-menu-head">Made on a page and not saved as a login yet. Save asks tessmoor to approve it.</div>'
      + items.map((g) => `<div class="dl-menu-item"><div>${esc(g.sites)}${g.username ? ` as ${esc(g.username)}` : ''}`
        + `${g.handle ? ` (to replace ${esc(g.handle)})` : ''}<div class="dl-menu-hint">${esc(g.when)}</div></div>`
        + `<button type="button" class="btn tiny primary" data-act="gen-save" data-id="${esc(g.id)}">Save</button>`
        + `<button type="button" class="btn tiny" data-act="gen-rm" data-id="${esc(g.id)}">Forget</button></div>`).join('');
  return `<div class="dl-menu-head">tessmoor · Generated passwords</div>${body}`
    + '<button type="button" class="dl-menu-item" data-act="back">Back</button>';
}

export function progressToast(event) {
  const e = event || {};
  const where = e.host ? ` (${e.host})` : '';
  return `tessmoor${where}: ${e.note || (e.stage === 'done' ? 'Signed in.' : 'Not signed in.')}`;
}

// Wires the keeper's menu to the drawer's Extensions button: `page` answers
// the address on screen, `onLook` hears each change of the keeper's look.
// Answers the look, the opening of the menu under the button, and dispose.
// The menu's three switches and the command that sets each.
const SWITCH_COMMANDS = { auto: 'tessmoor_set_auto', offer: 'tessmoor_set_offer', generate: 'tessmoor_set_generate' };

export function wireTessmoor(button, { page, invoke = libInvoke, toast = libToast, listen = onCoreEvent, onLook = () => {} } = {}) {
  let view = null;
  let asked = { host: null, at: 0 };
  let busy = false;
  let menu = null;
  const look = () => keyView(view, hostOf(page()), busy);
  const paint = () => onLook(look());
  const refresh = async (force) => {
    const address = page() || '';
    const host = hostOf(address);
    if (!force && host === asked.host && Date.now() - asked.at < 30000) return;
    asked = { host, at: Date.now() };
    try {
      const answer = await invoke('tessmoor_page', { url: address });
      if (hostOf(page()) === host) view = answer;
    } catch {
      view = null;
    }
    paint();
  };
  const close = () => { menu?.remove(); menu = null; };
  const draw = () => { if (menu) menu.innerHTML = menuHTML(view, hostOf(page())); };
  const open = async () => {
    close();
    menu = document.createElement('div');
    menu.className = 'dl-menu overlay-surface ext-menu tessmoor-menu';
    menu.setAttribute('role', 'menu');
    const r = button.getBoundingClientRect();
    menu.style.cssText = `position:fixed;top:${r.bottom + 4}px;left:${Math.max(8, r.right - 280)}px;width:280px;z-index:50`;
    document.body.appendChild(menu);
    draw();
    await refresh(true);
    draw();
    menu?.addEventListener('click', async (ev) => {
      const b = ev.target.closest('button[data-act]');
      if (!b) return;
      const act = b.dataset.act;
      try {
        if (act === 'fill') {
          close();
          await invoke('tessmoor_fill', { handle: b.dataset.h });
        } else if (act === 'import') {
          close();
          toast('tessmoor: pick the passwords file you exported from your browser.');
          const said = await invoke('tessmoor_import', {});
          if (said) toast(`tessmoor: ${said}.`);
          await refresh(true);
        } else if (act === 'generated' || act === 'gen-save' || act === 'gen-rm') {
          const op = act === 'generated' ? 'list' : act === 'gen-save' ? 'save' : 'rm';
          if (op !== 'list') b.disabled = true;
          if (op === 'save') toast('tessmoor: confirm to save it.');
          let items = [];
          let error = '';
          try {
            items = await invoke('tessmoor_generated', op === 'list' ? { op } : { op, id: b.dataset.id });
            if (op === 'save') { toast('tessmoor: saved.'); await refresh(true); }
          } catch (e) {
            if (op === 'list') error = errText(e);
            else {
              toast(`tessmoor: ${errText(e)}`);
              items = await invoke('tessmoor_generated', { op: 'list' }).catch(() => []);
            }
          }
          if (menu) menu.innerHTML = generatedHTML(items, error);
          return;
        } else if (act === 'back') {
          draw();
          return;
        } else if (act === 'again') {
          await invoke('tessmoor_set_offer', { on: true, host: hostOf(page()) });
          view = { ...view, never: false };
        } else {
          const key = act === 'auto' ? 'auto' : act === 'offer' ? 'offer' : 'generate';
          const on = !(view && view[key] !== false);
          await invoke(SWITCH_COMMANDS[key], { on });
          view = { ...view, [key]: on };
        }
        draw();
      } catch (e) {
        toast(`tessmoor: ${errText(e)}`);
      }
    });
  };
  const onKey = (ev) => { if (ev.key === 'Escape') close(); };
  const onPress = (ev) => { if (menu && !menu.contains(ev.target) && !button.contains(ev.target)) close(); };
  document.addEventListener('keydown', onKey);
  document.addEventListener('mousedown', onPress, true);
  const offs = [
    listen('dovrin://browser', () => refresh(false)),
    listen('dovrin://tessmoor', (m) => {
      const e = m && typeof m === 'object' && 'payload' in m ? m.payload : m;
      busy = e?.stage === 'filling';
      paint();
    }),
  ];
  refresh(true);
  return {
    look,
    open,
    close,
    isOpen: () => !!menu,
    dispose() {
      close();
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onPress, true);
      offs.forEach((off) => off?.());
    },
  };
}
