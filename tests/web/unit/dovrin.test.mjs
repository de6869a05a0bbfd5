// The pure parts of her page and the modules around it: following a turn
// from its events, what of a streaming reply shows, the step strip, the held
// list's markup, the composer's message and limits, merging a fresh read,
// the "new" rule's place, her faces, the brain choices and personalities.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const {
  applyTurnEvent, visibleReply, takeTurnEvent, runningTurn, turnById, liveTurns,
} = await import('../../../web/follow.js');
const { holdsHTML, cleanHolds } = await import('../../../web/holds.js');
const {
  composeMessage, keptWhole, utf8Bytes, tooLongSentence, isTextFile, hasDraft, mergeNewest, newRuleIndex, lineHTML,
  liveLineHTML, sizeWords, MAX_TEXT_BYTES,
} = await import('../../../web/screens/dovrin.js');
const { FACE_STATES, faceSVG, faceState, portraitStaticHTML } = await import('../../../web/portrait-static.js');
const { faceFor } = await import('../../../web/presence.js');
const { ledgerChipHTML, passagesHTML } = await import('../../../web/turn-ledger.js');
const {
  PRESETS, choiceValue, brainSelectHTML, setBrainsOffered, offersModels, brainLabel, workerModelsHTML,
} = await import('../../../web/brain-choices.js');
const { pickRows } = await import('../../../web/brain-pick.js');
const {
  PERSONALITIES, personalityLabel, personalitySample, personalityPickerHTML,
} = await import('../../../web/personalities.js');
const { askIdOfRoute, inThread, askHeadHTML } = await import('../../../web/ask-thread.js');

const EVIL = '<img src=x onerror=alert(1)>';

test('a turn is followed from its start through its pieces and steps to its end', () => {
  const events = [
    ['turn-started', { turn_id: 4, text: 'hi', brain: 'viviro', at: 10, hold_id: 'h-1-1' }],
    ['turn-predicted', { turn_id: 4, speed: 'conversation', basis: 'x' }],
    ['turn-delta', { turn_id: 4, seq: 0, text: 'He' }],
    ['turn-activity', { turn_id: 4, seq: 1, kind: 'tool', name: 'Read', icon: 'read', words: 'Reading plan.md' }],
    ['turn-activity', { turn_id: 4, seq: 2, kind: 'note', name: 'crossed', icon: '', words: '' }],
    ['turn-delta', { turn_id: 4, seq: 3, text: 'llo' }],
  ];
  let t;
  for (const [name, p] of events) t = applyTurnEvent(t, name, p);
  assert.equal(t.text, 'Hello');
  assert.equal(t.holdId, 'h-1-1');
  assert.equal(t.speed, 'conversation');
  assert.deepEqual(t.steps, [{ icon: 'read', words: 'Reading plan.md' }]);
  assert.equal(t.running, true);
  t = applyTurnEvent(t, 'turn-ended', { turn_id: 4, outcome: 'ok', text: 'Hello there.', source: 'viviro', detail: null });
  assert.equal(t.running, false);
  assert.equal(t.text, 'Hello there.');
  assert.deepEqual(t.ended, { outcome: 'ok', source: 'viviro', detail: '' });
  // A page opened mid-turn hears pieces of a turn it never saw start.
  const late = applyTurnEvent(undefined, 'turn-delta', { turn_id: 9, text: 'on it' });
  assert.equal(late.turnId, 9);
  assert.equal(late.running, true);
});

test('the follower keeps a quick answer beside the running turn apart from it', () => {
  takeTurnEvent('turn-started', { turn_id: 30, text: 'long job' });
  takeTurnEvent('turn-started', { turn_id: 31, text: 'quick one' });
  takeTurnEvent('turn-delta', { turn_id: 30, text: 'working' });
  takeTurnEvent('turn-ended', { turn_id: 31, outcome: 'ok', text: 'four' });
  assert.equal(runningTurn().turnId, 30);
  assert.equal(turnById(30).text, 'working');
  assert.equal(turnById(31).running, false);
  takeTurnEvent('turn-delta', { text: 'no id' });
  assert.equal(liveTurns().length, 2);
});

test('her action block and card blocks never show while her reply streams', () => {
  const cases = [
    ['plain text', 'plain text'],
    ['done.\n<dovrin-actions>{"todo":[]}</dovrin-actions>', 'done.\n'],
    ['done. <dovrin-act', 'done. '],
    ['done. <', 'done. '],
    ['a < b', 'a < b'],
    ['look:\n```card weather\n{"t":1}\n```\nafter', 'look:\nafter'],
    ['look:\n```card weather\n{"t":', 'look:'],
    ['```js\ncode\n```', '```js\ncode\n```'],
  ];
  for (const [text, shown] of cases) assert.equal(visibleReply(text), shown, JSON.stringify(text));
});

test('held messages are listed in order, as text, with their controls', () => {
  assert.equal(holdsHTML([]), '');
  const list = [{ id: 'h-1-1', text: EVIL, ts: 1 }, { id: 'h-1-2', text: 'b', ts: 2, ask_id: 'q-1' }, { id: 3, text: 'bad' }];
  assert.equal(cleanHolds(list).length, 2);
  const html = holdsHTML(list);
  assert.ok(!html.includes('<img'));
  assert.match(html, /2 messages wait/);
  assert.match(html, /hold-place dimmer">next<[^]*then 2/);
  const editing = holdsHTML(list, { editing: 'h-1-2', draft: `x ${EVIL}`, errors: { 'h-1-2': 'too late' } });
  assert.match(editing, /<textarea class="hold-edit"[^>]*>x &lt;img/);
  assert.match(editing, /role="alert">too late</);
});

test('the message carries his words and each text file under a fence longer than its own', () => {
  assert.equal(composeMessage('hi', []), 'hi');
  assert.equal(composeMessage('', [{ name: 'a.txt', size: 3, text: 'abc' }]), 'attached file: a.txt (3 B)\n```\nabc\n```');
  assert.equal(composeMessage('see', [{ name: 'b.md', size: 2048, text: '````x' }]), 'see\n\nattached file: b.md (2.0 KB)\n`````\n````x\n`````');
  const line = 'attached picture: a.png (1 KB) at /d/uploads/2026-01-31/0a1b2c3d-a.png';
  assert.equal(composeMessage('look', [{ name: 'a.png', size: 10, line }, { name: 'b.txt', size: 1, text: 'b' }]),
    `look\n\n${line}\n\nattached file: b.txt (1 B)\n\`\`\`\nb\n\`\`\``);
  assert.equal(composeMessage('', [{ name: 'a.png', size: 10, line }]), line);
  assert.deepEqual(['a.PNG', 'scan.pdf', 'IMG_1.heic', 'notes.txt', '.png', 'x'].map((n) => keptWhole(n, '')),
    [true, true, true, false, false, false]);
  assert.equal(keptWhole('photo', 'image/jpeg'), true);
  assert.equal(keptWhole('doc', 'application/pdf; x=1'), true);
  assert.equal(keptWhole('notes', 'text/plain'), false);
  assert.equal(hasDraft('  ', []), false);
  assert.equal(hasDraft('', [{ name: 'a' }]), true);
  assert.equal(isTextFile('plain'), true);
  assert.equal(isTextFile('a\u0000b'), false);
  assert.equal(isTextFile('bad \uFFFD byte'), false);
  assert.equal(utf8Bytes('é'.repeat(16384)), MAX_TEXT_BYTES);
  assert.match(tooLongSentence(40000), /^that message is 40000 bytes; she takes at most 32768/);
  assert.deepEqual([sizeWords(10), sizeWords(20480), sizeWords(3 * 1024 * 1024)], ['10 B', '20 KB', '3.0 MB']);
});

test('a fresh read of the newest lines keeps the older lines the page already holds', () => {
  const t = (i) => ({ id: `t${i}`, role: 'owner', text: '', ts: i });
  const held = [0, 1, 2, 3, 4, 5].map(t);
  assert.deepEqual(mergeNewest(held, [t(3), t(4), t(5), t(6)], 4).lines.map((x) => x.id), ['t0', 't1', 't2', 't3', 't4', 't5', 't6']);
  assert.equal(mergeNewest(held, [t(3), t(4), t(5), t(6)], 4).whole, null);
  assert.deepEqual(mergeNewest([], [t(1)], 80), { lines: [t(1)], whole: true });
  assert.equal(mergeNewest(held, [t(9), t(10)], 2).whole, null);
  assert.deepEqual(mergeNewest(held, [t(9), t(10)], 2).lines.map((x) => x.id), ['t9', 't10']);
});

test('the "new" rule goes over the first unread message, by id, else by its time', () => {
  const lines = [
    { id: 'a', role: 'owner', ts: 5 }, { id: 'b', role: 'dovrin', ts: 6 }, { id: 'c', role: 'dovrin', ts: 9 },
  ];
  assert.equal(newRuleIndex(lines, { count: 1, from: { id: 'c', ts: 1 } }), 2);
  assert.equal(newRuleIndex(lines, { count: 2, from: { id: 'gone', ts: 6 } }), 1);
  assert.equal(newRuleIndex(lines, { count: 2, from: { id: 'gone', ts: 99 } }), -1);
  assert.equal(newRuleIndex(lines, null), -1);
});

test('every line reaches the page as text, and her links go only to http, https and mailto', () => {
  const owner = lineHTML({ id: 'x" onclick="y', role: 'owner', text: `**not bold** ${EVIL}`, ts: 1797500000 });
  assert.ok(!owner.includes('<img') && !owner.includes('<b>'));
  assert.match(owner, /data-id="x&quot; onclick=&quot;y"/);
  const hers = lineHTML({ id: 'h', role: 'dovrin', text: '[ok](https://a.b) [mail](mailto:x@y.z) [no](file:///etc/passwd) [js](javascript:void(0))', turn_id: 3 });
  assert.deepEqual([...hers.matchAll(/href="([^"]*)"/g)].map((m) => m[1]), ['https://a.b', 'mailto:x@y.z']);
  assert.match(hers, /no \(file:\/\/\/etc\/passwd\)/);
  assert.match(hers, /data-turn="3"/);
  const system = lineHTML({ id: 's', role: 'weird', text: EVIL });
  assert.match(system, /turn-system/);
  assert.ok(!system.includes('<img'));
  const live = liveLineHTML({ turnId: 5, running: true, text: `x ${EVIL}<dovrin-actions>`, steps: [] });
  assert.ok(!live.includes('<img') && !live.includes('dovrin-actions'));
});

test('every face is a drawing, hidden from assistive technology unless named', () => {
  for (const state of FACE_STATES) {
    const svg = faceSVG(state);
    assert.match(svg, new RegExp(`^<svg class="face face-${state}" data-face="${state}"`));
    assert.match(svg, /aria-hidden="true"/);
  }
  assert.equal(faceState('nope'), 'idle');
  assert.match(faceSVG('sad', { label: `Dovrin ${EVIL}` }), /role="img" aria-label="Dovrin &lt;img/);
  assert.match(portraitStaticHTML('talking'), /data-face="talking"/);
  assert.ok(!portraitStaticHTML('idle').includes('<video'));
});

test('her shared face follows the brains running out and HQ\'s working teams', () => {
  const running = { teams: { Web: { state: 'running' }, Ops: { state: 'idle' } } };
  assert.equal(faceFor(running, '## 2026 CREDITS EXHAUSTED on model=x'), 'sad');
  assert.equal(faceFor(running, 'profile eco'), 'thinking2');
  assert.equal(faceFor({ teams: { Ops: { state: 'idle' } } }, ''), 'idle');
  assert.equal(faceFor(null, null), 'idle');
});

test('the memory chip counts a line\'s passages and shows them as text', () => {
  assert.equal(ledgerChipHTML({ id: 'o', role: 'owner', ledger: [{ id: 1 }] }), '');
  assert.equal(ledgerChipHTML({ id: 'h', role: 'dovrin' }), '');
  assert.match(ledgerChipHTML({ id: 'h', role: 'dovrin', ledger: [{ id: 1 }, { id: 2 }] }), /drew on 2 passages from memory/);
  const html = passagesHTML([{ id: 1, kind: 'note', source: EVIL, snippet: EVIL }, { id: 2, redacted: true, snippet: 'secret' }], { armed: 1, preview: EVIL });
  assert.ok(!html.includes('<img'));
  assert.match(html, /data-ledger-confirm="1"/);
  assert.match(html, /data-ledger-forget="2"/);
  assert.match(html, /\(kept out of view\)/);
  assert.ok(!html.includes('secret'));
});

test('the brain select offers the agents, and the models only where this copy offers them', () => {
  assert.equal(PRESETS.length, 12);
  assert.deepEqual([PRESETS[0].id, PRESETS[11].id], ['ollama', 'custom']);
  assert.equal(offersModels(), false);
  assert.doesNotMatch(brainSelectHTML({ brain: 'codex' }, 'b'), /local:/);
  assert.match(brainSelectHTML({ brain: 'codex' }, 'b'), /<option value="codex" selected>Codex<\/option>/);
  setBrainsOffered(['viviro', 'codex', 'gemini', 'local', 'remote']);
  assert.equal(offersModels(), true);
  const html = brainSelectHTML({ brain: 'local', brain_endpoint: { preset: 'lmstudio', base_url: 'x', model: 'q' } }, 'b');
  assert.match(html, /<option value="local:lmstudio" selected>/);
  assert.match(html, /<optgroup label="Online services">[^]*value="remote:custom"/);
  const cases = [
    [{ brain: '' }, 'viviro'], [{ brain: 'gemini' }, 'gemini'], [{ brain: 'vorazo' }, 'viviro'],
    [{ brain: 'remote', brain_endpoint: { preset: 'openai' } }, 'remote:openai'],
    [{ brain: 'remote', brain_endpoint: { preset: 'ollama' } }, 'remote:custom'],
    [{ brain: 'local' }, 'local:ollama'], [null, 'viviro'],
  ];
  for (const [settings, value] of cases) assert.equal(choiceValue(settings), value, JSON.stringify(settings));
  assert.equal(brainLabel({ brain: 'remote', brain_endpoint: { preset: 'openai', model: 'gpt-5' } }), 'OpenAI (gpt-5)');
  assert.deepEqual(pickRows({ brain: 'codex', brain_endpoint: { preset: 'ollama', model: 'qwen3' } }).map((r) => [r.brain, r.on]),
    [['viviro', false], ['codex', true], ['gemini', false], ['local', false]]);
  setBrainsOffered('not a list');
  assert.equal(offersModels(), true);
  setBrainsOffered(['viviro', 'codex', 'gemini']);
});

test('the workers\' models show each level\'s choice with the default first', () => {
  const profile = {
    brain_note: { brain: 'local', line: `Dovrin runs on q ${EVIL}` },
    viviro: {
      levels: {
        balanced: { model: 'viviro-sonnet-5', name: 'Sonnet 5', effort: 'medium', default_model: 'viviro-sonnet-5', default_name: 'Sonnet 5', picked: false },
        max: { model: 'viviro-opus-5-5', name: 'Opus 5.5', effort: 'high', default_model: 'viviro-opus-5', default_name: 'Opus 5', picked: true },
      },
      models: [{ id: 'viviro-opus-5-5', name: 'Opus 5.5' }, { id: 'viviro-sonnet-5', name: 'Sonnet 5' }],
      catalog: true,
    },
    codex: { levels: {}, models: [], catalog: false },
  };
  const html = workerModelsHTML(profile, 'viviro');
  assert.ok(!html.includes('<img'));
  assert.match(html, /data-worker-level="max"[^]*<option value="">Opus 5 \(default\)<\/option><option value="viviro-opus-5-5" selected>/);
  assert.doesNotMatch(html, /data-worker-level="eco"/);
  assert.equal(workerModelsHTML(profile, 'codex'), `<p class="hint">Dovrin runs on q &lt;img src=x onerror=alert(1)&gt;</p>`);
});

test('her personalities: five, Deadpan first and for anything unknown', () => {
  assert.deepEqual(PERSONALITIES.map((p) => p.key), ['deadpan', 'professional', 'upbeat', 'warm', 'brief']);
  assert.deepEqual(PERSONALITIES.map((p) => p.label), ['Deadpan', 'Professional', 'Positive', 'Warm', 'Straight']);
  assert.equal(personalityLabel('nope'), 'Deadpan');
  assert.equal(personalityLabel(' warm '), 'Warm');
  assert.equal(personalitySample('brief'), 'Build passed. Release next.');
  const html = personalityPickerHTML('upbeat');
  assert.equal((html.match(/type="radio"/g) || []).length, 5);
  assert.match(html, /value="upbeat" checked/);
  assert.equal((html.match(/ checked/g) || []).length, 1);
});

test('a decision\'s address names its thread; anything else is the whole conversation', () => {
  assert.equal(askIdOfRoute('#/dovrin/ask/q-20261217T010000Z'), 'q-20261217T010000Z');
  assert.equal(askIdOfRoute('#/dovrin/ask/has%20space'), null);
  assert.equal(askIdOfRoute('#/dovrin/ask/' + 'x'.repeat(161)), null);
  assert.equal(askIdOfRoute('#/dovrin'), null);
  assert.equal(askIdOfRoute('#/queue/ask/q-1'), null);
  assert.equal(inThread({ ask_id: 'q-1' }, 'q-1'), true);
  assert.equal(inThread({}, 'q-1'), false);
  assert.match(askHeadHTML('q-1', null), /no longer open/);
  const head = askHeadHTML('q-1', { id: 'q-1', text: `Ship it? Why it matters: ${EVIL} Recommend: yes`, state: 'open', team: EVIL });
  assert.ok(!head.includes('<img'));
  assert.match(head, /ask-question">Ship it\?</);
  assert.match(head, /recommend:<\/span> yes/);
});
