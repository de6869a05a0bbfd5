// The count an installed app shows on its tile and in the sidebar.

import { esc } from './lib.js';

const whole = (n) => (typeof n === 'number' && Number.isInteger(n) && n > 0 ? n : 0);

// A span of the class with the count (99+ above 99), labelled for screen
// readers; nothing at 0.
// The spoken words of a badge, prefixed with the app's name; '' at 0.
export function badgeWords(count, name) {
  const n = whole(count);
  if (!n) return '';
  return n > 99 ? `${name}: more than 99 new` : `${name}: ${n} new`;
}

export function appBadgeHTML(count, name, cls) {
  const n = whole(count);
  if (!n) return '';
  const label = badgeWords(n, name);
  return `<span class="${esc(cls)}" aria-label="${esc(label)}">${n > 99 ? '99+' : n}</span>`;
}

// The sum of the positive whole badges of the apps not left out.
export function badgeTotal(apps, leaveOut) {
  const skip = new Set(Array.isArray(leaveOut) ? leaveOut : []);
  let total = 0;
  for (const app of Array.isArray(apps) ? apps : []) {
    if (app && !skip.has(app.id)) total += whole(app.badge);
  }
  return total;
}
