// Drives the pages of web/ in headless Chromium with a stand-in for the shell's
// page API, so page behaviour is tested without the program.
//
//   await withPage({ commands, events, path, storage, files, csp, clock }, async (page, bridge) => { ... })
//
// commands  name -> answer. A string is the source of a function evaluated in the
//           page as `(args, options) => value` (it may be async, and a throw is the
//           core's refusal); anything else is a fixed JSON value. A command that is
//           not listed rejects with "unknown command: <name>".
// events    event name -> payload, delivered once to each handler as soon as it
//           subscribes to that event (for pages that must hear an event at start).
// path      the page to open, default "/__blank.html", an empty page served by the
//           harness itself, in which a test can `page.evaluate(() => import('/lib.js'))`.
// storage   key -> text, put into the page's local storage before the page loads.
// files     path -> text: extra files the server answers before web/'s own (a test
//           page holding the pieces of a real one, or a module standing in for one);
//           null answers 404, as for a file this version does not carry.
// csp       true (default): HTML pages are served under the program's content
//           security policy, with a fresh style nonce on every <style> element, so an
//           inline script, an inline handler or a style attribute is refused as in
//           the program. false: no policy.
// clock     true (or a Date): the page starts with fake timers that move only with
//           page.clock.runFor(ms) (see pauseClock).
//
// bridge.emit(event, payload)  delivers { event, id, payload } to the page's handlers;
//                              resolves with the number of handlers reached.
// bridge.listening(event)      number of handlers subscribed to the event.
// bridge.calls()               every { cmd, args } the page invoked, in order, across reloads.
// bridge.waitForCall(cmd, n)   once the current document has invoked cmd n times (default 1),
//                              resolves with calls(). In the page, window.__calls marks
//                              each call that came in a group (invokeAll) with together.
// bridge.setCommand(name, v)   changes a command's answer for the rest of the page's life.
// bridge.errors()              console errors and uncaught page errors, as texts.
// bridge.missing()             paths the page asked for that web/ does not have.
// bridge.url(path)             the address of a path on the test server.
//
// pauseClock(page) installs fake timers that move only with page.clock.runFor(ms).
//
// Each withPage gets its own server (so its own origin and storage) and page;
// the browser is shared by the calls of one test file and closed after its
// last test, and a context by consecutive calls, unless a page installed a
// clock in it or left a window of it open.

import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';

// The hosts the weather module fetches from (the page's own fetch).
const WEATHER_HOSTS = ['api.open-meteo.com', 'get.geojs.io'];

const here = dirname(fileURLToPath(import.meta.url));
export const WEB_ROOT = resolve(here, '..', '..', '..', 'web');
export const CHROMIUM = process.env.TAMLIX_CHROMIUM || '/usr/bin/chromium';

// The build installs the driver into its own folder and says where; a work tree
// uses `npm ci --prefix tests/web`.
function loadPlaywright() {
  const places = [];
  if (process.env.TAMLIX_WEB_TEST_PREFIX) places.push(join(process.env.TAMLIX_WEB_TEST_PREFIX, 'package.json'));
  places.push(resolve(here, '..', 'package.json'));
  for (const place of places) {
    try {
      return createRequire(place)('playwright-core');
    } catch {
      // try the next place
    }
  }
  throw new Error('playwright-core is not installed: run `npm ci --prefix tests/web` (the build does it in <build>/web-tests)');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.mp4': 'video/mp4',
  '.txt': 'text/plain; charset=utf-8',
};

const BLANK_PATH = '/__blank.html';
const BLANK_PAGE = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>test</title></head><body></body></html>';

// The program's policy for its pages, with the style nonce that its build adds.
function policy(nonce) {
  return [
    "default-src 'self'",
    "img-src 'self' data:",
    `style-src 'self' 'nonce-${nonce}'`,
    "media-src 'self' blob:",
    "font-src 'self'",
    "script-src 'self'",
    "frame-src 'self'",
    // As the program's own policy: the weather's two services may be fetched.
    `connect-src 'self' ${WEATHER_HOSTS.map((h) => `https://${h}`).join(' ')}`,
  ].join('; ');
}

function startServer({ csp, missing, files }) {
  const server = createServer(async (req, res) => {
    const send = (status, type, body, headers = {}) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...headers });
      res.end(body);
    };
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      return send(400, 'text/plain', 'bad path');
    }
    let body;
    if (Object.prototype.hasOwnProperty.call(files, path)) {
      if (files[path] === null) return send(404, 'text/plain', 'not here');
      body = Buffer.from(String(files[path]));
    } else if (path === BLANK_PATH) {
      body = Buffer.from(BLANK_PAGE);
    } else {
      const file = normalize(join(WEB_ROOT, path));
      if (file !== WEB_ROOT && !file.startsWith(WEB_ROOT + sep)) return send(403, 'text/plain', 'outside web/');
      try {
        if (!(await stat(file)).isFile()) throw new Error('not a file');
        body = await readFile(file);
      } catch {
        // Chromium asks for a site icon of its own accord, the program's web
        // view never does: that one is not the page asking for a file.
        if (path !== '/favicon.ico') missing.push(path);
        return send(404, 'text/plain', 'not found');
      }
    }
    const ext = extname(path).toLowerCase();
    const type = TYPES[ext] || 'application/octet-stream';
    if (ext === '.html' && csp) {
      const nonce = randomBytes(8).readBigUInt64BE().toString();
      const text = body.toString('utf8').replace(/<style(?![^>]*\bnonce=)/g, `<style nonce="${nonce}"`);
      return send(200, type, text, { 'Content-Security-Policy': policy(nonce) });
    }
    send(200, type, body);
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => ok(server));
  });
}

// The stand-in page API. Command functions are written into the script as code
// (not evaluated from text), so the page's policy, which forbids eval, allows them.
function initScript(commands, events) {
  const entries = Object.entries(commands || {}).map(([name, value]) => {
    const answer = typeof value === 'string'
      ? `{ fn: (${value}) }`
      : `{ value: ${JSON.stringify(JSON.stringify(value === undefined ? null : value))} }`;
    return `${JSON.stringify(name)}: ${answer}`;
  });
  return `(() => {
  const commands = { ${entries.join(',\n')} };
  const startEvents = ${JSON.stringify(events || {})};
  const listeners = new Map();
  let nextId = 1;
  window.__calls = [];
  window.__ipcCommands = commands;
  // Each document's calls carry its mark, so the test side can tell when all
  // of the current document's calls have reached it.
  const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
  window.__ipcDoc = doc;
  const copy = (v) => v === undefined ? undefined : JSON.parse(JSON.stringify(v));
  async function invoke(cmd, args, options) {
    let recorded;
    try { recorded = copy(args); } catch { recorded = String(args); }
    window.__calls.push({ cmd, args: recorded });
    try { window.__harnessCall({ cmd, args: recorded, doc }); } catch {}
    const entry = Object.prototype.hasOwnProperty.call(commands, cmd) ? commands[cmd] : undefined;
    if (!entry) throw 'unknown command: ' + cmd;
    if (entry.fn) {
      const answer = await entry.fn(args, options);
      // A raw-bytes answer reaches the page as bytes, as the shell hands them over.
      return answer instanceof ArrayBuffer ? answer : copy(answer);
    }
    return JSON.parse(entry.value);
  }
  // Calls asked together, answered as the program answers them: a call whose
  // \`seen\` names the answer it would get comes back as { same: true }.
  function invokeAll(calls) {
    return Promise.all(calls.map(async (c) => {
      try {
        const asked = invoke(c.cmd, c.args);
        window.__calls[window.__calls.length - 1].together = true;
        const ok = await asked;
        const tag = JSON.stringify(ok === undefined ? null : ok);
        return c.seen && c.seen === tag ? { same: true } : { ok, tag };
      } catch (error) {
        return { error };
      }
    }));
  }
  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    if (Object.prototype.hasOwnProperty.call(startEvents, event)) {
      const payload = copy(startEvents[event]);
      queueMicrotask(() => {
        const set = listeners.get(event);
        if (set && set.has(id)) handler({ event, id, payload });
      });
    }
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    });
  }
  window.__ipcEmit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return 0;
    let reached = 0;
    for (const [id, handler] of Array.from(set)) {
      reached++;
      try { handler({ event, id, payload: copy(payload) }); } catch (error) { console.error(error); }
    }
    return reached;
  };
  window.__ipcListening = (event) => (listeners.get(event) || new Map()).size;
  // The weather card's two outside services answer as a page offline finds
  // them, not found: the card keeps its last reading, and no test waits on the
  // network. Answered here rather than by routing, which would hold every
  // request of the page for a round trip to the test.
  const weatherHosts = ${JSON.stringify(WEATHER_HOSTS)};
  const pageFetch = window.fetch;
  window.fetch = function fetch(input, init) {
    let host = '';
    try { host = new URL(input instanceof Request ? input.url : String(input), location.href).host; } catch {}
    if (weatherHosts.includes(host)) return Promise.resolve(new Response('', { status: 404 }));
    return pageFetch.call(this, input, init);
  };
  const convertFileSrc = (p) => 'tamlix-asset://localhost/' + encodeURIComponent(p);
  window.ipc = { invoke, invokeAll, listen, convertFileSrc };
})();`;
}

// How long a test waits for what it needs before it gives up.
export const WAIT_LIMIT_MS = 90000;

const LAUNCH_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-breakpad',
  // Nothing leaves the machine: every name and address but the test server's
  // fails to resolve, in the browser's own resolver.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

let shared = null;
let browserHome = null;
// A context whose page closed with nothing of it left behind, kept for the
// file's next page: making and closing one costs the browser about a third
// of a blank page.
let spareContext = null;
const CLOCK_CALLS = ['install', 'pauseAt', 'runFor', 'fastForward', 'setFixedTime', 'setSystemTime', 'resume', 'runAll'];
const clocked = new WeakSet();

async function takeContext(browser) {
  const kept = spareContext;
  spareContext = null;
  if (kept) return kept;
  const context = await browser.newContext({ serviceWorkers: 'block' });
  // The clock's fake timers stay with the context for every later page.
  const clock = context.clock;
  for (const name of CLOCK_CALLS) {
    if (typeof clock[name] !== 'function') continue;
    const call = clock[name].bind(clock);
    clock[name] = (...args) => { clocked.add(context); return call(...args); };
  }
  return context;
}

async function giveBack(context, page, opened) {
  await page.close().catch(() => {});
  if (!opened && !clocked.has(context) && context.pages().length === 0 && !spareContext && shared) {
    spareContext = context;
    return;
  }
  await context.close().catch(() => {});
}

// The browser of this test file, started on first use and closed after its last test.
export async function sharedBrowser() {
  if (!shared) {
    if (!existsSync(CHROMIUM)) {
      throw new Error(`Chromium is not installed at ${CHROMIUM}: run scripts/install-deps`);
    }
    const { chromium } = loadPlaywright();
    // Playwright gives the browser a fresh temporary profile and removes it on
    // close; the home folder is a temporary one too, so that nothing the browser
    // keeps of its own (crash reports, caches) lands in the real one.
    browserHome = mkdtempSync(join(tmpdir(), 'tamlix-web-test-'));
    const env = {
      ...process.env, HOME: browserHome, XDG_CONFIG_HOME: join(browserHome, 'config'),
      XDG_CACHE_HOME: join(browserHome, 'cache'), XDG_DATA_HOME: join(browserHome, 'data'),
    };
    shared = chromium.launch({ executablePath: CHROMIUM, headless: true, args: LAUNCH_ARGS, env });
    shared.catch(() => { shared = null; });
  }
  return shared;
}

export async function closeBrowser() {
  spareContext = null;
  const pending = shared;
  shared = null;
  if (pending) {
    try {
      await (await pending).close();
    } catch {
      // never started
    }
  }
  if (browserHome) rmSync(browserHome, { recursive: true, force: true });
  browserHome = null;
}

after(closeBrowser);

// Fake timers that move only when the test says so (page.clock.runFor(ms)).
// Playwright's clock otherwise keeps running with real time. Call before the
// page's timers are set: before `goto`, or before the code under test runs.
export async function pauseClock(page, at = new Date('2026-01-05T09:00:00Z')) {
  const start = new Date(at.getTime() - 60000);
  await page.clock.install({ time: start });
  await page.clock.pauseAt(at);
}

export async function withPage(options, body) {
  const {
    commands = {}, events = {}, path = BLANK_PATH, storage = null, files = {}, csp = true, clock = false,
  } = options || {};
  const missing = [];
  const errors = [];
  const calls = [];
  const server = await startServer({ csp, missing, files });
  const origin = `http://127.0.0.1:${server.address().port}`;
  let context;
  let page;
  let opened = false;
  try {
    const browser = await sharedBrowser();
    context = await takeContext(browser);
    page = await context.newPage();
    // A wait looks again every 16 ms rather than at every animation frame: a
    // frame asked for at each look had the browser draw frames for nothing
    // while a test waited, a tenth of these tests' processor time.
    const waitForFunction = page.waitForFunction.bind(page);
    page.waitForFunction = (fn, arg, options = {}) => waitForFunction(fn, arg, { polling: 16, ...options });
    // A page that never gets where a test waits for fails the test instead of
    // hanging it; the limit is a loaded machine's (one short of memory stood
    // still for up to 29 s), not the second or so a page takes.
    page.setDefaultTimeout(WAIT_LIMIT_MS);
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      const text = msg.text();
      // A missing file is listed by missing(); absent optional modules are normal.
      if (/^Failed to load resource: .*404/.test(text)) return;
      errors.push(text);
    });
    page.on('pageerror', (error) => errors.push(`uncaught: ${error && error.message ? error.message : error}`));
    await page.exposeBinding('__harnessCall', (_source, call) => { calls.push(call); });
    // A context where the page opened a window is not lent to the next page:
    // the window may reach this side only after the page has closed.
    await page.exposeBinding('__harnessOpened', () => { opened = true; });
    await page.addInitScript(`(() => {
      const open = window.open;
      window.open = function (...args) { window.__harnessOpened(); return open.apply(this, args); };
    })()`);
    await page.addInitScript(initScript(commands, events));
    if (storage && Object.keys(storage).length) {
      await page.goto(origin + BLANK_PATH);
      await page.evaluate((entries) => {
        for (const [k, v] of entries) localStorage.setItem(k, String(v));
      }, Object.entries(storage));
      calls.length = 0;
    }
    const bridge = {
      url: (p = '/') => origin + p,
      emit: (event, payload) => page.evaluate(([e, p]) => window.__ipcEmit(e, p), [event, payload === undefined ? null : payload]),
      listening: (event) => page.evaluate((e) => window.__ipcListening(e), event),
      async calls() {
        // The page's own list is the truth for its current document; wait until
        // every one of those calls has arrived here too.
        const now = await page.evaluate(() => ({ doc: window.__ipcDoc, count: window.__calls.length })).catch(() => null);
        const deadline = Date.now() + WAIT_LIMIT_MS;
        const arrived = () => calls.filter((c) => c.doc === now.doc).length;
        while (now && arrived() < now.count) {
          if (Date.now() > deadline) {
            throw new Error(`the page made ${now.count} calls, and ${arrived()} reached the test within ${WAIT_LIMIT_MS} ms`);
          }
          await new Promise((r) => setTimeout(r, 5));
        }
        return calls.map((c) => ({ cmd: c.cmd, args: c.args }));
      },
      async waitForCall(cmd, count = 1) {
        await page.waitForFunction(([c, n]) => window.__calls.filter((x) => x.cmd === c).length >= n, [cmd, count]);
        return bridge.calls();
      },
      setCommand: (name, value) => page.evaluate(
        typeof value === 'string'
          ? `window.__ipcCommands[${JSON.stringify(name)}] = { fn: (${value}) }; 0`
          : `window.__ipcCommands[${JSON.stringify(name)}] = { value: ${JSON.stringify(JSON.stringify(value === undefined ? null : value))} }; 0`),
      errors: () => errors.slice(),
      missing: () => missing.slice(),
    };
    if (clock) await pauseClock(page, clock instanceof Date ? clock : undefined);
    await page.goto(origin + path);
    return await body(page, bridge);
  } finally {
    if (context && page) {
      // One more round trip: the page's word that it opened a window comes first.
      await page.evaluate(() => 0).catch(() => {});
      await giveBack(context, page, opened);
    }
    else if (context) await context.close().catch(() => {});
    server.closeAllConnections();
    await new Promise((ok) => server.close(ok));
  }
}

// What the main page calls while it starts and reloads its store, answered as
// a quiet HQ: no teams, no projects, nothing at work. A test passes what its
// screen needs on top.
export function mainPageCommands(extra = {}) {
  return {
    get_settings: { hq_root: '/hq', theme: 'dark', style: 'glass', name_overrides: {}, pinned_apps: [] },
    brains_offered: ['viviro'],
    glass_backend: "() => 'solid'",
    now_unix: 1767600000,
    path_exists: true,
    hq_layout: { teams: [], projects_dir: '/hq/Teams', projects_team: null },
    read_registry: [],
    read_status: { updated: '', teams: {}, events: [] },
    read_todo: null,
    read_overnight: [],
    read_asks: { curated: true, items: [] },
    read_queue: [],
    read_action_items: { exists: true, path: '/hq/TODO.md', items: [] },
    read_recent_projects: { window_days: 7, projects: [] },
    read_project_index: { hq_slug: 'hq', slugs: {} },
    read_hq_projects: [],
    read_live_work: { rows: [], teams: {}, projects: {}, checked_at: 1, disk_full: null },
    read_finished_runs: [],
    read_ask_threads: {},
    page_watch_take_route: "() => ''",
    dovrin_runs: [],
    dovrin_resume_runs: [],
    setup_state: { opensOnLaunch: false },
    memory_state: { enabled: false },
    main_page_shown: null,
    set_window_appearance: null,
    set_glass_tint: null,
    page_watch_note: null,
    page_claim_keyboard: true,
    page_take_keyboard: null,
    drawer_has_keyboard: false,
    read_transcript: [],
    read_mark_set: null,
    popup_state: { visible: false },
    ...extra,
  };
}

// A screen in a bare page as the router mounts one: a toast element, a <main>
// root holding the view's markup (with the style given), and its wiring run.
export async function mountScreen(page, module, view, args = [], rootStyle = '') {
  await page.evaluate(async ([mod, name, viewArgs, style]) => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    const root = document.createElement('main');
    if (style) root.style.cssText = style;
    document.body.append(toast, root);
    const m = await import(mod);
    root.innerHTML = m[name](...viewArgs);
    m[name]._pending(root);
  }, [module, view, args, rootStyle]);
}

// Waits until the toast says exactly these words.
export function toastSays(page, words) {
  return page.waitForFunction((w) => document.getElementById('toast')?.textContent === w, words);
}
