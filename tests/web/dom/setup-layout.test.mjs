// Set-up as the window draws it at 1280×820, with the program's own style
// sheet: every chapter's answers are on screen and not covered, a new chapter
// types in where he is looking, and one screen keeps to one scale of type.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';
import { setupCommands as commands, openSetupAt } from './main-page-fixture.mjs';

async function openAt(page, bridge, next) {
  await page.setViewportSize({ width: 1280, height: 820 });
  await openSetupAt(page, bridge, next);
}

// Whether the element is inside #view's visible box and on top at its middle.
const reachable = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  const view = document.getElementById('view').getBoundingClientRect();
  const r = el.getBoundingClientRect();
  const inside = r.top >= view.top && r.bottom <= view.bottom && r.width > 0;
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return { inside, onTop: !!top && el.contains(top), bottom: Math.round(r.bottom), viewBottom: Math.round(view.bottom) };
}, sel);

// The type sizes of what the chapter shows: her lines, the card and her answers.
const sizes = (page) => page.evaluate(() => {
  const found = new Set();
  for (const el of document.querySelectorAll('[data-setup-chapter] *')) {
    if (!el.offsetParent || ![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    found.add(parseFloat(getComputedStyle(el).fontSize));
  }
  return [...found].sort((a, b) => a - b);
});

test('every chapter\'s answers are on screen at 1280×820, uncovered, in one scale of type', async () => {
  for (const next of ['S0', 'memory', 'work', 'tour']) {
    await withPage({ commands: commands(next) }, async (page, bridge) => {
      const chapter = { S0: 'hello', memory: 'memory', work: 'work', tour: 'tour' }[next];
      await openAt(page, bridge, chapter);
      const main = await reachable(page, '[data-setup-replies] button');
      assert.ok(main.inside && main.onTop, `${chapter}: her answer is at ${main.bottom}, the view ends at ${main.viewBottom}`);
      const type = await sizes(page);
      assert.ok(type.every((px) => px >= 11 && px <= 15), `${chapter}: type sizes ${type.join(', ')}`);
    });
  }
});

test('the theme chapter\'s long card leaves its answer in reach, and the next chapter types in where he looks', async () => {
  await withPage({ commands: commands('S0') }, async (page, bridge) => {
    await openAt(page, bridge, 'hello');
    await page.click('[data-setup-replies] button');
    await page.waitForFunction(() => document.querySelector('[data-progress].now')?.dataset.progress === 'theme'
      && document.querySelector('[data-setup-replies] button[data-reply="this one"]'));
    const answer = await reachable(page, '[data-setup-replies] button[data-reply="this one"]');
    assert.ok(answer.inside && answer.onTop, `"this one" is at ${answer.bottom}, the view ends at ${answer.viewBottom}`);
    // He scrolls down the long card, then answers.
    await page.evaluate(() => { const v = document.querySelector('[data-setup-scroll]'); v.scrollTop = v.scrollHeight; });
    await page.click('[data-setup-replies] button[data-reply="this one"]');
    await page.waitForFunction(() => document.querySelector('[data-progress].now')?.dataset.progress === 'home'
      && document.querySelector('[data-setup-lines] .setup-line'));
    const first = await reachable(page, '[data-setup-lines] .setup-line');
    assert.ok(first.inside, `the home chapter's first line is at ${first.bottom}, outside the view`);
  });
});
