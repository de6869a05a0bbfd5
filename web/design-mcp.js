// The connector card: before a message that names Blender, Unity or Unreal
// Engine goes out, and the core says that program's connector is not
// complete, the owner is asked once. Install sets the connector up, Not now
// is remembered; either way the message then goes as he wrote it. A connector
// this build cannot install is said so once, with no Install.

import { errText, esc, invoke as libInvoke, toast as libToast } from './lib.js';

const HINT = /blender|unity|unreal|uproject|\.blend\b|\bue[45]\b/i;
const FAILURE_WORDS = ['could not', 'did not', 'not there', 'not installed', 'not a', 'is a link', 'not json',
  'not utf-8', 'left alone'];

// Whether the text may name a design program; only then is the core asked.
export function namesDesignTool(text) {
  return typeof text === 'string' && HINT.test(text);
}

function list(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : [];
}

// The toast for the installer's report ({ok, lines, still}).
export function outcomeText(label, done) {
  const lines = list(done && done.lines);
  const still = list(done && done.still);
  if (!done || done.ok !== true) {
    const failed = lines.filter((l) => FAILURE_WORDS.some((w) => l.toLowerCase().includes(w)));
    return `${label}'s connector is not fully set up${failed.length ? `: ${failed.join(' ')}` : ''}`
      + '. Sending your message; Dovrin will finish it.';
  }
  if (still.length) {
    return `${label}'s connector is installed, but this still reads as not done: ${still.join('; ')}. `
      + 'Sending your message; Dovrin will look at it.';
  }
  if (lines.some((l) => l.toLowerCase().includes('close and reopen'))) {
    return `${label}'s connector is set up. ${label} is open: close and reopen it once so it loads.`;
  }
  if (lines.some((l) => l.toLowerCase().includes('reopen the editor'))) {
    return `${label}'s connector is set up. If ${label} is open, reopen the project once so it loads.`;
  }
  return `${label}'s connector is set up. Sending your message.`;
}

// Why this build cannot install the connector, as the core says it; none when it can.
export function blockedText(need) {
  const why = need && typeof need.blocked === 'string' ? need.blocked.trim() : '';
  return why ? `${why.charAt(0).toUpperCase()}${why.slice(1)}.` : '';
}

export function cardHTML(need) {
  const label = typeof need.label === 'string' && need.label ? need.label : 'this program';
  const title = `Dovrin works in ${label} through its MCP connector`;
  const blocked = blockedText(need);
  let lead;
  if (blocked) lead = `${blocked} She does this in ${label} with scripts instead.`;
  else if (need.wired === true) lead = `Its server is set up. One part is left on this computer; Install does it, then she does this in ${label} itself instead of with scripts.`;
  else lead = `It isn't set up on this computer yet. Install it now, then she does this in ${label} itself instead of with scripts.`;
  return `<div class="design-mcp-card card" role="alertdialog" aria-label="${esc(title)}">`
    + `<p class="design-mcp-title"><strong>${esc(title)}</strong></p>`
    + `<p class="design-mcp-lead">${esc(lead)}</p>`
    + (blocked ? '' : list(need.steps).map((s) => `<p class="design-mcp-step small">${esc(s)}</p>`).join(''))
    + '<p class="design-mcp-status small" data-design-status hidden></p>'
    + '<div class="design-mcp-buttons">'
    + (blocked
      ? '<button type="button" class="btn accent" data-design-later>OK</button>'
      : '<button type="button" class="btn accent" data-design-install>Install</button>'
        + '<button type="button" class="btn" data-design-later>Not now</button>')
    + '</div></div>';
}

// Resolves once the message may go: at once when no card is due, else when
// the card is answered. Never rejects: a failure only means no card.
export async function designCardBeforeSend(text, { before = null, invoke = libInvoke, toast = libToast } = {}) {
  if (!namesDesignTool(text)) return;
  let need;
  try {
    need = await invoke('design_mcp_check', { text });
  } catch {
    return;
  }
  if (!need || typeof need !== 'object' || !need.app) return;
  const label = typeof need.label === 'string' && need.label ? need.label : 'this program';
  const holder = document.createElement('div');
  holder.innerHTML = cardHTML(need);
  const card = holder.firstElementChild;
  if (before && before.parentNode) before.parentNode.insertBefore(card, before);
  else document.body.appendChild(card);
  const install = card.querySelector('[data-design-install]');
  const later = card.querySelector('[data-design-later]');
  const status = card.querySelector('[data-design-status]');
  (install || later).focus();
  await new Promise((resolve) => {
    const answer = async (installing) => {
      if (install) install.disabled = true;
      later.disabled = true;
      if (installing) {
        status.textContent = `Setting up ${label}'s connector. The first time can take a minute.`;
        status.hidden = false;
        try {
          const done = await invoke('design_mcp_install', { which: need.app, text });
          toast(outcomeText(label, done));
        } catch (err) {
          toast(`Could not set up ${label}'s connector: ${errText(err)}`);
        }
      } else {
        await invoke('design_mcp_decline', { which: need.app }).catch(() => {});
      }
      card.remove();
      resolve();
    };
    if (install) install.addEventListener('click', () => answer(true));
    later.addEventListener('click', () => answer(false));
  });
}
