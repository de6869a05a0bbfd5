// The popup strip's page: the strip's height from the core, and the word
// that the page has drawn, on which the core fades the strip in.

import { invoke, onCoreEvent } from './lib.js';

// The core passes the strip's height at every frame of a glide; anything but
// a finite positive number is not a height.
export function stripHeight(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

export function applyStripHeight(root, value) {
  const h = stripHeight(value);
  if (h !== null) root.style.setProperty('--strip-h', `${h}px`);
  return h;
}

window.__zorvStrip = (value) => { applyStripHeight(document.documentElement, value); };

// Once a frame with this page on it has been drawn, the strip may fade in:
// at load, and at every show of the strip after it was put away.
function painted() {
  requestAnimationFrame(() => requestAnimationFrame(() => { invoke('popup_painted').catch(() => {}); }));
}
painted();
document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') painted(); });

// Escape puts her away: pressed in the strip, or held for her by the core
// while the strip is up without the keyboard.
function dismiss() { invoke('popup_dismiss', { read: false }).catch(() => {}); }
window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !e.defaultPrevented) dismiss();
});
onCoreEvent('dovrin://popup-escape', dismiss);
