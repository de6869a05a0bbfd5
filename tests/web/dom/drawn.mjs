import { readFileSync } from 'node:fs';

// Whether what a page module puts over the window is drawn there: each
// element has a size, lies inside the window, and is styled by a rule of the
// program's own sheets that names it (its class or id). Its buttons are drawn
// as the program's: a rule of those sheets gives each its fill or border, not
// the engine's grey default. A sheet whose style sheet never loaded, or that
// was appended below the window's content, fails here.
//
//   const before = await bodyChildren(page);
//   ...open something...
//   assert.deepEqual(await drawnProblems(page, ['.my-sheet'], before), []);
//
// `before` (optional): the body's children before the opening; every child
// added since is checked too, whatever its selector, so a module that adds
// something not named by the test is held to the same rules.
//
// Every control he presses inside them (a button, a link, a field, a
// choice) that shows on screen takes his click: at the middle of the part of
// it he sees (cut by the window and by what scrolls it), the element on top is
// the control itself. `pressable` (optional) names controls of the page under
// them that must stay his to press too (her message box under a card).

export function bodyChildren(page) {
  return page.evaluate(() => {
    let n = 0;
    for (const el of document.body.children) if (!el.dataset.drawnMark) el.dataset.drawnMark = `b${n++}-${Math.random()}`;
    return [...document.body.children].map((el) => el.dataset.drawnMark);
  });
}

// The reach check is a script of its own, so that the window tests run the
// same check in the program's own window.
export const IN_REACH = readFileSync(new URL('./in-reach.js', import.meta.url), 'utf8');

export async function drawnProblems(page, selectors, before = null, pressable = []) {
  await page.evaluate(`window.__inReach = ${IN_REACH}`);
  return page.evaluate(({ selectors: sels, before: kept, pressable: under }) => {
    const rules = [];
    const walk = (list) => {
      for (const rule of list) {
        if (rule.selectorText) rules.push(rule);
        if (rule.cssRules && !rule.selectorText) walk(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) {
      try { walk(sheet.cssRules); } catch { /* a sheet of another origin has no rules to read */ }
    }
    const names = (el) => [...el.classList].map((c) => `.${c}`).concat(el.id ? [`#${el.id}`] : []);
    const mentions = (selector, name) => {
      const at = selector.indexOf(name);
      if (at < 0) return false;
      const next = selector.charAt(at + name.length);
      return !/[\w-]/.test(next);
    };
    const matching = (el) => rules.filter((rule) => {
      try { return el.matches(rule.selectorText); } catch { return false; }
    });
    const styled = (el) => {
      const own = names(el);
      return own.length > 0 && matching(el).some((rule) => own.some((name) => mentions(rule.selectorText, name)));
    };
    // A rule that says how a button looks, and is about more than every button.
    const LOOK = ['background', 'background-color', 'border', 'border-color', 'border-style', 'border-width'];
    const drawnAsOurs = (button) => matching(button).some((rule) => /[.#[]/.test(rule.selectorText)
      && LOOK.some((p) => rule.style.getPropertyValue(p) !== ''));
    const what = (el) => el.tagName.toLowerCase() + names(el).join('');
    const out = [];
    const CONTROLS = 'button, a[href], input:not([type=hidden]), select, textarea, summary, [role=button], [role=link]';
    const check = (el, label) => {
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) {
        out.push(`${label} has no size`);
        return;
      }
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        out.push(`${label} lies outside the ${innerWidth}×${innerHeight} window `
          + `(${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)})`);
      }
      if (!styled(el)) out.push(`${label} has no style rule of its own`);
      for (const button of el.querySelectorAll('button')) {
        if (button.offsetParent === null || drawnAsOurs(button)) continue;
        out.push(`${label}: its ${what(button)} "${button.textContent.trim().slice(0, 30)}" has the engine's default look`);
      }
      out.push(...window.__inReach(el.querySelectorAll(CONTROLS), label));
    };
    for (const sel of sels) {
      const found = [...document.querySelectorAll(sel)];
      if (!found.length) out.push(`${sel} is not on the page`);
      for (const el of found) check(el, sel);
    }
    if (kept) {
      for (const el of document.body.children) {
        if (kept.includes(el.dataset.drawnMark) || el.hidden || el.tagName === 'SCRIPT') continue;
        if (getComputedStyle(el).display === 'none') continue;
        if (sels.some((s) => el.matches(s))) continue;
        check(el, `the ${what(el)} added to the page`);
      }
    }
    for (const sel of under) {
      const found = [...document.querySelectorAll(sel)];
      if (!found.length) out.push(`${sel} is not on the page`);
      out.push(...window.__inReach(found, 'the page'));
    }
    return out;
  }, { selectors, before, pressable });
}
