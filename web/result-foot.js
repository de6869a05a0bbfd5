// The foot of a reply: the turn's links as chips, each saying what the turn
// did or named and where a click goes. A click only navigates; nothing
// behind a chip writes anything.

import { invoke, esc, toast } from './lib.js';
import { openLocal } from './open-local.js';
import { showStoreListing } from './store-links.js';
import { fileTypeOf, fileTypeStyle, opensInDrawer, viewablePathOf } from './file-types.js';

const str = (v) => (typeof v === 'string' ? v : '');

// The home folder: a reply names a page from it ("~/site/x.html") while the
// turn's own links give the full path, and both are one page. It is asked
// once, and her page waits for the answer before it draws a reply; without
// an answer only the usual homes are known. The module never waits for it
// as it loads: a module still waiting at its top level when its page is
// reloaded makes WebKit's module loader spin for good.
let home = '';
let homeAsked = null;

export function readHomeFolder() {
  if (!homeAsked) homeAsked = invoke('home_folder').then((h) => { home = str(h).replace(/\/+$/, ''); }, () => {});
  return homeAsked;
}

export const KNOWN_KINDS = ['project', 'dispatch', 'queue', 'action-item', 'decision', 'qa', 'html', 'file', 'task', 'storage', 'app', 'vapp', 'web', 'store'];

const PREVIEW_EXT = /\.(html?|png|jpe?g|gif|webp|avif|svg|mp4|m4v|mov|webm)$/i;

// "~/", the home folder's own path, and "/home/<name>/" or "/Users/<name>/",
// all read as the home folder.
function samePath(a, b) {
  const norm = (p) => {
    const s = str(p);
    if (home && s.startsWith(home + '/')) return 'HOME/' + s.slice(home.length + 1);
    return s.replace(/^~\//, 'HOME/').replace(/^\/(?:home|Users)\/[^/]+\//, 'HOME/');
  };
  return norm(a) === norm(b);
}

// Each line of the text that stands outside fenced blocks.
function eachOpenLine(text, fn) {
  let fenced = false;
  for (const line of str(text).split('\n')) {
    if (/^\s*```/.test(line)) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) fn(line);
  }
}

// Full paths in inline code outside fenced blocks, in order.
function inlineCodePaths(text) {
  const out = [];
  eachOpenLine(text, (line) => {
    const pieces = line.split('`');
    for (let i = 1; i < pieces.length; i += 2) {
      const p = viewablePathOf(pieces[i]);
      if (p && !out.includes(p)) out.push(p);
    }
  });
  return out;
}

function addressesOf(text) {
  const out = [];
  const cut = (a) => a.replace(/[.,:;!?]+$/, '');
  eachOpenLine(text, (line) => {
    line.split('`').forEach((piece, i) => {
      if (i % 2 === 1) {
        const p = cut(piece.trim());
        if (/^https?:\/\/\S{3,}$/.test(p)) out.push(p);
        else if (/^(localhost|127\.0\.0\.1):\d+\S*$/.test(p)) out.push(`http://${p}`);
      } else {
        for (const m of piece.matchAll(/(?:https?:\/\/)?(?:localhost|127\.0\.0\.1)(?::\d+)?[^\s)<>"']*/g)) {
          const a = cut(m[0]);
          if (/^https?:\/\//.test(a)) out.push(a);
          else if (/:\d+/.test(a)) out.push(`http://${a}`);
        }
      }
    });
  });
  return out;
}

const webKey = (a) => {
  const m = /^(https?:\/\/)([^/?#]*)(.*)$/.exec(a);
  return m ? `${m[1]}${m[2].toLowerCase()}${m[3]}`.replace(/\/$/, '') : a;
};

// The links a reply shows, in order: the core's list with the page's own rules.
export function shownLinks(turn) {
  const t = turn && typeof turn === 'object' ? turn : {};
  const missing = Array.isArray(t.missing) ? t.missing.map(str) : [];
  let links = (Array.isArray(t.links) ? t.links : []).filter((l) => l && KNOWN_KINDS.includes(l.kind));
  if (links.some((l) => l.kind === 'project' || l.kind === 'dispatch')) links = links.filter((l) => l.tool_id !== 'app-queue');
  links = links.filter((l) => !((l.kind === 'html' || l.kind === 'file') && missing.some((m) => samePath(m, l.target))));
  for (const path of inlineCodePaths(t.text)) {
    if (missing.some((m) => samePath(m, path))) continue;
    if (links.some((l) => (l.kind === 'html' || l.kind === 'file') && samePath(l.target, path))) continue;
    const name = path.split('/').pop();
    links.push(/\.html?$/i.test(path) ? { kind: 'html', label: name, target: path } : { kind: 'file', label: name, target: path, verb: fileTypeOf(path).label });
  }
  for (const address of addressesOf(t.text)) {
    if (links.some((l) => l.kind === 'web' && webKey(l.target) === webKey(address))) continue;
    links.push({ kind: 'web', label: address.replace(/^https?:\/\//, '').replace(/\/$/, ''), target: address });
  }
  const seenPages = [];
  return links.filter((l) => {
    if (l.kind !== 'html') return true;
    if (seenPages.some((p) => samePath(p, l.target))) return false;
    seenPages.push(l.target);
    return true;
  });
}

export function isPreview(link) {
  if ((link.kind === 'html' || link.kind === 'file') && PREVIEW_EXT.test(str(link.target)) && link.verb !== 'report') return true;
  return (link.kind === 'app' || link.kind === 'vapp') && str(link.target) !== '';
}

function chipWords(l) {
  switch (l.kind) {
    case 'project': return [str(l.target) ? `sent to ${l.target}` : 'sent to a project', 'Queue'];
    case 'dispatch': return ['dispatched', 'Queue'];
    case 'queue': return ['added to the Queue', 'Queue'];
    case 'action-item': return ['Action Item', 'Action Items'];
    case 'decision': return ['Decision', 'Decisions'];
    case 'qa': return ['to test', 'Action Items'];
    case 'html': return ['visual', 'view'];
    case 'file': return [str(l.verb) || 'file', opensInDrawer(l.target) ? 'view' : 'open'];
    case 'task': return [str(l.label) && l.label !== 'the task' ? 'finished' : 'finished work', 'open'];
    case 'storage': return ['disk', 'Free up space'];
    case 'app': return ['app', 'open'];
    case 'vapp': return ['app package', 'install'];
    case 'web': return ['site', 'view'];
    case 'store': return ['in Tamlix', 'App Store'];
    default: return ['', ''];
  }
}

function chipLabel(l) {
  if ((l.kind === 'task' && l.label === 'the task') || l.kind === 'storage') return '';
  if (l.kind === 'html') {
    const words = str(l.label).replace(/\.html?$/i, '').replace(/[-_]+/g, ' ').trim();
    return words || str(l.label);
  }
  return str(l.label);
}

function hoverOf(l) {
  const target = str(l.target);
  if (target && (l.kind === 'html' || l.kind === 'web' || l.kind === 'dispatch' || (l.kind === 'file' && l.verb !== 'report'))) return target;
  return str(l.label);
}

export function chipHTML(l, index) {
  const [first, go] = chipWords(l);
  const label = chipLabel(l);
  // A file's chip takes its type's colour, as the file does everywhere else.
  const file = (l.kind === 'html' || l.kind === 'file') && str(l.target) !== '';
  const cls = file ? 'chip result-chip ft' : 'chip result-chip';
  const style = file ? ` style="${esc(fileTypeStyle(l.target))}"` : '';
  return (
    `<button type="button" class="${cls}"${style} data-link="${index}" data-kind="${esc(l.kind)}" title="${esc(hoverOf(l))}">` +
    `<span class="chip-what">${esc(first)}</span>${label ? ` <span class="chip-label">${esc(label)}</span>` : ''}` +
    ` <span class="chip-go">${esc(go)} →</span></button>`
  );
}

export function resultFootHTML(turn) {
  const chips = shownLinks(turn)
    .map((l, i) => ({ l, i }))
    .filter(({ l }) => !isPreview(l));
  if (!chips.length) return '';
  return `<div class="result-foot">${chips.map(({ l, i }) => chipHTML(l, i)).join('')}</div>`;
}

const ROUTES = {
  project: '#/queue', dispatch: '#/queue', queue: '#/queue', decision: '#/overview/decisions',
  'action-item': '#/overview/action-items', qa: '#/overview/qa', storage: '#/settings/storage',
};

async function goRoute(route, popup) {
  if (popup) await invoke('open_main_route', { route });
  else location.hash = route;
}

async function openPage(path, popup) {
  const route = `#/dovrin/preview/${encodeURIComponent(path)}`;
  await goRoute(route, popup);
}

// Follows one link; a failure says so.
export async function followLink(l, { popup = false } = {}) {
  try {
    // The App Store comes forward in the main window, on the app's install
    // sheet when the link names one.
    if (l.kind === 'store') return await invoke('zorv_store_open', { id: str(l.target) || null });
    if (ROUTES[l.kind]) return await goRoute(ROUTES[l.kind], popup);
    switch (l.kind) {
      case 'task':
        return await goRoute(`#/task/${encodeURIComponent(str(l.target))}`, popup);
      case 'html':
        return await openPage(str(l.target), popup);
      case 'file':
        return await openLocal(str(l.target), { openPage: (p) => openPage(p, popup) });
      case 'app':
        return await invoke('apps_open', { id: str(l.target) });
      case 'vapp':
        return await invoke('apps_show_file', { path: str(l.target) });
      case 'web':
        // A share link from the main window shows the app on the App Store page.
        if (!popup && (await showStoreListing(str(l.target)))) return null;
        return await invoke('app_card_open', { url: str(l.target) });
      default:
        return null;
    }
  } catch (err) {
    toast(`couldn't open that: ${typeof err === 'string' ? err : (err && err.message) || err}`);
    return null;
  }
}

export function wireResultFoot(root, turn, options = {}) {
  if (!root || root.hasAttribute('data-foot-wired')) return;
  root.setAttribute('data-foot-wired', '');
  const links = shownLinks(turn);
  root.addEventListener('click', (e) => {
    const chip = e.target.closest('[data-link]');
    if (!chip || !root.contains(chip)) return;
    const link = links[Number(chip.getAttribute('data-link'))];
    if (link) followLink(link, options);
  });
}
