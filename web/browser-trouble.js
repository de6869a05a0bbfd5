// The bar over a drawer tab in trouble: a page that stopped answering, one
// that keeps dying, one that died showing a form's answer. A tab may hold
// words the owner typed, so the bar only says what happened; he chooses.

import { esc, errText, invoke as libInvoke, toast as libToast } from './lib.js';

const KINDS = {
  stuck: {
    text: ' has stopped answering. Anything you typed in it is lost if you reload.',
    buttons: [{ label: 'Wait', action: 'wait' }, { label: 'Reload page', action: 'reload', accent: true }],
  },
  died: {
    text: ' keeps stopping, so Tamlix has left it for now.',
    buttons: [{ label: 'Try again', action: 'reload', accent: true }],
  },
  posted: {
    text: ' stopped. Reloading would send what you submitted on it again.',
    buttons: [{ label: 'Reload and send again', action: 'reload', accent: true }],
  },
};

export function troubleView(tab) {
  const kind = tab && KINDS[tab.trouble];
  if (!kind) return null;
  const who = String(tab.name || '').trim() || String(tab.title || '').trim() || 'This page';
  return { text: `<b>${esc(who)}</b>${esc(kind.text)}`, buttons: kind.buttons };
}

export function troubledTab(state) {
  const s = state || {};
  const tabs = Array.isArray(s.tabs) ? s.tabs : [];
  const byId = (id) => tabs.find((t) => t.id === id);
  const active = byId(s.active);
  if (active && troubleView(active)) return active;
  const other = s.split ? byId(s.other) : null;
  if (other && troubleView(other)) return other;
  return null;
}

function barHTML(view) {
  return `<span class="trouble-text">${view.text}</span>`
    + view.buttons.map((b) => `<button type="button" class="btn tiny${b.accent ? ' primary' : ''}" data-act="${b.action}">${esc(b.label)}</button>`).join('');
}

// Keeps #browserTrouble under `root` in step with each drawer state.
export function wireTroubleBar(root, { invoke = libInvoke, toast = libToast } = {}) {
  let painted = '';
  let tabId = null;
  const bar = () => root.querySelector('#browserTrouble');
  root.addEventListener('click', async (ev) => {
    const b = ev.target.closest('#browserTrouble button[data-act]');
    if (!b || tabId === null) return;
    b.disabled = true;
    try {
      await invoke(b.dataset.act === 'wait' ? 'browser_tab_wait' : 'browser_tab_recover', { id: tabId });
    } catch (e) {
      toast(`Couldn't do that: ${errText(e)}`);
    }
    b.disabled = false;
  });
  return (state) => {
    const el = bar();
    if (!el) return;
    const tab = troubledTab(state);
    const view = tab ? troubleView(tab) : null;
    tabId = tab ? tab.id : null;
    const html = view ? barHTML(view) : '';
    if (html === painted) return;
    painted = html;
    el.innerHTML = html;
    el.hidden = !view;
  };
}
