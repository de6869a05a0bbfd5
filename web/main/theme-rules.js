// The rules behind the page's look that need no document. Pure.

import { localDate } from '../lib.js';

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
  const opts = { hour: '2-digit', minute: '2-digit' };
  if (withSeconds) opts.second = '2-digit';
  return localDate(date, opts, locale);
}
