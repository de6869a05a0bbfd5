// The Submit sheet in a real page with stand-in commands: the queue of sheets
// the assistant asks for, the prepared submission's boxes, the store page
// section and the send's answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mountScreen, withPage } from './harness.mjs';

const route = { kind: 'public', store: 'App Store', org: null };

// A prepared record as submit_prepare answers it; `extra` replaces members.
function prepared(extra = {}) {
  return {
    token: 'a1b2c3d4e5f60718', id: 'pad', name: 'Pad', version: '1.2.0', build: 3, kind: 'game',
    publisher_id: 'ana', publisher_name: 'Ana', file_name: 'pad-1.2.0.vapp', bytes: 2048, sha256: '0'.repeat(64),
    from: '~/apps/pad', problems: [], warnings: [], intake_host: '127.0.0.1', account: 'ana@example.com',
    can_send: true, last: null, route, routes: [route], check_only: null, claimed: null, update_of: null, carry: null,
    whats_new: { text: 'New levels.', chars: 11, max: 40, in_folder: true },
    tags: { tags: [], in_folder: true },
    genre: { genre: '', was: 'puzzles', genres: ['Action', 'Puzzle'], in_folder: true },
    standing: false, can_stand: false, ...extra,
  };
}

const state = { on: true, signed_in: true, email: 'ana@example.com', route, routes: [route], check_only: null,
  stopped: [{ app: { id: 'pad' }, why: 'waiting for your Allow on its Submit sheet' }] };

const media = {
  videos: [{ ref: 'v1', kind: 'video', path: 'store/videos/clip.mp4', poster: 'store/videos/p.png', caption: 'Play',
    device: 'desktop', bytes: 3000, width: 1280, height: 720, seconds: 12.4 }],
  screenshots: [
    { ref: 's1', kind: 'screenshot', path: 'store/screenshots/1.png', poster: null, caption: 'Start', device: 'phone',
      bytes: 512, width: 640, height: 1136, seconds: null },
    { ref: 's2', kind: 'screenshot', path: 'store/screenshots/2.png', poster: null, caption: 'Gone', device: 'desktop',
      bytes: null, width: null, height: null, seconds: null },
  ],
  editable: true, folder: '~/apps/pad', problems: [], warnings: [], max_videos: 3, max_screenshots: 10,
};

// A PNG's first bytes are enough for a thumbnail's address.
const PNG = [137, 80, 78, 71, 13, 10, 26, 10];

function commands(extra = {}) {
  return {
    submit_state: state,
    submit_prepare: `(a) => { window.__prepares = (window.__prepares || 0) + 1;
      const r = ${JSON.stringify(prepared())};
      return { ...r, token: 'tok' + window.__prepares, id: a.id, name: a.id === 'pad' ? 'Pad' : a.id,
        genre: a.genre ? { ...r.genre, genre: a.genre } : r.genre }; }`,
    submit_cancel: null,
    submit_media: media,
    submit_media_file: PNG,
    submit_content_questions: null,
    ...extra,
  };
}

async function openFromEvent(page, id, preset = {}) {
  await page.evaluate(async ([i, p]) => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    document.body.append(toast);
    const m = await import('/submit-sheet.js');
    window.__sheet = m;
    m.queueSubmitSheet(i, { id: i, ...p });
  }, [id, preset]);
  await page.waitForSelector('.submit-title:not(:text-is("Submit"))');
}

const title = (page) => page.textContent('.submit-title');

test('sheets the assistant asks for open one after another, once per app', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await openFromEvent(page, 'pad', { notes: 'new levels', genre: 'Puzzle', store: null });
    assert.equal(await title(page), 'Submit Pad to the App Store');
    // Two more for the same app and one for another: only one of each waits.
    const queued = await page.evaluate(() => [
      window.__sheet.queueSubmitSheet('tally', { id: 'tally' }), window.__sheet.queueSubmitSheet('tally', { id: 'tally' }),
      window.__sheet.queueSubmitSheet('Bad Id', {}),
    ]);
    assert.deepEqual(queued, [true, false, false]);
    assert.equal(await page.inputValue('.submit-notes'), 'new levels');
    assert.equal(await page.textContent('[data-sheet="send"]'), 'Allow');
    assert.equal(await page.textContent('.submit-say'), 'Not sent: waiting for your Allow on its Submit sheet');
    const first = (await bridge.calls()).filter((c) => c.cmd === 'submit_prepare')[0];
    assert.deepEqual(first.args, { id: 'pad', store: null, whatsNew: null, tags: null, genre: 'Puzzle' });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.submit-title:text("Submit tally to the App Store")');
    const calls = await bridge.calls();
    assert.ok(calls.some((c) => c.cmd === 'submit_cancel' && c.args.token === 'tok1'), 'the closed sheet drops its package');
    await page.click('[data-sheet="close"]');
    await page.waitForFunction(() => !document.querySelector('.submit-shade'));
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the head, checks and boxes show the prepared submission, and edits pack it again', async () => {
  await withPage({ commands: commands() }, async (page, bridge) => {
    await openFromEvent(page, 'pad');
    assert.equal(await page.textContent('.submit-sub'), '1.2.0 \u00B7 build 3 \u00B7 game \u00B7 publisher ana');
    assert.match(await page.textContent('.submit-checks'), /Passes the App Store's package checks\./);
    assert.match(await page.textContent('.submit-genre'), /Its manifest says \u201Cpuzzles\u201D, which isn't one/);
    assert.match(await page.textContent('.submit-leaves'),
      /^What leaves your computer: pad-1\.2\.0\.vapp \(2\.0 KB\), your notes to 127\.0\.0\.1 as ana@example\.com\.$/);
    // What's new over the limit: the count warns, Trim to fit cuts at a sentence end.
    await page.click('.submit-wn summary');
    await page.fill('.submit-wn-text', 'First part is here. Then a long tail that runs on');
    assert.match(await page.textContent('.submit-wn .submit-count'), /49 \/ 40.*over the App Store's limit/);
    await page.click('[data-sheet="save-wn"]');
    assert.equal(await page.textContent('.submit-wn .submit-box-say'),
      "What's new is still over 40 characters: press Trim to fit, or shorten it.");
    await page.click('[data-sheet="trim"]');
    assert.equal(await page.inputValue('.submit-wn-text'), 'First part is here.');
    assert.equal(await page.isHidden('[data-sheet="trim"]'), true);
    await page.click('[data-sheet="save-wn"]');
    await page.waitForSelector('.submit-wn .submit-box-say:text("Saved in its folder.")');
    // A genre is saved and goes with every later prepare.
    await page.selectOption('.submit-genre-pick', 'Puzzle');
    await page.waitForSelector('.submit-genre .submit-box-say:text("Genre: Puzzle, saved in its folder.")');
    await page.click('.submit-tags summary');
    await page.fill('.submit-tag-text', '#Sprint');
    await page.press('.submit-tag-text', 'Enter');
    await page.waitForSelector('.submit-tags .submit-box-say:text-is("No tag, saved in its folder.")');
    const prepares = (await bridge.calls()).filter((c) => c.cmd === 'submit_prepare').map((c) => c.args);
    assert.deepEqual(prepares.slice(1), [
      { id: 'pad', store: null, whatsNew: 'First part is here.', tags: null, genre: null },
      { id: 'pad', store: null, whatsNew: null, tags: null, genre: 'Puzzle' },
      { id: 'pad', store: null, whatsNew: null, tags: '#Sprint', genre: 'Puzzle' },
    ]);
    // The tag and the genre drop the old token only once the new record came.
    const order = (await bridge.calls()).filter((c) => c.cmd === 'submit_cancel' || c.cmd === 'submit_prepare')
      .map((c) => (c.cmd === 'submit_cancel' ? `cancel ${c.args.token}` : 'prepare'));
    assert.deepEqual(order, ['prepare', 'cancel tok1', 'prepare', 'prepare', 'cancel tok2', 'prepare', 'cancel tok3']);
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a refused tag leaves the sentence in the foot and the old submission in force', async () => {
  const refuse = `(a) => { if (a.tags === 'no spaces') throw "\\"no spaces\\" isn't a tag: a tag is letters and numbers with no spaces, like #PocketStorySprint";
    return ${JSON.stringify(prepared({ routes: [route, { kind: 'internal', store: 'Tamlix Internal', org: null }] }))}; }`;
  await withPage({ commands: commands({ submit_prepare: refuse }) }, async (page, bridge) => {
    await openFromEvent(page, 'pad');
    await page.click('.submit-tags summary');
    await page.fill('.submit-tag-text', 'no spaces');
    await page.click('[data-sheet="save-tag"]');
    await page.waitForSelector('.submit-say:text-matches("isn\'t a tag")');
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'submit_cancel').length, 0);
    // Two stores: the choice lists both and the public one says so.
    assert.deepEqual(await page.$$eval('.submit-to-pick option', (os) => os.map((o) => o.textContent)),
      ['App Store', 'Tamlix Internal']);
    assert.match(await page.textContent('.submit-to'), /Public: reviewed, then anyone can get it\./);
    await page.selectOption('.submit-to-pick', 'internal');
    const last = () => bridge.calls().then((cs) => cs.filter((c) => c.cmd === 'submit_prepare').pop().args);
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'submit_prepare').length === 3);
    assert.equal((await last()).store, 'internal');
    assert.deepEqual(bridge.errors(), []);
  });
});

test('the store page section shows the media, fetches thumbnails once and packs again after a change', async () => {
  const moved = { ...media, screenshots: [media.screenshots[1], media.screenshots[0]] };
  await withPage({ commands: commands({ submit_media_move: moved, submit_media_add: null }) }, async (page, bridge) => {
    await openFromEvent(page, 'pad');
    assert.equal(await page.textContent('.submit-media h3'), 'Store page: 1 video, 2 screenshots');
    await page.waitForSelector('.submit-tile[data-ref="s1"] img[src^="data:image/png;base64,"]');
    await page.waitForSelector('.submit-tile[data-ref="v1"] video[src^="blob:"][poster^="data:image/png"]');
    assert.equal(await page.textContent('.submit-tile[data-ref="s1"] .submit-tile-facts'), 'phone \u00B7 640\u00D71136 \u00B7 512 bytes');
    assert.equal(await page.textContent('.submit-tile[data-ref="v1"] .submit-tile-facts'), 'desktop \u00B7 1280\u00D7720 \u00B7 12 s \u00B7 2.9 KB');
    assert.equal(await page.textContent('.submit-tile[data-ref="s2"] .submit-thumb'), 'Missing');
    const fetched = async () => (await bridge.calls()).filter((c) => c.cmd === 'submit_media_file').map((c) => c.args.at).sort();
    assert.deepEqual(await fetched(), ['s1', 'v1', 'v1p']);
    // Earlier and Later send the places around the item's own.
    assert.equal(await page.getAttribute('.submit-tile[data-ref="s2"] [title="Earlier"]', 'data-place'), '1');
    assert.equal(await page.isDisabled('.submit-tile[data-ref="s2"] [title="Later"]'), true);
    // An add without a caption sends nothing.
    await page.click('[data-media-add="video"]');
    assert.equal(await page.textContent('.submit-media-status'), 'Give it a caption first.');
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'submit_media_add'));
    // A cancelled panel changes nothing; the caption typed stays.
    await page.fill('.submit-media-caption', '  The map  ');
    await page.check('.submit-media-phone');
    await page.click('[data-media-add="screenshot"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'submit_media_add'));
    await page.waitForFunction(() => document.querySelector('.submit-media-status')?.textContent === '');
    assert.equal(await page.inputValue('.submit-media-caption'), '  The map  ');
    const add = (await bridge.calls()).find((c) => c.cmd === 'submit_media_add');
    assert.deepEqual(add.args, { id: 'pad', kind: 'screenshot', caption: 'The map', phone: true, poster: false });
    // A move repaints from the answer and packs the app again; no thumbnail is read twice.
    await page.click('.submit-tile[data-ref="s2"] [title="Earlier"]');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'submit_prepare').length === 2);
    await page.waitForFunction(() => document.querySelectorAll('.submit-media-row')[1]?.firstElementChild?.dataset.ref === 's2');
    assert.deepEqual(await fetched(), ['s1', 'v1', 'v1p']);
    const move = (await bridge.calls()).find((c) => c.cmd === 'submit_media_move');
    assert.deepEqual(move.args, { id: 'pad', at: 's2', place: 1 });
    assert.deepEqual(bridge.errors(), []);
  });
});

test('a copy installed from a package only shows its store page, and a full row switches its button off', async () => {
  const full = { ...media, editable: false, folder: null, videos: [media.videos[0], media.videos[0], media.videos[0]] };
  await withPage({ commands: commands({ submit_media: full }) }, async (page) => {
    await openFromEvent(page, 'pad');
    assert.match(await page.textContent('.submit-media'),
      /This copy was installed from a package: change its videos and screenshots in the app's folder\./);
    assert.equal(await page.$('[data-media-add]'), null);
    assert.equal(await page.$('[data-media-remove]'), null);
  });
  await withPage({ commands: commands({ submit_media: { ...media, videos: full.videos } }) }, async (page) => {
    await openFromEvent(page, 'pad');
    assert.equal(await page.isDisabled('[data-media-add="video"]'), true);
    assert.equal(await page.isDisabled('[data-media-add="screenshot"]'), false);
  });
});

test("the send's refusals and turn-downs are shown as sentences, and a sent app closes the sheet", async () => {
  const questions = { questions: [{ key: 'ads', kind: 'yesno', ask: 'Does it show ads?' },
    { key: 'age', kind: 'choice', ask: 'Age', options: [{ value: '4', label: '4+' }, { value: '12', label: '12+' }] }] };
  const send = `(a) => { window.__sends = (window.__sends || 0) + 1;
    if (window.__sends === 1) throw 'the App Store signed you out: sign in again, then press Allow';
    if (window.__sends === 2) return { sent: false, submission: null, problems: ['content: say whether it shows ads', 'icon is blurry'],
      warnings: [], message: 'the App Store turned it down', content_hold: false };
    return { sent: true, submission: { id: 's9' }, problems: [], warnings: [], message: 'Pad 1.2.0 is with the App Store, waiting for review.', content_hold: false }; }`;
  await withPage({ commands: commands({ submit_send: send, submit_content_questions: questions }) }, async (page, bridge) => {
    await openFromEvent(page, 'pad');
    await page.waitForSelector('.submit-questions');
    await page.fill('.submit-notes', 'Three new levels.');
    await page.click('[data-sheet="send"]');
    await page.waitForSelector('.submit-say:text-matches("^Not sent: The App Store signed you out")');
    // A sentence about signing in reads the developer state again.
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'submit_state').length, 2);
    await page.check('.submit-q input[value="no"]');
    await page.click('[data-sheet="send"]');
    await page.waitForSelector('.submit-say:text("Not sent: the App Store turned it down")');
    assert.match(await page.textContent('.submit-questions .submit-fix'), /content: say whether it shows ads/);
    assert.match(await page.textContent('.submit-fix'), /icon is blurry/);
    assert.equal(await page.inputValue('.submit-notes'), 'Three new levels.');
    await page.click('[data-sheet="send"]');
    await page.waitForFunction(() => !document.querySelector('.submit-shade'));
    assert.equal(await page.textContent('#toast'), 'Pad 1.2.0 is with the App Store, waiting for review.');
    const sends = (await bridge.calls()).filter((c) => c.cmd === 'submit_send');
    assert.deepEqual(sends[1].args, { token: 'tok1', listing: { notes: 'Three new levels.', testing: '', contact: '', content: { ads: false } } });
    // A sent submission's token names nothing: the close does not cancel it.
    assert.ok(!(await bridge.calls()).some((c) => c.cmd === 'submit_cancel'));
    assert.deepEqual(bridge.errors(), []);
  });
});

const internal = { kind: 'internal', store: 'Tamlix Internal', org: null };
const adsQuestions = { questions: [{ key: 'ads', kind: 'yesno', ask: 'Does it show ads?' },
  { key: 'about', kind: 'text', ask: 'What is it?' }] };
const carried = { from: { id: 'sub-1', version: '1.1.0', build: 2, state: 'live' }, content: { ads: true, about: 'A pad.' },
  changed: [], notes: 'Levels.', testing: 'Tap.', store: 'app-store' };

test('an update starts from what was sent before, its unchanged answers folded away', async () => {
  const update = prepared({ update_of: '1.1.0', version: '1.2.0', routes: [route, internal], carry: carried });
  const send = "() => ({ sent: false, submission: null, problems: [], warnings: [], message: 'the intake is busy', content_hold: false })";
  await withPage({ commands: commands({ submit_prepare: update, submit_content_questions: adsQuestions, submit_send: send }) }, async (page, bridge) => {
    await openFromEvent(page, 'pad');
    assert.equal(await title(page), 'Submit Pad 1.2.0 update to the App Store');
    assert.match(await page.textContent('.submit-sub'), /^Update \u00B7 1\.1\.0 was sent before \u00B7 1\.2\.0/);
    assert.equal(await page.inputValue('.submit-notes'), 'Levels.');
    assert.equal(await page.inputValue('.submit-testing'), 'Tap.');
    // Nothing they answer changed: the answers sent before are folded shut, and Send to stands on its own.
    assert.equal(await page.textContent('.submit-carried summary'), 'About the app: the answers sent with 1.1.0 (build 2)');
    assert.equal(await page.$eval('.submit-carried', (d) => d.open), false);
    assert.equal(await page.$('.submit-carried .submit-to'), null);
    assert.ok(await page.$('section.submit-to .submit-to-pick'));
    assert.equal(await page.isChecked('.submit-q input[value="yes"]'), true);
    assert.equal(await page.inputValue('.submit-q textarea'), 'A pad.');
    assert.equal(await page.textContent('[data-sheet="send"]'), 'Allow');
    // Opened, the fold stays open over a repaint, and the answers go with the send as they were.
    await page.click('.submit-carried summary');
    await page.click('[data-sheet="send"]');
    await page.waitForSelector('.submit-say:text-is("Not sent: the intake is busy")');
    assert.equal(await page.$eval('.submit-carried', (d) => d.open), true);
    const sent = (await bridge.calls()).find((c) => c.cmd === 'submit_send');
    assert.deepEqual(sent.args.listing.content, { ads: true, about: 'A pad.' });
    assert.deepEqual(bridge.errors(), []);
  });
});

// Answers that are not the carried ones, unchanged, are asked openly, with
// Send to as the first question.
test('changed facts, a new question or the assistant\'s own answers open the questions, Send to first', async () => {
  const cases = [
    { name: 'a listing fact changed', carry: { ...carried, changed: ['its age rating changed (4+ to 12+)'] },
      changed: ['its age rating changed (4+ to 12+)'] },
    { name: 'a question the last send did not answer', carry: { ...carried, content: { ads: true } }, changed: null },
    { name: 'the assistant gave answers', carry: carried, preset: { content: { ads: false, about: 'Hers.' } }, changed: null },
    { name: 'a first send', carry: null, changed: null },
  ];
  for (const c of cases) {
    const prep = prepared({ update_of: c.carry ? '1.1.0' : null, routes: [route, internal], carry: c.carry });
    await withPage({ commands: commands({ submit_prepare: prep, submit_content_questions: adsQuestions }) }, async (page, bridge) => {
      await openFromEvent(page, 'pad', c.preset || {});
      await page.waitForSelector('section.submit-questions');
      assert.equal(await page.$('.submit-carried'), null, c.name);
      assert.equal(await page.$('section.submit-to'), null, c.name);
      // The store choice is the first question, and still packs the app again.
      assert.equal(await page.$eval('.submit-questions .submit-q', (q) => q.classList.contains('submit-to')), true, c.name);
      assert.match(await page.textContent('.submit-questions .submit-to'), /^Send to.*Public: reviewed, then anyone can get it\.$/, c.name);
      if (c.changed) {
        assert.equal(await page.textContent('.submit-changed .submit-pill'), 'changed', c.name);
        assert.deepEqual(await page.$$eval('.submit-changed li', (li) => li.map((x) => x.textContent)), c.changed, c.name);
        assert.match(await page.textContent('.submit-changed'), /Since 1\.1\.0 \(build 2\) was sent:/, c.name);
      } else {
        assert.equal(await page.$('.submit-changed'), null, c.name);
      }
      if (c.preset) assert.equal(await page.inputValue('.submit-q textarea'), 'Hers.', c.name);
      await page.selectOption('.submit-to-pick', 'internal');
      await page.waitForFunction(() => window.__calls.filter((x) => x.cmd === 'submit_prepare').length === 2);
      assert.equal((await bridge.calls()).filter((x) => x.cmd === 'submit_prepare').pop().args.store, 'internal', c.name);
      assert.deepEqual(bridge.errors(), [], c.name);
    });
  }
});

test('a content problem from the store opens the folded answers, with Send to first', async () => {
  const update = prepared({ update_of: '1.1.0', routes: [route, internal], carry: carried });
  const send = `() => ({ sent: false, submission: null, problems: ['content: say what it collects'], warnings: [],
    message: "the App Store's content questions aren't answered", content_hold: false })`;
  await withPage({ commands: commands({ submit_prepare: update, submit_content_questions: adsQuestions, submit_send: send }) }, async (page) => {
    await openFromEvent(page, 'pad');
    await page.click('[data-sheet="send"]');
    await page.waitForSelector('section.submit-questions .submit-fix li:text-is("content: say what it collects")');
    assert.equal(await page.$('.submit-carried'), null);
    assert.equal(await page.$eval('.submit-questions .submit-q', (q) => q.classList.contains('submit-to')), true);
    assert.equal(await page.inputValue('.submit-q textarea'), 'A pad.');
  });
});

test('signed out, the sheet signs up with the agreement the store shows', async () => {
  const out = { ...state, signed_in: false, email: null, agreement: '2026-11-01', agreement_terms: ['Every app I send is mine.'] };
  const signUp = `(a) => { window.__ups = (window.__ups || 0) + 1;
    if (window.__ups === 1) throw "the App Store's developer agreement is now version 2027-01: read it again above and tick the box to agree to it";
    return ${JSON.stringify(state)}; }`;
  const cmds = commands({
    submit_state: out,
    submit_prepare: prepared({ can_send: false, account: null }),
    submit_agreement: { version: '2027-01', title: 'Developer Agreement', effective: '2027-01-01', draft: null,
      terms: ['No ads.'], url: null, also: [], live: true },
    submit_sign_up: signUp,
  });
  await withPage({ commands: cmds }, async (page, bridge) => {
    await openFromEvent(page, 'pad');
    assert.equal(await page.$('[data-sheet="send"]'), null);
    await page.click('.submit-signup summary');
    await page.waitForSelector('.submit-agreement li:text-is("No ads.")');
    await page.fill('.submit-up-email', 'bo@example.com');
    await page.fill('.submit-up-name', 'Bo');
    await page.fill('.submit-up-password', 'a long password here');
    await page.check('.submit-up-agree');
    await page.click('[data-sheet="sign-up"]');
    await page.waitForSelector('.submit-say:text-matches("developer agreement is now version 2027-01")');
    assert.equal(await page.isChecked('.submit-up-agree'), false);
    assert.equal(await page.inputValue('.submit-up-password'), '');
    assert.equal(await page.inputValue('.submit-up-email'), 'bo@example.com');
    await page.fill('.submit-up-password', 'a long password here');
    await page.check('.submit-up-agree');
    await page.click('[data-sheet="sign-up"]');
    await page.waitForSelector('.submit-say:text-is("You\'re an App Store developer now, signed in.")');
    const ups = (await bridge.calls()).filter((c) => c.cmd === 'submit_sign_up').map((c) => c.args);
    assert.deepEqual(ups[1], { email: 'bo@example.com', name: 'Bo', publisher: '', password: 'a long password here',
      agreed: true, agreement: '2027-01' });
    // Signed in, the app is packed again for the account.
    assert.equal((await bridge.calls()).filter((c) => c.cmd === 'submit_prepare').length, 2);
    assert.deepEqual(bridge.errors(), []);
  });
});

test("the agreement's page and its other legal pages open beside the sheet, in the drawer or the browser", async () => {
  const out = { ...state, signed_in: false, email: null, agreement: '2026-11-01', agreement_terms: ['Every app I send is mine.'] };
  const agreement = { version: '2026-11-01', title: 'Developer Agreement', effective: '2026-11-01', draft: null, terms: ['No ads.'],
    url: 'https://developers.example.com/legal/developer-agreement',
    also: [{ title: 'Privacy', url: 'https://developers.example.com/legal/privacy' },
      { title: 'Local terms', url: 'http://127.0.0.1:8796/legal/terms' },
      { title: 'Sneaky', url: 'javascript:alert(1)' }, { title: '', url: 'https://developers.example.com/untitled' }],
    live: true };
  const open = `(a) => { if (a.url.endsWith('/privacy')) throw 'the drawer is closed'; return null; }`;
  const cmds = commands({
    submit_state: out, submit_prepare: prepared({ can_send: false, account: null }), submit_agreement: agreement,
    app_card_open: open, drawer_open_outside: null,
  });
  await withPage({ commands: cmds }, async (page, bridge) => {
    await openFromEvent(page, 'pad');
    // The state's own terms carry no address: no link until the store's agreement is read.
    assert.equal(await page.$('.submit-links'), null);
    await page.click('.submit-signup summary');
    await page.waitForSelector('.submit-links');
    assert.deepEqual(await page.$$eval('.submit-links a', (as) => as.map((x) => x.textContent)),
      ['Read it in full', 'Privacy', 'Local terms']);
    await page.click('.submit-links a:text-is("Read it in full")');
    await page.click('.submit-links a:text-is("Local terms")');
    await page.click('.submit-links a:text-is("Privacy")');
    await page.waitForFunction(() => document.querySelector('#toast')?.textContent !== '');
    assert.equal(await page.textContent('#toast'), "Couldn't open it in the drawer: the drawer is closed");
    const opened = (await bridge.calls()).filter((c) => c.cmd === 'app_card_open' || c.cmd === 'drawer_open_outside')
      .map((c) => [c.cmd, c.args.url]);
    assert.deepEqual(opened, [
      ['app_card_open', 'https://developers.example.com/legal/developer-agreement'],
      ['drawer_open_outside', 'http://127.0.0.1:8796/legal/terms'],
      ['app_card_open', 'https://developers.example.com/legal/privacy'],
    ]);
    // The page itself never navigated away.
    assert.ok(await page.$('.submit-signup[open]'));
    assert.deepEqual(bridge.errors(), []);
  });
});

test('while a send is uploading the sheet shows its progress and will not close', async () => {
  const send = `() => new Promise((ok) => { window.__finishSend = () => ok({ sent: false, submission: null, problems: [],
    warnings: [], message: 'the intake is busy', content_hold: false }); })`;
  await withPage({ commands: commands({ submit_send: send }) }, async (page, bridge) => {
    await openFromEvent(page, 'pad');
    await page.click('[data-sheet="send"]');
    await page.waitForFunction(() => typeof window.__finishSend === 'function');
    await bridge.emit('dovrin://submit-progress', { token: 'someone-else', sent: 1, bytes: 4 });
    await bridge.emit('dovrin://submit-progress', { token: 'tok1', sent: 50, bytes: 100 });
    assert.equal(await page.textContent('.submit-say'), 'Sending it\u2026 50%');
    await page.keyboard.press('Escape');
    assert.equal(await page.isDisabled('[data-sheet="close"]'), true);
    assert.ok(await page.$('.submit-shade'), 'the sheet closed while its package was uploading');
    await page.evaluate(() => window.__finishSend());
    await page.waitForSelector('.submit-say:text-is("Not sent: the intake is busy")');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.submit-shade'));
    assert.ok((await bridge.calls()).some((c) => c.cmd === 'submit_cancel' && c.args.token === 'tok1'));
  });
});

test('a sheet whose prepare fails says so and that nothing was sent', async () => {
  await withPage({ commands: commands({ submit_prepare: "() => { throw \"that app isn't installed\"; }" }) }, async (page) => {
    await page.evaluate(async () => {
      const m = await import('/submit-sheet.js');
      m.queueSubmitSheet('gone', { id: 'gone' });
    });
    await page.waitForSelector('.submit-error');
    assert.equal(await page.textContent('.submit-title'), "Can't submit it");
    assert.equal(await page.textContent('.submit-error'), "that app isn't installed");
    await page.click('[data-sheet="close"]');
    await page.waitForFunction(() => !document.querySelector('.submit-shade'));
  });
});

test("an app's tile menu opens its Submit sheet", async () => {
  const tiles = {
    apps_list: [{ id: 'pad', name: 'Pad', origin: 'local', kind: 'game', build: 3, version: '1.2.0', entry: 'index.html',
      native_app: null, submittable: true, submit_update: '1.1.0' },
    { id: 'shop', name: 'Shop', origin: 'store', kind: 'tool', build: 1, version: '1.0', entry: 'index.html',
      native_app: null, submittable: false }],
    get_settings: { pinned_apps: [] },
    apps_local: [],
    apps_updates: [],
  };
  await withPage({ commands: commands(tiles) }, async (page, bridge) => {
    await mountScreen(page, '/screens/apps.js', 'viewApps', ['']);
    await page.click('[data-menu="pad"]');
    await page.waitForSelector('[data-submit="pad"]');
    assert.equal(await page.textContent('[data-submit="pad"]'), 'Submit update\u2026');
    assert.match(await page.getAttribute('[data-submit="pad"]', 'title'), /as an update \(1\.1\.0 was sent before\)/);
    await page.click('[data-menu="shop"]');
    assert.equal(await page.$('[data-submit="shop"]'), null);
    await page.click('[data-menu="pad"]');
    await page.click('[data-submit="pad"]');
    await page.waitForSelector('.submit-title:text-is("Submit Pad to the App Store")');
    // The owner's own sheet names the store on its button.
    assert.equal(await page.textContent('[data-sheet="send"]'), 'Send to App Store');
    const prepare = (await bridge.calls()).find((c) => c.cmd === 'submit_prepare');
    assert.deepEqual(prepare.args, { id: 'pad', store: null, whatsNew: null, tags: null, genre: null });
    assert.deepEqual(bridge.errors(), []);
  });
});
