// The phone's page at the link address given, as a phone behind the
// overlay network's server reaches it (its login header: no test of this
// computer), in headless Chromium: waits for the two cards that wait for his
// OK, taps Don't on the browser tools' card and the Always the gate's
// question offers, and prints what it saw as JSON.
import { withPhoneBrowser } from './phone_browser.mjs';

const [url] = process.argv.slice(2);
const LONG = { timeout: 60000 };
await withPhoneBrowser(async (page, errors, context) => {
  await context.setExtraHTTPHeaders({ 'Tailscale-User-Login': 'ana@example.com' });
  await page.goto(url);
  await page.waitForSelector('#questions .browser-confirm', LONG);
  await page.waitForSelector('#questions .permission-gate-card', LONG);
  const cards = await page.$$eval('#questions .question', (nodes) => nodes.map((n) => ({
    kind: n.classList.contains('browser-confirm') ? 'browser' : 'gate',
    words: n.innerText,
    buttons: [...n.querySelectorAll('button')].map((b) => b.textContent),
  })));
  await page.click('#questions .browser-confirm button[data-allow="0"]');
  await page.waitForFunction(() => !document.querySelector('#questions .browser-confirm'), null, LONG);
  await page.click('#questions .permission-gate-card button[data-decision="always"]');
  await page.waitForFunction(() => !document.getElementById('notice').hidden, null, LONG);
  const notice = await page.textContent('#notice');
  await page.waitForFunction(() => !document.querySelector('#questions .question'), null, LONG);
  console.log(JSON.stringify({ cards, notice, errors }));
});
