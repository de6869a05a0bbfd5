// Every module of the pages loads without waiting for the core. A module that
// waits at its top level, and is still waiting when its page is reloaded (a
// restart's reload onto her page, the page watch's), makes WebKit's module
// loader resume it over and over without ever giving the page back: the
// window froze for good that way while her page's reply chips asked the core
// for the home folder as their module loaded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { WAIT_LIMIT_MS, WEB_ROOT, withPage } from './harness.mjs';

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
