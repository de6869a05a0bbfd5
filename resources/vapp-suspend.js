// Holds an installed app's page while its view is put away: its timers, its
// animation frames and its clock wait, and carry on from where they were when
// the owner comes back. The program drives it with window.__tamlixLife.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__tamlixLife')) return;
  const realNow = performance.now.bind(performance);
  const realRaf = window.requestAnimationFrame ? window.requestAnimationFrame.bind(window) : null;
  const realCaf = window.cancelAnimationFrame ? window.cancelAnimationFrame.bind(window) : null;
  const realSetTimeout = window.setTimeout.bind(window);
  const realSetInterval = window.setInterval.bind(window);
  const realClearTimeout = window.clearTimeout.bind(window);
  const realClearInterval = window.clearInterval.bind(window);

  let state = 'live';
  let held = false;
  let heldSince = 0;
  let heldTotal = 0;
  let holdTimer = null;

  const now = () => (held ? heldSince : realNow()) - heldTotal;
  performance.now = now;

  // Frames: our own ids, each mapped to the browser's request while one is out.
  let nextFrame = 1;
  const frames = new Map(); // id -> { callback, real }
  function askFrame(id) {
    const frame = frames.get(id);
    if (!frame || !realRaf) return;
    frame.real = realRaf((time) => {
      if (!frames.has(id)) return;
      if (held) { frame.real = null; return; } // waits for the release
      frames.delete(id);
      frame.callback(time - heldTotal);
    });
  }
  if (realRaf) {
    window.requestAnimationFrame = function (callback) {
      const id = nextFrame++;
      frames.set(id, { callback, real: null });
      if (!held) askFrame(id);
      return id;
    };
    window.cancelAnimationFrame = function (id) {
      const frame = frames.get(id);
      if (!frame) return;
      frames.delete(id);
      if (frame.real !== null && realCaf) realCaf(frame.real);
    };
  }

  // Timers keep the browser's ids; a callback due while held runs once on release.
  const due = new Map(); // id -> run, in the order recorded
  function timer(real, callback, delay, args, repeat) {
    if (typeof callback !== 'function') return real(callback, delay, ...args);
    let id = null;
    const run = () => callback(...args);
    id = real(() => {
      if (held) { if (!due.has(id)) due.set(id, run); return; }
      if (!repeat) due.delete(id);
      run();
    }, delay);
    return id;
  }
  window.setTimeout = (callback, delay, ...args) => timer(realSetTimeout, callback, delay, args, false);
  window.setInterval = (callback, delay, ...args) => timer(realSetInterval, callback, delay, args, true);
  window.clearTimeout = (id) => { due.delete(id); realClearTimeout(id); };
  window.clearInterval = (id) => { due.delete(id); realClearInterval(id); };

  function hold() {
    if (held) return;
    held = true;
    heldSince = realNow();
  }
  function release() {
    if (holdTimer !== null) { realClearTimeout(holdTimer); holdTimer = null; }
    if (!held) return;
    heldTotal += realNow() - heldSince;
    held = false;
    for (const [id, frame] of frames) if (frame.real === null) askFrame(id);
    const runs = [...due.values()];
    due.clear();
    if (runs.length === 0) return;
    realSetTimeout(() => {
      for (const run of runs) {
        try { run(); } catch (err) { realSetTimeout(() => { throw err; }, 0); }
      }
    }, 0);
  }

  function tell(name) {
    try { window.dispatchEvent(new Event(name)); } catch (_) { /* the page's own handler failed */ }
  }

  function life(to) {
    if (to === 'suspend' && state === 'live') {
      state = 'suspended';
      tell('tamlix:suspend');
      // A save the page makes on its own visibilitychange goes out first.
      holdTimer = realSetTimeout(() => { holdTimer = null; if (state === 'suspended') hold(); }, 250);
    } else if (to === 'resume' && state === 'suspended') {
      state = 'live';
      release();
      tell('tamlix:resume');
    } else if (to === 'end' && state !== 'ending') {
      state = 'ending';
      release();
      tell('tamlix:close');
      try {
        let gone;
        try { gone = new PageTransitionEvent('pagehide', { persisted: false }); } catch (_) { gone = new Event('pagehide'); }
        window.dispatchEvent(gone);
      } catch (_) { /* the page's own handler failed */ }
    }
    return state;
  }
  Object.defineProperty(window, '__tamlixLife', { enumerable: false, value: life });
})();
