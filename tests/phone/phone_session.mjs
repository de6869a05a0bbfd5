// The owner's phone using the link as a person does, in headless Chromium:
// opens the link address given, stops the timer that rings, sends the text
// she left and taps Done, asks her the message given and waits for her
// answer, then looks at the Queue and the Overview. Prints what it saw as
// JSON.
import { withPhoneBrowser } from './phone_browser.mjs';

const [url, message] = process.argv.slice(2);
const LONG = { timeout: 90000 };

await withPhoneBrowser(async (page, errors) => {
  await page.goto(url);
  await page.waitForSelector('#ring:not([hidden])', LONG);
  const ring = await page.textContent('#ring-title');
  await page.click('#ring-stop');
  await page.waitForFunction(() => document.getElementById('ring').hidden, null, LONG);

  await page.waitForSelector('.outbox-item', LONG);
  const outbox = await page.$eval('.outbox-item', (n) => ({
    to: n.querySelector('.to').textContent,
    message: n.querySelector('.message')?.textContent ?? '',
    sms: n.querySelector('a.button').getAttribute('href'),
  }));
  await page.click('.outbox-item button');
  await page.waitForFunction(() => !document.querySelector('.outbox-item'), null, LONG);

  await page.fill('#prompt', message);
  await page.click('#send');
  await page.waitForFunction(() => document.querySelector('#lines .line.dovrin b'), null, LONG);
  const reply = await page.$eval('#lines .line.dovrin:last-of-type', (n) => ({ html: n.innerHTML, text: n.textContent }));
  const his = await page.$$eval('#lines .line.owner', (nodes) => nodes.map((n) => n.textContent));

  await page.click('#tab-queue');
  await page.waitForSelector('.qcard', LONG);
  const queue = await page.$$eval('.qcard', (cards) => cards.map((c) => ({
    name: c.querySelector('h2').textContent,
    titles: [...c.querySelectorAll('.qrow .title')].map((t) => t.textContent),
    words: [...c.querySelectorAll('.qrow .word')].map((t) => t.textContent),
  })));
  const filters = await page.$$eval('#queue-filters .filter', (nodes) => nodes.map((n) => n.textContent));

  await page.click('#tab-overview');
  await page.waitForSelector('#recap:not([hidden]) h2', LONG);
  const recap = await page.$eval('#recap', (n) => ({ title: n.querySelector('h2').textContent, html: n.querySelector('.md').innerHTML }));
  const timers = await page.$$eval('#timers .timer .name', (nodes) => nodes.map((n) => n.textContent));
  const push = await page.textContent('#push-state');
  console.log(JSON.stringify({ ring, outbox, reply, his, queue, filters, recap, timers, push, errors }));
});
