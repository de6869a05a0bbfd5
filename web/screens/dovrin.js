// Her page: the conversation with Dovrin. The newest lines are drawn first and
// older ones as the owner scrolls up; her running turn streams into its own
// line with the steps she takes, and Stop ends it. What he types while she is
// busy is held and shown, to be edited or withdrawn, and goes to her in order.
// The composer keeps his draft and attached files across a reload and a
// restart, and a send that fails leaves his words in the box with the reason.
// Everything from outside reaches the page as text; her replies are drawn
// with lib's Markdown subset, which escapes first.
//
// Nothing touches the document when the module loads, so node can test the
// pure helpers below as they stand.

import {
  invoke, esc, errText, mdBlock, onCoreEvent, routeParts, toast, focusWithKeyboard, fmtTs, stripControls,
} from '../lib.js';
import { iconStop, iconSend, iconAttach, iconClose, iconMic, iconMicOff } from '../icons.js';
import {
  followTurns, onTurn, runningTurn, turnById, forgetTurn, visibleReply, noteRunning, liveTurns,
} from '../follow.js';
import { stepsHTML } from '../work-steps.js';
import { runActivityHTML, wireRunActivity } from '../run-activity.js';
import { wireFencePreviews } from '../fence-preview.js';
import { turnChangesSlotHTML, wireTurnChanges } from '../turn-changes.js';
import {
  turnActionItemsHTML, hasTurnItems, turnTextShown, listedTurnKey, wireActionItemControls, onActionItemsChanged,
  reloadActionItemsNow,
} from '../action-items.js';
import { BUSY_REFUSAL, followHolds, readHolds, heldNow, onHoldsChanged, holdMessage, mountHolds } from '../holds.js';
import { portraitStaticHTML } from '../portrait-static.js';
import { mountPortrait } from '../portrait-ambient.js';
import { attachPortrait, showExpression, clearExpression, refreshPresence } from '../presence.js';
import { ledgerChipHTML, wireTurnLedger, noteLedgerLines } from '../turn-ledger.js';
import { askIdOfRoute, readAskThread, askHeadHTML, findAsk, inThread } from '../ask-thread.js';
import { autoGrow } from '../autogrow.js';
import { callLoaded, callOptional, optional } from '../optional.js';
import { decorateCards, setCardSay, applyTick } from '../chat-cards.js';
import { resultFootHTML, wireResultFoot, readHomeFolder } from '../result-foot.js';
import { resultPreviewsHTML, wireResultPreviews } from '../result-previews.js';
import { bannerHTML, pasteStripHTML, mountAuthView, containsAuthCode, SIGN_IN_CODE_REFUSAL } from '../auth.js';
import { opensWithLine, fetchOpener, keepOpener } from '../opener.js';
import '../turn-links.js';
import { designCardBeforeSend } from '../design-mcp.js';
import { sizeWords, composeMessage } from '../message-files.js';
import { noteComposerDraft } from '../report-typing.js';

export { sizeWords, composeMessage };

// Lines drawn when the page opens, and how many more each scroll to the top adds.
export const FIRST_LINES = 40;
export const OLDER_STEP = 60;
// The first read asks for a little more than the first draw; the rest of the
// conversation is read only when the owner scrolls up to it.
const FIRST_READ = 60;
const FULL_READ = 2000;
// While he is at the bottom, the page keeps at most this many lines drawn.
export const DRAWN_CAP = 150;
// The transcript's own limit on one message, in bytes of UTF-8.
export const MAX_TEXT_BYTES = 32768;
export const MAX_FILES = 20;
export const DRAFT_KEY = 'tamlix.dovrin.draft';
export const STOP_FAILED = 'Could not stop that: ';
const READ_EVENT = 'tamlix:her-page-read';
const NEAR_TOP_PX = 160;
const AT_BOTTOM_PX = 48;

const str = (v) => (typeof v === 'string' ? v : '');

// ---------------------------------------------------------------- pure helpers

export function utf8Bytes(text) {
  return new TextEncoder().encode(str(text)).length;
}

export function tooLongSentence(bytes) {
  return `that message is ${bytes} bytes; she takes at most ${MAX_TEXT_BYTES} in one, so nothing was sent and the text is still yours to shorten`;
}


export function hasDraft(text, files) {
  return str(text).trim() !== '' || (Array.isArray(files) && files.length > 0);
}

// Pictures and PDFs are kept whole in the uploads folder rather than read as text.
const KEPT_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'heic', 'heif', 'pdf'];
export function keptWhole(name, type) {
  const dot = str(name).lastIndexOf('.');
  const ext = dot > 0 ? str(name).slice(dot + 1).toLowerCase() : '';
  return KEPT_EXTENSIONS.includes(ext) || /^image\//i.test(str(type)) || /^application\/pdf\b/i.test(str(type));
}

// Whether a file's text can go with a message: text, not bytes of something else.
export function isTextFile(text) {
  return typeof text === 'string' && !text.includes('\u0000') && !text.includes('\uFFFD');
}

function roleOf(turn) {
  return turn && (turn.role === 'owner' || turn.role === 'dovrin') ? turn.role : 'system';
}

export function lineHTML(turn, { fresh = false } = {}) {
  const t = turn || {};
  const role = roleOf(t);
  const who = role === 'owner' ? 'you' : role === 'dovrin' ? 'dovrin' : 'note';
  const when = typeof t.ts === 'number' && t.ts > 0 ? fmtTs(t.ts * 1000) : '';
  const body = role === 'owner'
    ? `<div class="turn-text plain">${esc(t.text)}</div>`
    : `<div class="turn-text md">${mdBlock(turnTextShown(t))}</div>`;
  const items = role === 'dovrin' && hasTurnItems(t)
    ? `<div class="turn-ai" data-turn-ai="${esc(listedTurnKey(t))}">${turnActionItemsHTML(t)}</div>` : '';
  const crossed = t.crossed ? `<span class="turn-crossed dimmer">${esc(t.crossed)}</span>` : '';
  // Under her reply: tiles of the pages and pictures it made, then chips of what it did or named.
  const foot = role === 'dovrin' ? resultPreviewsHTML(t) + resultFootHTML(t) : '';
  const turnAttr = typeof t.turn_id === 'number' ? ` data-turn="${t.turn_id}"` : '';
  // "What she did" on the run behind her reply, read when opened.
  const did = role === 'dovrin' ? runActivityHTML(t.turn_id) : '';
  // The files that turn changed and the commands it ran, with Undo where it can be put back.
  const changes = role === 'dovrin' ? turnChangesSlotHTML(t.turn_id) : '';
  return `<article class="turn turn-${role}${fresh ? ' fresh' : ''}" data-id="${esc(t.id)}"${turnAttr}>`
    + `<div class="turn-meta"><span class="who">${who}</span>${when ? `<time>${esc(when)}</time>` : ''}${crossed}</div>`
    + body + items + foot + changes + did + ledgerChipHTML(t) + '</article>';
}

const herSteps = (steps) => stepsHTML(steps, 'row', 12, 'Dovrin');

// While her turn runs, once she has worked in the browser drawer, a button
// brings the drawer forward on her tab.
function noteBrowserStep(line, turn) {
  if (line.querySelector('[data-run-watch]') || !(turn.steps || []).some((st) => st && st.icon === 'browser')) return;
  line.querySelector('.turn-meta').insertAdjacentHTML('beforeend',
    `<button type="button" class="btn tiny run-watch" data-run-watch="${Number(turn.turnId)}">watch</button>`);
}

const LIVE_WORDS = { thinking: 'thinking…', writing: 'writing…', stopping: 'stopping…', done: '' };

export function liveLineHTML(turn) {
  const t = turn || {};
  const ended = !t.running;
  const state = ended ? 'done' : (t.text ? 'writing' : 'thinking');
  const lead = t.reportPath ? '<span class="dimmer">on a report that landed</span>' : '';
  return `<article class="turn turn-dovrin live${ended ? ' ended' : ''}" data-live="${t.turnId}" data-turn="${t.turnId}">`
    + `<div class="turn-meta"><span class="who">dovrin</span><span class="live-state dim" data-live-state>${LIVE_WORDS[state]}</span>${lead}</div>`
    + `<div class="turn-text md" data-live-text>${mdBlock(ended ? t.text : visibleReply(t.text))}</div>`
    + `<div class="live-steps" data-live-steps>${t.running ? herSteps(t.steps) : ''}</div></article>`;
}

// Merges a fresh read of the newest lines into what the page holds: older
// lines it already has stay in front when the read starts among them.
export function mergeNewest(held, read, readLimit) {
  const fresh = Array.isArray(read) ? read : [];
  if (!fresh.length) return { lines: Array.isArray(held) ? held : [], whole: true };
  const at = (held || []).findIndex((t) => t && t.id === fresh[0].id);
  if (at > 0) return { lines: held.slice(0, at).concat(fresh), whole: null };
  return { lines: fresh, whole: fresh.length < readLimit ? true : null };
}

// Where the "new" rule goes: the line of the unread run's first message, by
// id, else the first of her lines no older than its time.
export function newRuleIndex(lines, was) {
  if (!was || !was.from || !Array.isArray(lines)) return -1;
  const byId = lines.findIndex((t) => t && t.id === was.from.id);
  if (byId >= 0) return byId;
  const ts = Number(was.from.ts);
  if (!Number.isFinite(ts)) return -1;
  return lines.findIndex((t) => t && t.role === 'dovrin' && typeof t.ts === 'number' && t.ts >= ts);
}

// ---------------------------------------------------------------- the conversation the page holds

// Kept for the page's life and followed even while another screen is on view,
// so coming back draws at once.
const convo = { lines: [], ids: new Set(), whole: false, during: null };
let page = null;
let pendingNew = null;
// The run whose "new" rule is drawn, and the address it was drawn at: her
// page drawn again in place (the start or a redraw) draws the rule again,
// where leaving her page or sending forgets it.
let ruleShown = null;
let coreBusy = false;
let wired = false;

function setLines(lines) {
  convo.lines = lines.slice(-FULL_READ);
  convo.ids = new Set(convo.lines.map((t) => t && t.id));
  callLoaded('task-rail', 'railLinesChanged');
}

function addLine(turn) {
  if (!turn || typeof turn.id !== 'string' || convo.ids.has(turn.id) || turn.quiet) return false;
  if (convo.during) convo.during.push(turn);
  convo.lines.push(turn);
  convo.ids.add(turn.id);
  if (convo.lines.length > FULL_READ) {
    convo.ids.delete(convo.lines.shift().id);
    // The page's window counts from the first line held.
    if (page && !page.askId) page.from = Math.max(0, page.from - 1);
  }
  return true;
}

function wireOnce() {
  if (wired) return;
  wired = true;
  followTurns(onCoreEvent);
  followHolds(onCoreEvent);
  onCoreEvent('dovrin://transcript-appended', (ev) => {
    const turn = ev && ev.payload && ev.payload.turn;
    if (addLine(turn) && page) page.appended(turn);
  });
  // A tick made in another window, or on the phone, repaints the same line here.
  onCoreEvent('dovrin://card-check', (ev) => {
    if (page && ev && ev.payload) applyTick(page.el.list, ev.payload);
  });
  onCoreEvent('dovrin://page-attachments-taken', () => {
    if (page) page.filesTaken();
    else saveDraftText(DRAFT_KEY, readDraft(DRAFT_KEY).text, []);
  });
  onTurn((name, turn, payload) => {
    if (name === 'turn-started') coreBusy = true;
    if (name === 'turn-ended') coreBusy = !!runningTurn();
    if (page) page.turnEvent(name, turn, payload);
  });
  window.addEventListener('beforeunload', () => { if (page) page.flushDraft(); });
  window.addEventListener('hashchange', () => {
    if (ruleShown && ruleShown.hash !== location.hash) ruleShown = null;
  });
}

// ---------------------------------------------------------------- drafts

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readDraft(key) {
  try {
    const raw = storage() && storage().getItem(key);
    const v = raw ? JSON.parse(raw) : null;
    return {
      text: v && typeof v.text === 'string' ? v.text : '',
      files: v && Array.isArray(v.files) ? v.files.filter((f) => f && typeof f.name === 'string' && (typeof f.text === 'string' || typeof f.line === 'string')) : [],
    };
  } catch {
    return { text: '', files: [] };
  }
}

function saveDraftText(key, text, files) {
  try {
    const s = storage();
    if (!s) return;
    if (hasDraft(text, files)) s.setItem(key, JSON.stringify({ text, files }));
    else s.removeItem(key);
  } catch {
    // a full or missing storage keeps the draft in the box only
  }
}

// ---------------------------------------------------------------- the page's markup

export function viewDovrin() {
  const parts = routeParts(location.hash);
  const browser = parts[0] === 'browser';
  const askId = browser ? null : askIdOfRoute(location.hash);
  viewDovrin._pending = (root) => mountHerPage(root, { browser, askId });
  return pageHTML({ browser, askId });
}

function pageHTML({ browser, askId }) {
  const placeholder = askId ? 'ask her about this decision…' : 'ask Dovrin anything…';
  return `<div class="dovrin-page${browser ? ' browser-page' : ''}" data-her-page>`
    + '<section class="her-column">'
    + '<header class="her-head">'
    + `<span class="her-portrait" data-her-portrait>${portraitStaticHTML('idle')}</span>`
    + '<div class="her-who"><b>Dovrin</b><span class="her-status dim" data-her-status role="status"></span></div>'
    + `<button type="button" class="btn tiny icon-btn her-stop" data-her-stop hidden title="stop her turn">${iconStop(11)}<span>Stop</span></button>`
    + `<button type="button" class="btn tiny icon-btn her-voice" data-voice-view title="talk to her: hold Space">${iconMic(11)}<span>Voice</span></button>`
    + '</header>'
    + (askId ? `<div class="ask-thread" data-ask-head>${askHeadHTML(askId, findAsk(askId))}</div>` : '')
    + '<div class="convo" data-convo tabindex="-1" role="log" aria-label="conversation with Dovrin">'
    + '<p class="convo-older dimmer" data-older hidden></p>'
    + '<div class="convo-list" data-convo-list></div></div>'
    + '<div class="her-holds" data-holds></div>'
    + '<div class="her-auth" data-her-auth hidden></div>'
    + '<form class="composer" id="dovrinComposer" data-composer autocomplete="off">'
    + '<div class="composer-files" data-files></div>'
    + '<p class="composer-error panel-error" data-composer-error role="alert" hidden></p>'
    + '<div class="composer-row">'
    + `<button type="button" class="btn icon-btn composer-attach" data-attach title="attach a file" aria-label="attach a file">${iconAttach(14)}</button>`
    + '<input type="file" data-file-input multiple hidden>'
    + `<textarea id="dovrinComposerInput" class="composer-input" rows="1" placeholder="${esc(placeholder)}" aria-label="message to Dovrin"></textarea>`
    + `<button type="button" id="micBtn" class="btn icon-btn composer-mic" data-mic title="talk: tap again to send" aria-label="talk">${iconMic(14)}</button>`
    + `<button type="submit" class="btn accent icon-btn composer-send" data-send title="send (Return)" aria-label="send">${iconSend(14)}</button>`
    + '</div></form></section>'
    + '<div class="her-rail" data-task-rail></div>'
    + `<section class="drawer-slot" data-drawer-slot aria-label="browser">${browser ? '<p class="empty">No page is open.</p>' : ''}</section>`
    + '</div>';
}

// ---------------------------------------------------------------- mounting

async function mountHerPage(root, { browser, askId }) {
  if (page) page.leave();
  wireOnce();
  const el = {
    page: root.querySelector('[data-her-page]'),
    convo: root.querySelector('[data-convo]'),
    list: root.querySelector('[data-convo-list]'),
    older: root.querySelector('[data-older]'),
    status: root.querySelector('[data-her-status]'),
    stop: root.querySelector('[data-her-stop]'),
    holds: root.querySelector('[data-holds]'),
    form: root.querySelector('[data-composer]'),
    input: root.querySelector('#dovrinComposerInput'),
    files: root.querySelector('[data-files]'),
    fileInput: root.querySelector('[data-file-input]'),
    error: root.querySelector('[data-composer-error]'),
    send: root.querySelector('[data-send]'),
    portrait: root.querySelector('[data-her-portrait]'),
    auth: root.querySelector('[data-her-auth]'),
  };
  if (!el.page) return;
  const draftKey = askId ? `${DRAFT_KEY}.ask.${askId}` : DRAFT_KEY;
  const p = {
    root, el, askId, browser, draftKey, from: 0, files: [], sending: false, stopping: false,
    offs: [], draftTimer: null, readTimer: 0, lines: () => (askId ? p.thread : convo.lines), thread: [],
  };
  page = p;
  const alive = () => page === p && el.page.isConnected;

  // The voice view over her page: his last line, her reply in big type, Space held to talk.
  const voiceBtn = root.querySelector('[data-voice-view]');
  if (voiceBtn) voiceBtn.addEventListener('click', () => { callOptional('voice-view', 'openVoiceView'); });
  // The composer's push-to-talk: a tap starts a take, the next stops it and sends what was heard.
  const mic = root.querySelector('[data-mic]');
  if (mic) {
    mic.addEventListener('click', () => { callOptional('voice', 'toggleListening'); });
    optional('voice').then((voice) => {
      if (!voice || page !== p) return;
      const drawMic = ({ status, listening }) => {
        const off = !!status && status.available === false;
        mic.innerHTML = off ? iconMicOff(14) : iconMic(14);
        mic.disabled = off;
        mic.title = off ? (status.reason || "voice can't run on this computer") : listening ? 'stop and send' : 'talk: tap again to send';
        mic.classList.toggle('listening', listening);
      };
      p.offs.push(voice.onVoiceChange(drawMic));
      drawMic(voice.voiceState());
    });
  }

  // Her face: live, and the one presence keeps current.
  const portrait = mountPortrait(el.portrait, { state: 'idle', cls: 'her-face' });
  attachPortrait(portrait);

  // ---------------------------------------------------------------- drawing the lines

  // Whether new lines keep the newest in view: true until the owner scrolls
  // up himself. It is kept, not read back from the scroll position, since a
  // scroll the page asks for may land a frame later.
  p.stick = true;
  p.lastInput = 0;
  const atBottom = () => p.stick;
  let bottomSoon = false;
  const toBottom = () => {
    bottomSoon = false;
    el.convo.scrollTop = el.convo.scrollHeight;
  };
  // Lines that arrive together scroll once, when they are all in: each scroll
  // has the engine lay the whole conversation out again. A scroll of his own
  // or to the "new" rule in between leaves the view where it went.
  const toBottomSoon = () => {
    if (bottomSoon) return;
    bottomSoon = true;
    queueMicrotask(() => {
      if (bottomSoon && p.stick && alive()) toBottom();
      bottomSoon = false;
    });
  };
  const nearBottom = () => el.convo.scrollHeight - el.convo.scrollTop - el.convo.clientHeight < AT_BOTTOM_PX;
  // Lines settle their size after they are drawn (fonts, lines coming into
  // view): the newest stays in view while he has not scrolled away.
  if (typeof ResizeObserver === 'function') {
    const settle = new ResizeObserver(() => { if (p.stick && alive()) toBottom(); });
    settle.observe(el.list);
    p.offs.push(() => settle.disconnect());
  }

  // What a line gets once it is in the page: the memory chip, her chips and
  // tiles, and a strip for each finished card fence.
  function finishLines(turns) {
    noteLedgerLines(el.list, turns);
    for (const t of turns) {
      if (!t || t.role !== 'dovrin' || typeof t.id !== 'string') continue;
      const line = el.list.querySelector(`article[data-id="${CSS.escape(t.id)}"]`);
      if (!line) continue;
      wireResultFoot(line.querySelector('.result-foot'), t);
      wireResultPreviews(line.querySelector('.result-previews'), t);
    }
    decorateCards(el.list).catch((err) => console.warn('card strips:', err));
    if (turns.some(hasTurnItems)) p.readTurnItems();
  }

  function drawOlderNote() {
    const more = p.from > 0 || (!askId && !convo.whole);
    el.older.hidden = false;
    el.older.textContent = more ? 'scroll up for earlier messages' : (p.lines().length ? 'the start of the conversation' : '');
    if (!p.lines().length) el.older.hidden = true;
  }

  function liveHTMLs() {
    return liveTurns().filter((t) => showsLive(t)).map((t) => liveLineHTML(t)).join('');
  }

  function drawAll() {
    const lines = p.lines();
    p.from = Math.max(0, lines.length - FIRST_LINES);
    const live = liveHTMLs();
    el.list.innerHTML = lines.slice(p.from).map((t) => lineHTML(t)).join('') + live
      || `<p class="empty convo-empty">${askId ? 'No messages about this decision yet.' : 'No messages yet. Ask her anything below.'}</p>`;
    finishLines(lines.slice(p.from));
    drawOlderNote();
    p.stick = true;
    toBottom();
    const run = pendingNew || p.newRun;
    const kept = ruleShown && ruleShown.hash === location.hash ? ruleShown.run : null;
    pendingNew = null;
    p.newRun = null;
    // A rule drawn again in place leaves him where he was in the conversation.
    if (run && !p.ruleKept) drawNewRule(run, { scroll: true });
    else if (run || kept) {
      p.ruleKept = true;
      drawNewRule(run || kept, { older: true }).then(() => { if (alive() && p.stick) toBottom(); });
    }
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => {
        if (alive() && performance && performance.mark) performance.mark('tamlix:her-page:lines');
      });
    }
  }

  // A live line shows for a turn that runs, or ended and has no stored line yet.
  function showsLive(t) {
    if (!t || (askId && t.askId !== askId)) return false;
    if (!t.running && !t.ended) return false;
    return !storedReplyOf(t.turnId);
  }

  function storedReplyOf(turnId) {
    return p.lines().some((l) => l && l.role === 'dovrin' && l.turn_id === turnId);
  }

  // Reads the whole conversation once, for lines older than the first read's.
  async function readWhole() {
    if (askId || convo.whole) return true;
    if (!p.wholeRead) {
      p.wholeRead = invoke('read_transcript', { limit: FULL_READ }).then((all) => {
        const known = new Set((Array.isArray(all) ? all : []).map((t) => t.id));
        const drawn = el.list.querySelectorAll('article.turn:not(.live)').length;
        setLines((Array.isArray(all) ? all : []).concat(convo.lines.filter((t) => !known.has(t.id))));
        convo.whole = true;
        p.from = Math.max(0, convo.lines.length - drawn);
        return true;
      }, (err) => {
        p.wholeRead = null;
        el.older.hidden = false;
        el.older.textContent = "Couldn't read earlier messages: " + errText(err);
        return false;
      });
    }
    return p.wholeRead;
  }

  async function loadOlder() {
    if (p.loadingOlder) return;
    p.loadingOlder = true;
    try {
      if (p.from < OLDER_STEP && !convo.whole && !askId) {
        el.older.textContent = 'reading earlier messages…';
        if (!(await readWhole()) || !alive()) return;
      }
      if (p.from === 0) return;
      // He is reading back: new lines no longer pull the view down.
      p.stick = false;
      const start = Math.max(0, p.from - OLDER_STEP);
      const chunk = p.lines().slice(start, p.from);
      const before = el.convo.scrollHeight;
      el.list.insertAdjacentHTML('afterbegin', chunk.map((t) => lineHTML(t)).join(''));
      finishLines(chunk);
      p.from = start;
      el.convo.scrollTop += el.convo.scrollHeight - before;
    } finally {
      p.loadingOlder = false;
      if (alive()) drawOlderNote();
    }
  }

  function trimTop() {
    const drawn = el.list.querySelectorAll('article.turn:not(.live)');
    const extra = drawn.length - DRAWN_CAP;
    if (extra <= 0) return;
    for (let i = 0; i < extra; i++) drawn[i].remove();
    p.from += extra;
    const rule = el.list.firstElementChild;
    if (rule && rule.classList.contains('new-rule')) {
      rule.remove();
      ruleShown = null;
    }
    drawOlderNote();
  }

  // A stored line arrived: her reply takes the place of its live line.
  p.appended = (turn) => {
    if (!alive()) return;
    if (askId) {
      if (!inThread(turn, askId)) return;
      if (p.thread.some((t) => t.id === turn.id)) return;
      p.thread.push(turn);
    }
    const bottom = atBottom();
    const html = lineHTML(turn, { fresh: true });
    const empty = el.list.querySelector('.convo-empty');
    if (empty) empty.remove();
    const live = turn.role === 'dovrin' && typeof turn.turn_id === 'number'
      ? el.list.querySelector(`[data-live="${turn.turn_id}"]`) : null;
    if (live) {
      live.outerHTML = html;
      const followed = turnById(turn.turn_id);
      if (followed && !followed.running) forgetTurn(turn.turn_id);
    } else {
      const firstLive = el.list.querySelector('article.live');
      if (firstLive && turn.role !== 'dovrin') firstLive.insertAdjacentHTML('beforebegin', html);
      else el.list.insertAdjacentHTML('beforeend', html);
    }
    finishLines([turn]);
    drawOlderNote();
    if (bottom) {
      trimTop();
      toBottomSoon();
    }
  };

  // ---------------------------------------------------------------- her running turn

  function drawStatus() {
    const t = runningTurn();
    const busy = !!t || coreBusy;
    // A turn this page never saw start (the popup's, before a reload) is
    // stopped as "the one running now".
    if (el.stop.hidden === busy) el.stop.hidden = !busy;
    if (el.stop.disabled !== p.stopping) el.stop.disabled = p.stopping;
    const held = heldNow().length;
    let words = busy ? (t && t.text ? 'writing' : 'thinking') : 'here';
    if (p.stopping && busy) words = 'stopping…';
    if (held) words += ` · ${held} waiting`;
    // Written only when it changes: a streaming reply calls this for every piece.
    if (el.status.textContent !== words) el.status.textContent = words;
  }

  function liveElement(turn) {
    return el.list.querySelector(`[data-live="${turn.turnId}"]`);
  }

  p.turnEvent = (name, turn) => {
    if (!alive()) return;
    if (askId && turn.askId !== askId && name !== 'turn-ended') {
      drawStatus();
      return;
    }
    let line = liveElement(turn);
    if (!line && showsLive(turn) && name !== 'turn-ended') {
      const bottom = atBottom();
      const empty = el.list.querySelector('.convo-empty');
      if (empty) empty.remove();
      el.list.insertAdjacentHTML('beforeend', liveLineHTML(turn));
      line = liveElement(turn);
      if (bottom) toBottomSoon();
    }
    switch (name) {
      case 'turn-started':
        p.stopping = false;
        showExpression('thinking');
        break;
      case 'turn-delta': {
        if (!line) break;
        // Only this line changes, however long the conversation; the list's
        // size watcher keeps the newest in view, after the engine's own layout.
        line.querySelector('[data-live-text]').innerHTML = mdBlock(visibleReply(turn.text));
        const state = line.querySelector('[data-live-state]');
        if (state.textContent !== LIVE_WORDS.writing) state.textContent = LIVE_WORDS.writing;
        if (atBottom() && typeof ResizeObserver !== 'function') toBottom();
        showExpression('talking');
        break;
      }
      case 'turn-activity':
        if (line) {
          line.querySelector('[data-live-steps]').innerHTML = herSteps(turn.steps);
          noteBrowserStep(line, turn);
        }
        showExpression(turn.text ? 'thinkingtalking' : 'thinking');
        break;
      case 'turn-ended': {
        p.stopping = false;
        if (storedReplyOf(turn.turnId)) forgetTurn(turn.turnId);
        if (line) {
          line.classList.add('ended');
          line.querySelector('[data-live-text]').innerHTML = mdBlock(turn.text);
          line.querySelector('[data-live-state]').textContent = '';
          line.querySelector('[data-live-steps]').innerHTML = '';
          line.querySelector('.turn-meta [data-run-watch]')?.remove();
          if (!line.querySelector('.run-activity')) line.insertAdjacentHTML('beforeend', runActivityHTML(turn.turnId));
          decorateCards(line).catch((err) => console.warn('card strips:', err));
        }
        const outcome = turn.ended && turn.ended.outcome;
        if (outcome === 'ok') showExpression('smiling', 2400);
        else if (outcome === 'cancelled') clearExpression();
        else showExpression('sad', 3200);
        break;
      }
      default:
        break;
    }
    drawStatus();
  };

  el.stop.addEventListener('click', async () => {
    const t = runningTurn();
    if ((!t && !coreBusy) || p.stopping) return;
    p.stopping = true;
    drawStatus();
    try {
      await invoke('dovrin_cancel', { turnId: t ? t.turnId : 0, via: 'page' });
    } catch (err) {
      p.stopping = false;
      toast(STOP_FAILED + errText(err));
    }
    drawStatus();
  });

  // ---------------------------------------------------------------- the "new" rule and the read mark

  // Draws the rule over the run's first message. Opening the page scrolls to
  // it and draws the lines down to it; a later arrival of the same run only
  // keeps the rule where it is, so a long unread stretch never pins the
  // whole of it in the page nor pulls the owner's view away.
  async function drawNewRule(was, { scroll = false, older = scroll } = {}) {
    if (!was || !was.from) return;
    // The same first unread as before, though his message in between took
    // the rule away: its older lines are not drawn back in again.
    const again = p.ruleFrom === was.from.id;
    p.newRun = was;
    p.ruleFrom = was.from.id;
    let lines = p.lines();
    let at = lines.findIndex((t) => t && t.id === was.from.id);
    // A first unread message older than the lines read so far: read them all.
    if (at < 0 && !convo.whole && !askId && !again) {
      if (!(await readWhole()) || !alive()) return;
      lines = p.lines();
    }
    at = newRuleIndex(lines, was);
    if (at < 0) return;
    const target = () => el.list.querySelector(`article[data-id="${CSS.escape(lines[at].id)}"]`);
    if (again && target() && target().previousElementSibling && target().previousElementSibling.classList.contains('new-rule')) return;
    for (const old of el.list.querySelectorAll('.new-rule')) old.remove();
    if (at < p.from) {
      if (again && !older) return;
      const start = Math.max(0, at - 4);
      const chunk = lines.slice(start, p.from);
      el.list.insertAdjacentHTML('afterbegin', chunk.map((t) => lineHTML(t)).join(''));
      finishLines(chunk);
      p.from = start;
    }
    const line = target();
    if (!line) return;
    line.insertAdjacentHTML('beforebegin', '<div class="new-rule" role="separator" aria-label="new messages"><span>new</span></div>');
    ruleShown = { run: was, hash: location.hash };
    if (scroll) {
      p.stick = false;
      line.previousElementSibling.scrollIntoView({ block: 'center' });
    }
    drawOlderNote();
  }
  p.showNew = (was) => drawNewRule(was);
  p.alive = alive;

  const readNow = () => {
    const now = Date.now();
    p.lastInput = now;
    if (now - p.readTimer < 400) return;
    p.readTimer = now;
    window.dispatchEvent(new Event(READ_EVENT));
  };
  for (const type of ['wheel', 'pointerdown', 'keydown', 'touchstart']) {
    el.convo.addEventListener(type, readNow, { passive: true });
  }
  el.convo.addEventListener('scroll', () => {
    if (Date.now() - p.lastInput < 1500) p.stick = nearBottom();
    if (el.convo.scrollTop < NEAR_TOP_PX) loadOlder();
  }, { passive: true });
  wireTurnLedger(el.list);

  // ---------------------------------------------------------------- the composer

  const grow = autoGrow(el.input, () => Math.max(80, Math.round(window.innerHeight * 0.4)));
  const draft = readDraft(draftKey);
  el.input.value = draft.text;
  p.files = draft.files.slice(0, MAX_FILES);
  grow();
  // Words the page held when the program had to reload it come back once.
  if (!askId && !el.input.value.trim()) {
    invoke('page_watch_take_draft', {}).then((text) => {
      if (typeof text !== 'string' || !text || el.input.value.trim() || !el.input.isConnected) return;
      el.input.value = text;
      grow();
      draftChanged();
    }, () => {});
  }

  function drawFiles() {
    el.files.innerHTML = p.files.map((f, i) => `<span class="file-chip"><span class="file-name">${esc(f.name)}</span>`
      + `<span class="dimmer">${esc(sizeWords(f.size))}</span><button type="button" class="btn tiny icon-btn" data-file-remove="${i}" `
      + `aria-label="remove ${esc(f.name)}" title="remove">${iconClose(10)}</button></span>`).join('');
    el.files.hidden = !p.files.length;
  }

  function setError(text) {
    el.error.textContent = text || '';
    el.error.hidden = !text;
  }

  p.flushDraft = () => {
    clearTimeout(p.draftTimer);
    p.draftTimer = null;
    saveDraftText(draftKey, el.input.value, p.files);
  };

  function draftChanged() {
    clearTimeout(p.draftTimer);
    p.draftTimer = setTimeout(() => {
      p.flushDraft();
      noteComposerDraft(el.input.value, p.files.length, { now: true });
    }, 250);
  }

  function filesChanged() {
    drawFiles();
    draftChanged();
    invoke('page_attachments_set', { files: p.files }).catch(() => {});
  }

  p.filesTaken = () => {
    p.files = [];
    filesChanged();
  };

  // With a page on screen in the drawer she is told of it: the empty box says
  // which page, so he can ask about it without naming it.
  const plainPlaceholder = el.input.placeholder;
  el.input.addEventListener('focus', async () => {
    if (askId) return;
    let title = '';
    try {
      const seen = await invoke('browser_read');
      title = seen && typeof seen === 'object' ? str(seen.title).trim() || str(seen.url) : '';
    } catch {
      // nothing open in the browser
    }
    el.input.placeholder = title ? `ask Dovrin about “${title.slice(0, 80)}”…` : plainPlaceholder;
  });
  el.input.addEventListener('input', () => {
    draftChanged();
    if (el.error.textContent) setError('');
    if (!runningTurn()) showExpression('listening', 1500);
  });
  el.input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      // While he talks, Enter ends the take: its last words, then the message goes.
      if (p.voice && p.voice.voiceState().listening) p.voice.toggleListening();
      else el.form.requestSubmit();
    }
  });
  el.form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    send();
  });
  // His words appear in the box as he talks; touching it finishes what he said.
  optional('voice').then((voice) => {
    if (!voice || page !== p || typeof voice.attachLiveComposer !== 'function') return;
    p.voice = voice;
    p.offs.push(voice.attachLiveComposer(el.input, { submit: () => send(), changed: () => { grow(); draftChanged(); } }));
  });
  el.form.querySelector('[data-attach]').addEventListener('click', () => el.fileInput.click());
  el.fileInput.addEventListener('change', async () => {
    const chosen = Array.from(el.fileInput.files || []);
    el.fileInput.value = '';
    const refused = [];
    for (const file of chosen) {
      if (p.files.length >= MAX_FILES) {
        refused.push(`at most ${MAX_FILES} files on one message`);
        break;
      }
      if (keptWhole(file.name, file.type)) {
        try {
          const kept = await invoke('attach_file', await file.arrayBuffer(), {
            headers: { 'x-file-name': encodeURIComponent(file.name), 'x-file-type': file.type || '' },
          });
          p.files.push({ name: kept.name, size: kept.size, line: kept.line });
        } catch (err) {
          refused.push(`${file.name}: ${errText(err)}`);
        }
        continue;
      }
      let text;
      try {
        text = await file.text();
      } catch (err) {
        refused.push(`${file.name}: ${errText(err)}`);
        continue;
      }
      if (!isTextFile(text)) {
        refused.push(`${file.name} isn't a text file, a picture or a PDF, so it can't go with a message here`);
        continue;
      }
      p.files.push({ name: file.name, size: file.size, text });
    }
    if (!alive()) return;
    setError(refused.join('; '));
    filesChanged();
  });
  el.files.addEventListener('click', (ev) => {
    const button = ev.target.closest('[data-file-remove]');
    if (!button) return;
    p.files.splice(Number(button.getAttribute('data-file-remove')), 1);
    filesChanged();
  });

  // Sends what he typed, or, given `words`, a card's reply words, leaving his
  // box as it is; true when the message went (or waits its turn).
  async function send(words = null) {
    if (p.sending) return false;
    const typed = stripControls(words === null ? el.input.value : words);
    const message = words === null ? composeMessage(typed, p.files) : typed;
    if (!message.trim()) return false;
    const bytes = utf8Bytes(message);
    if (bytes > MAX_TEXT_BYTES) {
      setError(tooLongSentence(bytes));
      return false;
    }
    // A pasted sign-in code is stopped here, before it can reach her or the held list.
    if (containsAuthCode(message)) {
      setError(SIGN_IN_CODE_REFUSAL);
      return false;
    }
    setError('');
    p.sending = true;
    el.send.disabled = true;
    // He is answering her opening line: it becomes her line first, so her turn sees what he answers.
    if (p.opener) {
      p.opener = null;
      for (const shown of el.list.querySelectorAll('[data-opener]')) shown.remove();
      await keepOpener();
    }
    const args = { prompt: message };
    if (askId) args.askId = askId;
    try {
      // While she is busy, or something already waits, the message waits its turn.
      if (runningTurn() || coreBusy || heldNow().length) {
        await holdMessage(message, askId);
      } else {
        try {
          // A message naming a design program may first offer its connector.
          await designCardBeforeSend(message, { before: el.form });
          await invoke('dovrin_ask', args);
        } catch (err) {
          if (errText(err) !== BUSY_REFUSAL) throw err;
          await holdMessage(message, askId);
        }
      }
      if (alive()) {
        if (words === null) {
          el.input.value = '';
          p.files = [];
          drawFiles();
          grow();
        }
        p.stick = true;
        toBottom();
        for (const old of el.list.querySelectorAll('.new-rule')) old.remove();
        p.newRun = null;
        ruleShown = null;
      }
      if (words === null) {
        saveDraftText(draftKey, '', []);
        invoke('page_attachments_set', { files: [] }).catch(() => {});
      }
      return true;
    } catch (err) {
      // His words stay in the box, with why they did not go.
      if (alive()) setError(errText(err));
      return false;
    } finally {
      p.sending = false;
      if (alive()) {
        el.send.disabled = false;
        drawStatus();
        if (document.activeElement !== el.input) focusWithKeyboard(el.input);
      }
    }
  }
  // A card's reply button speaks through this composer.
  setCardSay((words) => (alive() ? send(String(words ?? '')) : Promise.resolve(false)));

  // The brains' sign-in banner, and the code box of a sign-in that waits for one, above the composer.
  mountAuthView(el.auth, (snap) => bannerHTML(snap) + pasteStripHTML(snap));

  // ---------------------------------------------------------------- leaving

  p.leave = () => {
    p.flushDraft();
    for (const off of p.offs) off();
    p.offs = [];
    portrait.stop();
    if (page === p) {
      page = null;
      setCardSay(null);
    }
  };
  const holds = mountHolds(el.holds);
  p.offs.push(() => holds.stop());
  p.offs.push(onHoldsChanged(() => { if (alive()) drawStatus(); else p.leave(); }));

  // ---------------------------------------------------------------- first draw, then the reads

  // The browser drawer beside her conversation (always open on the Browser page).
  const drawerSlot = root.querySelector('[data-drawer-slot]');
  callOptional('browser-drawer', 'mountDrawer', [drawerSlot, { browser }], null).then((drawer) => {
    if (!drawer) return;
    if (alive()) p.offs.push(() => drawer.dispose());
    else drawer.dispose();
  });

  // "What she did" folds read when opened; "watch" brings her tab forward.
  wireRunActivity(el.convo);
  // A finished HTML block of hers opens as a page in a new drawer tab.
  p.offs.push(wireFencePreviews(el.list));
  p.offs.push(wireTurnChanges(el.list));

  // The Action Items her replies added or ticked, live: a tick here or in
  // another window shows in every row once TODO.md is read again.
  wireActionItemControls(el.convo);
  const paintTurnItems = () => {
    if (!alive()) return;
    for (const block of el.list.querySelectorAll('[data-turn-ai]')) {
      const line = block.closest('article.turn');
      const turn = line && p.lines().find((t) => t && t.id === line.dataset.id);
      if (!turn) continue;
      block.innerHTML = turnActionItemsHTML(turn);
      const key = listedTurnKey(turn);
      if (turn.report_path && block.dataset.turnAi !== key) line.querySelector('.turn-text').innerHTML = mdBlock(turnTextShown(turn));
      block.dataset.turnAi = key;
    }
  };
  p.offs.push(onActionItemsChanged(paintTurnItems));
  // TODO.md is read once lines that show items are drawn.
  p.readTurnItems = () => {
    if (el.list.querySelector('[data-turn-ai]')) reloadActionItemsNow();
  };

  // The rail of her work beside the conversation: what runs now and what finished.
  const railHost = root.querySelector('[data-task-rail]');
  if (railHost) {
    callOptional('task-rail', 'mountTaskRail', [railHost, () => convo.lines], null).then((stop) => {
      if (typeof stop !== 'function') return;
      if (alive()) p.offs.push(stop);
      else stop();
    });
  }

  drawFiles();
  if (!askId && convo.lines.length) drawAll();
  drawStatus();
  focusWithKeyboard(el.input);
  invoke('page_attachments_set', { files: p.files }).catch(() => {});

  // Her replies name pages from the home folder: it is known before they are drawn.
  const homeRead = readHomeFolder();
  const reads = [
    readHolds().catch(() => {}),
    invoke('dovrin_busy').then((busy) => { coreBusy = !!busy || !!runningTurn(); }, () => {}),
    invoke('dovrin_report_turn').then((r) => { if (r && typeof r.turn_id === 'number') noteRunning(r.turn_id, r); }, () => {}),
  ];
  try {
    if (askId) {
      p.thread = await readAskThread(askId);
    } else {
      convo.during = [];
      let read;
      try {
        read = await invoke('read_transcript', { limit: FIRST_READ });
      } finally {
        const during = convo.during;
        convo.during = null;
        if (read) {
          // Lines that arrived while the read was on its way stay after it.
          const merged = mergeNewest(convo.lines, read, FIRST_READ);
          const known = new Set(merged.lines.map((t) => t.id));
          setLines(merged.lines.concat(during.filter((t) => !known.has(t.id))));
          if (merged.whole !== null) convo.whole = merged.whole;
        }
      }
    }
  } catch (err) {
    if (alive() && !p.lines().length) {
      el.older.hidden = false;
      el.older.textContent = "Couldn't read the conversation: " + errText(err);
    }
  }
  await homeRead;
  if (!alive()) return;
  drawAll();
  await Promise.all(reads);
  if (!alive()) return;
  drawStatus();
  refreshPresence();
  await showOpener();

  // Her opening line, when the conversation is over and she is free.
  async function showOpener() {
    if (askId) return;
    if (!opensWithLine({ turns: convo.lines, busy: coreBusy || !!runningTurn(), nowSec: Date.now() / 1000 })) return;
    const line = await fetchOpener({ summoned: false });
    if (!line || !alive() || p.sending) return;
    p.opener = line;
    const empty = el.list.querySelector('.convo-empty');
    if (empty) empty.remove();
    const html = lineHTML({ id: line.id, role: 'dovrin', text: line.text, ts: line.at, ledger: line.ledger });
    el.list.insertAdjacentHTML('beforeend', html.replace('<article ', '<article data-opener="1" '));
    if (p.stick) toBottom();
  }
}

// ---------------------------------------------------------------- what other modules call

export function focusDovrinComposer() {
  const input = typeof document !== 'undefined' && document.getElementById('dovrinComposerInput');
  if (input) focusWithKeyboard(input);
}

// Draws the "new" rule over the first unread message, now or at the next mount.
export function showNewFrom(was) {
  if (!was) return;
  if (page && page.alive()) page.showNew(was);
  else pendingNew = was;
}

// Puts words into her message box without sending them; what he already typed
// stays. They are kept as his draft at once, so they wait for the box when her
// page is not on view, and come back after a restart as a typed draft does.
export function stageForComposer(text) {
  const words = stripControls(text);
  if (!words) return;
  const input = typeof document !== 'undefined' && document.getElementById('dovrinComposerInput');
  const joined = (had) => (had.includes(words) ? had : had.trim() ? `${had}\n${words}` : words);
  if (page && input) {
    input.value = joined(input.value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    page.flushDraft();
    return;
  }
  const draft = readDraft(DRAFT_KEY);
  saveDraftText(DRAFT_KEY, joined(draft.text), draft.files);
}
