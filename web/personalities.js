// How she sounds: the five personalities the owner can give her, in the
// core's order and with its keys. Deadpan, the first, is her own voice and is
// saved as the empty text.

import { esc, errText, toast } from './lib.js';
import { Store, loadSettings, saveSettings } from './store.js';

export const PERSONALITIES = Object.freeze([
  { key: 'deadpan', label: 'Deadpan', blurb: 'Dry, lower case, a little sass. Her own voice.',
    sample: "done. the build's green. try not to look so surprised." },
  { key: 'professional', label: 'Professional', blurb: 'Composed and precise, like a chief of staff.',
    sample: 'The build has passed. I recommend we ship the release this afternoon.' },
  { key: 'upbeat', label: 'Positive', blurb: 'Upbeat and encouraging, quick to notice progress.',
    sample: 'The build passed, nice work! Next up is the release notes.' },
  { key: 'warm', label: 'Warm', blurb: 'Gentle and patient, a steady friend.',
    sample: "The build passed. It's been a long week for it; it's in good shape now." },
  { key: 'brief', label: 'Straight', blurb: 'As few words as the answer allows.',
    sample: 'Build passed. Release next.' },
].map((p) => Object.freeze(p)));

export const PERSONALITY_SAVE_FAILED = "Couldn't save her personality: ";

function row(key) {
  const k = typeof key === 'string' ? key.trim() : '';
  return PERSONALITIES.find((p) => p.key === k) || PERSONALITIES[0];
}

export function personalityLabel(key) {
  return row(key).label;
}

export function personalitySample(key) {
  return row(key).sample;
}

// The key the settings name; the empty text and unknown keys are Deadpan.
export function currentPersonality(settings = Store.settings) {
  return row(settings && settings.personality).key;
}

export function personalityPickerHTML(current = currentPersonality()) {
  const picked = row(current).key;
  const items = PERSONALITIES.map((p) => {
    const on = p.key === picked;
    return `<label class="persona${on ? ' on' : ''}" data-persona="${esc(p.key)}">`
      + `<input type="radio" name="personality" value="${esc(p.key)}"${on ? ' checked' : ''}>`
      + `<span class="persona-label">${esc(p.label)}</span>`
      + `<span class="persona-blurb dim">${esc(p.blurb)}</span>`
      + `<span class="persona-sample dimmer">“${esc(p.sample)}”</span></label>`;
  }).join('');
  return `<div class="persona-picker" role="radiogroup" aria-label="her personality">${items}</div>`;
}

function mark(host, key) {
  for (const el of host.querySelectorAll('[data-persona]')) {
    const on = el.getAttribute('data-persona') === key;
    el.classList.toggle('on', on);
    const input = el.querySelector('input');
    if (input) input.checked = on;
  }
}

// A pick is marked at once and saved from freshly read settings; a failed
// save marks the previous one again and says why, and `onPick` is not called.
export function wirePersonalityPicker(host, onPick) {
  if (!host) return;
  host.addEventListener('change', async (ev) => {
    const input = ev.target;
    if (!input || input.name !== 'personality') return;
    const key = row(input.value).key;
    const before = currentPersonality();
    mark(host, key);
    try {
      let fresh = Store.settings;
      try { fresh = await loadSettings(); } catch { /* the stored copy stands */ }
      // Never save a record that holds only the picked field.
      if (!fresh) throw new Error('her settings could not be read');
      await saveSettings({ ...fresh, personality: key === 'deadpan' ? '' : key });
    } catch (err) {
      mark(host, before);
      toast(PERSONALITY_SAVE_FAILED + errText(err));
      return;
    }
    if (typeof onPick === 'function') onPick(key);
  });
}
