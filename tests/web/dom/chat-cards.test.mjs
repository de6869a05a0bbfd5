// Card strips in a real page: finished card fences become strips from the
// core's Block, their buttons open through the core, ticks are kept (and put
// back when refused), text stays text, and an app's card page talks back
// only from its own frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const block = {
  type: 'place', title: 'Places', key: '0123456789abcdef', layout: 'cards',
  cards: [
    { title: '<img src=x onerror=alert(1)>Ada\'s', image: 'https://pics.example/a.jpg', rating: 3.74, reviews: 1200, source: 'Yelp', progress: 1.4,
      checks: [{ text: 'book', done: false }, { text: 'go', done: true }],
      actions: [{ label: 'Directions', url: 'https://maps.apple.com/?daddr=x', kind: 'map' }, { label: 'Ask', url: 'plan it', kind: 'say' }] },
    { title: 'Two', image: 'javascript:alert(1)',
      pages: [{ title: 'One', lines: ['a'] }, { title: 'Two', lines: ['b'], checks: [{ text: 'p1', done: false }] }] },
  ],
};

async function draw(page, markdown, { live = false } = {}) {
  await page.evaluate(async ({ md, live }) => {
    const lib = await import('/lib.js');
    const cards = await import('/chat-cards.js');
    window.__cards = cards;
    document.body.innerHTML = `<div id="toast"></div><article id="reply" class="turn${live ? ' live' : ''}">${lib.mdBlock(md)}</article>`;
    window.__said = [];
    cards.setCardSay(async (words) => { window.__said.push(words); return true; });
    await cards.decorateCards(document.getElementById('reply'));
  }, { md: markdown, live });
}

const fence = '```card place\n[{"name":"Ada"}]\n```';

test('a finished fence becomes a strip whose text stays text and whose pictures are only https', async () => {
  const commands = { chat_card_types: [], chat_card_block: block, app_card_open: null, chat_card_check: null };
  await withPage({ commands }, async (page) => {
    await draw(page, `hello\n\n${fence}`);
    await page.waitForSelector('.chat-cards .cv-block');
    assert.equal(await page.textContent('.cv-card[data-card="0"] .cv-title'), '<img src=x onerror=alert(1)>Ada\'s');
    const html = await page.evaluate(async (b) => (await import('/card-view.js')).blockHTML(b), block);
    assert.equal((html.match(/<img /g) || []).length, 1);
    assert.match(html, /src="https:\/\/pics\.example\/a\.jpg"/);
    assert.doesNotMatch(html, /javascript:|<img src=x/);
    // The picture does not load here: its box goes and the card reads on without it.
    await page.waitForSelector('.cv-card[data-card="0"].no-pic');
    assert.equal(await page.getAttribute('.cv-stars', 'class'), 'cv-stars stars-7');
    assert.equal(await page.getAttribute('.cv-card[data-card="0"] progress', 'value'), '100');
    assert.equal(await page.textContent('.cv-card[data-card="1"] .cv-count'), '1 / 2');
    await page.click('.cv-card[data-card="1"] .cv-next');
    assert.equal(await page.textContent('.cv-card[data-card="1"] .cv-count'), '2 / 2');
    // A button opens through the core; a reply button hands its words to the composer.
    await page.click('button[data-card-kind="map"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'app_card_open'));
    assert.deepEqual((await page.evaluate(() => window.__calls.find((c) => c.cmd === 'app_card_open'))).args, { url: 'https://maps.apple.com/?daddr=x' });
    await page.click('button[data-card-kind="say"]');
    await page.waitForFunction(() => window.__said.length === 1);
    assert.equal(await page.textContent('button[data-card-kind="say"]'), 'Sent');
    assert.equal((await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'chat_card_block'))).length, 1);
  });
});

test('a tick is sent with its block key, card and place, put back when refused, and repainted from another screen', async () => {
  const commands = { chat_card_types: [], chat_card_block: block, chat_card_check: '() => { throw "that isn\'t a card\'s checklist"; }' };
  await withPage({ commands }, async (page, bridge) => {
    await draw(page, fence);
    await page.waitForSelector('.cv-block');
    await page.click('.cv-card[data-card="0"] button.cv-check[data-check="0"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'chat_card_check'));
    assert.deepEqual((await page.evaluate(() => window.__calls.find((c) => c.cmd === 'chat_card_check'))).args,
      { key: '0123456789abcdef', card: 0, check: 0, done: true });
    await page.waitForFunction(() => !document.querySelector('button.cv-check[data-card="0"][data-check="0"]').classList.contains('done'));
    await page.evaluate(() => window.__cards.applyTick(document, { key: '0123456789abcdef', card: 1, check: 20, done: true }));
    assert.equal(await page.getAttribute('button.cv-check[data-card="1"][data-check="20"]', 'aria-checked'), 'true');
  });
});

test('a fence still streaming or inside the running turn stays text; a failed block draws the plain form', async () => {
  await withPage({ commands: { chat_card_types: [], chat_card_block: block } }, async (page) => {
    await draw(page, '```card place\n[{"name":"Ada"}]');
    assert.notEqual(await page.$('pre[data-card][data-unclosed]'), null);
    await draw(page, fence, { live: true });
    assert.notEqual(await page.$('pre[data-card]'), null);
    assert.equal(await page.$('.cv-block'), null);
  });
  await withPage({ commands: { chat_card_types: [] } }, async (page) => {
    await draw(page, '```card place\n[{"name":"Ada","rating":4.5,"reviews":12,"address":"1 Way"}]\n```');
    await page.waitForSelector('.chat-cards-plain');
    assert.equal(await page.textContent('.chat-cards-plain li'), 'Ada ★ 4.5 (12) · 1 Way');
  });
});

test('an app\'s card page is a sandboxed frame that only its own messages resize', async () => {
  const types = [{ type: 'bus', title: 'Bus times', app: 'transit', app_name: 'Transit', page: '/card-frame.html', height: 300 }];
  const files = { '/card-frame.html': '<!doctype html><p>frame</p>' };
  await withPage({ commands: { chat_card_types: types, app_card_open: null }, files, csp: false }, async (page) => {
    await draw(page, '```card bus\n{"stop":"Main"}\n```');
    await page.waitForSelector('iframe.chat-card-frame');
    assert.equal(await page.getAttribute('iframe.chat-card-frame', 'sandbox'), 'allow-scripts allow-same-origin');
    assert.equal(await page.getAttribute('iframe.chat-card-frame', 'title'), 'Bus times from Transit');
    assert.match(await page.getAttribute('iframe.chat-card-frame', 'src'), /^\/card-frame\.html#%7B%22items%22/);
    // A message from the page itself, then a mark: the mark arrives only
    // after the message has been handled.
    await page.evaluate(() => new Promise((r) => {
      window.addEventListener('message', function mark(e) {
        if (e.data !== 'handled') return;
        window.removeEventListener('message', mark);
        r();
      });
      window.postMessage({ tamlixCard: 'height', height: 900 }, '*');
      window.postMessage('handled', '*');
    }));
    assert.equal(await page.evaluate(() => document.querySelector('iframe').style.height), '300px');
    const frame = page.frames().find((f) => f.url().includes('card-frame'));
    await frame.evaluate(() => parent.postMessage({ tamlixCard: 'height', height: 5 }, '*'));
    await page.waitForFunction(() => document.querySelector('iframe').style.height === '60px');
    await frame.evaluate(() => parent.postMessage({ tamlixCard: 'open', url: 'https://transit.example/' }, '*'));
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'app_card_open'));
  });
});
