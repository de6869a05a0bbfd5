// The strip of a run's last steps: what it is doing, in the core's plain
// words, with the glyph the core named for each step.

import { esc } from './lib.js';
import { iconStep } from './icons.js';

export const STEPS_SHOWN = 4;

const text = (v) => (typeof v === 'string' ? v : '');

function cleanSteps(steps) {
  return (Array.isArray(steps) ? steps : [])
    .filter((s) => s && text(s.words).trim())
    .map((s) => ({ icon: text(s.icon) || 'terminal', words: text(s.words).trim() }))
    .slice(-STEPS_SHOWN);
}

// layout "row": the earlier steps as glyphs, the newest with its words;
// any other layout: one line per step.
export function stepsHTML(steps, layout = 'row', iconSize = 12, who = 'It') {
  const shown = cleanSteps(steps);
  if (!shown.length) return '';
  const newest = shown[shown.length - 1];
  const label = `${text(who) || 'It'} is working: ${newest.words}`;
  const step = (s, withWords) => `<span class="work-step${withWords ? ' newest' : ''}" title="${esc(s.words)}">`
    + `<span class="work-step-icon" aria-hidden="true">${iconStep(s.icon, iconSize)}</span>`
    + (withWords ? `<span class="work-step-words">${esc(s.words)}</span>` : '')
    + '</span>';
  const body = layout === 'row'
    ? shown.map((s, i) => step(s, i === shown.length - 1)).join('')
    : shown.map((s) => step(s, true)).join('');
  return `<div class="work-steps ${layout === 'row' ? 'row-layout' : 'list-layout'}" role="status" aria-label="${esc(label)}">${body}</div>`;
}
