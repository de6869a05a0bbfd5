// The brains she can think with, as the pages offer them: the command-line
// agents, and, where this copy offers them, a model on this computer or an
// online service (an OpenAI-compatible endpoint). The select of Settings and
// of set-up's brain step, the endpoint's fields, and the models the workers
// run on at each level of the dial.

import { invoke, esc, errText, toast } from './lib.js';
import { hqRootArg } from './store.js';
import { AGENTS, brainsOffered, setBrainsOffered } from './brains-offered.js';

export { AGENTS, brainsOffered, setBrainsOffered };

export const BRAIN_NAMES = Object.freeze({
  viviro: 'Viviro Code', codex: 'Codex', gemini: 'Gemini', local: 'On this computer', remote: 'Online services',
});

// The core's endpoint presets, in its order: the page's own copy, until the
// core's answer (brain_presets) replaces it; a test holds the two equal.
export let PRESETS = Object.freeze([
  { id: 'ollama', brain: 'local', name: 'Ollama', base: 'http://localhost:11434/v1', needs_key: false, model: 'qwen3:14b' },
  { id: 'lmstudio', brain: 'local', name: 'LM Studio', base: 'http://localhost:1234/v1', needs_key: false, model: '' },
  { id: 'llamacpp', brain: 'local', name: 'llama.cpp server', base: 'http://localhost:8080/v1', needs_key: false, model: '' },
  { id: 'openai', brain: 'remote', name: 'OpenAI', base: 'https://api.openai.com/v1', needs_key: true, model: 'gpt-5' },
  { id: 'openrouter', brain: 'remote', name: 'OpenRouter', base: 'https://openrouter.ai/api/v1', needs_key: true, model: 'vorazo/viviro-sonnet-4.5' },
  { id: 'google', brain: 'remote', name: 'Google Gemini (API key)', base: 'https://generativelanguage.googleapis.com/v1beta/openai', needs_key: true, model: 'gemini-3.8-flash' },
  { id: 'groq', brain: 'remote', name: 'Groq', base: 'https://api.groq.com/openai/v1', needs_key: true, model: 'llama-3.3-70b-versatile' },
  { id: 'mistral', brain: 'remote', name: 'Mistral', base: 'https://api.mistral.ai/v1', needs_key: true, model: 'mistral-large-latest' },
  { id: 'deepseek', brain: 'remote', name: 'DeepSeek', base: 'https://api.deepseek.com/v1', needs_key: true, model: 'deepseek-chat' },
  { id: 'xai', brain: 'remote', name: 'xAI Grok', base: 'https://api.x.ai/v1', needs_key: true, model: 'grok-4' },
  { id: 'together', brain: 'remote', name: 'Together AI', base: 'https://api.together.xyz/v1', needs_key: true, model: 'meta-llama/Llama-3.3-70B-Instruct-Turbo' },
  { id: 'custom', brain: 'remote', name: 'Any OpenAI-compatible address', base: '', needs_key: false, model: '' },
].map((p) => Object.freeze(p)));

const isPreset = (p) => !!p && typeof p.id === 'string' && p.id !== '' && (p.brain === 'local' || p.brain === 'remote')
  && typeof p.name === 'string' && typeof p.base === 'string' && typeof p.needs_key === 'boolean' && typeof p.model === 'string';

// The core's presets take the place of the page's copy when every row is
// whole; answers whether they differed.
export function takePresets(list) {
  if (!Array.isArray(list) || !list.length || !list.every(isPreset)) return false;
  const next = Object.freeze(list.map((p) => Object.freeze({
    id: p.id, brain: p.brain, name: p.name, base: p.base, needs_key: p.needs_key, model: p.model,
  })));
  if (JSON.stringify(next) === JSON.stringify(PRESETS)) return false;
  PRESETS = next;
  return true;
}

let presetsAsked = null;
// Asked once a page: the quick answer of the main thread.
function askPresets() {
  presetsAsked ||= invoke('brain_presets').then(takePresets, () => { presetsAsked = null; return false; });
  return presetsAsked;
}

export const SWITCHED = "Dovrin's brain: ";
export const SWITCH_FAILED = 'Could not switch her brain: ';
const LEVELS = ['max', 'balanced', 'eco'];
const LEVEL_NAMES = { max: 'Max', balanced: 'Balanced', eco: 'Eco' };

const changeListeners = new Set();

const str = (v) => (typeof v === 'string' ? v : '');

// Whoever shows the brain hears every possible change of it: a switch from the
// title bar, a settings save, the picker's busy state turning on and off.
export function onBrainChange(fn) {
  changeListeners.add(fn);
  return () => changeListeners.delete(fn);
}

export function brainChanged() {
  for (const fn of Array.from(changeListeners)) {
    try {
      fn();
    } catch (err) {
      console.error('brain listener:', err);
    }
  }
}

export function offersModels() {
  const offered = brainsOffered();
  return offered.includes('local') || offered.includes('remote');
}

export function presetOf(id) {
  return PRESETS.find((p) => p.id === id) || null;
}

// The select's value for the stored brain.
export function choiceValue(settings) {
  const s = settings || {};
  const brain = str(s.brain) || 'viviro';
  if (brain === 'local' || brain === 'remote') {
    const preset = str(s.brain_endpoint && s.brain_endpoint.preset);
    const row = presetOf(preset);
    return `${brain}:${row && row.brain === brain ? row.id : (brain === 'local' ? 'ollama' : 'custom')}`;
  }
  return AGENTS.includes(brain) ? brain : 'viviro';
}

// The name shown for a choice: an agent's name, or the preset's with its model.
export function brainLabel(settingsOrValue) {
  const value = typeof settingsOrValue === 'string' ? settingsOrValue : choiceValue(settingsOrValue);
  if (!value.includes(':')) return BRAIN_NAMES[value] || value;
  const row = presetOf(value.split(':')[1]);
  const model = typeof settingsOrValue === 'object' && settingsOrValue && settingsOrValue.brain_endpoint
    ? str(settingsOrValue.brain_endpoint.model).trim() : '';
  const name = row ? row.name : value;
  return model ? `${name} (${model})` : name;
}

export function brainSelectHTML(settings, id) {
  const picked = choiceValue(settings);
  const offered = brainsOffered();
  const opt = (value, label) => `<option value="${esc(value)}"${value === picked ? ' selected' : ''}>${esc(label)}</option>`;
  let html = `<select id="${esc(id)}" class="brain-select" aria-label="her brain">`;
  html += `<optgroup label="Command-line agents">${AGENTS.filter((a) => offered.includes(a)).map((a) => opt(a, BRAIN_NAMES[a])).join('')}</optgroup>`;
  for (const kind of ['local', 'remote']) {
    if (!offered.includes(kind)) continue;
    const rows = PRESETS.filter((p) => p.brain === kind).map((p) => opt(`${kind}:${p.id}`, p.name)).join('');
    html += `<optgroup label="${esc(BRAIN_NAMES[kind])}">${rows}</optgroup>`;
  }
  return html + '</select>';
}

// ---------------------------------------------------------------- the endpoint's fields

export function endpointFieldsHTML(value, settings) {
  const [kind, presetId] = value.split(':');
  const row = presetOf(presetId) || PRESETS[PRESETS.length - 1];
  const stored = settings && settings.brain_endpoint && choiceValue(settings) === value ? settings.brain_endpoint : null;
  const base = stored ? str(stored.base_url) : row.base;
  const model = stored ? str(stored.model) : row.model;
  const keyHint = row.needs_key ? 'needed' : (kind === 'remote' ? 'if it needs one' : '');
  return `<div class="brain-endpoint" data-endpoint="${esc(value)}">`
    + `<label class="field"><span>Address</span><input type="url" data-ep-base value="${esc(base)}" spellcheck="false" placeholder="https://…/v1"></label>`
    + '<label class="field"><span>Model</span><span class="row"><input type="text" data-ep-model list="brainModelList"'
    + ` value="${esc(model)}" spellcheck="false" placeholder="the model's id">`
    + '<button type="button" class="btn tiny" data-ep-list>List models</button></span>'
    + '<datalist id="brainModelList"></datalist></label>'
    + (keyHint ? `<label class="field"><span>API key (${esc(keyHint)})</span><input type="password" data-ep-key autocomplete="off" spellcheck="false">`
      + '<span class="hint" data-ep-key-state></span></label>' : '')
    + '<div class="row"><button type="button" class="btn accent" data-ep-use>use</button>'
    + '<span class="hint" data-ep-said role="status"></span></div></div>';
}

// ---------------------------------------------------------------- the workers' models

function halfFor(profile, brain) {
  return brain === 'codex' ? profile && profile.codex : profile && profile.viviro;
}

// `about`: model id to the words Codex's own list gives of it.
export function workerModelsHTML(profile, brain, about = {}) {
  const half = halfFor(profile, brain);
  if (!half || typeof half !== 'object') return '';
  const note = profile.brain_note && str(profile.brain_note.line)
    ? `<p class="hint">${esc(profile.brain_note.line)}</p>` : '';
  const models = Array.isArray(half.models) ? half.models : [];
  const rows = LEVELS.map((level) => {
    const choice = half.levels && half.levels[level];
    if (!choice) return '';
    const options = [`<option value="">${esc(str(choice.default_name) || str(choice.default_model) || 'its default')} (default)</option>`]
      .concat(models.filter((m) => m && str(m.id) && m.id !== choice.default_model)
        .map((m) => `<option value="${esc(m.id)}"${str(about[m.id]) ? ` title="${esc(about[m.id])}"` : ''}`
          + `${choice.picked && m.id === choice.model ? ' selected' : ''}>${esc(str(m.name) || m.id)}</option>`));
    if (choice.picked && !models.some((m) => m && m.id === choice.model)) {
      options.push(`<option value="${esc(choice.model)}" selected>${esc(str(choice.name) || choice.model)}</option>`);
    }
    return `<div class="srow worker-model"><div><div class="srow-title">${esc(LEVEL_NAMES[level])}</div>`
      + `<div class="srow-sub">${esc(str(choice.effort))} effort`
      + `${str(about[choice.model]) ? ` · <span data-model-about>${esc(about[choice.model])}</span>` : ''}</div></div>`
      + `<div class="srow-ctl"><select data-worker-level="${level}" aria-label="${esc(LEVEL_NAMES[level])} model">${options.join('')}</select></div></div>`;
  }).join('');
  if (!rows) return note;
  const who = brain === 'codex' ? 'Codex' : 'Viviro';
  return `<div class="worker-models"><p class="subhead">The model her workers run on, at each level of the dial (${who})</p>${note}${rows}`
    + '<p class="hint" data-worker-said role="status"></p></div>';
}

// What his own Codex says of each model it lists; none for another brain.
async function modelWords(brain) {
  if (brain !== 'codex') return {};
  try {
    const listed = await invoke('codex_models');
    return Object.fromEntries((Array.isArray(listed) ? listed : [])
      .filter((m) => m && str(m.id) && str(m.description)).map((m) => [m.id, m.description]));
  } catch {
    return {};
  }
}

let aboutModels = {};

async function drawWorkerModels(fields, brain) {
  let profile;
  try {
    [profile, aboutModels] = await Promise.all([invoke('read_model_profile', hqRootArg()), modelWords(brain)]);
  } catch {
    return;
  }
  if (!fields.isConnected || fields.dataset.brainFields !== brain) return;
  fields.innerHTML = workerModelsHTML(profile, brain, aboutModels);
}

function wireWorkerModels(fields) {
  if (fields.__workerWired) return;
  fields.__workerWired = true;
  fields.addEventListener('change', async (ev) => {
    const select = ev.target.closest('[data-worker-level]');
    if (!select) return;
    const brain = fields.dataset.brainFields;
    const command = brain === 'codex' ? 'set_codex_level_model' : 'set_viviro_model';
    const said = fields.querySelector('[data-worker-said]');
    select.disabled = true;
    try {
      const profile = await invoke(command, { ...hqRootArg(), level: select.dataset.workerLevel, model: select.value || null });
      if (fields.dataset.brainFields === brain) fields.innerHTML = workerModelsHTML(profile, brain, aboutModels);
    } catch (err) {
      select.disabled = false;
      if (said) said.textContent = errText(err);
    }
  });
}

// ---------------------------------------------------------------- wiring

function drawFields(fields, value, settings) {
  if (!fields) return;
  if (value.includes(':')) {
    fields.dataset.brainFields = value;
    fields.innerHTML = endpointFieldsHTML(value, settings);
    readKeyState(fields);
    return;
  }
  fields.dataset.brainFields = value;
  fields.innerHTML = '';
  wireWorkerModels(fields);
  drawWorkerModels(fields, value);
}

async function readKeyState(fields) {
  const base = fields.querySelector('[data-ep-base]');
  const state = fields.querySelector('[data-ep-key-state]');
  if (!base || !state || !base.value.trim()) return;
  try {
    state.textContent = (await invoke('brain_key_state', { base: base.value.trim() })) ? 'a key is saved for this address' : '';
  } catch {
    state.textContent = '';
  }
}

// Shows in a wired select and its fields a brain chosen elsewhere (set-up's
// "Use … instead", the title bar), without saving it again.
export function showBrainChoice(select, fields, settings) {
  if (!select || !select.isConnected) return;
  const value = choiceValue(settings);
  if (select.value === value && (!fields || fields.dataset.brainFields === value)) return;
  select.value = value;
  drawFields(fields, value, settings || {});
}

export function wireBrainChoice(select, fields, { settings, save, after } = {}) {
  if (!select) return;
  const current = () => (typeof settings === 'function' ? settings() : settings) || {};
  const done = () => { if (typeof after === 'function') after(); };
  drawFields(fields, select.value, current());
  // Where the core's presets differ from the page's copy, the choices are drawn again from them.
  askPresets().then((changed) => {
    if (!changed || !select.isConnected) return;
    const value = select.value;
    const drawn = document.createElement('div');
    drawn.innerHTML = brainSelectHTML(current(), select.id || 'brainInput');
    const fresh = drawn.querySelector('select');
    if (!fresh) return;
    select.innerHTML = fresh.innerHTML;
    if ([...select.options].some((o) => o.value === value)) select.value = value;
    if (fields && value.includes(':') && !fields.querySelector('.brain-endpoint input:focus')) drawFields(fields, select.value, current());
  });

  select.addEventListener('change', async () => {
    const value = select.value;
    drawFields(fields, value, current());
    if (value.includes(':')) return;
    try {
      await save({ ...current(), brain: value });
      toast(SWITCHED + brainLabel(value));
    } catch (err) {
      toast(SWITCH_FAILED + errText(err));
      select.value = choiceValue(current());
      drawFields(fields, select.value, current());
    }
    done();
  });

  if (!fields) return;
  fields.addEventListener('click', async (ev) => {
    const box = fields.querySelector('.brain-endpoint');
    if (!box) return;
    const said = box.querySelector('[data-ep-said]');
    const base = box.querySelector('[data-ep-base]').value.trim();
    const model = box.querySelector('[data-ep-model]').value.trim();
    if (ev.target.closest('[data-ep-list]')) {
      said.textContent = 'asking it…';
      try {
        const ids = await invoke('brain_models', { base });
        const list = box.querySelector('#brainModelList');
        list.innerHTML = (Array.isArray(ids) ? ids : []).map((id) => `<option value="${esc(id)}"></option>`).join('');
        said.textContent = Array.isArray(ids) && ids.length ? `${ids.length} model${ids.length === 1 ? '' : 's'} there` : 'it lists no models';
      } catch (err) {
        said.textContent = errText(err);
      }
      return;
    }
    if (!ev.target.closest('[data-ep-use]')) return;
    const [kind, preset] = box.dataset.endpoint.split(':');
    if (!base) { said.textContent = 'give it the address first'; return; }
    if (!model) { said.textContent = 'name the model first'; return; }
    const keyField = box.querySelector('[data-ep-key]');
    try {
      if (keyField && keyField.value.trim()) {
        await invoke('brain_key_set', { base, key: keyField.value });
        keyField.value = '';
      }
      await save({ ...current(), brain: kind, brain_endpoint: { preset, base_url: base, model } });
      said.textContent = '';
      toast(SWITCHED + brainLabel(`${kind}:${preset}`) + ` (${model})`);
      readKeyState(fields);
    } catch (err) {
      said.textContent = SWITCH_FAILED + errText(err);
      return;
    }
    done();
  });
  fields.addEventListener('change', (ev) => {
    if (ev.target.matches('[data-ep-base]')) readKeyState(fields);
  });
}
