// The first-day tour of an employee copy: the welcome package's setup cards
// one at a time, then signing in to Viviro, then the package itself in the
// browser drawer.

import { invoke, toast } from './lib.js';
import { optional } from './optional.js';
import { loadAll } from './store.js';
import { addSheetOnce } from './splash.js';

export const WELCOME_FADE_MS = 380;
export const NEXT_FOCUS_MS = 50;
export const NO_PACKAGE = 'This copy of Tamlix has no welcome package.';
export const DRAWER_EVENT = 'tamlix:open-in-drawer-when-shown';

const SHEET = 'welcome-tour.css';
const NEXT = 'Next \u2192';
const NEXT_SIGN_IN = 'Next: sign in \u2192';

let running = null;

// The tour is due at launch for a copy with a package and no finished tour.
export function tourDue(state) {
  return !!(state && state.employee === true && typeof state.page === 'string' && state.page && !state.done);
}

// The deck's own sheet with its dark look made unconditional, then the
// window's rules.
export function deckSheet(css, bodyType = {}) {
  const dark = String(css || '').replace(/:host\[data-theme=(?:"dark"|'dark'|dark)\]/g, ':host');
  const family = bodyType.fontFamily || 'system-ui, sans-serif';
  const size = bodyType.fontSize || '14px';
  const line = bodyType.lineHeight || 'normal';
  return `${dark}\n:host{font-family:${family};font-size:${size};line-height:${line}}\n.deck.live{margin:0}\n.deck-hint{display:none}\n`;
}

// Card links open outside, and only these.
export function externalLink(href) {
  return typeof href === 'string' && /^(https:\/\/|mailto:)/i.test(href);
}

// The address the deck may keep on a link; anything else becomes "#".
export function safeHref(href) {
  const compact = String(href || '').replace(/[\u0000-\u0020\u007f]/g, '').toLowerCase();
  return /^(https?:|mailto:)/.test(compact);
}

export function clampStep(index, count) {
  if (!(count > 0)) return 0;
  const i = Number.isFinite(index) ? Math.trunc(index) : 0;
  return Math.min(Math.max(i, 0), count - 1);
}

// Rail items carry their card's number, counted from 1 (or from 0 when a
// rail starts there); the card index each one leads to.
export function railTargets(values) {
  const numbers = values.map((v) => Number.parseInt(v, 10));
  const valid = numbers.filter((n) => Number.isFinite(n));
  const base = valid.length && Math.min(...valid) === 0 ? 0 : 1;
  return numbers.map((n, i) => (Number.isFinite(n) ? n - base : i));
}

const BLOCKED = new Set(['script', 'style', 'iframe', 'object', 'embed', 'template', 'link', 'meta', 'base', 'frame',
  'frameset', 'form', 'input', 'textarea', 'select', 'foreignobject', 'use', 'animate', 'set', 'image', 'audio', 'video']);

// A second look over the core's cleaned markup before it enters the window:
// nothing active, links only to the web or mail.
export function scrubDeck(root) {
  for (const el of [...root.querySelectorAll('*')]) {
    if (BLOCKED.has(el.localName.toLowerCase())) {
      el.remove();
      continue;
    }
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on') || name === 'style' || name === 'srcdoc' || name === 'formaction' || name === 'srcset'
        || name === 'xlink:href' || name === 'action') {
        el.removeAttribute(attr.name);
      } else if (name === 'href' && !safeHref(attr.value)) {
        el.setAttribute(attr.name, '#');
      } else if (name === 'src' && !/^(https?:|data:image\/(png|jpe?g|gif|webp|avif))/i.test(attr.value.trim())) {
        el.removeAttribute(attr.name);
      }
    }
  }
}

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

function applySheet(shadow, css) {
  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
    shadow.adoptedStyleSheets = [sheet];
    return;
  } catch {
    // no constructable sheets: a style element under the page's own nonce
  }
  const style = document.createElement('style');
  const nonced = document.querySelector('style[nonce]');
  if (nonced && nonced.nonce) style.nonce = nonced.nonce;
  style.textContent = css;
  shadow.append(style);
}

// Puts the deck into a shadow root on `host`; the section, or null when
// nothing with a card came through.
function mountDeck(host, deck) {
  const shadow = host.attachShadow({ mode: 'open' });
  const b = getComputedStyle(document.body);
  applySheet(shadow, deckSheet(deck.css, { fontFamily: b.fontFamily, fontSize: b.fontSize, lineHeight: b.lineHeight }));
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${String(deck.html || '')}`, 'text/html');
  scrubDeck(doc.body);
  shadow.append(...doc.body.childNodes);
  const section = shadow.querySelector('section');
  if (!section || !section.querySelector('article')) return null;
  shadow.addEventListener('click', (event) => {
    const link = event.composedPath().find((n) => n instanceof Element && n.localName === 'a');
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute('href');
    if (externalLink(href)) invoke('opener|open_url', { url: href }).catch(() => {});
  });
  return { shadow, section };
}

// The page's own deck conventions: articles are the cards, [data-go] the
// numbered rail, .deck-prev and .deck-next the buttons, .deck-count b the number.
function wireDeck(shadow, section, onSignIn) {
  const cards = [...section.querySelectorAll('article')];
  const rail = [...section.querySelectorAll('[data-go]')];
  const targets = railTargets(rail.map((r) => r.getAttribute('data-go')));
  const prevs = [...shadow.querySelectorAll('.deck-prev')];
  const nexts = [...shadow.querySelectorAll('.deck-next')];
  const counts = [...shadow.querySelectorAll('.deck-count b')];
  let index = 0;

  section.classList.add('live');
  section.classList.remove('stack');

  const go = (i) => {
    index = clampStep(i, cards.length);
    section.style.setProperty('--n', String(rail.length || cards.length));
    section.style.setProperty('--p', String((index + 1) / cards.length));
    cards.forEach((card, n) => {
      card.classList.toggle('on', n === index);
      card.classList.toggle('past', n < index);
      card.inert = n !== index;
    });
    rail.forEach((item, n) => {
      item.classList.toggle('on', targets[n] === index);
      item.classList.toggle('done', targets[n] < index);
      item.setAttribute('aria-current', targets[n] === index ? 'step' : 'false');
    });
    for (const c of counts) c.textContent = String(index + 1);
    for (const b of nexts) b.textContent = index === cards.length - 1 ? NEXT_SIGN_IN : NEXT;
    for (const b of prevs) b.disabled = index === 0;
  };
  const next = () => (index >= cards.length - 1 ? onSignIn() : go(index + 1));

  for (const b of prevs) b.addEventListener('click', (e) => { e.preventDefault(); go(index - 1); });
  for (const b of nexts) b.addEventListener('click', (e) => { e.preventDefault(); next(); });
  rail.forEach((item, n) => item.addEventListener('click', (e) => { e.preventDefault(); go(targets[n]); }));
  go(0);
  return {
    go,
    next,
    prev: () => go(index - 1),
    focusNext: () => setTimeout(() => { if (nexts[0]) nexts[0].focus(); }, NEXT_FOCUS_MS),
  };
}

function viviroRow(snapshot) {
  const list = snapshot && snapshot.providers;
  if (Array.isArray(list)) return list.find((p) => p && (p.id === 'viviro' || p.provider === 'viviro')) || null;
  if (list && typeof list === 'object') return list.viviro || null;
  return null;
}

function onlyViviro(snapshot) {
  if (!snapshot || typeof snapshot !== 'object') return snapshot;
  const list = snapshot.providers;
  if (Array.isArray(list)) return { ...snapshot, providers: list.filter((p) => p && (p.id === 'viviro' || p.provider === 'viviro')) };
  if (list && typeof list === 'object') return { ...snapshot, providers: list.viviro ? { viviro: list.viviro } : {} };
  return snapshot;
}

async function signInStep(stage, { hasDeck, onBack, onFinish }) {
  stage.replaceChildren();
  const box = el('div', 'welcome-signin');
  box.append(el('div', 'welcome-kicker', 'Last step \u00B7 Sign in'), el('h2', 'welcome-title', 'Sign in to Viviro with your company account'));
  const panel = el('div', 'welcome-brain');
  const later = el('p', 'welcome-later', 'You can sign in to Viviro later in Settings.');
  const personal = el('div', 'welcome-personal');
  personal.hidden = true;
  personal.append(el('p', '', 'That is a personal plan, not the company\u2019s. Sign in again with your work email:'));
  const again = el('button', 'welcome-work', 'Sign in with your work email');
  again.type = 'button';
  again.setAttribute('data-auth-action', 'signin');
  again.setAttribute('data-provider', 'viviro');
  personal.append(again);
  const actions = el('div', 'welcome-actions');
  if (hasDeck) {
    const back = el('button', 'welcome-back', '\u2190 Back to the steps');
    back.type = 'button';
    back.addEventListener('click', onBack);
    actions.append(back);
  }
  const open = el('button', 'welcome-open', 'Open the welcome package \u2192');
  open.type = 'button';
  open.addEventListener('click', onFinish);
  actions.append(open);
  box.append(panel, personal, later, actions);
  stage.append(box);

  const show = (snapshot) => {
    const row = viviroRow(snapshot);
    later.hidden = !!(row && row.signedIn === true);
    personal.hidden = !(row && row.signedIn === true && row.plan === 'personal');
  };
  const auth = await optional('auth');
  if (auth && typeof auth.mountAuthView === 'function' && typeof auth.providerListHTML === 'function') {
    try {
      auth.mountAuthView(panel, (snapshot) => {
        show(snapshot);
        return auth.providerListHTML(onlyViviro(snapshot));
      });
    } catch { /* the panel is simply absent */ }
  }
  setTimeout(() => open.focus(), NEXT_FOCUS_MS);
}

async function pathExists(path) {
  try {
    return (await invoke('path_exists', { path })) === true;
  } catch {
    return false;
  }
}

// After the tour: the record, a new HQ where the settings name one that is
// not there yet, the walkthrough marked finished when it would still open,
// then the package in the drawer and the assistant's page.
async function afterTour(state) {
  try { await invoke('welcome_done'); } catch { /* replayed next launch */ }
  let root = '';
  try {
    const settings = await invoke('get_settings');
    root = settings && typeof settings.hq_root === 'string' ? settings.hq_root.trim() : '';
  } catch { root = ''; }
  let exists = root ? await pathExists(root) : false;
  if (root && !exists) {
    try {
      await invoke('setup_seed', { path: root });
      exists = await pathExists(root);
      await loadAll();
    } catch { /* the walkthrough's home step can make it later */ }
  }
  try {
    const launch = await invoke('setup_state');
    if (launch && launch.opensOnLaunch === true && exists) await invoke('setup_finish');
  } catch { /* the walkthrough stays due */ }
  window.dispatchEvent(new CustomEvent(DRAWER_EVENT, { detail: { url: state.page } }));
  location.hash = '#/dovrin';
}

function runTour(state) {
  if (running) return running;
  running = (async () => {
    addSheetOnce(SHEET);
    const overlay = el('div', 'welcome-tour');
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    overlay.setAttribute('aria-label', 'Welcome to Tamlix');
    const top = el('div', 'welcome-top');
    top.append(el('span', 'welcome-word', 'Tamlix'), el('span', 'welcome-sub', 'Your first-day setup'));
    const stage = el('div', 'welcome-stage');
    overlay.append(top, stage);
    document.body.append(overlay);

    let deckHost = null;
    let deck = null;
    if (state.hasDeck === true) {
      try {
        const answer = await invoke('welcome_deck');
        if (answer && answer.steps > 0) {
          deckHost = el('div', 'welcome-deck');
          const mounted = mountDeck(deckHost, answer);
          if (!mounted) deckHost = null;
          else deck = { ...mounted };
        }
      } catch {
        deckHost = null;
      }
    }

    let done;
    const finished = new Promise((resolve) => { done = resolve; });
    let stepper = null;
    const finish = () => {
      overlay.style.transitionDuration = `${WELCOME_FADE_MS}ms`;
      overlay.classList.add('welcome-out');
      setTimeout(() => {
        overlay.remove();
        done();
      }, WELCOME_FADE_MS);
    };
    const toSignIn = () => signInStep(stage, {
      hasDeck: !!deckHost,
      onBack: () => { showDeck(); },
      onFinish: finish,
    });
    const showDeck = () => {
      stage.replaceChildren(deckHost);
      if (stepper) stepper.focusNext();
    };

    overlay.addEventListener('keydown', (event) => {
      if (!stepper || !deckHost || !deckHost.isConnected) return;
      if (event.metaKey || event.ctrlKey || event.altKey) return;
      if (event.key === 'ArrowRight') { event.preventDefault(); stepper.next(); }
      else if (event.key === 'ArrowLeft') { event.preventDefault(); stepper.prev(); }
    });

    if (deckHost) {
      stage.append(deckHost);
      stepper = wireDeck(deck.shadow, deck.section, toSignIn);
      stepper.focusNext();
    } else {
      await toSignIn();
    }
    await finished;
    await afterTour(state);
  })().finally(() => { running = null; });
  return running;
}

// At launch: the tour when it is due; resolves once it is over.
// `asked`, when given, is the state the start asked for ahead.
export async function maybeRunWelcomeTour(asked) {
  let state = null;
  try {
    state = await (asked || invoke('welcome_state'));
  } catch {
    return;
  }
  if (tourDue(state)) await runTour(state);
}

// From the command palette: the tour again, recorded again.
export async function replayWelcomeTour() {
  let state = null;
  try {
    state = await invoke('welcome_state');
  } catch {
    state = null;
  }
  if (!state || state.employee !== true || !state.page) {
    toast(NO_PACKAGE);
    return;
  }
  await runTour(state);
}
