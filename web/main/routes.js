// The main window's addresses: which screen an address draws, with which
// sidebar row, team key and breadcrumb, and the rules of the live poll.
// Pure: no document, no core calls, so node can test it as it stands.

import { liveWorkSignature } from '../live-lights.js';

// Retired first parts, still found in old links and bookmarks.
export const LEGACY_NAV = { morning: 'overview', store: 'appstore', agents: 'apps' };

export function canonicalNav(first) {
  return Object.prototype.hasOwnProperty.call(LEGACY_NAV, first) ? LEGACY_NAV[first] : first;
}

// Apply the aliases to decoded route parts. "agents" also names the Apps
// page's Agents section, so that part is put back as the second part.
export function applyAliases(parts) {
  const list = Array.isArray(parts) ? parts.slice() : [];
  if (!list.length) return { parts: list, changed: false };
  const first = list[0];
  const canon = canonicalNav(first);
  if (canon === first) return { parts: list, changed: false };
  list[0] = canon;
  if (first === 'agents') list.splice(1, 0, 'agents');
  return { parts: list, changed: true };
}

export function hashOf(parts) {
  return '#/' + parts.map((p) => encodeURIComponent(p)).join('/');
}

// Routes that open something over the screen the owner was on.
export const OVERLAY_ROUTES = {
  'report-bug': { mod: 'bug-report', fn: 'openBugReport' },
  demo: { mod: 'demo', fn: 'showDemo' },
  'leave-demo': { mod: 'demo', fn: 'leaveDemo' },
  splash: { mod: 'splash', fn: 'playSplash' },
  'welcome-package': { mod: 'welcome-tour', fn: 'replayWelcomeTour' },
  'check-updates': { mod: 'update', fn: 'openUpdate' },
};

// Screen key -> [module path under web/ without ".js", view function name].
export const SCREEN_MODULES = {
  overview: ['screens/overview', 'viewOverview'],
  hire: ['memory-ui', 'viewHire'],
  projects: ['screens/projects', 'viewProjects'],
  project: ['screens/projects', 'viewProject'],
  doc: ['screens/design-doc', 'viewDesignDoc'],
  log: ['screens/projects', 'viewLog'],
  activity: ['screens/activity', 'viewActivity'],
  queue: ['screens/queue', 'viewQueue'],
  usage: ['screens/usage', 'viewUsage'],
  appstore: ['screens/appstore', 'viewAppStore'],
  apps: ['screens/apps', 'viewApps'],
  routines: ['screens/routines', 'viewRoutines'],
  app: ['screens/app-view', 'viewApp'],
  settings: ['screens/settings', 'viewSettings'],
  dovrin: ['screens/dovrin', 'viewDovrin'],
  task: ['screens/task', 'viewTask'],
  setup: ['screens/setup', 'viewSetup'],
};

// The order in which the screens' pending wiring runs after a draw. The
// Overview's runs whenever it is set, so the Overview drawn for an unknown
// address is wired too; every other one only for its own screen.
export const PENDING_ORDER = [
  'activity', 'projects', 'overview', 'project', 'queue', 'log', 'doc', 'usage',
  'appstore', 'apps', 'routines', 'app', 'dovrin', 'task',
];

export function pendingApplies(key, screen) {
  return key === 'overview' || key === screen;
}

export const LIVE_POLL_MS = 5000;
export const STORE_ROWS_EVERY_MS = 30000;
export const LIVE_POLL_UNSAFE_NAV = new Set([
  'doc', 'task', 'settings', 'activity', 'overview', 'dovrin', 'browser', 'setup',
  'hire', 'appstore', 'company', 'apps', 'app', 'routines',
]);
export const POLL_OFFSCREEN = new Set(['projects', 'queue', 'usage']);
export const OFFSCREEN_QUIET_MS = 150;
export const OFFSCREEN_CAP_MS = 1500;
export const OVERVIEW_CARD_IDS = { decisions: ['decisionsCard'], qa: ['qaCard', 'action-items'] };
export const LAYOUT_CLASSES = ['dovrin-active', 'appstore-active', 'ddoc-active', 'appview-active', 'setup-active'];

const t = (text) => ({ text });
const bold = (text) => ({ text, bold: true });
const link = (text, href) => ({ text, href });

function lastComponent(key) {
  const trimmed = String(key).replace(/[\\/]+$/, '');
  const bits = trimmed.split(/[\\/]/);
  return bits[bits.length - 1] || trimmed;
}

// The route table. `parts` are the decoded route parts with aliases applied;
// `names` gives the project's display name for a key (or null) and a company
// store's label. Returns the screen key, the view function's arguments, the
// nav key, the team key, the breadcrumb (after the "dovrin ❯" prefix) as a list
// of segments, and the layout the screen needs.
export function resolveRoute(parts, names = {}) {
  const projectName = names.projectName || (() => null);
  const companyLabel = names.companyLabel || ((org) => org);
  const [a, b, c] = parts;
  const restAfter = (n) => parts.slice(n).join('/');
  const base = { args: [], team: null, layout: null, inStore: false };
  const overview = { ...base, screen: 'overview', nav: 'overview', crumb: [t('overview')] };
  if (!a || a === 'overview') return overview;
  switch (a) {
    case 'hire':
      return { ...base, screen: 'hire', nav: 'hire', crumb: [t('hire')] };
    case 'projects':
      if (!b) return { ...base, screen: 'projects', nav: 'projects', crumb: [t('projects')] };
      return {
        ...base, screen: 'project', args: [b], nav: 'projects', team: b,
        crumb: [t('projects'), bold(projectName(b) || b)],
      };
    case 'doc':
      if (!b) return overview;
      return {
        ...base, screen: 'doc', args: [b], nav: 'projects', team: b, layout: 'ddoc-active',
        crumb: [t('projects'), t(projectName(b) || lastComponent(b)), bold('design doc')],
      };
    case 'log':
      return {
        ...base, screen: 'log', args: [b], nav: 'projects',
        crumb: [t('projects'), t(b || ''), bold('build log')],
      };
    case 'activity':
      return { ...base, screen: 'activity', nav: 'activity', crumb: [t('activity')] };
    case 'queue':
      return { ...base, screen: 'queue', args: [b], nav: 'queue', crumb: [t('queue')] };
    case 'usage':
      return { ...base, screen: 'usage', nav: 'usage', crumb: [t('usage')] };
    case 'appstore':
      return {
        ...base, screen: 'appstore', args: [restAfter(1)], nav: 'appstore',
        layout: 'appstore-active', inStore: true, crumb: [t('app store')],
      };
    case 'company':
      if (!b) return overview;
      return {
        ...base, screen: 'appstore', args: [restAfter(2), 'company:' + b], nav: 'company', team: b,
        layout: 'appstore-active', inStore: true,
        crumb: [t(String(companyLabel(b) || b).toLowerCase())],
      };
    case 'apps':
      return {
        ...base, screen: 'apps', args: [b], nav: 'apps',
        crumb: b === 'agents' ? [link('apps', '#/apps'), bold('agents')] : [t('apps')],
      };
    case 'routines':
      return { ...base, screen: 'routines', nav: 'routines', crumb: [t('routines')] };
    case 'app':
      if (!b) return overview;
      return {
        ...base, screen: 'app', args: [b, restAfter(2) || null], nav: 'apps', layout: 'appview-active',
        crumb: [link('apps', '#/apps'), bold(b)],
      };
    case 'settings':
      return { ...base, screen: 'settings', nav: 'settings', crumb: [t('settings')] };
    case 'browser':
      return { ...base, screen: 'dovrin', nav: 'browser', layout: 'dovrin-active', crumb: [t('browser')] };
    case 'task':
      if (!b) return overview;
      return {
        ...base, screen: 'task', args: [b], nav: 'task',
        crumb: [link('conversation', '#/dovrin'), bold('finished work')],
      };
    case 'dovrin':
      return {
        ...base, screen: 'dovrin', nav: 'dovrin', layout: 'dovrin-active',
        crumb: b === 'ask' && c ? [t('dovrin'), bold('decision')] : [t('dovrin')],
      };
    default:
      return overview;
  }
}

// The nav key and team key the table gives an address, for every redraw of the
// sidebar that is not the router's own.
export function navFor(parts, names) {
  const [a] = parts;
  if (a === 'setup') return { nav: 'setup', team: null };
  const r = resolveRoute(parts, names);
  return { nav: r.nav, team: r.team };
}

// The set-up screen's last breadcrumb word for its step.
export function setupCrumbWord(step) {
  switch (step) {
    case 'memory': return 'memory';
    case 'import': return 'your work';
    case 'brain': return 'brain';
    case 'tour': return 'tour';
    default: return 'welcome';
  }
}

// The first part of the address as it stands (not decoded), for the poll.
export function rawFirstPart(hash) {
  const frag = String(hash || '').replace(/^#\/?/, '');
  const [first = '', second = ''] = frag.split('/');
  return { first: canonicalNav(first.trim()) || 'overview', second: second.trim() };
}

// Whether a poll that saw a change may redraw the screen on view: never a
// screen that holds input or a running app, never a project's page (it keeps
// its own live parts current), never while an inline editor is open.
export function pollMayRedraw(hash, editorOpen) {
  if (editorOpen) return false;
  const { first, second } = rawFirstPart(hash);
  if (LIVE_POLL_UNSAFE_NAV.has(first)) return false;
  if (first === 'projects' && second) return false;
  return true;
}

export function drawsOffscreen(poll, firstPart) {
  return !!poll && POLL_OFFSCREEN.has(firstPart || 'overview');
}

// What the poll compares before and after a reload. Only these four parts
// count; the live-work signature leaves out the time of the check.
export function pollView(store, signature) {
  return { status: store.status ?? null, overnight: store.overnight ?? null, overnightError: store.overnightError ?? null,
    signature: signature || '' };
}

// Records the poll was told are the ones it holds come back as the same
// values, and those need no comparing by their text.
export function pollChanged(before, after) {
  if (before.signature !== after.signature) return true;
  if (before.status === after.status && before.overnight === after.overnight
    && before.overnightError === after.overnightError) return false;
  const text = (v) => JSON.stringify([v.status, v.overnight, v.overnightError]);
  return text(before) !== text(after);
}

// The live-work signature of the lights module.
export const liveWorkSignatureOf = liveWorkSignature;

export function isCardName(name) {
  return typeof name === 'string' && /^[a-z][a-z0-9-]*$/.test(name);
}

export function isActionItemId(id) {
  return typeof id === 'string' && /^[A-Za-z0-9._:-]{1,80}$/.test(id);
}

export function cardIdsFor(name) {
  if (!isCardName(name)) return [];
  return OVERVIEW_CARD_IDS[name] || [name];
}

// The core's "navigate" event: null to ignore it; else either a new address
// to set, or, when it is the address already shown (no hashchange would
// fire), the Overview card and Action Item to scroll to.
export function navigateAction(route, currentHash, decode = (p) => p) {
  if (typeof route !== 'string' || !route.startsWith('#/')) return null;
  if (route !== currentHash) return { set: route };
  const parts = route.slice(2).split('/').filter(Boolean).map(decode);
  const card = parts[1] || null;
  const item = card === 'action-items' && parts[2] ? parts[2] : null;
  return { scroll: { card, item } };
}

export function isSubmitId(id) {
  return typeof id === 'string' && /^[a-z0-9][a-z0-9-]*$/.test(id);
}

// Whether the first-run door may look at this address.
export function isHomeAddress(hash) {
  return hash === '' || hash === '#' || hash === '#/' || hash === '#/overview' || hash === '#overview';
}
