// Ringing timers in the strip, each with its Stop.

import { esc, invoke, onCoreEvent } from './lib.js';

export function timersHTML(ringing) {
  const rows = (Array.isArray(ringing) ? ringing : []).filter((t) => t && Number.isInteger(t.id));
  if (!rows.length) return '';
  return '<div class="popup-timers">' + rows.map((t) => {
    const name = String(t.label || t.name || 'Timer');
    return `<div class="popup-timer" data-timer="${t.id}"><span class="popup-timer-name">${esc(name)}</span>`
      + `<button type="button" class="popup-timer-stop" data-stop="${t.id}">Stop</button></div>`;
  }).join('') + '</div>';
}

// Draws the ringing timers into `host` and keeps them current; `onChange(count)` after each draw.
export function mountTimers(host, onChange = () => {}) {
  const draw = (ringing) => {
    host.innerHTML = timersHTML(ringing);
    onChange(host.querySelectorAll('.popup-timer').length);
  };
  host.addEventListener('click', (e) => {
    const id = Number(e.target && e.target.dataset && e.target.dataset.stop);
    if (!Number.isInteger(id)) return;
    invoke('timers_stop', { id, by: 'popup' }).catch(() => {});
  });
  invoke('timers_ringing').then(draw, () => {});
  return onCoreEvent('dovrin://timers-changed', (e) => draw(e && e.payload ? e.payload.ringing : []));
}
