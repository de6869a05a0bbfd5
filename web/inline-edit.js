// Rewording a Queue row or an Action Item where it stands. The editor decides
// nothing about HQ's files: each screen hands it the functions that save,
// remove and re-read, and the core decides what is allowed. One editor per
// window; a repaint of the list redraws it from `open`, so typing survives.

import { esc, toast, errText } from './lib.js';

export const IN_FLIGHT_MESSAGE = 'In flight: a team is working on this right now, and HQ will mark it done by its current words. Change it once it lands, or queue a new request.';
export const EMPTY_MESSAGE = "The words can't be empty. Type something, or cancel to keep what was there.";

const REMOVE_WORDS = {
  queue: { verb: 'delete', busy: 'deleting', question: 'delete this from the queue for good?', yes: 'yes, delete', tip: 'take this row off the queue' },
  action: { verb: 'dismiss', busy: 'dismissing', question: 'dismiss this without doing it?', yes: 'yes, dismiss', tip: 'archive this to TODO-DONE.md without doing it' },
};

const CANT_SAVE = "This screen can't save that edit. Reload and try again.";
const CANT_DELETE = "This screen can't delete that row. Reload and try again.";

let open = null;
const rootHandlers = new WeakMap();


function squash(s) {
  return String(s ?? '').replace(/\s+/g, ' ').trim();
}

export function queueEditKey(q) {
  return `${String(q?.text ?? '')}\u0000${String(q?.added ?? '')}`;
}

export function editingFor(kind, key) {
  return open && open.kind === kind && open.key === key ? open : null;
}

export function validateEdit(draft) {
  const text = squash(draft);
  return text === '' ? { ok: false, error: EMPTY_MESSAGE } : { ok: true, text };
}

function buttonLabel({ kind, deletable, askable }) {
  if (kind === 'action' && askable) return 'edit, ask Dovrin, or dismiss';
  if (kind === 'action' && deletable) return 'edit, or dismiss';
  if (kind !== 'action' && askable) return 'edit, ask Dovrin, or delete';
  return 'change the words; the status and everything else stay';
}

// The key may hold a NUL (a queue row's key), which markup cannot carry, so
// it travels percent-encoded.
export function editButtonHTML({ kind, key, text, added, blocked, deletable, askable, icon, due } = {}) {
  const attrs = [
    'type="button"',
    'class="qedit"',
    `data-edit-kind="${esc(kind)}"`,
    `data-edit-key="${esc(encodeURIComponent(String(key ?? '')))}"`,
    `data-edit-text="${esc(text)}"`,
  ];
  if (added !== undefined && added !== null) attrs.push(`data-edit-added="${esc(added)}"`);
  if (deletable) attrs.push('data-edit-deletable="1"');
  if (askable) attrs.push('data-edit-askable="1"');
  if (due !== undefined && due !== null) attrs.push(`data-edit-due="${esc(due)}"`);
  if (blocked) {
    attrs.push('aria-disabled="true"', `data-edit-blocked="${esc(blocked)}"`, `title="${esc(blocked)}"`, 'aria-label="edit"');
  } else {
    const label = buttonLabel({ kind, deletable, askable });
    attrs.push(`title="${esc(label)}"`, `aria-label="${esc(label)}"`);
  }
  return `<button ${attrs.join(' ')}>${icon ? icon : 'edit'}</button>`;
}

function removeHalfHTML(state) {
  if (!state.deletable) return '';
  const w = REMOVE_WORDS[state.kind] ?? REMOVE_WORDS.queue;
  const dis = state.busy ? ' disabled' : '';
  if (state.confirmDelete) {
    return `<span class="inline-edit-confirm" role="group" aria-label="${esc(`confirm ${w.verb}`)}">`
      + `<span class="inline-edit-question">${esc(w.question)}</span>`
      + `<button type="button" class="btn tiny danger" data-edit-yes${dis}>${esc(state.busy ? `${w.busy}…` : w.yes)}</button>`
      + `<button type="button" class="btn tiny" data-edit-keep${dis}>keep it</button>`
      + `</span>`;
  }
  return `<button type="button" class="btn tiny danger" data-edit-remove title="${esc(w.tip)}"${dis}>${esc(w.verb)}</button>`;
}

export function editorBlockHTML(state) {
  const s = state || {};
  const draft = String(s.draft ?? '');
  const rows = Math.min(8, Math.max(2, Math.ceil(draft.length / 64)));
  const busy = s.busy === true;
  const dis = busy ? ' disabled' : '';
  const area = `<textarea class="inline-edit-text" aria-label="the words" rows="${rows}"${busy || s.confirmDelete ? ' disabled' : ''}>${esc(draft)}</textarea>`;
  const error = s.error ? `<p class="panel-error inline-edit-error" role="alert">${esc(s.error)}</p>` : '';
  let body;
  if (s.confirmDelete) {
    body = area + `<span class="inline-edit-bar">${removeHalfHTML(s)}</span>` + error;
  } else {
    const parts = [
      `<button type="submit" class="btn tiny accent"${dis}>${busy ? 'saving…' : 'save'}</button>`,
      `<button type="button" class="btn tiny" data-edit-cancel${dis}>cancel</button>`,
    ];
    if (s.askable) parts.push(`<button type="button" class="btn tiny" data-edit-ask title="put this in Dovrin's message box for you to finish and send"${dis}>ask Dovrin</button>`);
    if (s.due !== null && s.due !== undefined) {
      parts.push(`<label class="inline-edit-due" title="its day: it shows on that day in the Calendar app; empty for none">day <input type="date" data-edit-day value="${esc(s.dueDraft ?? '')}"${dis}></label>`);
    }
    parts.push('<span class="dim inline-edit-hint">enter saves · esc cancels</span>');
    parts.push(removeHalfHTML(s));
    body = area + `<span class="inline-edit-bar">${parts.join('')}</span>` + error;
  }
  const form = `<form class="inline-edit">${body}</form>`;
  return s.kind === 'action'
    ? `<span class="ai-lead ai-editing inline-edit-block" data-edit-target>${form}</span>`
    : `<div class="ask-text inline-edit-block" data-edit-target>${form}</div>`;
}

function currentBlock() {
  return document.querySelector('.inline-edit-block[data-edit-target]');
}

function replaceWithMarkup(el, html) {
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  el.replaceWith(tpl.content);
}

function focusText() {
  const ta = currentBlock()?.querySelector('textarea.inline-edit-text');
  if (!ta || ta.disabled) return;
  ta.focus();
  const end = ta.value.length;
  ta.setSelectionRange(end, end);
}

function repaint(state) {
  const block = currentBlock();
  if (!block) return;
  replaceWithMarkup(block, editorBlockHTML(state));
  if (state.busy) return;
  if (state.confirmDelete) currentBlock()?.querySelector('[data-edit-keep]')?.focus();
  else focusText();
}

export function cancelEdit() {
  const st = open;
  if (!st) return;
  open = null;
  const block = currentBlock();
  if (block) replaceWithMarkup(block, st.restore);
}

function handlersFor(state) {
  const wiredRoot = currentBlock()?.closest('[data-inline-edit-wired]');
  const h = (wiredRoot && rootHandlers.get(wiredRoot)) || rootHandlers.get(state.root) || {};
  return h[state.kind] || null;
}

function readForm(state) {
  const block = currentBlock();
  const ta = block?.querySelector('textarea.inline-edit-text');
  if (ta && !ta.disabled) state.draft = ta.value;
  const day = block?.querySelector('input[data-edit-day]');
  if (day && state.due !== null && state.due !== undefined) state.dueDraft = day.value;
}

function openFrom(button, root) {
  const blocked = button.getAttribute('data-edit-blocked');
  if (blocked) {
    toast(blocked);
    return;
  }
  cancelEdit();
  const row = button.closest('li, .qrow, .action-item');
  const target = row?.querySelector('[data-edit-target]');
  if (!target) return;
  let key = button.getAttribute('data-edit-key') ?? '';
  try {
    key = decodeURIComponent(key);
  } catch {
    // keep it as written
  }
  const text = button.getAttribute('data-edit-text') ?? '';
  const due = button.hasAttribute('data-edit-due') ? button.getAttribute('data-edit-due') : null;
  const state = {
    kind: button.getAttribute('data-edit-kind') === 'action' ? 'action' : 'queue',
    key,
    text,
    added: button.getAttribute('data-edit-added') ?? undefined,
    deletable: button.hasAttribute('data-edit-deletable'),
    askable: button.hasAttribute('data-edit-askable'),
    due,
    dueDraft: due ?? '',
    draft: text,
    error: null,
    busy: false,
    confirmDelete: false,
    restore: target.outerHTML,
    root,
  };
  open = state;
  replaceWithMarkup(target, editorBlockHTML(state));
  focusText();
}

async function runAfter(handler, failWords) {
  if (!handler || typeof handler.after !== 'function') return;
  try {
    await handler.after();
  } catch (e) {
    toast(`${failWords}${errText(e)}`);
  }
}

async function saveOpen() {
  const st = open;
  if (!st || st.busy) return;
  readForm(st);
  const v = validateEdit(st.draft);
  if (!v.ok) {
    st.error = v.error;
    repaint(st);
    return;
  }
  const wordsChanged = v.text !== squash(st.text);
  const hasDay = st.due !== null && st.due !== undefined;
  const dayChanged = hasDay && st.dueDraft !== st.due;
  if (!wordsChanged && !dayChanged) {
    cancelEdit();
    return;
  }
  const h = handlersFor(st);
  if (!h || typeof h.save !== 'function' || (dayChanged && typeof h.setDue !== 'function')) {
    st.error = CANT_SAVE;
    repaint(st);
    return;
  }
  st.busy = true;
  repaint(st);
  try {
    if (wordsChanged) await h.save(st, v.text);
    if (dayChanged) await h.setDue(st, st.dueDraft || null);
  } catch (e) {
    if (open === st) {
      st.busy = false;
      st.error = `Not saved: ${errText(e)}`;
      repaint(st);
    }
    return;
  }
  if (open === st) open = null;
  await runAfter(h, 'Saved, but the list did not refresh: ');
  const left = currentBlock();
  if (left && !open) replaceWithMarkup(left, st.restore);
}

function askRemove() {
  const st = open;
  if (!st || st.busy) return;
  readForm(st);
  st.confirmDelete = true;
  st.error = null;
  repaint(st);
}

function keepRow() {
  const st = open;
  if (!st || st.busy) return;
  st.confirmDelete = false;
  repaint(st);
}

async function removeOpen() {
  const st = open;
  if (!st || st.busy) return;
  const h = handlersFor(st);
  if (!h || typeof h.remove !== 'function') {
    st.confirmDelete = false;
    st.error = CANT_DELETE;
    repaint(st);
    return;
  }
  st.busy = true;
  repaint(st);
  try {
    await h.remove(st);
  } catch (e) {
    if (open === st) {
      st.busy = false;
      st.confirmDelete = false;
      st.error = `Not deleted: ${errText(e)}`;
      repaint(st);
    }
    return;
  }
  if (open === st) open = null;
  await runAfter(h, 'Deleted, but the list did not refresh: ');
  if (!open) currentBlock()?.remove();
}

function askAbout() {
  const st = open;
  if (!st || st.busy) return;
  readForm(st);
  const v = validateEdit(st.draft);
  const words = v.ok ? v.text : squash(st.text);
  const h = handlersFor(st);
  cancelEdit();
  if (h && typeof h.ask === 'function') h.ask(st, words);
}

export function wireInlineEdit(root, handlers) {
  if (!root) return;
  rootHandlers.set(root, handlers || {});
  if (root.hasAttribute('data-inline-edit-wired')) return;
  root.setAttribute('data-inline-edit-wired', '1');

  root.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const editBtn = t.closest('.qedit');
    if (editBtn && root.contains(editBtn) && !editBtn.closest('.inline-edit-block')) {
      e.preventDefault();
      openFrom(editBtn, root);
      return;
    }
    if (!open || !t.closest('.inline-edit-block')) return;
    if (t.closest('[data-edit-cancel]')) cancelEdit();
    else if (t.closest('[data-edit-ask]')) askAbout();
    else if (t.closest('[data-edit-remove]')) askRemove();
    else if (t.closest('[data-edit-keep]')) keepRow();
    else if (t.closest('[data-edit-yes]')) removeOpen();
  });

  root.addEventListener('submit', (e) => {
    const form = e.target instanceof Element ? e.target.closest('form.inline-edit') : null;
    if (!form) return;
    e.preventDefault();
    saveOpen();
  });

  root.addEventListener('keydown', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !open || !t.closest('.inline-edit-block')) return;
    if (e.key === 'Escape') {
      if (open.confirmDelete) {
        if (!open.busy) {
          e.preventDefault();
          e.stopPropagation();
          keepRow();
        }
        return;
      }
      if (t.matches('textarea.inline-edit-text')) {
        e.preventDefault();
        e.stopPropagation();
        cancelEdit();
      }
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229 && t.matches('textarea.inline-edit-text')) {
      e.preventDefault();
      saveOpen();
    }
  });

  root.addEventListener('input', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !open || !t.closest('.inline-edit-block')) return;
    if (t.matches('textarea.inline-edit-text')) open.draft = t.value;
    else if (t.matches('input[data-edit-day]')) open.dueDraft = t.value;
  });
}

export function keepEditorFocus(repaintFn) {
  const before = currentBlock()?.querySelector('textarea.inline-edit-text');
  const had = !!before && document.activeElement === before;
  const start = had ? before.selectionStart : 0;
  const end = had ? before.selectionEnd : 0;
  const out = repaintFn();
  if (had) {
    const after = currentBlock()?.querySelector('textarea.inline-edit-text');
    if (after && after !== document.activeElement && !after.disabled) {
      after.focus();
      try {
        after.setSelectionRange(start, end);
      } catch {
        // a field that refuses a selection keeps the focus alone
      }
    }
  }
  return out;
}

export function editorOnScreen() {
  if (currentBlock()) return true;
  // Every request box on screen counts (the Overview's and the Queue page's):
  // a redraw under one would take his caret and his words.
  for (const box of document.querySelectorAll('#view form[data-queue-composer] .queue-composer-text')) {
    if ((typeof box.value === 'string' && box.value !== '') || document.activeElement === box) return true;
  }
  return false;
}
