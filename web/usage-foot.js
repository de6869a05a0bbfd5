// The weekly usage bar at the foot of the sidebar: how much of the current
// brain's weekly plan window is used, from the same readings as the Usage
// page. Shown only while the setting "Weekly usage in the sidebar" is on.

import { esc, invoke, onCoreEvent } from './lib.js';
import { Store, onPollTick } from './store.js';

// Repainted at each turn of the live poll, every 5 s while the window is shown.
export const READ_EVERY_MS = 30000;
export const AFTER_TURN_MS = 500;

// Unix seconds, or NaN for a missing (null) time.
export function secsOf(v) {
  return v === null || v === undefined || v === '' ? NaN : Number(v);
}

// The reading's figure as the owner would see it now: a window whose reset
// time has passed since it was read has started over.
export function shownPercent(win, nowSecs) {
  if (!win || typeof win !== 'object') return null;
  const used = Number(win.used_percent);
  if (!Number.isFinite(used)) return null;
  const resets = secsOf(win.resets_at);
  const asOf = secsOf(win.as_of);
  if (Number.isFinite(resets) && resets <= nowSecs && (!Number.isFinite(asOf) || asOf < resets)) return 0;
  return Math.max(0, Math.min(100, used));
}

// The brain's weekly window: Viviro's "seven_day", else the first window the
// tool calls weekly.
export function weeklyWindow(limits, brain) {
  const list = limits && Array.isArray(limits.brains) ? limits.brains : [];
  const rec = list.find((b) => b && b.brain === brain);
  const windows = rec && Array.isArray(rec.windows) ? rec.windows : [];
  return windows.find((w) => w && w.key === 'seven_day')
    || windows.find((w) => w && typeof w.label === 'string' && w.label.startsWith('Weekly'))
    || null;
}

export function usageFootHTML(percent) {
  const n = Math.round(percent);
  return `<a class="usage-foot-link" href="#/usage" title="Weekly plan used: open Usage">`
    + `<span class="usage-foot-words">wk ${esc(n)}% used</span>`
    + `<progress class="usage-foot-bar" max="100" value="${esc(n)}"></progress></a>`;
}

export function mountUsageFoot(el) {
  if (!el || el.dataset.usageMounted === '1') return;
  el.dataset.usageMounted = '1';
  let limits = null;
  let readAt = 0;
  let reading = null;

  const read = () => {
    if (reading) return reading;
    readAt = Date.now();
    reading = invoke('read_plan_limits')
      .then((answer) => { limits = answer; }, () => {})
      .finally(() => { reading = null; });
    return reading;
  };

  // Written only when it changes, like every container a timer rebuilds.
  let written = null;
  const show = (html) => {
    if (html === written) return;
    written = html;
    el.innerHTML = html;
    el.hidden = html === '';
  };

  const paint = () => {
    const on = Store.settings && Store.settings.show_usage_bar === true;
    if (!on) {
      show('');
      return;
    }
    if (!limits || Date.now() - readAt >= READ_EVERY_MS) read().then(draw);
    draw();
  };

  const draw = () => {
    const on = Store.settings && Store.settings.show_usage_bar === true;
    const brain = (Store.settings && Store.settings.brain) || 'viviro';
    const pct = on ? shownPercent(weeklyWindow(limits, brain), Math.floor(Date.now() / 1000)) : null;
    show(pct === null ? '' : usageFootHTML(pct));
  };

  paint();
  onPollTick(0, paint);
  onCoreEvent('dovrin://turn-ended', () => {
    setTimeout(() => {
      if (Store.settings && Store.settings.show_usage_bar === true) read().then(draw);
    }, AFTER_TURN_MS);
  });
}
