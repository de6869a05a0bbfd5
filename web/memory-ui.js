// Dovrin's memory on the pages: the setup's memory step, Settings → Memory,
// and the hire form with the notice owed before a sensitive team. The core
// sends the notice's words and the state; every button calls a command and
// the card is drawn again from its answer.
import { invoke, esc, mdBlock, errText, localDate } from './lib.js';

// The three switches of Settings → Memory: the state's key and the command that sets it.
export const SWITCHES = Object.freeze([
  Object.freeze({ key: 'enabled', command: 'memory_set_enabled', label: 'Memory',
    sub: 'Off means nothing is read, written or kept.' }),
  Object.freeze({ key: 'thinking', command: 'memory_set_thinking', label: 'Thinking when it is quiet',
    sub: 'She goes over past conversations while you are away.' }),
  Object.freeze({ key: 'webLookups', command: 'memory_set_lookups', label: 'Web lookups overnight',
    sub: 'Unprompted lookups while she thinks overnight.' }),
]);


function isState(state) {
  return !!state && typeof state === 'object';
}

// A fresh install is sent to the memory step: on, never acknowledged, no ledger yet.
export function setupMemoryPending(state) {
  return isState(state) && state.enabled === true && !state.setupAck && state.ledgerOpen === false;
}

export function memoryStatusText(state) {
  if (!isState(state)) return '';
  if (state.enabled !== true) return 'Memory is off: nothing is read, written or kept.';
  if (state.ledgerOpen !== true) return 'Memory is on once you have read the notice.';
  return 'Memory is on.';
}

// The day the setup notice was acknowledged, as its stamp gives it (UTC).
export function ackText(state) {
  const stamp = isState(state) && typeof state.setupAck === 'string' ? state.setupAck : '';
  return /^\d{4}-\d{2}-\d{2}T/.test(stamp) ? `Notice read on ${stamp.slice(0, 10)}.` : 'Notice not read yet.';
}

export function noticeHTML(disclosure) {
  const text = disclosure && typeof disclosure.text === 'string' ? disclosure.text : '';
  return `<div class="memory-notice">${mdBlock(text)}</div>`;
}

export function switchesHTML(state) {
  return SWITCHES.map((s) => `<div class="srow"><div class="srow-text"><div class="srow-title">${esc(s.label)}</div>`
    + `<div class="srow-sub">${esc(s.sub)}</div></div><div class="srow-ctl">`
    + `<input type="checkbox" class="switch" role="switch" data-memory-switch="${esc(s.key)}" aria-label="${esc(s.label)}"`
    + `${isState(state) && state[s.key] === true ? ' checked' : ''}></div></div>`).join('');
}

export function setMemorySwitch(key, on) {
  const s = SWITCHES.find((x) => x.key === key);
  if (!s) return Promise.reject(new Error(`not a memory switch: ${key}`));
  return invoke(s.command, { on: on === true });
}

export function acknowledgeNotice(trigger) {
  return invoke('memory_acknowledge', { trigger });
}

// The hire form's send: a sensitive team whose notice is owed shows it first
// (`confirmNotice` resolves true once he accepts), and the hire is sent again
// after the acknowledgement. Resolves to the hire's answer, or null when he
// turned the notice down.
export async function hireWithNotice(args, confirmNotice) {
  const first = await invoke('hire_team', args);
  if (!first || first.status !== 'needs-disclosure') return first;
  const disclosure = await invoke('memory_disclosure', { trigger: 'sensitive' });
  if (!(await confirmNotice(disclosure))) return null;
  await acknowledgeNotice('sensitive');
  return invoke('hire_team', args);
}

export function hireAnswerText(name, answer) {
  if (answer === null) return 'Nothing was sent: the notice was not accepted.';
  if (answer && answer.status === 'queued') return `The request to hire ${name} is on the queue.`;
  return 'Nothing was sent.';
}

// ---------------------------------------------------------------- the setup's memory step

function holder(root, selector) {
  if (!root) return null;
  if (root.matches && root.matches(selector)) return root;
  return root.querySelector(selector);
}

function paintSetup(box, disclosure, state, note) {
  box.innerHTML = noticeHTML(disclosure)
    + `<div class="hint" data-memory-status>${esc(note || memoryStatusText(state))}</div>`
    + '<div class="memory-actions">'
    + '<button type="button" class="btn primary" data-memory-ack>Got it, turn memory on</button> '
    + '<button type="button" class="btn" data-memory-off>Keep memory off</button></div>';
}

export function viewSetupMemory() {
  viewSetupMemory._pending = async (root) => {
    const box = holder(root, '[data-memory-setup]');
    if (!box) return;
    let disclosure;
    let state;
    try {
      [disclosure, state] = await Promise.all([invoke('memory_disclosure', { trigger: 'setup' }), invoke('memory_state')]);
    } catch (err) {
      box.textContent = `The notice could not be read: ${errText(err)}`;
      return;
    }
    paintSetup(box, disclosure, state);
    box.addEventListener('click', async (e) => {
      const ack = e.target.closest && e.target.closest('[data-memory-ack]');
      const off = e.target.closest && e.target.closest('[data-memory-off]');
      if (!ack && !off) return;
      try {
        state = ack ? await acknowledgeNotice('setup') : await setMemorySwitch('enabled', false);
        paintSetup(box, disclosure, state);
      } catch (err) {
        paintSetup(box, disclosure, state, errText(err));
      }
    });
  };
  return '<div class="memory-setup" data-memory-setup><div class="hint">reading the notice…</div></div>';
}

// ---------------------------------------------------------------- her thinking

// While a pass runs, the state is asked again this often.
export const THINKING_POLL_MS = 3000;

const texts = (v) => (Array.isArray(v) ? v.filter((t) => typeof t === 'string' && t.trim()) : []);

function whenText(secs) {
  return Number.isFinite(secs) && secs > 0
    ? localDate(new Date(secs * 1000), { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' })
    : '';
}

function countText(n, one, many) {
  const k = Number.isFinite(n) && n > 0 ? n : 0;
  return `${k} ${k === 1 ? one : many}`;
}

// What `curiosity_state` says, as lines: whether she is thinking now, else
// the last pass (what she looked up and learned) or why the last try did
// not finish and when the last good one was; then what she has left.
export function thinkingLines(state) {
  if (!state || typeof state !== 'object') return [];
  const left = `Left to open with: ${countText(state.callbacks, 'line', 'lines')} and `
    + `${countText(state.thoughts, 'idle thought', 'idle thoughts')}${state.fresh === true || !(state.callbacks > 0) ? '' : ', from more than two days ago'}.`;
  if (state.running === true) return ['She is thinking now…', left];
  const run = state.lastRun && typeof state.lastRun === 'object' ? state.lastRun : null;
  const lines = [];
  if (!run) {
    lines.push('She has not thought on her own yet.');
  } else if (run.ok === true) {
    lines.push(`Last thought on ${whenText(run.at)}${run.why ? ` (${run.why})` : ''}.`);
    const looked = texts(run.lookedUp);
    if (run.lookupsAllowed !== true) lines.push('Web lookups were off.');
    else lines.push(looked.length ? `Looked up: ${looked.join('; ')}.` : 'Looked nothing up.');
    const learned = texts(run.learned);
    if (learned.length) lines.push(`Learned: ${learned.join(' ')}`);
  } else {
    lines.push(`The last try, on ${whenText(run.at)}, did not finish: ${typeof run.why === 'string' && run.why ? run.why : 'no reason was given'}.`);
    lines.push(state.lastOkAt ? `The last good one was on ${whenText(state.lastOkAt)}.` : 'No pass has finished yet.');
  }
  lines.push(left);
  return lines;
}

export function thinkingHTML(state, note) {
  const running = !!state && state.running === true;
  return '<div class="srow-title">Her thinking</div>'
    + thinkingLines(state).map((l) => `<div class="hint" data-thinking-line>${esc(l)}</div>`).join('')
    + (note ? `<div class="hint" data-thinking-note>${esc(note)}</div>` : '')
    + `<button type="button" class="btn" data-think-now${running ? ' disabled' : ''}>${running ? 'Thinking…' : 'Think now'}</button>`;
}

// The thinking block: drawn from `curiosity_state`, asked again while a pass
// runs; Think now runs one pass and waits for it.
export function wireThinking(box) {
  if (!box) return;
  let state = null;
  let asking = false;
  let timer = null;
  const draw = (note) => { box.innerHTML = thinkingHTML(state, note); };
  const read = async () => {
    try {
      state = await invoke('curiosity_state');
      draw();
    } catch (err) {
      box.textContent = `Her thinking could not be read: ${errText(err)}`;
      return;
    }
    if (state && state.running === true && !timer) {
      timer = setInterval(() => {
        if (!box.isConnected) { clearInterval(timer); timer = null; return; }
        if (asking) return;
        invoke('curiosity_state').then((s) => {
          state = s;
          if (box.isConnected) draw();
          if (!s || s.running !== true) { clearInterval(timer); timer = null; }
        }, () => {});
      }, THINKING_POLL_MS);
    }
  };
  read();
  box.addEventListener('click', async (e) => {
    const button = e.target.closest && e.target.closest('[data-think-now]');
    if (!button || asking) return;
    asking = true;
    state = { ...(state || {}), running: true };
    draw();
    let note = '';
    let run = null;
    try {
      run = await invoke('curiosity_run_now');
    } catch (err) {
      note = `She could not think now: ${errText(err)}`;
    }
    asking = false;
    await read();
    // A refusal that was not kept as her last pass (one already running) is said here.
    const kept = state && state.lastRun && run && state.lastRun.at === run.at && state.lastRun.why === run.why;
    if (run && run.ok !== true && typeof run.why === 'string' && run.why && !kept) note = `Not this time: ${run.why}.`;
    if (note && box.isConnected) draw(note);
  });
}

// ---------------------------------------------------------------- Settings → Memory

export function memorySectionHTML() {
  return '<div class="field memory-settings" id="memoryField"><label>Memory</label>'
    + '<div data-memory-body><div class="hint">reading…</div></div>'
    + '<div class="memory-thinking" data-thinking><div class="hint">reading…</div></div></div>';
}

// The per-team switches: which teams' reports her memory keeps whole.
export function reportBodiesHTML(view) {
  if (!view || typeof view !== 'object') return '';
  const bad = view.valid === false;
  const teams = (Array.isArray(view.teams) ? view.teams : []).filter((t) => t && typeof t.key === 'string' && t.key);
  const rows = teams.map((t) => `<div class="srow"><div class="srow-text"><div class="srow-title">${esc(t.key)}</div>`
    + (t.inRegistry === false ? '<div class="srow-sub">not in the registry</div>' : '')
    + '</div><div class="srow-ctl"><input type="checkbox" class="switch" role="switch"'
    + ` data-report-bodies="${esc(t.key)}" aria-label="Include report bodies: ${esc(t.key)}"`
    + `${!bad && t.on === true ? ' checked' : ''}${bad ? ' disabled' : ''}></div></div>`).join('');
  const broken = bad
    ? `<p class="hint warn" data-report-bodies-error>${esc(typeof view.error === 'string' ? view.error : 'the file could not be read')}. `
      + 'Every team counts as off until the file is mended by hand.</p>'
    : '';
  return '<div class="memory-report-bodies" data-report-bodies-box><p class="subhead">Include report bodies</p>'
    + '<p class="hint">On: her memory keeps a team\'s reports whole. Off: only each report\'s title, date and team.</p>'
    + broken + (rows || '<p class="hint">No teams in the registry yet.</p>') + '</div>';
}

// Her memory lies on the disk that holds HQ: whether that disk is encrypted.
export function diskText(word) {
  if (word === 'on') return 'The disk that holds HQ is encrypted.';
  if (word === 'off') return 'The disk that holds HQ is not encrypted: anyone with your disk can read what she keeps.';
  if (word === 'unknown') {
    return 'Disk encryption is unconfirmed for the disk that holds HQ: without it, anyone with your disk can read what she keeps.';
  }
  return '';
}

function paintSettings(body, state, note, bodies, disk) {
  const diskLine = diskText(disk);
  body.innerHTML = switchesHTML(state)
    + `<div class="hint" data-memory-status>${esc(note || memoryStatusText(state))} ${esc(ackText(state))}</div>`
    + (diskLine ? `<div class="hint" data-memory-disk="${esc(disk)}">${esc(diskLine)}</div>` : '')
    + reportBodiesHTML(bodies)
    + '<details class="more" data-memory-notice><summary>What I keep, and where it goes</summary>'
    + '<div class="hint" data-memory-notice-body>reading…</div></details>';
}

export function wireMemory(root) {
  const body = holder(root, '[data-memory-body]');
  if (!body) return;
  wireThinking(holder(root, '[data-thinking]'));
  let state = null;
  let bodies = null;
  let disk = null;
  let read = false;
  const draw = (note) => { if (read) paintSettings(body, state, note, bodies, disk); };
  invoke('memory_state').then((s) => { state = s; read = true; draw(); },
    (err) => { body.textContent = `Memory settings could not be read: ${errText(err)}`; });
  // Without HQ there are no teams to switch: the section simply leaves them out.
  invoke('read_report_bodies').then((v) => { bodies = v; draw(); }, () => {});
  invoke('filevault_status').then((w) => { disk = w; draw(); }, () => {});
  body.addEventListener('change', async (e) => {
    const team = e.target && e.target.dataset ? e.target.dataset.reportBodies : undefined;
    if (team) {
      try {
        bodies = await invoke('set_report_bodies', { team, on: e.target.checked === true });
        draw();
      } catch (err) {
        draw(`Not changed: ${errText(err)}`);
      }
      return;
    }
    const key = e.target && e.target.dataset ? e.target.dataset.memorySwitch : undefined;
    if (!key) return;
    try {
      state = await setMemorySwitch(key, e.target.checked);
      draw();
    } catch (err) {
      draw(`Not changed: ${errText(err)}`);
    }
  });
  body.addEventListener('toggle', async (e) => {
    const details = e.target;
    if (!details.matches || !details.matches('[data-memory-notice]') || !details.open) return;
    const out = details.querySelector('[data-memory-notice-body]');
    try {
      const d = await invoke('memory_disclosure', { trigger: 'setup' });
      out.innerHTML = noticeHTML(d)
        + (d.acknowledged ? '' : '<button type="button" class="btn" data-memory-ack>Got it, turn memory on</button>');
    } catch (err) {
      out.textContent = `The notice could not be read: ${errText(err)}`;
    }
  }, true);
  body.addEventListener('click', async (e) => {
    if (!e.target.closest || !e.target.closest('[data-memory-ack]')) return;
    try {
      state = await acknowledgeNotice('setup');
      draw();
    } catch (err) {
      draw(`Not changed: ${errText(err)}`);
    }
  });
}

// ---------------------------------------------------------------- the hire form

export function viewHire() {
  return '<div class="card hire-card"><h2>Hire a team</h2><form data-hire-form>'
    + '<div class="field"><label for="hireName">Name</label><input id="hireName" name="name" maxlength="80" required></div>'
    + '<div class="field"><label for="hirePurpose">What it is for</label>'
    + '<textarea id="hirePurpose" name="purpose" rows="3" maxlength="600"></textarea></div>'
    + '<div class="field"><label><input type="checkbox" name="sensitive"> This team handles sensitive information'
    + '</label></div>'
    + '<div data-hire-notice></div>'
    + '<button type="submit" class="btn primary">Hire</button> <span class="hint" data-hire-status></span>'
    + '</form></div>';
}

// Shows the notice with Accept and Cancel; resolves with his choice.
function askNotice(box, disclosure) {
  return new Promise((resolve) => {
    box.innerHTML = noticeHTML(disclosure)
      + '<button type="button" class="btn primary" data-notice-accept>I understand, hire it</button> '
      + '<button type="button" class="btn" data-notice-cancel>Cancel</button>';
    const done = (yes) => { box.replaceChildren(); resolve(yes); };
    box.querySelector('[data-notice-accept]').addEventListener('click', () => done(true), { once: true });
    box.querySelector('[data-notice-cancel]').addEventListener('click', () => done(false), { once: true });
  });
}

export function wireHire(view) {
  const form = holder(view, '[data-hire-form]');
  if (!form) return;
  const status = form.querySelector('[data-hire-status]');
  const notice = form.querySelector('[data-hire-notice]');
  const send = form.querySelector('button[type="submit"]');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const args = { name: form.elements.name.value, purpose: form.elements.purpose.value,
      sensitive: form.elements.sensitive.checked };
    send.disabled = true;
    status.textContent = 'sending…';
    try {
      const answer = await hireWithNotice(args, (d) => askNotice(notice, d));
      status.textContent = hireAnswerText(args.name.trim(), answer);
      if (answer && answer.status === 'queued') form.reset();
    } catch (err) {
      status.textContent = errText(err);
    } finally {
      send.disabled = false;
    }
  });
}
