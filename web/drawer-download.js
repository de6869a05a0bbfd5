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
    + '<div class="dl-ask-buttons"><button type="button" class="btn accent" data-allow="1">Download</button>'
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

// -- the Download menu: the page on screen saved as a file in Downloads.

const DRIVE = 'https://drive.google.com/drive/my-drive';

// The menu's choices for what the page can be: [label, hint, format, how].
export function exportItems(info, driveReady) {
  const i = info || {};
  const items = i.sheet
    ? [['Excel spreadsheet', '.xlsx', 'xlsx'], ['CSV', '.csv', 'csv'], ['PDF of the table', '.pdf', 'pdf'], null,
      ['Word document', '.docx', 'docx']]
    : [['PDF', '.pdf', 'pdf'], ['Word document', '.docx', 'docx'], ['Markdown', '.md', 'md']];
  if (i.local) items.push(['The page itself', '.html', 'html']);
  items.push(null);
  const google = i.sheet ? 'xlsx' : 'docx';
  items.push([i.sheet ? 'Put it in Google Sheets\u2026' : 'Put it in Google Docs\u2026', '', google, 'google']);
  if (driveReady) items.push(['Ask Dovrin to put it in Drive', '', google, 'drive']);
  return items.map((x) => (x ? { label: x[0], hint: x[1], format: x[2], how: x[3] || 'plain' } : null));
}

export function exportHead(info) {
  const i = info || {};
  const size = i.sheet ? ` &middot; ${Number(i.rows) || 0} &times; ${Number(i.cols) || 0}` : '';
  return `<div class="dl-menu-head">${esc(String(i.title || ''))}${size}</div>`;
}

export function exportMenuHTML(info, driveReady) {
  return exportHead(info) + exportItems(info, driveReady).map((it, n) => (it
    ? `<button type="button" class="dl-menu-item" data-item="${n}"><span>${esc(it.label)}</span>`
      + (it.hint ? `<span class="dl-menu-hint">${esc(it.hint)}</span>` : '') + '</button>'
    : '<div class="dl-menu-divider"></div>')).join('');
}

// What the owner reads once the file is saved, and what is put in her box.
export function savedNote(item, saved, sheet) {
  const name = String((saved && saved.name) || '');
  if (item.how === 'google') {
    return `saved ${name} to Downloads. Drop it into Drive, then open it with Google ${sheet ? 'Sheets' : 'Docs'}.`;
  }
  if (item.how === 'drive') return `saved ${name}. Her request is in the box: send it when you're ready.`;
  return `saved ${name} to Downloads`;
}

export function driveRequest(path, sheet) {
  return `Put ${path} into my Google Drive as a Google ${sheet ? 'Sheet' : 'Doc'} with the Google Drive connector, `
    + 'and send me its link.';
}

let menu = null;

function closeMenu() {
  if (!menu) return;
  menu.off();
  menu.el.remove();
  menu = null;
}

function placeMenu(el, button) {
  const b = button.getBoundingClientRect();
  el.style.position = 'fixed';
  el.style.top = `${Math.round(b.bottom + 6)}px`;
  el.style.right = `${Math.max(8, Math.round(window.innerWidth - b.right))}px`;
  el.style.bottom = 'auto';
}

function putInComposer(text) {
  const box = document.getElementById('dovrinComposerInput');
  if (!box) return;
  const before = String(box.value || '');
  box.value = before.trim() ? `${before.replace(/\s+$/, '')}\n\n${text}` : text;
  box.dispatchEvent(new Event('input', { bubbles: true }));
}

async function choose(item, info, d) {
  closeMenu();
  let saved;
  try {
    saved = await d.invoke('drawer_export', { format: item.format });
  } catch (e) {
    d.toast(`couldn't save it: ${errText(e)}`);
    return;
  }
  const path = String((saved && saved.path) || '');
  if (item.how === 'google') {
    d.invoke('drawer_reveal', { path }).catch(() => {});
    d.invoke('drawer_open_outside', { url: DRIVE }).catch(() => {});
  } else if (item.how === 'drive') {
    putInComposer(driveRequest(path, !!info.sheet));
  }
  d.toast(savedNote(item, saved, !!info.sheet));
}

// Opens the menu under the drawer's Download button, or closes it when it is open.
export function toggleExportMenu(button, deps = {}) {
  if (menu) {
    const same = menu.button === button;
    closeMenu();
    if (same) return;
  }
  const d = { invoke: deps.invoke || libInvoke, toast: deps.toast || libToast };
  const el = document.createElement('div');
  el.className = 'dl-menu overlay-surface';
  el.setAttribute('role', 'menu');
  el.setAttribute('aria-label', 'download this page');
  el.innerHTML = '<div class="dl-menu-head">reading the page&hellip;</div>';
  document.body.appendChild(el);
  placeMenu(el, button);
  const onKey = (ev) => { if (ev.key === 'Escape') closeMenu(); };
  const onPress = (ev) => { if (!el.contains(ev.target) && !button.contains(ev.target)) closeMenu(); };
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onPress, true);
  const mine = {
    el,
    button,
    off: () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', onPress, true);
    },
  };
  menu = mine;
  let info = null;
  let drive = false;
  const draw = () => {
    if (menu !== mine || !info) return;
    el.innerHTML = exportMenuHTML(info, drive);
  };
  el.addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-item]');
    if (!b || !info) return;
    const item = exportItems(info, drive)[Number(b.dataset.item)];
    if (item) choose(item, info, d);
  });
  d.invoke('drawer_export_info', {}).then((got) => {
    info = got || {};
    draw();
    d.invoke('google_drive_ready', {}).then((ready) => {
      if (ready === true) { drive = true; draw(); }
    }, () => {});
  }, (e) => {
    if (menu === mine) el.innerHTML = `<div class="dl-menu-head">${esc(errText(e))}</div>`;
  });
}
