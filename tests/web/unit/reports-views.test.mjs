// The page logic of HQ's work: the working lights, project chips, the step
// strip, report links, feed rows, the Activity screen's lists, the composer's
// draft flag and the ledger chip.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = new EventTarget();
const lights = await import('../../../web/live-lights.js');
const { Store } = await import('../../../web/store.js');
const { projectLabel, projectChipHTML } = await import('../../../web/project-chip.js');
const { stepsHTML } = await import('../../../web/work-steps.js');
const { hqReportName, feedRowHTML, kindWord, reportLinkHTML } = await import('../../../web/feed.js');
const { feedHTML, settledRowHTML, settledHTML, rangeSegHTML } = await import('../../../web/screens/activity.js');
const { hasDraft, noteComposerDraft } = await import('../../../web/report-typing.js');
const { ledgerChipHTML, openableSource } = await import('../../../web/ledger-chip.js');
const { errText, NOT_IN_THIS_VERSION } = await import('../../../web/lib.js');

const EVIL = '<img src=x onerror="window.pwned=1">';
const text = (html) => html.replace(/<[^>]*>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');

test('a refusal for a command this version lacks reads as a sentence; others stay as the core said them', () => {
  assert.equal(errText('Command read_routines not found'), NOT_IN_THIS_VERSION);
  assert.equal(errText(new Error('Command hotkeys_get not found')), NOT_IN_THIS_VERSION);
  for (const kept of ['HQ root is not a directory: /x', 'Command read_routines not found here', 'that report isn\'t there'])
    assert.equal(errText(kept), kept);
  assert.equal(errText(null), '');
});

test('the lights read only the teams and projects at work', () => {
  const live = { teams: { Web: { working: true }, Ops: { working: 'yes' } }, projects: { shop: { working: true } }, checked_at: 1 };
  assert.equal(lights.liveWorkSignature(live), lights.liveWorkSignature({ ...live, checked_at: 99, rows: [1] }));
  assert.notEqual(lights.liveWorkSignature(live), lights.liveWorkSignature({ ...live, teams: {} }));
  assert.equal(lights.liveWorkSignature(null), '');
  assert.equal(lights.teamLightState(live, 'Web'), 'running');
  assert.equal(lights.teamLightState(live, 'Ops'), 'idle');
  assert.equal(lights.teamLightState(live, 'nobody'), 'idle');
  assert.equal(lights.teamLightState(null, 'Web'), 'idle');
  assert.equal(lights.projectWorking(live, ' `shop` '), true);
  assert.equal(lights.projectWorking(live, ''), false);
  assert.equal(lights.projectWorking(live, 'toString'), false);
});

test('markup is written only when it changed, and pulsing lights are set to one phase', () => {
  const el = { writes: 0, _html: '', set innerHTML(v) { this.writes += 1; this._html = v; }, get innerHTML() { return this._html; } };
  assert.equal(lights.setHTMLIfChanged(el, '<b>a</b>'), true);
  assert.equal(lights.setHTMLIfChanged(el, '<b>a</b>'), false);
  assert.equal(lights.setHTMLIfChanged(el, '<b>b</b>'), true);
  assert.equal(el.writes, 2);
  assert.equal(lights.setHTMLIfChanged(null, 'x'), false);

  const anim = (startTime) => ({ startTime });
  const light = (classes, animations) => ({ classList: { contains: (c) => classes.includes(c) }, getAnimations: () => animations });
  const a = anim(120);
  const b = anim(0);
  const root = { querySelectorAll: () => [light(['light', 'running'], [a, b]), light(['light', 'idle'], [anim(5)]), light(['light', 'waiting'], [])] };
  assert.equal(lights.phaseLockPulses(root), 1);
  assert.equal(a.startTime, 0);
  assert.equal(lights.phaseLockPulses(null), 0);
});

test('a project chip is the project the owner knows, linked to its page only when registered', () => {
  Store.settings = { hq_root: '/hq', name_overrides: { '/p/shop': `Shop ${EVIL}` } };
  Store.registry = [{ heading: '', locked: false, rows: [{ columns: { Name: 'Garden shop', Slug: '`shop`', Path: '/p/shop' }, path_exists: true }] }];
  Store.projectIndex = { hq_slug: 'hq', slugs: { shop: { slug: 'shop', name: 'Garden shop', key: '/p/shop', path: '/p/shop', locked: false, alias: false } } };
  assert.equal(projectLabel(''), null);
  assert.equal(projectLabel('  '), null);
  assert.deepEqual(projectLabel('hq'), { name: 'Dovrin', href: null });
  assert.deepEqual(projectLabel('`shop`'), { name: `Shop ${EVIL}`, href: '#/projects/%2Fp%2Fshop' });
  assert.deepEqual(projectLabel('elsewhere'), { name: 'elsewhere', href: null });
  const chip = projectChipHTML('shop');
  assert.match(chip, /^<a class="tag ptag" href="#\/projects\/%2Fp%2Fshop"/);
  assert.ok(!chip.includes('<img'));
  assert.equal(text(chip), `Shop ${EVIL}`);
  assert.match(projectChipHTML('shop', { link: false }), /^<span class="tag ptag">/);
  assert.equal(projectChipHTML(null), '');
  assert.equal(projectChipHTML(EVIL), `<span class="tag ptag">${EVIL.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')}</span>`);
});

test('the step strip keeps the last four steps with words, the newest worded, and is labelled', () => {
  const steps = ['a', 'b', ' ', 'c', 'd', 'e'].map((w, i) => ({ icon: i === 5 ? 'nonsense' : 'read', words: w }));
  const html = stepsHTML(steps, 'row', 12, 'Web');
  assert.equal((html.match(/class="work-step[ "]/g) || []).length, 4);
  assert.match(html, /aria-label="Web is working: e"/);
  assert.equal((html.match(/work-step-words/g) || []).length, 1);
  assert.ok(!html.includes('>a<'));
  assert.equal((stepsHTML(steps, 'list').match(/work-step-words/g) || []).length, 4);
  assert.equal(stepsHTML([], 'row'), '');
  assert.equal(stepsHTML([{ words: '  ' }]), '');
  assert.ok(!stepsHTML([{ icon: 'read', words: EVIL }]).includes('<img'));
});

test('which report links name one of HQ\'s reports', () => {
  const cases = [
    ['Log/Reports/20260101-0900-Web-x.md', '/hq', '20260101-0900-Web-x.md'],
    ['/hq/Log/Reports/20260101-0900-Web-x.md', '/hq', '20260101-0900-Web-x.md'],
    ['/hq/Log/Reports/20260101-0900-Web-x.md', '/hq/', '20260101-0900-Web-x.md'],
    ['/home/o/Tamlix/Log/Reports/a.md', '~/Tamlix', 'a.md'],
    ['/elsewhere/Log/Reports/a.md', '/hq', null],
    ['/hq/Log/Reports/sub/a.md', '/hq', null],
    ['Log/Reports/.hidden.md', '/hq', null],
    ['Log/Reports/a.txt', '/hq', null],
    ['x/Log/Reports/a.md', '/hq', null],
    ['https://example.com/Log/Reports/a.md', '/hq', null],
    ['', '/hq', null],
  ];
  for (const [path, root, want] of cases) assert.equal(hqReportName(path, root), want, `${path} in ${root}`);
});

test('a feed row shows what the core merged, as text, with where it came from', () => {
  Store.registry = [];
  const row = { ts: '2026-12-18T10:00:00Z', team: 'HQ', agent: 'pixel', kind: 'agent_stop', text: `shed ${EVIL}`, report: '/hq/Log/Reports/a.md', sources: ['status', 'report'] };
  const html = feedRowHTML(row);
  assert.ok(!html.includes('<img'));
  assert.match(text(html), /stopped/);
  assert.match(text(html), /Dovrin · pixel/);
  assert.match(html, /title="from status, report"/);
  assert.match(html, /data-open-report="\/hq\/Log\/Reports\/a\.md"/);
  assert.match(feedRowHTML({ kind: 'dispatch', text: '', sources: [] }), /\(no words\)/);
  assert.equal(kindWord('some_kind'), 'some kind');
  assert.equal(reportLinkHTML(`a"${EVIL}`, 'x').includes('"<'), false);
  assert.equal(feedHTML(null, null), '<p class="empty">loading…</p>');
  assert.match(feedHTML([], 'boom'), /Could not read what HQ did: boom.*Nothing happened/);
  assert.equal((feedHTML([row, row], null).match(/<li class="feed-row">/g) || []).length, 2);
});

test('settled rows come as the core ordered them, undated ones as "undated", replies as his', () => {
  const rows = [
    { kind: 'decision', id: 'q-1', text: 'ship it?', state: 'answered', date: '2026-12-18T10:00:00Z', dated_by: 'answered', reply: `yes ${EVIL}`, team: 'Web', report: null, source: 'ASKS-DONE.md', project: null },
    { kind: 'todo', id: null, text: 'call the bank', state: 'done', date: null, dated_by: null, reply: null, team: 'shop', report: null, source: 'TODO.md', project: 'shop' },
  ];
  const decision = settledRowHTML(rows[0]);
  assert.ok(!decision.includes('<img'));
  assert.match(text(decision), /you said yes <img/);
  assert.match(decision, /title="dated by answered"/);
  const todo = settledRowHTML(rows[1]);
  assert.match(todo, /<span class="t">undated<\/span>/);
  assert.ok(!/class="who"/.test(todo), 'an Action Item names no team');
  const all = settledHTML({ decisions: rows.slice(0, 1), todos: rows.slice(1), queue: [] }, null);
  assert.ok(all.indexOf('ship it?') < all.indexOf('call the bank'));
  assert.match(all, /No request was finished in this time\./);
  assert.match(text(all), /1 settled decision/);
  assert.match(settledHTML(null, 'range_days must be one of 1, 7, 30, not 14'), /Could not read what was settled: range_days/);
  assert.match(rangeSegHTML(7), /data-range="7" aria-checked="true"/);
});

test('the composer tells the core of a draft and its words once per change, never of blank words', async () => {
  const calls = [];
  globalThis.ipc = { invoke: async (cmd, args) => { calls.push([cmd, args]); return null; } };
  assert.equal(hasDraft('  \n'), false);
  assert.equal(hasDraft('', 1), true);
  assert.equal(hasDraft('hi'), true);
  noteComposerDraft('hel', 0, { now: true });
  noteComposerDraft('hel', 0, { now: true });
  noteComposerDraft('hello', 0, { now: true });
  noteComposerDraft('   ', 0, { now: true });
  noteComposerDraft('', 0, { now: true });
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(calls, [
    ['dovrin_composer_draft', { hasDraft: true, text: 'hel' }],
    ['dovrin_composer_draft', { hasDraft: true, text: 'hello' }],
    ['dovrin_composer_draft', { hasDraft: false }],
  ]);
  delete globalThis.ipc;
});

test('the ledger chip lists the passages a line stood on, private ones unshown', () => {
  assert.equal(ledgerChipHTML([]), '');
  assert.equal(ledgerChipHTML(null), '');
  const html = ledgerChipHTML([
    { id: 1, score: 1, kind: 'report', source: '/hq/Log/Reports/a.md', snippet: `the shed ${EVIL}` },
    { id: 2, score: 1, kind: 'note', source: 'kept word', snippet: 'secret', redacted: true },
  ], 'opener-1');
  assert.match(text(html), /from 2 past notes/);
  assert.ok(!html.includes('<img'));
  assert.ok(!html.includes('secret'));
  assert.match(html, /data-ledger-open="\/hq\/Log\/Reports\/a\.md"/);
  assert.equal(openableSource('kept word'), null);
  assert.equal(openableSource('~/notes.md'), '~/notes.md');
});
