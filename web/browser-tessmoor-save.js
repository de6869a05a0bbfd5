// The password keeper's save card over a drawer tab, after a sign-in: save
// the login to tessmoor, update it, never for this site, or not now. Drawn
// from the core's latest save offer; the password itself never comes here.

import { esc, errText, invoke as libInvoke, onCoreEvent, toast as libToast } from './lib.js';

// What the card says and offers for an offer; null hides it.
export function saveCardView(offer) {
  const o = offer || {};
  if (!o.tab || !o.stage) return null;
  const host = esc(o.host || 'this site');
  const who = o.username ? ` as <b>${esc(o.username)}</b>` : '';
  const save = { label: 'Save to tessmoor', choice: 'save', accent: true };
  const update = { label: 'Update', choice: 'save', accent: true };
  const never = { label: 'Never for this site', choice: 'never' };
  const later = { label: 'Not now', choice: 'dismiss' };
  const ok = { label: 'OK', choice: 'ok' };
  if (o.stage === 'ask') {
    if (o.made && o.kind === 'update')
      return { text: `Replace the password tessmoor has for <b>${host}</b>${who} with the strong one it made?`, buttons: [update, later] };
    if (o.made)
      return { text: `Save the password tessmoor made for <b>${host}</b>${who}? Next time it signs you in here.`, buttons: [save, later] };
    if (o.kind === 'update')
      return { text: `Update the password tessmoor has for <b>${host}</b>${who}?`, buttons: [update, never, later] };
    return {
      text: `Save this password for <b>${host}</b>${who} to tessmoor? Next time it signs you in here, and Dovrin can use it without seeing it.`,
      buttons: [save, never, later],
    };
  }
  if (o.stage === 'saving') return { text: `Confirm with tessmoor to save the password for <b>${host}</b>.`, buttons: [] };
  if (o.stage === 'done') return { text: esc(o.note || 'Saved to tessmoor.'), buttons: [ok] };
  if (o.stage === 'failed') return { text: esc(o.note || 'Not saved.'), buttons: [ok] };
  return null;
}

// Keeps #browserTmSave under `root` in step with the offers; `changed` runs
// after the card shows or hides, so the tab's view can move under it.
export function wireTessmoorSave(root, { invoke = libInvoke, toast = libToast, listen = onCoreEvent, changed } = {}) {
  const card = () => root.querySelector('#browserTmSave');
  let offer = null;
  let timer = 0;
  const paint = (next) => {
    offer = next;
    const el = card();
    if (!el) return;
    const view = saveCardView(offer);
    const was = el.hidden;
    clearTimeout(timer);
    if (!view) {
      el.hidden = true;
      el.innerHTML = '';
    } else {
      el.innerHTML = `<span class="tm-save-text">${view.text}</span>`
        + view.buttons.map((b) => `<button type="button" class="btn tiny${b.accent ? ' primary' : ''}" data-choice="${b.choice}">${esc(b.label)}</button>`).join('');
      el.hidden = false;
      if (offer.stage === 'done') timer = setTimeout(() => paint(null), 6000);
    }
    if (was !== el.hidden) changed?.();
  };
  const click = async (ev) => {
    const b = ev.target.closest('#browserTmSave button[data-choice]');
    if (!b || !offer) return;
    const choice = b.dataset.choice;
    if (choice === 'ok') { paint(null); return; }
    const host = offer.host;
    const tab = offer.tab;
    card()?.querySelectorAll('button').forEach((x) => { x.disabled = true; });
    try {
      const answer = await invoke('tessmoor_save_answer', { tab, choice });
      paint(answer);
      if (choice === 'never') toast(`tessmoor won't offer to save passwords on ${host} again. Turn it back on in the key's menu.`);
    } catch (e) {
      toast(`tessmoor: ${errText(e)}`);
      paint(null);
    }
  };
  root.addEventListener('click', click);
  const off = listen('dovrin://tessmoor-save', (m) => paint(m && typeof m === 'object' && 'payload' in m ? m.payload : m));
  invoke('tessmoor_save_state', {}).then((o) => { if (!offer) paint(o); }, () => {});
  return () => { root.removeEventListener('click', click); off?.(); clearTimeout(timer); };
}

// A keeper sign-in's outcome as a toast, unless the card on the page showed it.
export function wireTessmoorSignIns({ toast = libToast, listen = onCoreEvent } = {}) {
  return listen('dovrin://tessmoor', (m) => {
    const e = m && typeof m === 'object' && 'payload' in m ? m.payload : m;
    if (!e || (e.stage !== 'done' && e.stage !== 'failed') || e.card) return;
    toast(e.note || (e.stage === 'done' ? 'Signed in.' : 'Not signed in.'));
  });
}
