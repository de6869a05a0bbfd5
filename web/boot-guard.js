// Watches the main window's start. When a module of the application cannot
// load, or the start throws or never finishes, no module runs at all and the
// owner would face an empty window: this plain script, which runs before any
// module, says so, offers a reload and writes the reason to the core's log.
// It goes quiet for good once the start reports the application up. It must
// not import anything (the module that failed may be the one it would need),
// so it calls the page API itself for its one note.
(() => {
  'use strict';

  const SLOW_MS = 6000;
  const STUCK_MS = 30000;

  let booted = false;
  let failed = '';
  let slowTimer = null;
  let stuckTimer = null;
  let guard = null;

  function note(text) {
    try {
      const api = window.ipc;
      if (!api || typeof api.invoke !== 'function') return;
      const pending = api.invoke('page_watch_note', { note: String(text) });
      if (pending && typeof pending.then === 'function') pending.then(undefined, () => {});
    } catch {
      // the log is out of reach; nothing to show for that
    }
  }

  function clearTimers() {
    clearTimeout(slowTimer);
    clearTimeout(stuckTimer);
    slowTimer = null;
    stuckTimer = null;
  }

  function textOf(reason) {
    if (reason && typeof reason === 'object' && typeof reason.message === 'string') return reason.message;
    return reason === undefined || reason === null ? '' : String(reason);
  }

  // Draws into the pane only while it is empty or shows nothing but the guard,
  // so a screen that has drawn is never covered.
  function paint(content) {
    const pane = document.getElementById('view');
    if (!pane) return false;
    // The page stays hidden until its start runs, which may be never.
    document.documentElement.removeAttribute('data-opening');
    const kids = pane.children;
    if (kids.length > 1 || (kids.length === 1 && kids[0] !== guard)) return false;
    const holder = document.createElement('div');
    holder.className = 'boot-guard';
    holder.append(content);
    pane.replaceChildren(holder);
    guard = holder;
    return true;
  }

  function openingWord() {
    const word = document.createElement('p');
    word.className = 'boot-guard-word';
    word.textContent = 'Opening Tamlix\u2026';
    paint(word);
  }

  function troubleCard(reason) {
    const card = document.createElement('div');
    card.className = 'rootcard panel';
    const line = document.createElement('p');
    line.textContent = 'Tamlix is having trouble opening.';
    const row = document.createElement('div');
    row.className = 'row';
    row.style.justifyContent = 'center';
    const retry = document.createElement('button');
    retry.type = 'button';
    retry.className = 'btn accent';
    retry.id = 'bootRetry';
    retry.textContent = 'Try again';
    row.append(retry);
    card.append(line, row);
    if (paint(card)) retry.addEventListener('click', () => location.reload());
    note('could not finish opening: ' + reason);
  }

  function bootFailed(reason) {
    if (booted) return;
    if (!failed) failed = (textOf(reason) || 'unknown').slice(0, 240);
    clearTimers();
    troubleCard(failed);
  }

  function bootedUp() {
    booted = true;
    clearTimers();
    const pane = document.getElementById('view');
    if (pane && guard && guard.parentNode === pane) guard.remove();
    guard = null;
  }

  // Capture phase: load failures of elements do not bubble.
  window.addEventListener('error', (event) => {
    if (booted) return;
    let reason = event.message;
    if (!reason) {
      const el = event.target;
      // Only a script or a style sheet that would not load stops the start; a
      // picture or a video that is missing does not.
      if (!el || (el.localName !== 'script' && el.localName !== 'link')) return;
      reason = el.src || el.href || '';
    }
    if (reason) bootFailed(reason);
  }, true);

  // A refused command is not the application failing to open unless the start
  // says so: only noted.
  window.addEventListener('unhandledrejection', (event) => {
    if (booted) return;
    note('while opening: ' + textOf(event.reason).slice(0, 200));
  });

  slowTimer = setTimeout(() => {
    slowTimer = null;
    if (!booted) openingWord();
  }, SLOW_MS);

  stuckTimer = setTimeout(() => {
    stuckTimer = null;
    if (booted) return;
    const step = window.__zorvBootStep ? String(window.__zorvBootStep) : 'the start';
    troubleCard(['still waiting at', step, 'after', `${STUCK_MS / 1000}`, 's'].join(' '));
  }, STUCK_MS);

  window.__zorvBootFailed = bootFailed;
  window.__zorvBooted = bootedUp;
})();
