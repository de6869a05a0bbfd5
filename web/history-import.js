// Set-up's "bring in your work" step (#/setup/import): offers the folders
// past Viviro Code and Codex sessions ran in, and stages a request about the
// ticked ones in her message box. Nothing is read before "Look for my work";
// nothing is created by the page itself.

import { invoke, esc, errText, toast } from './lib.js';
import { stageForDovrin } from './action-items.js';

export function here() {
  return 'this computer';
}

export function dayOf(secs) {
  if (typeof secs !== 'number' || !Number.isFinite(secs) || secs <= 0) return '';
  return new Date(secs * 1000).toISOString().slice(0, 10);
}

const TOOL_NAMES = { viviro: 'Viviro Code', codex: 'Codex' };

export function detailOf(c) {
  const tools = Array.isArray(c.tools) && c.tools.length ? c.tools.map((t) => TOOL_NAMES[t] || t).join(' and ') : 'unknown';
  const parts = [tools];
  const n = Number(c.sessions) || 0;
  parts.push(n > 0 ? `${n} session${n === 1 ? '' : 's'}` : 'older sessions cleared');
  const day = dayOf(c.lastUsed);
  if (day) parts.push('last used ' + day);
  return parts.join(', ');
}

export function seedAllowed(mem) {
  return !!mem && mem.enabled === true && !!mem.setupAck;
}

export function seededLine(outcomes) {
  const list = Array.isArray(outcomes) ? outcomes : [];
  const ok = list.filter((o) => o && o.ok);
  const failed = list.filter((o) => o && !o.ok);
  const lines = [];
  if (ok.length) {
    const a = ok.reduce((sum, o) => sum + (Number(o.added) || 0), 0);
    const which = ok.length === 1 ? 'this folder\u2019s' : `${ok.length} folders\u2019`;
    lines.push(`Setup already gave the archivist ${which} Viviro Code and Codex history (memory.sh import-history: `
      + `${a} new passage${a === 1 ? '' : 's'}); don\u2019t import ${ok.length === 1 ? 'it' : 'them'} again.`);
  }
  if (failed.length) {
    const names = failed.map((o) => `${o.folder} (${o.error || 'no reason given'})`).join('; ');
    lines.push(`It didn\u2019t go in for ${names}. Please ask the archivist to import `
      + `${failed.length === 1 ? 'that one' : 'those'} under Team/Memory/POLICY.md, only if it\u2019s allowed.`);
  }
  return lines.join('\n');
}

export function requestText(picked, seed, result) {
  const rows = (picked || []).filter((c) => c && c.path);
  if (!rows.length) return '';
  const lines = [`Setup: bring in my existing work. From my Viviro Code and Codex history on ${here()}, please set these up as Projects:`];
  for (const c of rows) lines.push(`- ${c.name || c.path}: ${c.path} (${detailOf(c)})`);
  if (seed && Array.isArray(result) && result.length) {
    lines.push(seededLine(result));
  } else if (seed) {
    lines.push('Also ask the archivist to add these folders\u2019 Viviro Code and Codex session history to memory, '
      + 'under Team/Memory/POLICY.md: only the folders above, redacted before anything is kept, and nothing from '
      + 'sessions Tamlix itself ran (anything in the HQ folder).');
  } else {
    lines.push('Don\u2019t add their session history to memory.');
  }
  return lines.join('\n');
}

const S = { phase: 'offer', scan: null, error: '', ticked: new Set(), seed: false, mem: null, embedded: false };

// Where the step goes on: the stand-alone page's links, or, inside the
// walkthrough, buttons that move the walkthrough on to its next chapter.
function onwardHTML(label) {
  return S.embedded
    ? `<button class="btn" type="button" data-import-onward>${esc(label)}</button>`
    : `<a${label === 'Done' ? ' class="btn"' : ''} href="#/overview">${esc(label)}</a>`;
}

function listHTML() {
  const scan = S.scan || { candidates: [] };
  const cands = Array.isArray(scan.candidates) ? scan.candidates : [];
  if (!cands.length) {
    const none = !scan.viviroFound && !scan.codexFound
      ? `No Viviro Code or Codex history on ${here()}.`
      : 'Nothing to bring in: no folders outside Tamlix\u2019s own.';
    const scratch = S.embedded ? 'tell me what you\u2019re building' : 'tell her what you\u2019re building';
    return `<p>${esc(none)} You can start from scratch &mdash; ${scratch}.</p>`
      + `<div class="row">${onwardHTML('Done')}</div>`;
  }
  let lead = 'Tick the folders that should become Projects. Nothing is ticked for you.';
  const own = Number(scan.skippedOwn) || 0;
  if (own > 0) lead += ` Left out ${own} session${own === 1 ? '' : 's'} Tamlix itself ran.`;
  if (scan.truncated) lead += ' The list may be incomplete.';
  const rows = cands.map((c, i) => {
    const dis = c.registered ? ' disabled' : '';
    const on = !c.registered && S.ticked.has(c.path) ? ' checked' : '';
    const already = c.registered ? ' <span class="hint">already a project</span>' : '';
    return `<label class="import-row"><input type="checkbox" data-i="${i}"${dis}${on}> `
      + `<b>${esc(c.name || c.path)}</b>${already}<br><span class="hint">${esc(c.path)} &middot; ${esc(detailOf(c))}</span></label>`;
  }).join('');
  const allowed = seedAllowed(S.mem);
  const memRow = allowed
    ? `<label><input type="checkbox" id="importSeed"${S.seed ? ' checked' : ''}> Also let the archivist remember their Viviro Code and Codex history</label>`
      + '<p class="hint">Under the memory rules: only the folders you tick, only what you typed, redacted before anything is kept, nothing from Tamlix\u2019s own sessions. It goes in when you press the button below. You can search and delete any of it in Settings &rarr; Memory.</p>'
    : '<label><input type="checkbox" id="importSeed" disabled> Also let the archivist remember their Viviro Code and Codex history</label>'
      + (S.embedded ? '<p class="hint">Memory has to be on first: it\u2019s the step before this one.</p>'
        : '<p class="hint">Memory has to be on first: <a href="#/setup/memory">the memory step</a></p>');
  const n = pickedOf().length;
  // Inside the walkthrough the card stands under her own lines: it speaks as she does.
  const label = `Ask ${S.embedded ? 'me' : 'Dovrin'} to set up ${n ? n : 'these'} project${n === 1 ? '' : 's'}`;
  const box = S.embedded ? 'my message box' : 'her message box';
  return `<p>${esc(lead)}</p><div class="import-list">${rows}</div>${memRow}`
    + `<div class="row"><button class="btn accent" id="importStage" type="button"${n ? '' : ' disabled'}>${esc(label)}</button> `
    + `${onwardHTML('Skip')}</div>`
    + `<p class="hint">This puts a message in ${box}. Read it, then press send; nothing happens until you do.</p>`;
}

function bodyHTML() {
  switch (S.phase) {
    case 'scanning': return '<p>looking&hellip;</p>';
    case 'seeding': return '<p>giving the archivist their history&hellip; (a busy folder can take a minute)</p>';
    case 'error': return `<p>Couldn\u2019t look: ${esc(S.error)}</p>`;
    case 'list': return listHTML();
    default:
      return `<p>Looking reads only which folders your sessions ran in, from Viviro Code\u2019s and Codex\u2019s own logs on ${here()}. `
        + 'It reads no conversation, keeps nothing and sends nothing anywhere. Folders Tamlix itself worked in are left out.</p>'
        + '<div class="row"><button class="btn accent" id="importLook" type="button">Look for my work</button> '
        + `${onwardHTML('Skip')}</div>`;
  }
}

function pickedOf() {
  const cands = (S.scan && Array.isArray(S.scan.candidates)) ? S.scan.candidates : [];
  return cands.filter((c) => !c.registered && S.ticked.has(c.path));
}

// The step's markup and its wiring in `_pending`. `embedded`: drawn inside the
// walkthrough, whose own lines lead it in and whose `onDone` hook takes its
// Skip and Done.
export function viewSetupImport({ embedded = false } = {}) {
  const view = viewSetupImport;
  view._pending = async (root) => {
    S.embedded = embedded;
    S.phase = 'offer';
    S.scan = null;
    S.error = '';
    S.ticked = new Set();
    S.seed = false;
    S.mem = null;
    const body = root.querySelector('#importBody');
    const paint = () => {
      body.innerHTML = bodyHTML();
      const look = body.querySelector('#importLook');
      if (look) look.addEventListener('click', lookForWork);
      body.querySelectorAll('input[data-i]').forEach((box) => box.addEventListener('change', () => {
        const c = S.scan.candidates[Number(box.dataset.i)];
        if (!c || c.registered) return;
        if (box.checked) S.ticked.add(c.path); else S.ticked.delete(c.path);
        paint();
      }));
      const seedBox = body.querySelector('#importSeed');
      if (seedBox && !seedBox.disabled) seedBox.addEventListener('change', () => { S.seed = seedBox.checked; });
      const stage = body.querySelector('#importStage');
      if (stage) stage.addEventListener('click', stageRequest);
      body.querySelectorAll('[data-import-onward]').forEach((b) => b.addEventListener('click', () => {
        if (typeof view.onDone === 'function') view.onDone();
      }));
    };
    const lookForWork = async () => {
      S.phase = 'scanning';
      paint();
      try {
        const [scan, mem] = await Promise.all([invoke('scan_agent_history'), invoke('memory_state').catch(() => null)]);
        S.scan = scan;
        S.mem = mem;
        S.phase = 'list';
        if (typeof view.onLooked === 'function') view.onLooked(Array.isArray(scan && scan.candidates) ? scan.candidates.length : 0);
      } catch (err) {
        S.error = errText(err);
        S.phase = 'error';
      }
      paint();
    };
    const stageRequest = async () => {
      const picked = pickedOf();
      if (!picked.length) return;
      const seed = S.seed && seedAllowed(S.mem);
      let result = null;
      if (seed) {
        S.phase = 'seeding';
        paint();
        try {
          result = await invoke('seed_archivist', { folders: picked.map((c) => c.path) });
        } catch (err) {
          toast('couldn\u2019t give the archivist their history: ' + errText(err));
          result = null;
        }
        S.phase = 'list';
        paint();
      }
      const text = requestText(picked, seed, result);
      if (!text) return;
      if (typeof view.onStaged === 'function') {
        const { stageForComposer } = await import('./screens/dovrin.js');
        stageForComposer(text);
        view.onStaged(text);
        return;
      }
      await stageForDovrin(text);
      toast('it\u2019s in Dovrin\u2019s message box \u2014 read it, then press send');
    };
    paint();
  };
  if (embedded) return '<div class="setup-step setup-step-embedded"><div id="importBody"></div></div>';
  return '<div class="setup-step">'
    + '<p class="step-line">setup &middot; <b>your work</b></p>'
    + '<h2>Bring in your existing work</h2>'
    + `<p>If you\u2019ve used Viviro Code or Codex on ${here()}, she can see which folders you worked in, and you choose which become Projects. Optional.</p>`
    + '<div id="importBody"></div>'
    + '<div class="row"><a href="#/setup/memory">&larr; memory</a> <a href="#/overview">overview &rarr;</a></div>'
    + '</div>';
}
