// Settings → Phone: the phone link's switch and its address with the code a
// phone scans; the same-Wi-Fi road with the home networks it opens on and the
// firewall in its way; the overlay network; the address from anywhere with
// its Access key and the check through it; the iPhone's push key, the phones
// registered and a test. Every change answers the link's fresh status.

import { esc, errText, invoke as libInvoke, toast as libToast } from './lib.js';

const POLL_MS = 5000;
const FIREWALL_MS = 60000;
const APPLE_KEYS = 'https://developer.apple.com/account/resources/authkeys/list';
const CLOUDFLARE_ACCESS = 'https://one.dash.cloudflare.com/';
const TAILSCALE = 'https://tailscale.com/download';

const ROADS = [['off', 'Off'], ['home', 'Home networks'], ['any', 'Any network']];

export function phoneSectionHTML() {
  return '<div class="field" id="phoneField"><label>Your phone</label>'
    + '<div class="hint">Talk to Dovrin from your phone and get her replies there. '
    + 'Anyone who has the link can send her messages, so keep it to yourself.</div>'
    + '<div id="phoneBody" class="phone-body">reading…</div></div>';
}

function ago(unix, now) {
  if (typeof unix !== 'number' || unix <= 0) return '';
  const secs = Math.max(0, Math.round(now - unix));
  if (secs < 90) return 'just now';
  const mins = Math.round(secs / 60);
  if (mins < 90) return `${mins} min ago`;
  const hours = Math.round(mins / 60);
  if (hours < 36) return `${hours} h ago`;
  return `${Math.round(hours / 24)} days ago`;
}

function row(title, sub, controls = '') {
  return `<div class="srow"><div><div class="srow-title">${title}</div>${sub ? `<div class="srow-sub">${sub}</div>` : ''}</div>`
    + (controls ? `<div class="srow-ctl">${controls}</div>` : '') + '</div>';
}

function button(action, words, extra = '') {
  return `<button type="button" class="btn" data-phone="${action}"${extra}>${esc(words)}</button>`;
}

function outside(url, words) {
  return `<button type="button" class="hint-more" data-phone-open="${esc(url)}">${esc(words)}</button>`;
}

// The QR code the core drew, shown as a picture (never as markup of the page).
function qrHTML(svg) {
  if (typeof svg !== 'string' || !svg.startsWith('<svg')) return '';
  const data = btoa(unescape(encodeURIComponent(svg)));
  return `<img class="phone-qr" alt="The link as a code to scan" src="data:image/svg+xml;base64,${data}">`;
}

function linkHTML(s, now) {
  const rows = [];
  const code = qrHTML(s.qr_svg);
  const reachable = Boolean(code);
  rows.push('<div class="phone-link">'
    + (code ? `<div class="phone-code">${code}</div>` : '')
    + '<div class="phone-link-words">'
    + `<div class="srow-title">${reachable ? 'Scan this with the phone\u2019s camera, or open the address in its browser' : 'The link'}</div>`
    + `<code class="phone-url">${esc(s.public || s.url)}</code>`
    + (s.public && s.url ? `<div class="srow-sub">On this computer and its networks: <code class="phone-url">${esc(s.url)}</code></div>` : '')
    + (reachable ? '' : '<div class="srow-sub">This address answers on this computer only. Open the same-Wi-Fi road below, '
      + 'join a tailnet, or set an address from anywhere to reach it from the phone.</div>')
    + `<div class="phone-actions">${button('copy', 'Copy')}${button('new', 'New link')}`
    + '<span class="srow-sub">A new link ends the old one at once.</span></div>'
    + '</div></div>');
  const seen = ago(s.seen, now);
  rows.push(row('Last used', seen ? `Your phone used the link ${esc(seen)}.` : 'No phone has used this link yet.'));
  return rows.join('');
}

function roadHTML(s, firewall) {
  const road = typeof s.lan_road === 'string' ? s.lan_road : 'off';
  const seg = '<div class="seg" role="radiogroup" aria-label="Same-Wi-Fi road">'
    + ROADS.map(([value, words]) => `<button type="button" role="radio" data-phone="road" data-road="${value}"`
      + ` aria-checked="${road === value}">${esc(words)}</button>`).join('') + '</div>';
  let sub = 'Off: only this computer, a tailnet or the address from anywhere reach the link.';
  if (road !== 'off') {
    sub = s.lan_open ? 'Open on this network: the phone reaches this computer over the Wi-Fi. '
      + 'The road is not encrypted: others on this network could read what goes over it.'
      : 'Closed on this network: it opens only on the home networks below.';
  }
  const rows = [row('Same Wi-Fi road', sub, seg)];
  if (road !== 'off') {
    const homes = Array.isArray(s.home_networks) ? s.home_networks : [];
    const here = s.this_network;
    const list = homes.map((h) => `<li><span>${esc(h.gateway || h.id)}${h.id === here ? ' <span class="tag">this network</span>' : ''}</span>`
      + `${button('forget', 'Forget', ` data-id="${esc(h.id)}"`)}</li>`).join('');
    const trust = here && !homes.some((h) => h.id === here) ? button('trust', 'Trust this network') : '';
    const words = here ? '' : 'This computer can\u2019t name the network it\u2019s on (no router answered).';
    rows.push(row('Home networks', (list ? `<ul class="phone-homes">${list}</ul>` : 'None yet.') + (words ? ` ${words}` : ''), trust));
    rows.push(firewallHTML(firewall, s.port));
  }
  return rows.join('');
}

function firewallHTML(firewall, port) {
  if (firewall === undefined) return row('Firewall', 'Asking the firewall…');
  if (firewall === null) return row('Firewall', 'No firewall runs on this computer.');
  if (typeof firewall === 'string') return row('Firewall', `Couldn\u2019t ask the firewall: ${esc(firewall)}`);
  const nets = Array.isArray(firewall.nets) ? firewall.nets : [];
  if (firewall.ok) return row('Firewall', `It lets the phone through to port ${esc(port || 8477)}.`);
  const unasked = nets.some((n) => n.state === 'unasked');
  const blocked = nets.filter((n) => n.state === 'blocked').map((n) => esc(n.name));
  const sub = unasked
    ? `ufw is on, and only an administrator can read its rules. If the phone can\u2019t connect, open port ${esc(port || 8477)} (it asks for the administrator\u2019s password).`
    : `It blocks port ${esc(port || 8477)} on ${blocked.join(', ') || 'this network'}.`;
  return row('Firewall', sub, button('firewall-fix', 'Open the port'));
}

function anywhereHTML(s, now) {
  const rows = [];
  const overlay = s.overlay && typeof s.overlay.address === 'string' ? s.overlay.address : '';
  rows.push(row('Tailscale', overlay
    ? `This computer is ${esc(overlay)} on your tailnet: the link answers there too.`
    : `Not on a tailnet. ${outside(TAILSCALE, 'Get Tailscale')}`));
  const address = `<input type="url" class="phone-input" data-phone-field="public" placeholder="https://phone.example.com"`
    + ` value="${esc(s.public_address || '')}" spellcheck="false" aria-label="Address from anywhere">`
    + button('public', 'Save');
  rows.push(row('Address from anywhere', s.public
    ? 'The phone reaches this computer through your tunnel there.'
    : 'A tunnel\u2019s https address, for the phone away from home.', address));
  if (s.walled_own) rows.push(row('Set aside', `${esc(s.walled_own)}: an access gate turned the phone back there.`));
  const key = '<input type="text" class="phone-input" data-phone-field="client-id" placeholder="Client ID" spellcheck="false" aria-label="Access Client ID">'
    + '<input type="password" class="phone-input" data-phone-field="client-secret" placeholder="Client Secret" aria-label="Access Client Secret">'
    + button('access', 'Save');
  rows.push(row('Access key', `${s.access_set ? 'A service token is saved.' : 'For a tunnel behind Cloudflare Access: its service token.'} `
    + outside(CLOUDFLARE_ACCESS, 'Cloudflare\u2019s settings'), key));
  const road = s.road && typeof s.road === 'object' ? s.road : null;
  const checked = road ? `${road.ok ? 'Works' : 'Didn\u2019t work'} ${esc(ago(road.at, now))}: ${esc(road.words || '')}` : 'Not checked yet.';
  rows.push(row('Road check', checked, s.public ? button('check', 'Check now') : ''));
  if (s.tunnel !== null && s.tunnel !== undefined) rows.push(row('Tunnel', esc(typeof s.tunnel === 'string' ? s.tunnel : JSON.stringify(s.tunnel))));
  if (s.away !== null && s.away !== undefined) rows.push(row('Away', esc(typeof s.away === 'string' ? s.away : JSON.stringify(s.away))));
  return rows.join('');
}

function pushHTML(s) {
  const phones = Number(s.apns_phones) || 0;
  const key = s.apns_key
    ? row('Apple push key', `Key ${esc(s.apns_key)} signs the iPhone app\u2019s notifications.`, button('apns-clear', 'Remove'))
    : row('Apple push key', 'Download an APNs key (AuthKey_….p8) from Apple into Downloads, then add it. '
      + outside(APPLE_KEYS, 'Apple\u2019s key page'), button('apns-add', 'Add from Downloads'));
  const app = s.phone_app !== null && s.phone_app !== undefined
    ? ` ${esc(typeof s.phone_app === 'string' ? s.phone_app : JSON.stringify(s.phone_app))}` : '';
  const registered = phones === 1 ? 'One iPhone asked for notifications.' : phones
    ? `${phones} iPhones asked for notifications.` : 'No iPhone has asked for notifications yet.';
  return key + row('iPhones', registered + app, button('apns-test', 'Send a test'));
}

// What the panel shows for the link's status record (and the firewall's answer).
export function phoneBodyHTML(status, firewall, now = Date.now() / 1000) {
  const s = status || {};
  const rows = [row('Phone link', s.enabled ? (s.running ? 'On.' : 'Starting…') : 'Off: no phone reaches Dovrin.',
    `<input type="checkbox" class="switch" data-phone="enabled" aria-label="Phone link"${s.enabled ? ' checked' : ''}>`)];
  if (s.managed) rows.push(row('Held off', 'Your organisation\u2019s policy holds the phone link off on this computer.'));
  if (s.error) rows.push(`<div class="hint phone-error">${esc(s.error)}</div>`);
  if (s.enabled && s.running && s.url) {
    rows.push(linkHTML(s, now));
    rows.push(roadHTML(s, firewall));
    rows.push(anywhereHTML(s, now));
    rows.push(pushHTML(s));
  }
  return rows.join('');
}

export function wirePhone(root, { invoke = libInvoke, toast = libToast } = {}) {
  const body = root.querySelector('#phoneBody');
  if (!body) return;
  let status = null;
  let firewall;
  let firewallAt = 0;
  let drawn = '';
  const paint = (force) => {
    const html = phoneBodyHTML(status, firewall);
    // Typing in one of its boxes is never wiped by a poll.
    if (!force && (html === drawn || body.contains(document.activeElement) && document.activeElement.matches('input[type="url"], input[type="text"], input[type="password"]'))) return;
    drawn = html;
    body.innerHTML = html;
  };
  const askFirewall = async (force) => {
    if (!status || !status.running || (status.lan_road || 'off') === 'off') return;
    if (!force && Date.now() - firewallAt < FIREWALL_MS) return;
    firewallAt = Date.now();
    try {
      firewall = await invoke('phone_firewall', {});
    } catch (e) {
      firewall = errText(e);
    }
    paint(false);
  };
  const take = (s) => {
    status = s;
    paint(false);
    askFirewall(false);
  };
  const read = () => invoke('phone_status', {}).then(take, (e) => {
    if (!status) body.textContent = errText(e);
  });
  const run = async (cmd, args, after) => {
    try {
      const answer = await invoke(cmd, args);
      if (after) await after(answer);
      else take(answer);
    } catch (e) {
      toast(`Phone: ${errText(e)}`);
    }
    if (after) read();
  };
  const field = (name) => body.querySelector(`[data-phone-field="${name}"]`);
  body.addEventListener('change', (ev) => {
    if (ev.target.dataset?.phone === 'enabled') run('phone_set', { enabled: ev.target.checked });
  });
  body.addEventListener('click', (ev) => {
    const opener = ev.target.closest('[data-phone-open]');
    if (opener) {
      const url = opener.dataset.phoneOpen;
      invoke('opener|open_url', { url }).catch((e) => toast(`Couldn\u2019t open ${url}: ${errText(e)}`));
      return;
    }
    const el = ev.target.closest('[data-phone]');
    const what = el && el.dataset.phone;
    if (!what || what === 'enabled') return;
    if (what === 'new') run('phone_new_link', {});
    else if (what === 'copy') {
      const text = (status && (status.public || status.url)) || '';
      navigator.clipboard.writeText(text).then(() => toast('Copied the phone link.'), (e) => toast(`Phone: ${errText(e)}`));
    } else if (what === 'road') run('phone_set_lan_road', { road: el.dataset.road }).then(() => askFirewall(true));
    else if (what === 'trust') run('phone_trust_network', {});
    else if (what === 'forget') run('phone_forget_network', { id: el.dataset.id });
    else if (what === 'firewall-fix') {
      run('phone_firewall_fix', {}, (answer) => {
        firewall = answer;
        toast(answer && answer.ok ? 'The firewall lets the phone through now.' : 'Asked the firewall to let the phone through.');
      });
    } else if (what === 'public') run('phone_set_public', { url: field('public')?.value ?? '' });
    else if (what === 'access') {
      run('phone_set_access', { clientId: field('client-id')?.value ?? '', clientSecret: field('client-secret')?.value ?? '' });
    } else if (what === 'check') run('phone_check_access', {}, (words) => toast(words));
    else if (what === 'apns-add') run('phone_apns_add', {}, (id) => toast(`Added the push key ${id}.`));
    else if (what === 'apns-clear') run('phone_apns_clear', {}, () => toast('Removed the push key.'));
    else if (what === 'apns-test') run('phone_apns_test', {}, (lines) => toast((Array.isArray(lines) ? lines : []).join('; ')));
  });
  read();
  const timer = setInterval(() => {
    if (!body.isConnected) {
      clearInterval(timer);
      return;
    }
    if (document.visibilityState === 'visible') read();
  }, POLL_MS);
}
