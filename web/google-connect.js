// Settings → Google: which of Gmail, Google Calendar and Google Drive the
// Viviro brain reaches through his Viviro account's connectors, and the
// button that opens that account's Connectors page. Tamlix itself never holds
// a Google password. The check starts the brain's servers, so it runs only
// once the pane shows, and again on Check again or when he comes back after
// pressing Connect.

import { invoke, esc, errText, $ } from './lib.js';

const STATE_WORDS = {
  connected: 'Connected',
  needs_auth: "Added, but its Google sign-in isn't finished",
  failed: "Added, but it doesn't answer",
  missing: 'Not connected',
};

export function googleSectionHTML() {
  return '<div class="field google-connect" id="googleField"><label>Connect Google</label>'
    + '<div class="hint">Dovrin reaches your Gmail, Google Calendar and Google Drive only through the connectors of your '
    + 'Viviro account. Tamlix never holds a Google password.</div>'
    + '<div class="google-body" id="googleBody" aria-live="polite"></div>'
    + '<div class="google-actions"><button type="button" class="btn" id="googleConnect">Connect…</button> '
    + '<button type="button" class="btn" id="googleCheck">Check again</button></div>'
    + '</div>';
}

// The body for a check's answer (or for a check under way); pure for the tests.
export function googleBodyHTML(status, checking, failure) {
  if (failure) return `<div class="hint google-error">${esc(failure)}</div>`;
  if (!status) return `<div class="hint">${checking ? 'Checking your connections…' : ''}</div>`;
  const rows = (status.services || []).map((s) => `<div class="google-row" data-google="${esc(s.key)}">`
    + `<span class="google-name">${esc(s.name)}</span> <span class="google-state google-${esc(s.state)}">`
    + `${esc(STATE_WORDS[s.state] || s.state)}</span></div>`).join('');
  const why = status.error ? `<div class="hint google-error">The check didn't work: ${esc(status.error)}</div>` : '';
  const none = !status.error && !status.viviro_ai
    ? '<div class="hint">Viviro lists no connectors of your Viviro account yet. Press Connect… to add them.</div>' : '';
  return rows + why + none + (checking ? '<div class="hint">Checking again…</div>' : '');
}

export function wireGoogle(root) {
  const body = $('#googleBody', root);
  if (!body) return;
  const pane = body.closest('.settings-group');
  let status = null;
  let checking = false;
  let asked = false;
  let connectPressed = false;
  // What Connect… last failed with stands over a check that ends after it.
  let connectFailure = '';

  const paint = (failure) => { body.innerHTML = googleBodyHTML(status, checking, connectFailure || failure); };
  const check = async (force) => {
    if (checking) return;
    checking = true;
    paint();
    let failure = '';
    try {
      status = await invoke('google_connect_status', { force });
    } catch (e) {
      failure = errText(e);
    }
    checking = false;
    if (body.isConnected) paint(failure);
  };
  const shown = () => !pane || !pane.hidden;
  const firstLook = () => {
    if (asked || !shown()) return;
    asked = true;
    check(false);
  };

  $('#googleCheck', root)?.addEventListener('click', () => {
    connectFailure = '';
    check(true);
  });
  $('#googleConnect', root)?.addEventListener('click', async () => {
    connectFailure = '';
    try {
      await invoke('google_connect_open');
      connectPressed = true;
    } catch (e) {
      connectFailure = errText(e);
    }
    paint();
  });
  const onFocus = () => {
    if (!body.isConnected) return window.removeEventListener('focus', onFocus);
    if (connectPressed && shown()) {
      connectPressed = false;
      check(true);
    }
    return undefined;
  };
  window.addEventListener('focus', onFocus);
  if (pane) {
    const watch = new MutationObserver(() => {
      if (!body.isConnected) return watch.disconnect();
      firstLook();
      return undefined;
    });
    watch.observe(pane, { attributes: true, attributeFilter: ['hidden'] });
  }
  paint();
  firstLook();
}
