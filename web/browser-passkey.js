// The drawer's passkey bar: a page in a tab asked for a passkey, which a
// drawer tab cannot answer by itself here. The keeper tessmoor may hold one
// for the site; else the owner signs in another way.

import { esc, errText, invoke as libInvoke, onCoreEvent, toast as libToast } from './lib.js';

const WALL = 'a drawer tab can answer a passkey only through tessmoor, the password keeper';

// The bar's text and buttons for a bar record; null hides it.
export function passkeyView(bar) {
  const b = bar || {};
  if (!b.tab || !b.stage) return null;
  const host = b.host ? esc(b.host) : 'this site';
  const later = { label: 'Not now', kind: 'dismiss' };
  const ok = { label: 'OK', kind: 'dismiss' };
  const note = b.note ? esc(b.note) : '';
  if (b.stage === 'wanted' && b.op === 'create') {
    if (b.tessmoor === 'ready')
      return { text: `<b>${host}</b> wants to add a passkey. <b>Make it in Tamlix</b> and it signs you in right here in the drawer from now on (tessmoor keeps it and asks you each time).`,
        note, buttons: [{ label: 'Make it in Tamlix', kind: 'tessmoor', main: true }, later] };
    return { text: `<b>${host}</b> wants to add a passkey. It can't be made here: ${WALL}, and tessmoor has no passkey login for this site.`,
      note, buttons: [later] };
  }
  if (b.stage === 'wanted') {
    if (b.tessmoor === 'use')
      return { text: `<b>${host}</b> wants your passkey. Your Tamlix passkey for it works here: tessmoor asks you to approve it.`,
        note, buttons: [{ label: 'Use my Tamlix passkey', kind: 'tessmoor', main: true }, { label: 'Use another way', kind: 'dismiss' }] };
    return { text: `<b>${host}</b> wants your passkey, and it can't answer here: ${WALL}. Use another way to sign in.`,
      note, buttons: [{ label: 'Use another way', kind: 'dismiss', main: true }] };
  }
  if (b.stage === 'made') return { text: `Passkey for <b>${host}</b> saved in Tamlix (tessmoor).`, note: '', buttons: [ok] };
  if (b.stage === 'signed') return { text: `Your Tamlix passkey answered <b>${host}</b>.`, note: '', buttons: [ok] };
  return null;
}

const COMMANDS = { tessmoor: 'browser_passkey_tessmoor', dismiss: 'browser_passkey_dismiss' };

// Keeps #browserPasskey under `root` in step with the bar; `changed` runs
// when it shows or hides, so the tab's view can move under it.
export function wirePasskeyBar(root, { invoke = libInvoke, toast = libToast, listen = onCoreEvent, changed } = {}) {
  const el = () => root.querySelector('#browserPasskey');
  const paint = (bar) => {
    const node = el();
    if (!node) return;
    const view = passkeyView(bar);
    const was = node.hidden;
    if (!view) {
      node.hidden = true;
      node.innerHTML = '';
    } else {
      node.innerHTML = `<span class="passkey-text">${view.text}${view.note ? `<br><span class="passkey-note">${view.note}</span>` : ''}</span>`
        + view.buttons.map((x) => `<button type="button" class="btn tiny${x.main ? ' primary' : ''}" data-kind="${x.kind}">${esc(x.label)}</button>`).join('');
      node.hidden = false;
    }
    if (was !== node.hidden) changed?.();
  };
  const click = async (ev) => {
    const b = ev.target.closest('#browserPasskey button[data-kind]');
    if (!b) return;
    const label = b.textContent;
    b.disabled = true;
    if (b.dataset.kind === 'tessmoor') b.textContent = 'Approve with tessmoor…';
    try {
      const answer = await invoke(COMMANDS[b.dataset.kind], {});
      if (answer && 'stage' in answer) paint(answer);
    } catch (e) {
      toast(`passkey: ${errText(e)}`);
    }
    b.textContent = label;
    b.disabled = false;
  };
  root.addEventListener('click', click);
  const off = listen('dovrin://browser-passkey', (m) => paint(m && typeof m === 'object' && 'payload' in m ? m.payload : m));
  invoke('browser_passkey_state', {}).then(paint, () => {});
  return () => { root.removeEventListener('click', click); off?.(); };
}
