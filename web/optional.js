// Modules of other parts of the program are loaded on demand. One that is
// missing or fails to load makes its control or card absent; it never stops
// the page.

const pending = new Map();
const ready = new Map();

// Resolves once the page has loaded.
export function afterLoad() {
  if (typeof document === 'undefined' || document.readyState === 'complete') return Promise.resolve();
  return new Promise((resolve) => window.addEventListener('load', () => resolve(), { once: true }));
}

function urlOf(name) {
  return new URL(`./${name}.js`, import.meta.url).href;
}

// Resolves to the module, or null when it would not load. One asked for
// while the page is still loading is fetched once it has loaded: each fetch
// begun before holds up the page's load event. What the first screen draws
// with comes with the page, or is waited for behind the reads of HQ anyway.
export function optional(name) {
  if (!pending.has(name)) {
    const p = afterLoad().then(() => import(urlOf(name))).then(
      (mod) => { ready.set(name, mod); return mod; },
      () => null,
    );
    pending.set(name, p);
  }
  return pending.get(name);
}

// The module when it has already loaded, else null (for synchronous drawing).
export function loaded(name) {
  return ready.get(name) || null;
}

// A screen's module: rejects when it would not load, so the router can say so.
export async function required(name) {
  const mod = await import(urlOf(name));
  ready.set(name, mod);
  if (!pending.has(name)) pending.set(name, Promise.resolve(mod));
  return mod;
}

// Call an exported function of an optional module; resolves to its result,
// or to `fallback` when the module or function is missing or it throws.
export async function callOptional(name, fn, args = [], fallback = undefined) {
  const mod = await optional(name);
  if (!mod || typeof mod[fn] !== 'function') return fallback;
  try {
    return await mod[fn](...args);
  } catch (err) {
    console.warn(`${name}.${fn}:`, err);
    return fallback;
  }
}

// The same, synchronously, for a module already loaded.
export function callLoaded(name, fn, args = [], fallback = undefined) {
  const mod = loaded(name);
  if (!mod || typeof mod[fn] !== 'function') return fallback;
  try {
    return mod[fn](...args);
  } catch (err) {
    console.warn(`${name}.${fn}:`, err);
    return fallback;
  }
}
