// Ringing timers in the strip, each with its Stop, and the status line that
// counts down the timers and reminders still running.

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

// Escape put her away: what rings stops with it.
export async function stopRingingByEscape() {
  let ringing = [];
  try {
    ringing = await invoke('timers_ringing');
  } catch {
    return 0;
  }
  if (!Array.isArray(ringing) || !ringing.length) return 0;
  return invoke('timers_stop', { by: 'popup escape' }).catch(() => 0);
}

// The time left, as her status line words it: "40s", "2m 14s", "1h 05m", "1d 3h".
export function fmtLeft(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const two = (n) => String(n).padStart(2, '0');
  if (s >= 86400) return `${Math.floor(s / 86400)}d ${Math.floor((s % 86400) / 3600)}h`;
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${two(Math.floor((s % 3600) / 60))}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${two(s % 60)}s`;
  return `${s}s`;
}

// One running timer as the line names it.
export function runningName(t) {
  const label = typeof t.label === 'string' ? t.label.trim() : '';
  return label || (t.kind === 'reminder' ? 'reminder' : 'timer');
}

export function countdownHTML(running, nowSecs) {
  const rows = (Array.isArray(running) ? running : []).filter((t) => t && Number.isInteger(t.id) && Number.isFinite(t.firesAt));
  if (!rows.length) return '';
  return rows.map((t) => `<span class="popup-countdown" data-running="${t.id}">`
    + `<span class="popup-countdown-name">${esc(runningName(t))}</span> `
    + `<span class="popup-countdown-left">${fmtLeft(t.firesAt - nowSecs)}</span></span>`).join(' · ');
}

// The status line: read when the strip shows and whenever the timers change,
// redrawn every second while the strip is on screen and something runs.
export function mountCountdown(host, onChange = () => {}, now = () => Date.now() / 1000) {
  let running = [];
  let ticker = null;
  const draw = () => {
    const was = host.childElementCount;
    host.innerHTML = countdownHTML(running, now());
    if (was !== host.childElementCount) onChange();
  };
  const tick = () => {
    const shown = typeof document === 'undefined' || document.visibilityState === 'visible';
    if (shown && running.length && !ticker) ticker = setInterval(() => {
      // One that has gone off is no longer running: ask again.
      if (running.some((t) => t.firesAt <= now())) read();
      else draw();
    }, 1000);
    if ((!shown || !running.length) && ticker) {
      clearInterval(ticker);
      ticker = null;
    }
  };
  const read = () => invoke('timers_running').then((list) => {
    running = Array.isArray(list) ? list : [];
    draw();
    tick();
  }, () => {});
  read();
  const offs = [
    onCoreEvent('dovrin://timers-changed', read),
    onCoreEvent('dovrin://transcript-appended', read),
  ];
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', () => (document.visibilityState === 'visible' ? read() : tick()));
  return { read, stop: () => { for (const off of offs) off(); running = []; tick(); } };
}
