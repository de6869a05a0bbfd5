// The Routines page in a real page with stand-in commands: its cards, the
// switch that keeps or clears a time, and the sidebar's count.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mountScreen, toastSays } from './harness.mjs';

const review = { app: 'tamlix', app_name: 'Tamlix', id: 'review', title: 'Morning Review', does: 'card', card: 'morning', at: null, days: null };
const walk = { app: 'steps', app_name: 'Steps', id: 'walk', title: 'Evening walk', does: 'open', path: 'app/walk.html', at: '19:30', days: 'weekdays' };

const mount = (page) => mountScreen(page, '/screens/routines.js', 'viewRoutines');

test('each routine is a card with its time, and the switch keeps or clears it', async () => {
  const commands = {
    apps_routines: '() => window.__rows || ' + JSON.stringify([review, walk]),
    apps_routine_set: `(a) => { window.__rows = [{ ...${JSON.stringify(review)}, at: a.at, days: a.days }, ${JSON.stringify(walk)}];
                        return window.__rows[0]; }`,
    apps_routine_clear: `(a) => { window.__rows = [${JSON.stringify(review)}, { ...${JSON.stringify(walk)}, at: null, days: null }];
                          return null; }`,
  };
  await withPage({ commands }, async (page, bridge) => {
    await page.evaluate(() => document.addEventListener('tamlix-routines-changed', (e) => { window.__changed = e.detail; }));
    await mount(page);
    await page.waitForSelector('[data-routine="steps/walk"]');
    assert.equal(await page.textContent('[data-routine="steps/walk"] .routine-when'), 'weekdays at 7:30 PM');
    assert.equal(await page.textContent('[data-routine="tamlix/review"] .routine-when'), 'Off');
    // Tamlix's own routine carries the application icon, loaded under the page's policy; an app's does not.
    await page.waitForFunction(() => document.querySelector('[data-routine="tamlix/review"] .routine-icon')?.naturalWidth > 0);
    assert.equal(await page.evaluate(() => document.querySelector('[data-routine="tamlix/review"] .routine-icon').naturalWidth), 512);
    assert.equal(await page.locator('[data-routine="steps/walk"] .routine-icon').count(), 0);
    // A new time of a routine that is off keeps nothing until its switch goes on.
    await page.fill('[data-routine="tamlix/review"] .routine-at', '07:05');
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'apps_routine_set'));
    await page.check('[data-routine="tamlix/review"] .routine-switch');
    await toastSays(page, 'Morning Review: every day at 7:05 AM');
    const set = (await bridge.calls()).find((c) => c.cmd === 'apps_routine_set');
    assert.deepEqual(set.args, { id: 'tamlix', routine: 'review', at: '07:05', days: 'daily' });
    await page.waitForFunction(() => document.querySelector('[data-routine="tamlix/review"] .routine-when')?.textContent === 'every day at 7:05 AM');
    assert.deepEqual(await page.evaluate(() => window.__changed), { app: 'tamlix', routine: 'review' });
    await page.uncheck('[data-routine="steps/walk"] .routine-switch');
    await toastSays(page, 'Stopped.');
    assert.deepEqual((await bridge.calls()).find((c) => c.cmd === 'apps_routine_clear').args, { id: 'steps', routine: 'walk' });
    await page.waitForFunction(() => document.querySelector('[data-routine="steps/walk"] .routine-when')?.textContent === 'Off');
  });
});

test('a refused time is said and the switch shows what is kept', async () => {
  const commands = {
    apps_routines: [review],
    apps_routine_set: '() => { throw new Error("at is HH:MM, 24-hour"); }',
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('[data-routine="tamlix/review"]');
    // A click, not a check: the page puts the switch back once the time is refused.
    await page.click('[data-routine="tamlix/review"] .routine-switch');
    await toastSays(page, "Couldn't change Morning Review: at is HH:MM, 24-hour");
    await page.waitForFunction(() => document.querySelector('[data-routine="tamlix/review"] .routine-switch')?.checked === false);
  });
});

test('the sidebar count and the known list', async () => {
  await withPage({ commands: { apps_routines: [review, walk] } }, async (page) => {
    const got = await page.evaluate(async () => {
      const m = await import('/screens/routines.js');
      await m.refreshRoutines();
      return [m.routinesCount([]), m.routinesCount(m.routinesKnown()), m.routinesCount([{ at: null }]),
        m.scheduleWords('00:00', 'weekends'), m.scheduleWords('12:30', 'daily')];
    });
    assert.deepEqual(got, ['', '1 on', 'all off', 'weekends at 12 AM', 'every day at 12:30 PM']);
  });
});
