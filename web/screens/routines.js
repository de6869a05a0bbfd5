// The Routines page (#/routines): every routine the installed apps offer, and
// the program's own Morning Review, each as a card with its time, its days and
// an on/off switch. Nothing runs until the owner gives a routine a time; the
// page writes only through apps_routine_set and apps_routine_clear and reads
// the list again after each.

import { esc, invoke, toast, errText } from '../lib.js';

const text = (v) => (typeof v === 'string' ? v : '');
const DAYS = [['daily', 'Every day'], ['weekdays', 'Weekdays'], ['weekends', 'Weekends']];
const DAY_WORDS = { daily: 'every day', weekdays: 'weekdays', weekends: 'weekends' };
// The routines Tamlix brings itself, shown under its own icon.
const BUILT_IN_APP = 'tamlix';

let known = null;
let readError = '';

// "every day at 9 AM", "weekdays at 7:30 PM": the days and a 12-hour clock.
export function scheduleWords(at, days) {
  const m = /^(\d\d):(\d\d)$/.exec(text(at));
  const hour = m ? Number(m[1]) : 0;
  const minute = m ? Number(m[2]) : 0;
  const twelve = hour % 12 === 0 ? 12 : hour % 12;
  const clock = minute ? `${twelve}:${String(minute).padStart(2, '0')}` : `${twelve}`;
  return `${DAY_WORDS[days] || DAY_WORDS.daily} at ${clock} ${hour < 12 ? 'AM' : 'PM'}`;
}

export function routinesKnown() {
  return known;
}

// The sidebar's count: "N on" while any routine has a time, else "all off".
export function routinesCount(rows) {
  const list = Array.isArray(rows) ? rows : [];
  if (!list.length) return '';
  const on = list.filter((r) => r && typeof r.at === 'string' && r.at).length;
  return on ? `${on} on` : 'all off';
}

export async function refreshRoutines() {
  try {
    const rows = await invoke('apps_routines', {});
    if (Array.isArray(rows)) known = rows;
    readError = '';
  } catch (e) {
    readError = errText(e);
  }
}

function cardHTML(r) {
  const on = typeof r.at === 'string' && !!r.at;
  const key = `${text(r.app)}/${text(r.id)}`;
  const days = DAYS.map(([value, words]) =>
    `<option value="${value}"${(r.days || 'daily') === value ? ' selected' : ''}>${words}</option>`).join('');
  return `<li class="panel routine-card${on ? ' on' : ''}" data-routine="${esc(key)}">`
    + '<header class="routine-head">'
    + (r.app === BUILT_IN_APP ? '<img class="routine-icon" src="assets/app-icon.png" alt="" width="18" height="18"> ' : '')
    + `<b class="routine-title">${esc(text(r.title))}</b>`
    + ` <span class="dim routine-app">${esc(text(r.app_name))}</span></header>`
    + `<p class="dim routine-when">${on ? esc(scheduleWords(r.at, r.days)) : 'Off'}</p>`
    + '<div class="row routine-controls">'
    + `<input type="time" class="routine-at" value="${esc(on ? r.at : '09:00')}" aria-label="time">`
    + `<select class="routine-days" aria-label="days">${days}</select>`
    + `<label class="switch"><input type="checkbox" class="routine-switch"${on ? ' checked' : ''}> <span>${on ? 'On' : 'Off'}</span></label>`
    + '</div></li>';
}

function bodyHTML() {
  if (known === null) {
    return readError ? `<p class="panel-error">Could not read the routines: ${esc(readError)}</p>` : '<p class="empty">loading…</p>';
  }
  const error = readError ? `<p class="panel-error">Could not read the routines again: ${esc(readError)}</p>` : '';
  if (!known.length) return `${error}<p class="empty">No routines. Apps that offer one show it here.</p>`;
  return `${error}<ul class="routine-cards">${known.map(cardHTML).join('')}</ul>`;
}

function paint(root) {
  const body = root && root.querySelector('.routines-body');
  if (body) body.innerHTML = bodyHTML();
}

async function change(root, card) {
  const [app, routine] = text(card.dataset.routine).split('/');
  const entry = (known || []).find((r) => r.app === app && r.id === routine);
  const wantOn = card.querySelector('.routine-switch').checked;
  const at = card.querySelector('.routine-at').value;
  const days = card.querySelector('.routine-days').value;
  try {
    if (wantOn) {
      const kept = await invoke('apps_routine_set', { id: app, routine, at, days });
      toast(`${text(entry && entry.title) || routine}: ${scheduleWords(kept && kept.at, kept && kept.days)}`);
    } else {
      await invoke('apps_routine_clear', { id: app, routine });
      toast('Stopped.');
    }
    document.dispatchEvent(new CustomEvent('tamlix-routines-changed', { detail: { app, routine } }));
  } catch (e) {
    toast(`Couldn't change ${text(entry && entry.title) || routine}: ${errText(e)}`);
  }
  await refreshRoutines();
  paint(root);
}

export function viewRoutines() {
  viewRoutines._pending = async (root) => {
    root.addEventListener('change', (ev) => {
      const card = ev.target.closest && ev.target.closest('[data-routine]');
      if (!card) return;
      // A new time or days of a routine that is off only waits for its switch.
      if (!ev.target.classList.contains('routine-switch') && !card.querySelector('.routine-switch').checked) return;
      change(root, card);
    });
    await refreshRoutines();
    paint(root);
  };
  return '<div class="routines-screen">'
    + '<header class="routines-head"><h1>Routines</h1>'
    + "<p class=\"dim\">At the time you choose, Morning Review or an app comes to Dovrin's chat.</p></header>"
    + `<div class="routines-body">${bodyHTML()}</div></div>`;
}

// The list is read once when the module loads, for the sidebar's row.
refreshRoutines();
