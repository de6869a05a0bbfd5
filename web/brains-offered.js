// The brains this copy offers, as the core's brains_offered answered: until it
// has, the command-line agents. The store asks once settings load; the brain
// choices build their rows from it.

export const AGENTS = Object.freeze(['viviro', 'codex', 'gemini']);

let offered = [...AGENTS];

export function setBrainsOffered(list) {
  if (!Array.isArray(list) || !list.length) return;
  offered = list.map((x) => String(x));
}

export function brainsOffered() {
  return [...offered];
}
