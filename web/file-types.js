// One file-type map for every view: the label, the way a file is shown and
// its colour, looked up in shared/file-types.json (the program reads the same
// file). Only lookups live here; the map is edited in that file alone.

import map from './shared/file-types.json' with { type: 'json' };

export const FILE_TYPES = Array.isArray(map?.types) ? map.types : [];

const OTHER = Object.freeze({ type: 'other', label: 'file', view: 'none', dark: '#9aa0a6', light: '#5f6368', exts: [] });

// A later type that lists the same extension wins.
const BY_EXT = new Map();
for (const t of FILE_TYPES) for (const e of Array.isArray(t.exts) ? t.exts : []) BY_EXT.set(String(e), t);

export function extOf(path) {
  const name = String(path ?? '').split(/[\\/]/).pop();
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function fileTypeOf(path) {
  const found = BY_EXT.get(extOf(path));
  if (found) return found;
  return FILE_TYPES.find((t) => t.type === 'other') || OTHER;
}

export function opensInDrawer(path) {
  return fileTypeOf(path).view !== 'none';
}

export function fileTypeStyle(path) {
  const t = fileTypeOf(path);
  return `--ft:${t.dark};--ft-l:${t.light}`;
}

// A full path ("/…" or "~/…", no blanks, backticks, angle brackets or quotes,
// ending in a name with an extension) that the drawer can open, else null.
export function viewablePathOf(text) {
  const p = String(text ?? '').trim();
  if (!(p.startsWith('/') || p.startsWith('~/'))) return null;
  if (/[\s`<>"]/.test(p)) return null;
  if (!/[^/\\]\.[A-Za-z0-9]+$/.test(p)) return null;
  return opensInDrawer(p) ? p : null;
}
