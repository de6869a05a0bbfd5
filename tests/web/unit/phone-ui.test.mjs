import { test } from 'node:test';
import assert from 'node:assert/strict';
import { phoneBodyHTML, phoneSectionHTML } from '../../../web/phone-ui.js';

const NOW = 1_800_000_000;
const on = (more) => ({ enabled: true, running: true, url: 'http://127.0.0.1:8477/p/ab<c>/', port: 8477, ...more });

test('the switch, and the link only while it runs', () => {
  assert.match(phoneSectionHTML(), /id="phoneBody"/);
  const off = phoneBodyHTML({ enabled: false, running: false }, undefined, NOW);
  assert.match(off, /data-phone="enabled"/);
  assert.doesNotMatch(off, /checked/);
  assert.doesNotMatch(off, /New link/);
  assert.match(phoneBodyHTML({ enabled: true, running: false }, undefined, NOW), /Starting/);
  assert.match(phoneBodyHTML({ enabled: true, error: 'could not listen <here>' }, undefined, NOW), /could not listen &lt;here&gt;/);
  assert.equal(phoneBodyHTML(null, undefined, NOW).includes('checked'), false);
});

test('a loopback link says it reaches no phone; a reachable one comes with its code as a picture', () => {
  const loop = phoneBodyHTML(on({ lan_road: 'off' }), undefined, NOW);
  assert.match(loop, / checked>/);
  assert.match(loop, /<code class="phone-url">http:\/\/127\.0\.0\.1:8477\/p\/ab&lt;c&gt;\/<\/code>/);
  assert.match(loop, /answers on this computer only/);
  assert.doesNotMatch(loop, /<img/);
  assert.match(loop, /No phone has used this link yet/);

  const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29"><path d="M4 4h1v1h-1z"/></svg>';
  const lan = phoneBodyHTML(on({ url: 'http://10.0.0.5:8477/p/x/', qr_svg: svg, lan_road: 'any', lan_open: true, seen: NOW - 120 }),
    null, NOW);
  const img = /<img class="phone-qr"[^>]* src="data:image\/svg\+xml;base64,([^"]+)">/.exec(lan);
  assert.ok(img, lan);
  assert.equal(Buffer.from(img[1], 'base64').toString(), svg);
  assert.doesNotMatch(lan, /this computer only/);
  assert.match(lan, /Your phone used the link 2 min ago/);
  assert.match(lan, /not encrypted/);
  assert.match(lan, /No firewall runs/);
  // A code the core did not draw as an SVG is not shown.
  assert.doesNotMatch(phoneBodyHTML(on({ qr_svg: '<script>1</script>' }), null, NOW), /<img|<script/);
});

test('the road, its home networks and the firewall', () => {
  const homes = [{ id: 'gw:aa', gateway: '192.168.1.1', at: 1 }, { id: 'gw:bb', gateway: '10.0.0.1', at: 2 }];
  const home = phoneBodyHTML(on({ lan_road: 'home', lan_open: true, home_networks: homes, this_network: 'gw:aa' }),
    { nets: [{ name: 'public', category: 'interfaces: wlp2s0', tailscale: false, state: 'blocked' }], ok: false }, NOW);
  assert.match(home, /data-road="home" aria-checked="true"/);
  assert.match(home, /data-road="off" aria-checked="false"/);
  assert.match(home, /192\.168\.1\.1 <span class="tag">this network<\/span>/);
  assert.match(home, /data-phone="forget" data-id="gw:bb"/);
  assert.doesNotMatch(home, /Trust this network/);
  assert.match(home, /blocks port 8477 on public/);
  assert.match(home, /data-phone="firewall-fix"/);

  const away = phoneBodyHTML(on({ lan_road: 'home', lan_open: false, home_networks: homes, this_network: 'gw:cc' }),
    { nets: [], ok: true }, NOW);
  assert.match(away, /Closed on this network/);
  assert.match(away, /data-phone="trust"/);
  assert.match(away, /lets the phone through to port 8477/);

  const ufw = phoneBodyHTML(on({ lan_road: 'any', lan_open: true }),
    { nets: [{ name: 'ufw', category: 'every network', tailscale: false, state: 'unasked' }], ok: false }, NOW);
  assert.match(ufw, /only an administrator can read its rules/);
  assert.doesNotMatch(phoneBodyHTML(on({ lan_road: 'off' }), null, NOW), /srow-title">(Firewall|Home networks)/);
});

test('the address from anywhere, its key and check, and the iPhone push key', () => {
  const none = phoneBodyHTML(on({ overlay: null, apns_phones: 0 }), null, NOW);
  assert.match(none, /Not on a tailnet/);
  assert.match(none, /Not checked yet/);
  assert.doesNotMatch(none, /data-phone="check"/);
  assert.match(none, /data-phone="apns-add"/);
  assert.match(none, /No iPhone has asked for notifications yet/);
  assert.match(none, /data-phone-open="https:\/\/developer\.apple\.com\//);

  const all = phoneBodyHTML(on({
    public: 'https://phone.example.com/p/tok', public_address: 'https://phone.example.com', access_set: true,
    overlay: { address: '100.101.102.103' }, road: { at: NOW - 7200, ok: false, words: 'the tunnel isn\'t reaching this computer (502)' },
    apns_key: 'ABCDE12345', apns_phones: 2, walled_own: 'https://old.example.com',
  }), null, NOW);
  assert.match(all, /<code class="phone-url">https:\/\/phone\.example\.com\/p\/tok<\/code>/);
  assert.match(all, /100\.101\.102\.103 on your tailnet/);
  assert.match(all, /value="https:\/\/phone\.example\.com"/);
  assert.match(all, /A service token is saved/);
  assert.match(all, /Didn’t work 2 h ago: the tunnel isn&#39;t reaching this computer \(502\)|Didn’t work 2 h ago: the tunnel isn't reaching this computer \(502\)/);
  assert.match(all, /data-phone="check"/);
  assert.match(all, /Key ABCDE12345/);
  assert.match(all, /data-phone="apns-clear"/);
  assert.match(all, /2 iPhones asked/);
  assert.match(all, /https:\/\/old\.example\.com: an access gate/);
});
