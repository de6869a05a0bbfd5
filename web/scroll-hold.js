// Keeping the page's place across a redraw.

export const SCROLL_HOLD_MS = 2500;
const OWNER_INPUT = ['wheel', 'pointerdown', 'keydown', 'touchstart'];

let endHold = null;

export function holdScroll(view, top, options = {}) {
  if (endHold) endHold();
  if (!view) return;
  view.scrollTop = top;
  const Observer = options.Observer ?? (typeof MutationObserver === 'function' ? MutationObserver : null);
  // A navigation opens at the top: nothing to hold.
  if (!top || !Observer) return;
  const ms = options.ms ?? SCROLL_HOLD_MS;

  const observer = new Observer(() => {
    if (view.scrollTop !== top) view.scrollTop = top;
  });
  observer.observe(view, { childList: true, subtree: true, characterData: true });
  let timer = null;
  const end = () => {
    if (endHold !== end) return;
    endHold = null;
    observer.disconnect();
    clearTimeout(timer);
    for (const type of OWNER_INPUT) view.removeEventListener(type, end, true);
  };
  timer = setTimeout(end, ms);
  for (const type of OWNER_INPUT) view.addEventListener(type, end, { capture: true, passive: true });
  endHold = end;
}

export function keepPlace(scroller, swap) {
  if (!scroller) return swap();
  const top = scroller.scrollTop;
  const out = swap();
  const restore = () => {
    if (scroller.scrollTop !== top) scroller.scrollTop = top;
  };
  restore();
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(restore);
  return out;
}
