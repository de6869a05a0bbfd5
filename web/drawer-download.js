// Downloads from the drawer: when one has ended the owner reads its name and
// may show it in the file manager; a download a page started without his
// click waits for his yes on a small card. The file and site names are text.

import { esc, errText, invoke as libInvoke, onCoreEvent, toast as libToast } from './lib.js';

export function downloadNote(done) {
  const d = done || {};
  const name = String(d.name || '') || 'the file';
  if (!d.ok) return `${name} didn't download`;
  return `${name} is in your Downloads folder`;
}

export function askHTML(ask) {
  const a = ask || {};
  const site = String(a.site || '') || 'a page';
  const name = String(a.name || '') || 'a file';
  return `<div class="dl-ask-title">${esc(site)} wants to download ${esc(name)}</div>`
    + '<div class="dl-ask-fine">You didn\'t click anything there just now. It goes into your Downloads folder.</div>'
    + '<div class="dl-ask-buttons"><button type="button" class="btn primary" data-allow="1">Download</button>'
    + '<button type="button" class="btn" data-allow="0">Don\'t</button></div>';
}

// The toast with its Show button, kept in the page's toast when there is one.
function showDone(done, { invoke, toast }) {
  const note = downloadNote(done);
  const el = typeof document !== 'undefined' ? document.getElementById('toast') : null;
  if (!el || !done?.ok || !done.path) {
    toast(note);
    return;
  }
  toast(note, 7000);
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn tiny toast-action';
  b.textContent = 'Show';
  b.addEventListener('click', () => {
    invoke('drawer_reveal', { path: String(done.path) }).catch((e) => toast(`can't show it: ${errText(e)}`));
  }, { once: true });
  el.appendChild(document.createTextNode(' '));
  el.appendChild(b);
}

let askCard = null;

function closeAsk(id) {
  if (!askCard || (id !== undefined && Number(askCard.dataset.id) !== Number(id))) return;
  askCard.remove();
  askCard = null;
}

function showAsk(ask, { invoke, toast }) {
  closeAsk();
  if (!ask || typeof ask !== 'object') return;
  const el = document.createElement('div');
  el.className = 'browser-confirm dl-menu overlay-surface';
  el.setAttribute('role', 'alertdialog');
  el.setAttribute('aria-label', 'a download is waiting');
  el.dataset.id = String(Number(ask.id) || 0);
  el.innerHTML = askHTML(ask);
  el.addEventListener('click', async (ev) => {
    const b = ev.target.closest('button[data-allow]');
    if (!b) return;
    for (const x of el.querySelectorAll('button')) x.disabled = true;
    closeAsk(ask.id);
    try {
      await invoke('browser_download_decide', { id: Number(ask.id), allow: b.dataset.allow === '1' });
    } catch (e) {
      toast(errText(e));
    }
  });
  document.body.appendChild(el);
  askCard = el;
}

const payloadOf = (m) => (m && typeof m === 'object' && 'payload' in m ? m.payload : m);

// Listens for the drawer's downloads; answers the function that stops it.
export function wireDownloads(deps = {}) {
  const d = { invoke: deps.invoke || libInvoke, toast: deps.toast || libToast };
  const offs = [
    onCoreEvent('dovrin://browser-download', (m) => showDone(payloadOf(m), d)),
    onCoreEvent('dovrin://browser-download-ask', (m) => showAsk(payloadOf(m), d)),
  ];
  d.invoke('browser_download_pending', {}).then((ask) => { if (ask) showAsk(ask, d); }, () => {});
  return () => { for (const off of offs) off(); closeAsk(); };
}
