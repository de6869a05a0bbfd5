import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';

register('./stubs/hooks.mjs', import.meta.url);
const ts = await import('../../../web/theme-styles.js');
const { fake } = await import('./stubs/fake-lib.mjs');
const { Store } = await import('./stubs/fake-store.mjs');

beforeEach(() => {
  fake.calls = [];
  fake.answer = {};
  Store.settings = null;
  ts.setThemeApplier(null);
});

test('the style and theme in use: known words pass, anything else is the default', () => {
  const styles = [
    [{ style: 'pro' }, 'pro'], [{ style: 'terminal-amber' }, 'terminal-amber'],
    [{ style: 'neon' }, 'glass'], [{ style: 'Pro' }, 'glass'], [{}, 'glass'], [null, 'glass'],
    [{ style: 'constructor' }, 'glass'], ['pro', 'glass'],
  ];
  for (const [s, want] of styles) assert.equal(ts.currentStyle(s), want, JSON.stringify(s));
  const modes = [
    [{ theme: 'light' }, 'light'], [{ theme: 'dark' }, 'dark'], [{ theme: 'system' }, 'system'],
    [{ theme: 'sepia' }, 'system'], [{ theme: '' }, 'system'], [null, 'system'], [{}, 'system'],
  ];
  for (const [s, want] of modes) assert.equal(ts.currentMode(s), want, JSON.stringify(s));
});

test('without an argument the store\'s settings decide', () => {
  assert.equal(ts.currentStyle(), 'glass');
  assert.equal(ts.currentMode(), 'system');
  Store.settings = { style: 'terminal', theme: 'light' };
  assert.equal(ts.currentStyle(), 'terminal');
  assert.equal(ts.currentMode(), 'light');
  assert.match(ts.styleOptionsHTML(), /<option value="terminal" selected>/);
});

test('labels fall back to the first entry of each list', () => {
  const cases = [
    [ts.styleLabel, 'pro', 'Professional'], [ts.styleLabel, 'terminal-amber', 'Terminal'],
    [ts.styleLabel, 'nope', 'Glass'], [ts.styleLabel, undefined, 'Glass'],
    [ts.modeLabel, 'light', 'Light'], [ts.modeLabel, 'nope', 'Match my computer'],
    [ts.modeLabel, null, 'Match my computer'],
  ];
  for (const [fn, key, want] of cases) assert.equal(fn(key), want, `${fn.name}(${key})`);
});

test('the style select lists every style in order, tags in parentheses, the current one selected', () => {
  const html = ts.styleOptionsHTML({ style: 'terminal-amber' });
  const opts = [...html.matchAll(/<option value="([^"]*)"( selected)?>([^<]*)<\/option>/g)];
  assert.equal(opts.length, ts.THEME_STYLES.length);
  assert.equal(html, opts.map((o) => o[0]).join(''), 'nothing but options');
  assert.deepEqual(opts.map((o) => o[1]), ts.THEME_STYLES.map((s) => s.key));
  assert.deepEqual(opts.map((o) => o[3]), ['Glass', 'Professional', 'Terminal (green)', 'Terminal (amber)']);
  assert.deepEqual(opts.filter((o) => o[2]).map((o) => o[1]), ['terminal-amber']);
  const unknown = ts.styleOptionsHTML({ style: 'x' });
  assert.match(unknown, /<option value="glass" selected>/);
});

test('the picker marks the current style and theme, and only those', () => {
  const html = ts.themePickerHTML({ style: 'pro', theme: 'dark' });
  const picks = [...html.matchAll(/<button type="button" class="theme-pick( on)?" role="radio" aria-checked="(true|false)" data-theme-style="([^"]+)">/g)];
  assert.deepEqual(picks.map((p) => p[3]), ts.THEME_STYLES.map((s) => s.key));
  for (const p of picks) {
    assert.equal(Boolean(p[1]), p[3] === 'pro');
    assert.equal(p[2], String(p[3] === 'pro'));
  }
  const modes = [...html.matchAll(/class="theme-mode( on)?" role="radio" aria-checked="(true|false)" data-theme-mode="([^"]+)">([^<]*)</g)];
  assert.deepEqual(modes.map((m) => [m[3], m[4], Boolean(m[1]), m[2]]), [
    ['system', 'Match my computer', false, 'false'], ['dark', 'Dark', true, 'true'], ['light', 'Light', false, 'false'],
  ]);
  assert.match(html, /role="radiogroup" aria-label="theme"/);
  assert.match(html, /role="radiogroup" aria-label="light or dark"/);
  assert.match(html, /data-thumb="terminal-amber" aria-hidden="true"/);
  assert.match(html, /<span class="theme-pick-name">Terminal <span class="dimmer">amber<\/span><\/span>/);
  assert.match(html, /<span class="theme-pick-name">Glass<\/span>/);
});

// Just enough of an element tree for the picker's click handling.
class El {
  constructor(attrs = {}, parent = null) {
    this.attrs = { ...attrs };
    this.parent = parent;
    this.kids = [];
    this.cls = new Set((attrs.class || '').split(' ').filter(Boolean));
    this.listeners = {};
    this.classList = {
      toggle: (c, on) => (on ? this.cls.add(c) : this.cls.delete(c)),
      contains: (c) => this.cls.has(c),
    };
    if (parent) parent.kids.push(this);
  }
  hasAttribute(a) { return a in this.attrs; }
  getAttribute(a) { return a in this.attrs ? this.attrs[a] : null; }
  setAttribute(a, v) { this.attrs[a] = String(v); }
  addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }
  closest(sel) {
    const names = sel.split(',').map((s) => s.trim().replace(/^\[|\]$/g, ''));
    for (let e = this; e; e = e.parent) if (names.some((n) => e.hasAttribute(n))) return e;
    return null;
  }
  contains(other) {
    for (let e = other; e; e = e.parent) if (e === this) return true;
    return false;
  }
  querySelectorAll(sel) {
    const name = sel.replace(/^\[|\]$/g, '');
    const out = [];
    const walk = (e) => { for (const k of e.kids) { if (k.hasAttribute(name)) out.push(k); walk(k); } };
    walk(this);
    return out;
  }
  click(target = this) {
    let e = target;
    for (; e; e = e.parent) for (const fn of e.listeners.click || []) fn({ target });
  }
}

function picker(current = { style: 'glass', theme: 'system' }) {
  const outside = new El();
  const host = new El({}, outside);
  const styles = Object.fromEntries(ts.THEME_STYLES.map((s) => {
    const b = new El({ class: `theme-pick${s.key === current.style ? ' on' : ''}`, 'data-theme-style': s.key,
      'aria-checked': String(s.key === current.style) }, host);
    return [s.key, { button: b, name: new El({ class: 'theme-pick-name' }, b) }];
  }));
  const modes = Object.fromEntries(ts.THEME_MODES.map((m) => [m.key,
    new El({ class: 'theme-mode', 'data-theme-mode': m.key }, host)]));
  return { outside, host, styles, modes };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const marked = (els) => Object.entries(els)
  .filter(([, e]) => (e.button || e).cls.has('on') && (e.button || e).attrs['aria-checked'] === 'true')
  .map(([k]) => k);

test('a pick saves the fresh settings with only the picked field changed, then repaints', async () => {
  const fresh = { style: 'glass', theme: 'light', hq_root: '/tmp/hq', brain: 'viviro' };
  Store.settings = { style: 'glass', theme: 'dark', hq_root: '/stale' };
  fake.answer = { get_settings: fresh, set_settings: null };
  const applied = [];
  ts.setThemeApplier((t) => applied.push([t, Store.settings.style]));
  const picks = [];
  const p = picker();
  ts.wireThemePicker(p.host, (x) => picks.push(x));
  p.host.click(p.styles['terminal-amber'].name);
  assert.deepEqual(marked(p.styles), ['terminal-amber'], 'marked before the save answers');
  await settle();
  const saved = fake.calls.filter((c) => c.command === 'set_settings').map((c) => c.args.settings);
  assert.deepEqual(saved, [{ ...fresh, style: 'terminal-amber' }]);
  assert.deepEqual(applied, [['light', 'terminal-amber']]);
  assert.deepEqual(picks, [{ style: 'terminal-amber', theme: 'light', changed: 'style' }]);

  p.host.click(p.modes.dark);
  await settle();
  assert.deepEqual(marked(p.modes), ['dark']);
  assert.deepEqual(marked(p.styles), ['terminal-amber'], 'a theme pick leaves the style marks alone');
  assert.equal(fake.calls.at(-1).args.settings.theme, 'dark');
  assert.deepEqual(picks.at(-1), { style: 'glass', theme: 'dark', changed: 'theme' });
});

test('a failed read of the settings falls back to the store\'s copy', async () => {
  Store.settings = { style: 'pro', theme: 'dark', hq_root: '/hq' };
  fake.answer = { set_settings: null };
  const p = picker();
  ts.wireThemePicker(p.host);
  p.host.click(p.modes.light);
  await settle();
  assert.deepEqual(fake.calls.at(-1), { command: 'set_settings', args: { settings: { style: 'pro', theme: 'light', hq_root: '/hq' } } });
});

test('a failed save keeps the click marked, warns, and repaints with the saved style', async (t) => {
  const warn = t.mock.method(console, 'warn', () => {});
  Store.settings = { style: 'glass', theme: 'dark' };
  fake.answer = { get_settings: { style: 'glass', theme: 'dark' }, set_settings: new Error('disk full') };
  const applied = [];
  ts.setThemeApplier((t2) => applied.push([t2, Store.settings.style]));
  const p = picker();
  ts.wireThemePicker(p.host);
  p.host.click(p.styles.pro.button);
  await settle();
  assert.deepEqual(marked(p.styles), ['pro']);
  assert.equal(warn.mock.calls.length, 1);
  assert.equal(warn.mock.calls[0].arguments[0], 'theme:');
  assert.equal(warn.mock.calls[0].arguments[1].message, 'disk full');
  assert.deepEqual(applied, [['dark', 'glass']], 'the window keeps the saved style');
});

test('with no settings to be had, nothing is saved', async (t) => {
  t.mock.method(console, 'warn', () => {});
  fake.answer = { set_settings: null };
  const picks = [];
  const p = picker();
  ts.wireThemePicker(p.host, (x) => picks.push(x));
  p.host.click(p.styles.terminal.button);
  await settle();
  assert.equal(fake.calls.filter((c) => c.command === 'set_settings').length, 0);
  assert.equal(picks.length, 1);
});

test('clicks outside a pick, or outside the host, do nothing; wiring twice saves once', async () => {
  fake.answer = { get_settings: { style: 'glass' }, set_settings: null };
  const p = picker();
  ts.wireThemePicker(p.host);
  ts.wireThemePicker(p.host);
  p.host.click(p.host);
  const stray = new El({ 'data-theme-style': 'pro' }, p.outside);
  p.outside.listeners.click = [];
  p.host.listeners.click.forEach((fn) => fn({ target: stray }));
  await settle();
  assert.equal(fake.calls.length, 0);
  p.host.click(p.styles.pro.button);
  await settle();
  assert.equal(fake.calls.filter((c) => c.command === 'set_settings').length, 1);
});

test('an applier that is not a function is cleared', async () => {
  fake.answer = { get_settings: {}, set_settings: null };
  let called = 0;
  ts.setThemeApplier(() => { called += 1; });
  ts.setThemeApplier('nope');
  const p = picker();
  ts.wireThemePicker(p.host);
  p.host.click(p.modes.dark);
  await settle();
  assert.equal(called, 0);
});

test('no look promises a see-through window, which this system does not draw', () => {
  for (const style of ts.THEME_STYLES) {
    assert.doesNotMatch(style.blurb, /desktop shows through|shows through the window/, style.key);
  }
  assert.match(ts.THEME_STYLES.find((s) => s.key === 'glass').blurb, /solid/);
});
