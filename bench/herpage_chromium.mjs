// Her page's own figures in headless Chromium over the page tests' stand-in
// core, where frames come at the display's pace (under Xvfb the window's
// software renderer draws a frame in about a tenth of a second, whatever the
// page does): a dovrin://turn-delta to the frame that shows its text, and
// what the page itself keeps after 500 streamed turns (its script heap, its
// document's nodes and its listeners, each after a collection).
//
// Usage: TAMLIX_WEB_TEST_PREFIX=<build>/web-tests node bench/herpage_chromium.mjs
import { withPage, closeBrowser } from '../tests/web/dom/harness.mjs';

const REPLY = 'Here is where things stand. The **garden** app builds green, the `deploy.sh` step still asks for a key, and the shop\'s review is due on Friday. ';

const transcript = Array.from({ length: 2000 }, (_, i) => ({
  id: `t${i}`, role: i % 2 ? 'dovrin' : 'owner', text: i % 2 ? REPLY.repeat(3) : `question ${i}`, ts: 1797000000 + i, turn_id: i / 2 + 1,
}));

const commands = {
  get_settings: { hq_root: '/hq' },
  brains_offered: [],
  read_transcript: `(a) => { const all = ${JSON.stringify(transcript)}; return a.limit ? all.slice(-a.limit) : all; }`,
  dovrin_busy: false,
  dovrin_report_turn: null,
  dovrin_holds: [],
  dovrin_composer_draft: null,
  page_attachments_set: null,
  page_claim_keyboard: true,
  read_text_tail: "() => ''",
};

async function metrics(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  const get = (name) => list.find((m) => m.name === name).value;
  return { heapMB: get('JSHeapUsedSize') / 1024 / 1024, nodes: get('Nodes'), listeners: get('JSEventListeners') };
}

await withPage({ commands }, async (page) => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.evaluate(async () => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = '/theme.css';
    document.head.appendChild(link);
    await new Promise((r) => { link.onload = r; });
    history.replaceState(null, '', '#/dovrin');
    document.body.innerHTML = '<div id="view" class="content dovrin-active"></div><div id="toast"></div>';
    document.getElementById('view').style.height = '700px';
    const store = await import('/store.js');
    await store.loadSettings();
    const m = await import('/screens/dovrin.js');
    const view = document.getElementById('view');
    view.innerHTML = m.viewDovrin();
    await m.viewDovrin._pending(view);
  });
  const frames = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const send = (e, p) => window.__ipcEmit(`dovrin://${e}`, p);
    send('turn-started', { turn_id: 900000, text: 'figures' });
    const times = [];
    for (let i = 0; i < 120; i++) {
      await frame();
      const t0 = performance.now();
      send('turn-delta', { turn_id: 900000, seq: i, text: `word${i} **bold** and \`code\`. ` });
      await frame();
      times.push(performance.now() - t0);
    }
    send('turn-ended', { turn_id: 900000, outcome: 'ok', text: 'done' });
    return times.sort((a, b) => a - b);
  });
  console.log(`a turn-delta to the frame that shows its text, 120 pieces: median ${frames[60].toFixed(1)} ms, `
    + `95th ${frames[114].toFixed(1)} ms, max ${frames[119].toFixed(1)} ms`);
  const idle = await metrics(cdp);
  const drawn = await page.evaluate(async (reply) => {
    const send = (e, p) => window.__ipcEmit(`dovrin://${e}`, p);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (let k = 0; k < 500; k++) {
      const id = 1000000 + k;
      send('transcript-appended', { turn: { id: `b${k}-o`, role: 'owner', text: `question ${k}`, ts: 1, turn_id: id } });
      send('turn-started', { turn_id: id, text: `question ${k}` });
      let text = '';
      for (let i = 0; i < 20; i++) {
        const piece = reply.slice(i * 12, i * 12 + 12);
        text += piece;
        send('turn-delta', { turn_id: id, seq: i, text: piece });
        if (i === 8) send('turn-activity', { turn_id: id, seq: 100, kind: 'tool', name: 'Read', detail: 'x', icon: 'read', words: 'Reading plan.md' });
      }
      send('transcript-appended', { turn: { id: `b${k}-d`, role: 'dovrin', text: `${text} (${k})`, ts: 1, turn_id: id } });
      send('turn-ended', { turn_id: id, outcome: 'ok', text });
      await frame();
    }
    return document.querySelectorAll('[data-convo-list] article').length;
  }, REPLY);
  const after = await metrics(cdp);
  console.log(`her page, idle with a 2,000-turn transcript: script heap ${idle.heapMB.toFixed(1)} MB, ${idle.nodes} nodes, ${idle.listeners} listeners`);
  console.log(`after 500 streamed turns: script heap ${after.heapMB.toFixed(1)} MB (+${(after.heapMB - idle.heapMB).toFixed(1)} MB), `
    + `${after.nodes} nodes, ${after.listeners} listeners; ${drawn} lines drawn`);
});
await closeBrowser();
