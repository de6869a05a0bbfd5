// The popup's update row above its composer: once a new version is staged,
// "Tamlix {} is ready" with Restart to update and later (hidden for that
// version until the next launch).

import { invoke, esc, errText, onCoreEvent } from './lib.js';

export function popupUpdateHTML(version) {
  return `<span class="popup-update-text">Tamlix ${esc(version)} is ready</span>`
    + '<button type="button" class="popup-timer-stop" data-update-restart>Restart to update</button>'
    + '<button type="button" class="popup-timer-stop" data-update-later>later</button>';
}

export function mountPopupUpdate(root) {
  const composer = root && root.querySelector ? root.querySelector('.popup-composer') : null;
  if (!composer) return;
  const row = document.createElement('div');
  row.className = 'popup-update';
  row.style.cssText = 'display:flex;align-items:center;gap:8px;padding:0 20px 8px';
  row.hidden = true;
  composer.before(row);
  let later = null;
  let version = null;
  const show = (release) => {
    const v = release && typeof release.version === 'string' ? release.version : '';
    if (!v || v === later) return;
    version = v;
    row.innerHTML = popupUpdateHTML(v);
    row.hidden = false;
  };
  row.addEventListener('click', async (e) => {
    const b = e.target.closest && e.target.closest('button');
    if (!b) return;
    if (b.hasAttribute('data-update-later')) {
      later = version;
      row.hidden = true;
      return;
    }
    b.textContent = 'Restarting\u2026';
    b.disabled = true;
    try {
      await invoke('update_install');
    } catch (err) {
      row.querySelector('.popup-update-text').textContent = errText(err);
      b.textContent = 'Restart to update';
      b.disabled = false;
    }
  });
  onCoreEvent('tamlix://update-ready', (ev) => show(ev && ev.payload));
  invoke('update_state').then((s) => {
    if (s && s.phase === 'ready' && s.available) show(s.available);
  }, () => {});
}
