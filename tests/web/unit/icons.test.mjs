import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as icons from '../../../web/icons.js';

const { iconPrompt, iconThrottle, iconStep, STEP_ICON_KEYS, STEP_ICONS } = icons;

// The one svg element's attributes, and its children's tags.
function parse(markup) {
  const m = /^<svg ([^>]*)>(.*)<\/svg>$/s.exec(markup);
  assert.ok(m, `not one svg element: ${markup.slice(0, 80)}`);
  const attrs = Object.fromEntries([...m[1].matchAll(/([\w-]+)="([^"]*)"/g)].map((a) => [a[1], a[2]]));
  const children = [...m[2].matchAll(/<(\w+)\b([^>]*?)\/>/g)].map((c) => ({ tag: c[1], attrs: c[2] }));
  // Every child is a self-closed drawing element; nothing else is inside.
  assert.equal(m[2].replace(/<\w+\b[^>]*?\/>/g, ''), '', 'stray markup inside the svg');
  return { attrs, children, inner: m[2] };
}

const plainIcons = Object.entries(icons)
  .filter(([name, v]) => typeof v === 'function' && name.startsWith('icon') &&
    !['iconThrottle', 'iconStep', 'iconPrompt'].includes(name));

test('every icon is one stroked drawing in the current colour, 14px by default', () => {
  assert.ok(plainIcons.length > 60, 'the set is all there');
  for (const [name, fn] of plainIcons) {
    const { attrs, children } = parse(fn());
    assert.equal(attrs.class, 'icon', name);
    assert.equal(attrs.width, '14', name);
    assert.equal(attrs.height, '14', name);
    assert.equal(attrs.viewBox, '0 0 24 24', name);
    assert.equal(attrs.fill, 'none', name);
    assert.equal(attrs.stroke, 'currentColor', name);
    assert.equal(attrs['stroke-width'], String(icons.STROKE), name);
    assert.equal(attrs['aria-hidden'], 'true', name);
    assert.equal(attrs.focusable, 'false', name);
    assert.ok(children.length > 0, `${name} draws something`);
    assert.doesNotMatch(fn(), /undefined|NaN/, name);
  }
});

test('icons of different meaning have different drawings', () => {
  const seen = new Map();
  for (const [name, fn] of plainIcons) {
    const body = parse(fn()).inner;
    if (seen.has(body)) assert.fail(`${name} draws the same as ${seen.get(body)}`);
    seen.set(body, name);
  }
});

test('the size argument sets width and height; nonsense falls back to the default', () => {
  const cases = [
    [20, '20'], ['18', '18'], [undefined, '14'], [null, '14'], [0, '14'], [-3, '14'],
    ['"><script>', '14'], [NaN, '14'],
  ];
  for (const [size, want] of cases) {
    const { attrs } = parse(icons.iconGear(size));
    assert.equal(attrs.width, want, String(size));
    assert.equal(attrs.height, want, String(size));
  }
});

test('the prompt chevron is heavier and 12px by default', () => {
  const { attrs, children } = parse(iconPrompt());
  assert.equal(attrs.width, '12');
  assert.equal(attrs['stroke-width'], '2.6');
  assert.deepEqual(children.map((c) => c.tag), ['polyline']);
  assert.equal(parse(iconPrompt(16)).attrs.height, '16');
});

test('the throttle lights its first bars, filled, and leaves the rest outlined', () => {
  const cases = [[0, 0], [1, 1], [2, 2], [3, 3], [7, 3], [-1, 0], ['2', 2], [undefined, 0], ['max', 0]];
  for (const [lit, want] of cases) {
    const bars = parse(iconThrottle(lit)).children.filter((c) => c.tag === 'rect');
    assert.equal(bars.length, 3, String(lit));
    const on = bars.map((b) => /class="bar on"/.test(b.attrs));
    assert.deepEqual(on, [0, 1, 2].map((i) => i < want), `lit ${lit}`);
    for (const b of bars) {
      const filled = /fill="currentColor"/.test(b.attrs);
      assert.equal(filled, /class="bar on"/.test(b.attrs), 'only lit bars are filled');
      assert.match(b.attrs, /class="bar( on)?"/);
    }
  }
  assert.equal(parse(iconThrottle(1, 22)).attrs.width, '22');
});

test('step glyphs: each key has its own drawing; an unknown key draws the terminal', () => {
  assert.equal(STEP_ICON_KEYS.length, 18);
  assert.equal(new Set(STEP_ICON_KEYS).size, 18);
  assert.deepEqual([...STEP_ICON_KEYS].sort(), Object.keys(STEP_ICONS).sort());
  const terminal = iconStep('terminal');
  const bodies = new Set(STEP_ICON_KEYS.map((k) => parse(iconStep(k)).inner));
  assert.equal(bodies.size, 18);
  for (const k of ['nope', '', undefined, null, 'constructor', '__proto__', 'toString', 42]) {
    assert.equal(iconStep(k), terminal, String(k));
  }
  assert.notEqual(iconStep('git'), terminal);
  assert.equal(parse(iconStep('git', 10)).attrs.width, '10');
});

test('only the throttle, the split side and no other icon fill a shape', () => {
  const fills = plainIcons.filter(([, fn]) => /fill="currentColor"/.test(parse(fn()).inner))
    .map(([name]) => name);
  assert.deepEqual(fills, ['iconSplitSide']);
  const marked = parse(icons.iconSplitSide()).children.find((c) => /fill="currentColor"/.test(c.attrs));
  assert.match(marked.attrs, /stroke="none"/);
});
