// Private sharing on the owner's side of Settings → Apps & stores: his own
// sharing code, which anyone who shares an app with him needs, and developer
// mode, which lets a .vapp made elsewhere install without being shared.

import { esc, errText, invoke as libInvoke, toast as libToast } from './lib.js';

export function shareSettingsHTML() {
  return '<div class="field" id="shareCodeField"><label>Your sharing code</label>'
    + '<div class="hint">Give it to anyone who wants to share an app with you privately: their Tamlix encrypts the '
    + 'app for this computer only. It isn\'t a secret.</div>'
    + '<div class="row"><code id="shareCode">reading…</code>'
    + '<button type="button" data-share="copy" disabled>Copy</button></div></div>'
    + '<div class="field" id="developerModeField"><label class="switch-row"><input type="checkbox" '
    + 'data-share="developer-mode"> Developer mode: install any .vapp file</label>'
    + '<div class="hint">Off, a .vapp installs only when you made it or it was shared with you. An App Store developer '
    + 'account doesn\'t do this.</div></div>';
}

// The code broken where a line may break, so a long code fits its box.
export function codeHTML(code) {
  return String(code ?? '').split('.').map(esc).join('.<wbr>');
}

export function wireShareSettings(root, deps = {}) {
  const invoke = deps.invoke || libInvoke;
  const toast = deps.toast || libToast;
  const clipboard = deps.clipboard || globalThis.navigator?.clipboard;
  const box = root.querySelector('#shareCode');
  const copy = root.querySelector('[data-share="copy"]');
  const mode = root.querySelector('[data-share="developer-mode"]');
  if (!box) return Promise.resolve();
  let code = '';
  copy?.addEventListener('click', async () => {
    try {
      await clipboard.writeText(code);
      toast('Copied your sharing code.');
    } catch {
      toast("Couldn't copy it: select the code and copy it by hand.");
    }
  });
  mode?.addEventListener('change', async () => {
    mode.disabled = true;
    try {
      mode.checked = !!(await invoke('apps_developer_mode', { on: mode.checked }));
    } catch (err) {
      mode.checked = !mode.checked;
      toast(errText(err));
    } finally {
      mode.disabled = false;
    }
  });
  const readCode = invoke('share_my_code').then((c) => {
    code = String(c);
    box.innerHTML = codeHTML(code);
    if (copy) copy.disabled = false;
  }, (err) => { box.textContent = errText(err); });
  const readMode = mode
    ? invoke('apps_developer_mode', {}).then((on) => { mode.checked = !!on; }, () => {})
    : Promise.resolve();
  return Promise.all([readCode, readMode]);
}
