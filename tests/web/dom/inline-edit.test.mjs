// The row editor in a real page, with a stand-in screen whose handlers record
// what they were asked and answer as the test says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

// Draws one queue row and one Action Item the way a screen would, the editor
// in place of the words while it is open, and wires the editor.
async function setUp(page, { saveFails = null, afterFails = null, withRemove = true } = {}) {
  await page.evaluate(async ({ saveFails, afterFails, withRemove }) => {
    const ed = await import('/inline-edit.js');
    window.ed = ed;
    window.log = [];
    window.words = { q: 'tidy the  build log', a: 'call the printer' };
    const toast = document.createElement('div');
    toast.id = 'toast';
    document.body.append(toast);
    const root = document.createElement('ul');
    root.id = 'root';
    document.body.append(root);
    const qKey = ed.queueEditKey({ text: window.words.q, added: '2026-01-02' });
    window.draw = () => {
      const qs = ed.editingFor('queue', qKey);
      const as = ed.editingFor('action', 'ai-1');
      const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
      root.innerHTML =
        `<li class="qrow">${qs ? ed.editorBlockHTML(qs) : `<div class="ask-text" data-edit-target>${esc(window.words.q)}</div>`}`
        + ed.editButtonHTML({ kind: 'queue', key: qKey, text: window.words.q, added: '2026-01-02', deletable: true, askable: true })
        + `</li><li class="action-item">${as ? ed.editorBlockHTML(as) : `<span class="ai-lead" data-edit-target>${esc(window.words.a)}</span>`}`
        + ed.editButtonHTML({ kind: 'action', key: 'ai-1', text: window.words.a, deletable: true, due: '2026-05-01' })
        + `</li><li class="qrow"><div class="ask-text" data-edit-target>in flight</div>`
        + ed.editButtonHTML({ kind: 'queue', key: 'x', text: 'in flight', blocked: ed.IN_FLIGHT_MESSAGE })
        + '</li>';
    };
    window.draw();
    const record = (name) => async (state, ...rest) => {
      window.log.push([name, state.kind, state.key, ...rest]);
      if (name === 'save' && saveFails) throw saveFails;
    };
    ed.wireInlineEdit(root, {
      queue: {
        save: record('save'),
        remove: withRemove ? record('remove') : undefined,
        ask: (state, words) => window.log.push(['ask', state.kind, words]),
        after: async () => {
          window.log.push(['after']);
          if (afterFails) throw afterFails;
          window.draw();
        },
      },
      action: {
        save: record('save'),
        setDue: record('setDue'),
        remove: record('remove'),
        after: async () => { window.log.push(['after']); window.draw(); },
      },
    });
  }, { saveFails, afterFails, withRemove });
}

const log = (page) => page.evaluate(() => window.log);
const onScreen = (page) => page.evaluate(() => window.ed.editorOnScreen());

test('opening, saving changed words, and a no-op save of white space', async () => {
  await withPage({}, async (page, bridge) => {
    await setUp(page);
    assert.equal(await onScreen(page), false);
    await page.click('.qrow .qedit');
    assert.equal(await onScreen(page), true);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'inline-edit-text');
    assert.equal(await page.evaluate(() => document.activeElement.selectionStart), 'tidy the  build log'.length);
    // Only white space differs: nothing is written and the row comes back.
    await page.fill('.inline-edit-text', ' tidy the build   log ');
    await page.keyboard.press('Enter');
    assert.deepEqual(await log(page), []);
    assert.equal(await onScreen(page), false);
    assert.equal(await page.textContent('.qrow .ask-text'), 'tidy the  build log');
    // A real change is saved squashed, then the list is read again.
    await page.click('.qrow .qedit');
    await page.fill('.inline-edit-text', 'tidy the\nbuild log today');
    await page.click('form.inline-edit button[type="submit"]');
    await page.waitForFunction(() => window.log.length === 2);
    assert.deepEqual(await log(page), [['save', 'queue', 'tidy the  build log\u00002026-01-02', 'tidy the build log today'], ['after']]);
    assert.equal(await onScreen(page), false);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('empty words and a refused save keep the editor open with what was typed', async () => {
  await withPage({}, async (page) => {
    await setUp(page, { saveFails: 'QUEUE.md changed under you' });
    await page.click('.qrow .qedit');
    await page.fill('.inline-edit-text', '   ');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('.inline-edit-error'), "The words can't be empty. Type something, or cancel to keep what was there.");
    assert.deepEqual(await log(page), []);
    await page.fill('.inline-edit-text', 'new words');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.inline-edit-error:has-text("Not saved")');
    assert.equal(await page.textContent('.inline-edit-error'), 'Not saved: QUEUE.md changed under you');
    assert.equal(await page.inputValue('.inline-edit-text'), 'new words');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'inline-edit-text');
    await page.keyboard.press('Escape');
    assert.equal(await onScreen(page), false);
    assert.equal(await page.textContent('.qrow .ask-text'), 'tidy the  build log');
  });
});

test('only the day changed: setDue alone, and clearing it sends null', async () => {
  await withPage({}, async (page) => {
    await setUp(page);
    await page.click('.action-item .qedit');
    assert.ok(await page.$('.action-item span.ai-lead.ai-editing.inline-edit-block'));
    await page.fill('input[data-edit-day]', '');
    await page.click('form.inline-edit button[type="submit"]');
    await page.waitForFunction(() => window.log.length === 2);
    assert.deepEqual(await log(page), [['setDue', 'action', 'ai-1', null], ['after']]);
  });
});

test('delete asks first, a stray Enter keeps the row, yes removes it', async () => {
  await withPage({}, async (page) => {
    await setUp(page);
    await page.click('.qrow .qedit');
    await page.click('[data-edit-remove]');
    assert.deepEqual(await log(page), []);
    assert.equal(await page.textContent('.inline-edit-question'), 'delete this from the queue for good?');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'keep it');
    await page.keyboard.press('Enter');
    assert.ok(await page.$('form.inline-edit button[type="submit"]'), 'back to the normal form');
    assert.deepEqual(await log(page), []);
    await page.click('[data-edit-remove]');
    await page.click('[data-edit-yes]');
    await page.waitForFunction(() => window.log.length === 2);
    assert.deepEqual((await log(page)).map((e) => e[0]), ['remove', 'after']);
    assert.equal(await onScreen(page), false);
  });
});

test('a screen without a remove handler says so in the editor', async () => {
  await withPage({}, async (page) => {
    await setUp(page, { withRemove: false });
    await page.click('.qrow .qedit');
    await page.click('[data-edit-remove]');
    await page.click('[data-edit-yes]');
    assert.equal(await page.textContent('.inline-edit-error'), "This screen can't delete that row. Reload and try again.");
  });
});

test('a blocked button only shows its reason', async () => {
  await withPage({}, async (page) => {
    await setUp(page);
    await page.click('.qedit[data-edit-blocked]', { force: true }); // marked disabled for assistive technology only
    assert.equal(await onScreen(page), false);
    assert.match(await page.textContent('#toast'), /^In flight: a team is working on this right now/);
  });
});

test('a repaint while editing keeps the draft, the focus and the caret', async () => {
  await withPage({}, async (page) => {
    await setUp(page);
    await page.click('.qrow .qedit');
    await page.fill('.inline-edit-text', 'half typed words');
    await page.evaluate(() => document.activeElement.setSelectionRange(4, 4));
    await page.evaluate(() => window.ed.keepEditorFocus(() => window.draw()));
    assert.equal(await page.inputValue('.inline-edit-text'), 'half typed words');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.className, document.activeElement.selectionStart]), ['inline-edit-text', 4]);
  });
});

test('ask Dovrin hands over the typed words and closes the editor', async () => {
  await withPage({}, async (page) => {
    await setUp(page);
    await page.click('.qrow .qedit');
    await page.fill('.inline-edit-text', '  what  about this ');
    await page.click('[data-edit-ask]');
    assert.deepEqual(await log(page), [['ask', 'queue', 'what about this']]);
    assert.equal(await onScreen(page), false);
  });
});

test('a failed re-read after a save is a toast, and no dead editor stays', async () => {
  await withPage({}, async (page) => {
    await setUp(page, { afterFails: 'read_queue failed' });
    await page.click('.qrow .qedit');
    await page.fill('.inline-edit-text', 'changed');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.log.length === 2);
    assert.equal(await page.textContent('#toast'), 'Saved, but the list did not refresh: read_queue failed');
    assert.equal(await onScreen(page), false);
  });
});

test('a request box counts as an editor while it holds text or focus, on the Queue page and on a project page', async () => {
  await withPage({}, async (page) => {
    const out = await page.evaluate(async () => {
      const ed = await import('/inline-edit.js');
      const seen = {};
      for (const [name, markup] of [
        ['queue page', '<div id="view"><form id="queueNewRequest" class="queue-composer" data-queue-composer><textarea class="queue-composer-text"></textarea></form></div>'],
        ['project', '<div id="view"><form class="queue-composer" data-queue-composer data-project="shed"><textarea class="queue-composer-text"></textarea></form></div>'],
      ]) {
        document.body.innerHTML = `${markup}<button id="b">b</button>`;
        const box = document.querySelector('.queue-composer-text');
        const idle = ed.editorOnScreen();
        box.focus();
        const focused = ed.editorOnScreen();
        document.getElementById('b').focus();
        box.value = 'draft';
        seen[name] = { idle, focused, holding: ed.editorOnScreen() };
      }
      return seen;
    });
    const each = { idle: false, focused: true, holding: true };
    assert.deepEqual(out, { 'queue page': each, project: each });
  });
});
