// The style sheet on a real page: each look resolves its own tokens, the shared
// components follow them, and motion stops when the owner asks for less of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { withPage } from './harness.mjs';

register('../unit/stubs/hooks.mjs', import.meta.url);
const icons = await import('../../../web/icons.js');
const { themePickerHTML } = await import('../../../web/theme-styles.js');

const STYLES = ['glass', 'pro', 'terminal', 'terminal-amber'];
const THEMES = ['dark', 'light'];

async function loadSheet(page) {
  await page.evaluate(async () => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = '/theme.css';
    await new Promise((ok, fail) => {
      link.onload = ok;
      link.onerror = () => fail(new Error('theme.css did not load'));
      document.head.append(link);
    });
  });
}

// Sets the root attributes; a missing key removes its attribute.
function look(page, attrs) {
  return page.evaluate((a) => {
    const root = document.documentElement;
    for (const k of ['theme', 'style', 'os', 'glass', 'window']) {
      if (a[k] == null) delete root.dataset[k];
      else root.dataset[k] = a[k];
    }
  }, attrs);
}

function setBody(page, html) {
  return page.evaluate((h) => { document.body.innerHTML = h; }, html);
}

// The colour a token resolves to on the root, as the browser computes it.
function tokenColours(page, names) {
  return page.evaluate((list) => {
    const probe = document.createElement('div');
    document.body.append(probe);
    const out = {};
    for (const n of list) {
      probe.style.backgroundColor = `var(${n})`;
      out[n] = getComputedStyle(probe).backgroundColor;
    }
    probe.remove();
    return out;
  }, names);
}

const computed = (page, selector, prop, pseudo = null) =>
  page.evaluate(([s, p, ps]) => getComputedStyle(document.querySelector(s), ps)[p], [selector, prop, pseudo]);

const rgbaAlpha = (c) => {
  const m = /^rgba?\(([^)]*)\)$/.exec(c);
  assert.ok(m, `not an rgb colour: ${c}`);
  const parts = m[1].split(/[ ,/]+/).filter(Boolean);
  return parts.length > 3 ? Number(parts[3]) : 1;
};

test('every style in both themes resolves a look of its own', async () => {
  await withPage({}, async (page, bridge) => {
    await loadSheet(page);
    await setBody(page, '<p id="t">text</p>');
    const seen = new Map();
    for (const style of STYLES) {
      for (const theme of THEMES) {
        await look(page, { style, theme });
        const t = await tokenColours(page, ['--fg', '--accent', '--depth-base', '--sel', '--overlay-surface']);
        const body = await page.evaluate(() => {
          const cs = getComputedStyle(document.body);
          return { color: cs.color, font: cs.fontFamily, size: cs.fontSize, scheme: getComputedStyle(document.documentElement).colorScheme };
        });
        // Body text is drawn in the look's own ink, in the look's own type.
        assert.equal(body.color, t['--fg'], `${style}/${theme} ink`);
        assert.equal(body.scheme, theme, `${style}/${theme} colour scheme`);
        if (style === 'pro') {
          assert.equal(body.size, '13px');
          assert.doesNotMatch(body.font, /SF Mono/);
        } else {
          assert.equal(body.size, '12.5px');
          assert.match(body.font, /^"SF Mono"/);
        }
        // The native tint can be read from every look, and only Glass is see-through.
        const alpha = rgbaAlpha(t['--depth-base']);
        if (style === 'glass') assert.ok(alpha < 1, `${style}/${theme} tint is translucent`);
        else assert.equal(alpha, 1, `${style}/${theme} tint is opaque`);
        for (const [name, value] of Object.entries(t)) {
          assert.notEqual(value, 'rgba(0, 0, 0, 0)', `${style}/${theme} ${name} resolves`);
        }
        const key = JSON.stringify([t['--fg'], t['--accent'], t['--depth-base']]);
        assert.ok(!seen.has(key), `${style}/${theme} looks the same as ${seen.get(key)}`);
        seen.set(key, `${style}/${theme}`);
      }
    }
    assert.equal(seen.size, 8);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('before a theme is applied only the base tokens exist', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    const t = await page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      return { fg: cs.getPropertyValue('--fg'), green: cs.getPropertyValue('--green').trim() };
    });
    assert.equal(t.fg, '');
    assert.equal(t.green, '#3ddc84');
  });
});

test('the popup keeps its own dark tokens and takes the style\'s ink', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    const popup = async (style, os) => {
      await look(page, { window: 'popup', theme: 'dark', style, os });
      return page.evaluate(() => {
        const cs = getComputedStyle(document.body);
        return { color: cs.color, font: cs.fontFamily, radius: getComputedStyle(document.documentElement).getPropertyValue('--popup-radius').trim() };
      });
    };
    const amber = await popup('terminal-amber', 'mac');
    assert.equal(amber.color, 'rgb(255, 182, 64)');
    const glass = await popup('glass', 'mac');
    const pro = await popup('pro', 'mac');
    assert.notEqual(glass.color, amber.color);
    assert.match(glass.font, /IBM Plex Mono/);
    assert.doesNotMatch(pro.font, /Mono/);
    assert.equal(glass.radius, '18px');
    assert.equal((await popup('glass', 'windows')).radius, '8px');
  });
});

test('an icon takes the colour of the text around it', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await setBody(page, `<span id="host">${icons.iconGear()}</span>`);
    const stroke = () => page.evaluate(() => getComputedStyle(document.querySelector('#host svg circle')).stroke);
    await look(page, { style: 'glass', theme: 'dark' });
    assert.equal(await stroke(), 'rgb(228, 231, 238)');
    await look(page, { style: 'terminal', theme: 'dark' });
    assert.equal(await stroke(), 'rgb(76, 245, 143)');
    assert.equal(await computed(page, '#host svg', 'display'), 'inline-block');
  });
});

test('panes paint a fill only where nothing shows through the window', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await setBody(page, '<div class="desk"><aside class="side glass"></aside><main class="win glass"><div class="panel" id="p"></div><div class="card" id="c"></div></main></div>');
    const fills = () => page.evaluate(() => ['.side', '.win', '#p', '#c']
      .map((s) => getComputedStyle(document.querySelector(s)).backgroundColor));
    const clear = 'rgba(0, 0, 0, 0)';

    await look(page, { style: 'glass', theme: 'dark', glass: 'vibrancy' });
    assert.deepEqual(await fills(), [clear, clear, clear, clear]);

    await look(page, { style: 'glass', theme: 'dark', glass: 'solid' });
    const t = await tokenColours(page, ['--depth-mid', '--depth-front']);
    assert.deepEqual(await fills(), [t['--depth-mid'], t['--depth-mid'], t['--depth-front'], t['--depth-front']]);

    await look(page, { style: 'pro', theme: 'light', glass: 'vibrancy' });
    const p = await tokenColours(page, ['--pro-side', '--depth-base', '--depth-front']);
    assert.deepEqual(await fills(), [p['--pro-side'], p['--depth-base'], p['--depth-front'], p['--depth-front']]);

    await look(page, { style: 'terminal', theme: 'dark', glass: 'solid' });
    assert.deepEqual(await fills(), [clear, clear, clear, clear]);
  });
});

test('the sidebar narrows at 1100px, and Professional docks both panes', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await setBody(page, '<div class="desk"><aside class="side glass" id="s"></aside><main class="win glass"></main></div>');
    const measure = () => page.evaluate(() => {
      const s = document.querySelector('#s').getBoundingClientRect();
      const cs = getComputedStyle(document.querySelector('.desk'));
      return { width: s.width, left: s.left, gap: cs.columnGap, pad: cs.paddingTop };
    });
    await look(page, { style: 'glass', theme: 'dark' });
    await page.setViewportSize({ width: 1100, height: 700 });
    assert.equal((await measure()).width, 208);
    await page.setViewportSize({ width: 1101, height: 700 });
    const wide = await measure();
    assert.equal(wide.width, 232);
    assert.equal(wide.left, 14);
    await look(page, { style: 'pro', theme: 'dark' });
    for (const width of [900, 1400]) {
      await page.setViewportSize({ width, height: 700 });
      const m = await measure();
      assert.equal(m.left, 0);
      assert.equal(m.gap, '0px');
      assert.equal(m.pad, '0px');
    }
  });
});

test('the screen\'s pane fills what the title bar leaves at any length, and her page\'s column fills the pane', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark' });
    await page.setViewportSize({ width: 1200, height: 700 });
    await setBody(page, '<div class="desk"><aside class="side glass"></aside><main class="win glass">'
      + '<div class="titlebar"><span>Overview</span></div><div id="view" class="content"><div id="body"></div></div></main></div>');
    const measure = (height) => page.evaluate((h) => {
      document.getElementById('body').style.height = `${h}px`;
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      const win = document.querySelector('.win');
      const view = document.getElementById('view');
      const border = parseFloat(getComputedStyle(win).borderBottomWidth);
      return {
        top: r('#view').top - r('.titlebar').bottom,
        bottom: r('.win').bottom - border - r('#view').bottom,
        width: win.clientWidth - r('#view').width,
        scrolls: view.scrollHeight > view.clientHeight,
        height: r('#view').height,
      };
    }, height);
    const short = await measure(100);
    const long = await measure(3000);
    assert.deepEqual([short.top, short.bottom, short.width, short.scrolls], [0, 0, 0, false]);
    assert.deepEqual([long.top, long.bottom, long.width, long.scrolls], [0, 0, 0, true]);
    assert.equal(long.height, short.height);
    assert.ok(short.height > 500, `the pane is ${short.height}px high`);

    const column = await page.evaluate(() => {
      const view = document.getElementById('view');
      view.classList.add('dovrin-active');
      const body = document.getElementById('body');
      body.style.height = '';
      body.style.flex = '1';
      return [body.getBoundingClientRect().height, view.getBoundingClientRect().height];
    });
    assert.equal(column[0], column[1]);
  });
});

test('a ticked row check box draws the theme\'s tick on its accent', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await setBody(page, '<input type="checkbox" id="c" checked>');
    const cases = [
      ['light', 'rgb(31, 143, 122)', 'rgb(244, 246, 250)'],
      ['dark', 'rgb(125, 211, 192)', 'rgb(11, 20, 18)'],
    ];
    for (const [theme, fill, tick] of cases) {
      await look(page, { style: 'glass', theme });
      // The box's fill moves over .12s: wait for it to arrive, however slow the machine.
      await page.waitForFunction(([sel, want]) => getComputedStyle(document.querySelector(sel)).backgroundColor === want,
        ['#c', fill], { timeout: 10000 }).catch(() => {});
      assert.equal(await computed(page, '#c', 'backgroundColor'), fill, theme);
      assert.equal(await computed(page, '#c', 'borderRightColor', '::after'), tick, theme);
      assert.equal(await computed(page, '#c', 'appearance'), 'none');
    }
  });
});

test('pulsing lights step, and pinned to one origin they breathe in one phase', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark' });
    await setBody(page, '<span class="light running" id="a"></span><span class="light waiting" id="w"></span><span class="light idle" id="i"></span>');
    assert.equal(await computed(page, '#i', 'animationName'), 'none');
    // A light drawn later, as a redraw would, then both pinned as the page does:
    // later means once the first has stepped off where a new one starts.
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#a')).opacity !== '1');
    await page.evaluate(() => {
      const b = document.createElement('span');
      b.className = 'light running';
      b.id = 'b';
      document.body.append(b);
      for (const el of document.querySelectorAll('.light.running')) {
        for (const anim of el.getAnimations()) anim.startTime = 0;
      }
      window.samples = [];
    });
    // Both are read at every look until the pulse has stepped three times.
    await page.waitForFunction(() => {
      const now = ['#a', '#b'].map((s) => {
        const cs = getComputedStyle(document.querySelector(s));
        return `${cs.transform} ${cs.opacity}`;
      });
      window.samples.push(now);
      return window.samples.filter((p, i, all) => i > 0 && p[0] !== all[i - 1][0]).length >= 3;
    });
    const phases = await page.evaluate(() => window.samples);
    for (const [a, b] of phases) assert.equal(a, b);
  });
});

test('each pulsing light loops in the number of steps its state has, at .82 and .75 halfway', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark' });
    const cases = [
      // state, loop in ms, steps in one loop
      ['running', 1600, 6],
      ['listening', 3000, 10],
      ['waiting', 4000, 12],
    ];
    await setBody(page, cases.map(([state]) => `<span class="light ${state}" id="${state}"></span>`).join(''));
    for (const [state, loop, steps] of cases) {
      const got = await page.evaluate(([id, ms]) => {
        const el = document.getElementById(id);
        const anim = el.getAnimations()[0];
        anim.pause();
        const at = (t) => {
          anim.currentTime = t;
          const cs = getComputedStyle(el);
          return `${cs.transform} ${cs.opacity}`;
        };
        // Every distinct look one loop passes through, in order.
        const looks = [];
        for (let t = 0; t < ms; t += 5) {
          const now = at(t);
          if (looks.at(-1) !== now) looks.push(now);
        }
        return { duration: anim.effect.getTiming().duration, looks, half: at(ms / 2) };
      }, [state, loop]);
      assert.equal(got.duration, loop, state);
      assert.equal(got.looks.length, steps, `${state}: ${got.looks.join(' | ')}`);
      assert.equal(got.half, 'matrix(0.82, 0, 0, 0.82, 0, 0) 0.75', state);
    }
  });
});

test('reduced motion stops every light and the shared transitions', async () => {
  await withPage({}, async (page) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await loadSheet(page);
    await look(page, { style: 'terminal', theme: 'dark' });
    await setBody(page, ['running', 'listening', 'waiting', 'idle'].map((s) => `<span class="light ${s}"></span>`).join('') +
      '<input type="checkbox" class="switch" id="sw"><div id="toast" class="toast"></div>');
    const names = await page.evaluate(() => [...document.querySelectorAll('.light')]
      .map((el) => getComputedStyle(el).animationName));
    assert.deepEqual(names, ['none', 'none', 'none', 'none']);
    assert.equal(await computed(page, '#sw', 'transitionDuration', '::after'), '0s');
    assert.equal(await computed(page, '#toast', 'transitionDuration'), '0s');
  });
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'terminal', theme: 'dark' });
    await setBody(page, '<span class="light running" id="r"></span>');
    assert.equal(await computed(page, '#r', 'animationName'), 'light-pulse');
  });
});

test('the console cursor blinks in one step while the window has the focus, and stays shown when held or still', async () => {
  // Its look, each time the page's clock has moved by `ms`.
  const after = async (page, ms) => {
    await page.clock.runFor(ms);
    return page.evaluate(() => {
      const look = getComputedStyle(document.getElementById('h'), '::after');
      return `${look.visibility} ${look.opacity}`;
    });
  };
  const root = (page, name, on) => page.evaluate(([n, v]) => {
    if (n === 'data-style') document.documentElement.dataset.style = v;
    else document.documentElement.toggleAttribute(n, v);
  }, [name, on]);
  await withPage({ clock: true }, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'terminal', theme: 'dark' });
    await setBody(page, '<h1 id="h">Title</h1>');
    await page.evaluate(async () => (await import('/main/theme.js')).watchCursorBlink());
    // Shown for the first 530 ms of each 1.06 s, hidden for the rest, by its
    // visibility: its opacity never leaves 1.
    assert.deepEqual([await after(page, 500), await after(page, 60), await after(page, 440), await after(page, 100)],
      ['visible 1', 'hidden 1', 'hidden 1', 'visible 1']);
    for (const [name, held, back] of [['data-unfocused', true, false], ['data-hidden', true, false],
      ['data-style', 'glass', 'terminal-amber']]) {
      await after(page, 530);
      await root(page, name, held);
      assert.deepEqual([await after(page, 0), await after(page, 530), await after(page, 530)],
        ['visible 1', 'visible 1', 'visible 1'], `${name} ${held}`);
      await root(page, name, back);
      assert.deepEqual([await after(page, 500), await after(page, 60)], ['visible 1', 'hidden 1'], `${name} ${back}`);
    }
    // Less motion asked for: at the latest by its next half the cursor stays shown.
    await after(page, 500);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual([await after(page, 60), await after(page, 530), await after(page, 530)],
      ['visible 1', 'visible 1', 'visible 1'], 'reduced motion');
  });
});

test('pulsing lights step from the page\'s one timer: one out of sight takes no step, and back in sight it is at the others\' step', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark' });
    await setBody(page, '<div id="list"></div>');
    await page.evaluate(async () => {
      (await import('/main/theme.js')).watchPulses();
      await (await import('/optional.js')).optional('live-lights');
      // Sized through the style object: the page's policy refuses style attributes.
      const list = document.getElementById('list');
      Object.assign(list.style, { height: '300px', overflow: 'auto' });
      list.append(...Array.from({ length: 30 }, (_, i) => {
        const row = document.createElement('div');
        row.style.height = '60px';
        row.innerHTML = `<span class="light waiting" id="l${i}"></span>`;
        return row;
      }));
    });
    // Read at one moment: whether it is out of sight, whether it runs an
    // animation of its own, and whether it shows the step the page is at
    // (step 0 is the light at rest).
    // The step the page is at is the one every light in sight shows.
    const stepNow = () => page.evaluate(() => {
      const steps = new Set(Array.from(document.querySelectorAll('.light.waiting:not([data-out-of-sight])'),
        (el) => el.getAttribute('data-pulse') || '0'));
      return steps.size === 1 ? [...steps][0] : null;
    });
    const state = (id) => page.evaluate((i) => {
      const el = document.getElementById(i);
      const shown = Array.from(document.querySelectorAll('.light.waiting:not([data-out-of-sight])'), (l) => l.getAttribute('data-pulse') || '0');
      const level = shown.every((v) => v === shown[0]) ? shown[0] : 'mixed';
      const moved = getComputedStyle(el).transform !== 'none';
      return { out: el.hasAttribute('data-out-of-sight'), loops: el.getAnimations().length, atStep: moved === (level !== '0') };
    }, id);
    const outOfSight = (id, out) => page.waitForFunction(([i, o]) =>
      document.getElementById(i).hasAttribute('data-out-of-sight') === o, [id, out]);
    // Out on a step: a light at rest would show any step alike.
    const stepOut = () => page.waitForFunction(() => {
      const shown = Array.from(document.querySelectorAll('.light.waiting:not([data-out-of-sight])'), (l) => l.getAttribute('data-pulse') || '0');
      return shown.length > 0 && shown.every((v) => v === shown[0]) && shown[0] !== '0';
    });
    const moves = async () => {
      const now = await stepNow();
      await page.waitForFunction((n) => {
        const el = document.querySelector('.light.waiting:not([data-out-of-sight])');
        return el && (el.getAttribute('data-pulse') || '0') !== n;
      }, now);
    };
    await outOfSight('l29', true);
    await moves();
    await stepOut();
    assert.deepEqual(await state('l0'), { out: false, loops: 0, atStep: true });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('l29')).transform), 'none');
    await page.evaluate(() => document.getElementById('l29').scrollIntoView());
    await outOfSight('l29', false);
    await outOfSight('l0', true);
    await stepOut();
    assert.deepEqual(await state('l29'), { out: false, loops: 0, atStep: true });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('l0')).transform), 'none');
    // A row taken out and put back last is watched again.
    await page.evaluate(() => {
      const list = document.getElementById('list');
      const row = document.getElementById('l0').parentElement;
      row.remove();
      list.append(row);
      list.scrollTop = list.scrollHeight;
    });
    await outOfSight('l0', false);
    await stepOut();
    assert.deepEqual(await state('l0'), { out: false, loops: 0, atStep: true });
  });
});

test('the console cursor turns nothing on a page without a title, and blinks once one is drawn', async () => {
  const turned = (page) => page.evaluate(() => document.documentElement.hasAttribute('data-cursor-off'));
  await withPage({ clock: true }, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'terminal', theme: 'dark' });
    await setBody(page, '<p>her lines</p>');
    await page.evaluate(async () => (await import('/main/theme.js')).watchCursorBlink());
    const seen = [];
    for (let half = 0; half < 4; half++) {
      await page.clock.runFor(530);
      seen.push(await turned(page));
    }
    assert.deepEqual(seen, [false, false, false, false]);
    // A title drawn later: by its next half its cursor is hidden, then shown again.
    await page.evaluate(() => document.body.insertAdjacentHTML('afterbegin', '<h1 id="h">Title</h1>'));
    await page.clock.runFor(530);
    const first = await turned(page);
    await page.clock.runFor(530);
    assert.deepEqual([first, await turned(page)], [true, false]);
    // Taken away while hidden: the cursor's attribute goes with it at the next half.
    await page.clock.runFor(530);
    await page.evaluate(() => document.getElementById('h').remove());
    await page.clock.runFor(530);
    assert.equal(await turned(page), false);
  });
});

test('a page not shown holds every animation, a window without the focus its loops, and a loading mark keeps still', async () => {
  const LOOPS = '<span class="light running" id="r"></span><span class="light waiting" id="w"></span>' +
    '<div class="drawer-tabs"><div class="tab loading"><span class="tab-mark" id="tm">a</span></div></div>' +
    '<div class="drawer-progress" id="dp"></div><span class="ps-pulse" id="pp"></span>' +
    '<div class="cv-pic" id="cp"><img alt=""></div><div class="cv-pic" id="cl"><img alt="" class="loaded"></div>' +
    '<div class="arrived" id="ar"></div>';
  const sheets = async (page) => {
    await loadSheet(page);
    await page.evaluate(() => Promise.all(['/card-view.css', '/purchase-sheet.css'].map((href) => new Promise((ok, fail) => {
      const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href, onload: ok });
      link.onerror = () => fail(new Error(`${href} did not load`));
      document.head.append(link);
    }))));
    await look(page, { style: 'terminal', theme: 'dark' });
    await setBody(page, LOOPS);
  };
  const LOOPING = [['#r', null], ['#w', null], ['#tm', null], ['#dp', null], ['#pp', null], ['#cp', null]];
  await withPage({}, async (page) => {
    await sheets(page);
    for (const [sel, pseudo] of LOOPING) {
      assert.notEqual(await computed(page, sel, 'animationName', pseudo), 'none', sel);
      assert.equal(await computed(page, sel, 'animationPlayState', pseudo), 'running', sel);
    }
    // A picture that arrived shimmers no more.
    assert.equal(await computed(page, '#cl', 'animationName'), 'none');
    for (const held of ['hidden', 'unfocused']) {
      await page.evaluate((a) => document.documentElement.setAttribute(`data-${a}`, ''), held);
      for (const [sel, pseudo] of LOOPING) assert.equal(await computed(page, sel, 'animationPlayState', pseudo), 'paused', `${sel} ${held}`);
      // A flash that ends by itself plays out in a window without the focus.
      assert.equal(await computed(page, '#ar', 'animationPlayState'), held === 'hidden' ? 'paused' : 'running', held);
      await page.evaluate((a) => document.documentElement.removeAttribute(`data-${a}`), held);
      assert.equal(await computed(page, '#r', 'animationPlayState'), 'running', held);
    }
  });
  await withPage({}, async (page) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await sheets(page);
    for (const [sel, pseudo] of LOOPING) assert.equal(await computed(page, sel, 'animationName', pseudo), 'none', sel);
    assert.equal(await computed(page, '#tm', 'opacity'), '0.6');
    assert.equal(await computed(page, '#pp', 'opacity'), '0.55');
  });
});

test('the toast wraps a long message inside 560px and sits above every layer', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark' });
    await page.setViewportSize({ width: 1200, height: 800 });
    const long = 'x'.repeat(120) + ' ' + 'a long message that keeps going '.repeat(10);
    await page.evaluate((text) => {
      document.body.innerHTML = '<div class="overlay-surface" id="may"></div><div id="toast" class="toast" role="status"></div>';
      document.querySelector('#may').style.cssText = 'position:fixed;inset:0;z-index:9000';
      document.querySelector('#toast').textContent = text;
    }, long);
    assert.equal(await computed(page, '#toast', 'opacity'), '0');
    await page.evaluate(() => document.querySelector('#toast').classList.add('show'));
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#toast')).opacity === '1');
    const box = await page.evaluate(() => {
      const t = document.querySelector('#toast');
      const r = t.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { width: r.width, height: r.height, bottom: innerHeight - r.bottom, centre: r.left + r.width / 2, scrollW: t.scrollWidth, clientW: t.clientWidth, hit: hit && hit.id };
    });
    assert.ok(box.width <= 560, `width ${box.width}`);
    assert.ok(box.height > 60, 'wrapped onto several lines');
    assert.equal(box.scrollW, box.clientW, 'nothing cut off sideways');
    assert.equal(Math.round(box.bottom), 26);
    assert.equal(Math.round(box.centre), 600);
    // It ignores the pointer, so the card beneath still takes clicks.
    assert.equal(box.hit, 'may');
    assert.ok(Number(await computed(page, '#toast', 'zIndex')) > 9000);
  });
});

test('the light console is paper: its wall keeps the scanlines, as a tile, and no gradient that bands', async () => {
  const tile = (alpha) => new RegExp(`^linear-gradient\\(rgba\\(0, 0, 0, 0?\\.${alpha}\\) 1px, (transparent|rgba\\(0, 0, 0, 0\\)) 1px\\)`);
  await withPage({}, async (page) => {
    await loadSheet(page);
    await setBody(page, '<div class="wall" id="w"></div>');
    for (const style of ['terminal', 'terminal-amber']) {
      await look(page, { style, theme: 'light', glass: 'solid' });
      const wall = await computed(page, '#w', 'backgroundImage', '::after');
      // The scanlines are a tile of one line in three: a gradient the size of
      // the wall is searched for every pixel of a repaint.
      assert.match(wall, tile('035'), style);
      assert.equal(await computed(page, '#w', 'backgroundSize', '::after'), '1px 3px', style);
      assert.doesNotMatch(wall, /radial-gradient/, `${style} light: ${wall}`);
      // The dark console keeps its glow, under darker lines.
      await look(page, { style, theme: 'dark', glass: 'solid' });
      const dark = await computed(page, '#w', 'backgroundImage', '::after');
      assert.match(dark, tile('28'), style);
      assert.match(dark, /\), radial-gradient\(.*\), radial-gradient\(/, style);
      assert.match(await computed(page, '#w', 'backgroundSize', '::after'), /^1px 3px, /, style);
    }
  });
});

test('set-up\'s brain step draws its controls at one size, and a hidden button stays hidden', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark', glass: 'solid' });
    await setBody(page, '<section class="setup-chapter"><div class="setup-card"><div class="brain-step">'
      + '<div class="brain-choose"><select id="pick"><option>Viviro Code</option></select></div>'
      + '<ul class="auth-rows"><li class="auth-row" id="row"><div class="auth-row-head"><span class="auth-name">Viviro Code</span> <span class="auth-state">signed in</span> '
      + '<button class="btn tiny" id="check">Check again</button></div></li></ul>'
      + '<button class="btn accent" id="send">Send</button><button class="btn tiny" id="stop" hidden>stop</button></div></div></section>');
    const heights = await page.evaluate(() => ['#pick', '#check', '#send'].map((s) => Math.round(document.querySelector(s).getBoundingClientRect().height)));
    assert.ok(Math.max(...heights) - Math.min(...heights) <= 4, `the brain list, a row's button and Send are ${heights.join(', ')} px high`);
    const sizes = await page.evaluate(() => ['#pick', '#check', '#send'].map((s) => getComputedStyle(document.querySelector(s)).fontSize));
    assert.equal(new Set(sizes).size, 1, sizes.join(', '));
    // A row is a card of its own, not a bullet of a list.
    assert.equal(await computed(page, '.auth-rows', 'listStyleType'), 'none');
    assert.notEqual(await computed(page, '#row', 'borderTopStyle'), 'none');
    assert.equal(await computed(page, '#stop', 'display'), 'none');
  });
});

test('a collapsed group\'s children stay hidden although they lay out as a column', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark' });
    await setBody(page, '<nav class="nav"><div class="tree"><div class="kids" id="k" hidden><a>one</a></div><div class="kids" id="o"><a>two</a></div></div></nav>');
    assert.equal(await computed(page, '#k', 'display'), 'none');
    assert.equal(await computed(page, '#o', 'display'), 'flex');
  });
});

test('the theme picker\'s thumbnails follow the theme on screen', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await setBody(page, themePickerHTML({ style: 'pro', theme: 'dark' }));
    const walls = () => page.evaluate(() => [...document.querySelectorAll('.theme-thumb')]
      .map((el) => getComputedStyle(el).backgroundImage + getComputedStyle(el).backgroundColor));
    await look(page, { style: 'glass', theme: 'dark' });
    const dark = await walls();
    await look(page, { style: 'glass', theme: 'light' });
    const light = await walls();
    assert.equal(new Set(dark).size, 3, 'the two terminals share a wall; the rest differ');
    for (let i = 0; i < dark.length; i += 1) assert.notEqual(dark[i], light[i]);
    const accent = await tokenColours(page, ['--accent']);
    assert.equal(await computed(page, '.theme-pick.on', 'borderTopColor'), accent['--accent']);
    assert.equal(await computed(page, '.theme-thumb', 'height'), '92px');
  });
});

test('the settings layout: two columns, one at 760px, and hidden things stay hidden', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark' });
    await setBody(page, '<div id="root"><nav><label>' + icons.iconSearch(13) +
      '<input type="search" id="settingsSearch"></label>' +
      '<button role="tab" data-settings-group="general" aria-selected="true">General</button></nav>' +
      '<div><section class="settings-group" data-group="general"><div class="settings-body">' +
      '<div class="field field-switch" id="f" hidden><label>x</label></div></div></section></div></div>');
    const columns = () => page.evaluate(() => getComputedStyle(document.querySelector('#root')).gridTemplateColumns.split(' ').length);
    await page.setViewportSize({ width: 1200, height: 800 });
    assert.equal(await columns(), 2);
    assert.equal(await computed(page, '#f', 'display'), 'none');
    assert.equal(await computed(page, '#settingsSearch', 'paddingLeft'), '28px');
    const sel = await tokenColours(page, ['--sel']);
    assert.equal(await computed(page, '[role="tab"]', 'backgroundColor'), sel['--sel']);
    await page.setViewportSize({ width: 760, height: 800 });
    assert.equal(await columns(), 1);
  });
});

test('a pin fills while it is on', async () => {
  await withPage({}, async (page) => {
    await loadSheet(page);
    await look(page, { style: 'glass', theme: 'dark' });
    await setBody(page, `<button id="off">${icons.iconPin()}</button><button id="on" aria-pressed="true">${icons.iconPin()}</button>`);
    assert.equal(await computed(page, '#off .pin-head', 'fill'), 'none');
    assert.equal(await computed(page, '#on .pin-head', 'fill'), 'rgb(228, 231, 238)');
  });
});
