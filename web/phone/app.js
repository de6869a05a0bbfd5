// The phone's page of the link: the conversation with Dovrin, her cards with
// their checklists and the files she names, her running turn and the
// composer; what waits for his OK on the computer, answered here as there; a
// timer that rings, with its Stop; the texts she left to send; a send of his
// app that stopped, with its Finish sending; her recap, the Action Items and
// a bug report; the Queue. It keeps nothing of its own but the outbox cards it
// was told Done on: every poll is answered from the computer. Addresses are
// relative to the link's secret path.

import { mdBlock, stripControls } from './lib.js';
import { asQuestion, questionHTML, asConfirmCard, confirmHTML } from './question-cards.js';
import { blockHTML, wireCards } from './card-view.js';

const MAX_FILES = 6;
const BUSY_POLL_MS = 1200;
const IDLE_POLL_MS = 5000;
const OVERVIEW_POLL_MS = 60000;
const DONE_KEPT = 40;
const GROUPS = [['now', 'Working now'], ['look', 'Needs a look'], ['waiting', 'Waiting to start'], ['done', 'Done']];

const $ = (id) => document.getElementById(id);

async function api(path, options = {}) {
  const response = await fetch(path, { cache: 'no-store', credentials: 'same-origin', ...options });
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  return { ok: response.ok, status: response.status, body };
}

const post = (path, value) => api(path, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(value),
});

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

const UNREACHABLE = "Can't reach the computer right now.";

// The computer's one sentence of an answer that did not go through.
function refusal(answer) {
  return (answer.body && typeof answer.body.error === 'string' && answer.body.error)
    || `the computer answered ${answer.status}`;
}

// One plain sentence from the computer: what it said back, or why it refused.
function say(text) {
  const notice = $('notice');
  notice.textContent = text || '';
  notice.hidden = !text;
}

// ---- Tabs ----

let tab = 'chat';
function showTab(name) {
  tab = name;
  for (const button of document.querySelectorAll('.tabs [data-tab]')) {
    button.setAttribute('aria-selected', String(button.dataset.tab === name));
  }
  for (const [key] of [['chat'], ['overview'], ['queue']]) $(`pane-${key}`).hidden = key !== name;
  if (name === 'overview') loadOverview();
  if (name === 'chat') markRead();
}

// ---- The conversation ----

// A card's picture comes through the link itself (an installed app's, by
// api/card-image); the link's policy lets the page load nothing from the web.
const CARD_PICTURE = 'api/card-image?';
const cardPicture = (address) => (typeof address === 'string' && address.startsWith(CARD_PICTURE) ? address : '');

// Her reply cut into its text and its card strips, each drawn as the window draws it.
function partsHTML(parts) {
  return parts.map((part) => {
    if (part && part.kind === 'cards') return `<div class="chat-cards">${blockHTML(part, { picture: cardPicture })}</div>`;
    return mdBlock(part && part.text);
  }).join('');
}

// A tick is drawn at once and kept on the computer, which every window
// shows; a refusal draws it back (the strip does that when this throws).
async function tick(key, card, check, done) {
  let answer;
  try {
    answer = await post('api/card-check', { key, card, check, done });
  } catch {
    say(UNREACHABLE);
    throw new Error(UNREACHABLE);
  }
  if (!answer.ok || (answer.body && answer.body.test)) {
    const why = answer.ok ? answer.body.note : refusal(answer);
    say(why);
    throw new Error(why);
  }
}

// A card's button: her words sent as his message, or an address the phone opens.
async function cardAction(url, kind) {
  if (kind === 'say') {
    const answer = await post('api/ask', { prompt: String(url) }).catch(() => null);
    if (!answer || !answer.ok) say(answer ? `Didn't send: ${refusal(answer)}` : UNREACHABLE);
    else busy = true;
    return Boolean(answer && answer.ok);
  }
  if (typeof url !== 'string' || !/^(?:https:|tel:|mailto:|sms:|geo:|maps:)/i.test(url)) return false;
  window.open(url, '_blank', 'noopener');
  return true;
}

// The files this reply of hers names: a page she made opens here with its folder.
function fileLinks(links) {
  return (Array.isArray(links) ? links : [])
    .filter((l) => l && (l.kind === 'html' || l.kind === 'file') && typeof l.target === 'string' && l.target);
}

async function openFile(path, button) {
  button.disabled = true;
  try {
    const answer = await post('api/page', { path });
    const url = answer.ok && answer.body ? answer.body.url : null;
    if (typeof url === 'string' && url.startsWith('/v/')) {
      location.assign(url);
      return;
    }
    say(refusal(answer));
  } catch {
    say(UNREACHABLE);
  } finally {
    button.disabled = false;
  }
}

function filesRow(links) {
  const row = element('div', 'actions her-files');
  for (const link of links) {
    const open = element('button', 'plain open-file', link.label || link.target.split('/').pop());
    open.type = 'button';
    open.dataset.path = link.target;
    open.addEventListener('click', () => openFile(link.target, open));
    row.append(open);
  }
  return row;
}

// His words and the program's notes arrive as text; hers through the
// Markdown renderer, which writes no markup of the reply's own.
function lineNode(line) {
  const node = element('div', `line ${line.role}`);
  node.dataset.id = line.id;
  if (line.role === 'dovrin') {
    node.classList.add('md');
    node.innerHTML = Array.isArray(line.parts) ? partsHTML(line.parts) : mdBlock(line.text);
    wireCards(node, cardAction, tick);
    const files = fileLinks(line.links);
    if (files.length) node.append(filesRow(files));
  } else {
    node.textContent = line.text;
  }
  if (line.done) node.append(element('span', 'done', line.done));
  return node;
}

let drawn = '';
let lines = [];
function drawLines(turns) {
  lines = turns;
  const key = JSON.stringify(turns);
  if (key === drawn) return;
  drawn = key;
  const box = $('lines');
  const atEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
  box.replaceChildren(...turns.map(lineNode));
  if (atEnd) box.scrollTop = box.scrollHeight;
}

function drawLive(turn) {
  const live = $('live');
  live.hidden = !turn;
  if (!turn) return;
  $('live-said').textContent = turn.said || '';
  $('live-doing').textContent = turn.doing || (turn.text ? '' : 'Thinking…');
  $('live-text').textContent = turn.text || '';
}

// What he sees of her on this page counts as read, here and on his other screens.
let markId = null;
let marking = null;
async function markRead() {
  if (tab !== 'chat' || document.visibilityState !== 'visible' || marking) return;
  const hers = lines.filter((l) => l.role === 'dovrin');
  const newest = hers.length ? hers[hers.length - 1].id : null;
  if (!newest || newest === markId) return;
  marking = newest;
  try {
    const answer = await post('api/read', { id: newest });
    if (answer.ok && answer.body && answer.body.mark) markId = answer.body.mark.id;
  } catch {
    // The next poll tries again.
  } finally {
    marking = null;
  }
}

// ---- A timer that rings ----

let ringing = [];
function drawRing(timers) {
  ringing = (timers && Array.isArray(timers.ringing)) ? timers.ringing : [];
  const card = $('ring');
  card.hidden = ringing.length === 0;
  if (!ringing.length) return;
  const names = ringing.map((t) => t.label || t.name || 'Timer');
  $('ring-title').textContent = ringing.length === 1 ? `${names[0]} is ringing` : `${names.join(', ')} are ringing`;
}

async function stopRing() {
  $('ring').hidden = true;
  ringing = [];
  // The card is gone at once; a failure here is the computer's to tell.
  try {
    await post('api/timer-stop', {});
  } catch {
    // nothing to do
  }
}

function leftText(firesAt) {
  const secs = Math.max(0, Math.round(firesAt - Date.now() / 1000));
  const h = Math.floor(secs / 3600);
  const m = Math.floor((secs % 3600) / 60);
  const s = secs % 60;
  if (h) return `${h}h ${String(m).padStart(2, '0')}m`;
  if (m) return `${m}m ${String(s).padStart(2, '0')}s`;
  return `${s}s`;
}

function drawTimers(timers) {
  const running = (timers && Array.isArray(timers.running)) ? timers.running : [];
  const box = $('timers');
  box.hidden = running.length === 0;
  box.replaceChildren(element('h2', '', 'Timers'), ...running.map((t) => {
    const row = element('p', 'timer');
    row.append(element('span', 'name', t.label || t.name || 'Timer'), element('span', 'left', `${leftText(t.firesAt)} left`));
    return row;
  }));
}

// ---- What waits for his OK on the computer ----

// The permission gate's question and the browser tools' Allow card, with the
// buttons the computer's cards have: a tap sends the same answer. The ids he
// answered here are not drawn again while a poll that began before is out.
const answered = new Set();
let questionsDrawn = '';

async function answerQuestion(card, id, decision, buttons) {
  for (const b of buttons) b.disabled = true;
  const error = card.querySelector('.question-error');
  error.hidden = true;
  let answer = null;
  try {
    answer = await post('api/gate', { id, decision });
  } catch {
    answer = null;
  }
  if (answer && answer.ok && !(answer.body && answer.body.test)) {
    answered.add(id);
    card.remove();
    say(answer.body && typeof answer.body.said === 'string' ? answer.body.said : '');
    return;
  }
  // Refused: nothing changed, and the card can still be answered.
  error.textContent = !answer ? UNREACHABLE : (answer.ok ? answer.body.note : refusal(answer));
  error.hidden = false;
  for (const b of buttons) b.disabled = false;
}

function questionCard(kind, id, html, decisionOf) {
  const card = element('div', `card question ${kind}`);
  card.setAttribute('role', 'alertdialog');
  card.dataset.id = String(id);
  card.innerHTML = html;
  const error = element('p', 'error question-error');
  error.setAttribute('role', 'alert');
  error.hidden = true;
  card.append(error);
  const buttons = [...card.querySelectorAll('button')];
  for (const b of buttons) b.addEventListener('click', () => answerQuestion(card, id, decisionOf(b), buttons));
  return card;
}

function drawQuestions(state) {
  const gate = asQuestion(state.gate);
  const confirm = asConfirmCard(state.browser_confirm);
  const shown = [confirm && !answered.has(confirm.id) ? confirm : null, gate && !answered.has(gate.id) ? gate : null];
  const key = JSON.stringify(shown.map((q) => q && q.id));
  if (key === questionsDrawn) return;
  questionsDrawn = key;
  const cards = [];
  if (shown[0]) cards.push(questionCard('browser-confirm', shown[0].id, confirmHTML(shown[0]), (b) => (b.dataset.allow === '1' ? 'allow' : 'deny')));
  if (shown[1]) cards.push(questionCard('permission-gate-card', shown[1].id, questionHTML(shown[1]), (b) => b.dataset.decision));
  $('questions').replaceChildren(...cards);
}

// ---- A send of his app that stopped ----

// Its Submit sheet opens here under a grant of its own, and sends from here.
async function finishSending(id, card, button) {
  button.disabled = true;
  const error = card.querySelector('.error');
  error.hidden = true;
  try {
    const answer = await post('api/submit', { op: 'open', id });
    const url = answer.ok && answer.body ? answer.body.url : null;
    if (typeof url === 'string' && url.startsWith('/send/')) {
      location.assign(url);
      return;
    }
    error.textContent = refusal(answer);
  } catch {
    error.textContent = UNREACHABLE;
  }
  error.hidden = false;
  button.disabled = false;
}

let stoppedDrawn = '';
function drawStopped(list) {
  const items = Array.isArray(list) ? list.filter((s) => s && typeof s.id === 'string') : [];
  const key = JSON.stringify(items);
  if (key === stoppedDrawn) return;
  stoppedDrawn = key;
  $('stopped').replaceChildren(...items.map((item) => {
    const card = element('div', 'card not-sent');
    card.dataset.id = item.id;
    card.append(element('p', 'title', `${item.name || item.id} wasn’t sent`));
    if (item.why) card.append(element('p', 'why', item.why));
    const error = element('p', 'error');
    error.setAttribute('role', 'alert');
    error.hidden = true;
    const row = element('div', 'actions');
    const finish = element('button', 'finish', 'Finish sending');
    finish.type = 'button';
    finish.addEventListener('click', () => finishSending(item.id, card, finish));
    row.append(finish);
    card.append(error, row);
    return card;
  }));
}

// ---- Texts she left to send ----

function doneIds() {
  try {
    const kept = JSON.parse(localStorage.getItem('outbox-done') || '[]');
    return Array.isArray(kept) ? kept : [];
  } catch {
    return [];
  }
}

function rememberDone(id) {
  const kept = doneIds().filter((k) => k !== id);
  kept.push(id);
  try {
    localStorage.setItem('outbox-done', JSON.stringify(kept.slice(-DONE_KEPT)));
  } catch {
    // Private browsing: the card still goes once the computer has it.
  }
}

// The file of a text goes from the link's own file route, nowhere else.
const OUTBOX_FILE = 'api/outbox-file?';
let outboxItems = [];
function drawOutbox(items) {
  if (Array.isArray(items)) outboxItems = items;
  const done = new Set(doneIds());
  const box = $('outbox');
  box.replaceChildren(...outboxItems.filter((item) => !done.has(item.id)).map((item) => {
    const card = element('div', 'card outbox-item');
    card.dataset.id = item.id;
    card.append(element('p', 'to', `To ${item.name || item.to}`));
    if (item.message) card.append(element('p', 'message', item.message));
    const row = element('div', 'actions');
    const open = element('a', 'button', 'Open in Messages');
    open.href = item.sms;
    row.append(open);
    if (typeof item.file_url === 'string' && item.file_url.startsWith(OUTBOX_FILE)) {
      const file = element('a', 'button plain', item.file);
      file.href = item.file_url;
      file.setAttribute('download', item.file);
      row.append(file);
    }
    const finish = element('button', 'plain', 'Done');
    finish.type = 'button';
    finish.addEventListener('click', () => {
      rememberDone(item.id);
      drawOutbox();
      post('api/outbox-done', { id: item.id }).catch(() => {});
    });
    row.append(finish);
    card.append(row);
    return card;
  }));
}

// ---- The Queue ----

let queueFilter = null;
let queueState = null;

function rowNode(row) {
  const node = element('li', `qrow light-${row.light}`);
  node.append(element('span', 'light'));
  const words = element('div', 'words');
  words.append(element('p', 'title', row.title || row.text));
  if (row.title && row.title !== row.text) words.append(element('p', 'text', row.text));
  words.append(element('p', 'word', row.word));
  if (row.why) words.append(element('p', 'why', row.why));
  node.append(words);
  return node;
}

function drawQueue(queue) {
  if (queue) queueState = queue;
  const q = queueState || {};
  const counts = q.counts || {};
  const filters = $('queue-filters');
  filters.replaceChildren(...GROUPS.map(([group, label]) => {
    const button = element('button', 'filter', `${label} ${counts[group] || 0}`);
    button.type = 'button';
    button.dataset.group = group;
    button.setAttribute('aria-pressed', String(queueFilter === group));
    button.addEventListener('click', () => {
      queueFilter = queueFilter === group ? null : group;
      drawQueue();
    });
    return button;
  }));
  const error = $('queue-error');
  error.hidden = !q.error;
  error.textContent = q.error || '';
  const cards = Array.isArray(q.cards) ? q.cards : [];
  const shown = cards.map((card) => {
    const open = (card.rows || []).filter((r) => !queueFilter || r.group === queueFilter);
    const done = (queueFilter === null || queueFilter === 'done') ? (card.done || []) : [];
    if (!open.length && !done.length) return null;
    const node = element('article', `card qcard lead-${card.lead}`);
    node.append(element('h2', '', card.name));
    if (open.length) {
      const list = element('ul', 'qrows');
      list.append(...open.map(rowNode));
      node.append(list);
      const more = card.rows_total - (card.rows || []).length;
      if (more > 0 && !queueFilter) node.append(element('p', 'more', `${more} more on the computer`));
    }
    if (done.length) {
      const details = element('details', 'qdone');
      details.append(element('summary', '', `Done ${card.done_total}`));
      const list = element('ul', 'qrows');
      list.append(...done.map(rowNode));
      details.append(list);
      if (queueFilter === 'done') details.open = true;
      node.append(details);
    }
    return node;
  }).filter(Boolean);
  const box = $('queue-cards');
  if (shown.length) box.replaceChildren(...shown);
  else box.replaceChildren(element('p', 'hint', cards.length ? 'Nothing in this group.' : 'The Queue is empty.'));
}

// ---- The Overview ----

function stampText(unix) {
  if (typeof unix !== 'number') return '';
  return new Date(unix * 1000).toLocaleString([], { weekday: 'short', hour: 'numeric', minute: '2-digit' });
}

function drawRecap(recap) {
  const card = $('recap');
  card.hidden = !recap;
  if (!recap) return;
  const head = element('h2', '', recap.title || 'Recap');
  const body = element('div', 'md');
  body.innerHTML = mdBlock(recap.body, { headings: true });
  const foot = [recap.by, stampText(recap.written_unix)].filter(Boolean).join(' · ');
  card.replaceChildren(head, body, ...(foot ? [element('p', 'foot', foot)] : []));
}

function drawTodo(items) {
  const open = Array.isArray(items) ? items : [];
  const box = $('todo');
  box.hidden = open.length === 0;
  const list = element('ul', 'todo-list');
  list.append(...open.map((item) => element('li', '', item.text)));
  box.replaceChildren(element('h2', '', 'Action Items'), list);
}

function drawWeather(weather) {
  const line = $('weather');
  line.hidden = !weather;
  if (!weather) return;
  const temp = typeof weather.temp === 'number' ? `${Math.round(weather.temp)}°${weather.unit || ''}` : '';
  line.textContent = [temp, weather.description, weather.place].filter(Boolean).join(' · ');
}

let overviewAt = 0;
async function loadOverview() {
  if (Date.now() - overviewAt < 2000) return;
  overviewAt = Date.now();
  try {
    const answer = await api('api/overview');
    if (!answer.ok || !answer.body) return;
    drawRecap(answer.body.recap);
    drawTodo(answer.body.items);
    drawWeather(answer.body.weather);
  } catch {
    // The status line says when the computer cannot be reached.
  }
}

// ---- A bug report ----

// Written here, built on the computer with its log and this phone's details,
// shown whole, and sent only by a second tap.
let report = null;

function bugStep(step) {
  $('bug-write').hidden = step !== 'write';
  $('bug-review').hidden = step !== 'review';
  $('bug-open').hidden = step !== 'closed';
}

function bugError(text) {
  $('bug-error').hidden = !text;
  $('bug-error').textContent = text || '';
}

async function openBugForm() {
  bugStep('write');
  bugError('');
  $('bug-done').hidden = true;
  try {
    const answer = await post('api/bug', { op: 'contact' });
    if (answer.ok && answer.body && typeof answer.body.email === 'string' && !$('bug-contact').value) {
      $('bug-contact').value = answer.body.email;
    }
  } catch {
    // The contact box stays for him to fill.
  }
}

async function reviewBug() {
  bugError('');
  $('bug-review-button').disabled = true;
  try {
    const answer = await post('api/bug', {
      op: 'preview',
      description: $('bug-words').value,
      contact: $('bug-contact').value,
      include_logs: $('bug-logs').checked,
      phone: { platform: 'web', app_version: 'phone page', os_version: navigator.userAgent.slice(0, 120), model: '' },
    });
    if (!answer.ok || !answer.body || typeof answer.body.id !== 'string') {
      bugError(refusal(answer));
      return;
    }
    report = answer.body;
    $('bug-where').textContent = `This is exactly what goes to ${report.endpoint || 'the Tamlix team'}.`;
    $('bug-body').textContent = report.body || '';
    bugStep('review');
  } catch {
    bugError(UNREACHABLE);
  } finally {
    $('bug-review-button').disabled = false;
  }
}

async function sendBug() {
  if (!report) return;
  bugError('');
  $('bug-send').disabled = true;
  try {
    const answer = await post('api/bug', { op: 'send', id: report.id });
    if (answer.ok && answer.body && answer.body.test) {
      bugError(answer.body.note);
    } else if (answer.ok && answer.body && typeof answer.body.id === 'string') {
      report = null;
      $('bug-words').value = '';
      $('bug-done').textContent = `Sent: the Tamlix team has it as ${answer.body.id}.`;
      $('bug-done').hidden = false;
      bugStep('closed');
    } else {
      // The report is still kept: Send tries it again, or he copies it and sends it another way.
      if (answer.body && typeof answer.body.body === 'string') $('bug-body').textContent = answer.body.body;
      bugError(answer.status === 502 ? `${refusal(answer)}. Copy the text above and send it another way.` : refusal(answer));
    }
  } catch {
    bugError(UNREACHABLE);
  } finally {
    $('bug-send').disabled = false;
  }
}

// ---- Notifications ----

function keyBytes(text) {
  const plain = text.replace(/-/g, '+').replace(/_/g, '/');
  const binary = atob(plain + '='.repeat((4 - (plain.length % 4)) % 4));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

function sameKey(buffer, text) {
  if (!buffer) return false;
  const mine = new Uint8Array(buffer);
  const theirs = keyBytes(text);
  return mine.length === theirs.length && mine.every((b, i) => b === theirs[i]);
}

function pushSays(words, offer) {
  $('push-state').textContent = words;
  $('push-on').hidden = !offer;
}

// Her replies reach the phone as notifications where the browser can take
// them: a page served over https (or from this computer) with a worker.
async function setUpPush(asked) {
  if (!window.isSecureContext || !('serviceWorker' in navigator) || !('PushManager' in window)
    || typeof Notification === 'undefined') {
    pushSays('This browser takes notifications only over https: open the address from anywhere (Settings → Phone on the computer) to get them.', false);
    return;
  }
  if (Notification.permission === 'denied') {
    pushSays('Notifications are blocked for this page in the browser\u2019s settings.', false);
    return;
  }
  if (Notification.permission !== 'granted' && !asked) {
    pushSays('Her replies can reach this phone as notifications while you are away from the computer.', true);
    return;
  }
  try {
    if (Notification.permission !== 'granted' && (await Notification.requestPermission()) !== 'granted') {
      pushSays('Notifications stay off: the browser wasn\u2019t allowed to show them.', true);
      return;
    }
    const registration = await navigator.serviceWorker.register('sw.js');
    await navigator.serviceWorker.ready;
    const key = await api('api/push');
    if (!key.ok || !key.body || !key.body.key) throw new Error((key.body && key.body.error) || `the computer answered ${key.status}`);
    let subscription = await registration.pushManager.getSubscription();
    if (subscription && !sameKey(subscription.options && subscription.options.applicationServerKey, key.body.key)) {
      await subscription.unsubscribe();
      subscription = null;
    }
    const fresh = !subscription;
    if (fresh) {
      subscription = await registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: keyBytes(key.body.key) });
    }
    const sent = await post('api/push', { ...subscription.toJSON(), hello: fresh });
    if (!sent.ok) throw new Error((sent.body && sent.body.error) || `the computer answered ${sent.status}`);
    pushSays('Notifications are on: her replies arrive here while you are away from the computer.', false);
  } catch (err) {
    pushSays(`Notifications didn\u2019t turn on: ${err && err.message ? err.message : err}`, true);
  }
}

// ---- The poll ----

let busy = false;
async function poll() {
  try {
    const [state, transcript] = await Promise.all([api('api/state'), api('api/transcript?limit=60')]);
    if (state.ok && state.body) {
      const s = state.body;
      busy = Boolean(s.turn);
      drawLive(s.turn);
      drawRing(s.timers);
      drawTimers(s.timers);
      drawOutbox(s.outbox);
      drawQuestions(s);
      drawStopped(s.stopped);
      drawQueue(s.queue);
      if (s.mark && s.mark.id) markId = markId || s.mark.id;
      $('status').textContent = busy ? 'working' : '';
    } else if (state.body && state.body.error) {
      $('status').textContent = state.body.error;
    }
    if (transcript.ok && transcript.body && Array.isArray(transcript.body.turns)) drawLines(transcript.body.turns);
    markRead();
    if (tab === 'overview' && Date.now() - overviewAt >= OVERVIEW_POLL_MS) loadOverview();
  } catch {
    $('status').textContent = "Can't reach the computer right now.";
  }
  setTimeout(poll, busy ? BUSY_POLL_MS : IDLE_POLL_MS);
}

// ---- The composer ----

let files = [];
function drawFiles() {
  $('files').replaceChildren(...files.map((f) => element('li', '', f.name)));
}

function showError(text) {
  const error = $('send-error');
  error.hidden = !text;
  error.textContent = text || '';
}

async function attach(list) {
  for (const file of list) {
    if (files.length >= MAX_FILES) {
      showError(`at most ${MAX_FILES} files on one message.`);
      break;
    }
    const answer = await api(`api/upload?name=${encodeURIComponent(file.name)}`, {
      method: 'POST',
      headers: { 'Content-Type': file.type || 'application/octet-stream' },
      body: file,
    });
    if (!answer.ok || !answer.body || !answer.body.id) {
      showError(`Didn't attach: ${(answer.body && answer.body.error) || 'try again.'}`);
      continue;
    }
    files.push({ id: answer.body.id, name: answer.body.name });
  }
  drawFiles();
}

async function send(event) {
  event.preventDefault();
  const prompt = stripControls($('prompt').value);
  if (!prompt.trim() && files.length === 0) return;
  $('send').disabled = true;
  showError('');
  try {
    const body = { prompt };
    if (files.length) body.files = files.map((f) => f.id);
    const answer = await post('api/ask', body);
    if (answer.ok && answer.body && ('turn_id' in answer.body || 'held' in answer.body || answer.body.test)) {
      $('prompt').value = '';
      files = [];
      drawFiles();
      busy = true;
    } else {
      showError(`Didn't send: ${(answer.body && answer.body.error) || 'try again.'}`);
    }
  } catch {
    showError("Didn't send: can't reach the computer right now.");
  } finally {
    $('send').disabled = false;
  }
}

function start() {
  $('composer').addEventListener('submit', send);
  $('attach').addEventListener('change', (e) => {
    attach([...e.target.files]);
    e.target.value = '';
  });
  for (const button of document.querySelectorAll('.tabs [data-tab]')) {
    button.addEventListener('click', () => showTab(button.dataset.tab));
  }
  $('ring-stop').addEventListener('click', stopRing);
  $('notice').addEventListener('click', () => say(''));
  $('bug-open').addEventListener('click', openBugForm);
  $('bug-cancel').addEventListener('click', () => bugStep('closed'));
  $('bug-review-button').addEventListener('click', reviewBug);
  $('bug-edit').addEventListener('click', () => bugStep('write'));
  $('bug-send').addEventListener('click', sendBug);
  $('push-on').addEventListener('click', () => setUpPush(true));
  document.addEventListener('visibilitychange', markRead);
  setUpPush(false);
  poll();
}

start();
