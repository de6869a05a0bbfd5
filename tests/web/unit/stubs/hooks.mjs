// Puts stand-ins in place of the page bridge and the live store for modules under web/,
// so a unit test decides what the core answers without a page around it.
const STUBS = {
  'lib.js': new URL('./fake-lib.mjs', import.meta.url).href,
  'store.js': new URL('./fake-store.mjs', import.meta.url).href,
};

export async function resolve(specifier, context, next) {
  const m = /^\.\/(lib|store)\.js$/.exec(specifier);
  if (m && context.parentURL && /\/web\/[^/]+\.js$/.test(context.parentURL)) {
    return { url: STUBS[`${m[1]}.js`], shortCircuit: true };
  }
  return next(specifier, context);
}
