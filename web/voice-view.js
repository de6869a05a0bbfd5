// The voice view over her page: her face, his last line and her reply in big
// type, and Space held to talk. The microphone is held open (armed) while the
// view is up, so a take begins with what he said just before the key; with
// spoken replies on she also says each reply that ends while the view is open.

import { addStyleSheet, errText, esc, invoke, onCoreEvent, stripMd, toast } from './lib.js';
import { mountPortrait } from './portrait-ambient.js';
import { watchSpaceTalk } from './space-talk.js';
import { onVoiceChange, toggleListening, voiceState } from './voice.js';

const SHEET = 'voice-view.css';
const TRANSCRIPT_LIMIT = 40;

export const HINT_IDLE = 'hold Space and talk. let go and it sends.';
export const HINT_LISTENING = 'listening… let go of Space to send.';
export const HINT_SENDING = 'sending what you said…';

// His last line and her reply to it (or her latest line when he has said nothing yet).
export function lastExchange(turns) {
  const lines = Array.isArray(turns) ? turns.filter((t) => t && typeof t.text === 'string') : [];
  let his = -1;
  for (let i = lines.length - 1; i >= 0; i -= 1) {
    if (lines[i].role === 'owner') { his = i; break; }
  }
  const after = his >= 0 ? lines.slice(his + 1) : lines;
  const reply = after.filter((t) => t.role === 'dovrin').pop();
  return { his: his >= 0 ? lines[his].text : '', reply: reply ? reply.text : '' };
}

// The hint under her reply: what Space does now, or why voice cannot run.
export function hintFor({ status, listening, sending }) {
  if (status && status.available === false) return status.reason || "voice can't run on this computer";
  if (sending) return HINT_SENDING;
  return listening ? HINT_LISTENING : HINT_IDLE;
}

// Whether a turn that ended is one she says aloud.
export function speaksFor(payload, settings) {
  return !!(settings && settings.speak_replies === true && payload && payload.outcome !== 'cancelled'
    && typeof payload.text === 'string' && payload.text.trim());
}

export function voiceViewHTML({ his = '', reply = '' } = {}) {
  return '<div class="voice-view" role="dialog" aria-modal="true" aria-label="Voice" data-voice-view-root>'
    + '<button type="button" class="btn tiny voice-view-close" data-voice-close title="close (esc)">close</button>'
    + '<div class="voice-view-face" data-voice-face></div>'
    + `<p class="voice-view-his" data-voice-his>${esc(his)}</p>`
    + `<p class="voice-view-reply" data-voice-reply aria-live="polite">${esc(stripMd(reply))}</p>`
    + '<p class="voice-view-hint dim" data-voice-hint role="status"></p>'
    + '</div>';
}

let view = null;
let sayFailed = false;


export function voiceViewOpen() { return view !== null; }

// Her reply, said: the WAV the core makes is played once; the first failure is a toast.
async function say(text) {
  try {
    const wav = await invoke('speak_say', { text });
    const url = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
    const audio = new Audio(url);
    audio.addEventListener('ended', () => URL.revokeObjectURL(url), { once: true });
    if (view) view.audio = audio;
    await audio.play();
  } catch (err) {
    if (sayFailed) return;
    sayFailed = true;
    toast(errText(err));
  }
}

export async function openVoiceView(host = document.body) {
  if (view) return view;
  addStyleSheet(SHEET);
  const holder = document.createElement('div');
  holder.innerHTML = voiceViewHTML();
  const root = holder.firstElementChild;
  host.appendChild(root);
  const el = {
    his: root.querySelector('[data-voice-his]'),
    reply: root.querySelector('[data-voice-reply]'),
    hint: root.querySelector('[data-voice-hint]'),
  };
  const face = mountPortrait(root.querySelector('[data-voice-face]'), { state: 'idle', cls: 'voice-view-portrait' });
  const v = { root, offs: [], sending: false, audio: null };
  view = v;
  const alive = () => view === v;

  const drawHint = () => {
    const { status, listening } = voiceState();
    el.hint.textContent = hintFor({ status, listening, sending: v.sending });
    root.classList.toggle('listening', listening);
    face.show(listening ? 'listening' : 'idle');
  };
  const showHis = (text) => { el.his.textContent = text; };
  const showReply = (text) => { el.reply.textContent = stripMd(text); };
  const arm = () => invoke('voice_arm').then(() => {}, (err) => {
    if (alive()) el.hint.textContent = errText(err);
  });

  v.offs.push(onVoiceChange(() => { if (alive()) drawHint(); }));
  v.offs.push(onCoreEvent('dovrin://transcript-appended', (e) => {
    const turn = e && e.payload && e.payload.turn;
    if (!alive() || !turn || typeof turn.text !== 'string') return;
    if (turn.role === 'owner') { showHis(turn.text); showReply(''); }
    else if (turn.role === 'dovrin') showReply(turn.text);
  }));
  v.offs.push(onCoreEvent('dovrin://voice-partial', (e) => {
    const pieces = e && e.payload && e.payload.pieces;
    if (alive() && Array.isArray(pieces) && voiceState().listening) showHis(pieces.join(' ').trim());
  }));
  v.offs.push(onCoreEvent('dovrin://turn-ended', async (e) => {
    const payload = e && e.payload;
    if (!alive() || !payload) return;
    if (typeof payload.text === 'string' && payload.outcome !== 'cancelled') showReply(payload.text);
    let settings = null;
    try { settings = await invoke('get_settings'); } catch { settings = null; }
    if (alive() && speaksFor(payload, settings)) say(payload.text);
  }));
  // A take another window ended leaves the microphone closed: hold it open again.
  v.offs.push(onCoreEvent('dovrin://voice-ended', () => { if (alive() && !v.sending) arm(); }));

  const talk = watchSpaceTalk(window, {
    start: async () => {
      if (voiceState().listening) return;
      await toggleListening();
      if (!voiceState().listening) throw new Error('the take did not start');
    },
    stop: async () => {
      if (!alive() || !voiceState().listening) return;
      v.sending = true;
      drawHint();
      try {
        await toggleListening();
      } finally {
        v.sending = false;
        if (alive()) { drawHint(); arm(); }
      }
    },
  });
  v.offs.push(() => talk.stop());

  const onKey = (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    e.preventDefault();
    closeVoiceView();
  };
  window.addEventListener('keydown', onKey);
  v.offs.push(() => window.removeEventListener('keydown', onKey));
  const onRoute = () => closeVoiceView();
  window.addEventListener('hashchange', onRoute);
  v.offs.push(() => window.removeEventListener('hashchange', onRoute));
  root.querySelector('[data-voice-close]').addEventListener('click', () => closeVoiceView());
  v.offs.push(() => face.stop());

  drawHint();
  root.tabIndex = -1;
  root.focus();
  invoke('speak_warm').catch(() => {});
  arm();
  try {
    const turns = await invoke('read_transcript', { limit: TRANSCRIPT_LIMIT });
    if (alive()) {
      const last = lastExchange(turns);
      showHis(last.his);
      showReply(last.reply);
    }
  } catch {
    // an unreadable transcript leaves the view empty; talking still works
  }
  return v;
}

export async function closeVoiceView() {
  const v = view;
  if (!v) return;
  view = null;
  const talking = voiceState().listening && !v.sending;
  for (const off of v.offs.splice(0)) {
    try { off(); } catch { /* a listener already gone */ }
  }
  if (v.audio) v.audio.pause();
  v.root.remove();
  // A take he was still holding when he left is thrown away, not sent.
  if (talking) await invoke('voice_cancel').catch(() => {});
  await invoke('voice_disarm').catch(() => {});
}
