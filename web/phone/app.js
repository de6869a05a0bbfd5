// The phone's page of the link: the conversation with Dovrin, her running
// turn, and the composer. It keeps nothing of its own: every poll is answered
// from the computer. Addresses are relative to the link's secret path.

const MAX_FILES = 6;
const BUSY_POLL_MS = 1200;
const IDLE_POLL_MS = 5000;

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

// Her words and his arrive as text: never as markup.
function lineNode(line) {
  const node = document.createElement('div');
  node.className = `line ${line.role}`;
  node.dataset.id = line.id;
  node.textContent = line.text;
  if (line.done) {
    const done = document.createElement('span');
    done.className = 'done';
    done.textContent = line.done;
    node.append(done);
  }
  return node;
}

let drawn = '';
function drawLines(turns) {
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

let busy = false;
async function poll() {
  try {
    const [state, transcript] = await Promise.all([api('api/state'), api('api/transcript?limit=60')]);
    if (state.ok && state.body) {
      busy = Boolean(state.body.turn);
      drawLive(state.body.turn);
      $('status').textContent = busy ? 'working' : '';
    } else if (state.body && state.body.error) {
      $('status').textContent = state.body.error;
    }
    if (transcript.ok && transcript.body && Array.isArray(transcript.body.turns)) drawLines(transcript.body.turns);
  } catch {
    $('status').textContent = "Can't reach the computer right now.";
  }
  setTimeout(poll, busy ? BUSY_POLL_MS : IDLE_POLL_MS);
}

// ---- The composer ----

let files = [];
function drawFiles() {
  $('files').replaceChildren(...files.map((f) => {
    const item = document.createElement('li');
    item.textContent = f.name;
    return item;
  }));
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

// Control characters other than tab and line breaks never leave the phone.
function cleanText(text) {
  return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '');
}

async function send(event) {
  event.preventDefault();
  const prompt = cleanText($('prompt').value);
  if (!prompt.trim() && files.length === 0) return;
  $('send').disabled = true;
  showError('');
  try {
    const body = { prompt };
    if (files.length) body.files = files.map((f) => f.id);
    const answer = await api('api/ask', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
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
  poll();
}

start();
