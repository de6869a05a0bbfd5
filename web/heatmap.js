// A project's changes per day as a heat map: one cell a day, a column a
// week, Monday on top. The counts come from the project's git log (or its
// files' times where it has none); each folder and window is asked for once
// per run of the page.

import { esc, invoke } from './lib.js';

export const HEATMAP_DAYS = 91;

const asked = new Map();

// Always resolves: a failed read is a map with nothing to count.
export function loadActivity(path, sinceDays = HEATMAP_DAYS) {
  const key = `${sinceDays}|${path}`;
  if (!asked.has(key)) {
    asked.set(key, invoke('git_activity', { path: String(path ?? ''), sinceDays }).then(
      (a) => ({
        source: a && typeof a.source === 'string' ? a.source : 'none',
        counts: a && a.counts && typeof a.counts === 'object' ? a.counts : {},
      }),
      () => ({ source: 'none', counts: {} }),
    ));
  }
  return asked.get(key);
}

// The owner's local calendar date, as the counts are keyed.
export function dayKey(date) {
  const y = String(date.getFullYear()).padStart(4, '0');
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

// 0 for none, else 1 to 4 by the share of the busiest day.
export function levelOf(n, max) {
  if (!(n > 0) || !(max > 0)) return 0;
  return Math.max(1, Math.min(4, Math.ceil((4 * n) / max)));
}

// The days of the map, oldest first, ending today.
export function mapDays(days = HEATMAP_DAYS, today = new Date()) {
  const out = [];
  for (let i = days - 1; i >= 0; i--) {
    out.push(new Date(today.getFullYear(), today.getMonth(), today.getDate() - i));
  }
  return out;
}

export function changeTotal(counts) {
  let total = 0;
  for (const v of Object.values(counts || {})) if (typeof v === 'number' && v > 0) total += v;
  return total;
}

const SOURCE_WORDS = { git: 'commits', mtime: 'changed files', none: 'changes' };

// What the counts count: commits, or files changed where there is no repository.
export function countWord(source) {
  return SOURCE_WORDS[source] || 'changes';
}

// The grid (`strip` for a table cell), with a tooltip on each day.
export function heatmapHTML(activity, { days = HEATMAP_DAYS, strip = false, today = new Date() } = {}) {
  const counts = activity && activity.counts && typeof activity.counts === 'object' ? activity.counts : {};
  const word = countWord(activity && activity.source);
  const list = mapDays(days, today);
  let max = 0;
  for (const d of list) max = Math.max(max, Number(counts[dayKey(d)]) || 0);
  // Monday on the top row: the first column starts with empty cells.
  const lead = (list[0].getDay() + 6) % 7;
  const cells = [];
  for (let i = 0; i < lead; i++) cells.push('<span class="hm-pad"></span>');
  for (const d of list) {
    const key = dayKey(d);
    const n = Number(counts[key]) || 0;
    const level = levelOf(n, max);
    cells.push(`<span${level ? ` class="l${level}"` : ''} title="${esc(`${key}: ${n} ${word}`)}"></span>`);
  }
  const total = changeTotal(counts);
  const label = `${total} ${word} in the last ${days} days`;
  const grid = `<div class="hm-grid" role="img" aria-label="${esc(label)}">${cells.join('')}</div>`;
  return strip ? `<span class="hm-strip" title="${esc(label)}">${grid}</span>` : `<div class="hm-wrap">${grid}</div>`;
}

// Draws a project's map into the host once its counts have arrived.
export async function mountHeatmap(host, path, options = {}) {
  if (!host) return null;
  const activity = await loadActivity(path, options.days || HEATMAP_DAYS);
  if (host.isConnected !== false) host.innerHTML = heatmapHTML(activity, options);
  return activity;
}
