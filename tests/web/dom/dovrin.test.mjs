// Her page in a real page over stand-in core commands and events: the
// conversation drawn newest first with older lines on scroll, her turn
// streaming into its own line with its steps and Stop, messages held while
// she works, the composer's draft and files, the "new" rule, a decision's
// thread, the browser's place, the memory chip, and hostile text as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const EVIL = '<img src=x onerror="window.__pwned=1">';
const BUSY = "i'm still on the last one. give it a second.";

function line(i, extra = {}) {
  const role = i % 2 ? 'dovrin' : 'owner';
  return { id: `t${i}`, role, text: `line ${i}`, ts: 1797500000 + i, turn_id: Math.floor(i / 2) + 1, ...extra };
}

function lines(n) {
  return Array.from({ length: n }, (_, i) => line(i));
}

function commands(extra = {}) {
  return {
    get_settings: { hq_root: '/hq', personality: '' },
    brains_offered: ['viviro', 'codex', 'gemini'],
    read_transcript: '(a) => { const all = window.__lines || []; return a.limit ? all.slice(-a.limit) : all; }',
    dovrin_busy: '() => !!window.__busy',
    dovrin_report_turn: null,
    dovrin_holds: '() => window.__holds || []',
    dovrin_hold: '(a) => { window.__held = (window.__held || []).concat([a]); return "h-1-1"; }',
    dovrin_hold_edit: '() => window.__editAnswer ?? true',
    dovrin_hold_withdraw: '() => true',
    dovrin_ask: '(a) => { window.__asked = (window.__asked || []).concat([a]); if (window.__askRefusal) throw window.__askRefusal; return 7; }',
    dovrin_cancel: '() => true',
    dovrin_composer_draft: null,
    page_attachments_set: null,
    page_claim_keyboard: true,
    read_text_tail: "() => ''",
    read_ask_thread: '(a) => (window.__lines || []).filter((t) => t.ask_id === a.askId)',
    ledger_passages: [{ id: 11, score: 0.9, kind: 'note', source: 'ledger', snippet: `the garden ${EVIL}` }],
    ledger_forget: '(a) => ({ output: a.confirmed ? "forgot 11" : "would forget 11", deleted: !!a.confirmed, remaining: [] })',
    ...extra,
  };
}

// Hands her page an unread run, as the frame's unread count does.
function showNew(page, run) {
  return page.evaluate(async (r) => { (await import('/screens/dovrin.js')).showNewFrom(r); }, run);
}

// The id of the line the "new" rule stands over.
function ruleOver(page) {
  return page.$eval('.new-rule', (r) => r.nextElementSibling.dataset.id);
}

// Mounts her page as the router does, in a frame with the real style sheet.
async function open(page, { hash = '#/dovrin', transcript = lines(6), busy = false } = {}) {
  await page.evaluate(async ({ hash, transcript, busy }) => {
    window.__lines = transcript;
    window.__busy = busy;
    if (!document.querySelector('link[href="/theme.css"]')) {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = '/theme.css';
      document.head.appendChild(link);
      await new Promise((r) => { link.onload = r; link.onerror = r; });
    }
    history.replaceState(null, '', hash);
    document.body.innerHTML = '<div id="view" class="content dovrin-active"></div><div id="toast"></div>';
    document.getElementById('view').style.height = '600px';
    const store = await import('/store.js');
    await store.loadSettings();
    const m = await import('/screens/dovrin.js');
    const view = document.getElementById('view');
    view.innerHTML = m.viewDovrin();
    const pending = m.viewDovrin._pending;
    m.viewDovrin._pending = null;
    await pending(view);
  }, { hash, transcript, busy });
}

const emit = (bridge, name, payload) => bridge.emit(`dovrin://${name}`, payload);
const drawnIds = (page) => page.$$eval('[data-convo-list] article.turn', (as) => as.map((a) => a.dataset.id || `live-${a.dataset.live}`));
const callsOf = async (bridge, cmd) => (await bridge.calls()).filter((c) => c.cmd === cmd);

test('the newest lines draw first and older ones come as he scrolls up; outside text stays text', async () => {
  const transcript = lines(500);
  transcript[499] = line(499, { text: `a [safe link](https://example.com/a) and [a trap](javascript:alert(1)) ${EVIL}` });
  transcript[498] = line(498, { text: `**bold** ${EVIL}` });
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page, { transcript });
    const ids = await drawnIds(page);
    assert.equal(ids.length, 40);
    assert.equal(ids[ids.length - 1], 't499');
    assert.equal((await callsOf(bridge, 'read_transcript'))[0].args.limit, 60);
    // Hers is drawn from the Markdown subset, his as he wrote it; neither makes markup of its own.
    assert.equal(await page.locator('[data-convo-list] img').count(), 0);
    assert.ok((await page.textContent('[data-id="t498"] .turn-text')).includes(EVIL));
    assert.equal(await page.$eval('[data-id="t499"] .turn-text a', (a) => a.getAttribute('href')), 'https://example.com/a');
    assert.equal(await page.locator('[data-id="t499"] a[href^="javascript"]').count(), 0);
    assert.match(await page.textContent('[data-id="t499"]'), /a trap \(javascript:alert\(1/);
    // The last line is in view.
    assert.ok(await page.$eval('[data-convo]', (c) => c.scrollHeight - c.scrollTop - c.clientHeight < 48));
    // Scrolling to the top reads the rest once and draws older lines above, keeping the place.
    await page.$eval('[data-convo]', (c) => { c.scrollTop = 0; });
    await page.waitForFunction(() => document.querySelectorAll('[data-convo-list] article').length >= 100);
    assert.deepEqual((await callsOf(bridge, 'read_transcript')).map((c) => c.args.limit), [60, 2000]);
    const first = (await drawnIds(page))[0];
    assert.ok(Number(first.slice(1)) < 460, first);
    assert.ok(await page.$eval('[data-convo]', (c) => c.scrollTop > 0));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('her reply streams into its own line with its steps; Stop stops that turn; what she did reads under her reply', async () => {
  const activity = { run_id: 'r9', turn_id: 9, started_at: 1797500100, running: false, tab: 3,
    steps: [{ kind: 'browser', text: `Opened example.com ${EVIL} in the drawer` }, { kind: 'read', text: 'Read /tmp/plan.md', error: 'File does not exist.' }],
    guard: [{ verdict: 'deny', action: 'Write', target: '/etc/hosts', reason: 'outside HQ' }] };
  await withPage({ commands: commands({ run_watch: 3, run_activity: activity }) }, async (page, bridge) => {
    await open(page);
    await page.$eval('[data-id="t5"]', (a) => { a.__kept = true; });
    await emit(bridge, 'transcript-appended', { turn: { id: 't6', role: 'owner', text: 'plan?', ts: 1797500100, turn_id: 9 } });
    await emit(bridge, 'turn-started', { turn_id: 9, text: 'plan?', brain: 'viviro', at: 1797500100 });
    assert.equal(await page.textContent('[data-her-status]'), 'thinking');
    assert.equal(await page.isVisible('[data-her-stop]'), true);
    await emit(bridge, 'turn-delta', { turn_id: 9, seq: 0, text: 'The **plan** ' });
    await emit(bridge, 'turn-activity', { turn_id: 9, seq: 1, kind: 'tool', name: 'Read', detail: '/tmp/plan.md', icon: 'read', words: `Reading plan.md ${EVIL}` });
    await emit(bridge, 'turn-delta', { turn_id: 9, seq: 2, text: 'is ready. <dovrin-act' });
    assert.equal(await page.innerHTML('[data-live="9"] [data-live-text]'), '<p class="md-p">The <b>plan</b> is ready. </p>');
    assert.match(await page.textContent('[data-live="9"] .work-steps'), /Reading plan\.md <img/);
    assert.equal(await page.locator('[data-live="9"] .work-steps img').count(), 0);
    assert.match(await page.getAttribute('[data-live="9"] .work-steps', 'aria-label'), /^Dovrin is working: Reading plan\.md/);
    // Only her live line changed: the lines above are the same elements.
    assert.equal(await page.$eval('[data-id="t5"]', (a) => a.__kept), true);
    // Once she works in the browser drawer, "watch" brings her tab forward.
    assert.equal(await page.locator('[data-live="9"] [data-run-watch]').count(), 0);
    await emit(bridge, 'turn-activity', { turn_id: 9, seq: 3, kind: 'tool', name: 'mcp__tamlix_browser__open_page', icon: 'browser', words: 'Opening example.com' });
    await page.click('[data-live="9"] [data-run-watch]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'run_watch'));
    assert.deepEqual((await callsOf(bridge, 'run_watch')).map((c) => c.args), [{ turnId: 9 }]);
    await page.click('[data-her-stop]');
    const stops = await callsOf(bridge, 'dovrin_cancel');
    assert.deepEqual(stops.map((c) => c.args), [{ turnId: 9, via: 'page' }]);
    // Her stored line takes the live line's place; the end settles the page.
    await emit(bridge, 'transcript-appended', { turn: { id: 't7', role: 'dovrin', text: 'stopped on your say-so.', ts: 1797500110, turn_id: 9 } });
    await emit(bridge, 'turn-ended', { turn_id: 9, outcome: 'cancelled', text: 'stopped on your say-so.' });
    assert.equal(await page.locator('[data-live]').count(), 0);
    assert.deepEqual((await drawnIds(page)).slice(-2), ['t6', 't7']);
    assert.equal(await page.textContent('[data-her-status]'), 'here');
    assert.equal(await page.isHidden('[data-her-stop]'), true);
    // Under her stored reply, "What she did" reads the run when opened.
    assert.equal(await page.locator('[data-id="t7"] details.run-activity[data-run-turn="9"]').count(), 1);
    assert.equal((await callsOf(bridge, 'run_activity')).length, 0);
    await page.click('[data-id="t7"] details.run-activity > summary');
    await page.waitForSelector('[data-id="t7"] .run-steps');
    const did = await page.textContent('[data-id="t7"] .run-activity-body');
    assert.match(did, /2 steps/);
    assert.match(did, /Opened example\.com <img.*in the drawer/);
    assert.match(did, /File does not exist\./);
    assert.match(did, /deny.*Write \/etc\/hosts.*outside HQ/);
    assert.equal(await page.locator('[data-id="t7"] .run-activity img').count(), 0);
    assert.deepEqual((await callsOf(bridge, 'run_activity')).map((c) => c.args), [{ turnId: 9 }]);
    await page.click('[data-id="t7"] [data-run-watch]');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'run_watch').length === 2);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('what he sends while she works is held, shown, edited and withdrawn, then runs in order', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page, { busy: true });
    await page.fill('#dovrinComposerInput', 'and the garden?');
    await page.press('#dovrinComposerInput', 'Enter');
    await page.waitForFunction(() => (window.__held || []).length === 1);
    assert.deepEqual(await page.evaluate(() => window.__held), [{ prompt: 'and the garden?' }]);
    assert.equal(await page.evaluate(() => window.__asked), undefined);
    assert.equal(await page.inputValue('#dovrinComposerInput'), '');
    const held = [{ id: 'h-1-1', text: `and the garden? ${EVIL}`, ts: 1 }, { id: 'h-1-2', text: 'then the shed', ts: 2 }];
    await emit(bridge, 'holds-changed', held);
    assert.deepEqual(await page.$$eval('.hold .hold-text', (s) => s.map((x) => x.textContent)), held.map((h) => h.text));
    assert.equal(await page.locator('.holds img').count(), 0);
    assert.match(await page.textContent('[data-her-status]'), /2 waiting/);
    await page.click('[data-hold="h-1-2"] [data-hold-edit]');
    await page.fill('[data-hold="h-1-2"] .hold-edit', 'then the big shed');
    await page.click('[data-hold="h-1-2"] [data-hold-save]');
    await page.waitForFunction(() => !document.querySelector('.hold-edit'));
    assert.deepEqual((await callsOf(bridge, 'dovrin_hold_edit')).map((c) => c.args), [{ id: 'h-1-2', text: 'then the big shed' }]);
    // Too late: it already went to her.
    await page.evaluate(() => { window.__editAnswer = false; });
    await page.click('[data-hold="h-1-1"] [data-hold-edit]');
    await page.click('[data-hold="h-1-1"] [data-hold-save]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes('too late to edit'));
    await page.click('[data-hold="h-1-2"] [data-hold-withdraw]');
    assert.deepEqual((await callsOf(bridge, 'dovrin_hold_withdraw')).map((c) => c.args), [{ id: 'h-1-2' }]);
    // The drain sends the oldest: the list follows the core.
    await emit(bridge, 'holds-changed', []);
    assert.equal(await page.locator('.hold').count(), 0);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a send that meets a busy door is held; a refused send keeps his words with the reason', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await open(page);
    await page.evaluate((busy) => { window.__askRefusal = busy; }, BUSY);
    await page.fill('#dovrinComposerInput', 'first thing');
    await page.press('#dovrinComposerInput', 'Enter');
    await page.waitForFunction(() => (window.__held || []).length === 1);
    assert.equal(await page.evaluate(() => window.__held[0].prompt), 'first thing');
    assert.equal(await page.inputValue('#dovrinComposerInput'), '');
    await page.evaluate(() => { window.__askRefusal = "HQ is moving to its new folder. ask again once it's done."; });
    await page.fill('#dovrinComposerInput', 'second thing');
    await page.click('[data-send]');
    await page.waitForSelector('[data-composer-error]:not([hidden])');
    assert.equal(await page.textContent('[data-composer-error]'), "HQ is moving to its new folder. ask again once it's done.");
    assert.equal(await page.inputValue('#dovrinComposerInput'), 'second thing');
    // Too long for one message: nothing goes, the words stay.
    await page.fill('#dovrinComposerInput', 'é'.repeat(16385));
    await page.click('[data-send]');
    await page.waitForFunction(() => document.querySelector('[data-composer-error]').textContent.startsWith('that message is 32770 bytes'));
    assert.equal(await page.evaluate(() => window.__asked.length), 2);
  });
});

test('the draft and its files survive a reload, and go with the message: text inline, a picture by its kept line', async () => {
  const line = 'attached picture: photo.png (1 KB) at /data/uploads/2026-01-31/0a1b2c3d-photo.png';
  const attach = `(bytes, options) => { window.__dropped = { size: bytes.byteLength, headers: options.headers };
                    return { name: 'photo.png', size: bytes.byteLength, kind: 'picture', line: ${JSON.stringify(line)} }; }`;
  await withPage({ commands: commands({ attach_file: attach }) }, async (page, bridge) => {
    await open(page);
    await page.fill('#dovrinComposerInput', 'read these');
    await page.setInputFiles('[data-file-input]', [
      { name: 'notes.md', mimeType: 'text/markdown', buffer: Buffer.from('# Notes\n```js\nx\n```\n') },
      { name: 'photo.png', mimeType: 'image/png', buffer: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0xff, 0xfe]) },
      { name: 'blob.bin', mimeType: 'application/octet-stream', buffer: Buffer.from([0, 0xff, 0xfe]) },
    ]);
    await page.waitForFunction(() => document.querySelectorAll('.file-chip').length === 2);
    assert.deepEqual(await page.$$eval('.file-chip .file-name', (s) => s.map((x) => x.textContent)), ['notes.md', 'photo.png']);
    assert.match(await page.textContent('[data-composer-error]'), /blob\.bin isn't a text file/);
    assert.deepEqual(await page.evaluate(() => window.__dropped),
      { size: 8, headers: { 'x-file-name': 'photo.png', 'x-file-type': 'image/png' } });
    await page.waitForFunction(() => localStorage.getItem('tamlix.dovrin.draft'));
    const told = await callsOf(bridge, 'dovrin_composer_draft');
    assert.equal(told[told.length - 1].args.hasDraft, true);
    await page.reload();
    await open(page);
    assert.equal(await page.inputValue('#dovrinComposerInput'), 'read these');
    assert.deepEqual(await page.$$eval('.file-chip .file-name', (s) => s.map((x) => x.textContent)), ['notes.md', 'photo.png']);
    await page.press('#dovrinComposerInput', 'Enter');
    await page.waitForFunction(() => (window.__asked || []).length === 1);
    const prompt = await page.evaluate(() => window.__asked[0].prompt);
    assert.equal(prompt, `read these\n\nattached file: notes.md (20 B)\n\`\`\`\`\n# Notes\n\`\`\`js\nx\n\`\`\`\n\n\`\`\`\`\n\n${line}`);
    assert.equal(await page.evaluate(() => localStorage.getItem('tamlix.dovrin.draft')), null);
    assert.equal(await page.locator('.file-chip').count(), 0);
    const sets = await callsOf(bridge, 'page_attachments_set');
    assert.deepEqual(sets[sets.length - 1].args, { files: [] });
  });
});

test('an empty composer takes the words the program kept when it reloaded the page, once', async () => {
  const kept = 'half a\nmessage';
  const take = `() => { const t = window.__kept ?? ${JSON.stringify(kept)}; window.__kept = ''; return t; }`;
  await withPage({ commands: commands({ page_watch_take_draft: take }) }, async (page, bridge) => {
    await open(page);
    await page.waitForFunction((t) => document.getElementById('dovrinComposerInput').value === t, kept);
    // The core hears the words again, so a second reload keeps them too.
    await page.waitForFunction((t) => window.__calls.some((c) => c.cmd === 'dovrin_composer_draft'
      && c.args.text === t && c.args.hasDraft === true), kept);
    // A composer with words of its own does not ask.
    await page.fill('#dovrinComposerInput', 'my own words');
    await page.waitForFunction(() => localStorage.getItem('tamlix.dovrin.draft')?.includes('my own words'));
    const asked = (await callsOf(bridge, 'page_watch_take_draft')).length;
    await open(page);
    assert.equal(await page.inputValue('#dovrinComposerInput'), 'my own words');
    assert.equal((await callsOf(bridge, 'page_watch_take_draft')).length, asked);
  });
});

test('the "new" rule marks the first unread message, even one not drawn yet', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page, { transcript: lines(200) });
    await showNew(page, { count: 80, from: { id: 't41', ts: 1797500041 } });
    await page.waitForSelector('.new-rule');
    assert.equal(await ruleOver(page), 't41');
    // A scroll or click in the conversation tells the frame he read it.
    const read = page.evaluate(() => new Promise((r) => window.addEventListener('tamlix:her-page-read', () => r(true), { once: true })));
    await page.mouse.move(200, 200);
    await page.dispatchEvent('[data-convo]', 'pointerdown');
    assert.equal(await read, true);
    // Handed over while another screen shows, it is drawn at the next mount.
    await page.evaluate(() => { document.getElementById('view').innerHTML = ''; });
    await showNew(page, { count: 1, from: { id: 't199', ts: 1 } });
    await open(page, { transcript: lines(200) });
    await page.waitForSelector('.new-rule');
    assert.equal(await ruleOver(page), 't199');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the "new" rule stays while her page is drawn again in place, and goes once he leaves it', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page, { transcript: lines(200) });
    await showNew(page, { count: 80, from: { id: 't41', ts: 1797500041 } });
    await page.waitForSelector('.new-rule');
    // The start draws her page a second time: the rule he was shown is drawn
    // again, and the conversation stays at its newest line.
    await open(page, { transcript: lines(200) });
    await page.waitForSelector('.new-rule');
    assert.equal(await ruleOver(page), 't41');
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-convo]');
      return c.scrollHeight - c.scrollTop - c.clientHeight < 48;
    });
    // Away to another screen and back, the messages are read: no rule.
    await page.evaluate(() => new Promise((r) => {
      window.addEventListener('hashchange', () => r(), { once: true });
      location.hash = '#/overview';
    }));
    await open(page, { transcript: lines(200) });
    await page.waitForSelector('article[data-id="t199"]');
    assert.equal(await page.$$eval('.new-rule', (rs) => rs.length), 0);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('drawing the "new" rule moves no line of the conversation, so the press that drew it still lands', async () => {
  await withPage({ commands: commands() }, async (page) => {
    await open(page, { transcript: lines(6) });
    await page.waitForSelector('article[data-id="t5"]');
    const tops = () => page.$$eval('[data-convo-list] article', (as) => as.map((a) => [a.dataset.id, Math.round(a.getBoundingClientRect().top)]));
    const before = await tops();
    await showNew(page, { count: 2, from: { id: 't3', ts: 1797500003 } });
    await page.waitForSelector('.new-rule');
    assert.equal(await ruleOver(page), 't3');
    assert.deepEqual(await tops(), before);
    // The rule is seen: it sits in the gap above the line it marks, clear of both neighbours.
    const [rule, above, below] = await page.evaluate(() => {
      const r = document.querySelector('.new-rule').getBoundingClientRect();
      const a = document.querySelector('article[data-id="t2"]').getBoundingClientRect();
      const b = document.querySelector('article[data-id="t3"]').getBoundingClientRect();
      const span = document.querySelector('.new-rule span').getBoundingClientRect();
      return [[span.top, span.bottom, r.width], a.bottom, b.top];
    });
    assert.ok(rule[0] >= above - 0.5 && rule[1] <= below + 0.5, `the rule's word spans ${rule[0]}..${rule[1]}, the gap ${above}..${below}`);
    assert.ok(rule[2] > 100, `the rule is ${rule[2]} px wide`);
  });
});

test('a decision\'s thread shows its lines and sends with its id; the browser page keeps the drawer\'s place', async () => {
  const transcript = lines(6).concat([
    line(6, { ask_id: 'q-20261217T010000Z', text: 'about the garden' }),
    line(7, { ask_id: 'q-20261217T010000Z', text: 'yes, ship it' }),
  ]);
  await withPage({ commands: commands({ read_asks: { curated: true, items: [{ id: 'q-20261217T010000Z', text: `Ship it? Why it matters: ${EVIL}`, state: 'open', team: 'Web' }] } }) }, async (page, bridge) => {
    await page.evaluate(async () => { const s = await import('/store.js'); await s.loadSettings(); await s.loadAsks(); });
    await open(page, { hash: '#/dovrin/ask/q-20261217T010000Z', transcript });
    assert.deepEqual(await drawnIds(page), ['t6', 't7']);
    assert.match(await page.textContent('.ask-head'), /Ship it\?/);
    assert.equal(await page.locator('.ask-head img').count(), 0);
    await page.fill('#dovrinComposerInput', 'and the roses?');
    await page.press('#dovrinComposerInput', 'Enter');
    await page.waitForFunction(() => (window.__asked || []).length === 1);
    assert.deepEqual(await page.evaluate(() => window.__asked[0]), { prompt: 'and the roses?', askId: 'q-20261217T010000Z' });
    // A line of another thread does not join this one.
    const elsewhere = { id: 't9', role: 'dovrin', text: 'elsewhere', ts: 2 };
    transcript.push(elsewhere);
    await page.evaluate((t) => { window.__lines.push(t); }, elsewhere);
    await emit(bridge, 'transcript-appended', { turn: elsewhere });
    assert.deepEqual(await drawnIds(page), ['t6', 't7']);
    await open(page, { hash: '#/browser', transcript });
    assert.equal(await page.locator('.dovrin-page.browser-page [data-drawer-slot]').isVisible(), true);
    assert.equal((await drawnIds(page)).length, 9);
  });
});

test('the memory chip lists her passages and forgets one only on the second press', async () => {
  const transcript = lines(4).concat([line(5, { text: 'from memory', ledger: [{ id: 11, score: 0.9, kind: 'note', source: 'ledger', snippet: 'x' }] })]);
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page, { transcript });
    assert.equal(await page.textContent('.turn-ledger summary'), 'drew on one passage from memory');
    await page.click('.turn-ledger summary');
    await page.waitForSelector('.ledger-passage');
    assert.ok((await page.textContent('.ledger-snippet')).includes(EVIL));
    assert.equal(await page.locator('.turn-ledger img').count(), 0);
    await page.click('[data-ledger-forget="11"]');
    await page.waitForSelector('[data-ledger-confirm="11"]');
    assert.equal(await page.textContent('.ledger-preview'), 'would forget 11');
    await page.click('[data-ledger-confirm="11"]');
    await page.waitForSelector('.turn-ledger', { state: 'detached' });
    assert.deepEqual((await callsOf(bridge, 'ledger_forget')).map((c) => c.args.confirmed), [false, true]);
  });
});

test('her reply\'s card fence is a strip under which her tiles and chips sit; its reply button sends; ticks and codes', async () => {
  const key = '0123456789abcdef';
  const block = {
    type: 'place', title: 'Places', key, layout: 'cards',
    cards: [{ title: 'Ada', checks: [{ text: 'book', done: false }], actions: [{ label: 'Plan it', url: 'plan the evening', kind: 'say' }] }],
  };
  const transcript = lines(6);
  transcript[5] = line(5, {
    text: 'Two places:\n\n```card place\n[{"name":"Ada"}]\n```',
    links: [{ kind: 'html', label: 'tour', target: '/home/o/Tamlix/sites/tour/index.html' }, { kind: 'action-item', label: 'call the venue', target: '' }],
  });
  const more = { chat_card_types: [], chat_card_block: block, chat_card_check: null, result_preview: { title: 'Tour' } };
  await withPage({ commands: commands(more) }, async (page, bridge) => {
    await open(page, { transcript });
    await page.waitForSelector('[data-id="t5"] .turn-text .chat-cards .cv-card');
    await page.waitForFunction(() => document.querySelector('[data-id="t5"] .result-tile .tile-title')?.textContent === 'Tour');
    assert.match(await page.textContent('[data-id="t5"] .result-foot'), /Action Item/);
    // The reply button speaks through her composer and leaves what he was typing.
    await page.fill('#dovrinComposerInput', 'half a thought');
    await page.click('[data-id="t5"] button[data-card-kind="say"]');
    await page.waitForFunction(() => document.querySelector('button[data-card-kind="say"]').textContent === 'Sent');
    assert.deepEqual((await callsOf(bridge, 'dovrin_ask')).map((c) => c.args), [{ prompt: 'plan the evening' }]);
    assert.equal(await page.inputValue('#dovrinComposerInput'), 'half a thought');
    // A tick made in another window or on the phone shows here.
    await emit(bridge, 'card-check', { key, card: 0, check: 0, done: true });
    assert.equal(await page.getAttribute('button.cv-check[data-card="0"][data-check="0"]', 'aria-checked'), 'true');
    // A pasted sign-in code never leaves the composer.
    await page.fill('#dovrinComposerInput', `the code is 4/0${'A'.repeat(40)}`);
    await page.click('[data-send]');
    assert.match(await page.textContent('[data-composer-error]'), /^That looks like a sign-in code/);
    assert.equal((await callsOf(bridge, 'dovrin_ask')).length, 1);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('her page has the home folder before it draws a reply naming a page from it, however late it comes', async () => {
  const home = '/srv/people/ann';
  const transcript = lines(6);
  transcript[5] = line(5, {
    text: 'The tour is at `~/Tamlix/sites/tour/index.html`.',
    links: [{ kind: 'html', label: 'index.html', target: `${home}/Tamlix/sites/tour/index.html`, verb: 'wrote', tool_id: 'toolu_w' }],
  });
  const more = { home_folder: '() => new Promise((answer) => { window.__answerHome = answer; })', result_preview: null };
  await withPage({ commands: commands(more) }, async (page, bridge) => {
    const opening = open(page, { transcript });
    await page.waitForFunction(() => typeof window.__answerHome === 'function');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'read_transcript'));
    await page.evaluate((h) => window.__answerHome(h), home);
    await opening;
    // The page the turn wrote and the one her reply names are one tile.
    assert.deepEqual(await page.$$eval('[data-id="t5"] .result-tile', (ts) => ts.map((t) => t.title)), [`${home}/Tamlix/sites/tour/index.html`]);
    assert.equal((await callsOf(bridge, 'home_folder')).length, 1);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('her face is a drawing that changes with her turn, and no page of hers holds a video', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await open(page);
    assert.equal(await page.locator('video').count(), 0);
    assert.equal(await page.$eval('[data-her-portrait] [data-portrait]', (p) => p.dataset.face), 'idle');
    await emit(bridge, 'turn-started', { turn_id: 20, text: 'hi', brain: 'viviro', at: 1 });
    assert.equal(await page.$eval('[data-her-portrait] [data-portrait]', (p) => p.dataset.face), 'thinking');
    await emit(bridge, 'turn-delta', { turn_id: 20, seq: 0, text: 'hello' });
    assert.equal(await page.$eval('[data-her-portrait] [data-portrait]', (p) => p.dataset.face), 'talking');
    await emit(bridge, 'turn-ended', { turn_id: 20, outcome: 'ok', text: 'hello' });
    assert.equal(await page.$eval('[data-her-portrait] [data-portrait]', (p) => p.dataset.face), 'smiling');
    assert.equal(await page.locator('video').count(), 0);
  });
});

// Her replies come as unread from the first one on (his keyboard is
// elsewhere), with his messages either sent from elsewhere or from her
// composer, which takes the rule away each time.
for (const { name, fromComposer } of [
  { name: 'his messages sent elsewhere', fromComposer: false },
  { name: 'his messages sent from her composer', fromComposer: true },
]) {
  test(`a long run of streamed turns keeps the drawn lines bounded while he reads the newest: ${name}`, async () => {
    await withPage({ commands: commands() }, async (page, bridge) => {
      await open(page, { transcript: lines(40) });
      const drawn = await page.evaluate(async (fromComposer) => {
        const m = await import('/screens/dovrin.js');
        const send = (e, p) => window.__ipcEmit(`dovrin://${e}`, p);
        const input = document.getElementById('dovrinComposerInput');
        for (let k = 0; k < 400; k++) {
          const id = 5000 + k;
          if (fromComposer) {
            const asked = (window.__asked || []).length;
            input.value = `q ${k}`;
            input.dispatchEvent(new Event('input', { bubbles: true }));
            document.getElementById('dovrinComposer').requestSubmit();
            while ((window.__asked || []).length === asked || input.value !== '') await new Promise((r) => setTimeout(r, 0));
          }
          send('transcript-appended', { turn: { id: `o${k}`, role: 'owner', text: `q ${k}`, ts: 1, turn_id: id } });
          send('turn-started', { turn_id: id, text: `q ${k}` });
          for (let i = 0; i < 5; i++) send('turn-delta', { turn_id: id, seq: i, text: 'piece ' });
          send('transcript-appended', { turn: { id: `d${k}`, role: 'dovrin', text: 'piece '.repeat(5), ts: 1, turn_id: id } });
          send('turn-ended', { turn_id: id, outcome: 'ok', text: 'piece '.repeat(5) });
          m.showNewFrom({ count: k + 1, from: { id: 'd0', ts: 1 } });
          if (k % 20 === 0) await new Promise((r) => setTimeout(r, 0));
        }
        return document.querySelectorAll('[data-convo-list] article').length;
      }, fromComposer);
      assert.ok(drawn <= 150, `${drawn} lines drawn`);
      assert.equal((await drawnIds(page)).pop(), 'd399');
      assert.equal(await page.locator('[data-live]').count(), 0);
      // Scrolling back up brings the older lines again.
      await page.$eval('[data-convo]', (c) => { c.scrollTop = 0; });
      await page.waitForFunction(() => document.querySelectorAll('[data-convo-list] article').length > 150);
      assert.deepEqual(bridge.errors(), []);
    });
  });
}

test('a message naming a design program first offers its connector, then goes either way', async () => {
  const need = { app: 'unity', label: 'Unity', wired: true, side: { state: 'missing', project: '/p/Forest' },
    steps: ['Add the MCP for Unity package in Forest (from OpenUPM)'] };
  const more = {
    design_mcp_check: `(a) => /unity/i.test(a.text) ? ${JSON.stringify(need)} : null`,
    design_mcp_decline: null,
    design_mcp_install: '() => ({ ok: true, lines: ["Unity: MCP for Unity is already in the project"], still: [] })',
  };
  await withPage({ commands: commands(more) }, async (page, bridge) => {
    await open(page);
    // A message without a hint never asks the core.
    await page.fill('#dovrinComposerInput', 'plan the evening');
    await page.click('[data-send]');
    await page.waitForFunction(() => (window.__asked || []).length === 1);
    assert.equal((await callsOf(bridge, 'design_mcp_check')).length, 0);

    await page.fill('#dovrinComposerInput', 'add a prefab in unity');
    await page.click('[data-send]');
    await page.waitForSelector('[role="alertdialog"][aria-label="Dovrin works in Unity through its MCP connector"]');
    assert.ok(await page.$eval('[role="alertdialog"]', (card) => card.nextElementSibling?.matches('[data-composer]')));
    assert.match(await page.textContent('[role="alertdialog"]'), /Its server is set up\. One part is left on this computer/);
    assert.equal(await page.evaluate(() => (window.__asked || []).length), 1);
    await page.click('[data-design-later]');
    await page.waitForFunction(() => (window.__asked || []).length === 2);
    assert.deepEqual((await callsOf(bridge, 'design_mcp_decline')).map((c) => c.args), [{ which: 'unity' }]);
    assert.equal(await page.$('[role="alertdialog"]'), null);

    await page.fill('#dovrinComposerInput', 'open the unity project');
    await page.click('[data-send]');
    await page.waitForSelector('[data-design-install]');
    await page.click('[data-design-install]');
    await page.waitForFunction(() => (window.__asked || []).length === 3);
    assert.deepEqual((await callsOf(bridge, 'design_mcp_install')).map((c) => c.args), [{ which: 'unity', text: 'open the unity project' }]);
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes("Unity's connector is set up. Sending your message."));
    assert.deepEqual(await page.evaluate(() => window.__asked.map((a) => a.prompt)),
      ['plan the evening', 'add a prefab in unity', 'open the unity project']);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the rail beside her shows what runs and what finished after each read of HQ, and a task once opened is asked about again', async () => {
  const summaries = `(a) => {
    window.__summaryAsks = (window.__summaryAsks || []).concat([a.reports]);
    const opened = window.__summaryAsks.length > 1;
    return a.reports.map((report) => ({ report, headline: 'fixed the login ${EVIL}', needs_you: true, seen: opened, closed: false }));
  }`;
  await withPage({ commands: commands({
    path_exists: true,
    read_live_work: '() => window.__board',
    read_finished_runs: '() => window.__finished',
    task_summaries: summaries,
    read_task: { report: 'Log/Reports/login.md', headline: 'fixed the login', team: 'web' },
    task_mark_seen: true,
  }) }, async (page) => {
    const read = (board, finished) => page.evaluate(async ([b, f]) => {
      window.__board = b;
      window.__finished = f;
      await (await import('/store.js')).loadAll();
    }, [board, finished]);
    await open(page);
    await page.waitForSelector('.her-rail .task-rail');
    assert.match(await page.textContent('.her-rail'), /Nothing running\..*Nothing finished in the last hours\./s);

    await read({ rows: [
      { state: 'working', team: 'web', task: `build the shop ${EVIL}`, steps: [] },
      { state: 'done', team: 'web', task: 'fix the login', last_report: 'Log/Reports/login.md' },
    ] }, [{ team: 'ops', task: 'rotate keys', report: 'Log/Reports/login.md' }]);
    await page.waitForFunction(() => document.querySelector('.her-rail .rail-done')?.textContent.includes('fixed the login'));
    const rail = await page.$eval('.her-rail', (r) => ({
      now: [...r.querySelectorAll('.rail-now')].map((l) => l.textContent),
      done: [...r.querySelectorAll('.rail-done')].map((l) => ({ text: l.textContent, href: l.querySelector('a').getAttribute('href'), unseen: !!l.querySelector('.rail-unseen') })),
      shown: r.getBoundingClientRect().width > 0,
    }));
    assert.ok(rail.shown, 'the rail stands beside the conversation');
    assert.equal(rail.now.length, 1);
    assert.match(rail.now[0], /build the shop <img/);
    // One row per report, though the board and the finished runs both name it.
    assert.equal(rail.done.length, 1);
    assert.match(rail.done[0].text, /fixed the login <img.*needs you/);
    assert.equal(rail.done[0].href, '#/task/login.md');
    assert.ok(rail.done[0].unseen);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // The task's page marks it seen, and the rail asks once more for it alone.
    await page.evaluate(async () => {
      const m = await import('/screens/task.js');
      const holder = document.createElement('div');
      holder.innerHTML = m.viewTask('login.md');
      document.body.append(holder);
      await m.viewTask._pending(holder);
    });
    await page.waitForFunction(() => !document.querySelector('.her-rail .rail-unseen'));
    assert.deepEqual(await page.evaluate(() => window.__summaryAsks), [['Log/Reports/login.md'], ['Log/Reports/login.md']]);

    // The next read that finds the run ended takes it off the running list.
    await read({ rows: [] }, [{ team: 'ops', task: 'rotate keys', report: 'Log/Reports/login.md' }]);
    await page.waitForFunction(() => !document.querySelector('.her-rail .rail-now'));
    assert.equal(await page.$$eval('.her-rail .rail-done', (l) => l.length), 1);
  });
});

test('a finished HTML block of hers has a Preview that opens the page the core wrote in a new drawer tab; a streaming one has none', async () => {
  const page1 = '<!doctype html><title>Hi</title><p onclick="x()">hi</p>';
  const transcript = [line(0), { ...line(1), text: 'Here it is:\n```html\n' + page1 + '\n```\nand a plain one:\n```js\nx()\n```' }];
  await withPage({ commands: commands({
    browser_fence_page: '(a) => { if (a.source.includes("too big")) throw new Error("that page is too big to preview"); return "/data/previews/preview-1a2b3c4d.html"; }',
  }) }, async (page, bridge) => {
    await page.evaluate(() => {
      window.__opened = [];
      window.addEventListener('tamlix:open-in-drawer', (e) => window.__opened.push(e.detail.url));
    });
    await open(page, { transcript });
    await page.waitForSelector('[data-fence-preview]');
    assert.equal(await page.$$eval('[data-fence-preview]', (b) => b.length), 1);
    await page.click('[data-fence-preview]');
    await page.waitForFunction(() => window.__opened.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__opened), ['/data/previews/preview-1a2b3c4d.html']);
    assert.deepEqual((await callsOf(bridge, 'browser_fence_page')).map((c) => c.args), [{ source: page1 }]);

    // Her reply streaming in: the block gets its button only once its fence has closed.
    await emit(bridge, 'turn-started', { turn_id: 9, text: 'make a page', at: 1 });
    await emit(bridge, 'turn-delta', { turn_id: 9, text: 'Sure:\n```html\n<p>too big' });
    await page.waitForFunction(() => document.querySelector('[data-live-text] pre[data-unclosed]'));
    assert.equal(await page.$('[data-live-text] [data-fence-preview]'), null);
    await emit(bridge, 'turn-delta', { turn_id: 9, text: '</p>\n```\n' });
    await page.waitForSelector('[data-live-text] [data-fence-preview]');
    await page.click('[data-live-text] [data-fence-preview]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === "can't preview it: that page is too big to preview");
    assert.equal(await page.evaluate(() => window.__opened.length), 1);
  });
});

test('under her reply: the files that turn changed and made, the commands it ran, and Undo through the core', async () => {
  const changes = `(a) => {
    if (a.turnId === 3) throw new Error("no record of that turn's run is left (runs are kept for a while, then cleared)");
    if (a.turnId === 2) return { turn_id: 2, brain: 'viviro', files: [], commands: 0, can_undo: false, undone: false, running: false };
    return { turn_id: 1, brain: 'viviro', commands: 2, can_undo: !window.__undone, undone: !!window.__undone, running: false,
      files: [{ path: '/home/o/site/index.html', kind: 'changed' }, { path: '/home/o/site/new ${EVIL}.css', kind: 'created' },
        { path: '/hq/QUEUE.md', kind: 'changed', kept: "one of HQ's own files" }] };
  }`;
  const undo = `(a) => { if (window.__refuse) throw new Error('/home/o/site/index.html has changed since her turn, so nothing was put back');
    window.__undone = true; return "Undone: put back 1 file, took out 1 new file. 1 left as is (HQ's own records or private). Commands she ran aren't undone."; }`;
  await withPage({ commands: commands({ turn_changes: changes, turn_undo: undo }) }, async (page, bridge) => {
    await page.evaluate(() => { window.__refuse = true; });
    await open(page, { transcript: lines(6) });
    const row = (turn) => page.$eval(`article.turn-dovrin[data-turn="${turn}"] [data-turn-changes]`, (r) => (r.hidden ? '' : r.textContent));
    await page.waitForFunction(() => document.querySelector('article[data-turn="1"] [data-turn-undo]'));
    assert.equal(await row(1), 'changed index.html, QUEUE.md · made new <img src=x onerror="window.__pwned=1">.css · ran 2 commands Undo');
    await bridge.waitForCall('turn_changes', 3);
    assert.equal(await row(2), '');
    assert.equal(await row(3), '');
    assert.equal(await page.getAttribute('article[data-turn="1"] .turn-file:nth-of-type(2)', 'title'), "/hq/QUEUE.md (left as is: one of HQ's own files)");
    // A refusal is said, and Undo stays offered.
    await page.click('[data-turn-undo="1"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith("Couldn't undo: /home/o/site/index.html has changed"));
    await page.waitForFunction(() => document.querySelector('[data-turn-undo="1"]') && !document.querySelector('[data-turn-undo="1"]').disabled);
    await page.evaluate(() => { window.__refuse = false; });
    await page.click('[data-turn-undo="1"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Undone: put back 1 file'));
    await page.waitForFunction(() => document.querySelector('article[data-turn="1"] .turn-undone'));
    assert.equal(await page.$('[data-turn-undo="1"]'), null);
    assert.deepEqual((await callsOf(bridge, 'turn_undo')).map((c) => c.args), [{ turnId: 1 }, { turnId: 1 }]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test('her page coming back reads the marks again: a task opened or closed elsewhere loses its dot', async () => {
  const key = 'Log/Reports/login.md';
  await withPage({ commands: commands({
    path_exists: true,
    read_live_work: { rows: [{ state: 'done', team: 'web', task: 'fix the login', last_report: key }] },
    read_finished_runs: [],
    task_summaries: '(a) => a.reports.map((report) => ({ report, headline: "fixed the login", needs_you: false, seen: false, closed: false }))',
    read_task_seen: '() => window.__seen || []',
    read_task_closed: '() => window.__closed || []',
  }) }, async (page, bridge) => {
    await page.evaluate(async () => { await (await import('/store.js')).loadAll(); });
    await open(page);
    await page.waitForSelector('.her-rail .rail-done .rail-unseen');
    await bridge.waitForCall('read_task_seen');
    // The phone opened the task and closed it meanwhile.
    await page.evaluate((k) => { window.__seen = [k]; window.__closed = [k]; }, key);
    await open(page);
    await bridge.waitForCall('read_task_closed', 2);
    await page.waitForFunction(() => !document.querySelector('.her-rail .rail-unseen') && document.querySelector('.her-rail .rail-done.closed'));
    // The summary itself was asked for once: the marks came from the lists.
    assert.equal((await callsOf(bridge, 'task_summaries')).length, 1);
  });
});

test('the Action Items her reply added and ticked show under it, live, and a report turn leaves out the bullets they show', async () => {
  const items = [
    { id: 'a-1', text: `call the bank ${EVIL}`, checked: false, by: 'dovrin', via: 'conversation', decision: false, action: true },
    { id: 'a-2', text: 'book the dentist', checked: true, by: 'owner', decision: false, action: true },
    { id: 'a-3', text: 'Renew the shed insurance', checked: false, by: 'dovrin', via: 'report', decision: false, action: true },
  ];
  const transcript = [
    line(0),
    { id: 't1', role: 'dovrin', text: 'Noted.', ts: 1797500001, turn_id: 1, action_items: ['a-1'], action_items_done: ['a-2', 'a-gone'] },
    { id: 't2', role: 'dovrin', text: 'The shed report landed.\n- Renew the shed insurance\n- Paint the door', ts: 1797500002,
      turn_id: 2, report_path: '/hq/Log/Reports/shed.md', action_items: ['a-3'] },
  ];
  await withPage({ commands: commands({
    read_action_items: '() => ({ exists: true, path: "/hq/TODO.md", items: window.__items })',
    action_item_set: '(a) => { window.__items = window.__items.map((i) => i.id === a.id ? { ...i, checked: a.checked } : i); return true; }',
  }) }, async (page, bridge) => {
    await page.evaluate((list) => { window.__items = list; }, items);
    await open(page, { transcript });
    await page.waitForSelector('[data-id="t1"] .ai-turn-list input[data-ai-tick="a-1"]');
    const under = await page.textContent('[data-id="t1"] .turn-ai');
    assert.match(under, /call the bank <img/);
    assert.match(under, /checked off: book the dentist \(1 since cleared\)/);
    assert.equal(await page.getAttribute('[data-id="t1"] .turn-ai a.ai-open', 'href'), '#/overview/action-items/a-1');
    assert.equal(await page.locator('.turn-ai img').count(), 0);
    // The report's bullet that its listed item shows is left out; the other stays.
    await page.waitForFunction(() => !document.querySelector('[data-id="t2"] .turn-text').textContent.includes('Renew'));
    assert.match(await page.textContent('[data-id="t2"] .turn-text'), /Paint the door/);

    // A tick goes to TODO.md, and the rows follow the file once it is read again.
    await page.check('[data-id="t1"] input[data-ai-tick="a-1"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'action_item_set'));
    assert.deepEqual((await callsOf(bridge, 'action_item_set')).map((c) => ({ id: c.args.id, checked: c.args.checked })), [{ id: 'a-1', checked: true }]);
    await page.evaluate(() => { window.__items = window.__items.filter((i) => i.id !== 'a-1' && i.id !== 'a-3'); });
    await bridge.emit('dovrin://todo-changed', { reason: 'file' });
    await page.waitForFunction(() => document.querySelector('[data-id="t1"] .turn-ai')?.textContent.includes('(1 already cleared or dismissed)'));
    assert.equal(await page.locator('[data-id="t1"] .ai-turn-list').count(), 0);
    // Its item gone from the list, the report's bullet is back.
    await page.waitForFunction(() => document.querySelector('[data-id="t2"] .turn-text').textContent.includes('Renew the shed insurance'));
  });
});
