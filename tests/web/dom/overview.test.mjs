// The Overview in a real page: drawn from the store filled by stand-in core commands, with its
// Decisions commands, the Retry of a died run, and hostile text shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pauseClock, withPage } from './harness.mjs';

const EVIL = '<img src=x onerror="window.__pwned=1">';
const ENDED = '2026-12-17T09:00:00Z';

function commands(extra = {}) {
  return {
    get_settings: { hq_root: '/hq' },
    brains_offered: [],
    glass_backend: "() => 'solid'",
    now_unix: 1797500000,
    path_exists: true,
    hq_layout: { teams: [{ key: 'Web', name: 'Web team' }], projects_dir: '/hq/Teams', projects_team: 'Web' },
    read_registry: [],
    read_todo: [
      { text: 'pick a *name*', checked: false, decision: true, project: '' },
      { text: 'buy milk', checked: false, decision: false },
    ],
    read_overnight: [],
    read_asks: `() => ({ curated: true, items: window.__asks || [
      { id: 'q-20261217T010000Z', team: 'Web', text: 'Ship the garden app?', state: 'open', project: '', report: '' },
      { id: 'q-20261217T000000Z', team: 'Web', text: ${JSON.stringify(EVIL)}, state: 'open' },
    ] })`,
    read_queue: [],
    read_status: { updated: '', teams: {}, events: [] },
    read_action_items: { exists: false, path: '/hq/TODO.md', items: [] },
    read_ask_threads: {},
    read_try_list: { exists: false, items: [], qa_path: '/hq/QA.md', qa_exists: false },
    read_live_work: {
      rows: [
        { state: 'working', team: 'Web', project: 'garden', task: 'plant the **beds**', elapsed_secs: 600, since: 's1' },
        { state: 'died', team: 'Web', project: 'garden', task: 'water the lawn', ended_at: ENDED },
        { state: 'waiting', team: 'Web', project: 'shop', task: EVIL, waiting_on: '/repos/shop', place_in_line: 2, note: EVIL },
      ],
      disk_full: null,
    },
    read_finished_runs: [],
    ...extra,
  };
}

async function open(page, { decisionText = false, fold = true } = {}) {
  if (decisionText) {
    await page.route('**/decision-text.js', (route) => route.fulfill({
      contentType: 'text/javascript',
      body: `export function sortAsks(a) { return a.slice(); }
export function splitDecision(t) {
  const i = t.indexOf('Recommend:');
  if (i < 0) return { question: t, why: [], recommend: [], labelled: false };
  return { question: t.slice(0, i).trim(), why: [], recommend: [t.slice(i + 10).trim()], labelled: true };
}`,
    }));
  }
  await page.evaluate(async (foldOpen) => {
    if (foldOpen) localStorage.setItem('tamlix.overview.listsOpen', '1');
    document.body.innerHTML = '<div id="view"></div><div id="toast"></div>';
    const store = await import('/store.js');
    await store.loadAll();
    const ov = await import('/screens/overview.js');
    // Its optional modules are in before the first draw: one that came after
    // it would draw its part (the weather, the sign-in banner) again, moving
    // the cards under a test's click.
    const { optional } = await import('/optional.js');
    await Promise.all(ov.OPTIONAL_MODULES.map((name) => optional(name)));
    const view = document.getElementById('view');
    view.innerHTML = ov.viewOverview();
    const pending = ov.viewOverview._pending;
    ov.viewOverview._pending = null;
    await pending(view);
  }, fold);
}

const toastText = (page) => page.evaluate(() => document.getElementById('toast').textContent);

// Under a paused clock the card redraws only when the clock moves: it is moved
// a second at a time (the card's own check) until `selector` is drawn.
async function redrawnUntil(page, selector) {
  const deadline = Date.now() + 90000;
  while (!(await page.$(selector))) {
    assert.ok(Date.now() < deadline, `${selector} was never drawn`);
    await page.clock.runFor(1000);
  }
}
const callsOf = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

test('the overview draws its runs, decisions and Action Items from the store', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page);
    const h1 = await page.textContent('#view h1');
    assert.match(h1, /^(Good (morning|afternoon|evening)|Still up)$/);
    assert.match(await page.textContent('#overviewClock'), /\d\d.\d\d/);
    const rolling = await page.textContent('#workingOnCard');
    assert.match(rolling, /What's rolling/);
    assert.match(rolling, /2 projects · 1 working · 1 waiting · 1 died/);
    assert.match(rolling, /running 10 min/);
    assert.match(rolling, /died water the lawn/);
    assert.equal(await page.textContent('#workingOnCard [data-wo-retry]'), 'Retry');
    assert.equal(await page.textContent('#workingOnCard .wo-task b'), 'beds');
    const decisions = await page.textContent('#decisionsCard');
    assert.match(decisions, /3 decisions/);
    assert.match(decisions, /Ship the garden app\?/);
    assert.equal(await page.locator('#decisionsCard .decision-todo').count(), 1);
    assert.equal(await page.locator('#decisionsCard [data-decision-form="answer"]').count(), 2);
    assert.match(await page.textContent('#overviewLists summary'), /Decisions 3 waiting · Action Items/);
    assert.match(await page.textContent('#action-items'), /Nothing to do\. TODO\.md does not exist yet; adding one creates it\./);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a list that cannot be read says why on its card', async () => {
  const refused = (sentence) => `() => { throw ${JSON.stringify(sentence)}; }`;
  const status = 'decode error in /hq/STATUS.json: expected a value at line 1, column 9';
  const queue = 'could not read /hq/QUEUE.md: it is not text (it holds NUL bytes)';
  const asks = 'could not read /hq/ASKS.md: it is a symbolic link, which is not followed here';
  await withPage({ commands: commands({ read_status: refused(status), read_queue: refused(queue), read_asks: refused(asks) }) },
    async (page) => {
      await open(page);
      assert.ok((await page.textContent('#workingOnCard')).includes(`Could not read STATUS.json: ${status}`));
      const decisions = await page.textContent('#decisionsCard');
      assert.ok(decisions.includes(`Could not read the queue: ${queue}`), decisions);
      assert.ok(decisions.includes(asks), decisions);
    });
});

test('hostile text from HQ and agents shows as text', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await open(page);
    assert.equal(await page.locator('#view img').count(), 0);
    assert.ok((await page.textContent('#decisionsCard')).includes(EVIL));
    assert.ok((await page.textContent('#workingOnCard')).includes(EVIL));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test('Retry arms on the first click and queues the task on the second', async () => {
  await withPage({ commands: commands({ append_queue_item: `(a) => { window.__queued = a; return { ok: true }; }` }) }, async (page, bridge) => {
    await open(page);
    // The arming lasts 4 s of the page's time, which a loaded machine can
    // spend between two clicks: it passes only when the test says.
    await pauseClock(page, new Date(Date.now() + 120000));
    const btn = '#workingOnCard [data-wo-retry]';
    await page.click(btn);
    assert.equal(await page.textContent(btn), 'confirm retry');
    assert.equal((await callsOf(bridge, 'append_queue_item')).length, 0);
    await page.click(btn);
    await redrawnUntil(page, '#workingOnCard .wo-requeued');
    const calls = await callsOf(bridge, 'append_queue_item');
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].args, {
      text: 'water the lawn', kind: 'request', to: 'Web', re: null, answers: null, project: 'garden', hqRoot: '/hq',
    });
    assert.equal(await toastText(page), 'Queued again — Dovrin will route it');
    assert.equal(await page.textContent('#workingOnCard .wo-requeued'), 'queued again');
  });
});

test('a refused Retry shows its reason under the run and offers the button again', async () => {
  await withPage({ commands: commands({ append_queue_item: `() => { throw 'QUEUE.md is locked'; }` }) }, async (page) => {
    await open(page);
    await pauseClock(page, new Date(Date.now() + 120000));  // the arming's 4 s, as above
    const btn = '#workingOnCard [data-wo-retry]';
    await page.click(btn);
    await page.waitForFunction((b) => document.querySelector(b).textContent === 'confirm retry', btn);
    await page.click(btn);
    await redrawnUntil(page, '#workingOnCard .wo-retry-error');
    assert.equal(await page.textContent('#workingOnCard .wo-retry-error'), 'Could not queue the retry: QUEUE.md is locked');
    assert.equal(await page.textContent('#workingOnCard [data-wo-retry]'), 'Retry');
  });
});

test('answering a decision calls asks_answer and re-reads the screen', async () => {
  await withPage({ commands: commands({ asks_answer: `(a) => 'answered ' + a.id + ' -> queued for Web'` }) }, async (page, bridge) => {
    await open(page);
    const entry = '#decisionsCard .decision[data-ask-id="q-20261217T010000Z"]';
    await page.press(`${entry} .decision-reply`, 'Enter');
    assert.equal((await callsOf(bridge, 'asks_answer')).length, 0, 'an empty reply sends nothing');
    const before = (await callsOf(bridge, 'read_asks')).length;
    await page.fill(`${entry} .decision-reply`, '  yes, ship it  ');
    await page.press(`${entry} .decision-reply`, 'Enter');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('answered'));
    const calls = await callsOf(bridge, 'asks_answer');
    assert.deepEqual(calls.map((c) => c.args), [{ hqRoot: '/hq', id: 'q-20261217T010000Z', reply: 'yes, ship it' }]);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'read_asks').length > n, before);
    assert.equal(await toastText(page), 'answered q-20261217T010000Z -> queued for Web');
    assert.equal((await callsOf(bridge, 'asks_dismiss')).length, 0);
    await page.waitForSelector(`${entry} .decision-reply`);
    assert.equal(await page.inputValue(`${entry} .decision-reply`), '', 'a sent reply is not drawn back');
  });
});

test('go with it answers with the fixed reply', async () => {
  const extra = {
    asks_answer: `(a) => ''`,
    read_asks: { curated: true, items: [{ id: 'q-1x', team: 'Web', text: 'Which? Recommend: the blue one', state: 'open' }] },
  };
  await withPage({ commands: commands(extra) }, async (page, bridge) => {
    await open(page, { decisionText: true });
    await page.waitForSelector('#decisionsCard [data-decision-go]');
    await page.click('#decisionsCard [data-decision-go]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Answered');
    assert.deepEqual((await callsOf(bridge, 'asks_answer')).map((c) => c.args), [{ hqRoot: '/hq', id: 'q-1x', reply: 'go with the recommendation' }]);
  });
});

test('dismissing asks why first and sends the reason, never as an answer', async () => {
  await withPage({ commands: commands({ asks_dismiss: `(a) => 'dismissed ' + a.id` }) }, async (page, bridge) => {
    await open(page);
    const entry = '#decisionsCard .decision[data-ask-id="q-20261217T010000Z"]';
    await page.fill(`${entry} .decision-reply`, 'half an answer');
    await page.click(`${entry} [data-decision-dismiss-open]`);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'decision-why');
    await page.keyboard.type('not now');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('dismissed'));
    assert.deepEqual((await callsOf(bridge, 'asks_dismiss')).map((c) => c.args), [{ hqRoot: '/hq', id: 'q-20261217T010000Z', why: 'not now' }]);
    assert.equal((await callsOf(bridge, 'asks_answer')).length, 0);
  });
});

test('Escape in the reason closes it and gives the focus back to the answer', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await open(page);
    const entry = '#decisionsCard .decision[data-ask-id="q-20261217T010000Z"]';
    await page.click(`${entry} [data-decision-dismiss-open]`);
    await page.keyboard.type('draft');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator(`${entry} [data-decision-form="dismiss"]`).isHidden(), true);
    assert.equal(await page.inputValue(`${entry} .decision-why`), '');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'decision-reply');
  });
});

test('an ask settled elsewhere is told as such; another refusal shows under the entry', async () => {
  const extra = {
    asks_answer: `(a) => { if (a.reply === 'stale') { window.__asks = [{ id: a.id, team: 'Web', text: 'x', state: 'answered' }]; throw 'ask ' + a.id + ' is already answered; answering it again would queue a duplicate reply'; } throw 'could not lock ASKS.md after 10s; not writing'; }`,
  };
  await withPage({ commands: commands(extra) }, async (page) => {
    await open(page);
    const entry = '#decisionsCard .decision[data-ask-id="q-20261217T010000Z"]';
    await page.fill(`${entry} .decision-reply`, 'other');
    await page.press(`${entry} .decision-reply`, 'Enter');
    await page.waitForFunction((sel) => !document.querySelector(`${sel} .decision-error`).hidden, entry);
    assert.equal(await page.textContent(`${entry} .decision-error`), 'Could not answer: could not lock ASKS.md after 10s; not writing');
    assert.equal(await page.isEnabled(`${entry} .decision-reply`), true);
    await page.fill(`${entry} .decision-reply`, 'stale');
    await page.press(`${entry} .decision-reply`, 'Enter');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('That decision'));
    assert.equal(await toastText(page), 'That decision was already answered — the list was out of date and has been refreshed.');
    await page.waitForFunction(() => !document.querySelector('#decisionsCard .decision[data-ask-id="q-20261217T010000Z"]'));
  });
});

test('ticking a flagged TODO line calls toggle_todo with its text and former tick', async () => {
  await withPage({ commands: commands({ toggle_todo: true }) }, async (page, bridge) => {
    await open(page);
    await page.click('#decisionsCard [data-decision-todo]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'toggle_todo'));
    assert.deepEqual((await callsOf(bridge, 'toggle_todo')).map((c) => c.args), [{ path: '/hq/TODO.md', text: 'pick a *name*', fromChecked: false }]);
  });
});

test('a half-typed reply survives a redraw caused by an asks-changed event', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page);
    const entry = '#decisionsCard .decision[data-ask-id="q-20261217T010000Z"]';
    await page.fill(`${entry} .decision-reply`, 'half typed');
    await page.evaluate(() => {
      window.__asks = [
        { id: 'q-20261217T020000Z', team: 'Web', text: 'A new one', state: 'open' },
        { id: 'q-20261217T010000Z', team: 'Web', text: 'Ship the garden app?', state: 'open' },
      ];
    });
    await bridge.emit('dovrin://asks-changed', { reason: 'answer', ids: [] });
    await page.waitForFunction(() => /A new one/.test(document.getElementById('decisionsCard').textContent));
    assert.equal(await page.inputValue(`${entry} .decision-reply`), 'half typed');
  });
});

test('mounting again leaves one asks-changed listener', async () => {
  await withPage({ clock: true, commands: commands() }, async (page, bridge) => {
    await open(page);
    await page.evaluate(async () => {
      const ov = await import('/screens/overview.js');
      const view = document.getElementById('view');
      view.innerHTML = ov.viewOverview();
      const pending = ov.viewOverview._pending;
      ov.viewOverview._pending = null;
      await pending(view);
    });
    // Past the card's once-a-second look, so a listener added late is counted too.
    await page.clock.runFor(3000);
    assert.equal(await bridge.listening('dovrin://asks-changed'), 1);
  });
});

test('adding an Action Item calls action_item_add; spaces add nothing; a refusal keeps the text', async () => {
  await withPage({ commands: commands({ action_item_add: `(a) => { if (a.text === 'bad') throw 'TODO.md is read-only'; return {}; }` }) }, async (page, bridge) => {
    await open(page);
    await page.fill('#actionItemAdd input', '   ');
    await page.click('#actionItemAdd button');
    await page.fill('#actionItemAdd input', 'bad');
    await page.click('#actionItemAdd button');
    await page.waitForSelector('.ai-add-error:not([hidden])');
    assert.equal(await page.textContent('.ai-add-error'), 'Could not add that: TODO.md is read-only');
    assert.equal(await page.inputValue('#actionItemAdd input'), 'bad');
    await page.fill('#actionItemAdd input', 'call the vet');
    await page.click('#actionItemAdd button');
    await page.waitForFunction(() => document.querySelector('#actionItemAdd input').value === '');
    assert.deepEqual((await callsOf(bridge, 'action_item_add')).map((c) => c.args), [{ hqRoot: '/hq', text: 'bad' }, { hqRoot: '/hq', text: 'call the vet' }]);
  });
});

test('with nothing on the board the cards and the fold still follow the store, and an age still moves', async () => {
  const at = new Date('2026-12-17T10:00:00Z');
  const board = { rows: [], disk_full: null };
  await withPage({ clock: at, commands: commands({ read_live_work: board, read_todo: [] }) }, async (page) => {
    await open(page);
    const text = (sel) => page.textContent(sel);
    // Moves the page's clock a second at a time, each second one look, until the text matches.
    const lookUntil = async (sel, re) => {
      for (let i = 0; i < 200 && !re.test(await text(sel)); i++) await page.clock.runFor(1000);
      assert.match(await text(sel), re);
    };
    // New records, as a read brings them.
    const set = (patch) => page.evaluate(async (p) => {
      const { Store } = await import('/store.js');
      Object.assign(Store, p);
    }, patch);
    await page.clock.runFor(3000);
    assert.match(await text('#workingOnCard'), /nothing running/);
    assert.match(await text('#overviewLists summary'), /Decisions 2 waiting/);

    await set({ liveWork: { rows: [{ state: 'working', team: 'Web', project: 'garden', task: 'dig', elapsed_secs: 60 }], disk_full: null } });
    await lookUntil('#workingOnCard', /1 working/);
    await set({
      liveWork: { rows: [], disk_full: null },
      finishedRuns: [{ team: 'Web', project: 'garden', task: 'dig', report: '/hq/Log/Reports/dig.md', ended_at: '2026-12-17T09:59:50Z' }],
    });
    await lookUntil('#workingOnCard', /finished just now/);
    await lookUntil('#workingOnCard', /finished 1 min ago/);
    await set({ finishedRuns: [], liveWork: { rows: [], disk_full: { free: '12 MB' } } });
    await lookUntil('#workingOnCard', /disk full: 12 MB free/);

    await set({ asks: { curated: true, items: [] } });
    await lookUntil('#overviewLists summary', /^Decisions · Action Items/);
    await set({ todos: [{ text: 'pick', checked: false, decision: true, project: '' }] });
    await lookUntil('#overviewLists summary', /Decisions 1 waiting/);
    // The Decisions card follows the same records at its own look.
    await lookUntil('#decisionsCard', /pick/);
    await set({ asks: { curated: true, items: [{ id: 'q-20261217T020000Z', team: 'Web', text: 'Paint the fence?', state: 'open' }] } });
    await lookUntil('#decisionsCard', /Paint the fence\?/);
    await set({ asksError: 'ASKS.md is locked' });
    await lookUntil('#decisionsCard', /ASKS\.md is locked/);
  });
});

test('the fold remembers being opened', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await open(page, { fold: false });
    assert.equal(await page.evaluate(() => document.getElementById('overviewLists').open), false);
    await page.click('#overviewLists summary');
    await page.waitForFunction(() => localStorage.getItem('tamlix.overview.listsOpen') === '1');
  });
});

test('an armed Retry reads Retry again after four seconds, and arming another run disarms the first', async () => {
  const base = commands();
  const live = {
    ...base.read_live_work,
    rows: base.read_live_work.rows.concat([{ state: 'died', team: 'Web', project: 'garden', task: 'mow', ended_at: '2026-12-17T09:30:00Z' }]),
  };
  await withPage({ commands: commands({ read_live_work: live, append_queue_item: {} }) }, async (page, bridge) => {
    await open(page);
    const buttons = page.locator('#workingOnCard [data-wo-retry]');
    assert.equal(await buttons.count(), 2);
    await buttons.nth(0).click();
    assert.equal(await buttons.nth(0).textContent(), 'confirm retry');
    await buttons.nth(1).click();
    await page.waitForFunction(() => {
      const b = document.querySelectorAll('#workingOnCard [data-wo-retry]');
      return b[0].textContent === 'Retry' && b[1].textContent === 'confirm retry';
    });
    await page.waitForFunction(() => [...document.querySelectorAll('#workingOnCard [data-wo-retry]')].every((b) => b.textContent === 'Retry'), null, { timeout: 15000 });
    assert.equal((await callsOf(bridge, 'append_queue_item')).length, 0);
  });
});

test('an opened task stays open across the once-a-second redraw', async () => {
  await withPage({ clock: new Date('2026-12-17T10:00:00Z'), commands: commands() }, async (page) => {
    await open(page);
    // Its ages are in whole minutes: a minute on, the card is drawn anew.
    const aMinuteOn = async () => {
      await page.evaluate(() => { document.getElementById('workingOnCard').dataset.old = '1'; });
      await page.clock.runFor(61000);
      assert.equal(await page.locator('#workingOnCard[data-old]').count(), 0, 'the card was not drawn again');
    };
    await page.click('#workingOnCard .wo-task');
    assert.equal(await page.locator('#workingOnCard .wo-task.open').count(), 1);
    await aMinuteOn();
    assert.equal(await page.locator('#workingOnCard .wo-task.open').count(), 1);
    await page.click('#workingOnCard .wo-task');
    await aMinuteOn();
    assert.equal(await page.locator('#workingOnCard .wo-task.open').count(), 0);
  });
});

test('a refusal and the typed reply stay under their entry across a redraw of the card and of the screen', async () => {
  await withPage({ commands: commands({ asks_answer: `() => { throw 'no ASKS.md at /hq/ASKS.md'; }` }) }, async (page, bridge) => {
    await open(page);
    const entry = '#decisionsCard .decision[data-ask-id="q-20261217T010000Z"]';
    await page.fill(`${entry} .decision-reply`, 'yes');
    await page.press(`${entry} .decision-reply`, 'Enter');
    await page.waitForFunction((sel) => !document.querySelector(`${sel} .decision-error`).hidden, entry);
    await page.evaluate(() => {
      window.__asks = [
        { id: 'q-20261217T030000Z', team: 'Web', text: 'Another', state: 'open' },
        { id: 'q-20261217T010000Z', team: 'Web', text: 'Ship the garden app?', state: 'open' },
      ];
    });
    await bridge.emit('dovrin://asks-changed', { reason: 'answer', ids: [] });
    await page.waitForFunction(() => /Another/.test(document.getElementById('decisionsCard').textContent));
    assert.equal(await page.textContent(`${entry} .decision-error`), 'Could not answer: no ASKS.md at /hq/ASKS.md');
    assert.equal(await page.isVisible(`${entry} .decision-error`), true);
    // The live poll draws the whole screen anew, as it does when the runs change.
    const other = '#decisionsCard .decision[data-ask-id="q-20261217T030000Z"]';
    await page.click(`${other} [data-decision-dismiss-open]`);
    await page.keyboard.type('later');
    await page.evaluate(async () => {
      const ov = await import('/screens/overview.js');
      const view = document.getElementById('view');
      view.innerHTML = ov.viewOverview();
      const pending = ov.viewOverview._pending;
      ov.viewOverview._pending = null;
      await pending(view);
    });
    assert.equal(await page.inputValue(`${entry} .decision-reply`), 'yes');
    assert.equal(await page.textContent(`${entry} .decision-error`), 'Could not answer: no ASKS.md at /hq/ASKS.md');
    assert.equal(await page.locator(`${other} [data-decision-form="dismiss"]`).isHidden(), false);
    assert.equal(await page.inputValue(`${other} input.decision-why`), 'later');
  });
});

test('Action Items: open first, clear-all from two ticked, one subscription, a half-typed item survives a repaint', async () => {
  const items = [
    { id: 'a1', text: 'ticked one', checked: true },
    { id: 'a2', text: 'open <b>one</b>', checked: false },
    { id: 'a3', text: 'ticked two', checked: true },
  ];
  await withPage({ clock: true, commands: commands({ read_action_items: { exists: true, path: '/hq/TODO.md', items } }) }, async (page, bridge) => {
    await page.route('**/action-items.js', (route) => route.fulfill({
      contentType: 'text/javascript',
      body: `const subs = new Set();
window.__aiSubs = subs;
const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;');
export function actionItemRowHTML(item) { return '<li class="action-item" data-ai-row="' + esc(item.id) + '">' + esc(item.text) + '</li>'; }
export function clearAllError() { return ''; }
export function onActionItemsChanged(cb) { subs.add(cb); return () => subs.delete(cb); }
export function wireActionItemControls() {}
export function scheduleActionItemsReload() {}`,
    }));
    await open(page);
    await page.waitForFunction(() => window.__aiSubs && window.__aiSubs.size === 1);
    assert.deepEqual(await page.$$eval('#action-items .action-item', (els) => els.map((e) => e.textContent)), ['open <b>one</b>', 'ticked one', 'ticked two']);
    assert.equal(await page.textContent('#action-items [data-ai-clear-all]'), 'clear 2 ticked');
    assert.match(await page.textContent('#action-items .panel-head'), /1 open · 2 done/);
    await page.fill('#actionItemAdd input', 'half typ');
    await page.evaluate(async () => {
      const store = await import('/store.js');
      store.Store.actionItems = { exists: true, path: '/hq/TODO.md', items: [{ id: 'a2', text: 'open one', checked: true }] };
      for (const cb of window.__aiSubs) cb();
    });
    assert.equal(await page.locator('#action-items [data-ai-clear-all]').count(), 0);
    assert.match(await page.textContent('#action-items .panel-head'), /1 done/);
    assert.equal(await page.inputValue('#actionItemAdd input'), 'half typ');
    await page.evaluate(async () => {
      const ov = await import('/screens/overview.js');
      const view = document.getElementById('view');
      view.innerHTML = ov.viewOverview();
      const pending = ov.viewOverview._pending;
      ov.viewOverview._pending = null;
      await pending(view);
    });
    // Past the screen's once-a-second looks, so a subscription made late is counted too.
    await page.clock.runFor(3000);
    assert.equal(await page.evaluate(() => window.__aiSubs.size), 1);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the to-try card lists TRY.md and ticks what he tried; a refusal and a vanished line say so', async () => {
  const item = (id, text, extra = {}) => ({ id, text, checked: false, qa: null, queue: null, project: null, added: null, qa_words: null, ...extra });
  const items = [
    item('t-1', 'try the **garden** page', { qa_words: 'make a garden page', project: 'garden' }),
    item('t-2', EVIL),
    item('t-3', 'open the shop'),
  ];
  const tryList = `() => ({ exists: true, qa_path: '/hq/QA.md', qa_exists: true,
    items: (window.__try = window.__try || ${JSON.stringify(items)}).filter((i) => !i.gone) })`;
  // t-1 is ticked, t-2's file can't be written, t-3's line went meanwhile.
  const tick = `(a) => {
    if (a.id === 't-2') throw 'TRY.md is read-only';
    for (const i of window.__try) if (i.id === a.id) i.gone = true;
    return a.id === 't-1';
  }`;
  await withPage({ commands: commands({ read_try_list: tryList, try_tick: tick }) }, async (page, bridge) => {
    await open(page);
    await page.waitForSelector('#qaCard [data-try-tick="t-1"]');
    const card = await page.textContent('#qaCard');
    assert.match(card, /3 to try/);
    assert.match(card, /try the garden page/);
    assert.match(card, /asked: make a garden page · garden/);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.match(await page.textContent('#qaCard [data-try-row="t-2"]'), /<img src=x/);

    await page.click('#qaCard [data-try-tick="t-1"]');
    await page.waitForFunction(() => !document.querySelector('#qaCard [data-try-tick="t-1"]'));
    assert.match(await page.textContent('#qaCard'), /2 to try/);
    assert.equal(await page.$('#qaCard .try-error'), null);

    await page.click('#qaCard [data-try-tick="t-2"]');
    await page.waitForSelector('#qaCard .try-error');
    assert.equal(await page.textContent('#qaCard .try-error'), 'Could not tick that: TRY.md is read-only');
    assert.equal(await page.isChecked('#qaCard [data-try-tick="t-2"]'), false, 'a refused tick leaves the box open');

    await page.click('#qaCard [data-try-tick="t-3"]');
    await page.waitForFunction(() => /any more/.test(document.querySelector('#qaCard').textContent));
    assert.match(await page.textContent('#qaCard'), /No open line of TRY.md carries t-3 any more/);
    assert.match(await page.textContent('#qaCard'), /1 to try/);
    assert.equal(await page.$('#qaCard [data-try-tick="t-3"]'), null);
    assert.deepEqual((await callsOf(bridge, 'try_tick')).map((c) => c.args), [{ hqRoot: '/hq', id: 't-1' }, { hqRoot: '/hq', id: 't-2' }, { hqRoot: '/hq', id: 't-3' }]);
    assert.ok((await callsOf(bridge, 'read_try_list')).every((c) => c.args.hqRoot === '/hq'));
  });
});

test('a to-try list that cannot be read says why; an absent TRY.md says where items come from', async () => {
  await withPage({ commands: commands({ read_try_list: "() => { throw 'HQ root is not a directory: /hq'; }" }) }, async (page) => {
    await open(page);
    await page.waitForFunction(() => /Could not read/.test(document.querySelector('#qaCard').textContent));
    assert.match(await page.textContent('#qaCard'), /Could not read the to-try list: HQ root is not a directory: \/hq/);
  });
  await withPage({ commands: commands() }, async (page) => {
    await open(page);
    await page.waitForFunction(() => /Nothing to try/.test(document.querySelector('#qaCard').textContent));
    // Where items come from, in his words: no file name of HQ's.
    assert.match(await page.textContent('#qaCard'), /Nothing to try\. Finished work that comes with something for you to try shows up here\./);
    assert.doesNotMatch(await page.textContent('#qaCard'), /\.md\b/);
  });
});
