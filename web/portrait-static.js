// Her face, drawn: one small vector drawing per expression, in the theme's own
// colours. A drawing needs no media pipeline, so a face can never stall the
// page the way a looping video clip could, and a still face costs nothing.
// The expressions keep the names of the clips they stand in for.

import { esc } from './lib.js';

export const FACE_STATES = Object.freeze([
  'idle', 'idle2', 'blinking', 'listening', 'thinking', 'thinking2', 'talking', 'thinkingtalking',
  'smiling', 'sad', 'alert',
]);

export function isFaceState(state) {
  return typeof state === 'string' && FACE_STATES.includes(state);
}

export function faceState(state) {
  return isFaceState(state) ? state : 'idle';
}

// Where the eyes look, how wide they are, the brows and the mouth of each
// expression, in a 100 x 100 box.
const LOOK = {
  idle: { gaze: [0, 0], eye: [3.4, 4.4], mouth: 'M38 65 Q50 72 62 65' },
  idle2: { gaze: [-3, 1], eye: [3.4, 4.4], mouth: 'M39 66 Q50 71 61 66' },
  blinking: { gaze: [0, 0], eye: [3.4, 4.4], mouth: 'M38 65 Q50 72 62 65' },
  listening: { gaze: [0, -1], eye: [3.8, 5.2], brows: 'up', mouth: 'M43 67 Q50 70 57 67' },
  thinking: { gaze: [3, -3], eye: [3.2, 4.2], brows: 'one', mouth: 'M42 68 L58 65' },
  thinking2: { gaze: [-3, -3], eye: [3.2, 4.2], brows: 'one', mouth: 'M42 65 L58 68' },
  talking: { gaze: [0, 0], eye: [3.4, 4.4], talk: true, mouth: 'M40 65 Q50 70 60 65' },
  thinkingtalking: { gaze: [3, -2], eye: [3.2, 4.2], brows: 'one', talk: true, mouth: 'M41 66 Q50 69 59 66' },
  smiling: { gaze: [0, 0], eye: [3.4, 4.4], happy: true, mouth: 'M34 61 Q50 79 66 61' },
  sad: { gaze: [0, 2], eye: [3.2, 4], brows: 'sad', mouth: 'M38 71 Q50 62 62 71' },
  alert: { gaze: [0, 0], eye: [4.2, 5.6], brows: 'up', mouth: 'M50 64 m-3.5 0 a3.5 4 0 1 0 7 0 a3.5 4 0 1 0 -7 0' },
};

const BROWS = {
  up: 'M29 31 Q36 27 43 30 M57 30 Q64 27 71 31',
  one: 'M29 34 Q36 32 43 34 M57 30 Q64 26 71 29',
  sad: 'M29 33 Q36 33 43 29 M57 29 Q64 33 71 33',
};

function eyes(look) {
  const [gx, gy] = look.gaze;
  const [rx, ry] = look.eye;
  const open = look.happy
    ? `<path d="M${32 + gx} ${46 + gy} Q${36 + gx} ${40 + gy} ${40 + gx} ${46 + gy} M${60 + gx} ${46 + gy} Q${64 + gx} ${40 + gy} ${68 + gx} ${46 + gy}" class="face-line"/>`
    : `<ellipse cx="${36 + gx}" cy="${45 + gy}" rx="${rx}" ry="${ry}"/><ellipse cx="${64 + gx}" cy="${45 + gy}" rx="${rx}" ry="${ry}"/>`;
  const shut = '<path d="M31 46 Q36 49 41 46 M59 46 Q64 49 69 46" class="face-line"/>';
  // Which of the two shows is the style sheet's: a blink swaps them.
  return `<g class="face-eyes-open">${open}</g><g class="face-eyes-shut">${shut}</g>`;
}

function mouth(look) {
  const still = `<path d="${look.mouth}" class="face-line face-mouth-still"/>`;
  if (!look.talk) return still;
  return still + '<ellipse cx="50" cy="67" rx="7" ry="4.6" class="face-mouth-open"/>';
}

// The drawing of one expression. `label` is the accessible name; without one
// the drawing is hidden from assistive technology.
export function faceSVG(state, { label = '' } = {}) {
  const key = faceState(state);
  const look = LOOK[key];
  const named = label ? `role="img" aria-label="${esc(label)}"` : 'aria-hidden="true"';
  return `<svg class="face face-${key}" data-face="${key}" viewBox="0 0 100 100" ${named} focusable="false">`
    + '<circle cx="50" cy="50" r="45" class="face-head"/>'
    + (look.brows ? `<path d="${BROWS[look.brows]}" class="face-line face-brows"/>` : '')
    + eyes(look)
    + mouth(look)
    + '</svg>';
}

// A still portrait: the face in its round frame, nothing moving. What a page
// shows under reduced motion, and where no portrait of her own is mounted.
export function portraitStaticHTML(state, { cls = '', label = 'Dovrin' } = {}) {
  const key = faceState(state);
  return `<span class="portrait portrait-still${cls ? ' ' + esc(cls) : ''}" data-portrait data-face="${key}">`
    + `<span class="portrait-layer on">${faceSVG(key, { label })}</span></span>`;
}
