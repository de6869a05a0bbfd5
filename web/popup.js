// The popup strip's page: its look, the strip's height from the core, the
// word that the page has drawn (on which the core fades the strip in), and
// the strip's contents, put away on Escape, on focus loss or when idle.

import { invoke, isWindows, lookOf, onCoreEvent } from './lib.js';
import { callOptional } from './optional.js';
import { mountStrip } from './popup-strip.js';
import { stopRingingByEscape } from './popup-timers.js';
import { mountStripVoice } from './popup-voice.js';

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

// The strip is dark in every look; only the style follows the settings.
export function popupLook(settings, platform) {
  const style = lookOf(settings);
  return {
    os: platform === 'mac' || platform === 'windows' ? platform : 'other',
    style: style === 'pro' || style === 'terminal' || style === 'terminal-amber' ? style : 'glass',
  };
}

window.__zorvStrip = (value) => { applyStripHeight(document.documentElement, value); };

function applyLook(settings) {
  const root = document.documentElement;
  const look = popupLook(settings, isWindows() ? 'windows' : 'other');
  root.dataset.theme = 'dark';
  root.dataset.os = look.os;
  if (root.dataset.style !== look.style) {
    root.dataset.style = look.style;
    if (look.os === 'windows') invoke('popup_glass', { opaque: look.style !== 'glass' }).catch(() => {});
  }
}

// Once a frame with this page on it has been drawn, the strip may fade in:
// at load, and at every show of the strip after it was put away.
function painted() {
  requestAnimationFrame(() => requestAnimationFrame(() => { invoke('popup_painted').catch(() => {}); }));
}

let baseSecs = 10;
let strip = null;
let host = null;
let voice = null;

// However the strip goes away, a tour it was showing has ended.
const endTour = () => callOptional('popup-tour', 'endPopupTour');

function mount() {
  host = document.createElement('div');
  host.className = 'popup-root';
  document.body.prepend(host);
  strip = mountStrip(host, { storage: globalThis.localStorage, baseSecs: () => baseSecs });
  voice = mountStripVoice(strip);
  callOptional('popup-update', 'mountPopupUpdate', [host]);
  invoke('popup_state').then((s) => { if (s && Number.isFinite(s.linger_secs)) baseSecs = s.linger_secs; }, () => {});
  invoke('get_settings').then(applyLook, () => applyLook({}));
}

// Escape, a blur he meant, the core's own focus-loss watch: what he saw was read.
// Escape also stops a timer that rings.
async function dismiss({ escape = false } = {}) {
  if (escape) stopRingingByEscape();
  await endTour();
  if (voice) await voice.cancel();
  if (strip) await strip.putAway(true);
  invoke('popup_dismiss', { read: false }).catch(() => {});
}

mount();
// The strip is made hidden. A frame asked for then would wait until it is
// shown, and while one waits WebKit holds back its timed collection of script
// garbage in every page of the process: an idle main window then never
// collects. So frames are asked for only while the page is shown.
const paintedIfShown = () => { if (document.visibilityState === 'visible') painted(); };
paintedIfShown();
document.addEventListener('visibilitychange', paintedIfShown);
// The core put the strip away itself (the walkthrough moved on without it):
// a tour it showed has ended.
document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') endTour(); });

window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !e.defaultPrevented) dismiss({ escape: true });
});
onCoreEvent('dovrin://popup-escape', () => dismiss({ escape: true }));

onCoreEvent('dovrin://summon', (e) => {
  const request = (e && e.payload) || {};
  strip.setPlaceholder(request.placeholder);
  // The walkthrough brought her up to show the popup around.
  if (request.source === 'tour') {
    callOptional('popup-tour', 'startPopupTour', [host]);
    return;
  }
  strip.refresh({ summoned: true });
  strip.focus();
  // Summoned to listen: the take runs here.
  if (request.source === 'voice') voice.listen();
});
onCoreEvent('dovrin://reply-popped', () => { strip.refresh(); });
onCoreEvent('dovrin://transcript-appended', (e) => {
  const turn = e && e.payload && e.payload.turn;
  if (turn && turn.role === 'dovrin' && document.visibilityState === 'visible') strip.refresh();
});
// The idle fade: nothing was read, it stays unread on her page.
onCoreEvent('dovrin://popup-idle', () => { endTour(); voice.cancel(); strip.putAway(false); });
// The core's watch put her away after his click elsewhere.
onCoreEvent('dovrin://popup-away', () => { endTour(); voice.cancel(); strip.putAway(true); });

// Her own blur: the core says whether the loss is for its watch to judge.
window.addEventListener('blur', async () => {
  let held = true;
  try {
    held = (await invoke('popup_focus_held')) === true;
  } catch {
    held = true;
  }
  if (!held) dismiss();
});
