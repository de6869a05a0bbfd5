// Self-update in the pages: the Check for updates sheet, the notices that
// announce a new version, and the Updates row of Settings. Nothing installs
// before the owner presses Restart to update.

import { invoke, onCoreEvent, esc, errText, localDate, styleSheetReady } from './lib.js';

export const CHECK_POLL_MS = 2000;
export const CHECK_GIVE_UP_MS = 90000;
const DISMISSED_KEY = 'tamlix.update.dismissed';
const SHEET = 'update.css';

const page = {
  state: null, progress: null, busy: '', error: '', checkStart: 0, checkFrom: null,
  sheet: null, notice: null, later: null, settingsHost: null, timer: null,
};

// Bytes as the sheet says them: one decimal below 10 MB, none from there on.
export function sizeText(bytes) {
  const mb = (Number(bytes) || 0) / 1048576;
  return `${bytes >= 10485760 ? Math.round(mb) : mb.toFixed(1)} MB`;
}

export function timeText(secs) {
  if (!secs) return '';
  return localDate(new Date(secs * 1000), { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

export function percentDone(state, progress) {
  const total = progress && progress.total ? progress.total : state && state.available ? state.available.bytes : 0;
  const done = progress && progress.total ? progress.done : state ? state.done_bytes : 0;
  if (!total) return 0;
  return Math.min(100, Math.round((done / total) * 100));
}

export function fixedLine(yours) {
  if (!yours || !yours.length) return '';
  const lead = yours.length === 1 ? 'This update fixes the bug you reported' : 'This update fixes bugs you reported';
  return `${lead}: ${yours.join(', ')}. Thank you.`;
}

// What the sheet shows: its lines (text) and its buttons, from the state.
export function sheetView(state, busy, error, progress) {
  const s = state || {};
  const checking = busy === 'check' || s.phase === 'checking';
  if (checking) return { lines: ['Looking for a new version\u2026'], buttons: ['Close'] };
  const err = error || s.error || '';
  const r = s.available;
  if (!r) {
    return {
      lines: [err || `You're up to date: Tamlix ${s.current} is the newest version.`],
      buttons: ['Close', 'Check again'],
    };
  }
  const lines = [`Tamlix ${r.version} is out. You have ${s.current}. ${sizeText(r.bytes)}.`];
  const fixed = fixedLine(s.yours);
  if (fixed) lines.push(fixed);
  if (r.notes) lines.push(r.notes);
  if (s.phase === 'ready') {
    lines.push('Downloaded and checked. Tamlix will close and open again on the new version; your settings, '
      + 'conversations and HQ stay as they are.');
  }
  if (s.phase === 'downloading' || busy === 'download') lines.push(`Downloading\u2026 ${percentDone(s, progress)}%`);
  if (err) lines.push(err);
  if (!s.can_install) return { lines: [...lines, s.why_not || "This copy can't update itself."], buttons: ['Later'] };
  if (s.phase === 'ready') return { lines, buttons: ['Not now', busy === 'install' ? 'Restarting\u2026' : 'Restart to update'] };
  return { lines, buttons: ['Later', s.phase === 'downloading' || busy === 'download' ? 'Downloading\u2026' : 'Download'] };
}

// The Settings row's line.
export function settingsLine(state) {
  const s = state || {};
  let line;
  if (s.available) line = `Tamlix ${s.available.version} is out (you have ${s.current}).`;
  else if (s.error) line = `You have Tamlix ${s.current}. The last check didn't get through.`;
  else line = `You have Tamlix ${s.current}${s.checked_at ? `, the newest as of ${timeText(s.checked_at)}` : ''}.`;
  if (s.channel === 'enterprise' || String(s.channel || '').startsWith('enterprise-')) {
    line += " Updates come from your company's build channel.";
  }
  if (s.can_install === false) {
    // Why this copy can't replace itself, as the core says it, as a sentence.
    const why = String(s.why_not || '').trim() || "This copy can't update itself";
    line += ` ${why[0].toUpperCase()}${why.slice(1)}${/[.!?]$/.test(why) ? '' : '.'}`;
  }
  return line;
}

export function readyNoticeText(release, yours) {
  let text = `Tamlix ${release.version} is ready. Restart to update.`;
  if (yours && yours.length) {
    text += ` It fixes the bug you reported (${yours[0]}${yours.length > 1 ? ` and ${yours.length - 1} more` : ''}).`;
  }
  return text;
}

// A newer answer of the same check never steps back from "downloading".
export function takeState(current, answer) {
  if (current && current.phase === 'downloading' && answer && answer.phase === 'idle'
      && answer.checked_at === current.checked_at) return current;
  return answer;
}

function drawSheet() {
  if (!page.sheet) return;
  const v = sheetView(page.state, page.busy, page.error, page.progress);
  const footer = page.state && page.state.checked_at ? `Last checked ${timeText(page.state.checked_at)}` : '';
  page.sheet.innerHTML = '<div class="update-sheet" role="dialog" aria-modal="true" aria-label="Check for updates">'
    + '<h2>Check for updates</h2>'
    + v.lines.map((l) => `<p class="update-line">${esc(l)}</p>`).join('')
    + `<div class="update-buttons">${v.buttons.map((b, i) => `<button type="button" class="btn${i === v.buttons.length - 1 ? ' accent' : ''}" data-update-button="${esc(b)}"`
      + `${b.endsWith('\u2026') ? ' disabled' : ''}>${esc(b)}</button>`).join('')}</div>`
    + (footer ? `<p class="update-footer">${esc(footer)}</p>` : '')
    + '</div>';
}

function drawSettings() {
  const host = page.settingsHost;
  if (!host) return;
  const line = host.querySelector('.update-settings-line');
  if (line) line.textContent = settingsLine(page.state);
  const box = host.querySelector('input[type=checkbox]');
  if (box && page.state) {
    // A copy that cannot replace itself gets no new versions on its own.
    const can = page.state.can_install !== false;
    box.disabled = !can;
    box.checked = can && page.state.auto_check !== false;
    box.closest('label').title = can ? '' : (page.state.why_not || "This copy can't update itself.");
  }
}

function redraw() {
  drawSheet();
  drawSettings();
}

async function readState() {
  try {
    page.state = takeState(page.state, await invoke('update_state'));
  } catch (e) {
    page.error = errText(e);
  }
  redraw();
}

async function runStep(kind, command) {
  page.busy = kind;
  page.error = '';
  if (kind === 'check') {
    page.checkStart = Date.now();
    page.checkFrom = page.state ? page.state.checked_at : null;
  }
  redraw();
  try {
    page.state = takeState(page.state, await invoke(command));
  } catch (e) {
    page.error = errText(e);
    await readState();
  }
  if (page.busy === kind) page.busy = '';
  redraw();
}

function watch() {
  clearInterval(page.timer);
  page.timer = setInterval(async () => {
    if (!page.sheet) return clearInterval(page.timer);
    const waiting = page.busy === 'check';
    if (!waiting && !['checking', 'downloading'].includes(page.state && page.state.phase)) return undefined;
    await readState();
    if (waiting && Date.now() - page.checkStart > CHECK_GIVE_UP_MS) {
      page.busy = '';
      page.error = "The check for a new version didn't answer. Check again, or look in a minute.";
      if (page.state && page.state.phase === 'checking') page.state = { ...page.state, phase: 'idle' };
      redraw();
    }
    return undefined;
  }, CHECK_POLL_MS);
}

function closeSheet() {
  if (!page.sheet || page.busy === 'install') return;
  page.sheet.remove();
  page.sheet = null;
  clearInterval(page.timer);
  readState().then(() => {
    if (page.state && page.state.phase === 'ready' && page.state.available) showReadyNotice(page.state.available);
  });
}

function onSheetClick(ev) {
  if (ev.target === page.sheet) return closeSheet();
  const which = ev.target.closest && ev.target.closest('[data-update-button]');
  if (!which) return undefined;
  const word = which.dataset.updateButton;
  if (['Close', 'Later', 'Not now'].includes(word)) return closeSheet();
  if (word === 'Check again') return runStep('check', 'update_check');
  if (word === 'Download') return runStep('download', 'update_download');
  if (word === 'Restart to update') return runStep('install', 'update_install');
  return undefined;
}

export async function openUpdate() {
  await styleSheetReady(SHEET);
  if (page.sheet) page.sheet.remove();
  if (page.notice) {
    page.notice.remove();
    page.notice = null;
  }
  page.sheet = document.createElement('div');
  page.sheet.className = 'update-backdrop';
  page.sheet.addEventListener('click', onSheetClick);
  document.body.append(page.sheet);
  document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') closeSheet(); }, { once: true });
  await readState();
  watch();
  if (!page.state || !['ready', 'downloading'].includes(page.state.phase)) await runStep('check', 'update_check');
}

async function showNotice(text, buttons, role) {
  await styleSheetReady(SHEET);
  if (page.notice) page.notice.remove();
  const n = document.createElement('div');
  n.className = 'update-notice';
  n.setAttribute('role', role);
  n.innerHTML = `<span class="update-notice-text">${esc(text)}</span>`
    + buttons.map((b, i) => `<button type="button" class="btn tiny${i === 0 ? ' accent' : ''}" data-notice-button="${esc(b)}">${esc(b)}</button>`).join('');
  document.body.append(n);
  page.notice = n;
  return n;
}

async function showReadyNotice(release) {
  if (page.sheet || page.later === release.version) return;
  const yours = page.state && page.state.yours;
  const n = await showNotice(readyNoticeText(release, yours), ['Restart to update', "What's new", 'Later'], 'alert');
  n.addEventListener('click', async (ev) => {
    const b = ev.target.closest && ev.target.closest('[data-notice-button]');
    if (!b) return;
    const word = b.dataset.noticeButton;
    if (word === 'Later') {
      page.later = release.version;
      n.remove();
      page.notice = null;
    } else if (word === "What's new") {
      openUpdate();
    } else {
      b.textContent = 'Restarting\u2026';
      try {
        await invoke('update_install');
      } catch (e) {
        n.querySelector('.update-notice-text').textContent = errText(e);
        b.textContent = 'Restart to update';
      }
    }
  });
}

async function showOutNotice(release) {
  if (page.sheet || (page.notice && page.notice.getAttribute('role') === 'alert')) return;
  if (globalThis.localStorage && localStorage.getItem(DISMISSED_KEY) === release.version) return;
  const n = await showNotice(`Tamlix ${release.version} is out.`, ["See what's new", 'Not now'], 'status');
  n.addEventListener('click', (ev) => {
    const b = ev.target.closest && ev.target.closest('[data-notice-button]');
    if (!b) return;
    if (b.dataset.noticeButton === 'Not now') {
      if (globalThis.localStorage) localStorage.setItem(DISMISSED_KEY, release.version);
      n.remove();
      page.notice = null;
    } else {
      openUpdate();
    }
  });
}

export function listenForUpdates() {
  onCoreEvent('tamlix://update-progress', (ev) => {
    page.progress = ev.payload;
    drawSheet();
  });
  onCoreEvent('tamlix://update-state', (ev) => {
    const s = ev.payload;
    if (!s || !s.phase) return;
    page.state = s;
    if (page.busy === 'check' && s.phase !== 'checking') page.busy = '';
    if (page.busy === 'download' && s.phase !== 'downloading') page.busy = '';
    if (page.progress && s.available && page.progress.total !== s.available.bytes) page.progress = null;
    redraw();
  });
  onCoreEvent('tamlix://update-ready', async (ev) => {
    await readState();
    showReadyNotice(ev.payload);
  });
  onCoreEvent('tamlix://update-available', (ev) => showOutNotice(ev.payload));
  readState().then(() => {
    if (page.state && page.state.phase === 'ready' && page.state.available) showReadyNotice(page.state.available);
  });
}

export function mountUpdateSettings(host) {
  page.settingsHost = host;
  styleSheetReady(SHEET);
  host.innerHTML = '<button type="button" class="btn update-open">Check for updates\u2026</button>'
    + '<p class="update-settings-line"></p>'
    + '<label class="update-auto"><input type="checkbox"> Get new versions on their own (downloaded in the background; Tamlix asks '
    + 'before it restarts)</label>';
  host.querySelector('.update-open').addEventListener('click', () => openUpdate());
  host.querySelector('input[type=checkbox]').addEventListener('change', async (ev) => {
    try {
      page.state = await invoke('update_auto_set', { on: ev.target.checked });
    } catch {
      // A refused switch leaves the row as the last state said.
    }
    drawSettings();
  });
  readState();
}
