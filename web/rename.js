// Renaming a project changes only this application's display of it: a local
// name under the project's registry path in the settings, plus one request
// line for the HQ librarian. REGISTRY.md, the folder, its path and the slug
// never change here.

import { invoke, toast, errText } from './lib.js';
import { Store, allProjectRows, saveSettings } from './store.js';

const ROOT_ID = 'renameRoot';
const PANEL_MARGIN = 8;
const MENU_MARGIN = 4;

// A refusal whose text reads the same through `${e}` and e.message.
class Refusal extends Error {
  toString() {
    return this.message;
  }
}


export function projectByPath(path) {
  if (path === undefined || path === null || path === '') return null;
  return allProjectRows().find((p) => p.path === path) ?? null;
}

export async function applyRename(p, rawName) {
  const name = String(rawName ?? '').trim();
  if (!p || !p.path) throw new Refusal('this row has no path to key a rename on');
  if (name === '') throw new Refusal("a name can't be empty");
  if (!Store.settings) throw new Refusal('settings are not loaded yet');
  const key = p.cellPath || p.path;
  const current = Store.settings.name_overrides;
  const overrides = current && typeof current === 'object' && !Array.isArray(current) ? { ...current } : {};
  if (name === p.registryName) {
    delete overrides[key];
    // A local name kept under the live path would still show; drop it too.
    if (p.path !== key) delete overrides[p.path];
  } else {
    await invoke('request_rename', {
      hqRoot: Store.settings.hq_root,
      path: key,
      oldName: p.registryName,
      newName: name,
    });
    overrides[key] = name;
  }
  await saveSettings({ ...Store.settings, name_overrides: overrides });
  window.dispatchEvent(new Event('tamlix:projects-changed'));
  return name;
}

function closeAll() {
  document.getElementById(ROOT_ID)?.remove();
}

function placeInside(el, anchor, margin) {
  // Measured as it will stand, since a fixed box shrinks to its content.
  el.style.position = 'fixed';
  el.style.left = '0px';
  el.style.top = '0px';
  const w = el.offsetWidth;
  const h = el.offsetHeight;
  const left = Math.max(margin, Math.min(anchor.x, window.innerWidth - w - margin));
  const top = Math.max(margin, Math.min(anchor.y, window.innerHeight - h - margin));
  el.style.left = `${left}px`;
  el.style.top = `${top}px`;
}

function hasAnchor(anchor) {
  return !!anchor && Number.isFinite(anchor.x) && Number.isFinite(anchor.y);
}

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'className') node.className = v;
    else if (k === 'text') node.textContent = v;
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c);
  return node;
}

export function openRenameEditor(p, { anchor = null, onDone } = {}) {
  closeAll();
  if (!p || !p.path) {
    toast("This project has no path, so it can't be renamed here.");
    return;
  }
  const shown = String(p.name ?? '');
  const backdrop = el('div', { id: ROOT_ID, className: 'rename-backdrop' });
  const input = el('input', {
    type: 'text',
    id: 'renameInput',
    spellcheck: 'false',
    autocomplete: 'off',
    autocorrect: 'off',
    autocapitalize: 'off',
  });
  input.value = shown;
  let note = 'Changes the name shown in Tamlix only, and asks the librarian to update the registry. '
    + `The folder, its path and the slug (${p.slug ? p.slug : '—'}) stay as they are.`;
  if (p.renamed) note += ` The registry still says “${p.registryName}”; renaming to that clears the local name.`;
  const cancel = el('button', { type: 'button', className: 'btn' }, ['Cancel']);
  const submit = el('button', { type: 'submit', className: 'btn accent' }, ['Rename']);
  const panel = el('form', { className: 'rename-panel overlay-surface', role: 'dialog', 'aria-label': `Rename ${shown}` }, [
    el('label', { for: 'renameInput', text: 'Rename' }),
    input,
    el('p', { className: 'dim rename-note', text: note }),
    el('div', { className: 'row rename-actions' }, [cancel, submit]),
  ]);
  backdrop.append(panel);
  document.body.append(backdrop);
  if (hasAnchor(anchor)) {
    panel.classList.add('anchored');
    placeInside(panel, anchor, PANEL_MARGIN);
  }

  const close = () => backdrop.remove();
  backdrop.addEventListener('mousedown', (e) => {
    if (e.target === backdrop) close();
  });
  backdrop.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  });
  cancel.addEventListener('click', close);
  panel.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (submit.disabled) return;
    const name = input.value.trim();
    if (name === shown.trim()) {
      close();
      return;
    }
    submit.disabled = true;
    try {
      const done = await applyRename(p, name);
      close();
      toast(done === p.registryName
        ? `Back to "${done}" — the registry's own name`
        : `Renamed to "${done}" here — queued for the librarian in RENAME-REQUESTS.md`);
      if (typeof onDone === 'function') onDone(done);
    } catch (err) {
      submit.disabled = false;
      toast(`Rename failed: ${errText(err)}`);
    }
  });
  input.focus();
  input.select();
}

export function openProjectMenu(p, anchor, { onOpen } = {}) {
  closeAll();
  if (!p) return;
  const backdrop = el('div', { id: ROOT_ID, className: 'rename-backdrop clear' });
  const openItem = el('button', { type: 'button', role: 'menuitem' }, ['Open']);
  const renameItem = el('button', { type: 'button', role: 'menuitem' }, ['Rename…']);
  if (!p.path) renameItem.disabled = true;
  const menu = el('div', { className: 'ctx-menu overlay-surface', role: 'menu', 'aria-label': String(p.name ?? '') }, [openItem, renameItem]);
  backdrop.append(menu);
  document.body.append(backdrop);
  if (hasAnchor(anchor)) placeInside(menu, anchor, MENU_MARGIN);

  const close = () => backdrop.remove();
  backdrop.addEventListener('mousedown', (e) => {
    if (e.target === backdrop) close();
  });
  backdrop.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (e.target === backdrop) close();
  });
  backdrop.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      const items = [openItem, renameItem].filter((b) => !b.disabled);
      const at = items.indexOf(document.activeElement);
      const next = items[(at + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length];
      if (next) {
        e.preventDefault();
        next.focus();
      }
    }
  });
  openItem.addEventListener('click', () => {
    close();
    if (typeof onOpen === 'function') onOpen();
  });
  renameItem.addEventListener('click', () => {
    if (renameItem.disabled) return;
    close();
    openRenameEditor(p, { anchor });
  });
  openItem.focus();
}
