// An app's Submit sheet on the phone: the computer's own sheet script, its
// commands sent to the computer through this sheet's one call route beside
// the page. The address's grant names the app; nothing is kept here.

const $ = (id) => document.getElementById(id);
const OPENING = 'Opening its Submit sheet on your computer\u2026';
const never = () => () => {};

async function call(cmd, args) {
  let response;
  try {
    response = await fetch('api', {
      method: 'POST',
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args: args && typeof args === 'object' ? args : {} }),
    });
  } catch {
    throw new Error('Couldn\u2019t reach your computer. Check the link and try again.');
  }
  if (!response.ok) {
    let said = '';
    try {
      const body = await response.json();
      said = body && typeof body.error === 'string' ? body.error : '';
    } catch {
      said = '';
    }
    throw new Error(said || `your computer answered ${response.status}`);
  }
  if (cmd === 'submit_media_file') return response.arrayBuffer();
  const body = await response.json();
  return body ? body.ok : null;
}

// A store page the sheet would open beside the conversation opens in a new
// tab of the phone's browser, and only over https.
function openOutside(url) {
  if (typeof url === 'string' && url.startsWith('https:')) window.open(url, '_blank', 'noopener');
}

globalThis.ipc = {
  invoke(cmd, args) {
    if (cmd === 'app_card_open' || cmd === 'drawer_open_outside') {
      openOutside(args && args.url);
      return Promise.resolve(null);
    }
    return call(cmd, args);
  },
  // No events reach the phone: progress shows as Sending until the call returns.
  listen: never,
};
window.addEventListener('tamlix:open-in-drawer', (e) => openOutside(e && e.detail && e.detail.url));

function showAfter(words) {
  $('say').textContent = words;
  $('after').hidden = false;
}

// The sheet's shade leaves the page when it closes (sent, Don't or Close).
function whenClosed() {
  const watcher = new MutationObserver(() => {
    if (document.querySelector('.submit-shade')) return;
    watcher.disconnect();
    const said = ($('toast').textContent || '').trim();
    showAfter(said || 'Closed. Nothing else was sent.');
  });
  watcher.observe(document.body, { childList: true });
}

async function open() {
  $('after').hidden = true;
  $('say').textContent = OPENING;
  $('toast').textContent = '';
  try {
    const sheet = await import('./submit-sheet.js');
    const { id, preset } = await call('phone_preset', {});
    whenClosed();
    if (preset && typeof preset === 'object') sheet.queueSubmitSheet(id, preset);
    else sheet.openSubmitSheet(id);
    $('say').textContent = '';
  } catch (err) {
    showAfter(err && err.message ? err.message : String(err));
  }
}

$('again').addEventListener('click', open);
$('done').addEventListener('click', () => {
  if (history.length > 1) history.back();
  else showAfter('You can close this page now.');
});
open();
