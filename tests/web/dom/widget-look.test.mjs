// The shared widgets under the real style sheet: the project menu floats at the
// pointer above the page, the rename panel sits centred over its shade, the
// pager marks the page on view, the editor and the sidebar rows lay out, and an
// arrival highlight fades, or holds still when motion is reduced.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const STYLES = ['glass', 'pro', 'terminal', 'terminal-amber'];

const commands = {
  get_settings: { hq_root: '/hq', theme: 'dark', name_overrides: {} },
  brains_offered: ['viviro'],
};

const row = { key: 'alpha', path: '/hq/p/alpha', cellPath: '/hq/p/alpha', name: 'Alpha', registryName: 'Alpha', slug: 'alpha', renamed: false };

// The style sheet, a look, and a desk over the whole window like the main page's.
async function dressed(page, { style = 'glass', theme = 'dark' } = {}) {
  await page.evaluate(async ([s, t]) => {
    document.documentElement.dataset.style = s;
    document.documentElement.dataset.theme = t;
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = '/theme.css';
    await new Promise((ok, fail) => {
      link.onload = ok;
      link.onerror = () => fail(new Error('theme.css did not load'));
      document.head.append(link);
    });
    document.body.innerHTML = '<div class="wall"></div><div class="desk" id="desk"><aside class="side glass"><nav class="nav" id="nav"></nav></aside>'
      + '<div class="win glass"><div class="content" id="content"></div></div></div><div id="toast" class="toast"></div>';
    window.rename = await import('/rename.js');
  }, [style, theme]);
}

// A token as the browser resolves it, for comparing with a computed colour.
const token = (page, name) => page.evaluate((n) => {
  const probe = document.createElement('div');
  document.body.append(probe);
  probe.style.backgroundColor = `var(${n})`;
  const c = getComputedStyle(probe).backgroundColor;
  probe.remove();
  return c;
}, name);

// What is drawn on top at a point of the window.
const topAt = (page, x, y) => page.evaluate(([px, py]) => {
  const el = document.elementFromPoint(px, py);
  return el ? (el.closest('.ctx-menu, .rename-panel, .rename-backdrop, .desk')?.className ?? el.tagName) : null;
}, [x, y]);

test('the project menu floats at the pointer above the page and takes a real click', async () => {
  await withPage({ commands }, async (page) => {
    await page.setViewportSize({ width: 900, height: 600 });
    await dressed(page);
    await page.evaluate((p) => {
      window.opened = 0;
      window.rename.openProjectMenu(p, { x: 300, y: 200 }, { onOpen: () => { window.opened += 1; } });
    }, row);
    const menu = await page.evaluate(() => {
      const m = document.querySelector('.ctx-menu');
      const b = document.querySelector('.rename-backdrop');
      const r = m.getBoundingClientRect();
      return {
        position: getComputedStyle(m).position,
        left: r.left, top: r.top, width: r.width,
        fill: getComputedStyle(m).backgroundColor,
        shade: getComputedStyle(b).backgroundColor,
        layer: Number(getComputedStyle(b).zIndex),
        desk: Number(getComputedStyle(document.querySelector('.desk')).zIndex),
      };
    });
    assert.equal(menu.position, 'fixed');
    assert.deepEqual([menu.left, menu.top], [300, 200]);
    assert.ok(menu.width >= 160, `menu ${menu.width}px wide`);
    assert.equal(menu.fill, await token(page, '--overlay-surface'));
    assert.equal(menu.shade, 'rgba(0, 0, 0, 0)', 'the menu\'s backdrop is clear');
    assert.ok(menu.layer > menu.desk, `backdrop layer ${menu.layer} over desk ${menu.desk}`);
    assert.match(await topAt(page, 310, 210), /ctx-menu/);
    assert.match(await topAt(page, 20, 20), /rename-backdrop/, 'the page under the menu takes no click');
    await page.locator('.ctx-menu [role="menuitem"]', { hasText: 'Open' }).click({ timeout: 15000 });
    assert.equal(await page.evaluate(() => window.opened), 1);
    assert.equal(await page.locator('.ctx-menu').count(), 0);
  });
});

test('near the window\'s corner the menu stays inside it', async () => {
  await withPage({ commands }, async (page) => {
    await page.setViewportSize({ width: 900, height: 600 });
    await dressed(page);
    await page.evaluate((p) => window.rename.openProjectMenu(p, { x: 895, y: 598 }), row);
    const r = await page.evaluate(() => document.querySelector('.ctx-menu').getBoundingClientRect().toJSON());
    assert.ok(Math.abs(r.right - 896) < 1 && Math.abs(r.bottom - 596) < 1, `menu at ${r.right},${r.bottom}`);
  });
});

test('the rename panel sits centred over a shade in every style, and a press on the shade closes it', async () => {
  await withPage({ commands }, async (page) => {
    await page.setViewportSize({ width: 1000, height: 700 });
    for (const style of STYLES) {
      await dressed(page, { style });
      await page.evaluate((p) => window.rename.openRenameEditor(p), row);
      const got = await page.evaluate(() => {
        const b = document.querySelector('.rename-backdrop');
        const p = document.querySelector('.rename-panel');
        const br = b.getBoundingClientRect();
        const pr = p.getBoundingClientRect();
        return {
          backdrop: [getComputedStyle(b).position, br.left, br.top, br.width, br.height],
          centre: [pr.left + pr.width / 2, pr.top + pr.height / 2],
          width: pr.width,
          shade: getComputedStyle(b).backgroundColor,
          fill: getComputedStyle(p).backgroundColor,
          input: document.querySelector('.rename-panel input').getBoundingClientRect().width,
        };
      });
      assert.deepEqual(got.backdrop, ['fixed', 0, 0, 1000, 700], style);
      assert.ok(Math.abs(got.centre[0] - 500) <= 1 && Math.abs(got.centre[1] - 350) <= 1, `${style}: centre ${got.centre}`);
      assert.ok(got.width >= 300 && got.width <= 420, `${style}: panel ${got.width}px`);
      assert.ok(got.input > got.width - 40, `${style}: the field spans the panel`);
      assert.equal(got.shade, await token(page, '--scrim'), style);
      assert.notEqual(got.shade, 'rgba(0, 0, 0, 0)');
      assert.equal(got.fill, await token(page, '--overlay-surface'), style);
      assert.match(await topAt(page, 500, 350), /rename-panel/);
    }
    await page.mouse.click(10, 10);
    assert.equal(await page.locator('.rename-backdrop').count(), 0);
  });
});

test('the pager marks the page on view and dims what cannot be pressed', async () => {
  await withPage({}, async (page) => {
    await dressed(page);
    await page.evaluate(async () => {
      const { pagerHTML, pagesHTML, wirePager } = await import('/pager.js');
      const host = document.getElementById('content');
      host.innerHTML = pagerHTML(0, 3, 12, 'decision') + pagesHTML(['<p>a</p>', '<p>b</p>', '<p>c</p>'], 0);
      wirePager(host, host);
    });
    const look = () => page.evaluate(() => {
      const pos = document.querySelector('[data-pager-pos]');
      const cs = (el) => getComputedStyle(el);
      return {
        pos: pos.textContent,
        weight: Number(cs(pos).fontWeight),
        ink: cs(pos).color,
        rest: cs(document.querySelector('.pager-pos')).color,
        prev: Number(cs(document.querySelector('[data-pager="prev"]')).opacity),
        next: Number(cs(document.querySelector('[data-pager="next"]')).opacity),
        shown: [...document.querySelectorAll('.pager-page')].filter((p) => cs(p).display !== 'none').length,
        row: cs(document.querySelector('.pager')).display,
      };
    });
    const fg = await token(page, '--fg');
    const first = await look();
    assert.ok(first.weight >= 600, `weight ${first.weight}`);
    assert.equal(first.ink, fg);
    assert.notEqual(first.rest, fg, 'the page count is quieter than the page on view');
    assert.ok(first.prev < 1 && first.next === 1, 'the first page\'s ‹ is dimmed');
    assert.equal(first.shown, 1);
    assert.equal(first.row, 'inline-flex');
    await page.click('[data-pager="next"]');
    const second = await look();
    assert.equal(second.pos, '2');
    assert.ok(second.prev === 1 && second.next === 1);
  });
});

test('an arrival highlight fades over its hold, and holds still under reduced motion', async () => {
  const cases = [
    { cls: 'arrived', ms: 1700, ring: '--accent' },
    { cls: 'ai-target', ms: 4500, ring: '--action-rule' },
  ];
  await withPage({}, async (page) => {
    await dressed(page);
    await page.evaluate(() => {
      document.getElementById('content').innerHTML = '<section class="panel" id="card"><h3>Card</h3></section>';
    });
    for (const c of cases) {
      const ring = await token(page, c.ring);
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      const moving = await page.evaluate(({ cls, ms }) => {
        const el = document.getElementById('card');
        el.classList.add(cls);
        const anim = el.getAnimations()[0];
        anim.pause();
        anim.currentTime = 0;
        const start = getComputedStyle(el).outlineColor;
        anim.currentTime = ms - 1;
        const end = getComputedStyle(el).outlineColor;
        const out = { count: el.getAnimations().length, duration: anim.effect.getTiming().duration, start, end, width: getComputedStyle(el).outlineWidth };
        el.classList.remove(cls);
        return out;
      }, c);
      assert.equal(moving.count, 1, c.cls);
      assert.equal(moving.duration, c.ms, c.cls);
      assert.equal(moving.start, ring, c.cls);
      assert.match(moving.end, /^rgba\(.*, 0(\.0\d*)?\)$/, `${c.cls} ends faded: ${moving.end}`);
      assert.equal(moving.width, '2px');
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const still = await page.evaluate((cls) => {
        const el = document.getElementById('card');
        el.classList.add(cls);
        const out = { count: el.getAnimations().length, colour: getComputedStyle(el).outlineColor, style: getComputedStyle(el).outlineStyle, width: getComputedStyle(el).outlineWidth };
        el.classList.remove(cls);
        return out;
      }, c.cls);
      assert.deepEqual(still, { count: 0, colour: ring, style: 'solid', width: '2px' }, c.cls);
    }
  });
});

test('the row editor takes the row\'s width with its remove half at the right end', async () => {
  await withPage({}, async (page) => {
    await page.setViewportSize({ width: 1000, height: 700 });
    await dressed(page);
    await page.evaluate(async () => {
      const { editorBlockHTML } = await import('/inline-edit.js');
      const { queueRowLinkHTML } = await import('/row-links.js');
      const host = document.getElementById('content');
      host.innerHTML = '<ul class="ai-list"><li class="action-item" id="li">'
        + editorBlockHTML({ kind: 'action', draft: 'call the printer', deletable: true, askable: true, due: '2026-01-05', dueDraft: '2026-01-05' })
        + queueRowLinkHTML({ id: 't1', queue_key: 'k1' }) + '</li></ul>';
    });
    const got = await page.evaluate(() => {
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      const bar = document.querySelector('.inline-edit-bar');
      return {
        li: r('#li').width,
        block: r('.inline-edit-block').width,
        text: r('.inline-edit-text').width,
        bar: getComputedStyle(bar).display,
        barRight: r('.inline-edit-bar').right,
        remove: r('[data-edit-remove]').right,
        link: getComputedStyle(document.querySelector('.row-link')).whiteSpace,
      };
    });
    assert.ok(got.block > got.li * 0.7, `editor ${got.block}px of a ${got.li}px row`);
    assert.ok(Math.abs(got.text - got.block) <= 1, 'the text area fills the editor');
    assert.equal(got.bar, 'flex');
    assert.ok(Math.abs(got.barRight - got.remove) <= 1, 'dismiss sits at the line\'s end');
    assert.equal(got.link, 'nowrap');
  });
});

test('sidebar rows: a count sits right beside its badge, and a long project name ends in an ellipsis', async () => {
  await withPage({}, async (page) => {
    await dressed(page);
    await page.evaluate(() => {
      document.getElementById('nav').innerHTML = '<a class="item" id="apps" href="#/apps"><span class="k">A</span><span>Apps</span>'
        + '<span class="dimmer nav-count">3</span><span class="nav-badge">2</span></a>'
        + '<div class="proj" data-proj="x"><div class="proj-row"><a class="item" href="#/projects/x"><span class="k dotwrap"></span>'
        + '<span class="tl">A project whose name runs far longer than the sidebar is wide</span></a></div></div>';
    });
    const got = await page.evaluate(() => {
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      const tl = document.querySelector('.tl');
      return {
        gap: parseFloat(getComputedStyle(document.getElementById('apps')).columnGap),
        row: r('#apps').right, count: r('.nav-count').right, badge: [r('.nav-badge').left, r('.nav-badge').right],
        nav: r('#nav').right, proj: r('.proj-row').right,
        cut: tl.scrollWidth > tl.clientWidth, ellipsis: getComputedStyle(tl).textOverflow,
      };
    });
    assert.ok(Math.abs(got.badge[0] - got.count - got.gap) <= 1, `gap ${got.badge[0] - got.count}`);
    assert.ok(got.row - got.badge[1] < 12, 'the badge ends the row');
    assert.ok(got.proj <= got.nav, 'the project row stays inside the sidebar');
    assert.equal(got.cut, true);
    assert.equal(got.ellipsis, 'ellipsis');
  });
});
