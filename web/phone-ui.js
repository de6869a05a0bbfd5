// Settings → Phone: the phone link's switch, its address for the phone, a
// new address when the old one may have leaked, and what each road means.

import { esc, errText, invoke as libInvoke, toast as libToast } from './lib.js';

export function phoneSectionHTML() {
  return '<div class="field" id="phoneField"><label>Phone</label>'
    + '<div class="hint">Talk to Dovrin from your phone: open the link below in the phone\'s browser. '
    + 'Anyone who has the link can send her messages, so keep it to yourself.</div>'
    + '<div id="phoneBody">reading…</div></div>';
}

// What the panel shows for the link's status record.
export function phoneBodyHTML(status) {
  const s = status || {};
  const rows = [`<label class="switch-row"><input type="checkbox" data-phone="enabled"${s.enabled ? ' checked' : ''}>`
    + '<span>Phone link</span></label>'];
  if (s.error) rows.push(`<div class="hint phone-error">${esc(s.error)}</div>`);
  if (s.enabled && s.running && s.url) {
    rows.push(`<div class="phone-url"><code>${esc(s.url)}</code></div>`);
    rows.push('<button type="button" class="btn" data-phone="new">New link</button>'
      + '<span class="hint">The old link stops working at once.</span>');
  } else if (s.enabled) {
    rows.push('<div class="hint">The link is starting…</div>');
  }
  if (s.lan_open) {
    rows.push('<div class="hint phone-road">The same-Wi-Fi road is open. It is not encrypted: '
      + 'others on this network could read what goes over it.</div>');
  }
  return rows.join('');
}

export function wirePhone(root, { invoke = libInvoke, toast = libToast } = {}) {
  const body = root.querySelector('#phoneBody');
  if (!body) return;
  const paint = (s) => { body.innerHTML = phoneBodyHTML(s); };
  const read = () => invoke('phone_status', {}).then(paint, (e) => { body.textContent = errText(e); });
  const run = async (cmd, args) => {
    try {
      paint(await invoke(cmd, args));
    } catch (e) {
      toast(`Phone: ${errText(e)}`);
      read();
    }
  };
  body.addEventListener('change', (ev) => {
    if (ev.target.dataset?.phone === 'enabled') run('phone_set', { enabled: ev.target.checked });
  });
  body.addEventListener('click', (ev) => {
    if (ev.target.dataset?.phone === 'new') run('phone_new_link', {});
  });
  read();
}
