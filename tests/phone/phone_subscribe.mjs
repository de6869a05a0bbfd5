// The phone's page asking for notifications in headless Chromium, whose
// push service stands for the real one: the page's push manager hands back
// a subscription with the endpoint and keys given (the key pair the test
// holds) and keeps the server key the page subscribed with. Notifications
// are allowed, as after the owner's yes. Prints what the page said, the key
// and the page's errors as JSON.
import { withPhoneBrowser } from './phone_browser.mjs';

const [url, endpoint, p256dh, auth] = process.argv.slice(2);

function standIn(given) {
  let current = null;
  const b64u = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)))
    .replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  PushManager.prototype.getSubscription = async function getSubscription() { return current; };
  PushManager.prototype.subscribe = async function subscribe(options) {
    const key = options.applicationServerKey;
    const bytes = key instanceof ArrayBuffer ? key : key.buffer.slice(key.byteOffset, key.byteOffset + key.byteLength);
    if (new Uint8Array(bytes).length !== 65 || options.userVisibleOnly !== true) throw new DOMException('bad options', 'InvalidAccessError');
    window.pushServerKey = b64u(bytes);
    current = {
      endpoint: given.endpoint,
      options: { applicationServerKey: bytes, userVisibleOnly: true },
      toJSON: () => ({ endpoint: given.endpoint, expirationTime: null, keys: { p256dh: given.p256dh, auth: given.auth } }),
      unsubscribe: async () => { current = null; return true; },
    };
    return current;
  };
}

await withPhoneBrowser(async (page, errors) => {
  await page.goto(url);
  await page.waitForFunction(() => /Notifications are on|didn’t turn on/.test(document.getElementById('push-state').textContent),
    null, { timeout: 90000 });
  const said = await page.textContent('#push-state');
  const key = await page.evaluate(() => window.pushServerKey || null);
  const worker = await page.evaluate(async () => Boolean((await navigator.serviceWorker.getRegistration())?.active));
  // Her lines drawn are read on the phone: wait for the page to say so.
  await page.waitForFunction(() => document.querySelectorAll('#lines .line.dovrin').length > 0, null, { timeout: 90000 });
  console.log(JSON.stringify({ said, key, worker, errors }));
}, null, { permissions: ['notifications'], init: `(${standIn})(${JSON.stringify({ endpoint, p256dh, auth })})` });
