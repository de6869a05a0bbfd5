// The window's shortcuts, dictation's double-tap from its three sources, and
// the keyboard hand-back when a field takes the focus.

import { invoke, toast, routeParts, errText } from '../lib.js';
import { loadAll } from '../store.js';
import { optional, callOptional, callLoaded } from '../optional.js';
import { shortcutFor, storeFrameAction, shouldClaim } from './keys.js';
import { openQuickOpen, closeQuickOpen, quickOpenShowing } from './quick-open.js';
import { route } from './router.js';

function firstPart() {
  return routeParts(location.hash)[0];
}

export async function goToDovrinAndFocus() {
  try { await invoke('page_take_keyboard'); } catch { /* the page keeps what it has */ }
  if (firstPart() === 'dovrin') await callOptional('screens/dovrin', 'focusDovrinComposer');
  else location.hash = '#/dovrin';
}

export async function reloadAll() {
  toast('Reloading\u2026');
  try { await loadAll(); } catch { /* the store keeps its last good values */ }
  await callOptional('presence', 'refreshPresence');
  await route({ keepScroll: true });
  toast('Reloaded');
}

// Dictation's double-tap: to the popup, unless her page is on view or a take
// this window started still runs.
export async function controlControl() {
  const onHerPage = firstPart() === 'dovrin';
  if (!onHerPage) await callOptional('voice', 'settleStaleTake');
  const target = await callOptional('voice', 'controlControlTarget', [{ onHerPage }], onHerPage ? 'page' : 'popup');
  if (target === 'popup') {
    try {
      await invoke('dovrin_summon_voice');
    } catch (err) {
      toast(errText(err));
    }
    return;
  }
  await goToDovrinAndFocus();
  await callOptional('voice', 'toggleListening');
}

export function wireShortcuts({ onCoreEvent }) {
  window.addEventListener('keydown', (e) => {
    const hit = shortcutFor(e);
    if (!hit) return;
    e.preventDefault();
    if (hit.go) location.hash = hit.go;
    else if (hit.action === 'quick-open') openQuickOpen();
    else if (hit.action === 'dovrin') goToDovrinAndFocus();
    else if (hit.action === 'reload') reloadAll();
  });

  onCoreEvent('dovrin://quick-open', (ev) => {
    const toggle = !!(ev && ev.payload && ev.payload.toggle);
    if (toggle && quickOpenShowing()) closeQuickOpen();
    else openQuickOpen();
  });
  onCoreEvent('dovrin://control-control', () => { controlControl(); });

  window.addEventListener('message', (e) => {
    const act = storeFrameAction(e.data, e.origin);
    if (!act) return;
    if (act.double) {
      if (callLoaded('hotkeys', 'isDictationTap', [act.double], false)) controlControl();
    } else if (act.action === 'quick-open') {
      openQuickOpen();
    }
  });

  optional('hotkeys').then((mod) => {
    if (!mod) return;
    try { if (typeof mod.loadHotkeys === 'function') mod.loadHotkeys(); } catch (err) { console.warn('hotkeys:', err); }
    try {
      if (typeof mod.watchDoubleTap === 'function') mod.watchDoubleTap(() => { controlControl(); });
    } catch (err) {
      console.warn('hotkeys:', err);
    }
  });
  optional('voice');

  // A field never shows a caret while a drawer tab keeps the keys.
  let last = null;
  document.addEventListener('focusin', (e) => {
    const now = Date.now();
    if (!shouldClaim(e.target, now, last)) return;
    last = { el: e.target, at: now };
    invoke('page_claim_keyboard').catch(() => {});
  });
}
