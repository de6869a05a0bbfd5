// The phone's page of the link: the conversation with Dovrin, her running
// turn and the composer; a timer that rings, with its Stop; the texts she
// left to send; her recap and the Action Items; the Queue. It keeps nothing
// of its own but the outbox cards it was told Done on: every poll is
// answered from the computer. Addresses are relative to the link's secret path.

import { mdBlock, stripControls } from './lib.js';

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

// His words and the program's notes arrive as text; hers through the
// Markdown renderer, which writes no markup of the reply's own.
function lineNode(line) {
  const node = element('div', `line ${line.role}`);
  node.dataset.id = line.id;
  if (line.role === 'dovrin') {
    node.classList.add('md');
    node.innerHTML = mdBlock(line.text);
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
    if (item.file_url) {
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
  $('push-on').addEventListener('click', () => setUpPush(true));
  document.addEventListener('visibilitychange', markRead);
  setUpPush(false);
  poll();
}

start();
