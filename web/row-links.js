// The two-way link between an Action Item and its queue row. The row is
// found by its `todo` field, which is the item's own id, so the page never
// has to work out HQ's queue key.

import { esc } from './lib.js';

let wired = false;

export function queueRowLinkHTML(item) {
  if (!item || !item.queue_key || !item.id) return '';
  return `<a class="row-link" href="#/queue" data-goto-queue-row="${esc(item.id)}" title="${esc(`its queue row (${item.queue_key})`)}">queue row →</a>`;
}

export function actionItemLinkHTML(q) {
  if (!q || !q.todo) return '';
  return `<a class="row-link" href="#/overview/action-items/${esc(encodeURIComponent(String(q.todo)))}" data-goto-action-item="${esc(q.todo)}" title="${esc(`its Action Item (${q.todo})`)}">action item →</a>`;
}

export function todoAttr(q) {
  return q && q.todo ? ` data-todo="${esc(q.todo)}"` : '';
}

export function focusWhenPresent(selector, options = {}) {
  const wait = options.wait ?? 250;
  const every = options.every ?? 120;
  const giveUp = options.giveUp ?? 5000;
  const cls = options.cls ?? 'arrived';
  const hold = options.hold ?? 1700;
  const started = Date.now();
  const look = () => {
    let el = null;
    try {
      el = document.querySelector(selector);
    } catch {
      return; // a selector that cannot match anything
    }
    if (el) {
      el.scrollIntoView({ block: 'center' });
      el.classList.remove(cls);
      void el.offsetWidth; // restart the highlight
      el.classList.add(cls);
      setTimeout(() => el.classList.remove(cls), hold);
      return;
    }
    if (Date.now() - started + every <= giveUp) setTimeout(look, every);
  };
  setTimeout(look, wait);
}

function cleanId(v) {
  return String(v ?? '').replace(/["\\]/g, '');
}

export function wireRowLinks() {
  if (wired) return;
  wired = true;
  document.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    const toRow = target.closest('[data-goto-queue-row]');
    if (toRow) {
      e.preventDefault();
      const id = cleanId(toRow.getAttribute('data-goto-queue-row'));
      location.hash = '#/queue';
      focusWhenPresent(`.qrow[data-todo="${id}"]`);
      return;
    }
    const toItem = target.closest('[data-goto-action-item]');
    if (toItem) {
      e.preventDefault();
      const id = cleanId(toItem.getAttribute('data-goto-action-item'));
      location.hash = `#/overview/action-items/${encodeURIComponent(id)}`;
    }
  });
}
