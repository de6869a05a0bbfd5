// The Action Items rows, the same in every window: the Overview's card (every
// control), and under a turn on the assistant's page and in the popup (checkbox
// and mark). TODO.md is the state: every write is followed by a fresh
// read_action_items, never by a local patch, so a tick made in one window shows in
// the others through "dovrin://todo-changed". A failed write's error stays in its
// row until that row's next successful write.
// The document is touched only inside functions, so node can import this.

import { esc, mdInline, invoke, onCoreEvent, toast, errText } from './lib.js';
import { Store, loadActionItems, hqRootArg } from './store.js';
import { editButtonHTML, editingFor, editorBlockHTML } from './inline-edit.js';
import { queueRowLinkHTML } from './row-links.js';
import { iconToQueue, iconArchive, iconEditAsk } from './icons.js';
import { loaded, optional } from './optional.js';

export const ARM_MS = 4000;
export const RELOAD_DELAY_MS = 120;
export const MOVED_WHY = 'moved to the Queue';
export const ALL_KEY = '__all__';

const str = (v) => (typeof v === 'string' ? v : '');


// ---------------------------------------------------------------- per-window state

const rowErrors = new Map();
const subscribers = new Set();
const queueInFlight = new Set();
const queuedNotDismissed = new Set();
let armed = null; // { id, until, timer }
let listening = false;
let reloadTimer = null;
let reading = null;
let readAgain = false;

export function actionItems() {
  const p = Store.actionItems;
  return p && Array.isArray(p.items) ? p.items.filter((i) => i && typeof i === 'object') : [];
}

export function clearAllError() {
  return rowErrors.get(ALL_KEY) || '';
}

export function rowError(id) {
  return rowErrors.get(id) || '';
}

function setError(id, message) {
  if (message) rowErrors.set(id, message);
  else rowErrors.delete(id);
}

function notify() {
  for (const cb of [...subscribers]) {
    try {
      cb(actionItems());
    } catch (e) {
      console.error('Action Items subscriber:', e);
    }
  }
}

function listen() {
  if (listening) return;
  listening = true;
  onCoreEvent('dovrin://todo-changed', () => scheduleActionItemsReload());
}

export function onActionItemsChanged(callback) {
  listen();
  if (typeof callback !== 'function') return () => {};
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

// One read at a time; calls that arrive while one runs cost one more read in all.
export function reloadActionItemsNow() {
  if (reading) {
    readAgain = true;
    return reading;
  }
  reading = (async () => {
    try {
      do {
        readAgain = false;
        await loadActionItems();
        notify();
      } while (readAgain);
    } finally {
      reading = null;
    }
  })();
  return reading;
}

export function scheduleActionItemsReload(delay = RELOAD_DELAY_MS) {
  listen();
  if (reloadTimer) clearTimeout(reloadTimer);
  reloadTimer = setTimeout(() => {
    reloadTimer = null;
    reloadActionItemsNow();
  }, delay);
}

// ---------------------------------------------------------------- words

// Age of an item from its UTC `added` stamp, as the card shows it.
export function ageWords(added, nowMs = Date.now()) {
  const t = typeof added === 'string' ? Date.parse(added) : NaN;
  if (Number.isNaN(t)) return '';
  const mins = Math.floor(Math.max(0, nowMs - t) / 60000);
  if (mins < 2) return 'just now';
  if (mins < 60) return `${mins}m ago`;
  const hours = Math.floor(mins / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 2) return 'yesterday';
  if (days < 14) return `${days} days ago`;
  const d = new Date(t);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function markTitle(item) {
  const via = str(item && item.via);
  let tail = '';
  if (via === 'report') tail = " from a team's report";
  else if (via === 'chat') tail = ' from your conversation';
  return `Dovrin added this${tail}`;
}

// A report path relative to HQ, or null for one outside it.
export function reportUnderHq(report, hqRoot) {
  const r = str(report).trim();
  if (!r) return null;
  if (!r.startsWith('/')) return r.split('/').includes('..') ? null : r;
  const root = str(hqRoot).replace(/\/+$/, '');
  if (!root || !r.startsWith(`${root}/`)) return null;
  const rest = r.slice(root.length + 1);
  return rest && !rest.split('/').includes('..') ? rest : null;
}

// The arguments of the queue row made from an item.
export function queueArgsFor(item, hqRoot) {
  const args = {
    text: str(item.text),
    kind: 'request',
    to: null,
    re: null,
    answers: null,
    project: str(item.project) || null,
  };
  if (str(item.by) === 'dovrin' && str(item.via) === 'report') args.re = reportUnderHq(item.report, hqRoot);
  if (hqRoot) args.hqRoot = hqRoot;
  return args;
}

function squashWords(s) {
  return str(s).replace(/\s+/g, ' ').trim().replace(/(?:\.\.\.|…)$/, '').trim();
}

// Two lines say the same item: equal once white space is collapsed and a
// trailing ellipsis removed, or the shorter (at least 24 characters) begins the longer.
export function sameWords(a, b) {
  const x = squashWords(a);
  const y = squashWords(b);
  if (!x || !y) return false;
  if (x === y) return true;
  const [short, long] = x.length <= y.length ? [x, y] : [y, x];
  return short.length >= 24 && long.startsWith(short);
}

// The item a chip under a message names: the open one whose words match, else
// any; a "to test" chip also matches by the item's QA words.
export function itemNamedBy(items, words, { toTest = false } = {}) {
  const list = Array.isArray(items) ? items.filter((i) => i && typeof i === 'object') : [];
  const matches = (i) => {
    if (sameWords(i.text, words)) return true;
    if (!toTest) return false;
    const qa = str(i.qa_words);
    if (!qa) return false;
    if (sameWords(qa, words)) return true;
    const w = squashWords(words);
    return w.length >= 12 && squashWords(qa).toLowerCase().includes(w.toLowerCase());
  };
  return list.find((i) => i.checked !== true && matches(i)) || list.find(matches) || null;
}

// A report turn's text without the "- " bullets that a listed item of the same
// turn already shows.
export function dropListedBullets(text, turnItems) {
  const listed = (Array.isArray(turnItems) ? turnItems : []).map((i) => str(i && i.text));
  return str(text)
    .split('\n')
    .filter((line) => {
      const m = /^\s*- (.*)$/.exec(line);
      return !m || !listed.some((w) => sameWords(w, m[1]));
    })
    .join('\n');
}

const TAG = '<dovrin-actions';

// What may show of a reply while it streams: never the action block (from its
// tag to the end), nor a trailing beginning of that tag, nor a chat card block.
export function visibleWhileStreaming(text) {
  let s = str(text);
  const at = s.indexOf(TAG);
  if (at >= 0) s = s.slice(0, at);
  else {
    for (let n = Math.min(TAG.length - 1, s.length); n > 0; n--) {
      if (s.endsWith(TAG.slice(0, n))) {
        s = s.slice(0, s.length - n);
        break;
      }
    }
  }
  const lines = s.split('\n');
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    const m = /^ *(`{3,}|~{3,})\s*(\S*)/.exec(lines[i]);
    if (!m || m[2].toLowerCase() !== 'card') {
      out.push(lines[i]);
      continue;
    }
    const fence = m[1];
    const closer = new RegExp(`^ *${fence[0] === '`' ? '`' : '~'}{${fence.length},}\\s*$`);
    let j = i + 1;
    while (j < lines.length && !closer.test(lines[j])) j++;
    if (j >= lines.length) break; // unclosed: the visible text ends here
    i = j;
  }
  return out.join('\n');
}

const idList = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string' && x) : []);

// The fields a finished turn stores: the ids its reply added and ticked.
export function storedTurnFields(actionItemsOfTurn) {
  const a = actionItemsOfTurn && typeof actionItemsOfTurn === 'object' ? actionItemsOfTurn : {};
  const out = {};
  if (idList(a.added).length) out.actionItems = idList(a.added);
  if (idList(a.completed).length) out.actionItemsDone = idList(a.completed);
  return out;
}

// The ids a stored turn's reply added and ticked.
function turnItemIds(turn) {
  const t = turn && typeof turn === 'object' ? turn : {};
  return { added: idList(t.action_items ?? t.actionItems), done: idList(t.action_items_done ?? t.actionItemsDone) };
}

// Whether a turn's reply added or ticked Action Items, which show under it.
export function hasTurnItems(turn) {
  const { added, done } = turnItemIds(turn);
  return added.length > 0 || done.length > 0;
}

const itemsById = () => new Map(actionItems().map((i) => [str(i.id), i]));

// The items of these ids that TODO.md still lists, in the ids' order.
const listedOf = (ids, byId = itemsById()) => ids.map((id) => byId.get(id)).filter(Boolean);

// The items a turn's reply added that TODO.md still lists, in the order added.
export function listedTurnItems(turn) {
  return listedOf(turnItemIds(turn).added);
}

// A turn's text as drawn above its items: a report turn leaves out the bullets
// its own listed items show.
export function turnTextShown(turn) {
  const t = turn && typeof turn === 'object' ? turn : {};
  return t.report_path ? dropListedBullets(t.text, listedTurnItems(t)) : str(t.text);
}

// Which listed items a turn's text was drawn without, so it is drawn again only
// when that changes.
export function listedTurnKey(turn) {
  return listedTurnItems(turn).map((i) => str(i.id)).join(' ');
}

// ---------------------------------------------------------------- rows

function projectChip(project, linked) {
  const tag = str(project).trim();
  if (!tag) return '';
  if (linked) {
    const chips = loaded('project-chip');
    if (chips && typeof chips.projectChipHTML === 'function') {
      try {
        const html = chips.projectChipHTML(tag);
        if (typeof html === 'string' && html) return html;
      } catch {
        // drawn plain below
      }
    }
  }
  return `<span class="tag ptag">${esc(tag)}</span>`;
}

function markHTML(item, where) {
  if (str(item.by) !== 'dovrin') return '';
  const word = where === 'popup' ? 'dovrin' : 'Dovrin';
  return `<span class="tag ai-mark" title="${esc(markTitle(item))}">${word}</span>`;
}

function queueControlHTML(id) {
  if (queuedNotDismissed.has(id)) {
    return `<button type="button" class="btn tiny ai-queued-remove" data-ai-queued-remove="${esc(id)}" title="it is in the Queue already; this only takes it off this list">remove (queued)</button>`;
  }
  if (queueInFlight.has(id)) {
    return `<button type="button" class="icon-btn ai-to-queue" disabled title="queueing…" aria-label="queueing">${iconToQueue(13)}</button>`;
  }
  const on = armed && armed.id === id && armed.until > Date.now();
  const tip = on ? 'click again to move it to the Queue' : 'move it to the Queue';
  return `<button type="button" class="icon-btn ai-to-queue${on ? ' armed' : ''}" data-ai-queue="${esc(id)}" title="${tip}" aria-label="${tip}">${iconToQueue(13)}</button>`;
}

// One Action Item row. `where` is "card" (every control), "turn" (under a
// turn on the assistant's page) or "popup" (checkbox and mark only).
export function actionItemRowHTML(item, where = 'card') {
  if (!item || typeof item !== 'object') return '';
  const id = str(item.id);
  const card = where === 'card';
  const ticked = item.checked === true;
  const words = str(item.text);
  const editing = card ? editingFor('action', id) : null;
  const lead = editing
    ? editorBlockHTML(editing)
    : `<span class="ai-lead" data-edit-target>${words ? mdInline(words) : '<span class="dim">(no text)</span>'}</span>`;
  const box = `<input type="checkbox" class="ai-check" data-ai-tick="${esc(id)}"${ticked ? ' checked' : ''} aria-label="${ticked ? 'untick' : 'tick'}">`;
  const meta = [markHTML(item, where)];
  if (where !== 'popup') {
    meta.push(projectChip(item.project, card));
    if (str(item.due)) meta.push(`<span class="tag warn ai-due">due ${esc(item.due)}</span>`);
  }
  let controls = '';
  if (card) {
    const age = ageWords(item.added);
    if (age) meta.push(`<span class="dim ai-age" title="${esc(str(item.added))}">${esc(age)}</span>`);
    if (str(item.report)) meta.push(`<a class="report-link" role="link" tabindex="0" data-open-report="${esc(item.report)}">report</a>`);
    meta.push(queueRowLinkHTML(item));
    const edit = editButtonHTML({
      kind: 'action', key: id, text: words, deletable: true, askable: true, due: str(item.due), icon: iconEditAsk(13),
    });
    const second = ticked
      ? `<button type="button" class="icon-btn ai-clear" data-ai-clear="${esc(id)}" title="move it to TODO-DONE.md" aria-label="clear">${iconArchive(13)}</button>`
      : queueControlHTML(id);
    controls = `<span class="ai-controls">${edit}${second}</span>`;
  }
  const metaHTML = meta.filter(Boolean).join('');
  const error = rowErrors.get(id);
  const cls = ['action-item', ticked ? 'done' : '', str(item.by) === 'dovrin' ? 'by-dovrin' : '', where === 'card' ? '' : `ai-${where}`]
    .filter(Boolean)
    .join(' ');
  return (
    `<li class="${cls}" data-ai-row="${esc(id)}">` +
    `<label class="ai-box">${box}</label>` +
    lead +
    (metaHTML ? `<span class="ai-meta">${metaHTML}</span>` : '') +
    controls +
    (error ? `<p class="panel-error ai-row-error" role="alert">${esc(error)}</p>` : '') +
    '</li>'
  );
}

// What shows under a turn: the items it added that are still listed (live rows),
// the words it ticked, what is gone, and the link to the Overview card.
export function turnActionItemsHTML(turn, where = 'turn') {
  const { added, done } = turnItemIds(turn);
  if (!added.length && !done.length) return '';
  const byId = itemsById();
  const live = listedOf(added, byId);
  const tickedListed = listedOf(done, byId);
  const goneTicked = done.length - tickedListed.length;
  const goneAdded = added.length - live.length;
  const parts = [];
  if (live.length) parts.push(`<ul class="ai-list ai-turn-list">${live.map((i) => actionItemRowHTML(i, where)).join('')}</ul>`);
  if (tickedListed.length || goneTicked) {
    const words = tickedListed.map((i) => `<span class="ai-done-words">${mdInline(str(i.text))}</span>`).join(', ');
    const since = goneTicked ? `${words ? ' ' : ''}<span class="dim">(${goneTicked} since cleared)</span>` : '';
    parts.push(`<div class="ai-checked-off">checked off: ${words}${since}</div>`);
  }
  if (goneAdded) parts.push(`<div class="dim ai-gone">(${goneAdded} already cleared or dismissed)</div>`);
  const target = live[0] || tickedListed[0];
  const targetId = target ? str(target.id) : '';
  if (where === 'popup') {
    parts.push(`<button type="button" class="linklike ai-open" data-ai-open="${esc(targetId)}">Action Items →</button>`);
  } else {
    const href = targetId ? `#/overview/action-items/${encodeURIComponent(targetId)}` : '#/overview/action-items';
    parts.push(`<a class="ai-open" href="${esc(href)}">Action Items →</a>`);
  }
  return `<div class="ai-turn">${parts.join('')}</div>`;
}

// ---------------------------------------------------------------- writes

function findItem(id) {
  return actionItems().find((i) => str(i.id) === id) || null;
}

function disarm() {
  if (armed) clearTimeout(armed.timer);
  armed = null;
}

async function tick(id, checked, box) {
  try {
    await invoke('action_item_set', { ...hqRootArg(), id, checked });
    setError(id, '');
  } catch (e) {
    if (box) box.checked = !checked;
    setError(id, `Could not ${checked ? 'tick' : 'untick'} this: ${errText(e)}`);
    notify();
  }
  scheduleActionItemsReload();
}

async function clearOne(id) {
  try {
    const reply = await invoke('action_item_clear', { ...hqRootArg(), ids: [id] });
    const skipped = reply && Array.isArray(reply.skipped) ? reply.skipped : [];
    setError(id, skipped.includes(id) ? 'Not cleared: only a ticked item can be cleared, and this one is not ticked in TODO.md any more.' : '');
  } catch (e) {
    setError(id, `Could not clear this: ${errText(e)}`);
  }
  notify();
  scheduleActionItemsReload();
}

async function clearAll() {
  try {
    await invoke('action_item_clear', { ...hqRootArg() });
    setError(ALL_KEY, '');
  } catch (e) {
    setError(ALL_KEY, `Could not clear the ticked items: ${errText(e)}`);
  }
  notify();
  scheduleActionItemsReload();
}

// The dismissal that follows a queue append; it alone is retried, never the append.
async function dismissQueued(id) {
  try {
    await invoke('action_item_dismiss', { ...hqRootArg(), id, why: MOVED_WHY });
    queuedNotDismissed.delete(id);
    setError(id, '');
    toast('Queued — Dovrin will pick it up');
  } catch (e) {
    queuedNotDismissed.add(id);
    setError(id, `Queued, but still listed here: ${errText(e)}`);
  }
}

async function toQueue(id) {
  if (queueInFlight.has(id) || queuedNotDismissed.has(id)) return;
  const item = findItem(id);
  if (!item) {
    // Its row is gone with it, so the toast is the only place to say so.
    disarm();
    toast('Not queued: this item is no longer in TODO.md.');
    notify();
    return;
  }
  if (!armed || armed.id !== id || armed.until <= Date.now()) {
    disarm();
    const timer = setTimeout(() => {
      if (armed && armed.id === id) {
        armed = null;
        notify();
      }
    }, ARM_MS);
    armed = { id, until: Date.now() + ARM_MS, timer };
    toast('Click the arrow again to move it to the Queue.');
    notify();
    return;
  }
  disarm();
  queueInFlight.add(id);
  notify();
  const root = Store.settings && typeof Store.settings.hq_root === 'string' ? Store.settings.hq_root : '';
  try {
    await invoke('append_queue_item', queueArgsFor(item, root));
  } catch (e) {
    queueInFlight.delete(id);
    setError(id, `Could not queue this: ${errText(e)}`);
    notify();
    scheduleActionItemsReload();
    return;
  }
  queueInFlight.delete(id);
  await dismissQueued(id);
  notify();
  scheduleActionItemsReload();
}

async function openActionItems(id) {
  try {
    await invoke('open_action_items', id ? { id } : {});
  } catch (e) {
    toast(`Could not open Action Items: ${errText(e)}`);
  }
}

const wiredContainers = new WeakSet();

export function wireActionItemControls(container) {
  if (!container || wiredContainers.has(container)) return;
  wiredContainers.add(container);
  listen();
  container.addEventListener('change', (e) => {
    const box = e.target instanceof Element ? e.target.closest('input[data-ai-tick]') : null;
    if (!box || !container.contains(box)) return;
    tick(box.getAttribute('data-ai-tick') || '', box.checked === true, box);
  });
  container.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const hit = (sel) => {
      const el = t.closest(sel);
      return el && container.contains(el) ? el : null;
    };
    let el;
    if ((el = hit('[data-ai-clear-all]'))) {
      e.preventDefault();
      clearAll();
    } else if ((el = hit('[data-ai-clear]'))) {
      e.preventDefault();
      clearOne(el.getAttribute('data-ai-clear') || '');
    } else if ((el = hit('[data-ai-queued-remove]'))) {
      e.preventDefault();
      const id = el.getAttribute('data-ai-queued-remove') || '';
      dismissQueued(id).then(() => {
        notify();
        scheduleActionItemsReload();
      });
    } else if ((el = hit('[data-ai-queue]'))) {
      e.preventDefault();
      toQueue(el.getAttribute('data-ai-queue') || '');
    } else if ((el = hit('[data-ai-open]'))) {
      e.preventDefault();
      openActionItems(el.getAttribute('data-ai-open') || '');
    }
  });
}

// The inline editor's handlers. Each throws on failure, so the editor keeps
// what was typed and shows why.
function editorId(state) {
  return str(state && state.key);
}

export async function saveActionItemEdit(state, text) {
  const id = editorId(state);
  await invoke('action_item_edit', { ...hqRootArg(), id, text });
  setError(id, '');
  scheduleActionItemsReload();
}

export async function saveActionItemDue(state, day) {
  const id = editorId(state);
  const args = { ...hqRootArg(), id };
  if (typeof day === 'string' && day) args.due = day;
  await invoke('action_item_due', args);
  setError(id, '');
  scheduleActionItemsReload();
}

export async function dismissActionItem(state) {
  const id = editorId(state);
  await invoke('action_item_dismiss', { ...hqRootArg(), id });
  setError(id, '');
  scheduleActionItemsReload();
}

// Puts a text into the assistant's message box and opens her page; nothing is sent.
export async function stageForDovrin(text) {
  for (const name of ['screens/dovrin', 'voice']) {
    const mod = await optional(name);
    if (mod && typeof mod.stageForComposer === 'function') {
      try {
        mod.stageForComposer(text);
        break;
      } catch (e) {
        console.error('stageForComposer:', e);
      }
    }
  }
  location.hash = '#/dovrin';
}

export function askAboutActionItem(state, words) {
  return stageForDovrin(`About the Action Item "${str(words)}": `);
}
