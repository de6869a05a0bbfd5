// The rules behind the page's look that need no document. Pure.

import { localDate, localDateFormat } from '../lib.js';

// "dark" or "light"; "system", an empty setting or any other word follows
// the computer.
export function resolveTheme(theme, prefersLight) {
  if (theme === 'dark' || theme === 'light') return theme;
  return prefersLight ? 'light' : 'dark';
}

export function followsSystem(theme) {
  return theme === 'system' || theme == null || theme === '';
}

export function osOf(platform, userAgent) {
  const text = String(platform || '') || String(userAgent || '');
  if (/win/i.test(text)) return 'windows';
  return 'other';
}

// rgb(r, g, b) or rgba(r, g, b, a) in decimal numbers, as fractions for the
// native glass; null for any other notation.
export function parseTint(value) {
  const num = '\\s*(\\d+(?:\\.\\d+)?|\\.\\d+)\\s*';
  const m = new RegExp(`^\\s*rgba?\\(${num},${num},${num}(?:,${num})?\\)\\s*$`, 'i').exec(String(value || ''));
  if (!m) return null;
  const [r, g, b] = [m[1], m[2], m[3]].map((x) => Number(x) / 255);
  const a = m[4] === undefined ? 1 : Number(m[4]);
  if (![r, g, b, a].every(Number.isFinite)) return null;
  return { r, g, b, a };
}

// The clock's text: two-digit hours, minutes and, for the title bar, seconds.
export function clockText(date, withSeconds, locale) {
  return localDate(date, clockFields(withSeconds), locale);
}

// Milliseconds from `nowMs` until a clock that shows seconds, or only the
// minutes, next turns (a few past the turn, so its text has turned).
export function msToClockTurn(nowMs, withSeconds) {
  const every = withSeconds ? 1000 : 60000;
  return every - (nowMs % every) + 5;
}

function clockFields(withSeconds) {
  const opts = { hour: '2-digit', minute: '2-digit' };
  if (withSeconds) opts.second = '2-digit';
  return opts;
}

const FACE_PARTS = new Set(['hour', 'minute', 'second', 'dayPeriod', 'literal']);
const HOUR_OF_CYCLE = {
  h11: (h) => h % 12,
  h12: (h) => (h % 12 === 0 ? 12 : h % 12),
  h23: (h) => h,
  h24: (h) => (h === 0 ? 24 : h),
};

// The title bar's clock as the window writes it each second: its parts in
// order, each number in two of the locale's digits, the hour in its cycle and
// the day period by the hour.
export function writeFace(face, hour, minute, second) {
  const two = (n) => [Math.floor(n / 10) % 10, n % 10].map((d) => (face.digits.length === 10 ? face.digits[d] : String(d))).join('');
  return face.parts.map((p) => {
    if (p.type === 'hour') return two(HOUR_OF_CYCLE[face.hourCycle](hour));
    if (p.type === 'minute') return two(minute);
    if (p.type === 'second') return two(second);
    if (p.type === 'dayPeriod') return face.dayPeriods[hour < 12 ? 0 : 1];
    return p.value;
  }).join('');
}

// The parts of a written time, their literals taken from the written text
// itself: some engines give a narrow no-break space in the parts where the
// text has a plain one.
function faceParts(format, date) {
  const written = format.format(date);
  const raw = format.formatToParts(date);
  const parts = [];
  let at = 0;
  for (let i = 0; i < raw.length; i++) {
    const p = raw[i];
    if (!FACE_PARTS.has(p.type)) return null;
    if (p.type !== 'literal') {
      if (!written.startsWith(p.value, at)) return null;
      parts.push({ type: p.type });
      at += p.value.length;
      continue;
    }
    const end = i + 1 < raw.length ? written.indexOf(raw[i + 1].value, at) : written.length;
    if (end < at) return null;
    parts.push({ type: 'literal', value: written.slice(at, end) });
    at = end;
  }
  return at === written.length ? parts : null;
}

// How the locale writes the title bar's clock, for the window to write it as
// the page would; null when the window's writing would not match the page's
// own at every sample time (the page then keeps drawing its clock).
export function clockFace(locale) {
  // Asked at every look at the clock's box; the locale's face does not change.
  const key = locale || '';
  if (!faces.has(key)) faces.set(key, readClockFace(locale));
  return faces.get(key);
}

const faces = new Map();

function readClockFace(locale) {
  let format;
  try {
    format = localDateFormat(clockFields(true), locale);
  } catch {
    return null;
  }
  const resolved = format.resolvedOptions();
  const at = (h, m, s) => new Date(2000, 0, 1, h, m, s);
  const parts = faceParts(format, at(13, 4, 5));
  if (!parts) return null;
  const period = (h) => (format.formatToParts(at(h, 0, 0)).find((p) => p.type === 'dayPeriod') || { value: '' }).value;
  const hourCycle = resolved.hourCycle || (resolved.hour12 ? 'h12' : 'h23');
  if (!HOUR_OF_CYCLE[hourCycle]) return null;
  let digits = [];
  try {
    const numbers = new Intl.NumberFormat(resolved.locale, { numberingSystem: resolved.numberingSystem, useGrouping: false });
    digits = Array.from({ length: 10 }, (_, d) => numbers.format(d));
  } catch {
    return null;
  }
  const face = {
    parts,
    hourCycle,
    dayPeriods: parts.some((p) => p.type === 'dayPeriod') ? [period(1), period(13)] : [],
    digits: digits.join('') === '0123456789' ? [] : digits,
  };
  const samples = [[0, 0, 0], [9, 5, 7], [11, 59, 59], [12, 0, 1], [13, 30, 42], [23, 59, 58]];
  for (const [h, m, s] of samples) {
    if (writeFace(face, h, m, s) !== format.format(at(h, m, s))) return null;
  }
  return face;
}

// The pulsing lights' loops: length in ms and steps per loop. The page steps
// them from one timer instead of animating them, since the web view redraws a
// running animation at the full frame rate whatever its steps.
export const PULSES = { running: [1600, 6], listening: [3000, 10], waiting: [4000, 12] };

// How far out a light of that kind is at `ms` on the document's timeline:
// 0 at the loop's start, half its steps at its middle, back to 0 at its end.
export function pulseLevel(kind, ms) {
  const [length, steps] = PULSES[kind];
  const step = Math.floor((Math.max(0, ms) % length) / (length / steps));
  return Math.min(step, steps - step);
}

// The ms from `ms` to the next step of any of the kinds (at least 1).
export function msToPulseStep(kinds, ms) {
  let next = Infinity;
  for (const kind of kinds) {
    const [length, steps] = PULSES[kind];
    const each = length / steps;
    next = Math.min(next, each - (Math.max(0, ms) % each));
  }
  return Math.max(1, Math.ceil(next));
}
