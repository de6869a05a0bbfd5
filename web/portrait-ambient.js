// Her live portrait: the face crossfades from one expression to the next and
// moves its mouth while she talks. Each of these is a class change on a small
// drawing; nothing loops in the style sheet and no media pipeline is
// involved, so the face can never stall the page. A face at rest stays still:
// under software rendering every repaint of the window costs a good share of
// a core, so an idle face that blinked would keep the page busy for nothing.
// Under reduced motion the face only changes expression, at once.

import { invoke, reducedMotion } from './lib.js';
import { faceSVG, faceState } from './portrait-static.js';

const FADE_MS = 240;
const TALK_STEP_MS = 170;
const TALKING = new Set(['talking', 'thinkingtalking']);

function layerOf(state, label) {
  const layer = document.createElement('span');
  layer.className = 'portrait-layer';
  layer.innerHTML = faceSVG(state, { label });
  return layer;
}

// Mounts a portrait into `host` (emptied first) and answers its controller:
//   show(state)  crossfades to that expression (the same one does nothing)
//   state()      the expression on view
//   alive()      whether the portrait is still in the page
//   stop()       ends its timers (a portrait that left the page stops itself)
export function mountPortrait(host, { state = 'idle', label = 'Dovrin', cls = '' } = {}) {
  const root = document.createElement('span');
  root.className = `portrait${cls ? ' ' + cls : ''}`;
  root.setAttribute('data-portrait', '');
  host.replaceChildren(root);
  let current = faceState(state);
  let layer = layerOf(current, label);
  layer.classList.add('on');
  root.appendChild(layer);
  root.dataset.face = current;
  let talkTimer = null;
  let stopped = false;

  const alive = () => !stopped && root.isConnected;
  const face = () => layer.querySelector('svg');

  function stop() {
    stopped = true;
    clearInterval(talkTimer);
    talkTimer = null;
  }

  function planTalk() {
    clearInterval(talkTimer);
    talkTimer = null;
    if (!TALKING.has(current) || reducedMotion()) return;
    talkTimer = setInterval(() => {
      if (!alive()) return stop();
      const svg = face();
      if (svg && !document.hidden) svg.classList.toggle('shut-mouth');
    }, TALK_STEP_MS);
  }

  // Each change of face goes to the debug log, so a face that stuck or
  // flickered can be told from the order of its changes.
  function trace(from, to, how) {
    invoke('portrait_trace', { line: `${label || 'face'}: ${from} -> ${to} (${how})` }).catch(() => {});
  }

  function show(next) {
    const key = faceState(next);
    if (stopped || key === current) return;
    trace(current, key, reducedMotion() ? 'at once' : `fade ${FADE_MS} ms`);
    current = key;
    root.dataset.face = key;
    const old = layer;
    layer = layerOf(key, label);
    root.appendChild(layer);
    if (reducedMotion()) {
      layer.classList.add('on');
      old.remove();
    } else {
      // The crossfade runs only while it runs: at rest neither layer animates.
      const fresh = layer;
      fresh.classList.add('on', 'fading');
      old.classList.remove('on', 'fading');
      old.classList.add('leaving');
      setTimeout(() => {
        old.remove();
        fresh.classList.remove('fading');
      }, FADE_MS);
    }
    planTalk();
  }

  planTalk();
  return { show, state: () => current, alive, stop, element: root };
}
