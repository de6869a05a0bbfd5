import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const html = readFileSync(new URL('../../../web/index.html', import.meta.url), 'utf8');

test('the page carries no inline script, style or handler, which the policy would block', () => {
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i);
  assert.doesNotMatch(html, /<style/i);
  assert.doesNotMatch(html, /\sstyle\s*=/i);
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
  assert.match(html, /<title>Tamlix<\/title>/);
});

test('the boot guard loads before every module, the page watch before main', () => {
  const scripts = [...html.matchAll(/<script([^>]*)><\/script>/g)].map((m) => m[1].trim());
  assert.deepEqual(scripts, ['src="boot-guard.js"', 'type="module" src="page-watch.js"', 'type="module" src="main.js"']);
  const sheets = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual(sheets, ['theme.css', 'fonts/inter.css']);
});

test('the frame holds every element the modules draw into, in document order', () => {
  const ids = ['side', 'rootBadge', 'navTop', 'nav', 'navMore', 'usageFoot', 'crumb', 'clock', 'quickOpenBtn',
    'throttleDial', 'brainPick', 'pauseCtl', 'view', 'toast', 'quickOpenRoot'];
  const at = ids.map((id) => html.indexOf(`id="${id}"`));
  for (const [i, pos] of at.entries()) assert.ok(pos > 0, ids[i]);
  assert.deepEqual([...at].sort((a, b) => a - b), at);
  assert.match(html, /<div id="toast" class="toast" role="status" aria-live="polite"><\/div>/);
  assert.match(html, /title="quick open \(Ctrl\+K\)">&#x2315;<\/button>/);
});
