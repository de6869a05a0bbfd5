import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  CHAPTERS, chapterOfStep, resumeChapter, checkVerdict, FOREIGN_LINE, planLines, markersFound,
  fmtSize, volumeTags, volumeFreeText, fieldStart, seedResultLine, seedReaction, chapterLines, plainLine,
  personalityReaction, modeReaction, styleReaction, memoryReaction, memoryStep, workStep,
  helloSummary, themeSummary, homeSummary, brainSummary, memorySummary, workSummary,
  helloOutcomeLine, providerState, providerList, otherReadyProvider, RESUMED_LINE, resumedSummaries,
} from '../../../web/onboarding.js';

test('the chapters and their labels, in order', () => {
  assert.deepEqual(CHAPTERS.map((c) => c.key), ['hello', 'theme', 'home', 'brain', 'memory', 'work', 'tour']);
  assert.deepEqual(CHAPTERS.map((c) => c.label), ['hello', 'theme', 'home', 'brain', 'memory', 'your work', 'tour']);
});

test('each record step belongs to its chapter', () => {
  const cases = { S0: 'hello', S1: 'home', S1a: 'home', S4: 'home', S2: 'brain', S3: 'brain', S5: 'brain',
    memory: 'memory', work: 'work', tour: 'tour', S6: 'tour', S2a: null, nonsense: null, toString: null };
  for (const [step, chapter] of Object.entries(cases)) assert.equal(chapterOfStep(step), chapter, step);
});

test('a record resumes only at a chapter after home', () => {
  const view = (next, extra = {}) => ({ exists: true, completed: false, next, ...extra });
  const cases = [
    [null, null],
    [{ exists: false, next: 'S0' }, null],
    [view('S4', { completed: true }), null],
    [view('S1'), null],
    [view('S4'), null],
    [view('S0'), null],
    [view(null), null],
    [view('unknown'), null],
    [view('S2'), 'brain'],
    [view('S5'), 'brain'],
    [view('memory'), 'memory'],
    [view('work'), 'work'],
    [view('tour'), 'tour'],
    [view('S6'), 'tour'],
  ];
  for (const [v, want] of cases) assert.equal(resumeChapter(v), want, JSON.stringify(v));
});

test('the folder check decides the line and the button', () => {
  const base = { writable: true, writableReason: null, missingCore: [] };
  const cases = [
    [{ ...base, detected: 'foreign' }, FOREIGN_LINE, 'make it', false],
    [{ ...base, detected: 'not-a-folder' }, "that's a file, not a folder.", 'make it', false],
    [{ ...base, detected: 'missing', writable: false, writableReason: 'none of its folders exist' },
      "I can't write here: none of its folders exist", 'make it', false],
    [{ ...base, detected: 'hq', writable: false, writableReason: '/x is read-only for you' },
      "there's already an HQ here. I'll use it as it is and change nothing.", 'use this HQ', true],
    [{ ...base, detected: 'partial', missingCore: ['Team', 'Log', 'QUEUE.md'] }, "there's an HQ here, missing 3", "add what's missing", true],
    [{ ...base, detected: 'empty' }, "an empty folder. I'll set it up.", 'make it', true],
    [{ ...base, detected: 'missing' }, "it doesn't exist yet. I'll make it.", 'make it', true],
    [null, '', 'make it', false],
  ];
  for (const [check, line, button, usable] of cases) {
    assert.deepEqual(checkVerdict(check), { line, button, usable }, JSON.stringify(check));
  }
});

test('the plan is grouped into what is made and what is left alone', () => {
  const plan = [
    { path: 'Team', group: 'her notes', kind: 'dir', present: true },
    { path: 'Teams', group: 'teams', kind: 'dir', present: false },
    { path: 'Team/ROSTER.md', group: 'her notes', kind: 'file', present: true },
    { path: 'QUEUE.md', group: 'the queue, decisions and action items', kind: 'file', present: false },
    { path: 'ASKS.md', group: 'the queue, decisions and action items', kind: 'file', present: false },
  ];
  assert.deepEqual(planLines(plan), [
    'create: teams, the queue, decisions and action items',
    'already there, left alone: her notes',
  ]);
  assert.deepEqual(planLines([]), []);
  assert.deepEqual(markersFound({ manual: true, roster: false, voice: true, dispatch: false }), ['manual', 'voice']);
  assert.deepEqual(markersFound(null), []);
});

test('sizes: TB from 1024 GB, whole GB from 10 GB, one decimal below', () => {
  const G = 1024 ** 3;
  const cases = [[0, '0.0 GB'], [3.25 * G, '3.3 GB'], [9.94 * G, '9.9 GB'], [10 * G, '10 GB'], [250.6 * G, '251 GB'],
    [1024 * G, '1.0 TB'], [2.5 * 1024 * G, '2.5 TB'], [undefined, '0.0 GB']];
  for (const [bytes, want] of cases) assert.equal(fmtSize(bytes), want, String(bytes));
  assert.deepEqual(volumeTags({ system: true, low: true, suggested: true }), ['startup disk', 'nearly full', 'suggested']);
  assert.deepEqual(volumeTags({ system: false, low: false, suggested: false }), []);
  assert.equal(volumeFreeText({ free: 20 * G, total: 1024 * G }), '20 GB free of 1.0 TB');
});

test('the path field starts at the record, the suggested disk, the settings, or ~/Tamlix', () => {
  const volumes = [{ hqPath: '/a/Tamlix', suggested: false }, { hqPath: '/media/big/Tamlix', suggested: true }];
  const cases = [
    [{ recordRoot: '/r/HQ', hqExists: false, volumes, settingsRoot: '/s/HQ' }, '/r/HQ'],
    [{ recordRoot: null, hqExists: false, volumes, settingsRoot: '/s/HQ' }, '/media/big/Tamlix'],
    [{ recordRoot: null, hqExists: true, volumes, settingsRoot: '/s/HQ' }, '/s/HQ'],
    [{ recordRoot: '  ', hqExists: false, volumes: [], settingsRoot: '/s/HQ' }, '/s/HQ'],
    [{}, '~/Tamlix'],
  ];
  for (const [args, want] of cases) assert.equal(fieldStart(args), want, JSON.stringify(args));
});

test('seeding outcomes give the result line and her reaction', () => {
  const entry = (path) => ({ path, kind: 'file' });
  const create = { mode: 'create', path: '/h/T', created: [entry('.'), entry('Team')], leftAlone: [], failed: [] };
  const repair = { mode: 'repair', path: '/h/T', created: [entry('Log')], leftAlone: [entry('VIVIRO.md'), entry('Team')], failed: [] };
  const none = { mode: 'none', path: '/h/T', created: [], leftAlone: [], failed: [] };
  const broken = { mode: 'create', path: '/h/T', created: [entry('Team')], leftAlone: [], failed: [{ path: 'Log', kind: 'dir', reason: 'Permission denied' }, { path: 'TODO.md', kind: 'file', reason: 'No space' }] };
  assert.equal(seedResultLine(create), 'created 2 · left alone 0');
  assert.equal(seedResultLine(none), '');
  assert.equal(seedResultLine(broken), "created 1 · left alone 0 · couldn't write 2: Log (Permission denied) TODO.md (No space)");
  assert.equal(seedReaction(create), "done. it's yours.");
  assert.equal(seedReaction(repair), 'added what was missing: 1 new, 2 already there and left alone.');
  assert.equal(seedReaction(none), "that's already a whole HQ. I didn't touch a thing; it's yours as it is.");
  assert.equal(seedReaction(broken), "some of it didn't write. what did is still there; try again, or pick another folder.");
});

test('her lines follow the HQ path, the disks, a resume and whether HQ exists', () => {
  const home = chapterLines('home', { hqPath: '/h/Tamlix', volumeCount: 1 });
  assert.equal(home[1], 'I suggest `/h/Tamlix`.');
  assert.equal(chapterLines('home', { hqPath: '/h/Tamlix', volumeCount: 2 })[1], 'I suggest `/h/Tamlix`. another disk works too: pick it below.');
  assert.equal(chapterLines('home', { resumed: true })[0], RESUMED_LINE);
  assert.equal(chapterLines('tour', { hqExists: true })[0], "that's setup.");
  const noHq = chapterLines('tour', { hqExists: false, hqPath: '/h/T' });
  assert.equal(noHq[0], "that's setup, nearly.");
  assert.match(noHq[1], /there isn't one at `\/h\/T` yet/);
  assert.match(chapterLines('brain', { offersModels: true })[0], /any model you run or pay for/);
  assert.match(chapterLines('brain', {})[0], /\*\*Codex\*\* and \*\*Gemini\*\* work too/);
  for (const c of CHAPTERS) assert.ok(chapterLines(c.key, {}).length >= 2, c.key);
  assert.equal(plainLine("hey. I'm **dovrin**, at `~/T`."), "hey. I'm dovrin, at ~/T.");
});

test('reactions to picks', () => {
  assert.equal(personalityReaction('deadpan', 'Deadpan', 'x'), "good choice. it's the one I'd have picked.");
  assert.equal(personalityReaction('warm', 'Warm', 'so glad you are here.'), 'Warm. so glad you are here.');
  assert.equal(modeReaction('system'), "it'll follow your computer: dark when it goes dark, light when it doesn't.");
  assert.equal(modeReaction('dark'), 'dark it is.');
  const styles = [['pro', 'professional. solid, flat, fit for a screen share. very respectable.'],
    ['glass', 'glass. your desktop gets to be part of it.'],
    ['terminal', 'terminal. green on black, like the old days. i like it here.'],
    ['terminal-amber', 'terminal. amber on black, like the old days. i like it here.'],
    ['paper', 'paper. good.']];
  for (const [key, want] of styles) assert.equal(styleReaction(key, key === 'paper' ? 'Paper' : ''), want);
});

test('memory: reaction, record step and summary from the state', () => {
  const cases = [
    // state, readable, reaction, status, result, summary
    [{ enabled: false, setupAck: null }, true, "memory stays off. I'll be a goldfish. it's fine.", 'done', { enabled: false, acknowledged: false }, 'memory: off'],
    [{ enabled: true, setupAck: '2026-01-01T00:00:00Z' }, true, "noted. I'll keep the useful parts, and forget on request.", 'done', { enabled: true, acknowledged: true }, 'memory: on'],
    [{ enabled: true, setupAck: null }, true, '', 'skipped', { enabled: true, acknowledged: false }, 'memory: later (Settings → Memory)'],
    [null, false, '', 'skipped', {}, 'memory: later'],
  ];
  for (const [state, readable, reaction, status, result, summary] of cases) {
    assert.equal(memoryReaction(state), reaction);
    assert.deepEqual(memoryStep(state), { status, result });
    assert.equal(memorySummary(state, readable), summary);
  }
  assert.deepEqual(workStep(true), { status: 'done', result: { staged: true } });
  assert.deepEqual(workStep(false), { status: 'skipped', result: { staged: false } });
});

test('summaries', () => {
  assert.equal(helloSummary('Warm'), 'personality: warm');
  // Nothing was offered to pick from: the summary says the default stands.
  assert.equal(helloSummary('Deadpan', false), 'personality: deadpan, the default');
  assert.equal(themeSummary('terminal amber', 'dark'), 'theme: terminal amber · dark');
  assert.equal(homeSummary('/h/T'), 'HQ at /h/T');
  assert.equal(homeSummary(''), 'HQ: not set up yet');
  assert.equal(brainSummary('Codex'), 'brain: Codex signed in and answering');
  assert.equal(brainSummary(''), 'brain: later (Settings → Brains)');
  assert.equal(workSummary(true), 'your work: request waiting in her message box');
  assert.equal(workSummary(false), 'your work: skipped');
});

test('the hello outcome line, reflexes included', () => {
  const cases = [
    ['cancelled', null, "Stopped. Press Send when you're ready."],
    ['ok', 'reflex', 'That one I knew without asking Codex. Try another question.'],
    ['ok', null, ''],
    ['no-binary', null, 'Not installed yet. Press Install Viviro above (or follow the line under the row), then Send again.'],
    ['session-gone', null, 'Press Send again; it starts a fresh session.'],
    ['something-new', null, 'Press Send again.'],
  ];
  for (const [outcome, source, want] of cases) assert.equal(helloOutcomeLine(outcome, source, 'Codex'), want, outcome);
});

test('a provider is ready only when installed, able to answer and signed in', () => {
  // Rows in the sign-in snapshot's own shape: `installed`, `wired`, `auth`.
  const row = (provider, installed, wired, auth) => ({ provider, enabled: true, installed, wired, auth });
  const cases = [
    [null, 'checking', false],
    [{ installed: false }, 'missing', false],
    [row('viviro', false, true, 'unknown'), 'missing', false],
    [row('viviro', true, false, 'signed-in'), 'unwired', false],
    [row('viviro', true, true, 'signed-out'), 'signin', false],
    [row('viviro', true, true, 'unknown'), 'signin', false],
    [row('viviro', true, true, 'signed-in'), 'ready', true],
  ];
  for (const [p, key, ready] of cases) {
    const s = providerState(p);
    assert.equal(s.key, key, JSON.stringify(p));
    assert.equal(s.ready, ready, JSON.stringify(p));
  }
  assert.equal(providerState({ installed: true }, { needsModel: true }).text, 'pick its model above');
  const snap = { providers: [row('viviro', true, true, 'signed-out'), row('codex', true, true, 'signed-in'), row('gemini', false, true, 'unknown')] };
  assert.deepEqual(providerList(snap).map((p) => p.provider), ['viviro', 'codex', 'gemini']);
  assert.equal(otherReadyProvider(snap, 'viviro').provider, 'codex');
  assert.equal(otherReadyProvider(snap, 'codex'), null);
  assert.equal(otherReadyProvider({ providers: [row('gemini', true, true, 'signed-in')] }, 'viviro').provider, 'gemini');
});

test('a resumed walkthrough summarises the chapters before it from the record', () => {
  const ctx = { personalityLabel: 'Warm', style: 'pro', mode: 'light' };
  const view = {
    exists: true, completed: false, next: 'tour', hqRoot: '/h/T', provider: 'codex',
    steps: {
      S5: { status: 'done', result: { attempts: [] } },
      memory: { status: 'done', result: { enabled: false, acknowledged: false } },
      work: { status: 'skipped', result: { staged: false } },
    },
  };
  assert.deepEqual(resumedSummaries(view, 'tour', ctx), {
    hello: 'personality: warm', theme: 'theme: pro · light', home: 'HQ at /h/T',
    brain: 'brain: Codex signed in and answering', memory: 'memory: off', work: 'your work: skipped',
  });
  const early = resumedSummaries({ exists: true, hqRoot: null, steps: { S5: { status: 'failed' } } }, 'memory', ctx);
  assert.deepEqual(early, { hello: 'personality: warm', theme: 'theme: pro · light', home: 'done', brain: 'brain: later (Settings → Brains)' });
  const mem = (status, result) => resumedSummaries({ steps: { memory: { status, result } } }, 'work', ctx).memory;
  assert.equal(mem('done', { enabled: true, acknowledged: true }), 'memory: on');
  assert.equal(mem('skipped', { enabled: true, acknowledged: false }), 'memory: later (Settings → Memory)');
  assert.equal(mem('skipped', {}), 'memory: later');
  assert.deepEqual(resumedSummaries(view, 'hello', ctx), {});
});
