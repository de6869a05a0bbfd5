// The title bar's brain button: it names the brain she thinks with and opens a
// menu of the brains this copy offers; a pick saves the settings with only
// `brain` changed. Hidden until the settings are loaded.

import { esc, errText, toast } from './lib.js';
import { Store, BRAIN_EVENT, saveSettings } from './store.js';
import { iconBrain, iconChevron } from './icons.js';
import {
  AGENTS, BRAIN_NAMES, brainsOffered, brainLabel, choiceValue, offersModels, onBrainChange, brainChanged, presetOf,
  SWITCHED, SWITCH_FAILED,
} from './brain-choices.js';

export { onBrainChange, brainChanged };

let busy = false;

// The menu's rows: the agents offered, then the endpoint brain the owner set
// up, when this copy offers models and one is set up.
export function pickRows(settings, offered = brainsOffered()) {
  const s = settings || {};
  const rows = AGENTS.filter((a) => offered.includes(a)).map((a) => ({ brain: a, label: BRAIN_NAMES[a] }));
  const ep = s.brain_endpoint;
  if (offersModels() && ep && typeof ep.model === 'string' && ep.model.trim()) {
    const row = presetOf(ep.preset);
    const kind = row ? row.brain : 'remote';
    if (offered.includes(kind)) rows.push({ brain: kind, label: brainLabel({ brain: kind, brain_endpoint: ep }) });
  }
  const now = choiceValue(s).split(':')[0];
  return rows.map((r) => ({ ...r, on: r.brain === now }));
}

function menuHTML(settings) {
  const items = pickRows(settings).map((r) => `<button type="button" role="menuitemradio" aria-checked="${r.on}" class="brain-menu-item${r.on ? ' on' : ''}" data-brain="${esc(r.brain)}">${esc(r.label)}</button>`).join('');
  return `<div class="brain-menu overlay-surface" role="menu" aria-label="her brain">${items}`
    + '<div class="brain-menu-links"><a href="#/settings/dovrin">more brains &rarr;</a><a href="#/usage">usage &rarr;</a></div></div>';
}

function buttonHTML(settings) {
  const label = busy ? 'switching…' : brainLabel(settings);
  return `<button type="button" class="btn tiny icon-btn brain-pick-btn" aria-haspopup="menu" aria-expanded="false" title="her brain: ${esc(label)}">`
    + `${iconBrain(12)}<span class="brain-pick-name">${esc(label)}</span>${iconChevron(10)}</button>`;
}

export function mountBrainPick(span) {
  if (!span || span.__brainPick) return;
  span.__brainPick = true;
  let open = false;
  const draw = () => {
    if (!Store.settings) {
      span.hidden = true;
      return;
    }
    span.hidden = false;
    span.innerHTML = buttonHTML(Store.settings) + (open ? menuHTML(Store.settings) : '');
    const btn = span.querySelector('.brain-pick-btn');
    btn.setAttribute('aria-expanded', String(open));
    btn.disabled = busy;
  };
  const close = () => {
    if (!open) return;
    open = false;
    draw();
  };
  span.addEventListener('click', async (ev) => {
    if (ev.target.closest('.brain-pick-btn')) {
      open = !open;
      draw();
      return;
    }
    const item = ev.target.closest('[data-brain]');
    if (!item) {
      if (ev.target.closest('a')) close();
      return;
    }
    const brain = item.getAttribute('data-brain');
    open = false;
    if (!Store.settings || choiceValue(Store.settings).split(':')[0] === brain) {
      draw();
      return;
    }
    busy = true;
    draw();
    brainChanged();
    try {
      await saveSettings({ ...Store.settings, brain });
      toast(SWITCHED + brainLabel(Store.settings));
    } catch (err) {
      toast(SWITCH_FAILED + errText(err));
    }
    busy = false;
    draw();
    brainChanged();
  });
  // The path as dispatched: a redraw may have taken the clicked button out already.
  document.addEventListener('click', (ev) => { if (open && !ev.composedPath().includes(span)) close(); });
  document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') close(); });
  window.addEventListener(BRAIN_EVENT, () => { draw(); brainChanged(); });
  onBrainChange(() => { if (!busy) draw(); });
  draw();
}

export function brainPickBusy() {
  return busy;
}
