// The agents' page script typing and pressing keys in a real page: a plain
// field written at once, a password field refused, a list's option by its
// words, a rich box given a paste or typed line by line, a field found by
// its words, and keys that do what the browser would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withPage } from './harness.mjs';

const SCRIPT = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'resources',
  'page-scripts', 'browser-agent.js'), 'utf8');

const FORM = `<form id="f"><label>Email <input name="email" value="a"></label>
  <label>Secret <input type="password" name="pw"></label>
  <label>Answer <select name="answer"><option>Yes, please</option><option value="y">yes</option></select></label>
  <label>Note <textarea name="note"></textarea></label>
  <input name="city" placeholder="Town">
  <input name="town-2" aria-label="Second town"></form>
  <div id="rich" contenteditable="true" aria-label="Rich"></div>
  <div id="taker" contenteditable="true" aria-label="Taker"></div>
  <button id="b1">one</button><button id="b2">two</button>`;

async function load(page) {
  await page.evaluate(({ html, src }) => {
    document.body.innerHTML = html;
    // eslint-disable-next-line no-eval
    window.agent = (cmd) => JSON.parse((0, eval)(src)(cmd));
    window.submits = 0;
    document.getElementById('f').addEventListener('submit', (e) => { e.preventDefault(); window.submits += 1; });
    // An editor that keeps its own copy: it takes a paste itself.
    document.getElementById('taker').addEventListener('paste', (e) => {
      e.preventDefault();
      e.target.textContent = e.clipboardData.getData('text/plain');
    });
  }, { html: FORM, src: SCRIPT });
}
const agent = (page, cmd) => page.evaluate((c) => window.agent(c), cmd);
const ref = async (page, words) => (await agent(page, { op: 'field', text: words })).ref;

test('fields by their words; a plain field is written at once, a password never', async () => {
  await withPage({ csp: false }, async (page) => {
    await load(page);
    assert.deepEqual(await agent(page, { op: 'field', text: '  ' }), { ok: false, error: 'field needs the words on it' });
    assert.deepEqual(await agent(page, { op: 'field', text: 'Harbour' }),
      { ok: false, error: 'no field labelled \u201cHarbour\u201d is showing on the page' });
    // The placeholder's exact words beat a name that only holds them.
    const town = await agent(page, { op: 'field', text: 'town' });
    assert.equal(town.matches, 1);
    assert.equal(town.label, 'Town');
    const partial = await agent(page, { op: 'field', text: 'tow', nth: 9 });
    assert.equal(partial.matches, 2);
    assert.equal(partial.label, 'Second town');  // nth is capped at the last

    const email = await ref(page, 'Email');
    assert.deepEqual(await agent(page, { op: 'caret', ref: email, replace: false }), { ok: true, rich: false });
    const typed = await agent(page, { op: 'type', ref: email, text: 'b', replace: false });
    assert.equal(typed.how, 'typed');
    assert.equal(typed.value, 'ab');
    assert.equal((await agent(page, { op: 'type', ref: email, text: 'c', replace: true })).value, 'c');

    const pw = await ref(page, 'Secret');
    const refusal = { ok: false, error: 'that is a password field; she never types passwords, he does' };
    assert.deepEqual(await agent(page, { op: 'caret', ref: pw }), refusal);
    assert.deepEqual(await agent(page, { op: 'type', ref: pw, text: 'x' }), refusal);
    assert.equal(await page.inputValue('input[name=pw]'), '');

    const answer = await ref(page, 'Answer');
    assert.equal((await agent(page, { op: 'type', ref: answer, text: ' Yes ' })).value, 'yes');
    assert.equal((await agent(page, { op: 'type', ref: answer, text: 'please' })).value, 'Yes, please');
    assert.deepEqual(await agent(page, { op: 'type', ref: answer, text: 'maybe' }),
      { ok: false, error: 'no option like \u201cmaybe\u201d' });
  });
});

test('a rich box takes a paste it claims, or is typed line by line', async () => {
  await withPage({ csp: false }, async (page) => {
    await load(page);
    const taker = await ref(page, 'Taker');
    const caret = await agent(page, { op: 'caret', ref: taker, replace: false });
    assert.deepEqual(caret, { ok: true, rich: true, value: '', n: 0 });
    const pasted = await agent(page, { op: 'type', ref: taker, text: 'one\ntwo', replace: false, placed: true });
    assert.equal(pasted.how, 'paste');
    assert.deepEqual(await agent(page, { op: 'value', ref: taker }), { ok: true, value: 'one two', n: 7 });

    const rich = await ref(page, 'Rich');
    const typed = await agent(page, { op: 'type', ref: rich, text: 'a\nb\nc', replace: false });
    assert.equal(typed.how, 'typed');
    assert.equal(await page.evaluate(() => document.getElementById('rich').innerText.split('\n').filter(Boolean).join('|')),
      'a|b|c');
    // Asked to type, it skips the paste even where the page would take one.
    const again = await agent(page, { op: 'type', ref: taker, text: 'x', replace: true, placed: true, how: 'typed' });
    assert.equal(again.how, 'typed');
    assert.equal(await page.textContent('#taker'), 'x');
  });
});

test('keys do what the browser would, unless the page took them', async () => {
  await withPage({ csp: false }, async (page) => {
    await load(page);
    const email = await ref(page, 'Email');
    assert.deepEqual(await agent(page, { op: 'press', key: 'Delete', mods: {}, ref: email }),
      { ok: false, error: 'key Delete is not one she can press' });
    await page.evaluate(() => {
      window.codes = [];
      document.addEventListener('keydown', (e) => window.codes.push(`${e.type}:${e.key}:${e.code}:${e.keyCode}`), true);
      document.addEventListener('keypress', (e) => window.codes.push(`${e.type}:${e.key}:${e.keyCode}`), true);
    });
    assert.deepEqual(await agent(page, { op: 'press', key: 'Enter', mods: {}, ref: email }), { ok: true });
    assert.equal(await page.evaluate(() => window.submits), 1);
    assert.deepEqual(await page.evaluate(() => window.codes), ['keydown:Enter:Enter:13', 'keypress:Enter:13']);
    // In a text area Enter only sends the events; a page that takes keydown keeps the form.
    await agent(page, { op: 'press', key: 'Enter', mods: {}, ref: await ref(page, 'Note') });
    await page.evaluate(() => document.querySelector('input[name=email]').addEventListener('keydown', (e) => e.preventDefault()));
    await agent(page, { op: 'press', key: 'Enter', mods: {}, ref: email });
    assert.equal(await page.evaluate(() => window.submits), 1);

    await agent(page, { op: 'press', key: ' ', mods: {}, ref: email });
    assert.equal(await page.evaluate(() => window.codes.at(-1)), 'keydown: :Space:32');
    // Tab moves the focus on, Shift-Tab back; at the first control it stays.
    await page.focus('#b1');
    await agent(page, { op: 'press', key: 'Tab', mods: {} });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'b2');
    await agent(page, { op: 'press', key: 'Tab', mods: { shift: true } });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'b1');
    await page.focus('input[name=email]');
    await agent(page, { op: 'press', key: 'Tab', mods: { shift: true } });
    assert.equal(await page.evaluate(() => document.activeElement.name), 'email');
    // Backspace deletes in a field.
    const note = await ref(page, 'Note');
    await agent(page, { op: 'type', ref: note, text: 'abc', replace: true });
    await agent(page, { op: 'press', key: 'Backspace', mods: {}, ref: note });
    assert.equal(await page.inputValue('textarea[name=note]'), 'ab');
  });
});
