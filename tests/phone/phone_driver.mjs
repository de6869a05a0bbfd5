// The owner's phone for a whole-program test: headless Chromium at a phone's
// size (phone_browser.mjs), driven one step at a time so that the test can
// look at the computer between two taps. Each line on standard input is one
// JSON step, answered by one JSON line: {ok, value} or {ok: false, error},
// with the page's errors since the last answer.
//
//   {"do": "goto", "url"}                 opens an address
//   {"do": "wait", "js", "seconds"}       waits until the expression is true; its value
//   {"do": "eval", "js"}                  the expression's value
//   {"do": "click", "selector"}           a tap on the first element that matches
//   {"do": "fill", "selector", "value"}   types into a field
//   {"do": "freeze"} / {"do": "thaw"}     stops the page's clock and waits until no request of
//                                         its is out (the page then asks nothing), and starts it again
//   {"do": "end"}
import { createInterface } from 'node:readline';
import { withPhoneBrowser } from './phone_browser.mjs';

// The page's requests still out, for a freeze to wait on.
const out = new Set();

async function settle(seconds) {
  const until = Date.now() + seconds * 1000;
  while (out.size) {
    if (Date.now() > until) throw new Error(`${out.size} requests of the page still out`);
    await new Promise((done) => { setTimeout(done, 20); });
  }
}

// Reads the expression until it is true (the page's policy allows no eval in
// the page, so it is read from outside each time); a page between two
// documents is a reading too.
async function waitFor(page, js, seconds) {
  const until = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      last = await page.evaluate(js);
      if (last) return last;
    } catch (err) {
      last = String((err && err.message) || err);
    }
    if (Date.now() > until) throw new Error(`not within ${seconds} s (last read: ${JSON.stringify(last)})`);
    await new Promise((done) => { setTimeout(done, 100); });
  }
}

async function run(page, step) {
  const seconds = typeof step.seconds === 'number' ? step.seconds : 60;
  switch (step.do) {
    case 'goto':
      await page.goto(step.url);
      return page.url();
    case 'wait':
      return waitFor(page, step.js, seconds);
    case 'eval':
      return page.evaluate(step.js);
    case 'click':
      await page.click(step.selector, { timeout: seconds * 1000 });
      return true;
    case 'fill':
      await page.fill(step.selector, step.value, { timeout: seconds * 1000 });
      return true;
    case 'freeze':
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1);
      await settle(seconds);
      return true;
    case 'thaw':
      await page.clock.resume();
      return true;
    case 'end':
      return true;
    default:
      throw new Error(`no such step: ${step.do}`);
  }
}

await withPhoneBrowser(async (page, errors) => {
  // The page's timers run as usual until a step freezes them.
  await page.clock.install();
  page.on('request', (r) => out.add(r));
  page.on('requestfinished', (r) => out.delete(r));
  page.on('requestfailed', (r) => out.delete(r));
  const lines = createInterface({ input: process.stdin });
  for await (const text of lines) {
    if (!text.trim()) continue;
    let step = {};
    let answer;
    try {
      step = JSON.parse(text);
      answer = { ok: true, value: (await run(page, step)) ?? null };
    } catch (err) {
      answer = { ok: false, error: String((err && err.message) || err) };
    }
    answer.errors = errors.splice(0);
    process.stdout.write(`${JSON.stringify(answer)}\n`);
    if (step.do === 'end') break;
  }
});
