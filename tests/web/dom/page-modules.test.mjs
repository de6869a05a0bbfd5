// Every module of the pages loads without waiting for the core. A module that
// waits at its top level, and is still waiting when its page is reloaded (a
// restart's reload onto her page, the page watch's), makes WebKit's module
// loader resume it over and over without ever giving the page back: the
// window froze for good that way while her page's reply chips asked the core
// for the home folder as their module loaded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import { WAIT_LIMIT_MS, WEB_ROOT, withPage } from './harness.mjs';
import { hqCommands, opened } from './main-page-fixture.mjs';

function modulesUnder(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...modulesUnder(path));
    else if (entry.name.endsWith('.js')) out.push('/' + relative(WEB_ROOT, path).split(sep).join('/'));
  }
  return out.sort();
}

// Long enough for every module to load on a busy machine (ten seconds were
// not, with the other page tests starting beside this one on two cores); a
// module that waits for the core never does, so only a failure waits it out.
const LOAD_LIMIT_MS = WAIT_LIMIT_MS;

test('every page module loads while the core and the network answer nothing', async () => {
  const modules = modulesUnder(WEB_ROOT);
  assert.ok(modules.includes('/screens/dovrin.js') && modules.includes('/result-foot.js'), `found ${modules.length} modules`);
  await withPage({}, async (page) => {
    const left = await page.evaluate(async ({ paths, limit }) => {
      // Everything a module could wait for at its top level stays unanswered.
      const never = () => new Promise(() => {});
      window.ipc.invoke = never;
      window.fetch = never;
      const waiting = new Set(paths);
      const loads = paths.map((p) => import(p).then(() => {}, () => {}).then(() => waiting.delete(p)));
      let timer;
      await Promise.race([Promise.all(loads), new Promise((r) => { timer = setTimeout(r, limit); })]);
      clearTimeout(timer);
      return [...waiting];
    }, { paths: modules, limit: LOAD_LIMIT_MS });
    assert.deepEqual(left, [], `modules still loading after ${LOAD_LIMIT_MS} ms with the core silent: ${left.join(', ')}`);
  });
});

// The scripts a page brings by itself: its script elements, its preloads and
// everything they import, as paths from the site's root.
function pageGraph(pagePath) {
  const html = readFileSync(join(WEB_ROOT, pagePath), 'utf8');
  const entries = [...html.matchAll(/<script\s+(?:type="module"\s+)?src="([^"]+)"|<link\s+rel="modulepreload"\s+href="([^"]+)"/g)]
    .map((m) => posix.join(posix.dirname(pagePath), m[1] || m[2]));
  const seen = new Set();
  const walk = (path) => {
    if (seen.has(path)) return;
    seen.add(path);
    const source = readFileSync(join(WEB_ROOT, path), 'utf8');
    for (const m of source.matchAll(/^\s*(?:import|export)\s[^;]*?\bfrom\s*['"](\.{1,2}\/[^'"]+)['"]|^\s*import\s*['"](\.{1,2}\/[^'"]+)['"]/gm)) {
      walk(posix.join(posix.dirname(path), m[1] || m[2]));
    }
  };
  for (const entry of entries) walk(entry);
  return seen;
}

test('the main page fetches the modules it asks for on demand only once it has loaded', async () => {
  const own = pageGraph('/index.html');
  assert.ok(own.has('/main.js') && own.has('/lib.js') && own.has('/screens/overview.js'), [...own].join(', '));
  await withPage({ commands: hqCommands() }, async (page, bridge) => {
    await opened(page, bridge);
    // The sidebar's installed apps are among what is asked for on demand at the start.
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/screens/appstore.js')));
    const { load, scripts } = await page.evaluate(() => ({
      load: performance.getEntriesByType('navigation')[0].loadEventStart,
      scripts: performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.js'))
        .map((e) => [new URL(e.name).pathname, e.startTime]),
    }));
    assert.ok(load > 0);
    const early = scripts.filter(([path, at]) => !own.has(path) && at < load).map(([path]) => path);
    assert.deepEqual(early, [], 'fetched before the load event although the page does not bring them');
  });
});
