// The page's look applied to the page and to the native window behind it, the
// title bar's clock, one rhythm for every pulsing light, and the title-bar
// controls mounted at the end of the page's start.

import { invoke, onCoreEvent, $ } from '../lib.js';
import { Store } from '../store.js';
import { currentStyle } from '../theme-styles.js';
import { optional, loaded } from '../optional.js';
import {
  resolveTheme, followsSystem, osOf, parseTint, clockText, clockFace, msToClockTurn, PULSES, pulseLevel, msToPulseStep,
} from './theme-rules.js';

const LIGHT_QUERY = '(prefers-color-scheme: light)';

// The desktop's own look, as the core reads it (the portal's color-scheme, or
// the desktop's theme). The page's media query cannot say it here: it follows
// the one dark switch of the program, which the window's own look writes.
let desktopDark = null;
let desktopRead = null;

function prefersLight() {
  if (desktopDark !== null) return !desktopDark;
  try {
    return window.matchMedia(LIGHT_QUERY).matches;
  } catch {
    return false;
  }
}

function takeDesktopLook(answer) {
  if (answer && typeof answer.dark === 'boolean') desktopDark = answer.dark;
}

// Resolves once the desktop's look is known (or could not be asked).
export function desktopLookRead() {
  if (!desktopRead) desktopRead = invoke('desktop_look').then(takeDesktopLook, () => {});
  return desktopRead;
}

// The web view does not composite a translucent background against the
// desktop, so the native layer paints the theme's base tint instead.
function applyNativeTint() {
  const value = getComputedStyle(document.documentElement).getPropertyValue('--depth-base');
  const tint = parseTint(value);
  if (!tint) return;
  invoke('set_glass_tint', tint).catch(() => {});
}

export function applyTheme(theme) {
  const root = document.documentElement;
  const resolved = resolveTheme(theme, prefersLight());
  root.setAttribute('data-theme', resolved);
  root.setAttribute('data-style', currentStyle(Store.settings));
  root.setAttribute('data-os', osOf(navigator.platform, navigator.userAgent));
  releaseClockSize();
  applyNativeTint();
  invoke('set_window_appearance', { theme: resolved, followSystem: followsSystem(theme) }).catch(() => {});
  window.dispatchEvent(new CustomEvent('tamlix-theme', { detail: resolved }));
  return resolved;
}

// Follows the computer's appearance while the setting is "system".
export function initThemeToggleButton() {
  const follow = () => {
    const saved = Store.settings ? Store.settings.theme : 'system';
    if (followsSystem(saved)) applyTheme('system');
  };
  desktopLookRead();
  onCoreEvent('tamlix://desktop-look', (e) => {
    takeDesktopLook(e && e.payload);
    follow();
  });
  // Where the core cannot say, the page's own query is all there is.
  try {
    window.matchMedia(LIGHT_QUERY).addEventListener('change', () => { if (desktopDark === null) follow(); });
  } catch {
    // no media queries
  }
}

// The title bar's clock changes every second. Held at its own size, with its
// layout and paint contained, a new text lays out and repaints the clock
// alone: free, it would lay out and repaint the title bar, the window and the
// sidebar beside it each time. Its size is taken again when its text changes
// shape (the digits aside), when a style is applied and when fonts arrive.
let clockShape = '';

export function releaseClockSize() {
  clockShape = '';
}

function writeClock(clock, text) {
  const shape = text.replace(/[0-9]/g, '0');
  if (shape === clockShape && clock.classList.contains('held')) {
    clock.textContent = text;
    return;
  }
  clock.classList.remove('held');
  clock.style.width = '';
  clock.style.height = '';
  clock.textContent = text;
  const box = clock.getBoundingClientRect();
  // Not laid out (hidden, or the page not shown yet): it stays free for now.
  if (!(box.width > 0 && box.height > 0)) return;
  clock.style.width = `${Math.ceil(box.width)}px`;
  clock.style.height = `${Math.ceil(box.height)}px`;
  clock.classList.add('held');
  clockShape = shape;
}

// The clock is written again when the page is shown again and once fonts
// have arrived (they change its size).
export function watchClock() {
  document.addEventListener('visibilitychange', tick);
  if (document.fonts && typeof document.fonts.addEventListener === 'function') {
    document.fonts.addEventListener('loadingdone', () => {
      releaseClockSize();
      tick();
    });
  }
  watchWindowClock();
}

// Where the window can draw the clock itself (`clock_layer`), it does: every
// rendering update of the page costs about the same whatever changed, and the
// seconds would pay it once a second. The page keeps the clock's box (its own
// text unseen, written each minute) and tells the window where the box
// stands, in what type, and whether anything covers it; covered or not laid
// out, the window's clock goes and the page's shows.
let windowClock = false;
let windowClockRefused = false;
let windowClockSent = '';
let windowClockCheck = 0;

function windowClockLayout(clock) {
  if (!clock || document.visibilityState === 'hidden') return { shown: false };
  const face = clockFace();
  const style = getComputedStyle(clock);
  const tint = parseTint(style.color);
  const box = clock.getBoundingClientRect();
  if (!face || !tint || style.visibility !== 'visible' || !(box.width > 0 && box.height > 0)) return { shown: false };
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  if (!hit || !clock.contains(hit)) return { shown: false };
  // The tour dims the page through a layer that takes no clicks, so the hit above passes through it.
  const tour = document.querySelector('.tour-overlay');
  if (tour && tour.getClientRects().length > 0) return { shown: false };
  return {
    shown: true,
    x: box.left, y: box.top, width: box.width, height: box.height,
    font: style.fontFamily, size: parseFloat(style.fontSize) || 13, weight: Number(style.fontWeight) || 400,
    ...tint, ...face,
  };
}

function setWindowClock(on) {
  if (windowClock === on) return;
  windowClock = on;
  document.documentElement.toggleAttribute('data-window-clock', on);
  tick();
  if (clockTimer) startClock();
}

function sendWindowClock() {
  windowClockCheck = 0;
  if (windowClockRefused) return;
  const layout = windowClockLayout(document.getElementById('clock'));
  const text = JSON.stringify(layout);
  if (text === windowClockSent) return;
  windowClockSent = text;
  invoke('clock_layer', layout).then(
    () => { if (windowClockSent === text) setWindowClock(layout.shown); },
    () => {
      // Not this window's to draw (or it could not): the page's clock stands.
      windowClockRefused = true;
      setWindowClock(false);
    });
}

// Looked at just before the next frame, whose layout the look then shares:
// a look of its own would lay the page out again while it is still being built.
function checkWindowClock() {
  if (!windowClockRefused && !windowClockCheck) windowClockCheck = requestAnimationFrame(sendWindowClock);
}

function watchWindowClock() {
  const observer = new MutationObserver(checkWindowClock);
  observer.observe(document.documentElement, {
    subtree: true, childList: true, attributes: true,
    attributeFilter: ['class', 'hidden', 'open', 'style', 'data-theme', 'data-style', 'data-hidden', 'data-unfocused'],
  });
  for (const name of ['resize', 'scroll', 'transitionend', 'animationend']) window.addEventListener(name, checkWindowClock, true);
  document.addEventListener('visibilitychange', checkWindowClock);
  if (document.fonts && typeof document.fonts.addEventListener === 'function') {
    document.fonts.addEventListener('loadingdone', checkWindowClock);
  }
  checkWindowClock();
}

// The clock's timer wakes the page when its text turns: each second while the
// page draws the seconds, each minute while the window draws them (the page's
// own text, unseen, and the Overview's clock turn by the minute). A wake that
// changes nothing still costs the page a turn of its engine.
let clockTimer = 0;

export function startClock() {
  clearTimeout(clockTimer);
  clockTimer = setTimeout(() => {
    tick();
    startClock();
  }, msToClockTurn(Date.now(), !windowClock));
}

export function tick() {
  // Nothing is drawn for a page that is not shown; it is written again when it is.
  if (document.visibilityState === 'hidden') return;
  const now = new Date();
  const clock = document.getElementById('clock');
  if (clock) {
    // Under the window's clock, the page's own unseen text turns by the minute.
    const text = windowClock ? clockText(new Date(Math.floor(now / 60000) * 60000), true) : clockText(now, true);
    if (clock.textContent !== text || !clock.classList.contains('held')) writeClock(clock, text);
  }
  const small = document.getElementById('overviewClock');
  if (small) {
    const text = clockText(now, false);
    if (small.textContent !== text) small.textContent = text;
  }
}

// The console styles' heading cursor blinks, 1.06 s in one step, while the
// page is shown in the focused window and the owner has not asked for less
// motion; held, it stays shown. A page timer turns it, not a CSS loop, which
// would keep the window's frame clock running between the steps.
const CURSOR_HALF_MS = 530;

export function watchCursorBlink() {
  const root = document.documentElement;
  const still = matchMedia('(prefers-reduced-motion: reduce)');
  // Only a title has the cursor. Each turn of the root's attribute restyles
  // the page, which costs a screen without one (her page) as much as a blink.
  const titles = document.getElementsByTagName('h1');
  let timer = 0;
  const blinks = () => (root.dataset.style || '').startsWith('terminal') && !root.hasAttribute('data-hidden') &&
    !root.hasAttribute('data-unfocused') && !still.matches;
  const check = () => {
    if (blinks() && !timer) {
      timer = setInterval(() => {
        if (!blinks()) check();
        else if (titles.length > 0) root.toggleAttribute('data-cursor-off');
        else root.removeAttribute('data-cursor-off');
      }, CURSOR_HALF_MS);
    } else if (!blinks() && timer) {
      clearInterval(timer);
      timer = 0;
      root.removeAttribute('data-cursor-off');
    }
  };
  new MutationObserver(check).observe(root, { attributes: true, attributeFilter: ['data-style', 'data-hidden', 'data-unfocused'] });
  still.addEventListener('change', check);
  check();
}

// The pulsing lights' one timer: it writes each kind's step on the lights of
// that kind in sight (the stylesheet draws a light from its own step) and
// wakes at the next step of a kind that has a light in sight, so a step
// restyles and repaints those lights alone (a step written on the page root
// restyled the whole page, and in a window without a GPU repainted all of it)
// and a screen without a pulsing light in sight wakes for none. Held (page
// hidden, window unfocused) or with motion reduced it stops, leaving the
// lights where they are. The steps are read off the document's timeline, so
// all lights of a kind are in one phase, and a light drawn anew or come into
// sight takes the step at once. The returned function looks again (a light
// came or went, came into sight, or the hold changed).
function pulseClock(held) {
  const root = document.documentElement;
  const still = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  root.setAttribute('data-pulse-clock', '');
  let timer = 0;
  let due = 0;
  const levels = {};
  const timeline = () => (document.timeline ? document.timeline.currentTime : performance.now());
  const stopped = () => held() || (still && still.matches);
  // Each light in sight at its kind's step; one out of sight at rest.
  const paint = () => {
    const kinds = [];
    for (const kind of Object.keys(PULSES)) {
      const level = levels[kind];
      for (const el of root.querySelectorAll(`.light.${kind}`)) {
        if (el.hasAttribute('data-out-of-sight')) {
          if (el.hasAttribute('data-pulse')) el.removeAttribute('data-pulse');
          continue;
        }
        if (!kinds.includes(kind)) kinds.push(kind);
        if (level !== undefined && el.getAttribute('data-pulse') !== level) el.setAttribute('data-pulse', level);
      }
    }
    return kinds;
  };
  const step = () => {
    timer = 0;
    const now = timeline();
    if (!stopped()) for (const kind of Object.keys(PULSES)) levels[kind] = String(pulseLevel(kind, now));
    const kinds = paint();
    if (stopped() || !kinds.length) return;
    const wait = msToPulseStep(kinds, now);
    due = now + wait;
    timer = setTimeout(step, wait);
  };
  if (still && typeof still.addEventListener === 'function') still.addEventListener('change', () => look());
  // Looked at again on every change of the page: a wake already due for the
  // next step stands, so a busy page adds no repaints; what came meanwhile
  // takes the step the others show.
  const look = () => {
    if (timer) {
      if (due - timeline() > 0 && !held()) {
        paint();
        return;
      }
      clearTimeout(timer);
    }
    step();
  };
  return look;
}

// Every pulsing light breathes in one phase, also one that a redraw
// re-created (the timer above steps the lights of this page; a light that
// still runs an animation of its own has its start pinned to the timeline). A page that is not shown, or a window that is not focused,
// holds its pulsing loops where they are; shown and focused again, its
// lights are put back in one phase. A light scrolled out of sight has no
// loop at all (each step of one repaints, and a long list has many); back in
// sight it joins the others' phase.
export function watchPulses() {
  optional('live-lights');
  const root = document.documentElement;
  const held = () => root.hasAttribute('data-hidden') || root.hasAttribute('data-unfocused');
  const lockPulses = (target) => {
    const lights = loaded('live-lights');
    if (!lights || typeof lights.phaseLockPulses !== 'function') return;
    try { lights.phaseLockPulses(target); } catch { /* no animation interface */ }
  };
  const clock = pulseClock(held);
  const sight = typeof IntersectionObserver === 'function' ? new IntersectionObserver((entries) => {
    for (const { target, isIntersecting } of entries) {
      if (target.hasAttribute('data-out-of-sight') !== isIntersecting) continue;
      target.toggleAttribute('data-out-of-sight', !isIntersecting);
      if (isIntersecting && !held() && target.parentElement) lockPulses(target.parentElement);
    }
    clock();
  }) : null;
  // Lights that leave the page are let go of, so the sight keeps no old rows.
  const eachLight = (node, fn) => {
    if (!sight || node.nodeType !== 1) return;
    if (node.classList.contains('light')) fn(node);
    for (const el of node.querySelectorAll('.light')) fn(el);
  };
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.removedNodes || []) eachLight(node, (el) => sight.unobserve(el));
      for (const node of r.addedNodes || []) eachLight(node, (el) => sight.observe(el));
    }
    clock();
    // Pinning a held loop's start would set it going again.
    if (held()) return;
    for (const r of records) {
      if (r.addedNodes && r.addedNodes.length) lockPulses(r.target);
    }
  });
  observer.observe(document.body, { childList: true, subtree: true });
  const hold = () => {
    const wasHeld = held();
    root.toggleAttribute('data-hidden', document.visibilityState === 'hidden');
    root.toggleAttribute('data-unfocused', !document.hasFocus());
    if (wasHeld && !held()) lockPulses(document.body);
    clock();
  };
  document.addEventListener('visibilitychange', hold);
  window.addEventListener('focus', hold);
  // Focus that moved into a frame of this page is still this page's: read it once it has moved.
  window.addEventListener('blur', () => setTimeout(hold, 0));
  hold();
  return observer;
}

function tryCall(label, fn) {
  try {
    const out = fn();
    if (out && typeof out.catch === 'function') out.catch((err) => console.warn(label, err));
    return out;
  } catch (err) {
    console.warn(label, err);
    return undefined;
  }
}

// The title-bar controls and the usage bar, in their order. Each keeps its
// span hidden until it has something to show; a control whose module would
// not load is simply absent.
export async function mountTitleBarControls() {
  const [throttle, brainPick, pause, usageFoot] = await Promise.all(
    ['throttle', 'brain-pick', 'pause', 'usage-foot'].map((name) => optional(name)),
  );
  if (throttle && typeof throttle.mountThrottleDial === 'function') {
    tryCall('throttle:', () => throttle.mountThrottleDial($('#throttleDial')));
    if (typeof throttle.readThrottle === 'function') tryCall('throttle:', () => throttle.readThrottle());
  }
  if (brainPick && typeof brainPick.mountBrainPick === 'function') {
    tryCall('brain pick:', () => brainPick.mountBrainPick($('#brainPick')));
  }
  if (brainPick && typeof brainPick.onBrainChange === 'function') {
    // The dial lists the current brain's models; only a real switch reads it again.
    let lastBrain = Store.settings ? Store.settings.brain : undefined;
    tryCall('brain pick:', () => brainPick.onBrainChange(() => {
      const now = Store.settings ? Store.settings.brain : undefined;
      if (now === lastBrain) return;
      lastBrain = now;
      if (throttle && typeof throttle.readThrottle === 'function') tryCall('throttle:', () => throttle.readThrottle());
    }));
  }
  if (pause && typeof pause.mountPauseButton === 'function') {
    tryCall('pause:', () => pause.mountPauseButton($('#pauseCtl')));
  }
  if (usageFoot && typeof usageFoot.mountUsageFoot === 'function') {
    tryCall('usage:', () => usageFoot.mountUsageFoot($('#usageFoot')));
  }
  if (pause && typeof pause.readPause === 'function') tryCall('pause:', () => pause.readPause());
}
