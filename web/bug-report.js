// The Report a bug sheet: the owner writes what happened, reviews the exact
// report (the bytes Send posts, secrets already taken out), then sends it to
// the Tamlix team or saves it to Downloads. Nothing leaves before Send.

import { invoke, esc, errText } from './lib.js';

const sheet = { shade: null, step: 'write', words: '', contact: '', logs: true, preview: null, busy: '', error: '',
  done: '', failedSend: false };

// What the sheet shows at each step, as markup; pure for the tests.
export function bugReportHTML(s) {
  const head = '<h2 class="share-title">Report a bug</h2>';
  const error = s.error ? `<p class="share-error bug-error" role="alert">${esc(s.error)}</p>` : '';
  const busy = s.busy ? ' disabled' : '';
  if (s.step === 'write') {
    return `${head}<p class="share-sub">Say what happened and what you expected. You see the whole report before it goes.</p>`
      + `<textarea class="bug-words" rows="6" aria-label="What happened">${esc(s.words)}</textarea>`
      + `<input class="bug-contact" type="email" placeholder="Email for a reply (optional)" aria-label="Contact" value="${esc(s.contact)}">`
      + `<label class="bug-logs"><input type="checkbox" class="bug-logs-box"${s.logs ? ' checked' : ''}> Include the app's log</label>`
      + error
      + `<div class="share-actions"><button type="button" data-bug-act="close">Cancel</button>`
      + `<button type="button" data-bug-act="review"${busy}>${s.busy === 'review' ? 'Preparing…' : 'Review'}</button></div>`;
  }
  if (s.step === 'done') {
    return `${head}<p class="share-done bug-done">${esc(s.done)}</p>`
      + '<div class="share-actions"><button type="button" data-bug-act="close">Close</button></div>';
  }
  const p = s.preview || {};
  const logLine = p.log_bytes ? `It carries ${p.log_bytes} bytes of the app's log.` : 'It carries no log.';
  const save = `<button type="button" data-bug-act="save"${busy}>${s.busy === 'save' ? 'Saving…' : 'Save to a file'}</button>`;
  const send = s.failedSend ? '' : `<button type="button" data-bug-act="send"${busy}>${s.busy === 'send' ? 'Sending…' : 'Send'}</button>`;
  return `${head}<p class="share-sub">This is exactly what goes to ${esc(p.endpoint || 'the Tamlix team')}. ${esc(logLine)}</p>`
    + `<pre class="bug-body">${esc(p.body || '')}</pre>`
    + error
    + `<div class="share-actions"><button type="button" data-bug-act="back"${busy}>Edit</button>${s.failedSend ? save : ''}`
    + `${send}${s.failedSend ? '' : save}</div>`;
}

function draw() {
  if (!sheet.shade) return;
  const card = sheet.shade.querySelector('.bug-sheet');
  card.innerHTML = bugReportHTML(sheet);
  const words = card.querySelector('.bug-words');
  if (words) words.focus();
}

function readForm() {
  const card = sheet.shade && sheet.shade.querySelector('.bug-sheet');
  if (!card || sheet.step !== 'write') return;
  sheet.words = card.querySelector('.bug-words').value;
  sheet.contact = card.querySelector('.bug-contact').value;
  sheet.logs = card.querySelector('.bug-logs-box').checked;
}

async function busyWith(kind, work) {
  sheet.busy = kind;
  sheet.error = '';
  draw();
  try {
    await work();
  } catch (e) {
    sheet.error = errText(e);
    if (kind === 'send') sheet.failedSend = true;
  }
  sheet.busy = '';
  draw();
}

function close() {
  if (!sheet.shade) return;
  sheet.shade.remove();
  sheet.shade = null;
  document.removeEventListener('keydown', onKey);
}

function onKey(ev) {
  if (ev.key === 'Escape' && !sheet.busy) close();
}

function onClick(ev) {
  if (ev.target === sheet.shade && !sheet.busy) return close();
  const button = ev.target.closest && ev.target.closest('[data-bug-act]');
  if (!button || sheet.busy) return undefined;
  const act = button.dataset.bugAct;
  if (act === 'close') return close();
  if (act === 'back') {
    sheet.step = 'write';
    sheet.error = '';
    sheet.failedSend = false;
    return draw();
  }
  if (act === 'review') {
    readForm();
    const contact = sheet.contact.trim() ? sheet.contact : null;
    return busyWith('review', async () => {
      sheet.preview = await invoke('bug_report_preview', { description: sheet.words, contact, includeLogs: sheet.logs });
      sheet.step = 'review';
      sheet.failedSend = false;
    });
  }
  const id = sheet.preview && sheet.preview.id;
  if (act === 'send') {
    return busyWith('send', async () => {
      const sent = await invoke('bug_report_send', { id });
      sheet.step = 'done';
      sheet.done = `Sent to the Tamlix team as ${sent}. Thank you.`;
    });
  }
  if (act === 'save') {
    return busyWith('save', async () => {
      const path = await invoke('bug_report_save', { id });
      sheet.step = 'done';
      sheet.done = `Saved as ${path}. Mail it to the Tamlix team when you can.`;
    });
  }
  return undefined;
}

function addSheet() {
  if (document.querySelector('link[href="bug-report.css"]')) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = 'bug-report.css';
  document.head.appendChild(link);
}

export async function openBugReport() {
  close();
  addSheet();
  Object.assign(sheet, { step: 'write', words: '', contact: '', logs: true, preview: null, busy: '', error: '',
    done: '', failedSend: false });
  sheet.shade = document.createElement('div');
  sheet.shade.className = 'share-shade bug-shade';
  sheet.shade.innerHTML = '<div class="share-sheet bug-sheet" role="dialog" aria-modal="true" aria-label="Report a bug"></div>';
  sheet.shade.addEventListener('click', onClick);
  document.body.append(sheet.shade);
  document.addEventListener('keydown', onKey);
  draw();
  try {
    const contact = await invoke('bug_report_contact');
    const box = sheet.shade && sheet.shade.querySelector('.bug-contact');
    if (typeof contact === 'string' && box && !box.value) {
      box.value = contact;
      sheet.contact = contact;
    }
  } catch {
    // The contact stays for the owner to type.
  }
}
