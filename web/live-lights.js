// The working lights: who is at work right now, from the live-work record
// alone, and the two helpers that keep lights redrawn on a timer from
// flickering (write only what changed) or pulsing out of step (one phase).

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// What the poll compares: the teams and projects at work, never the time of the check.
export function liveWorkSignature(live) {
  if (!isObject(live)) return '';
  return JSON.stringify({ teams: live.teams ?? null, projects: live.projects ?? null });
}

export function teamLightState(live, key) {
  const teams = isObject(live) && isObject(live.teams) ? live.teams : null;
  if (!teams || typeof key !== 'string' || !Object.hasOwn(teams, key)) return 'idle';
  const team = teams[key];
  return isObject(team) && team.working === true ? 'running' : 'idle';
}

export function projectWorking(live, slug) {
  const key = String(slug ?? '').replace(/`/g, '').trim();
  if (!key) return false;
  const projects = isObject(live) && isObject(live.projects) ? live.projects : null;
  if (!projects || !Object.hasOwn(projects, key)) return false;
  return isObject(projects[key]) && projects[key].working === true;
}

// The markup each element was last given here; a rewrite of the same markup
// would restart its animations and lose its selection.
const written = new WeakMap();

export function setHTMLIfChanged(el, html) {
  if (!el) return false;
  const markup = String(html ?? '');
  if (written.get(el) === markup) return false;
  el.innerHTML = markup;
  written.set(el, markup);
  return true;
}

const PULSING = ['running', 'listening', 'waiting'];

// Every pulsing light under the root starts its loop at the document's time
// origin, so lights drawn at different moments beat together.
export function phaseLockPulses(root) {
  if (!root || typeof root.querySelectorAll !== 'function') return 0;
  let changed = 0;
  for (const el of root.querySelectorAll('.light')) {
    if (!PULSING.some((cls) => el.classList.contains(cls))) continue;
    if (typeof el.getAnimations !== 'function') continue;
    for (const animation of el.getAnimations()) {
      if (animation.startTime === 0) continue;
      animation.startTime = 0;
      changed += 1;
    }
  }
  return changed;
}
