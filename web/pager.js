// Pages for a list that is never cut short: every row is drawn on some page,
// all pages are in the document at once, and the total is always stated.

import { esc } from './lib.js';

export const PAGE_SIZE = 5;

function whole(v) {
  const n = typeof v === 'number' ? v : Number.NaN;
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

function sizeOf(size) {
  const s = Math.max(0, whole(size));
  return s === 0 ? PAGE_SIZE : s;
}

export function pageCount(total, size = PAGE_SIZE) {
  const t = Math.max(0, whole(total));
  return Math.max(1, Math.ceil(t / sizeOf(size)));
}

export function clampPage(page, pages) {
  const last = Math.max(1, whole(pages)) - 1;
  return Math.min(Math.max(0, whole(page)), last);
}

export function chunk(rows, size = PAGE_SIZE) {
  const list = Array.isArray(rows) ? rows : [];
  const s = sizeOf(size);
  const out = [];
  for (let i = 0; i < list.length; i += s) out.push(list.slice(i, i + s));
  return out;
}

export function pagerHTML(page, pages, total, noun) {
  const n = Math.max(0, whole(total));
  const count = Math.max(1, whole(pages));
  const at = clampPage(page, count);
  const totalHTML = `<span class="pager-total"><b>${n}</b> ${esc(noun)}${n === 1 ? '' : 's'}</span>`;
  if (count <= 1) return `<div class="pager">${totalHTML}</div>`;
  return `<div class="pager">`
    + `<button type="button" data-pager="prev" aria-label="previous page"${at === 0 ? ' disabled' : ''}>‹</button>`
    + `<span class="pager-pos"><span data-pager-pos>${at + 1}</span> / ${count}</span>`
    + `<button type="button" data-pager="next" aria-label="next page"${at === count - 1 ? ' disabled' : ''}>›</button>`
    + totalHTML
    + `</div>`;
}

export function pagesHTML(pageBodies, page) {
  const bodies = Array.isArray(pageBodies) ? pageBodies : [];
  return bodies.map((body, i) => `<div class="pager-page" data-page="${i}"${i === page ? '' : ' hidden'}>${body}</div>`).join('');
}

function typingIn(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

export function wirePager(host, keyTarget, onPage) {
  if (!host || host.hasAttribute('data-pager-wired')) return;
  host.setAttribute('data-pager-wired', '1');
  const pages = Array.from(host.querySelectorAll('.pager-page'));
  if (pages.length <= 1) return;
  let current = pages.findIndex((p) => !p.hidden);
  if (current < 0) current = 0;
  const prev = host.querySelector('[data-pager="prev"]');
  const next = host.querySelector('[data-pager="next"]');
  const pos = host.querySelector('[data-pager-pos]');

  const turnTo = (n) => {
    const target = clampPage(n, pages.length);
    if (target === current) return;
    current = target;
    pages.forEach((p, i) => { p.hidden = i !== target; });
    if (pos) pos.textContent = String(target + 1);
    if (prev) prev.disabled = target === 0;
    if (next) next.disabled = target === pages.length - 1;
    if (typeof onPage === 'function') onPage(target);
  };

  if (prev) prev.addEventListener('click', () => turnTo(current - 1));
  if (next) next.addEventListener('click', () => turnTo(current + 1));
  if (keyTarget) {
    keyTarget.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      if (typingIn(e.target)) return;
      e.preventDefault();
      turnTo(current + (e.key === 'ArrowRight' ? 1 : -1));
    });
  }
}
