// The strip's contents: her unseen replies with the Action Items each added
// or ticked, the ringing timers and the countdown of those still running, the
// messages that wait for her to finish, and the composer he answers her in.

import { errText, esc, invoke, mdBlock, onCoreEvent, stripControls } from './lib.js';
import {
  hasTurnItems, onActionItemsChanged, reloadActionItemsNow, turnActionItemsHTML, turnTextShown, wireActionItemControls,
} from './action-items.js';
import { designCardBeforeSend } from './design-mcp.js';
import { cleanSlate } from './popup-clean.js';
import { fetchOpener, keepOpener } from './opener.js';
import { activityNoter, askForReading } from './popup-linger.js';
import { createReadLog } from './popup-read.js';
import { advanceSeen, readSeen, unseenReplies } from './popup-seen.js';
import { mountCountdown, mountTimers } from './popup-timers.js';
import { BUSY_REFUSAL, followHolds, heldNow, holdMessage, mountHolds, readHolds } from './holds.js';
import { composeMessage } from './message-files.js';
import { noteComposerDraft } from './report-typing.js';
import { ledgerChipHTML, wireLedgerChips } from './ledger-chip.js';

const TRANSCRIPT_LIMIT = 40;
const BASE_HEIGHT = 300;
export const ASK_PLACEHOLDER = 'Ask Dovrin';
export const LISTENING_PLACEHOLDER = 'listening… Enter or the dictation key again sends it';

export function stripHTML(placeholder) {
  return '<div class="popup-strip">'
    + '<div class="popup-reply" aria-live="polite"></div>'
    + '<div class="popup-timers-host"></div>'
    + '<div class="popup-status" role="status"></div>'
    + '<div class="popup-holds-host"></div>'
    + '<form class="popup-composer"><span class="popup-prompt" aria-hidden="true">›</span>'
    + `<textarea class="popup-input" rows="1" spellcheck="true" placeholder="${esc(placeholder || ASK_PLACEHOLDER)}"></textarea>`
    + '</form></div>';
}

// Under a reply, the items it added (checkbox and mark) and the words it ticked.
export function repliesHTML(lines) {
  return (lines || []).map((l) => {
    const items = hasTurnItems(l) ? `<div class="popup-ai">${turnActionItemsHTML(l, 'popup')}</div>` : '';
    return `<div class="popup-line" data-id="${esc(l.id)}">${mdBlock(turnTextShown(l))}${items}`
      + `${ledgerChipHTML(l.ledger, String(l.id ?? ''))}</div>`;
  }).join('');
}

// The replies to draw: none after a long quiet when he called her up himself.
export function repliesToShow(turns, seen, summoned, nowSecs) {
  const lines = unseenReplies(turns, seen);
  const last = Array.isArray(turns) && turns.length ? turns[turns.length - 1] : null;
  if (summoned && (!last || cleanSlate(last.ts, nowSecs))) return [];
  return lines;
}

export function mountStrip(root, { storage, baseSecs = () => 10 } = {}) {
  root.innerHTML = stripHTML();
  const reply = root.querySelector('.popup-reply');
  const input = root.querySelector('.popup-input');
  const form = root.querySelector('.popup-composer');
  const readLog = createReadLog();
  const activity = activityNoter();
  let sending = false;
  let placeholder = ASK_PLACEHOLDER;
  let listening = false;
  // Her replies as drawn, so a change to TODO.md draws their items again.
  let drawn = [];
  const draw = (lines) => {
    drawn = lines;
    reply.innerHTML = repliesHTML(lines);
    wireLedgerChips(reply);
    reply.hidden = lines.length === 0;
  };
  // Her opener while it shows: kept into the conversation when he answers it.
  let opener = null;
  // Each refresh and each message he sends starts a new round; a line that
  // arrives in a later round than it was asked in is not shown.
  let round = 0;

  // The strip asks for more than its base height only when its contents need it.
  let asked = 0;
  const fit = () => {
    const h = Math.ceil(root.getBoundingClientRect().height);
    const wanted = h > BASE_HEIGHT ? h : 0;
    if (wanted === asked) return;
    asked = wanted;
    invoke('popup_fit', { height: wanted || BASE_HEIGHT }).catch(() => {});
  };
  const setDraft = () => noteComposerDraft(input.value, 0, { now: true });

  async function refresh({ summoned = false } = {}) {
    const mine = ++round;
    let turns = [];
    try {
      turns = await invoke('read_transcript', { limit: TRANSCRIPT_LIMIT });
    } catch {
      return;
    }
    readHolds().catch(() => {});
    const lines = repliesToShow(turns, readSeen(storage), summoned, Date.now() / 1000);
    opener = null;
    draw(lines);
    if (lines.some(hasTurnItems)) reloadActionItemsNow();
    // Called up on his key with nothing to show: she opens with her line.
    if (summoned && lines.length === 0) {
      const line = await fetchOpener({ summoned: true });
      if (line && mine === round && reply.innerHTML === '') {
        opener = line;
        // A callback line shows what it stands on, as her page does.
        reply.innerHTML = `<div class="popup-line" data-opener="1">${mdBlock(line.text)}`
          + `${ledgerChipHTML(line.ledger, String(line.id ?? ''))}</div>`;
        reply.hidden = false;
      }
    }
    if (lines.length) {
      readLog.shown(lines);
      advanceSeen(storage, lines[lines.length - 1]);
      askForReading(lines.map((l) => l.text).join(' '), baseSecs());
    }
    fit();
  }

  // `files`: what he had attached on her page, which a voice take from here carries.
  async function send({ files = [] } = {}) {
    const words = stripControls(input.value);
    if (sending || !words.trim()) return;
    const text = composeMessage(words, files);
    sending = true;
    round += 1;
    try {
      await designCardBeforeSend(words, { before: form.firstElementChild });
      if (opener) {
        opener = null;
        await keepOpener();
      }
      // While she is busy, or something already waits, the message waits its turn.
      if (heldNow().length) {
        await holdMessage(text);
      } else {
        try {
          await invoke('dovrin_ask', { prompt: text });
        } catch (err) {
          if (errText(err) !== BUSY_REFUSAL) throw err;
          await holdMessage(text);
        }
      }
      input.value = '';
      setDraft();
      draw([]);
      fit();
    } catch (err) {
      drawn = [];
      reply.hidden = false;
      reply.innerHTML = `<div class="popup-error">${esc(String(err && err.message ? err.message : err))}</div>`;
    } finally {
      sending = false;
    }
  }

  form.addEventListener('submit', (e) => { e.preventDefault(); send(); });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      send();
    }
  });
  input.addEventListener('input', () => { setDraft(); activity(); });
  root.addEventListener('pointermove', activity);
  mountTimers(root.querySelector('.popup-timers-host'), fit);
  mountCountdown(root.querySelector('.popup-status'), fit);
  followHolds(onCoreEvent);
  mountHolds(root.querySelector('.popup-holds-host'));
  readHolds().catch(() => {});
  // A tick here, on the Overview or by any other hand shows once TODO.md is read again.
  wireActionItemControls(reply);
  onActionItemsChanged(() => {
    if (!drawn.some(hasTurnItems)) return;
    draw(drawn);
    fit();
  });

  return {
    refresh,
    send,
    input,
    focus() { input.focus(); },
    setPlaceholder(text) {
      placeholder = text || ASK_PLACEHOLDER;
      if (!listening) input.placeholder = placeholder;
    },
    // While he talks the box says so; his words appear in it as he goes.
    setListening(on) {
      listening = !!on;
      form.classList.toggle('listening', listening);
      input.placeholder = listening ? LISTENING_PLACEHOLDER : placeholder;
    },
    // His words were written into the box as he talked.
    wordsChanged() {
      setDraft();
      activity();
      fit();
    },
    // Put away: what he saw is read when `read`, else it stays unread.
    async putAway(read) {
      if (read) await readLog.report();
      else readLog.forget();
      opener = null;
      draw([]);
    },
    hasLines: () => readLog.ids().length > 0,
  };
}
