// The Apps page's team agents in a real page with stand-in store commands:
// their tiles ask or go to settings, Remove acts on the second click, and the
// bookings section settles requests and saves where requests go, repainting
// from each reply.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, mountScreen, toastSays } from './harness.mjs';

const mount = (page) => mountScreen(page, '/screens/apps.js', 'viewApps', ['']);

const garage = {
  name: 'garage', title: 'Quayside service desk', publisher: 'Quayside Motors', category: 'Cars',
  description: '', tagline: 'Book a service', knows: [], actions: ['request'], demo: true, installed: true,
  source: '/srv/garage.git', commit: 'abc1234', try_line: 'Can I bring my car in on Friday?', installable: false,
  disclaimer: 'A made-up garage.',
};
const tax = { ...garage, name: 'tax', title: 'Finance team agent', publisher: 'Finance', category: 'Team', actions: [], demo: false, try_line: '', disclaimer: '' };
const waiting = { agent: 'garage', slot: '2026-10-09T09:00', what: 'Brakes', with: 'Quayside', code: 'Q-1', at: 9, demo: true, status: 'requested', to: 'me@example.com' };
const relay = { agent: 'garage', title: 'Quayside Motors', email: 'me@example.com', sms: '', via: 'email', custom: true, demo: true };
const catalog = { agents: [garage, tax], bookings: [waiting], relays: [relay] };
const base = { apps_list: [], get_settings: { pinned_apps: [] }, apps_local: [], apps_updates: [], store_catalog: catalog };


test('a team agent tile asks it through the assistant, with its own try line or by its title', async () => {
  for (const [id, words] of [['agent:garage', 'Can I bring my car in on Friday?'], ['agent:tax', 'Ask the Finance team agent: ']]) {
    await withPage({ commands: base }, async (page) => {
      await mount(page);
      await page.click(`[data-open="${id}"]`);
      await page.waitForFunction(() => location.hash === '#/dovrin');
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('tamlix.dovrin.draft'))), { text: words, files: [] });
    });
  }
  // One that is neither installed nor installable goes to the settings.
  const broken = { ...catalog, agents: [{ ...garage, installed: false }] };
  await withPage({ commands: { ...base, store_catalog: broken } }, async (page, bridge) => {
    await mount(page);
    assert.equal(await page.textContent('[data-section="Agents"] .tile-icon'), 'QM');
    await page.click('[data-open="agent:garage"]');
    await page.waitForFunction(() => location.hash === '#/settings');
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'store_install'));
  });
});

test('Remove acts on the second click and repaints from the reply; a refusal reads the catalog again', async () => {
  const commands = { ...base, store_remove: `(a) => { window.__removed = a; return ${JSON.stringify({ ...catalog, agents: [tax] })}; }` };
  await withPage({ commands }, async (page, bridge) => {
    await mount(page);
    await page.click('[data-app="agent:garage"] .tile-more');
    await page.click('[data-agent-remove="garage"]');
    assert.equal(await page.textContent('[data-agent-remove="garage"]'), 'Remove?');
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'store_remove'));
    await page.click('[data-agent-remove="garage"]');
    await toastSays(page, 'Quayside service desk is removed.');
    await page.waitForFunction(() => !document.querySelector('[data-app="agent:garage"]'));
    assert.deepEqual(await page.evaluate(() => window.__removed), { name: 'garage' });
  });
  await withPage({ commands: { ...base, store_remove: '() => { throw new Error("no agent by that name"); }' } }, async (page, bridge) => {
    await mount(page);
    await page.click('[data-app="agent:tax"] .tile-more');
    await page.click('[data-agent-remove="tax"]');
    await page.click('[data-agent-remove="tax"]');
    await toastSays(page, 'no agent by that name');
    const calls = await bridge.waitForCall('store_catalog', 2);
    assert.equal(calls.filter((c) => c.cmd === 'store_catalog').length, 2, 'read on open and after the refusal');
  });
});

test('a waiting request is settled, and the owner\'s relay is saved, each repainting from the reply', async () => {
  const settled = { ...catalog, bookings: [{ ...waiting, status: 'declined' }] };
  const commands = {
    ...base,
    store_settle: `(a) => { window.__settled = a; return ${JSON.stringify(settled)}; }`,
    store_set_relay: `(a) => { if (a.email.includes('quayside')) throw new Error(a.email + ' belongs to the real business: this demo never sends there. Use your own test inbox or phone.'); window.__relay = a; return ${JSON.stringify({ ...catalog, relays: [{ ...relay, email: '', sms: '5550100000', via: 'text' }] })}; }`,
  };
  await withPage({ commands }, async (page) => {
    await mount(page);
    await page.waitForSelector('[data-settle="Q-1"][data-status="declined"]');
    assert.equal(await page.textContent('.booking-state'), 'waiting for an answer');
    await page.click('[data-settle="Q-1"][data-status="declined"]');
    await toastSays(page, 'Marked declined; that time is open again.');
    await page.waitForFunction(() => document.querySelector('.booking-state').textContent === 'declined');
    assert.deepEqual(await page.evaluate(() => window.__settled), { code: 'Q-1', status: 'declined' });
    assert.equal(await page.$('[data-settle]'), null);

    const form = '.relay-form[data-relay="garage"]';
    // Not an address a browser would let through: the core's sentence is what shows.
    await page.fill(`${form} [name="email"]`, 'desk@@quayside-motors.example');
    await page.click(`${form} button[type="submit"]`);
    await toastSays(page, 'desk@@quayside-motors.example belongs to the real business: this demo never sends there. Use your own test inbox or phone.');
    await page.fill(`${form} [name="email"]`, '');
    await page.fill(`${form} [name="sms"]`, '555 010 0000');
    await page.selectOption(`${form} [name="via"]`, 'text');
    await page.press(`${form} [name="sms"]`, 'Enter');
    await toastSays(page, 'Saved. Requests go there now.');
    assert.deepEqual(await page.evaluate(() => window.__relay), { name: 'garage', email: '', sms: '555 010 0000', via: 'text' });
    await page.waitForFunction((f) => document.querySelector(`${f} [name="sms"]`).getAttribute('value') === '5550100000', form);
  });
});
