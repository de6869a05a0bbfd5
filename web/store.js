// The pages' one in-memory copy of what HQ and the core say, plus the pure
// views over it (project rows, team names). Nothing here is built in: every
// value comes from a core command, and a failed read never clears a value.

import { invoke, together, joinPath, errText } from './lib.js';
import { setBrainsOffered } from './brains-offered.js';

export const OVERNIGHT_WINDOW_SECS = 24 * 60 * 60;
const OVERNIGHT_LIMIT = 20;
const ASKS_LIMIT = 60;
const QUEUE_LIMIT = 20;
const HQ_PROJECTS_EVERY_MS = 30000;
// A full load waits this long for the work board. A very large queue's board
// takes far longer: the screen is drawn without it and told when it lands.
export const BOARD_WAIT_MS = 200;
export const BOARD_LANDED_EVENT = 'tamlix:live-work-landed';
export const BRAIN_EVENT = 'tamlix:brain-changed';
// After every full read of HQ, so what draws from the store alone can redraw
// then instead of looking on a timer.
export const STORE_READ_EVENT = 'tamlix:store-read';
// At each turn of the live poll, before it reads: what repaints at the poll's
// pace (the usage bar, the pause button's reading) rides its wake.
export const POLL_TICK_EVENT = 'tamlix:poll-tick';
export function announcePollTick() {
  announce(POLL_TICK_EVENT);
}

// `fn` at the live poll's turns, at most every `ms` (each turn for 0): a read
// on a slower clock of its own rides the poll's wake, and rests with it while
// the window is not shown. Gives the function that stops it.
export function onPollTick(ms, fn) {
  let at = Date.now();
  const look = () => {
    if (ms > 0 && Date.now() - at < ms) return;
    at = Date.now();
    fn();
  };
  window.addEventListener(POLL_TICK_EVENT, look);
  return () => window.removeEventListener(POLL_TICK_EVENT, look);
}

function announce(name) {
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') window.dispatchEvent(new Event(name));
}

export const Store = {
  settings: null,
  glass: 'solid',
  nowUnix: Math.floor(Date.now() / 1000),
  hqRootExists: false,
  registry: [],
  registryError: null,
  status: null,
  statusError: null,
  overnight: [],
  overnightError: null,
  todos: null,
  todoError: null,
  actionItems: null,
  actionItemsError: null,
  asks: null,
  asksError: null,
  askThreads: {},
  queue: [],
  queueError: null,
  recentProjects: null,
  hqProjects: null,
  liveWork: null,
  // True while a full load's board is still on its way after the load ended.
  liveWorkLate: false,
  finishedRuns: null,
  projectIndex: null,
  org: null,
  orgError: null,
  loadedOnce: false,
  // `layout` stays absent until the first good hq_layout reply.
};

// Both lists are refilled in place so every importer sees the current teams.
export const KNOWN_TEAMS = [];
export const FEED_LANES = [{ key: 'HQ', name: 'Dovrin' }];

let brainsAsked = false;
let hqProjectsReadAt = 0;
// A deep copy of the settings exactly as last read from or written to the
// core: saveSettings diffs a caller's record against it, so a page that
// mutated Store.settings in place still has its change seen.
let settingsBaseline = null;


function hqRoot() {
  const r = Store.settings && Store.settings.hq_root;
  return typeof r === 'string' ? r : '';
}

// ---------------------------------------------------------------- paths

export function projectsDir() {
  const dir = Store.layout && Store.layout.projects_dir;
  if (typeof dir === 'string' && dir !== '') return dir;
  return joinPath(hqRoot(), 'Teams');
}

export function registryPath() {
  return joinPath(projectsDir(), 'REGISTRY.md');
}

export function statusPath() {
  return joinPath(hqRoot(), 'STATUS.json');
}

export function orgPath() {
  return joinPath(hqRoot(), 'ORG.html');
}

export function todoPath() {
  return joinPath(hqRoot(), 'TODO.md');
}

export function hqRootArg() {
  const r = hqRoot();
  return r !== '' ? { hqRoot: r } : {};
}

// ---------------------------------------------------------------- settings

export function brainKey(settings) {
  if (!settings || typeof settings !== 'object') return '';
  const part = (v) => (v === undefined || v === null ? '' : String(v));
  const ep = settings.brain_endpoint && typeof settings.brain_endpoint === 'object' ? settings.brain_endpoint : {};
  return [
    part(settings.brain) || 'viviro',
    part(ep.preset),
    part(ep.base_url),
    part(ep.model),
  ].join('|');
}

function clone(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

function storeSettings(next) {
  const before = brainKey(Store.settings);
  Store.settings = next;
  settingsBaseline = clone(next);
  if (brainKey(next) !== before) announce(BRAIN_EVENT);
}

async function askBrainsOffered() {
  let list;
  try {
    list = await invoke('brains_offered');
  } catch {
    return; // asked again on the next loadSettings
  }
  brainsAsked = true;
  setBrainsOffered(list);
}

export async function loadSettings() {
  const s = await invoke('get_settings');
  storeSettings(s);
  if (!brainsAsked) await askBrainsOffered();
  return Store.settings;
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The edits that turn `base` into `next`, as a list of { path, value } (a
// value of undefined removes the key). Nested maps such as name_overrides
// are compared key by key, so one page's rename never resets another's.
export function settingsChanges(base, next) {
  const out = [];
  const walk = (b, n, path) => {
    if (isPlainObject(b) && isPlainObject(n)) {
      for (const k of Object.keys(n)) {
        if (!Object.hasOwn(b, k)) out.push({ path: [...path, k], value: clone(n[k]) });
        else if (!same(b[k], n[k])) walk(b[k], n[k], [...path, k]);
      }
      for (const k of Object.keys(b)) {
        if (!Object.hasOwn(n, k)) out.push({ path: [...path, k], value: undefined });
      }
      return;
    }
    out.push({ path, value: clone(n) });
  };
  walk(isPlainObject(base) ? base : {}, isPlainObject(next) ? next : {}, []);
  return out;
}

// Applies `changes` (from settingsChanges) to a copy of `record`.
export function applySettingsChanges(record, changes) {
  const root = isPlainObject(record) ? clone(record) : {};
  for (const { path, value } of changes) {
    let at = root;
    for (let i = 0; i < path.length - 1; i++) {
      if (!isPlainObject(at[path[i]])) at[path[i]] = {};
      at = at[path[i]];
    }
    const last = path[path.length - 1];
    if (value === undefined) delete at[last];
    else at[last] = value;
  }
  return root;
}

// Saves what this page changed without undoing what another writer (another
// window, the popup, the core itself) changed since this page read the
// settings: the fields where `next` differs from `base` (by default the copy
// this page last read or wrote) are applied to a fresh get_settings and that
// record is written. Resolves to the stored record.
export async function saveSettings(next, base = settingsBaseline) {
  const changes = settingsChanges(base ?? {}, next);
  const fresh = await invoke('get_settings');
  const merged = applySettingsChanges(fresh, changes);
  if (changes.length > 0) await invoke('set_settings', { settings: merged });
  storeSettings(merged);
  await checkHqRoot();
  return Store.settings;
}

// ---------------------------------------------------------------- loaders

// A read's answer as { v }, or null when it failed.
function readOrNull(cmd, args) {
  return invoke(cmd, args).then((v) => ({ v }), () => null);
}

function readLayout() {
  return readOrNull('hq_layout', { hqRoot: hqRoot() });
}

export async function loadLayout() {
  applyLayout(await readLayout());
}

// A failed read, or an empty reply, keeps the layout held.
function applyLayout(read) {
  const reply = read ? read.v : null;
  if (!isPlainObject(reply) || Object.keys(reply).length === 0) return;
  Store.layout = reply;
  KNOWN_TEAMS.length = 0;
  if (Array.isArray(reply.teams)) KNOWN_TEAMS.push(...reply.teams);
  FEED_LANES.length = 1;
  FEED_LANES.push(...KNOWN_TEAMS);
}

export async function loadActionItems() {
  try {
    Store.actionItems = await invoke('read_action_items', hqRootArg());
    Store.actionItemsError = null;
  } catch (e) {
    Store.actionItemsError = errText(e);
  }
  return Store.actionItems;
}

export async function loadQueue() {
  if (!Store.settings) return Store.queue;
  try {
    Store.queue = await invoke('read_queue', { hqRoot: hqRoot(), limit: QUEUE_LIMIT });
    Store.queueError = null;
  } catch (e) {
    // the last good rows stay, and the page says why they are not new
    Store.queueError = errText(e);
  }
  return Store.queue;
}

export async function loadAsks() {
  if (!Store.settings) await loadSettings();
  try {
    Store.asks = await invoke('read_asks', { hqRoot: hqRoot(), limit: ASKS_LIMIT });
    Store.asksError = null;
  } catch (e) {
    Store.asksError = errText(e);
  }
  return Store.asks;
}

export async function loadAskThreads() {
  try {
    const reply = await invoke('read_ask_threads');
    Store.askThreads = isPlainObject(reply) ? reply : {};
  } catch {
    // the last good map stays
  }
  return Store.askThreads;
}

// Takes `true` or `{ force: true }`. A caller that does not force it shares a
// read already out, the first one too.
let hqProjectsReading = null;

// What the projects screens and the sidebar are drawn from: the registry and
// HQ's project folders. The recent list is read on every poll, so a folder
// that comes or goes there has the folders read again at once; any change of
// either tells the screens to draw again.
let catalogSeen = null;
let recentSeen = null;

function recentFolders() {
  const list = Store.recentProjects && Array.isArray(Store.recentProjects.projects) ? Store.recentProjects.projects : [];
  return JSON.stringify(list.map((p) => text(p && p.path)).sort());
}

export function catalogKey(registry = Store.registry, folders = Store.hqProjects) {
  const rows = Array.isArray(folders) ? folders.map((f) => [text(f && f.path), text(f && f.name), text(f && f.summary)]) : null;
  return JSON.stringify([registry ?? null, rows]);
}

async function followCatalog() {
  const recent = recentFolders();
  if (recentSeen !== null && recent !== recentSeen) await loadHqProjects(true);
  recentSeen = recent;
  const key = catalogKey();
  const changed = catalogSeen !== null && key !== catalogSeen;
  catalogSeen = key;
  if (changed && typeof window !== 'undefined') window.dispatchEvent(new Event('tamlix:projects-changed'));
  return changed;
}

// Reads the registry and HQ's project folders afresh (after a join, or when a
// project asked for is not among those known), telling the screens when
// something changed.
export async function refreshProjects() {
  const [registry] = await Promise.all([
    heldBack('read_registry', { path: registryPath() }, 'registry', 'registryError'),
    loadHqProjects(true),
  ]);
  if (registry !== undefined) Store.registry = registry;
  return followCatalog();
}

// What a finished set-up answers: the stamp is kept, and a Morning Review
// that set-up turned on is said, since he never turned it on himself.
export const MORNING_REVIEW_NOTE_MS = 12000;
export function setupFinished(state, toast) {
  if (!state || typeof state !== 'object') return;
  if (Store.settings) Store.settings.setup_done = state.done ?? null;
  if (typeof state.morningReview === 'string' && state.morningReview && typeof toast === 'function') {
    toast(`The Morning Review is on: every day at ${state.morningReview} she sums up your morning here. `
      + 'Turn it off on the Routines page.', MORNING_REVIEW_NOTE_MS);
    if (typeof document !== 'undefined') {
      document.dispatchEvent(new CustomEvent('tamlix-routines-changed', { detail: { app: 'tamlix', routine: 'review', unread: true } }));
    }
  }
}

export async function loadHqProjects(force = false) {
  const forced = force === true || (isPlainObject(force) && force.force === true);
  if (!forced && hqProjectsReading) return hqProjectsReading;
  const now = Date.now();
  if (!forced && Store.hqProjects !== null && now - hqProjectsReadAt < HQ_PROJECTS_EVERY_MS) {
    return Store.hqProjects;
  }
  hqProjectsReadAt = now;
  const reading = (async () => {
    try {
      Store.hqProjects = await invoke('read_hq_projects');
    } catch {
      // the last good list stays
    }
    return Store.hqProjects;
  })();
  hqProjectsReading = reading;
  try {
    return await reading;
  } finally {
    if (hqProjectsReading === reading) hqProjectsReading = null;
  }
}

// A read whose result is stored later with the others; its failure keeps
// the field's current value and, where the field has one, sets its error.
async function heldBack(command, args, field, errorField) {
  try {
    const value = await invoke(command, args);
    if (errorField) Store[errorField] = null;
    return value;
  } catch (e) {
    if (errorField) Store[errorField] = errText(e);
    return Store[field];
  }
}

async function storeOnArrival(command, field) {
  try {
    Store[field] = await invoke(command, hqRootArg());
  } catch {
    // these never fail by contract; if one does, the last value stays
  }
}

// The board after an answer to an ask by the held board's name: a whole
// board as it came, or, when the core found the board the same but for its
// clock, the held one with each row's elapsed seconds and the time of the
// check from the answer; null when that answer does not fit the board held.
// Where no row's seconds moved either, it is the very board held, so what is
// drawn from the board is not drawn again.
export function boardAfter(answer, held) {
  if (!isPlainObject(answer) || typeof answer.same_board !== 'string') return answer;
  const rows = isPlainObject(held) && Array.isArray(held.rows) ? held.rows : null;
  const elapsed = answer.elapsed;
  if (!rows || held.board !== answer.same_board || !Array.isArray(elapsed) || elapsed.length !== rows.length) return null;
  let moved = false;
  rows.forEach((row, i) => {
    if (!isPlainObject(row) || Object.is(row.elapsed_secs, elapsed[i])) return;
    row.elapsed_secs = elapsed[i];
    moved = true;
  });
  if (!moved) {
    held.checked_at = answer.checked_at;
    return held;
  }
  return { ...held, checked_at: answer.checked_at };
}

// The board is asked for by the name of the one held: a large queue's board
// is megabytes of text, and between most polls only its clock moves.
async function storeBoard() {
  try {
    const held = Store.liveWork;
    const known = isPlainObject(held) && typeof held.board === 'string' ? held.board : null;
    const answer = await invoke('read_live_work', known ? { ...hqRootArg(), known } : hqRootArg());
    // Another read may have stored a newer board meanwhile: the whole board is asked for.
    Store.liveWork = boardAfter(answer, Store.liveWork) ?? await invoke('read_live_work', hqRootArg());
  } catch {
    // never fails by contract; if it does, the last board stays
  }
}

// The board within BOARD_WAIT_MS; a later one is stored when it lands, and
// the page told. The poll waits for its board: it compares before and after.
function boardInTime(asOne) {
  const board = storeBoard();
  if (asOne) return board;
  let landed = false;
  board.then(() => {
    landed = true;
    if (!Store.liveWorkLate) return;
    Store.liveWorkLate = false;
    announce(BOARD_LANDED_EVENT);
  });
  return Promise.race([board, new Promise((r) => { setTimeout(r, BOARD_WAIT_MS); })]).then(() => {
    if (!landed) Store.liveWorkLate = true;
  });
}

// Whether the settings' HQ folder is there. Asked on every full load, by the
// live poll while the folder is missing, and after every settings save, so an
// HQ made, restored or mounted later shows without a restart.
export async function checkHqRoot() {
  try {
    // An empty root names no folder; never let the core resolve it.
    Store.hqRootExists = hqRoot() !== '' && (await invoke('path_exists', { path: hqRoot() })) === true;
  } catch {
    Store.hqRootExists = false;
  }
  return Store.hqRootExists;
}

// The poll asks each group of reads as one request (`together`), which costs
// the window far less; the start and the other full loads ask one by one.
// `alongside`, when given, starts a read of its own with the second group.
export async function loadAll({ asOne = false, alongside = null } = {}) {
  if (!Store.settings) await loadSettings();
  const group = asOne ? together : (fn) => fn();

  // Four small reads, asked together; the layout counts only when the folder is there.
  const [glass, nowUnix, rootThere, layout] = await group(() => Promise.all([
    readOrNull('glass_backend'),
    readOrNull('now_unix'),
    checkHqRoot(),
    readLayout(),
  ]));
  // A failed read keeps the old material.
  if (glass) Store.glass = glass.v;
  Store.nowUnix = nowUnix ? nowUnix.v : Math.floor(Date.now() / 1000);
  if (!rootThere) {
    Store.loadedOnce = true;
    return;
  }

  applyLayout(layout);

  const root = hqRoot();
  const [[registry, status, todos, overnight, asks, queue, org]] = await group(() => Promise.all([Promise.all([
    heldBack('read_registry', { path: registryPath() }, 'registry', 'registryError'),
    heldBack('read_status', { path: statusPath() }, 'status', 'statusError'),
    heldBack('read_todo', { path: todoPath() }, 'todos', 'todoError'),
    heldBack('read_overnight', { hqRoot: root, sinceUnix: Store.nowUnix - OVERNIGHT_WINDOW_SECS, limit: OVERNIGHT_LIMIT }, 'overnight', 'overnightError'),
    heldBack('read_asks', { hqRoot: root, limit: ASKS_LIMIT }, 'asks', 'asksError'),
    heldBack('read_queue', { hqRoot: root, limit: QUEUE_LIMIT }, 'queue', 'queueError'),
    heldBack('read_org', { path: orgPath() }, 'org', 'orgError'),
  ]), Promise.allSettled([
    loadActionItems(),
    loadAskThreads(),
    storeOnArrival('read_recent_projects', 'recentProjects'),
    storeOnArrival('read_project_index', 'projectIndex'),
    boardInTime(asOne),
    storeOnArrival('read_finished_runs', 'finishedRuns'),
    loadHqProjects(),
    alongside ? alongside() : null,
  ])]));
  Store.registry = registry;
  Store.status = status;
  Store.todos = todos;
  Store.overnight = overnight;
  Store.asks = asks;
  Store.queue = queue;
  // null is a fresh HQ without a chart, not an error.
  Store.org = org ?? null;
  Store.loadedOnce = true;
  await followCatalog();
  announce(STORE_READ_EVENT);
}

// ---------------------------------------------------------------- views

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

function nameOverrides() {
  const m = Store.settings && Store.settings.name_overrides;
  return isPlainObject(m) ? m : {};
}

function overrideFor(key) {
  const m = nameOverrides();
  if (key === '' || !Object.hasOwn(m, key)) return null;
  const v = m[key];
  return typeof v === 'string' && v !== '' ? v : null;
}

// How two rows decide they name the same folder.
export function pathKey(p) {
  return text(p).replace(/`/g, '').trim().replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
}

export function projectRows() {
  const rows = [];
  const sections = Array.isArray(Store.registry) ? Store.registry : [];
  for (const section of sections) {
    if (!section || /empty \/ placeholder/i.test(text(section.heading))) continue;
    for (const row of Array.isArray(section.rows) ? section.rows : []) {
      if (!row) continue;
      const cols = isPlainObject(row.columns) ? row.columns : {};
      const cell = (k) => text(cols[k]);
      const cellPath = cell('Path');
      const registryName = cell('Name') || cell('Project') || cell('Folder') || '(unnamed)';
      const livePath = text(row.live_path);
      const rename = cellPath !== '' ? (overrideFor(cellPath) ?? overrideFor(livePath)) : null;
      const buildLog = cell('Build-log');
      rows.push({
        key: cellPath !== '' ? cellPath : registryName,
        name: rename ?? registryName,
        registryName,
        renamed: rename !== null,
        path: livePath !== '' ? livePath : cellPath,
        cellPath,
        pathExists: row.path_exists === true,
        owner: cell('Owner agent'),
        stack: cell('Stack/language'),
        git: cell('Git? (last commit)') || cell('Git?'),
        purpose: cell('One-line purpose'),
        notes: cell('Notes'),
        slug: cell('Slug'),
        status: cell('Status'),
        buildLog: buildLog === '—' ? '' : buildLog,
        buildLogInfo: row.build_log ?? null,
        section: text(section.heading),
        locked: section.locked === true,
        columns: { ...cols },
      });
    }
  }
  return rows;
}

export function allProjectRows() {
  const rows = projectRows();
  const known = new Set();
  for (const r of rows) {
    const k = pathKey(r.path);
    if (k !== '') known.add(k);
  }
  const folders = Array.isArray(Store.hqProjects) ? Store.hqProjects : [];
  for (const f of folders) {
    if (!f || !f.path) continue;
    const k = pathKey(f.path);
    if (known.has(k)) continue;
    known.add(k);
    const path = text(f.path);
    const folderName = text(f.name) || path.split(/[\\/]/).filter(Boolean).pop() || path;
    const rename = overrideFor(path);
    rows.push({
      key: path,
      name: rename ?? folderName,
      registryName: folderName,
      renamed: rename !== null,
      path,
      pathExists: true,
      owner: '',
      stack: '',
      git: f.git ? 'yes' : '',
      purpose: text(f.summary),
      notes: '',
      slug: '',
      folderSlug: folderName,
      status: '',
      buildLog: '',
      buildLogInfo: null,
      section: 'HQ projects',
      locked: false,
      unregistered: true,
      modified: typeof f.modified === 'number' ? f.modified : 0,
      columns: {},
    });
  }
  return rows;
}

export function findProject(key) {
  return allProjectRows().find((p) => p.key === key);
}

export function teamDisplayName(key) {
  if (key === undefined || key === null) return '';
  const lane = FEED_LANES.find((t) => t && t.key === key) ?? KNOWN_TEAMS.find((t) => t && t.key === key);
  return lane ? text(lane.name) : String(key);
}

// The team key STATUS.json lists an organisation agent under: its department
// matched to "HQ" or, without regard to case, to a team of the HQ layout.
export function orgTeamOfAgent(name) {
  const nodes = Store.org && Array.isArray(Store.org.nodes) ? Store.org.nodes : [];
  const node = nodes.find((n) => n && n.kind === 'agent' && n.name === name);
  if (!node || typeof node.dept !== 'string') return null;
  const dept = node.dept.toLowerCase();
  if (dept === 'hq') return 'HQ';
  const team = KNOWN_TEAMS.find((t) => t && typeof t.key === 'string' && t.key.toLowerCase() === dept);
  return team ? team.key : null;
}

export function projectIsCurrentWork(project) {
  const slug = text(project && project.slug).replace(/`/g, '').trim();
  if (slug === '') return false;
  const projects = Store.liveWork && Store.liveWork.projects;
  if (!isPlainObject(projects) || !Object.hasOwn(projects, slug)) return false;
  return isPlainObject(projects[slug]) && projects[slug].working === true;
}
