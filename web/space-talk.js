// Space held talks: pressing Space starts a take, letting it go stops it and
// sends what was heard. A key repeat, a modifier held with it, or Space typed
// into a text field is not a press; a window blur while Space is down counts as
// letting go, so no take is left listening with nobody holding the key.

// The key that talks, pressed alone.
export function isTalkKey(e) {
  if (!e || e.isComposing) return false;
  const space = e.code === 'Space' || e.key === ' ';
  return space && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
}

// A place where Space types a blank rather than talks.
export function inTextField(target) {
  if (!target || typeof target !== 'object') return false;
  if (target.isContentEditable) return true;
  const tag = String(target.tagName || '').toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = String(target.type || 'text').toLowerCase();
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(type);
}

// The hold as a small machine fed with key downs and ups: `start` and `stop`
// are called at most once per hold, in that order, a stop waiting for its start
// to settle (a fast tap still ends the take it began).
export function createSpaceTalk({ start, stop }) {
  let held = false;
  let starting = null;

  function press() {
    if (held) return;
    held = true;
    starting = Promise.resolve().then(() => start()).then(() => true, () => false);
  }

  async function release() {
    if (!held) return;
    held = false;
    const begun = starting;
    starting = null;
    if (await begun) await stop();
  }

  return {
    // Whether the event was Space's and so is the hold's (the caller prevents its default).
    down(e) {
      if (!isTalkKey(e) || inTextField(e.target)) return false;
      if (!e.repeat) press();
      return true;
    },
    up(e) {
      if (!held || !(e && (e.code === 'Space' || e.key === ' '))) return false;
      release();
      return true;
    },
    blur() { return release(); },
    holding: () => held,
  };
}

// Listens on the target (the window) while the caller wants it; returns the way to stop.
export function watchSpaceTalk(target, handlers) {
  const talk = createSpaceTalk(handlers);
  const onDown = (e) => { if (talk.down(e)) { e.preventDefault(); e.stopPropagation(); } };
  const onUp = (e) => { if (talk.up(e)) { e.preventDefault(); e.stopPropagation(); } };
  const onBlur = () => { talk.blur(); };
  target.addEventListener('keydown', onDown, true);
  target.addEventListener('keyup', onUp, true);
  target.addEventListener('blur', onBlur);
  return {
    holding: talk.holding,
    stop() {
      target.removeEventListener('keydown', onDown, true);
      target.removeEventListener('keyup', onUp, true);
      target.removeEventListener('blur', onBlur);
      return talk.blur();
    },
  };
}
