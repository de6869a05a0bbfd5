// The words and buttons of the two cards that wait for his OK: the
// permission gate's question (Allow, an optional Always, Don't) and the
// browser tools' Allow card. Drawn the same in the main window, the popup and
// on his phone, which sends the same answers; nothing here touches the page.

import { esc } from './lib.js';

function text(value) {
  return typeof value === 'string' ? value : '';
}

export const GUARDED_LINE = 'Viviro Code guards this file: it always asks, whatever HQ\'s settings allow.';
export const DEFAULT_LINE = 'Viviro Code would have asked here; nobody was there to say yes.';

// A question the core sent, or null for anything that is not one.
export function asQuestion(value) {
  if (!value || typeof value !== 'object') return null;
  const id = Number(value.id);
  if (!Number.isSafeInteger(id) || id < 1) return null;
  return {
    id,
    tool: text(value.tool),
    action: text(value.action),
    target: text(value.target),
    detail: text(value.detail),
    folder: typeof value.folder === 'string' && value.folder ? value.folder : null,
    guarded: value.guarded === true,
    fine: typeof value.fine === 'string' ? value.fine : null,
    always: typeof value.always === 'string' && value.always ? value.always : null,
  };
}

export function questionTitle(q) {
  if (q.tool.startsWith('app:') && q.target) return q.target;
  if (q.action === 'run') return 'Dovrin wants to run a command';
  const action = q.action || 'use';
  const target = q.target || q.tool || 'a tool';
  return `Dovrin wants to ${action} ${target}`;
}

export function questionFine(q) {
  if (q.fine !== null) return q.fine;
  return q.guarded ? GUARDED_LINE : DEFAULT_LINE;
}

// The buttons in order: [label, decision].
export function questionButtons(q) {
  const out = [['Allow', 'allow']];
  if (q.folder) out.push([`Always for ${q.folder}`, 'always']);
  else if (q.always) out.push([q.always, 'always']);
  out.push(['Don\'t', 'deny']);
  return out;
}

// The card's inner markup; every value is escaped.
export function questionHTML(q) {
  let html = `<div class="permission-gate-title" id="permissionGateTitle">${esc(questionTitle(q))}</div>`;
  if (q.action === 'run') html += `<pre class="permission-gate-code"><code>${esc(q.target)}</code></pre>`;
  if (q.detail) html += `<pre class="permission-gate-code"><code>${esc(q.detail)}</code></pre>`;
  html += `<div class="permission-gate-fine">${esc(questionFine(q))}</div>`;
  html += '<div class="permission-gate-actions">';
  for (const [label, decision] of questionButtons(q)) {
    html += `<button type="button" class="btn${decision === 'allow' ? ' accent' : ''}" data-decision="${esc(decision)}">${esc(label)}</button>`;
  }
  return `${html}</div>`;
}

// A card the core sent, or null for anything that is not one.
export function asConfirmCard(value) {
  if (!value || typeof value !== 'object') return null;
  const id = Number(value.id);
  if (!Number.isSafeInteger(id) || id < 1) return null;
  return {
    id,
    action: text(value.action),
    control: text(value.control),
    site: text(value.site),
    url: text(value.url),
    why: text(value.why),
    reason: text(value.reason),
  };
}

export function confirmTitle(c) {
  return `Dovrin wants to ${c.action || 'click'} \u201c${c.control || 'a control'}\u201d`;
}

export function confirmPlace(c) {
  if (c.site.startsWith('to ')) return c.site;
  if (c.site) return `on ${c.site}`;
  try {
    const host = new URL(c.url).host;
    if (host) return `on ${host}`;
  } catch { /* not an address */ }
  return 'on the page';
}

// The card's inner markup; every value is escaped.
export function confirmHTML(c) {
  let html = `<div class="browser-confirm-title">${esc(confirmTitle(c))}</div>`;
  html += `<div class="browser-confirm-place">${esc(confirmPlace(c))}</div>`;
  if (c.why) html += `<div class="browser-confirm-why">Her words: ${esc(c.why)}</div>`;
  if (c.reason) html += `<div class="browser-confirm-reason">Asking because ${esc(c.reason)}.</div>`;
  html += '<div class="browser-confirm-actions">'
    + '<button type="button" class="btn accent" data-allow="1">Allow</button>'
    + '<button type="button" class="btn" data-allow="0">Don\'t</button></div>';
  return html;
}
