// The page's half of the core's page watch. The core runs the probe on each of
// its passes and judges the page by the answers: one at once, one when the
// next frame is drawn. It also runs the relayer to make a page draw every
// layer again after its graphics process stuck. No timer or frame loop of its
// own: one animation frame per probe, so an idle window stays idle.
import { invoke } from './lib.js';

let relayering = false;

function reply(answer) {
  // The core judges the page by the answers that arrive; a lost one is just lost.
  invoke('page_watch_reply', { reply: answer }).catch(() => {});
}

// Screens that always draw something; any other may rightly be empty.
function alwaysDraws(fragment) {
  const route = fragment.split('?')[0];
  return route === '' || route === '#' || route === '#/' || route === '#/overview' || route === '#/morning'
    || route === '#/dovrin' || route.startsWith('#/setup');
}

function isBlank() {
  if (location.pathname.endsWith('popup.html')) {
    return !document.body || document.body.children.length === 0;
  }
  const pane = document.getElementById('view');
  if (!pane) return true;
  if (!alwaysDraws(location.hash)) return false;
  return pane.children.length === 0 && pane.textContent.trim() === '';
}

function probe() {
  const hidden = document.visibilityState !== 'visible';
  reply({ frame: false, hidden, blank: isBlank(), route: location.hash });
  // A hidden page draws no frames, so it answers once.
  if (!hidden) requestAnimationFrame(() => reply({ frame: true, hidden: false, blank: false }));
}

// A change nobody can see that makes the engine paint the page's layers anew.
function repaint() {
  const root = document.documentElement;
  root.style.opacity = '0.999';
  requestAnimationFrame(() => requestAnimationFrame(() => root.style.removeProperty('opacity')));
}

function relayerNow() {
  const scrolled = [];
  for (const el of document.querySelectorAll('*')) {
    if (el.scrollTop !== 0 || el.scrollLeft !== 0) scrolled.push([el, el.scrollTop, el.scrollLeft]);
  }
  const windowX = window.scrollX;
  const windowY = window.scrollY;
  const focused = document.activeElement;
  let selection = null;
  try {
    if (focused && typeof focused.selectionStart === 'number') {
      selection = [focused.selectionStart, focused.selectionEnd, focused.selectionDirection];
    }
  } catch {
    selection = null;
  }

  // Taking the body out of the layout and back makes every layer again.
  const body = document.body;
  const display = body.style.display;
  body.style.display = 'none';
  void body.offsetHeight;
  body.style.display = display;
  void body.offsetHeight;

  for (const [el, top, left] of scrolled) {
    el.scrollTop = top;
    el.scrollLeft = left;
  }
  window.scrollTo(windowX, windowY);

  if (focused && focused !== body && focused.isConnected && document.activeElement !== focused) {
    try {
      focused.focus({ preventScroll: true });
      if (selection) focused.setSelectionRange(selection[0], selection[1], selection[2] || 'none');
    } catch {
      // the caret stays where the engine put it
    }
  }
  repaint();
}

function relayer() {
  if (relayering || !document.body) return;
  relayering = true;
  requestAnimationFrame(() => {
    try {
      relayerNow();
    } finally {
      relayering = false;
    }
  });
}

if (typeof window !== 'undefined') {
  window.__zorvPageProbe = probe;
  window.__zorvPageRepaint = repaint;
  window.__zorvPageRelayer = relayer;
}
