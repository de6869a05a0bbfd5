// The project chip: a project tag as written on a Decision, a queue row, an
// Action Item or a feed row, drawn as the project the owner knows, linked to
// its page when the registry knows it.

import { esc } from './lib.js';
import { Store, projectRows, pathKey } from './store.js';

const text = (v) => (typeof v === 'string' ? v : '');
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function bare(tag) {
  return text(tag).replace(/`/g, '').trim();
}

// The registry row the index entry stands for, so the chip's name and link
// are those of the Projects screen (the owner's rename first).
function rowOf(entry) {
  const slug = bare(entry.slug);
  const folder = pathKey(entry.path);
  const rows = projectRows();
  return rows.find((r) => slug && bare(r.slug) === slug)
    || rows.find((r) => folder && pathKey(r.path) === folder)
    || null;
}

export function projectLabel(tag) {
  const name = bare(tag);
  if (!name) return null;
  const index = isObject(Store.projectIndex) ? Store.projectIndex : null;
  if (name === text(index && index.hq_slug || 'hq')) return { name: 'Dovrin', href: null };
  const slugs = index && isObject(index.slugs) ? index.slugs : null;
  const entry = slugs && Object.hasOwn(slugs, name) && isObject(slugs[name]) ? slugs[name] : null;
  if (!entry) return { name, href: null };
  const row = rowOf(entry);
  const key = row ? row.key : text(entry.key);
  const shown = (row && row.name) || text(entry.name) || name;
  return { name: shown, href: key ? `#/projects/${encodeURIComponent(key)}` : null };
}

export function projectChipHTML(tag, { link = true } = {}) {
  const label = projectLabel(tag);
  if (!label) return '';
  if (link && label.href) {
    return `<a class="tag ptag" href="${esc(label.href)}" title="${esc(`project: ${label.name}`)}">${esc(label.name)}</a>`;
  }
  return `<span class="tag ptag">${esc(label.name)}</span>`;
}
