// Private sharing on the owner's side of Settings → Apps & stores: his own
// sharing code, which anyone who shares an app with him needs, and developer
// mode, which lets a .vapp made elsewhere install without being shared.

import { esc, errText, invoke as libInvoke, toast as libToast } from './lib.js';

export function shareSettingsHTML() {
  return '<div class="field" id="shareCodeField"><label>Your sharing code</label>'
    + '<div class="hint">Give it to anyone who wants to share an app with you privately: their Tamlix encrypts the '
    + 'app for this computer only. It isn\'t a secret.</div>'
    + '<div class="row"><code id="shareCode">reading…</code>'
    + '<button type="button" data-share="copy" disabled>Copy</button></div></div>'
    + '<div class="field" id="developerModeField"><label class="switch-row"><input type="checkbox" '
    + 'data-share="developer-mode"> Developer mode: install any .vapp file</label>'
    + '<div class="hint">Off, a .vapp installs only when you made it or it was shared with you. An App Store developer '
    + 'account doesn\'t do this.</div></div>';
}

// The code broken where a line may break, so a long code fits its box.
export function codeHTML(code) {
  return String(code ?? '').split('.').map(esc).join('.<wbr>');
}

export function wireShareSettings(root, deps = {}) {
  const invoke = deps.invoke || libInvoke;
  const toast = deps.toast || libToast;
  const clipboard = deps.clipboard || globalThis.navigator?.clipboard;
  const box = root.querySelector('#shareCode');
  const copy = root.querySelector('[data-share="copy"]');
  const mode = root.querySelector('[data-share="developer-mode"]');
  if (!box) return Promise.resolve();
  let code = '';
  copy?.addEventListener('click', async () => {
    try {
      await clipboard.writeText(code);
      toast('Copied your sharing code.');
    } catch {
      toast("Couldn't copy it: select the code and copy it by hand.");
    }
  });
  mode?.addEventListener('change', async () => {
    mode.disabled = true;
    try {
      mode.checked = !!(await invoke('apps_developer_mode', { on: mode.checked }));
    } catch (err) {
      mode.checked = !mode.checked;
      toast(errText(err));
    } finally {
      mode.disabled = false;
    }
  });
  const readCode = invoke('share_my_code').then((c) => {
    code = String(c);
    box.innerHTML = codeHTML(code);
    if (copy) copy.disabled = false;
  }, (err) => { box.textContent = errText(err); });
  const readMode = mode
    ? invoke('apps_developer_mode', {}).then((on) => { mode.checked = !!on; }, () => {})
    : Promise.resolve();
  return Promise.all([readCode, readMode]);
}

// ---- The sheet that shares an app privately ----

const DAYS = [[7, '1 week'], [30, '30 days'], [90, '90 days'], [365, '1 year'], [null, 'No end date']];
const txt = (v) => (typeof v === 'string' ? v : '');

function personRowHTML(row, i) {
  return `<div class="share-person" data-row="${i}">`
    + `<input type="text" class="share-name" data-field="name" placeholder="Name (for you)" value="${esc(row.name)}" spellcheck="false">`
    + `<input type="text" class="share-code" data-field="code" placeholder="Their sharing code (zorvshare1.…)" value="${esc(row.code)}" spellcheck="false" autocomplete="off">`
    + `<button type="button" class="share-remove" data-share-remove="${i}" aria-label="Remove this person">\u00D7</button></div>`;
}

// The sheet's markup for the app's share facts, the rows typed so far and
// where it is: {busy, error, made}; pure.
export function shareSheetHTML(info, rows, state = {}) {
  const i = info || {};
  const name = esc(txt(i.name) || txt(i.id));
  const head = `<h2 class="share-title">Share ${name} privately</h2>`
    + `<p class="share-sub">Version ${esc(txt(i.version))} (build ${esc(String(i.build ?? ''))})</p>`;
  if (state.made) {
    const m = state.made;
    const people = m.people === 1 ? 'one person' : `${m.people} people`;
    return `<div class="share-sheet" role="dialog" aria-modal="true" aria-label="Share ${name} privately">${head}`
      + `<p class="share-done">Shared ${esc(txt(m.name))} with ${people}: <b>${esc(txt(m.file_name))}</b> is in your Downloads folder. `
      + 'Send them the file any way you like; only they can open it.</p>'
      + '<div class="share-actions"><button type="button" data-share-act="reveal">Show in Folder</button>'
      + '<button type="button" class="primary" data-share-act="close">Done</button></div></div>';
  }
  const already = Array.isArray(i.people) && i.people.length
    ? `<p class="share-hint">Already shared with ${esc(i.people.join(', '))}.</p>` : '';
  const body = i.shareable === false
    ? `<p class="share-why">${esc(txt(i.why))}</p>`
      + (i.submittable && txt(i.submit_to) ? `<p class="share-hint">To reach everyone, submit it to the ${esc(i.submit_to)}.</p>` : '')
    : '<p class="share-hint">Each person gives you their sharing code (Settings → Apps &amp; stores). The app is encrypted '
      + `for them and signed by you; up to ${Number(i.cap) || 25} people in all.</p>${already}`
      + `<div class="share-people">${rows.map(personRowHTML).join('')}</div>`
      + `<button type="button" data-share-act="add"${rows.length >= (Number(i.cap) || 25) ? ' disabled' : ''}>Add a person</button>`
      + '<label class="share-ends">Ends <select data-share-days>'
      + DAYS.map(([d, w]) => `<option value="${d ?? ''}"${d === state.days ? ' selected' : ''}>${w}</option>`).join('')
      + '</select></label>';
  return `<div class="share-sheet" role="dialog" aria-modal="true" aria-label="Share ${name} privately">${head}${body}`
    + (state.error ? `<p class="share-error" role="alert">${esc(state.error)}</p>` : '')
    + '<div class="share-actions"><button type="button" data-share-act="close">Cancel</button>'
    + (i.shareable === false ? ''
      : `<button type="button" class="primary" data-share-act="share"${state.busy ? ' disabled' : ''}>${state.busy ? 'Sharing\u2026' : 'Share'}</button>`)
    + '</div></div>';
}

// What share_create is sent: the rows with a code, as typed.
export function peopleIn(rows) {
  return rows.map((r) => ({ name: txt(r.name).trim(), code: txt(r.code).trim() })).filter((r) => r.code);
}

// Opens the sheet over the page for one app; resolves when it closes.
export async function openShareSheet(id, deps = {}) {
  const invoke = deps.invoke || libInvoke;
  const toast = deps.toast || libToast;
  let info;
  try {
    info = await invoke('share_info', { id });
  } catch (err) {
    toast(errText(err));
    return;
  }
  const shade = document.createElement('div');
  shade.className = 'share-shade';
  document.body.appendChild(shade);
  const rows = [{ name: '', code: '' }];
  const state = { busy: false, error: '', made: null, days: 30 };
  let finish;
  const closed = new Promise((ok) => { finish = ok; });
  const close = () => {
    if (state.busy) return;
    document.removeEventListener('keydown', onKey, true);
    shade.remove();
    finish();
  };
  const draw = () => {
    shade.innerHTML = shareSheetHTML(info, rows, state);
    const first = shade.querySelector('.share-code') || shade.querySelector('[data-share-act="close"]');
    first?.focus();
  };
  const share = async () => {
    state.busy = true;
    state.error = '';
    draw();
    try {
      state.made = await invoke('share_create', { id, people: peopleIn(rows), days: state.days });
    } catch (err) {
      state.error = errText(err);
    }
    state.busy = false;
    draw();
  };
  function onKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  }
  shade.addEventListener('input', (e) => {
    const row = e.target.closest('[data-row]');
    if (row && e.target.dataset.field) rows[Number(row.dataset.row)][e.target.dataset.field] = e.target.value;
  });
  shade.addEventListener('change', (e) => {
    if (e.target.matches('[data-share-days]')) state.days = e.target.value === '' ? null : Number(e.target.value);
  });
  shade.addEventListener('click', (e) => {
    if (e.target === shade) { close(); return; }
    const b = e.target.closest('button');
    if (!b || b.disabled) return;
    if (b.dataset.shareRemove !== undefined) {
      rows.splice(Number(b.dataset.shareRemove), 1);
      if (!rows.length) rows.push({ name: '', code: '' });
      draw();
    } else if (b.dataset.shareAct === 'add') {
      rows.push({ name: '', code: '' });
      draw();
      const codes = shade.querySelectorAll('.share-name');
      codes[codes.length - 1]?.focus();
    } else if (b.dataset.shareAct === 'share') {
      share();
    } else if (b.dataset.shareAct === 'reveal') {
      invoke('share_reveal', { path: state.made.path }).catch((err) => toast(errText(err)));
    } else if (b.dataset.shareAct === 'close') {
      close();
    }
  });
  document.addEventListener('keydown', onKey, true);
  draw();
  return closed;
}
