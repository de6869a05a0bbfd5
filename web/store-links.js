// App Store share links in her replies: an address on the App Store's own
// host whose path is /app/ and an app id opens that app's listing on the App
// Store page rather than the store's web page.

import { invoke } from './lib.js';

const APP_PATH = /^\/app\/([a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?)\/?$/;

let hostsRead = null;

function hostOf(address) {
  try {
    return new URL(address).host.toLowerCase();
  } catch {
    return '';
  }
}

// The App Store's hosts as the stores reply names them: the owner's address and the build's own.
function storeHosts() {
  hostsRead ||= invoke('stores_get', {}).then((r) => {
    const hosts = new Set();
    if (r && typeof r.store_url === 'string' && r.store_url) hosts.add(hostOf(r.store_url));
    if (r && typeof r.built_in === 'string' && r.built_in) hosts.add(r.built_in.toLowerCase());
    hosts.delete('');
    return hosts;
  }, () => { hostsRead = null; return new Set(); });
  return hostsRead;
}

if (typeof document !== 'undefined') document.addEventListener('tamlix-stores-changed', () => { hostsRead = null; });

// The app id an App Store share link names, or null for any other address.
export async function storeShareId(address) {
  let url;
  try {
    url = new URL(String(address ?? ''));
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username || url.password || url.search || url.hash) return null;
  const m = APP_PATH.exec(url.pathname);
  if (!m) return null;
  return (await storeHosts()).has(url.host.toLowerCase()) ? m[1] : null;
}

// Opens the listing of the app a share link names; false for any other address.
export async function showStoreListing(address) {
  const id = await storeShareId(address);
  if (!id) return false;
  await invoke('apps_show_listing', { id });
  return true;
}
