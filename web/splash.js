// The opening: a short animated logo that plays once per install, before
// the rest of the window is drawn, and again from the command palette.

import { invoke, reducedMotion } from './lib.js';

export const SPLASH_MS = 2400;
export const SPLASH_HOLD_MS = 900;
export const SPLASH_FADE_MS = 450;
export const SPLASH_STILL_MS = 1600;
export const SPLASH_CAP_MS = 6000;

// The trace that runs once around the tile.
export const TRACE_PATH = 'M50 0H78Q100 0 100 22V78Q100 100 78 100H22Q0 100 0 78V22Q0 0 22 0Z';

const SVG_NS = 'http://www.w3.org/2000/svg';
const SHEET = 'splash.css';
export const APP_ICON = 'assets/app-icon.png';

let playing = null;

// How long each phase lasts: the animation and its end frame, then a fade;
// under reduced motion a still frame and no fade.
export function splashTiming(reducedMotion) {
  if (reducedMotion) return { show: SPLASH_STILL_MS, fade: 0 };
  return { show: SPLASH_MS + SPLASH_HOLD_MS, fade: SPLASH_FADE_MS };
}

// Whether the answer of splash_seen and the window's visibility call for
// the opening now; a hidden window keeps it for a later launch.
export function shouldPlay(seen, visibility) {
  return !seen && visibility === 'visible';
}

// Keys a held Control, Alt or Meta turns into a shortcut pass by untouched
// (though the screen behind still never sees them).
export function consumesKey(event) {
  return !(event.ctrlKey || event.metaKey || event.altKey);
}

// A sheet that must be there before the page adds the other sheets.
export function addSheetOnce(href) {
  const have = [...document.querySelectorAll('link[rel="stylesheet"]')].some((l) => l.getAttribute('href') === href);
  if (have) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  document.head.appendChild(link);
}

function svgEl(name, attrs) {
  const el = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

function buildLayer(still) {
  const layer = document.createElement('div');
  layer.className = still ? 'splash splash-still' : 'splash';
  layer.setAttribute('role', 'img');
  layer.setAttribute('aria-label', 'Tamlix');

  const mark = document.createElement('div');
  mark.className = 'splash-mark';
  const tile = document.createElement('div');
  tile.className = 'splash-tile';
  const icon = document.createElement('img');
  icon.className = 'splash-icon';
  icon.src = APP_ICON;
  icon.alt = '';
  icon.draggable = false;
  tile.append(icon);

  const trace = svgEl('svg', { class: 'splash-trace', viewBox: '-2 -2 104 104', 'aria-hidden': 'true' });
  trace.append(
    svgEl('path', { class: 'splash-ember', d: TRACE_PATH, pathLength: '100' }),
    svgEl('path', { class: 'splash-comet', d: TRACE_PATH, pathLength: '100' }),
  );
  mark.append(tile, trace);

  const word = document.createElement('div');
  word.className = 'splash-word';
  word.textContent = 'Tamlix';

  const skip = document.createElement('button');
  skip.type = 'button';
  skip.className = 'splash-skip';
  skip.textContent = 'Skip';

  layer.append(mark, word, skip);
  return layer;
}

// Plays the opening over whatever is on screen; resolves once it is gone.
// Records nothing.
export function playSplash() {
  if (playing) return playing;
  addSheetOnce(SHEET);
  const still = reducedMotion();
  const timing = splashTiming(still);
  const layer = buildLayer(still);
  const timers = [];
  let finish;
  playing = new Promise((resolve) => { finish = resolve; });

  const end = (fade) => {
    if (!layer.isConnected) return;
    for (const t of timers) clearTimeout(t);
    window.removeEventListener('keydown', onKey, true);
    if (!fade) {
      layer.remove();
      playing = null;
      finish();
      return;
    }
    layer.style.transitionDuration = `${timing.fade}ms`;
    layer.classList.add('splash-out');
    setTimeout(() => {
      layer.remove();
      playing = null;
      finish();
    }, timing.fade);
  };
  const onKey = (event) => {
    event.stopPropagation();
    if (consumesKey(event)) event.preventDefault();
    end(false);
  };

  layer.addEventListener('click', (event) => {
    event.stopPropagation();
    end(false);
  });
  window.addEventListener('keydown', onKey, true);
  document.body.append(layer);
  timers.push(setTimeout(() => end(timing.fade > 0), timing.show));
  timers.push(setTimeout(() => end(false), SPLASH_CAP_MS));
  return playing;
}

// The launch's opening: once per install, only in a visible window, and
// marked as seen before it plays. Any failing command means no opening.
export async function maybePlaySplash() {
  try {
    const seen = await invoke('splash_seen');
    if (!shouldPlay(seen, document.visibilityState)) return;
    await invoke('splash_mark');
  } catch {
    return;
  }
  await playSplash();
}
