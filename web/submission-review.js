// What the owner can do on the Apps page about a submission that is with the
// App Store: appeal a refusal as a near-copy once, or take back one still in
// review (or an upload still being checked). The sentences are the core's.

import { esc, errText, invoke } from './lib.js';

const txt = (v) => (typeof v === 'string' ? v : '');

// An upload the store is still receiving or checking: "u…-" and 12 hex digits.
export function isUploadId(id) {
  return /^u[a-z0-9]+-[0-9a-f]{12}$/.test(txt(id));
}

// The app's latest submission (the board is newest first), or null.
export function latestSubmission(submissions, appId) {
  for (const s of Array.isArray(submissions) ? submissions : []) {
    if (s && typeof s === 'object' && s.app && typeof s.app === 'object' && s.app.id === appId && txt(s.id)) return s;
  }
  return null;
}

// Which of appeal and withdraw the submission allows.
export function reviewActions(sub) {
  if (!sub || typeof sub !== 'object') return { appeal: false, withdraw: false };
  const state = txt(sub.state);
  const appeal = state === 'refused' && sub.appealable === true;
  const withdraw = ['in-review', 'changes-requested'].includes(state)
    || (isUploadId(sub.id) && ['uploading', 'checking'].includes(state));
  return { appeal, withdraw };
}

export function reviewItemsHTML(sub) {
  const can = reviewActions(sub);
  const id = esc(txt(sub && sub.id));
  return (can.appeal ? `<button type="button" data-appeal="${id}">Appeal to a person\u2026</button>` : '')
    + (can.withdraw ? `<button type="button" data-withdraw="${id}">Withdraw from review</button>` : '');
}

function appealHTML(name) {
  return '<div class="share-sheet submit-sheet" role="dialog" aria-modal="true" aria-label="Appeal">'
    + `<h2 class="submit-title">Appeal ${esc(name)}'s refusal</h2>`
    + '<p class="submit-quiet">The App Store refused it as a near-copy of another app. A person looks again once: say why it is your own app.</p>'
    + '<textarea class="appeal-reason" rows="5" maxlength="4000" placeholder="What makes it your own (20 to 4000 characters)"></textarea>'
    + '<div class="submit-box-acts"><button type="button" data-appeal-cancel>Cancel</button>'
    + '<button type="button" data-appeal-send>Send appeal</button></div>'
    + '<p class="submit-error appeal-say"></p></div>';
}

// The appeal form over the page; resolves with the new state once sent, or
// null when he closed it.
export function openAppeal(id, name) {
  return new Promise((resolve) => {
    const shade = document.createElement('div');
    shade.className = 'share-shade appeal-shade';
    shade.innerHTML = appealHTML(name || 'the app');
    document.body.appendChild(shade);
    const say = shade.querySelector('.appeal-say');
    const sendButton = shade.querySelector('[data-appeal-send]');
    let busy = false;
    const close = (value) => {
      if (busy) return;
      document.removeEventListener('keydown', onKey, true);
      shade.remove();
      resolve(value);
    };
    const onKey = (e) => { if (e.key === 'Escape') { e.preventDefault(); close(null); } };
    document.addEventListener('keydown', onKey, true);
    shade.addEventListener('mousedown', (e) => { if (e.target === shade) close(null); });
    shade.querySelector('[data-appeal-cancel]').addEventListener('click', () => close(null));
    sendButton.addEventListener('click', async () => {
      busy = true;
      sendButton.disabled = true;
      say.textContent = 'Sending the appeal\u2026';
      try {
        const state = await invoke('submit_appeal', { id, reason: shade.querySelector('.appeal-reason').value });
        busy = false;
        close(state);
      } catch (err) {
        busy = false;
        sendButton.disabled = false;
        say.textContent = errText(err);
      }
    });
    shade.querySelector('.appeal-reason').focus();
  });
}
