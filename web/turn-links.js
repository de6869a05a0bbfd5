// A web link inside a turn's own text opens beside the conversation, never
// in this window: the click is taken before the shell's and the opener's
// link scripts see it.

import { invoke, toast } from './lib.js';
import { showStoreListing } from './store-links.js';

function onClick(e) {
  const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
  if (!a || !a.closest('.turn-text')) return;
  const href = a.getAttribute('href') || '';
  if (!/^https?:\/\//i.test(href)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  // An App Store share link shows that app on the App Store page instead.
  showStoreListing(href).then((shown) => (shown ? null : invoke('app_card_open', { url: href })))
    .catch((err) => toast(`couldn't open that: ${typeof err === 'string' ? err : (err && err.message) || err}`));
}

let started = false;

// Listens once for the whole window, in the capture phase.
export function startTurnLinks() {
  if (started) return;
  started = true;
  document.addEventListener('click', onClick, true);
}

if (typeof document !== 'undefined') startTurnLinks();
