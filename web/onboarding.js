// The first-run walkthrough: her words and decisions (pure, so node can test
// them: the chapters, where a record resumes, what a folder check says, sizes,
// seeding lines, her lines, reactions, summaries), then the page itself, which
// touches the document only inside its functions.

import { invoke, esc, mdInline, onCoreEvent, toast, errText, reducedMotion, DEMO_STATE_EVENT } from './lib.js';
import { mountPortrait } from './portrait-ambient.js';
import { Store, loadSettings, loadAll, saveSettings, setupFinished, BRAIN_EVENT } from './store.js';
import { optional } from './optional.js';
import { themePickerHTML, wireThemePicker, currentStyle, currentMode, styleLabel, THEME_STYLES } from './theme-styles.js';

export const CHAPTERS = Object.freeze([
  Object.freeze({ key: 'hello', label: 'hello' }),
  Object.freeze({ key: 'theme', label: 'theme' }),
  Object.freeze({ key: 'home', label: 'home' }),
  Object.freeze({ key: 'brain', label: 'brain' }),
  Object.freeze({ key: 'memory', label: 'memory' }),
  Object.freeze({ key: 'work', label: 'your work' }),
  Object.freeze({ key: 'tour', label: 'tour' }),
]);

export const CHAPTER_KEYS = Object.freeze(CHAPTERS.map((c) => c.key));

export function chapterIndex(key) {
  return CHAPTER_KEYS.indexOf(key);
}

const STEP_CHAPTER = Object.freeze({
  S0: 'hello',
  S1: 'home', S1a: 'home', S4: 'home',
  S2: 'brain', S3: 'brain', S5: 'brain',
  memory: 'memory',
  work: 'work',
  tour: 'tour', S6: 'tour',
});

// The chapter a record step belongs to; null for a step no chapter resumes at.
export function chapterOfStep(step) {
  return Object.prototype.hasOwnProperty.call(STEP_CHAPTER, step) ? STEP_CHAPTER[step] : null;
}

// Where a walkthrough opened on its first chapter picks up, from the set-up
// record's view: null to start from hello. Only a chapter after home resumes,
// so a quit during home starts over.
export function resumeChapter(view) {
  if (!view || typeof view !== 'object' || view.exists !== true || view.completed === true) return null;
  const chapter = chapterOfStep(view.next) || CHAPTER_KEYS[0];
  return chapterIndex(chapter) > chapterIndex('home') ? chapter : null;
}

// ---------------------------------------------------------------- the folder check

export const FOREIGN_LINE = 'this folder has other things in it. I only set up in an empty folder or an existing HQ, so nothing of yours gets touched. pick another.';

// What the page says under the path field for a folder check, and the main
// button's label; `usable` false disables the button.
export function checkVerdict(check) {
  if (!check || typeof check !== 'object') return { line: '', button: 'make it', usable: false };
  const detected = check.detected;
  if (detected === 'foreign') return { line: FOREIGN_LINE, button: 'make it', usable: false };
  if (detected === 'not-a-folder') return { line: "that's a file, not a folder.", button: 'make it', usable: false };
  if (check.writable !== true && detected !== 'hq') {
    const reason = typeof check.writableReason === 'string' ? check.writableReason : '';
    return { line: "I can't write here: " + reason, button: 'make it', usable: false };
  }
  switch (detected) {
    case 'hq':
      return { line: "there's already an HQ here. I'll use it as it is and change nothing.", button: 'use this HQ', usable: true };
    case 'partial': {
      const n = Array.isArray(check.missingCore) ? check.missingCore.length : 0;
      return { line: "there's an HQ here, missing " + n, button: "add what's missing", usable: true };
    }
    case 'empty':
      return { line: "an empty folder. I'll set it up.", button: 'make it', usable: true };
    case 'missing':
      return { line: "it doesn't exist yet. I'll make it.", button: 'make it', usable: true };
    default:
      return { line: '', button: 'make it', usable: false };
  }
}

export const PROTECTED_LINE = "that's a folder your computer guards: it will ask whether Tamlix may use it. say yes.";

// The check's plan grouped by label: what will be created and what is
// already there and left alone, each group once, in the plan's order.
export function planGroups(plan) {
  const create = [];
  const kept = [];
  for (const entry of Array.isArray(plan) ? plan : []) {
    if (!entry || typeof entry.group !== 'string' || !entry.group) continue;
    const list = entry.present === true ? kept : create;
    if (!list.includes(entry.group)) list.push(entry.group);
  }
  return { create, kept };
}

export function planLines(plan) {
  const { create, kept } = planGroups(plan);
  const lines = [];
  if (create.length) lines.push('create: ' + create.join(', '));
  if (kept.length) lines.push('already there, left alone: ' + kept.join(', '));
  return lines;
}

// The names of the markers that are true, in the check's order.
export function markersFound(markers) {
  if (!markers || typeof markers !== 'object') return [];
  return ['manual', 'roster', 'voice', 'dispatch'].filter((k) => markers[k] === true);
}

// ---------------------------------------------------------------- volumes and sizes

const GB = 1024 ** 3;

export function fmtSize(bytes) {
  const gb = (Number(bytes) || 0) / GB;
  if (gb >= 1024) return (gb / 1024).toFixed(1) + ' TB';
  if (gb >= 10) return Math.round(gb) + ' GB';
  return gb.toFixed(1) + ' GB';
}

export function volumeTags(volume) {
  const tags = [];
  if (volume && volume.system === true) tags.push('startup disk');
  if (volume && volume.low === true) tags.push('nearly full');
  if (volume && volume.suggested === true) tags.push('suggested');
  return tags;
}

export function volumeFreeText(volume) {
  return fmtSize(volume && volume.free) + ' free of ' + fmtSize(volume && volume.total);
}

// The path field's first value: the record's folder, else (with no HQ yet)
// the suggested volume's folder, else the settings' folder, else ~/Tamlix.
export function fieldStart({ recordRoot, hqExists, volumes, settingsRoot } = {}) {
  if (typeof recordRoot === 'string' && recordRoot.trim()) return recordRoot;
  if (!hqExists && Array.isArray(volumes)) {
    const suggested = volumes.find((v) => v && v.suggested === true && typeof v.hqPath === 'string' && v.hqPath);
    if (suggested) return suggested.hqPath;
  }
  if (typeof settingsRoot === 'string' && settingsRoot.trim()) return settingsRoot;
  return '~/Tamlix';
}

// ---------------------------------------------------------------- seeding

const count = (list) => (Array.isArray(list) ? list.length : 0);

export function seedFailed(outcome) {
  return count(outcome && outcome.failed) > 0;
}

// The result line under the card after a seeding, or '' for nothing.
export function seedResultLine(outcome) {
  if (!outcome || typeof outcome !== 'object') return '';
  const failed = Array.isArray(outcome.failed) ? outcome.failed : [];
  if (outcome.mode === 'none' && !failed.length) return '';
  let line = 'created ' + count(outcome.created) + ' · left alone ' + count(outcome.leftAlone);
  if (failed.length) {
    line += ' · couldn\'t write ' + failed.length + ':';
    for (const f of failed) line += ' ' + String(f && f.path) + ' (' + String(f && f.reason) + ')';
  }
  return line;
}

export function seedReaction(outcome) {
  if (!outcome || typeof outcome !== 'object') return '';
  if (seedFailed(outcome)) return "some of it didn't write. what did is still there; try again, or pick another folder.";
  if (outcome.mode === 'none') return "that's already a whole HQ. I didn't touch a thing; it's yours as it is.";
  if (outcome.mode === 'repair') {
    return 'added what was missing: ' + count(outcome.created) + ' new, ' + count(outcome.leftAlone) + ' already there and left alone.';
  }
  return "done. it's yours.";
}

// ---------------------------------------------------------------- her lines

const codePath = (path) => '`' + String(path || '~/Tamlix').replace(/`/g, '') + '`';

export function hqPathOf(settings) {
  const root = settings && typeof settings.hq_root === 'string' ? settings.hq_root : '';
  return root.trim() ? root : '~/Tamlix';
}

export const RESUMED_LINE = 'picking up where you left off.';

// Her lines for a chapter. `ctx`: hqPath, volumeCount, resumed (home's resumed
// lines), offersModels, hqExists, canPick (hello: a personality picker shows).
export function chapterLines(chapter, ctx = {}) {
  switch (chapter) {
    case 'hello':
      return [
        "hey. I'm **dovrin**.",
        'I run your HQ: a folder of teams that build, research and keep track of things for you. you ask me; I answer, or I hand it to the team that should do it.',
        "setup takes about two minutes, then I'll show you around. I'll do the talking.",
        ctx.canPick === false
          ? "I'll sound like myself for now."
          : 'first, how should I sound? pick one. you can change it later in Settings.',
      ];
    case 'theme':
      return [
        'and how this place looks. pick a theme: the whole window changes as you click, so try them all before you decide.',
        'light or dark sits underneath any of them. all of it stays in Settings → Appearance if you change your mind.',
      ];
    case 'home':
      if (ctx.resumed) {
        return [RESUMED_LINE, 'the folder below is where your HQ lives. I check it before I touch anything.'];
      }
      return [
        'first, a home. your HQ is one folder: your teams, the queue, every report they write, and your projects.',
        'I suggest ' + codePath(ctx.hqPath) + '.' + ((ctx.volumeCount || 0) > 1 ? ' another disk works too: pick it below.' : ''),
        "or browse to any folder. I check it before I touch anything, and I never overwrite what's there.",
      ];
    case 'brain':
      return [
        ctx.offersModels
          ? 'next, a brain. pick the one I think with from the list: **Viviro Code** is the one I\'m built around, **Codex** works too, or any model you run or pay for, though those only talk.'
          : 'next, a brain. pick the one I think with from the list: **Viviro Code** is the one I\'m built around, **Codex** and **Gemini** work too.',
        'pick it, sign in if it asks, then say hello. this step only counts once I actually answer you.',
      ];
    case 'memory':
      return [
        "memory. I can keep a private record of what we do, so you don't have to tell me things twice.",
        "read what I keep and what I don't. nothing is kept until you say so, and you can make me forget anything later.",
      ];
    case 'work':
      return [
        "if you've used Viviro Code or Codex on this computer, I can see which folders you worked in. you pick which ones become projects.",
        'optional. skipping it is a perfectly respectable life choice.',
      ];
    case 'tour':
      if (ctx.hqExists) {
        return ["that's setup.", "want the tour? two minutes. it's the part where you find out what this thing actually does."];
      }
      return [
        "that's setup, nearly.",
        "the tour walks through your HQ, and there isn't one at " + codePath(ctx.hqPath)
          + " yet, so there'd be nothing to show you. let's make it first: one click.",
      ];
    default:
      return [];
  }
}

// A line as it shows while being typed: the marks taken out.
export function plainLine(text) {
  return String(text ?? '').replace(/\*\*/g, '').replace(/`/g, '');
}

export const TYPE_CHARS = 2;
export const TYPE_EVERY_MS = 28;
export const LINE_PAUSE_MS = 260;

// ---------------------------------------------------------------- reactions

export function personalityReaction(key, label, sample) {
  if (!key || key === 'deadpan') return "good choice. it's the one I'd have picked.";
  const tail = typeof sample === 'string' && sample ? sample : '';
  return String(label || key) + '. ' + tail;
}

export function modeReaction(mode) {
  if (mode === 'system') return "it'll follow your computer: dark when it goes dark, light when it doesn't.";
  return String(mode) + ' it is.';
}

export function styleReaction(style, label) {
  switch (style) {
    case 'pro': return 'professional. solid, flat, fit for a screen share. very respectable.';
    case 'glass': return 'glass. your desktop gets to be part of it.';
    case 'terminal': return 'terminal. green on black, like the old days. i like it here.';
    case 'terminal-amber': return 'terminal. amber on black, like the old days. i like it here.';
    default: return String(label || style).toLowerCase() + '. good.';
  }
}

export function brainReaction(name) {
  return "that's me thinking with **" + String(name) + '**. good.';
}

export const MEMORY_OFF_REACTION = "memory stays off. I'll be a goldfish. it's fine.";
export const MEMORY_ACK_REACTION = "noted. I'll keep the useful parts, and forget on request.";
export const WORK_REACTION = "the request is in my message box. you'll read it and send it after the tour.";

// Her reaction to a memory state read after a press on the notice; '' when
// the state says neither.
export function memoryReaction(state) {
  if (!state || typeof state !== 'object') return '';
  if (state.enabled === false) return MEMORY_OFF_REACTION;
  if (state.setupAck) return MEMORY_ACK_REACTION;
  return '';
}

// The memory chapter's record step from the last memory state (null when it
// could not be read).
export function memoryStep(state) {
  if (!state || typeof state !== 'object') return { status: 'skipped', result: {} };
  const enabled = state.enabled === true;
  const acknowledged = !!state.setupAck;
  return { status: acknowledged || !enabled ? 'done' : 'skipped', result: { enabled, acknowledged } };
}

export function workStep(staged) {
  return { status: staged ? 'done' : 'skipped', result: { staged: !!staged } };
}

// ---------------------------------------------------------------- summaries

// What the hello chapter settled: the personality, and whether it was offered.
export function helloSummary(label, offered = true) {
  return 'personality: ' + String(label || 'deadpan').toLowerCase() + (offered ? '' : ', the default');
}

export function themeSummary(style, mode) {
  return 'theme: ' + String(style) + ' · ' + String(mode);
}

export function homeSummary(folder) {
  return typeof folder === 'string' && folder ? 'HQ at ' + folder : 'HQ: not set up yet';
}

export function brainSummary(name) {
  return name ? 'brain: ' + name + ' signed in and answering' : 'brain: later (Settings → Brains)';
}

export function memorySummary(state, readable = true) {
  if (!readable) return 'memory: later';
  if (state && state.enabled === false) return 'memory: off';
  if (state && state.setupAck) return 'memory: on';
  return 'memory: later (Settings → Memory)';
}

// `looked`: how the import card left off when he did not stage: null when he
// never looked, else how many folders it offered him.
export function workSummary(staged, looked = null) {
  if (staged) return 'your work: request waiting in her message box';
  if (looked === null || looked === undefined) return 'your work: skipped';
  return looked > 0 ? 'your work: looked, none picked' : 'your work: looked, nothing to bring in';
}

// The summaries of the chapters before `at` when a record resumes there,
// from what the record kept; `ctx` carries the current personality's label,
// the style's words and the light-or-dark mode.
export function resumedSummaries(view, at, ctx = {}) {
  const steps = view && view.steps && typeof view.steps === 'object' ? view.steps : {};
  const entry = (id) => (steps[id] && typeof steps[id] === 'object' ? steps[id] : null);
  const result = (id) => (entry(id) && entry(id).result && typeof entry(id).result === 'object' ? entry(id).result : {});
  const out = {};
  for (const key of CHAPTER_KEYS.slice(0, Math.max(0, chapterIndex(at)))) {
    switch (key) {
      case 'hello': out.hello = helloSummary(ctx.personalityLabel); break;
      case 'theme': out.theme = ctx.style ? themeSummary(ctx.style, ctx.mode) : 'done'; break;
      case 'home': out.home = view && typeof view.hqRoot === 'string' && view.hqRoot ? homeSummary(view.hqRoot) : 'done'; break;
      case 'brain': {
        const passed = entry('S5') && entry('S5').status === 'done';
        out.brain = brainSummary(passed ? brainName(view.provider) : '');
        break;
      }
      case 'memory': {
        const e = entry('memory');
        if (!e) { out.memory = 'done'; break; }
        const r = result('memory');
        if (e.status === 'done' && r.enabled === false) out.memory = 'memory: off';
        else if (e.status === 'done' && r.acknowledged === true) out.memory = 'memory: on';
        else out.memory = memorySummary(null, 'enabled' in r);
        break;
      }
      case 'work': out.work = workSummary(result('work').staged === true); break;
      default: out[key] = 'done';
    }
  }
  return out;
}

// ---------------------------------------------------------------- the brain step

export const BRAIN_NAMES = Object.freeze({ viviro: 'Viviro Code', codex: 'Codex', gemini: 'Gemini', local: 'a local model', remote: 'an online model' });

export function brainName(id) {
  const key = typeof id === 'string' && id ? id : 'viviro';
  return Object.prototype.hasOwnProperty.call(BRAIN_NAMES, key) ? BRAIN_NAMES[key] : key;
}

const FIXES = Object.freeze({
  'no-binary': 'Not installed yet. Press Install Viviro above (or follow the line under the row), then Send again.',
  'not-authenticated': 'Sign in again above, then press Send again.',
  'credits-exhausted': 'Out of credits for now. Try again later, or sign in to another brain.',
  overloaded: 'Busy on their side. Press Send again.',
  'not-wired': "That brain can't answer as her yet. Use Viviro Code.",
  'timed-out': 'It took too long. Press Send again.',
  died: 'It stopped partway. Press Send again; if it happens twice, press Check again above.',
  'session-gone': 'Press Send again; it starts a fresh session.',
  'no-voice': 'Her voice file (Team/VOICE.md) is empty or unreadable. Fix it, or remove it and she uses her built-in voice.',
});

// The line under her hello reply for a turn's outcome; '' for a plain answer
// from the brain, which the step's status speaks for.
export function helloOutcomeLine(outcome, source, name) {
  if (outcome === 'cancelled') return "Stopped. Press Send when you're ready.";
  if (outcome === 'ok') {
    return source === 'reflex' ? 'That one I knew without asking ' + String(name) + '. Try another question.' : '';
  }
  return Object.prototype.hasOwnProperty.call(FIXES, outcome) ? FIXES[outcome] : 'Press Send again.';
}

// A provider's readiness from the sign-in snapshot's record of it (its
// `installed`, `wired` and `auth` members).
export function providerState(p, { needsModel = false } = {}) {
  if (!p || typeof p !== 'object') return { key: 'checking', text: 'checking…', ready: false, tip: 'checking the brain first' };
  if (p.installed === false) return { key: 'missing', text: 'not installed yet', ready: false, tip: 'install it first' };
  if (needsModel) return { key: 'model', text: 'pick its model above', ready: false, tip: "this brain can't answer as her yet" };
  if (p.wired === false) {
    return { key: 'unwired', text: "detected, but it can't answer as her yet", ready: false, tip: "this brain can't answer as her yet" };
  }
  if (p.auth === 'signed-in') return { key: 'ready', text: 'signed in — ready to say hello', ready: true, tip: '' };
  if (p.signIn === 'variable') return { key: 'nokey', text: "its key isn't set (see above)", ready: false, tip: 'set its key first' };
  return { key: 'signin', text: 'sign in above first', ready: false, tip: 'sign in first' };
}

// The sign-in snapshot's providers as a list of records with an `id`.
export function providerList(snapshot) {
  const p = snapshot && snapshot.providers;
  if (Array.isArray(p)) return p.filter((x) => x && typeof x === 'object');
  if (p && typeof p === 'object') {
    return Object.entries(p).filter(([, v]) => v && typeof v === 'object').map(([id, v]) => ({ id, ...v }));
  }
  return [];
}

export function providerOf(snapshot, id) {
  return providerList(snapshot).find((p) => (p.id || p.provider) === id) || null;
}

// Another provider that would pass where the chosen one cannot; null when none.
export function otherReadyProvider(snapshot, chosen) {
  return providerList(snapshot).find((p) => {
    const id = p.id || p.provider;
    return id !== chosen && providerState(p).ready;
  }) || null;
}

export const HELLO_TEXT = "Who are you, and what's in my HQ right now?";
export const HELLO_POLL_MS = 500;
export const RECHECK_AFTER_SIGNIN_MS = 150;
export const CLASSIFY_AFTER_MS = 250;
export const MEMORY_REREAD_MS = 300;
const REVEAL_AGAIN_MS = 400;

// ================================================================ the page


const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The record's own failures never stop the walkthrough: they are logged.
async function recordStep(step, status, result) {
  try {
    const view = await invoke('setup_record_step', { step, status, result });
    if (view && typeof view === 'object') W.record = view;
    return view;
  } catch (err) {
    console.warn('setup record:', errText(err));
    return null;
  }
}

// The page's state for as long as the window lives.
function freshState() {
  return {
    chapter: CHAPTER_KEYS[0],
    summaries: {},
    typed: new Set(),
    record: null,
    outcome: null,
    volumes: null,
    memory: null,
    memoryRead: false,
    memoryReaction: '',
    staged: false,
    workLooked: null,
    resumed: false,
    resumedSaid: false,
    theme: null,
    personality: null,
    brain: null,
    homeFromTour: false,
    noResume: false,
    started: false,
    brainPassed: null,
    pickerShown: false,
  };
}

const W = freshState();
let mountGen = 0;
let chapterGen = 0;

// #/setup/replay: the walkthrough from its first chapter, as if new.
export function resetWalkthrough() {
  if (W.brain) W.brain.stop();
  Object.assign(W, freshState());
  W.noResume = true;
}

// The walkthrough scrolls in a pane of its own above a footer that holds her
// answers: the answers stay in reach at the bottom of the window however long
// the card, and nothing of the card ever lies under them.
export function walkthroughHTML() {
  const steps = CHAPTERS.map((c) => `<li data-progress="${esc(c.key)}">${esc(c.label)}</li>`).join('');
  return '<div class="setup-walk" data-setup-walk>'
    + '<div class="setup-scroll" data-setup-scroll><div class="setup-column">'
    + '<div class="setup-top">'
    + '<span class="setup-face" data-setup-face aria-hidden="true"></span>'
    + `<ol class="setup-progress" aria-label="setup">${steps}</ol>`
    + '<button type="button" class="btn tiny setup-skip" data-setup-skip title="finish setup now; replay it any time from Settings">skip setup</button>'
    + '</div>'
    + '<div class="setup-summaries" data-setup-summaries></div>'
    + '<section class="setup-chapter" data-setup-chapter aria-live="polite">'
    + '<div class="setup-lines" data-setup-lines></div>'
    + '<div class="setup-card" data-setup-card></div>'
    + '<p class="setup-reaction" data-setup-reaction hidden></p>'
    + '<p class="setup-error panel-error" data-setup-error hidden></p>'
    + '<div class="setup-replies-end" data-setup-replies-end aria-hidden="true"></div>'
    + '</section></div></div>'
    + '<div class="setup-foot" data-setup-foot><div class="setup-replies row" data-setup-replies aria-live="polite"></div></div>'
    + '</div>';
}

function part(root, name) {
  return root.querySelector(`[data-setup-${name}]`);
}

// The footer wears its rule while the card goes on below the fold; the
// chapter is brought up again when the card grows (a style that sets larger
// type, a module that answers late).
function watchScroll(root) {
  const scroll = part(root, 'scroll');
  const foot = part(root, 'foot');
  const chapter = part(root, 'chapter');
  if (!scroll || !foot) return;
  const rule = () => foot.classList.toggle('stuck', scroll.scrollTop + scroll.clientHeight < scroll.scrollHeight - 1);
  scroll.addEventListener('scroll', rule, { passive: true });
  if (typeof ResizeObserver !== 'function') return;
  const grown = new ResizeObserver(() => {
    if (!scroll.isConnected) { grown.disconnect(); return; }
    revealChapter(root);
    rule();
  });
  grown.observe(chapter);
  grown.observe(scroll);
}

// Once a chapter's card is drawn, the page moves up as far as it needs to
// bring the chapter's end (its card's buttons and her answers) into the view,
// but never so far that her first line of it leaves the top.
function revealChapter(root) {
  const chapter = part(root, 'chapter');
  const end = part(root, 'replies-end');
  const scroll = part(root, 'scroll');
  if (!scroll || !end || !chapter) return;
  const box = scroll.getBoundingClientRect();
  const below = end.getBoundingClientRect().bottom - (box.bottom - 12);
  const room = chapter.getBoundingClientRect().top - box.top - 12;
  const by = Math.min(below, room);
  if (by > 0) scroll.scrollTop += by;
}

// A new chapter types in where he is looking: when he had scrolled past its
// start (down a long card), its start comes to the top of the view.
function keepChapterInView(root) {
  const chapter = part(root, 'chapter');
  const scroll = part(root, 'scroll');
  if (!scroll || !chapter) return;
  const top = chapter.getBoundingClientRect().top - scroll.getBoundingClientRect().top;
  if (top < 0) scroll.scrollTop += top - 12;
}

// Her face at the top: talking while she types, at rest after.
function face(root, state) {
  const host = part(root, 'face');
  if (!host) return;
  if (!host.__portrait || !host.__portrait.alive()) host.__portrait = mountPortrait(host, { state, label: '' });
  host.__portrait.show(state);
  host.dataset.face = state;
}

function drawProgress(root) {
  const at = chapterIndex(W.chapter);
  for (const li of root.querySelectorAll('[data-progress]')) {
    const i = chapterIndex(li.getAttribute('data-progress'));
    li.classList.toggle('done', i < at);
    li.classList.toggle('now', i === at);
    if (i === at) li.setAttribute('aria-current', 'step');
    else li.removeAttribute('aria-current');
  }
  const host = part(root, 'summaries');
  if (!host) return;
  host.replaceChildren();
  for (const key of CHAPTER_KEYS) {
    if (chapterIndex(key) >= at || !W.summaries[key]) continue;
    const p = document.createElement('p');
    p.className = 'setup-summary';
    p.dataset.summary = key;
    p.textContent = W.summaries[key];
    host.appendChild(p);
  }
}

function showReaction(root, text) {
  const el = part(root, 'reaction');
  if (!el) return;
  el.innerHTML = mdInline(text);
  el.hidden = !text;
}

function showError(root, text) {
  const el = part(root, 'error');
  if (!el) return;
  el.textContent = text || '';
  el.hidden = !text;
}

// The owner's answers to her; the main one takes the keys unless the owner
// is typing in the card.
function setReplies(root, buttons) {
  const host = part(root, 'replies');
  if (!host) return;
  host.replaceChildren();
  let main = null;
  for (const b of buttons) {
    const el = document.createElement('button');
    el.type = 'button';
    el.className = b.main ? 'btn accent' : 'btn';
    el.textContent = b.label;
    el.dataset.reply = b.label;
    if (b.disabled) el.disabled = true;
    if (b.title) el.title = b.title;
    el.addEventListener('click', () => { if (!el.disabled) b.onClick(); });
    host.appendChild(el);
    if (b.main) main = el;
  }
  const card = part(root, 'card');
  const active = document.activeElement;
  const typing = active && card && card.contains(active) && /^(INPUT|TEXTAREA|SELECT)$/.test(active.tagName);
  if (main && !main.disabled && !typing) main.focus({ preventScroll: true });
}

// A click on her lines finishes the typing that is running.
const clickToFinish = new WeakSet();
let typingNow = null;

async function typeLines(root, lines, instant, alive) {
  const host = part(root, 'lines');
  if (!host) return;
  host.replaceChildren();
  const skip = { done: instant || reducedMotion() };
  typingNow = skip;
  if (!clickToFinish.has(host)) {
    clickToFinish.add(host);
    host.addEventListener('click', () => { if (typingNow) typingNow.done = true; });
  }
  face(root, 'talking');
  for (const line of lines) {
    const p = document.createElement('p');
    p.className = 'setup-line';
    host.appendChild(p);
    if (!skip.done) {
      const plain = plainLine(line);
      for (let n = TYPE_CHARS; n < plain.length + TYPE_CHARS && !skip.done; n += TYPE_CHARS) {
        p.textContent = plain.slice(0, n);
        await sleep(TYPE_EVERY_MS);
        if (!alive()) return;
      }
    }
    p.innerHTML = mdInline(line);
    if (!skip.done) {
      await sleep(LINE_PAUSE_MS);
      if (!alive()) return;
    }
  }
  face(root, 'idle');
}

async function personalitiesModule() {
  const m = await optional('personalities');
  return m && typeof m.personalityPickerHTML === 'function' && typeof m.wirePersonalityPicker === 'function' ? m : null;
}

function personalityKey() {
  if (W.personality !== null) return W.personality;
  const p = Store.settings && typeof Store.settings.personality === 'string' ? Store.settings.personality : '';
  return p || 'deadpan';
}

function personalityLabelOf(mod, key) {
  try {
    if (mod && typeof mod.personalityLabel === 'function') return String(mod.personalityLabel(key));
  } catch { /* the key stands in */ }
  return key;
}

function personalitySampleOf(mod, key) {
  try {
    if (mod && typeof mod.personalitySample === 'function') return String(mod.personalitySample(key) || '');
    const list = mod && (mod.PERSONALITIES || mod.personalities);
    const row = Array.isArray(list) ? list.find((p) => p && p.key === key) : null;
    return row && typeof row.sample === 'string' ? row.sample : '';
  } catch {
    return '';
  }
}

function styleWords(style) {
  const row = THEME_STYLES.find((s) => s.key === style);
  const label = styleLabel(style);
  return (row && row.tag ? `${label} ${row.tag}` : label).toLowerCase();
}

function settingsRoot() {
  return Store.settings && typeof Store.settings.hq_root === 'string' ? Store.settings.hq_root : '';
}

async function readAgain() {
  try { await loadSettings(); } catch { /* the last copy stands */ }
  try { await loadAll(); } catch { /* the last copy stands */ }
}

// ---------------------------------------------------------------- mounting

// Draws the walkthrough into `root` (the router's #view) and runs it.
export async function mountWalkthrough(root) {
  if (!root) return;
  const gen = ++mountGen;
  root.innerHTML = walkthroughHTML();
  face(root, 'idle');
  watchScroll(root);
  const skip = part(root, 'skip');
  if (skip) {
    skip.addEventListener('click', async () => {
      skip.disabled = true;
      await finishWalkthrough(root);
      location.hash = Store.hqRootExists ? '#/overview' : '#/settings/folders';
    });
  }
  let view = null;
  try {
    view = await invoke('setup_begin', { rerun: false });
  } catch (err) {
    console.warn('setup record:', errText(err));
  }
  if (gen !== mountGen || !root.isConnected) return;
  if (view && typeof view === 'object') W.record = view;
  if (!W.started && !W.noResume && W.chapter === CHAPTER_KEYS[0]) {
    const at = resumeChapter(view);
    if (at) {
      W.resumed = true;
      loadedPersonalities = await personalitiesModule();
      if (gen !== mountGen || !root.isConnected) return;
      const earlier = resumedSummaries(view, at, {
        personalityLabel: personalityLabelOf(loadedPersonalities, personalityKey()),
        style: styleWords(currentStyle(Store.settings)),
        mode: currentMode(Store.settings),
      });
      W.summaries = { ...earlier, ...W.summaries };
      W.chapter = at;
    }
  }
  W.started = true;
  await enterChapter(root, W.chapter);
}

async function enterChapter(root, key) {
  if (W.brain && key !== 'brain') { W.brain.stop(); W.brain = null; }
  W.chapter = key;
  const cg = ++chapterGen;
  const gen = mountGen;
  const alive = () => cg === chapterGen && gen === mountGen && root.isConnected;
  drawProgress(root);
  part(root, 'lines').replaceChildren();
  part(root, 'card').replaceChildren();
  showReaction(root, '');
  showError(root, '');
  setReplies(root, []);
  keepChapterInView(root);

  const ctx = { hqPath: hqPathOf(Store.settings), resumed: W.resumed };
  if (key === 'hello') ctx.canPick = !!(await personalitiesModule());
  if (key === 'memory') await readMemory();
  if (key === 'home') {
    try {
      const list = await invoke('setup_drives');
      W.volumes = Array.isArray(list) ? list : [];
    } catch {
      W.volumes = W.volumes || [];
    }
    ctx.volumeCount = W.volumes.length;
  }
  if (key === 'tour') {
    await readAgain();
    ctx.hqPath = hqPathOf(Store.settings);
  }
  if (key === 'brain') {
    const choices = await optional('brain-choices');
    try { ctx.offersModels = !!(choices && typeof choices.offersModels === 'function' && choices.offersModels()); } catch { ctx.offersModels = false; }
  }
  ctx.hqExists = Store.hqRootExists;
  if (!alive()) return;

  const lines = chapterLines(key, ctx);
  if (W.resumed && !W.resumedSaid) {
    if (key !== 'home') lines.unshift(RESUMED_LINE);
    W.resumedSaid = true;
  }
  await typeLines(root, lines, W.typed.has(key), alive);
  if (!alive()) return;
  W.typed.add(key);
  face(root, 'idle');
  await CHAPTER_CARDS[key](root, alive);
  if (!alive()) return;
  revealChapter(root);
  // A card that draws more once its modules answer is brought into view too.
  setTimeout(() => { if (alive()) revealChapter(root); }, REVEAL_AGAIN_MS);
}

async function advance(root, from) {
  if (from === 'memory') {
    const { status, result } = memoryStep(W.memoryRead ? W.memory : null);
    await recordStep('memory', status, W.memoryRead ? result : {});
  }
  if (from === 'work') {
    const { status, result } = workStep(W.staged);
    await recordStep('work', status, result);
  }
  W.summaries[from] = summaryOf(from);
  let next = CHAPTER_KEYS[chapterIndex(from) + 1] || 'tour';
  if (from === 'home' && W.homeFromTour) {
    W.homeFromTour = false;
    next = 'tour';
  }
  await enterChapter(root, next);
}

function summaryOf(key) {
  switch (key) {
    case 'hello': return helloSummary(personalityLabelOf(loadedPersonalities, personalityKey()), W.pickerShown);
    case 'theme': {
      const style = W.theme ? W.theme.style : currentStyle(Store.settings);
      const mode = W.theme ? W.theme.theme : currentMode(Store.settings);
      return themeSummary(styleWords(style), mode);
    }
    case 'home': {
      if (W.outcome && !seedFailed(W.outcome)) return homeSummary(W.outcome.path);
      return homeSummary(Store.hqRootExists ? settingsRoot() : '');
    }
    case 'brain': return brainSummary(W.brainPassed ? brainName(W.brainPassed) : '');
    case 'memory': return memorySummary(W.memory, W.memoryRead);
    case 'work': return workSummary(W.staged, W.workLooked);
    default: return 'done';
  }
}

let loadedPersonalities = null;

async function readMemory() {
  try {
    W.memory = await invoke('memory_state');
    W.memoryRead = !!W.memory && typeof W.memory === 'object';
  } catch {
    W.memoryRead = false;
  }
}

// Finishing: the tour step, then the finish; a failure is said and the
// walkthrough still goes where it was asked.
export async function finishWalkthrough(root) {
  await recordStep('tour', 'done', {});
  try {
    setupFinished(await invoke('setup_finish'), toast);
    return true;
  } catch (err) {
    const text = "Couldn't record setup as finished: " + errText(err);
    if (root) showError(root, text);
    toast(text);
    return false;
  }
}

// ---------------------------------------------------------------- the chapters' cards

const CHAPTER_CARDS = {
  async hello(root, alive) {
    const mod = await personalitiesModule();
    loadedPersonalities = mod;
    if (!alive()) return;
    const card = part(root, 'card');
    W.pickerShown = false;
    if (mod) {
      try {
        card.innerHTML = mod.personalityPickerHTML();
        W.pickerShown = true;
        mod.wirePersonalityPicker(card, (key) => {
          W.personality = key || 'deadpan';
          showReaction(root, personalityReaction(W.personality, personalityLabelOf(mod, W.personality), personalitySampleOf(mod, W.personality)));
        });
      } catch (err) {
        console.warn('personalities:', err);
        card.replaceChildren();
      }
    }
    setReplies(root, [{ label: "let's go", main: true, onClick: () => advance(root, 'hello') }]);
  },

  async theme(root) {
    const card = part(root, 'card');
    card.innerHTML = themePickerHTML(Store.settings);
    wireThemePicker(card, ({ style, theme, changed }) => {
      W.theme = { style, theme };
      showReaction(root, changed === 'theme' ? modeReaction(theme) : styleReaction(style, styleLabel(style)));
    });
    setReplies(root, [{ label: 'this one', main: true, onClick: () => advance(root, 'theme') }]);
  },

  async home(root, alive) {
    mountHomeCard(root, alive);
  },

  async brain(root, alive) {
    const card = part(root, 'card');
    const later = () => setReplies(root, [{ label: "I'll do this later", main: true, onClick: () => advance(root, 'brain') }]);
    later();
    const step = mountBrainStep(card, { embedded: true });
    W.brain = step;
    const poll = setInterval(() => {
      if (!alive()) { clearInterval(poll); return; }
      if (!step.passed) return;
      clearInterval(poll);
      W.brainPassed = step.provider;
      showReaction(root, brainReaction(brainName(step.provider)));
      setReplies(root, [{ label: 'next', main: true, onClick: () => advance(root, 'brain') }]);
      invoke('setup_record_hello', { turnId: step.turnId }).then((view) => {
        if (view && typeof view === 'object') W.record = view;
      }, (err) => console.warn('setup record:', errText(err)));
    }, HELLO_POLL_MS);
  },

  async memory(root, alive) {
    const card = part(root, 'card');
    const mod = await optional('memory-ui');
    if (!alive()) return;
    const decideLater = () => setReplies(root, [{ label: "I'll decide later", main: true, onClick: () => advance(root, 'memory') }]);
    const settled = () => setReplies(root, [{ label: 'next', main: true, onClick: () => advance(root, 'memory') }]);
    if (W.memoryReaction) {
      showReaction(root, W.memoryReaction);
      settled();
    } else {
      decideLater();
    }
    if (!mod || typeof mod.viewSetupMemory !== 'function') return;
    try {
      card.innerHTML = mod.viewSetupMemory();
      const pending = mod.viewSetupMemory._pending;
      if (typeof pending === 'function') { mod.viewSetupMemory._pending = null; await pending(card); }
    } catch (err) {
      console.warn('memory notice:', err);
      card.replaceChildren();
      return;
    }
    card.addEventListener('click', (e) => {
      if (!e.target.closest || !e.target.closest('button')) return;
      setTimeout(async () => {
        if (!alive()) return;
        await readMemory();
        if (!alive()) return;
        const text = W.memoryRead ? memoryReaction(W.memory) : '';
        if (!text) return;
        W.memoryReaction = text;
        showReaction(root, text);
        settled();
      }, MEMORY_REREAD_MS);
    });
  },

  async work(root, alive) {
    const card = part(root, 'card');
    const staged = () => {
      W.staged = true;
      showReaction(root, WORK_REACTION);
      setReplies(root, [{ label: 'next', main: true, onClick: () => advance(root, 'work') }]);
    };
    if (W.staged) staged();
    else setReplies(root, [{ label: 'skip', main: true, onClick: () => advance(root, 'work') }]);
    const mod = await optional('history-import');
    if (!alive() || !mod || typeof mod.viewSetupImport !== 'function') return;
    const view = mod.viewSetupImport;
    try {
      card.innerHTML = view({ embedded: true });
      view.onStaged = () => { if (alive()) staged(); };
      // What he found when he looked is what the summary says of the chapter.
      view.onLooked = (count) => { if (alive()) W.workLooked = count; };
      // Its Skip and Done go on with the walkthrough, never out of it.
      view.onDone = () => { if (alive()) advance(root, 'work'); };
      const pending = view._pending;
      if (typeof pending === 'function') { view._pending = null; await pending(card); }
    } catch (err) {
      console.warn('history import:', err);
      card.replaceChildren();
    }
  },

  async tour(root) {
    if (!Store.hqRootExists) {
      setReplies(root, [
        {
          label: 'make my HQ', main: true, onClick: () => {
            W.homeFromTour = true;
            W.outcome = null;
            W.typed.delete('home');
            enterChapter(root, 'home');
          },
        },
        {
          label: 'skip the tour', onClick: async () => {
            await finishWalkthrough(root);
            location.hash = '#/settings/folders';
          },
        },
      ]);
      return;
    }
    setReplies(root, [
      {
        label: 'show me around', main: true, onClick: async () => {
          const tour = await optional('onboarding-tour');
          if (tour && typeof tour.startTour === 'function') tour.startTour(0);
        },
      },
      {
        label: 'skip the tour', onClick: async () => {
          await finishWalkthrough(root);
          location.hash = W.staged ? '#/dovrin' : '#/overview';
        },
      },
    ]);
  },
};

// ---------------------------------------------------------------- home: choosing the folder

function volumeButtonsHTML(volumes) {
  if (!Array.isArray(volumes) || volumes.length < 2) return '';
  return '<div class="setup-volumes" role="group" aria-label="disks">' + volumes.map((v, i) => {
    const name = typeof v.name === 'string' && v.name && v.name !== v.label ? ` <span class="dimmer">${esc(v.name)}</span>` : '';
    const tags = volumeTags(v).map((t) => ` <span class="tag">${esc(t)}</span>`).join('');
    return `<button type="button" class="btn setup-volume" data-volume="${i}">`
      + `<b>${esc(v.label)}</b>${name}${tags} <span class="dimmer">${esc(volumeFreeText(v))}</span></button>`;
  }).join('') + '</div>';
}

function mountHomeCard(root, alive) {
  const card = part(root, 'card');
  const start = fieldStart({
    recordRoot: W.record && W.record.hqRoot,
    hqExists: Store.hqRootExists,
    volumes: W.volumes,
    settingsRoot: settingsRoot(),
  });
  card.innerHTML = volumeButtonsHTML(W.volumes)
    + '<div class="row setup-path-row">'
    + '<input type="text" class="setup-path" data-setup-path spellcheck="false" autocomplete="off" aria-label="HQ folder">'
    + '<button type="button" class="btn" data-setup-browse>Browse…</button></div>'
    + '<p class="setup-check" data-setup-check></p>'
    + '<p class="setup-protected dimmer" data-setup-protected hidden></p>'
    + '<ul class="setup-plan dimmer" data-setup-plan></ul>'
    + '<p class="setup-result" data-setup-result hidden></p>';
  const field = card.querySelector('[data-setup-path]');
  field.value = start;
  const checkLine = card.querySelector('[data-setup-check]');
  const planList = card.querySelector('[data-setup-plan]');
  const guarded = card.querySelector('[data-setup-protected]');
  const result = card.querySelector('[data-setup-result]');
  let check = null;
  let asked = 0;
  let timer = null;
  let busy = false;

  const showResult = (text) => {
    result.textContent = text || '';
    result.hidden = !text;
  };

  const drawReplies = () => {
    if (busy) return;
    const failed = W.outcome && seedFailed(W.outcome);
    if (W.outcome && !failed) {
      setReplies(root, [{ label: 'next', main: true, onClick: () => advance(root, 'home') }]);
      return;
    }
    const verdict = checkVerdict(check);
    const usable = !!check && verdict.usable;
    setReplies(root, [
      {
        label: failed ? 'try again' : verdict.button,
        main: true,
        disabled: !usable,
        title: check && !verdict.usable ? verdict.line : '',
        onClick: () => seed(),
      },
      { label: 'later', onClick: () => advance(root, 'home') },
    ]);
  };

  const classify = async () => {
    const mine = ++asked;
    let answer = null;
    let failure = '';
    try {
      answer = await invoke('setup_classify_root', { path: field.value });
    } catch (err) {
      failure = errText(err);
    }
    if (mine !== asked || !alive()) return;
    check = answer && typeof answer === 'object' ? answer : null;
    const verdict = checkVerdict(check);
    checkLine.textContent = check ? verdict.line : failure;
    guarded.textContent = PROTECTED_LINE;
    guarded.hidden = !(check && check.protectedLocation === true);
    planList.replaceChildren();
    if (check && verdict.usable) {
      for (const line of planLines(check.plan)) {
        const li = document.createElement('li');
        li.textContent = line;
        planList.appendChild(li);
      }
    }
    drawReplies();
  };

  const classifySoon = () => {
    clearTimeout(timer);
    check = null;
    W.outcome = null;
    showResult('');
    drawReplies();
    timer = setTimeout(classify, CLASSIFY_AFTER_MS);
  };

  const seed = async () => {
    if (!check || busy) return;
    busy = true;
    const target = check;
    setReplies(root, [{ label: 'setting it up…', main: true, disabled: true, onClick: () => {} }]);
    showError(root, '');
    await recordStep('S1', 'done', { hqRoot: target.path, detected: target.detected });
    if (target.detected === 'hq' || target.detected === 'partial') {
      await recordStep('S1a', 'done', {
        markersFound: markersFound(target.markers),
        missingCore: Array.isArray(target.missingCore) ? target.missingCore : [],
      });
    }
    let outcome = null;
    try {
      outcome = await invoke('setup_seed', { path: target.path });
    } catch (err) {
      busy = false;
      if (!alive()) return;
      showError(root, "Couldn't set it up: " + errText(err));
      drawReplies();
      return;
    }
    await readAgain();
    busy = false;
    if (!alive()) return;
    W.outcome = outcome && typeof outcome === 'object' ? outcome : { mode: 'create', path: target.path, created: [], leftAlone: [], failed: [] };
    showResult(seedResultLine(W.outcome));
    showReaction(root, seedReaction(W.outcome));
    // The check described the folder as it was; the result line says what it is now.
    if (!seedFailed(W.outcome)) {
      asked += 1;
      checkLine.textContent = '';
      planList.replaceChildren();
      guarded.hidden = true;
    }
    drawReplies();
  };

  field.addEventListener('input', classifySoon);
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const main = part(root, 'replies').querySelector('.btn.accent');
    if (main && !main.disabled) { e.preventDefault(); main.click(); }
  });
  card.querySelector('[data-setup-browse]').addEventListener('click', async () => {
    showError(root, '');
    let chosen = null;
    try {
      chosen = await invoke('setup_pick_root');
    } catch (err) {
      if (alive()) showError(root, "Couldn't open the folder panel: " + errText(err));
      return;
    }
    if (!alive() || typeof chosen !== 'string' || !chosen) return;
    field.value = chosen;
    clearTimeout(timer);
    W.outcome = null;
    showResult('');
    classify();
  });
  for (const b of card.querySelectorAll('[data-volume]')) {
    b.addEventListener('click', () => {
      const v = W.volumes[Number(b.getAttribute('data-volume'))];
      if (!v || typeof v.hqPath !== 'string') return;
      field.value = v.hqPath;
      clearTimeout(timer);
      W.outcome = null;
      showResult('');
      classify();
    });
  }
  if (W.outcome) {
    showResult(seedResultLine(W.outcome));
    showReaction(root, seedReaction(W.outcome));
  }
  drawReplies();
  classify();
}

// ---------------------------------------------------------------- the brain step

function chosenBrain() {
  const b = Store.settings && typeof Store.settings.brain === 'string' ? Store.settings.brain.trim() : '';
  return b === '' ? 'viviro' : b;
}

function brainNeedsModel(id) {
  if (id !== 'local' && id !== 'remote') return false;
  const ep = Store.settings && Store.settings.brain_endpoint;
  return !(ep && typeof ep === 'object' && typeof ep.model === 'string' && ep.model.trim());
}

// The chosen brain's state: a model brain has no sign-in, so once its model
// is set it is ready; a command-line agent's comes from the sign-in snapshot.
function chosenState(snapshot) {
  const id = chosenBrain();
  if (id === 'local' || id === 'remote') {
    return brainNeedsModel(id)
      ? providerState({ installed: true }, { needsModel: true })
      : providerState({ installed: true, wired: true, auth: 'signed-in' });
  }
  if (!snapshot) return providerState(null);
  return providerState(providerOf(snapshot, id) || { installed: false });
}

export function brainStepHTML(embedded) {
  return '<div class="brain-step" data-brain-step>'
    + (embedded ? '' : '<h2 class="brain-step-title">Her brain</h2>')
    + '<h3>1 &middot; Choose</h3>'
    + '<div class="brain-choose" data-brain-choose></div>'
    + '<div class="brain-fields" data-brain-fields></div>'
    + '<div class="brain-providers" data-brain-providers></div>'
    + '<p class="brain-line" data-brain-line>Her brain: <b data-brain-name></b> <span data-brain-state>checking&hellip;</span></p>'
    + '<p class="panel-error" data-brain-choose-error hidden></p>'
    + '<button type="button" class="btn" data-brain-instead hidden></button>'
    + '<p class="brain-demo" data-brain-demo hidden>No brain on this computer yet? The demo answers with a scripted one, '
    + 'over five made-up projects, in a window of its own. <button type="button" class="btn tiny" data-brain-demo-open>Show me the demo</button></p>'
    + '<h3>2 &middot; Say hello</h3>'
    + `<textarea class="brain-hello" data-brain-hello rows="2" aria-label="your hello">${esc(HELLO_TEXT)}</textarea>`
    + '<div class="row"><button type="button" class="btn accent" data-brain-send>Send</button>'
    + '<span class="dimmer" data-brain-busy hidden></span>'
    + '<button type="button" class="btn tiny" data-brain-stop hidden>stop</button></div>'
    + '<div class="brain-convo" data-brain-convo></div>'
    + '<p class="panel-error" data-brain-error hidden></p>'
    + '<h3>Step status</h3>'
    + '<div class="brain-status" data-brain-status>checking&hellip;</div>'
    + (embedded ? '' : '<p class="dimmer brain-step-foot">This step counts once she has really answered you. <a href="#/setup">Back to the walkthrough</a></p>')
    + '</div>';
}

// Draws and runs the brain step in `host`. The returned record tells whether
// the step passed (with the provider and the hello turn's id); `stop` drops
// its listeners and timers.
export function mountBrainStep(host, { embedded = false } = {}) {
  const step = { passed: false, provider: null, turnId: null, stop: () => {} };
  if (!host) return step;
  host.innerHTML = brainStepHTML(embedded);
  const q = (name) => host.querySelector(`[data-brain-${name}]`);
  const send = q('send');
  const box = q('hello');
  const busyLine = q('busy');
  const stopBtn = q('stop');
  const convo = q('convo');
  const error = q('error');
  const statusHost = q('status');
  let snapshot = null;
  let auth = null;
  let choices = null;
  let running = null; // { turnId, started }
  const ended = new Map();
  let lastCheck = undefined;
  let recheckTimer = null;
  let clock = null;
  let gone = false;
  const offs = [];

  const alive = () => !gone && host.isConnected;
  const showError = (text) => { error.textContent = text || ''; error.hidden = !text; };

  const drawLine = () => {
    const id = chosenBrain();
    const state = chosenState(snapshot);
    q('name').textContent = brainName(id);
    q('state').textContent = state.text;
    const instead = q('instead');
    const other = state.ready ? null : otherReadyProvider(snapshot, id);
    if (other) {
      const oid = other.id || other.provider;
      instead.textContent = 'Use ' + brainName(oid) + ' instead';
      instead.dataset.provider = oid;
      instead.hidden = false;
    } else {
      instead.hidden = true;
    }
    // Where no brain is found, the demo still shows her at work.
    q('demo').hidden = !(state.key === 'missing' && !other && document.documentElement.getAttribute('data-demo-available') === '1');
    if (running) {
      send.disabled = true;
      send.title = "she's answering";
    } else {
      send.disabled = !state.ready;
      send.title = state.ready ? '' : state.tip;
    }
  };

  const drawStatus = () => {
    statusHost.replaceChildren();
    if (lastCheck === undefined) { statusHost.textContent = 'checking…'; return; }
    if (lastCheck && lastCheck.error) { statusHost.textContent = "Couldn't read the step's state: " + lastCheck.error; return; }
    const c = lastCheck || {};
    if (c.done === true) {
      const p = document.createElement('p');
      p.innerHTML = 'Brain step done. <b></b> is signed in and gave a real answer.';
      p.querySelector('b').textContent = brainName(c.chosen || 'viviro');
      const links = document.createElement('p');
      links.innerHTML = '<a href="#/overview">Overview</a> · <a href="#/dovrin">Talk to Dovrin</a>';
      statusHost.append(p, links);
      return;
    }
    const p = document.createElement('p');
    p.textContent = 'Not done yet:';
    const ul = document.createElement('ul');
    for (const m of Array.isArray(c.missing) ? c.missing : []) {
      const li = document.createElement('li');
      li.textContent = String(m);
      ul.appendChild(li);
    }
    statusHost.append(p, ul);
    const rt = c.roundTrip;
    if (rt && typeof rt === 'object' && rt.passed === false) {
      const last = document.createElement('p');
      last.textContent = 'Last hello: ' + String(rt.reason ?? rt.outcome ?? '');
      statusHost.appendChild(last);
    }
  };

  const check = async (turnId) => {
    let answer;
    try {
      answer = await invoke('auth_setup_check', turnId == null ? {} : { turnId });
    } catch (err) {
      if (!alive()) return null;
      lastCheck = { error: errText(err) };
      drawStatus();
      return null;
    }
    if (!alive()) return null;
    lastCheck = answer && typeof answer === 'object' ? answer : {};
    drawStatus();
    return lastCheck;
  };

  const recheckSoon = () => {
    clearTimeout(recheckTimer);
    recheckTimer = setTimeout(() => { if (alive()) check(step.turnId); }, RECHECK_AFTER_SIGNIN_MS);
  };

  const addLine = (who, text, extra) => {
    const p = document.createElement('p');
    p.className = `brain-convo-line ${who}`;
    p.textContent = text;
    convo.appendChild(p);
    if (extra) {
      const o = document.createElement('p');
      o.className = 'brain-outcome';
      o.dataset.brainOutcome = '';
      o.textContent = extra;
      convo.appendChild(o);
    }
  };

  const stopRunning = () => {
    running = null;
    clearInterval(clock);
    busyLine.hidden = true;
    stopBtn.hidden = true;
    drawLine();
  };

  const onEnded = async (payload) => {
    if (!running || !payload || payload.turn_id !== running.turnId) return;
    const turnId = running.turnId;
    stopRunning();
    const text = typeof payload.text === 'string' ? payload.text : '';
    invoke('append_turn', { role: 'dovrin', text, turnId }).catch(() => {});
    const verdict = await check(turnId);
    if (!alive()) return;
    addLine('dovrin', text, helloOutcomeLine(payload.outcome, payload.source, brainName(chosenBrain())));
    if (verdict && verdict.done === true && !(payload.outcome === 'ok' && payload.source === 'reflex')) {
      step.provider = typeof verdict.chosen === 'string' && verdict.chosen ? verdict.chosen : 'viviro';
      step.turnId = turnId;
      step.passed = true;
    }
  };

  offs.push(onCoreEvent('dovrin://turn-ended', (ev) => {
    if (!alive()) { step.stop(); return; }
    const payload = ev && ev.payload;
    if (!payload) return;
    if (running && payload.turn_id === running.turnId) onEnded(payload);
    else {
      // Only the last few endings matter: the one Send may be waiting for.
      ended.set(payload.turn_id, payload);
      if (ended.size > 8) ended.delete(ended.keys().next().value);
    }
  }));

  send.addEventListener('click', async () => {
    if (send.disabled || running) return;
    const text = box.value.trim();
    if (!text) return;
    showError('');
    running = { turnId: null, started: Date.now() };
    drawLine();
    let turnId;
    try {
      turnId = await invoke('dovrin_ask', { prompt: text });
    } catch (err) {
      stopRunning();
      showError(errText(err));
      return;
    }
    if (!alive()) return;
    running.turnId = turnId;
    addLine('owner', text);
    invoke('append_turn', { role: 'owner', text, turnId }).catch(() => {});
    busyLine.hidden = false;
    stopBtn.hidden = false;
    const tickBusy = () => { busyLine.textContent = `she's answering · ${Math.floor((Date.now() - running.started) / 1000)}s`; };
    tickBusy();
    clock = setInterval(() => { if (running) tickBusy(); }, 1000);
    if (ended.has(turnId)) onEnded(ended.get(turnId));
  });

  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      send.click();
    }
  });

  stopBtn.addEventListener('click', async () => {
    if (!running || running.turnId == null) return;
    try {
      await invoke('dovrin_cancel', { turnId: running.turnId, via: 'setup' });
    } catch (err) {
      showError('Could not stop that: ' + errText(err));
    }
  });

  // Everything the step shows of her brain follows the one chosen now: the
  // choice and its models, and the sign-in row of that brain alone.
  const showChosen = () => {
    if (choices) {
      choices.showBrainChoice(q('choose').querySelector('select'), q('fields'), Store.settings || {});
      if (typeof choices.brainChanged === 'function') choices.brainChanged();
    }
    if (auth && typeof auth.refreshAuth === 'function') auth.refreshAuth();
    drawLine();
  };

  q('instead').addEventListener('click', async () => {
    const id = q('instead').dataset.provider;
    if (!id) return;
    const next = { ...(Store.settings || {}), brain: id };
    const providers = next.providers && typeof next.providers === 'object' ? next.providers : {};
    const order = Array.isArray(providers.order) ? providers.order : [];
    next.providers = { ...providers, order: [id, ...order.filter((x) => x !== id)] };
    try {
      await saveSettings(next);
    } catch (err) {
      q('choose-error').textContent = 'Could not switch her brain: ' + errText(err);
      q('choose-error').hidden = false;
      return;
    }
    showChosen();
    recheckSoon();
  });

  q('demo-open').addEventListener('click', async () => {
    const demo = await optional('demo');
    if (demo && typeof demo.showDemo === 'function') demo.showDemo();
  });

  const onBrain = () => { if (alive()) { showChosen(); recheckSoon(); } else step.stop(); };
  window.addEventListener(BRAIN_EVENT, onBrain);
  offs.push(() => window.removeEventListener(BRAIN_EVENT, onBrain));
  // The demo's line waits on whether the demo can be shown, which may be
  // known only after the step is drawn.
  const onDemoState = () => { if (alive()) drawLine(); };
  window.addEventListener(DEMO_STATE_EVENT, onDemoState);
  offs.push(() => window.removeEventListener(DEMO_STATE_EVENT, onDemoState));

  step.stop = () => {
    gone = true;
    clearTimeout(recheckTimer);
    clearInterval(clock);
    for (const off of offs) { try { off(); } catch { /* already gone */ } }
  };

  drawLine();
  drawStatus();
  check(null);

  // The sign-in rows and the brain choice belong to their own modules; the
  // step works without them, with the state it can read.
  optional('auth').then((mod) => {
    if (!alive() || !mod) return;
    auth = mod;
    try { if (typeof auth.authSnapshot === 'function') snapshot = auth.authSnapshot(); } catch { snapshot = null; }
    drawLine();
    if (typeof auth.mountAuthView === 'function' && typeof auth.providerListHTML === 'function') {
      auth.mountAuthView(q('providers'), (snap) => {
        snapshot = snap || snapshot;
        if (alive()) { drawLine(); recheckSoon(); }
        const only = chosenBrain();
        const list = providerList(snap).filter((p) => (p.id || p.provider) === only);
        if (!snap || !list.length) return auth.providerListHTML(snap);
        const mine = Array.isArray(snap.providers) ? list
          : Object.fromEntries(list.map((p) => [p.id || p.provider, snap.providers[p.id || p.provider]]));
        return auth.providerListHTML({ ...snap, providers: mine });
      });
    }
  });
  optional('brain-choices').then((mod) => {
    if (!alive() || !mod || typeof mod.brainSelectHTML !== 'function' || typeof mod.wireBrainChoice !== 'function') return;
    if (typeof mod.showBrainChoice === 'function') choices = mod;
    try {
      q('choose').innerHTML = mod.brainSelectHTML(Store.settings || {}, 'setupBrainInput');
      const select = q('choose').querySelector('select');
      if (!select) return;
      mod.wireBrainChoice(select, q('fields'), {
        settings: () => Store.settings || {},
        save: async (next) => {
          await saveSettings(next);
          try { await loadSettings(); } catch { /* the saved copy stands */ }
          if (auth && typeof auth.refreshAuth === 'function') await auth.refreshAuth();
        },
        after: () => { if (typeof mod.brainChanged === 'function') mod.brainChanged(); drawLine(); recheckSoon(); },
      });
    } catch (err) {
      console.warn('brain choice:', err);
    }
  });
  return step;
}
