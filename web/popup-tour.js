// The popup's own tour, run when the walkthrough brings the popup up for it:
// a few cards in the strip about what the popup does, then the walkthrough is
// told (`tour_popup_done`) and the popup goes away. However the tour ends (its
// last card, Escape, a click elsewhere) the walkthrough is told once, so it
// never waits on a popup that is gone.

import { addStyleSheet, esc, invoke, mdWithKeys } from './lib.js';

const SHEET = 'popup-tour.css';

export const POPUP_TOUR_STOPS = Object.freeze([
  { id: 'ask', keys: null,
    line: "this is me, up over whatever you're doing. type in the box below and press **Return**: I answer up here." },
  { id: 'voice', keys: 'dictation', needsVoice: true,
    line: 'or tap **{keys}** and talk. tap it again and what you said goes to me.' },
  { id: 'away', keys: 'popup',
    line: "**Esc** puts me away, and I go by myself when you leave me alone. **{keys}** brings me back from any app." },
]);

// The stops this computer can show: the voice card only where dictation runs.
export function popupTourStops({ voice = false } = {}) {
  return POPUP_TOUR_STOPS.filter((s) => !s.needsVoice || voice);
}

// The key caps of a shortcut in the view the core gives, or the default caps.
export function keysFor(kind, view) {
  const s = view && view[kind];
  if (s && Array.isArray(s.keys) && s.keys.length && s.binding !== 'off') return s.keys.map(String);
  return kind === 'dictation' ? ['Alt', 'twice'] : ['Alt', 'Space'];
}

// A card's line as markup: its marks rendered, "{keys}" as key caps.
export function tourLineHTML(line, keys) {
  return mdWithKeys(line, keys);
}

export function tourCardHTML(stops, i, view) {
  const stop = stops[i];
  const last = i === stops.length - 1;
  return '<div class="popup-tour" role="dialog" aria-label="Dovrin\'s popup tour" data-popup-tour>'
    + `<div class="popup-tour-head"><span>${i + 1} of ${stops.length}</span>`
    + '<button type="button" class="popup-tour-end" data-tour-end title="end the tour (esc)">end tour</button></div>'
    + `<p class="popup-tour-line">${tourLineHTML(stop.line, stop.keys ? keysFor(stop.keys, view) : [])}</p>`
    + '<div class="popup-tour-actions">'
    + (i > 0 ? '<button type="button" data-tour-back>back</button>' : '')
    + `<button type="button" data-tour-next>${last ? 'done' : 'next'}</button></div></div>`;
}


let running = null;

export function popupTourRunning() { return running !== null; }

// Ends the tour once: the card goes, the idle fade comes back, the walkthrough
// moves on. `putAway` also dismisses the popup (its last card and "end tour").
export async function endPopupTour({ putAway = false } = {}) {
  const t = running;
  if (!t) return;
  running = null;
  if (t.onKey) window.removeEventListener('keydown', t.onKey, true);
  t.card.remove();
  await invoke('popup_pin', { on: false }).catch(() => {});
  await invoke('tour_popup_done').catch(() => {});
  if (putAway) await invoke('popup_dismiss', { read: false }).catch(() => {});
}

// Shows the first card in front of the strip's contents (`host`).
export async function startPopupTour(host) {
  if (running) return running;
  addStyleSheet(SHEET);
  // Running from the first moment: a strip put away while the keys are read
  // ends this tour (and tells the walkthrough) rather than leaving a card to
  // come up after the strip is gone.
  const card = document.createElement('div');
  const t = { card, i: 0, onKey: null };
  running = t;
  const [view, voice] = await Promise.all([
    invoke('hotkeys_get').catch(() => null),
    invoke('voice_status').catch(() => null),
  ]);
  if (running !== t) return null;
  const stops = popupTourStops({ voice: !!(voice && voice.available) });
  (host.querySelector('.popup-strip') || host).prepend(card);
  invoke('popup_pin', { on: true }).catch(() => {});

  const show = (i) => {
    t.i = Math.max(0, Math.min(i, stops.length - 1));
    card.innerHTML = tourCardHTML(stops, t.i, view);
    card.querySelector('[data-tour-next]').focus();
  };
  const next = () => (t.i === stops.length - 1 ? endPopupTour({ putAway: true }) : show(t.i + 1));
  card.addEventListener('click', (e) => {
    const b = e.target && e.target.closest ? e.target.closest('button') : null;
    if (!b) return;
    if (b.hasAttribute('data-tour-next')) next();
    else if (b.hasAttribute('data-tour-back')) show(t.i - 1);
    else if (b.hasAttribute('data-tour-end')) endPopupTour({ putAway: true });
  });
  // The tour's keys come first; Escape is left to the popup, whose dismissal ends the tour.
  t.onKey = (e) => {
    if (running !== t || e.key === 'Escape') return;
    if (e.key === 'ArrowRight' || (e.key === 'Enter' && card.contains(document.activeElement))) {
      e.preventDefault();
      e.stopPropagation();
      next();
    } else if (e.key === 'ArrowLeft') {
      e.preventDefault();
      e.stopPropagation();
      show(t.i - 1);
    }
  };
  window.addEventListener('keydown', t.onKey, true);
  show(0);
  return t;
}
