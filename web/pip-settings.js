// Settings → Browser → Picture in Picture: the switches and the delay of the
// drawer's automatic pop-out, read from and saved through the core.

import { esc, errText, invoke as libInvoke, toast as libToast } from './lib.js';

export const PIP_SWITCHES = [
  ['enabled', 'On', ''],
  ['site:youtube', 'YouTube', ''],
  ['site:twitch', 'Twitch', ''],
  ['triggerOnHidden', "Pop out when I can't see the video",
    'Another tab, the drawer closed, another page of the app, the window minimized, on another workspace or covered'],
  ['triggerOnBlur', 'Pop out when another app takes focus', 'Even with Tamlix still visible'],
  ['requirePlaying', 'Only if playing', 'Skip paused videos'],
  ['restoreOnReturn', 'Back inline when I return', ''],
];

export function pipValue(settings, key) {
  const s = settings || {};
  if (key.startsWith('site:')) return !(s.sites && s.sites[key.slice(5)] === false);
  return !!s[key];
}

// The whole record with one value changed.
export function pipWith(settings, key, value) {
  const next = structuredClone(settings || {});
  if (key.startsWith('site:')) {
    next.sites = { ...(next.sites || {}), [key.slice(5)]: !!value };
  } else if (key === 'delayMs') {
    next.delayMs = Math.max(0, Math.min(2000, Math.round(Number(value) / 100) * 100 || 0));
  } else {
    next[key] = !!value;
  }
  return next;
}

export function pipSectionHTML() {
  return '<div class="field" id="pipField"><label>Picture in Picture</label>'
    + '<div class="hint">Built into the browser drawer: a playing YouTube or Twitch video pops out into a floating window '
    + "when you can't see it, and goes back in when you return. The <b>picture in picture</b> button in the drawer's head "
    + 'pops out any video, on any site. The web engine of this computer has no Picture in Picture yet, so videos stay '
    + 'in their tab; your choices here are kept for when it does.</div>'
    + '<div id="pipBody">reading…</div></div>';
}

export function pipBodyHTML(settings) {
  const on = pipValue(settings, 'enabled');
  const dim = on ? '' : ' style="opacity:.45"';
  const rows = PIP_SWITCHES.map(([key, label, hint]) => {
    const disabled = key !== 'enabled' && !on ? ' disabled' : '';
    const style = key !== 'enabled' ? dim : '';
    return `<label class="switch-row"${style}><input type="checkbox" data-pip="${esc(key)}"${pipValue(settings, key) ? ' checked' : ''}${disabled}>`
      + `<span>${esc(label)}</span>${hint ? `<span class="hint">${esc(hint)}</span>` : ''}</label>`;
  });
  const delay = Number(settings?.delayMs) || 0;
  rows.push(`<label class="slider-row"${dim}><span>Delay before popping out</span>`
    + `<input type="range" min="0" max="2000" step="100" value="${delay}" data-pip="delayMs"${on ? '' : ' disabled'}>`
    + `<span class="pip-delay">${delay} ms</span></label>`);
  return rows.join('');
}

export function wirePip(root, { invoke = libInvoke, toast = libToast } = {}) {
  const body = root.querySelector('#pipBody');
  if (!body) return;
  let settings = null;
  const paint = (s) => { settings = s; body.innerHTML = pipBodyHTML(s); };
  const read = () => invoke('browser_pip_settings', {}).then(paint, (e) => { body.textContent = errText(e); });
  const save = async (key, value) => {
    try {
      paint(await invoke('browser_pip_set', { settings: pipWith(settings, key, value) }));
    } catch (e) {
      toast(`Picture in Picture: ${errText(e)}`);
      read();
    }
  };
  body.addEventListener('input', (ev) => {
    const el = ev.target;
    if (el.dataset?.pip === 'delayMs') {
      const out = body.querySelector('.pip-delay');
      if (out) out.textContent = `${el.value} ms`;
    }
  });
  body.addEventListener('change', (ev) => {
    const el = ev.target;
    const key = el.dataset?.pip;
    if (!key || !settings) return;
    save(key, key === 'delayMs' ? el.value : el.checked);
  });
  read();
}
