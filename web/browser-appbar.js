// The app bar over a page on this computer in the drawer: a page of an app
// folder can be opened as an app or sent to the store; a page that runs code
// but has no app folder yet can be handed to Dovrin to make into one.

import { esc, errText, invoke as libInvoke, toast as libToast } from './lib.js';

// Only pages on this computer: file addresses and the local site servers.
export function asksAboutApp(url) {
  const u = String(url ?? '');
  return /^file:/i.test(u) || /^http:\/\/(127\.0\.0\.1|localhost)[:/]/i.test(u);
}

export function appBarHTML(answer) {
  const a = answer || {};
  if (a.kind === 'app') {
    const name = String(a.name || a.id || 'this app');
    return `<span class="appbar-text"><b>${esc(name)}</b> is an app folder (${esc(a.shown || '')})</span>`
      + '<button type="button" class="btn tiny primary" data-app="open">Open as app</button>'
      + `<button type="button" class="btn tiny" data-app="submit">${a.update_of ? 'Send the new version' : 'Submit to the App Store'}</button>`;
  }
  if (a.kind === 'page') {
    return `<span class="appbar-text"><b>${esc(a.name || 'This page')}</b> runs code but isn't an app yet</span>`
      + '<button type="button" class="btn tiny" data-app="make">Make it an app</button>';
  }
  return '';
}

// Keeps the bar in step with the page on screen; answers a painter taking its address.
export function wireAppBar(bar, { invoke = libInvoke, toast = libToast, ask = null, submit = null } = {}) {
  let asked = '';
  let answer = null;
  let seq = 0;
  const hide = () => { bar.hidden = true; bar.innerHTML = ''; answer = null; };
  bar.addEventListener('click', async (ev) => {
    const b = ev.target.closest('button[data-app]');
    if (!b || !answer) return;
    const act = b.dataset.app;
    if (act === 'make') {
      if (typeof ask === 'function') ask(`Make ${answer.shown || 'the page in my drawer'} into an app.`);
      return;
    }
    b.disabled = true;
    try {
      const id = await invoke('drawer_app_run', { open: act === 'open' });
      if (act === 'submit' && typeof submit === 'function') submit(id);
    } catch (e) {
      toast(errText(e));
    }
    b.disabled = false;
  });
  return async (url) => {
    const u = String(url ?? '');
    if (u === asked) return;
    asked = u;
    if (!asksAboutApp(u)) { hide(); return; }
    const mine = ++seq;
    let got = null;
    try {
      got = await invoke('drawer_page_app', {});
    } catch {
      got = null;  // a version without packaged apps shows no bar
    }
    if (mine !== seq) return;
    if (!got || got.url !== u) { hide(); return; }
    answer = got;
    bar.innerHTML = appBarHTML(got);
    bar.hidden = !bar.innerHTML;
  };
}
