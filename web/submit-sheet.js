// The Submit sheet in the main window: one app packed and checked for the
// store, its listing boxes, its store page's videos and screenshots, and the
// owner's send. Exactly one prepared submission is alive while a sheet is
// open; every change that alters the package prepares it again. Sheets the
// assistant asks for wait in a queue and open one after another.
//
// Every name, caption and sentence comes from a package or the core: text
// only, never markup.

import { esc, errText, invoke as libInvoke, onCoreEvent, toast as libToast } from './lib.js';
import { createSheetQueue, isSheetAppId } from './submit-queue.js';
import { charCount, trimToFit } from './submit-text.js';

const txt = (v) => (typeof v === 'string' ? v : '');
const arr = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const grouped = (n) => Number(n || 0).toLocaleString('en-US');

// ---------------------------------------------------------------- the store page section

export function sizeText(bytes) {
  const b = Number(bytes) || 0;
  if (b < 1024) return `${b} bytes`;
  if (b < 1024 * 1024) return `${(b / 1024).toFixed(1)} KB`;
  if (b < 1024 * 1024 * 1024) return `${(b / (1024 * 1024)).toFixed(1)} MB`;
  return `${(b / (1024 * 1024 * 1024)).toFixed(2)} GB`;
}

export function mediaCountText(media) {
  return `${plural(arr(media?.videos).length, 'video')}, ${plural(arr(media?.screenshots).length, 'screenshot')}`;
}

// The key a thumbnail is kept under: a file that changed size is read again,
// and a reorder keeps every one already read.
export function thumbKey(item, poster = false) {
  return poster ? `${txt(item.poster)}|p` : `${txt(item.path)}|${item.bytes}`;
}

export function mediaType(path) {
  const p = txt(path).toLowerCase();
  if (p.endsWith('.mp4')) return 'video/mp4';
  if (p.endsWith('.png')) return 'image/png';
  return 'image/jpeg';
}

export function mediaFacts(item) {
  const facts = [txt(item.device) === 'phone' ? 'phone' : 'desktop'];
  if (num(item.width) !== null && num(item.height) !== null) facts.push(`${item.width}\u00D7${item.height}`);
  if (item.kind === 'video' && num(item.seconds) !== null) facts.push(`${Math.round(item.seconds)} s`);
  facts.push(item.bytes === null || item.bytes === undefined ? 'missing' : sizeText(item.bytes));
  return facts.join(' \u00B7 ');
}

function pictureHTML(item, thumbs) {
  if (item.bytes === null || item.bytes === undefined) return '<div class="submit-thumb missing">Missing</div>';
  const own = thumbs.get(thumbKey(item));
  const poster = item.poster ? thumbs.get(thumbKey(item, true)) : null;
  if (item.kind === 'video') {
    if (own) {
      return `<video class="submit-thumb" controls muted playsinline preload="metadata" src="${esc(own)}"`
        + `${poster ? ` poster="${esc(poster)}"` : ''}></video>`;
    }
    return `<div class="submit-thumb">${poster ? `<img src="${esc(poster)}" alt="">` : ''}</div>`;
  }
  if (own) return `<img class="submit-thumb" src="${esc(own)}" alt="${esc(txt(item.caption))}">`;
  return '<div class="submit-thumb"></div>';
}

function tileHTML(item, i, count, editable, thumbs) {
  const word = item.kind === 'video' ? 'Video' : 'Screenshot';
  const ref = esc(txt(item.ref));
  const buttons = editable
    ? '<div class="submit-tile-acts">'
      + `<button type="button" class="btn" data-media-move="${ref}" data-place="${i}"${i === 0 ? ' disabled' : ''} title="Earlier" aria-label="Earlier">\u2190</button>`
      + `<button type="button" class="btn" data-media-move="${ref}" data-place="${i + 2}"${i === count - 1 ? ' disabled' : ''} title="Later" aria-label="Later">\u2192</button>`
      + `<button type="button" class="btn" data-media-remove="${ref}">Remove</button></div>`
    : '';
  return `<div class="submit-tile" data-ref="${ref}">${pictureHTML(item, thumbs)}`
    + `<div class="submit-tile-caption"><b>${word} ${i + 1}</b> ${esc(txt(item.caption))}</div>`
    + `<div class="submit-tile-facts">${esc(mediaFacts(item))}</div>${buttons}</div>`;
}

// The section for the last media record; `form` carries what the owner typed
// into the add form and the status line over a repaint.
export function storePageHTML(media, thumbs = new Map(), form = {}) {
  if (!media) return '';
  const videos = arr(media.videos);
  const shots = arr(media.screenshots);
  const editable = media.editable === true;
  const maxV = num(media.max_videos) ?? 3;
  const maxS = num(media.max_screenshots) ?? 10;
  const row = (items) => `<div class="submit-media-row">${items.map((it, i) => tileHTML(it, i, items.length, editable, thumbs)).join('')}</div>`;
  let body = '';
  if (!videos.length && !shots.length) body = '<p class="submit-quiet">None yet: the product page will have no preview.</p>';
  else body = (videos.length ? row(videos) : '') + (shots.length ? row(shots) : '');
  let form_ = '';
  if (editable) {
    const busy = form.busy === true;
    const off = (full) => (busy || full ? ' disabled' : '');
    form_ = '<div class="submit-media-add">'
      + `<input type="text" class="submit-media-caption" maxlength="80" placeholder="Caption for the next one (what it shows)" value="${esc(txt(form.caption))}"${off(false)}>`
      + `<label><input type="checkbox" class="submit-media-phone"${form.phone ? ' checked' : ''}${off(false)}> Shown on phones</label>`
      + `<label><input type="checkbox" class="submit-media-poster"${form.poster ? ' checked' : ''}${off(false)}> A video with a poster picture</label>`
      + `<button type="button" class="btn" data-media-add="screenshot"${off(shots.length >= maxS)}>Screenshot\u2026</button>`
      + `<button type="button" class="btn" data-media-add="video"${off(videos.length >= maxV)}>Video\u2026</button>`
      + `<p class="submit-media-status" role="status">${esc(txt(form.status))}</p>`
      + `<p class="submit-quiet">PNG or JPEG screenshots (up to ${maxS}), MP4 H.264 videos of at most 60 seconds and 100 MB (up to ${maxV}). `
      + `Changes are made in ${esc(txt(media.folder) || 'its folder')} and checked as the App Store checks them.</p></div>`;
  } else {
    form_ = "<p class=\"submit-quiet\">This copy was installed from a package: change its videos and screenshots in the app's folder.</p>";
  }
  return `<section class="submit-media"><h3>Store page: ${esc(mediaCountText(media))}</h3>`
    + '<p class="submit-quiet">What its App Store page will show, in this order.</p>'
    + `${body}${form_}</section>`;
}

// ---------------------------------------------------------------- the prepared submission

export function routeWord(route) {
  const kind = txt(route?.kind);
  if (kind === 'internal') return 'internal';
  if (kind === 'public') return 'app-store';
  return txt(route?.org);
}

// The store as the sheet names it.
export function storeNameOf(prep) {
  const kind = txt(prep?.route?.kind);
  return kind === 'company' || kind === 'internal' ? txt(prep.route.store) : 'the App Store';
}

export function sheetTitle(prep) {
  const name = txt(prep.name) || txt(prep.id);
  const store = storeNameOf(prep);
  return prep.update_of ? `Submit ${name} ${txt(prep.version)} update to ${store}` : `Submit ${name} to ${store}`;
}

export function headFacts(prep) {
  const parts = [];
  if (prep.update_of) parts.push('Update', `${txt(prep.update_of)} was sent before`);
  parts.push(txt(prep.version), `build ${prep.build}`, txt(prep.kind), `publisher ${txt(prep.publisher_id)}`);
  return parts.join(' \u00B7 ');
}

export function packedFrom(prep) {
  const company = txt(prep.route?.kind) === 'company';
  return `Packed from ${txt(prep.from)} with the App Store's packer`
    + `${company ? `, checked against ${txt(prep.route.store)}'s rules` : ''}.`;
}

function listHTML(items) {
  return `<ul>${items.map((p) => `<li>${esc(p)}</li>`).join('')}</ul>`;
}

export function checksHTML(prep, extra = []) {
  const problems = [...arr(prep.problems), ...extra.filter((p) => !arr(prep.problems).includes(p))];
  const claimed = txt(prep.claimed) ? `<p class="submit-quiet">${esc(prep.claimed)}</p>` : '';
  let out = '';
  if (problems.length) {
    out += `<section class="submit-fix"><h3>Fix before it can go</h3>${listHTML(problems)}${claimed}</section>`;
  } else {
    const who = txt(prep.route?.kind) === 'company' ? txt(prep.route.store) : 'the App Store';
    out += `${claimed}<section class="submit-checks"><h3>Checks</h3><p>Passes ${esc(who)}'s package checks.</p></section>`;
  }
  if (arr(prep.warnings).length) out += `<section class="submit-warn"><h3>Worth a look</h3>${listHTML(prep.warnings)}</section>`;
  return out;
}

const FOLDER_SAVE = "Save writes it into the app's manifest.json, in its folder, then packs and checks it again.";
const TAG_SAVE = "Save writes it into the app's manifest.json (its keywords), in its folder, then packs and checks it again.";
const THIS_SEND = 'No folder of this app is on this computer: what you save here goes in this send only.';

function countHTML(chars, max) {
  const words = `${grouped(chars)} / ${grouped(max)}`;
  return chars > max ? `<span class="submit-pill warn">${words}</span> over the App Store's limit` : words;
}

export function whatsNewHTML(prep, ui = {}) {
  const wn = prep.whats_new;
  if (!wn) return '';
  const text = typeof ui.whatsNew === 'string' ? ui.whatsNew : txt(wn.text);
  const max = Number(wn.max) || 0;
  const over = max > 0 && charCount(text) > max;
  return `<details class="submit-box submit-wn"${over || ui.wnOpen ? ' open' : ''}>`
    + `<summary>What's new <span class="submit-count">${countHTML(charCount(text), max)}</span></summary>`
    + `<textarea class="submit-wn-text" rows="5" placeholder="What changed in this version">${esc(text)}</textarea>`
    + `<p class="submit-quiet">${wn.in_folder ? FOLDER_SAVE : THIS_SEND}</p>`
    + `<div class="submit-box-acts"><button type="button" class="btn" data-sheet="trim"${over ? '' : ' hidden'}>Trim to fit</button>`
    + `<button type="button" class="btn" data-sheet="save-wn">Save and check again</button></div>`
    + `<p class="submit-box-say">${esc(txt(ui.wnSay))}</p></details>`;
}

export function tagsHTML(prep, ui = {}) {
  const t = prep.tags;
  if (!t) return '';
  const tags = arr(t.tags);
  const pills = tags.length ? tags.map((x) => `<span class="submit-pill">${esc(x)}</span>`).join(' ') : 'none';
  const value = typeof ui.tags === 'string' ? ui.tags : tags.join(' ');
  return `<details class="submit-box submit-tags"${tags.length || ui.tgOpen ? ' open' : ''}>`
    + `<summary>Challenge tag <span class="submit-count">${pills}</span></summary>`
    + '<p>Sending it in for a challenge? Add its tag. People find every game with that tag by searching it in the App Store.</p>'
    + `<input type="text" class="submit-tag-text" maxlength="130" placeholder="#PocketStorySprint" value="${esc(value)}">`
    + `<p class="submit-quiet">${t.in_folder ? TAG_SAVE : THIS_SEND}</p>`
    + '<div class="submit-box-acts"><button type="button" class="btn" data-sheet="save-tag">Save and check again</button></div>'
    + `<p class="submit-box-say">${esc(txt(ui.tgSay))}</p></details>`;
}

export function genreHTML(prep, ui = {}) {
  const g = prep.genre;
  if (!g || typeof g !== 'object') return '';
  const now = txt(g.genre);
  const opts = (now ? '' : '<option value="" selected disabled>Choose a genre\u2026</option>')
    + arr(g.genres).map((x) => `<option value="${esc(x)}"${x === now ? ' selected' : ''}>${esc(x)}</option>`).join('');
  const was = !now && txt(g.was)
    ? `Its manifest says \u201C${esc(g.was)}\u201D, which isn't one of the App Store's genres. ` : '';
  const where = g.in_folder ? "Saved into the app's manifest.json (its category) in its folder."
    : 'No folder of this app is on this computer: it goes in this send only.';
  return `<section class="submit-box submit-genre"><h3>Genre <span class="submit-pill">required</span></h3>`
    + `<select class="submit-genre-pick${now ? '' : ' invalid'}" aria-invalid="${now ? 'false' : 'true'}">${opts}</select>`
    + `<p class="submit-quiet">${was}The App Store's Games page shelves every game by its genre. ${where}</p>`
    + `<p class="submit-box-say">${esc(txt(ui.gnSay))}</p></section>`;
}

// The Send to choice: a section of its own, or (`asQuestion`) the first of
// the content questions.
export function sendToHTML(prep, asQuestion = false) {
  const routes = arr(prep.routes);
  if (routes.length === 1 && txt(routes[0].kind) === 'internal') {
    const store = txt(routes[0].store);
    return `<section class="submit-to"><h3>Send to</h3><p><b>${esc(store)}</b></p><p class="submit-quiet">Made for ${esc(store)}`
      + " (its manifest says so), so it goes there: reviewed, then only Tamlix's people see it. Never the public App Store.</p></section>";
  }
  if (routes.length < 2) return '';
  const chosen = routes.some((r) => routeWord(r) === routeWord(prep.route)) ? routeWord(prep.route) : routeWord(routes[0]);
  const opts = routes.map((r) => `<option value="${esc(routeWord(r))}"${routeWord(r) === chosen ? ' selected' : ''}>${esc(txt(r.store))}</option>`).join('');
  const kind = txt(prep.route?.kind);
  const line = kind === 'internal' ? "Tamlix's own store: reviewed, then only Tamlix's people see it. Never the public App Store."
    : kind === 'public' ? 'Public: reviewed, then anyone can get it.' : '';
  const pick = `<select class="submit-to-pick">${opts}</select>${line ? `<p class="submit-quiet">${line}</p>` : ''}`;
  if (asQuestion) return `<div class="submit-q submit-to"><p class="submit-q-ask">Send to</p>${pick}</div>`;
  return `<section class="submit-to"><h3>Send to</h3>${pick}</section>`;
}

// Whether Send to stands among the content questions or on its own: the one
// choice of two or more stores moves in when the questions are drawn open.
export function sendToAmongQuestions(prep, questionsShown, folded) {
  return questionsShown && !folded && arr(prep.routes).length >= 2;
}

export function leavesText(prep, hasQuestions) {
  const routes = arr(prep.routes);
  const internal = txt(prep.route?.kind) === 'internal';
  const where = routes.length >= 2 || internal ? ` for ${internal ? txt(prep.route.store) : 'the public App Store'}` : '';
  return `What leaves your computer: ${txt(prep.file_name)} (${sizeText(prep.bytes)}), your notes`
    + `${hasQuestions ? ' and your answers' : ''} to ${txt(prep.intake_host)}${where} as ${txt(prep.account)}.`;
}

// ---------------------------------------------------------------- content questions

function questionHTML(q, answer) {
  const key = esc(txt(q.key));
  const help = txt(q.help) ? `<p class="submit-quiet">${esc(q.help)}</p>` : '';
  const ask = esc(txt(q.ask));
  const kind = txt(q.kind);
  let field = '';
  if (kind === 'text') {
    const max = Number(q.max) || 2000;
    field = `<textarea data-q="${key}" rows="3" maxlength="${max}">${esc(typeof answer === 'string' ? answer : '')}</textarea>`;
  } else if (kind === 'choice' || kind === 'multi') {
    const type = kind === 'choice' ? 'radio' : 'checkbox';
    const picked = (v) => (kind === 'choice' ? answer === v : arr(answer).includes(v));
    field = arr(q.options).map((o) => `<label><input type="${type}" name="q-${key}" data-q="${key}" value="${esc(txt(o.value))}"`
      + `${picked(o.value) ? ' checked' : ''}> ${esc(txt(o.label) || txt(o.value))}</label>`).join('');
  } else if (kind === 'yesno') {
    field = `<label><input type="radio" name="q-${key}" data-q="${key}" value="yes"${answer === true ? ' checked' : ''}> Yes</label>`
      + `<label><input type="radio" name="q-${key}" data-q="${key}" value="no"${answer === false ? ' checked' : ''}> No</label>`;
  } else if (kind === 'confirm') {
    return `<div class="submit-q"><label><input type="checkbox" data-q="${key}"${answer === true ? ' checked' : ''}> ${ask}</label>${help}</div>`;
  } else {
    return '';
  }
  return `<div class="submit-q"><p class="submit-q-ask">${ask}</p>${help}${field}</div>`;
}

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// What an update carries from the last send, when it carries content answers.
export function carriedAnswers(prep) {
  const c = prep?.carry;
  if (!isObject(c) || !isObject(c.content)) return null;
  return { from: isObject(c.from) ? c.from : {}, content: c.content, changed: arr(c.changed).filter((x) => typeof x === 'string') };
}

// The carried answers are folded away when nothing they answer has changed
// since: no listing fact changed, every question has its carried answer, the
// form still holds what was carried and the store named no content problem.
export function foldsCarried(prep, doc, { fromCarry = false, problems = [] } = {}) {
  const carried = carriedAnswers(prep);
  const qs = arr(doc?.questions);
  if (!carried || !fromCarry || carried.changed.length || problems.length || !qs.length) return false;
  return qs.every((q) => Object.hasOwn(carried.content, txt(q.key)));
}

function sentWith(from) {
  const version = txt(from.version);
  const build = num(from.build);
  if (!version) return 'the last send';
  return `${version}${build !== null ? ` (build ${build})` : ''}`;
}

// The content questions. `opts.lead` is drawn as the first question (the
// Send to choice); `opts.carry` is what an update carries, folded when
// `opts.folded`, its changed facts listed when it has some.
export function questionsHTML(doc, answers = {}, problems = [], opts = {}) {
  const qs = arr(doc?.questions);
  if (!qs.length && !problems.length) return '';
  const fields = (problems.length ? `<div class="submit-fix">${listHTML(problems)}</div>` : '')
    + qs.map((q) => questionHTML(q, answers[txt(q.key)])).join('');
  const carried = opts.carry || null;
  if (carried && opts.folded) {
    return `<details class="submit-box submit-questions submit-carried"${opts.open ? ' open' : ''}>`
      + `<summary>About the app: the answers sent with ${esc(sentWith(carried.from))}</summary>`
      + '<p class="submit-quiet">Nothing the App Store asks about has changed since, so they go again as they were. Open them to change one.</p>'
      + `${fields}</details>`;
  }
  let changed = '';
  if (carried && carried.changed.length) {
    changed = '<div class="submit-changed"><p><span class="submit-pill warn">changed</span> '
      + `Since ${esc(sentWith(carried.from))} was sent:</p>${listHTML(carried.changed)}`
      + '<p class="submit-quiet">So the App Store asks these again: check each answer before it goes.</p></div>';
  }
  return `<section class="submit-questions${changed ? ' submit-asked-again' : ''}"><h3>About the app</h3>`
    + `${changed}${opts.lead || ''}${fields}</section>`;
}

// The answers as the form holds them, by question key.
export function readAnswers(root, doc) {
  const out = {};
  for (const q of arr(doc?.questions)) {
    const key = txt(q.key);
    const fields = [...root.querySelectorAll('[data-q]')].filter((f) => f.dataset.q === key);
    const kind = txt(q.kind);
    if (kind === 'text') out[key] = fields[0] ? fields[0].value : '';
    else if (kind === 'choice') {
      const on = fields.find((f) => f.checked);
      if (on) out[key] = on.value;
    } else if (kind === 'multi') out[key] = fields.filter((f) => f.checked).map((f) => f.value);
    else if (kind === 'yesno') {
      const on = fields.find((f) => f.checked);
      if (on) out[key] = on.value === 'yes';
    } else if (kind === 'confirm') out[key] = !!(fields[0] && fields[0].checked);
  }
  return out;
}

// ---------------------------------------------------------------- the send's answer

const capital = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);

// What the sheet does with submit_send's answer.
export function sendOutcome(result) {
  const r = result || {};
  if (r.sent === true && r.content_hold === true) {
    const id = txt(r.submission?.id);
    return { held: true, say: `It's with the App Store and waits for a content review first${id ? ` (submission ${id})` : ''}. ${txt(r.message)}`.trim() };
  }
  if (r.sent === true) return { close: true, say: txt(r.message) || "Sent. It's in review." };
  const problems = arr(r.problems).filter((p) => typeof p === 'string');
  return {
    contentProblems: problems.filter((p) => p.startsWith('content')),
    fixes: problems.filter((p) => !p.startsWith('content')),
    say: `Not sent: ${txt(r.message)}`,
  };
}

export function refusalText(err) {
  return `Not sent: ${capital(errText(err))}`;
}

// ---------------------------------------------------------------- the sheet

function needsQuestions(state, prep) {
  return !!(state && state.on && state.signed_in && !prep.check_only && txt(prep.route?.kind) !== 'company');
}

// Where the content questions stand on the sheet: drawn at all (the
// developer's part is, and the store's questions came), and folded away as
// the answers carried from the last send.
function questionsLayout(s) {
  const { prep, state } = s;
  const shown = !!(prep.intake_host && !prep.check_only && state?.signed_in && !s.questionsError
    && (arr(s.questions?.questions).length || arr(s.contentProblems).length));
  const folded = shown && foldsCarried(prep, s.questions, { fromCarry: s.fromCarry, problems: arr(s.contentProblems) });
  return { shown, folded };
}

function developerHTML(s) {
  const { prep, state, ui } = s;
  if (!prep.intake_host || prep.check_only) {
    return `<section class="submit-dev"><p class="submit-quiet">${esc(txt(prep.check_only) || 'This Tamlix only checks the app: there is no store to send it to.')}</p></section>`;
  }
  if (!state?.signed_in) {
    return '<section class="submit-dev"><h3>Sign in as an App Store developer</h3>'
      + `<input type="email" class="submit-email" placeholder="Email" autocomplete="username" value="${esc(txt(ui.email))}">`
      + '<input type="password" class="submit-password" placeholder="Password" autocomplete="current-password">'
      + `<button type="button" class="btn" data-sheet="sign-in"${s.busy ? ' disabled' : ''}>Sign in</button></section>`
      + signUpHTML(s);
  }
  let out = '<section class="submit-dev">'
    + `<label>Notes for the reviewer<textarea class="submit-notes" rows="3">${esc(txt(ui.notes))}</textarea></label>`
    + `<label>How to try it<textarea class="submit-testing" rows="2">${esc(txt(ui.testing))}</textarea></label></section>`;
  if (s.questionsError) {
    out += `<p class="submit-fix">Couldn't get the App Store's content questions (${esc(s.questionsError)}).</p>`;
  } else {
    const q = questionsLayout(s);
    out += questionsHTML(s.questions, ui.answers || {}, s.contentProblems, {
      lead: sendToAmongQuestions(prep, q.shown, q.folded) ? sendToHTML(prep, true) : '',
      carry: carriedAnswers(prep), folded: q.folded, open: ui.carriedOpen === true,
    });
  }
  const company = txt(prep.route?.kind) === 'company';
  if (!company && (prep.standing === true || (prep.can_stand === true && prep.can_send === true))) {
    out += `<label class="submit-standing"><input type="checkbox" data-sheet="standing"${prep.standing ? ' checked' : ''}> Send its updates without asking</label>`;
  }
  if (!company) out += `<p class="submit-leaves">${esc(leavesText(prep, arr(s.questions?.questions).length > 0))}</p>`;
  return out;
}

// A web address the sheet may put behind a link: http or https only.
export function linkAddress(v) {
  const t = txt(v).trim();
  if (!/^https?:\/\//i.test(t)) return '';
  try {
    return new URL(t).href;
  } catch {
    return '';
  }
}

function linkHTML(url, words) {
  const href = linkAddress(url);
  return href ? `<a href="${esc(href)}" data-sheet-link="${esc(href)}">${esc(words)}</a>` : '';
}

// The agreement the sign-up form shows: the state's own terms until the
// store's agreement is read; its page and the other legal pages as links.
export function agreementHTML(a) {
  const head = `${esc(txt(a?.title) || 'Developer Agreement')}${txt(a?.draft) ? ` <span class="submit-pill">${esc(a.draft)}</span>` : ''}`;
  const effective = txt(a?.effective) ? `<p class="submit-quiet">From ${esc(a.effective)}</p>` : '';
  const full = linkHTML(a?.url, 'Read it in full');
  const also = arr(a?.also).map((p) => (p && txt(p.title).trim() ? linkHTML(p.url, p.title.trim()) : '')).filter(Boolean);
  const links = full || also.length ? `<p class="submit-links">${[full, ...also].filter(Boolean).join(' \u00B7 ')}</p>` : '';
  return `<div class="submit-agreement"><p><b>${head}</b></p>${effective}${listHTML(arr(a?.terms).filter((t) => typeof t === 'string'))}${links}</div>`;
}

function signUpHTML(s) {
  const u = s.ui;
  const off = s.busy ? ' disabled' : '';
  return `<details class="submit-box submit-signup"${u.signUpOpen ? ' open' : ''}><summary>No developer account yet? Sign up</summary>`
    + `<input type="email" class="submit-up-email" placeholder="Email" autocomplete="username" value="${esc(txt(u.upEmail))}">`
    + `<input type="text" class="submit-up-name" placeholder="Your name" value="${esc(txt(u.upName))}">`
    + `<input type="text" class="submit-up-publisher" maxlength="60" placeholder="The name your apps go under (your name when empty)" value="${esc(txt(u.upPublisher))}">`
    + '<input type="password" class="submit-up-password" placeholder="A password of at least 12 characters" autocomplete="new-password">'
    + agreementHTML(s.agreement)
    + `<label><input type="checkbox" class="submit-up-agree"${u.agreed ? ' checked' : ''}> I agree to the developer agreement.</label>`
    + `<div class="submit-box-acts"><button type="button" class="btn" data-sheet="sign-up"${off}>Sign up</button></div></details>`;
}

function sendLabel(s) {
  if (s.fromPreset) return 'Allow';
  return `${s.prep.update_of ? 'Send update' : 'Send'} to ${txt(s.prep.route?.store) || 'App Store'}`;
}

function canSend(s) {
  if (!s.prep || s.prep.can_send !== true || !s.state?.signed_in) return false;
  if (needsQuestions(s.state, s.prep) && !s.questionsRead) return false;
  return !s.questionsError;
}

function sendToHere(s) {
  const q = questionsLayout(s);
  return sendToAmongQuestions(s.prep, q.shown, q.folded) ? '' : sendToHTML(s.prep);
}

export function sheetHTML(s) {
  const { prep, ui } = s;
  if (!prep) return '';
  const head = `<h2 class="submit-title">${esc(sheetTitle(prep))}</h2>`
    + `<p class="submit-sub">${esc(headFacts(prep))}</p><p class="submit-sub">${esc(packedFrom(prep))}</p>`;
  const body = checksHTML(prep, s.fixes || []) + whatsNewHTML(prep, ui) + tagsHTML(prep, ui) + genreHTML(prep, ui)
    + storePageHTML(s.media, s.thumbs, s.mediaForm) + sendToHere(s) + developerHTML(s);
  const send = canSend(s)
    ? `<button type="button" class="btn accent" data-sheet="send"${s.busy ? ' disabled' : ''}>${esc(sendLabel(s))}</button>` : '';
  return `<div class="submit-sheet" role="dialog" aria-modal="true" aria-label="${esc(sheetTitle(prep))}">${head}${body}`
    + `<div class="submit-foot"><p class="submit-say" role="status">${esc(txt(s.say))}</p>`
    + `<button type="button" class="btn" data-sheet="close"${s.busy ? ' disabled' : ''}>Cancel</button>${send}</div></div>`;
}

function waitingHTML() {
  return '<div class="submit-sheet" role="dialog" aria-modal="true" aria-label="Submit"><h2 class="submit-title">Submit</h2>'
    + "<p class=\"submit-sub\">Packing it with the App Store's packer and running its checks\u2026</p></div>";
}

function refusedHTML(sentence) {
  return '<div class="submit-sheet" role="dialog" aria-modal="true" aria-label="Can\'t submit it">'
    + `<h2 class="submit-title">Can't submit it</h2><p class="submit-error" role="alert">${esc(sentence)}</p>`
    + '<p>Nothing was sent.</p><div class="submit-foot"><button type="button" class="btn accent" data-sheet="close">OK</button></div></div>';
}

function toDataUrl(bytes, type) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(s)}`;
}

function asBytes(answer) {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) return Uint8Array.from(answer);
  return null;
}

let current = null;
const queue = createSheetQueue((id, preset) => { openSheet(id, preset); });

const PLAYING_RETRY_MS = 1500;

function openSheet(id, preset) {
  if (current) current.close({ next: false });
  const invoke = libInvoke;
  const toast = libToast;
  const fromPreset = !!preset && typeof preset === 'object' && preset.from_owner !== true;
  const p = preset && typeof preset === 'object' ? preset : {};
  const s = {
    id, prep: null, state: null, media: null, thumbs: new Map(), reading: new Set(), urls: [],
    questions: null, questionsRead: false, questionsError: '', contentProblems: arr(p.content_problems).filter((x) => typeof x === 'string'),
    fixes: [], busy: false, say: '', closed: false, fromPreset, fromCarry: false,
    to: txt(p.store) || null, wn: null, tg: txt(p.tag).trim() ? p.tag : null, gn: txt(p.genre).trim() ? p.genre : null,
    ui: { notes: txt(p.notes), testing: txt(p.testing), answers: p.content && typeof p.content === 'object' && !Array.isArray(p.content) ? { ...p.content } : {} },
    mediaForm: { caption: '', phone: false, poster: false, status: '', busy: false },
  };
  const shade = document.createElement('div');
  shade.className = 'submit-shade';
  shade.innerHTML = waitingHTML();
  document.body.appendChild(shade);
  const stopProgress = onCoreEvent('dovrin://submit-progress', (ev) => {
    const pl = ev && ev.payload;
    if (!s.busy || !pl || !s.prep || pl.token !== s.prep.token || !(pl.bytes > 0)) return;
    say(`Sending it\u2026 ${Math.min(100, Math.round((100 * pl.sent) / pl.bytes))}%`);
  });

  const onKey = (e) => { if (e.key === 'Escape') { e.preventDefault(); close(); } };
  document.addEventListener('keydown', onKey, true);
  shade.addEventListener('mousedown', (e) => { if (e.target === shade) close(); });

  function close({ next = true } = {}) {
    if (s.closed) return true;
    if (s.busy) return false;  // the upload reads the packed file
    s.closed = true;
    if (s.prep) invoke('submit_cancel', { token: s.prep.token }).catch(() => {});
    // A player still loading its address would fail on a released one.
    for (const v of shade.querySelectorAll('video')) {
      v.removeAttribute('src');
      v.load();
    }
    for (const u of s.urls) URL.revokeObjectURL(u);
    document.removeEventListener('keydown', onKey, true);
    stopProgress();
    shade.remove();
    if (current === handle) current = null;
    if (next) queue.closed();
    return true;
  }
  const handle = { id, close, state: s };
  current = handle;

  function say(words) {
    s.say = words;
    const line = shade.querySelector('.submit-say');
    if (line) line.textContent = words;
  }
  // A page of the store opens beside the conversation, in the drawer; the
  // drawer loads https only, so a plain http page (an intake on this
  // computer) opens in the web browser.
  function openLink(url) {
    const href = linkAddress(url);
    if (!href) return;
    const [cmd, words] = href.startsWith('https:') ? ['app_card_open', 'the drawer'] : ['drawer_open_outside', 'the browser'];
    Promise.resolve(invoke(cmd, { url: href })).catch((err) => toast(`Couldn't open it in ${words}: ${errText(err)}`));
  }
  function mediaSay(words) {
    s.mediaForm.status = words;
    const line = shade.querySelector('.submit-media-status');
    if (line) line.textContent = words;
    else if (words) toast(words);
  }
  // What the owner typed, kept over every repaint.
  function keepTyped() {
    const v = (sel) => shade.querySelector(sel);
    if (v('.submit-wn-text')) { s.ui.whatsNew = v('.submit-wn-text').value; s.ui.wnOpen = v('.submit-wn').open; }
    if (v('.submit-tag-text')) { s.ui.tags = v('.submit-tag-text').value; s.ui.tgOpen = v('.submit-tags').open; }
    if (v('.submit-notes')) s.ui.notes = v('.submit-notes').value;
    if (v('.submit-testing')) s.ui.testing = v('.submit-testing').value;
    if (v('.submit-email')) s.ui.email = v('.submit-email').value;
    if (v('.submit-signup')) {
      s.ui.signUpOpen = v('.submit-signup').open;
      s.ui.upEmail = v('.submit-up-email').value;
      s.ui.upName = v('.submit-up-name').value;
      s.ui.upPublisher = v('.submit-up-publisher').value;
      s.ui.agreed = v('.submit-up-agree').checked;
    }
    if (s.questions && v('.submit-questions')) s.ui.answers = readAnswers(shade, s.questions);
    if (v('.submit-carried')) s.ui.carriedOpen = v('.submit-carried').open;
    keepMediaForm();
  }
  function keepMediaForm() {
    const c = shade.querySelector('.submit-media-caption');
    if (!c) return;
    s.mediaForm.caption = c.value;
    s.mediaForm.phone = !!shade.querySelector('.submit-media-phone')?.checked;
    s.mediaForm.poster = !!shade.querySelector('.submit-media-poster')?.checked;
  }
  function paint() {
    if (s.closed) return;
    keepTyped();
    shade.innerHTML = sheetHTML(s);
    fetchThumbs();
  }
  function paintMedia() {
    if (s.closed) return;
    const section = shade.querySelector('.submit-media');
    if (!section) return;
    if ([...section.querySelectorAll('video')].some((v) => !v.paused && !v.ended)) {
      setTimeout(paintMedia, PLAYING_RETRY_MS);
      return;
    }
    keepMediaForm();
    const fresh = document.createElement('div');
    fresh.innerHTML = storePageHTML(s.media, s.thumbs, s.mediaForm);
    if (fresh.firstElementChild) section.replaceWith(fresh.firstElementChild);
    fetchThumbs();
  }
  function fetchThumbs() {
    if (!s.media) return;
    for (const item of [...arr(s.media.videos), ...arr(s.media.screenshots)]) {
      if (item.bytes === null || item.bytes === undefined) continue;
      const wanted = [[thumbKey(item), txt(item.ref), txt(item.path)]];
      if (item.kind === 'video' && item.poster) wanted.push([thumbKey(item, true), `${txt(item.ref)}p`, txt(item.poster)]);
      for (const [key, at, path] of wanted) {
        if (s.thumbs.has(key) || s.reading.has(key)) continue;
        s.reading.add(key);
        invoke('submit_media_file', { id, at }).then((answer) => {
          const bytes = asBytes(answer);
          if (!bytes || s.closed) return;
          const type = mediaType(path);
          if (type === 'video/mp4') {
            const url = URL.createObjectURL(new Blob([bytes], { type }));
            s.urls.push(url);
            s.thumbs.set(key, url);
          } else {
            s.thumbs.set(key, toDataUrl(bytes, type));
          }
          paintMedia();
        }, () => {}).finally(() => s.reading.delete(key));
      }
    }
  }
  function prepareArgs(over = {}) {
    return {
      id, store: s.to, whatsNew: 'whatsNew' in over ? over.whatsNew : s.wn,
      tags: 'tags' in over ? over.tags : s.tg, genre: s.gn,
    };
  }
  async function readQuestions() {
    if (s.questionsRead || !needsQuestions(s.state, s.prep)) return;
    try {
      s.questions = await invoke('submit_content_questions', {});
      s.questionsError = '';
    } catch (err) {
      s.questionsError = errText(err);
      return;
    }
    s.questionsRead = true;
  }
  // Packs it again. `cancelFirst` drops the shown prepared submission before
  // the new one is asked for; otherwise only once the new one is there, so a
  // refused edit leaves the old one in force.
  async function prepareAgain(over = {}, cancelFirst = true) {
    const old = s.prep;
    if (cancelFirst && old) {
      s.prep = { ...old, can_send: false };
      await invoke('submit_cancel', { token: old.token }).catch(() => {});
    }
    let fresh;
    try {
      fresh = await invoke('submit_prepare', prepareArgs(over));
    } catch (err) {
      if (cancelFirst) s.prep = old && { ...old, can_send: false };
      throw err;
    }
    if (s.closed) {
      invoke('submit_cancel', { token: fresh.token }).catch(() => {});
      return null;
    }
    if (!cancelFirst && old) invoke('submit_cancel', { token: old.token }).catch(() => {});
    s.prep = fresh;
    s.fixes = [];
    await readQuestions();
    return fresh;
  }
  const stillToFix = () => (arr(s.prep?.problems).length ? ' Still to fix: see above.' : '');

  async function saveWhatsNew() {
    keepTyped();
    const max = Number(s.prep.whats_new?.max) || 0;
    const typed = txt(s.ui.whatsNew);
    if (max && charCount(typed.trim()) > max) {
      s.ui.wnSay = `What's new is still over ${grouped(max)} characters: press Trim to fit, or shorten it.`;
      paint();
      return;
    }
    s.ui.wnSay = 'Saving it and packing it again\u2026';
    paint();
    try {
      const fresh = await prepareAgain({ whatsNew: typed }, true);
      if (!fresh) return;
      if (!fresh.whats_new?.in_folder) s.wn = typed;
      s.ui.whatsNew = undefined;
      s.ui.wnSay = `${fresh.whats_new?.in_folder ? 'Saved in its folder.' : 'Saved for this send.'}${stillToFix()}`;
    } catch (err) {
      s.ui.wnSay = '';
      s.say = errText(err);
    }
    paint();
  }
  async function saveTag() {
    keepTyped();
    const typed = txt(s.ui.tags);
    s.ui.tgSay = 'Saving the tag and packing it again\u2026';
    paint();
    try {
      const fresh = await prepareAgain({ tags: typed }, false);
      if (!fresh) return;
      if (!fresh.tags?.in_folder) s.tg = typed;
      s.ui.tags = undefined;
      const tags = arr(fresh.tags?.tags);
      s.ui.tgSay = `${tags.length ? `Tagged ${tags.join(' ')}` : 'No tag'}${fresh.tags?.in_folder ? ', saved in its folder.' : ', for this send.'}${stillToFix()}`;
    } catch (err) {
      s.ui.tgSay = '';
      s.say = errText(err);
    }
    paint();
  }
  async function chooseGenre(value) {
    const was = s.gn;
    s.gn = value;
    s.ui.gnSay = 'Saving its genre and packing it again\u2026';
    paint();
    try {
      const fresh = await prepareAgain({}, false);
      if (!fresh) return;
      s.ui.gnSay = `Genre: ${value}${fresh.genre?.in_folder ? ', saved in its folder.' : ', for this send.'}${stillToFix()}`;
    } catch (err) {
      s.gn = was;
      s.ui.gnSay = '';
      s.say = errText(err);
    }
    paint();
  }
  async function chooseStore(word, name) {
    if (s.busy) { paint(); return; }
    const was = s.to;
    s.to = word;
    say(`Checking it for ${name || 'that store'}\u2026`);
    try {
      await prepareAgain({}, true);
      s.say = '';
    } catch (err) {
      s.to = was;
      s.say = '';
      toast(errText(err));
    }
    paint();
  }
  async function signIn() {
    keepTyped();
    const email = txt(s.ui.email).trim();
    const password = shade.querySelector('.submit-password')?.value || '';
    s.busy = true;
    say('Signing in\u2026');
    paint();
    try {
      s.state = await invoke('submit_sign_in', { email, password });
      s.busy = false;
      s.say = '';
      await prepareAgain({}, true);
    } catch (err) {
      s.say = errText(err);
    }
    s.busy = false;
    paint();
  }
  // Read each time the sign-up form opens; a newer version unticks the box.
  async function readAgreement() {
    let got;
    try {
      got = await invoke('submit_agreement', {});
    } catch {
      return;
    }
    if (!got || typeof got !== 'object' || !txt(got.version)) return;
    keepTyped();
    if (got.version !== txt(s.agreement?.version)) s.ui.agreed = false;
    s.agreement = got;
    paint();
  }
  async function signUp() {
    keepTyped();
    const password = shade.querySelector('.submit-up-password')?.value || '';
    s.busy = true;
    say('Signing up\u2026');
    paint();
    try {
      s.state = await invoke('submit_sign_up', {
        email: txt(s.ui.upEmail), name: txt(s.ui.upName), publisher: txt(s.ui.upPublisher), password,
        agreed: s.ui.agreed === true, agreement: txt(s.agreement?.version) || null,
      });
      s.busy = false;
      s.say = "You're an App Store developer now, signed in.";
      await prepareAgain({}, true);
    } catch (err) {
      const words = errText(err);
      s.say = words;
      if (words.includes('developer agreement is now')) {
        s.busy = false;
        paint();
        shade.querySelector('.submit-up-agree').checked = false;
        readAgreement();
        return;
      }
    }
    s.busy = false;
    paint();
  }
  async function setStanding(box) {
    const on = box.checked;
    try {
      await invoke('submit_set_standing', { token: s.prep.token, on });
      s.prep = { ...s.prep, standing: on };
      const name = txt(s.prep.name) || id;
      say(on ? `${name}'s updates now go without asking.` : `${name}'s updates ask again.`);
    } catch (err) {
      box.checked = !on;
      say(errText(err));
    }
  }
  async function send() {
    keepTyped();
    const listing = { notes: txt(s.ui.notes), testing: txt(s.ui.testing), contact: '' };
    if (s.questions && arr(s.questions.questions).length) listing.content = s.ui.answers || {};
    s.busy = true;
    s.say = 'Sending it\u2026';
    paint();
    let result;
    try {
      result = await invoke('submit_send', { token: s.prep.token, listing });
    } catch (err) {
      s.busy = false;
      s.say = refusalText(err);
      if (/sign(ed)? (you )?(in|out)/i.test(errText(err))) {
        try { s.state = await invoke('submit_state', { refresh: false }); } catch { /* the old state stays */ }
      }
      paint();
      return;
    }
    s.busy = false;
    const out = sendOutcome(result);
    if (out.close) {
      s.prep = null;  // sent: its token names nothing now
      close();
      toast(out.say);
      return;
    }
    if (out.held) {
      s.prep = { ...s.prep, can_send: false };
      s.say = out.say;
      paint();
      return;
    }
    s.contentProblems = out.contentProblems;
    s.fixes = out.fixes;
    s.say = out.say;
    paint();
  }
  async function mediaChange(command, args, busyWords) {
    keepMediaForm();
    s.mediaForm.busy = true;
    s.mediaForm.status = busyWords;
    paintMedia();
    let answer;
    try {
      answer = await invoke(command, { id, ...args });
    } catch (err) {
      s.mediaForm.busy = false;
      paintMedia();
      mediaSay(errText(err));
      return;
    }
    s.mediaForm.busy = false;
    if (answer === null || answer === undefined) {
      s.mediaForm.status = '';
      paintMedia();
      return;
    }
    s.media = answer;
    if (command === 'submit_media_add') s.mediaForm.caption = '';
    s.mediaForm.status = '';
    keepTyped();
    say('Packing it again with the change\u2026');
    try {
      await prepareAgain({}, true);
      s.say = '';
    } catch (err) {
      s.say = errText(err);
    }
    paint();
  }

  shade.addEventListener('input', (e) => {
    const t = e.target;
    if (t.classList.contains('submit-wn-text')) {
      const max = Number(s.prep?.whats_new?.max) || 0;
      const n = charCount(t.value);
      const count = shade.querySelector('.submit-wn .submit-count');
      if (count) count.innerHTML = countHTML(n, max);
      const trim = shade.querySelector('[data-sheet="trim"]');
      if (trim) trim.hidden = !(max > 0 && n > max);
    }
  });
  shade.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.classList.contains('submit-tag-text')) { e.preventDefault(); saveTag(); }
    if (e.key === 'Enter' && e.target.classList.contains('submit-password')) { e.preventDefault(); signIn(); }
  });
  // A repaint draws the form open again, and that fires its toggle too: one read per opening.
  let agreementAsked = false;
  shade.addEventListener('toggle', (e) => {
    if (!e.target.classList?.contains('submit-signup')) return;
    if (!e.target.open) agreementAsked = false;
    else if (!agreementAsked) {
      agreementAsked = true;
      readAgreement();
    }
  }, true);
  shade.addEventListener('change', (e) => {
    const t = e.target;
    if (t.classList.contains('submit-genre-pick') && t.value) chooseGenre(t.value);
    else if (t.classList.contains('submit-to-pick')) chooseStore(t.value, t.selectedOptions[0]?.textContent);
    else if (t.dataset.sheet === 'standing') setStanding(t);
  });
  shade.addEventListener('click', (e) => {
    const link = e.target.closest('a[data-sheet-link]');
    if (link) {
      e.preventDefault();
      openLink(link.dataset.sheetLink);
      return;
    }
    const b = e.target.closest('button');
    if (!b || b.disabled) return;
    const act = b.dataset.sheet;
    if (act === 'close') close();
    else if (act === 'trim') {
      const area = shade.querySelector('.submit-wn-text');
      if (area) {
        area.value = trimToFit(area.value, Number(s.prep.whats_new?.max) || 0);
        area.dispatchEvent(new Event('input', { bubbles: true }));
      }
    } else if (act === 'save-wn') saveWhatsNew();
    else if (act === 'save-tag') saveTag();
    else if (act === 'sign-in') signIn();
    else if (act === 'sign-up') signUp();
    else if (act === 'send') send();
    else if (b.dataset.mediaMove) mediaChange('submit_media_move', { at: b.dataset.mediaMove, place: Number(b.dataset.place) }, 'Moving it\u2026');
    else if (b.dataset.mediaRemove) mediaChange('submit_media_remove', { at: b.dataset.mediaRemove }, 'Removing it\u2026');
    else if (b.dataset.mediaAdd) {
      keepMediaForm();
      const caption = s.mediaForm.caption.trim();
      if (!caption) {
        mediaSay('Give it a caption first.');
        shade.querySelector('.submit-media-caption')?.focus();
        return;
      }
      const kind = b.dataset.mediaAdd;
      mediaChange('submit_media_add', {
        kind, caption, phone: s.mediaForm.phone, poster: kind === 'video' && s.mediaForm.poster,
      }, 'Choose the file\u2026');
    }
  });

  (async () => {
    try {
      const [state, prep] = await Promise.all([
        invoke('submit_state', { refresh: false }), invoke('submit_prepare', prepareArgs()),
      ]);
      s.state = state;
      s.agreement = { version: txt(state?.agreement), title: 'Developer Agreement', terms: arr(state?.agreement_terms) };
      if (s.closed) {
        invoke('submit_cancel', { token: prep.token }).catch(() => {});
        return;
      }
      s.prep = prep;
      // An update starts from what was sent before, where the assistant gave nothing.
      const carry = prep.carry && typeof prep.carry === 'object' ? prep.carry : {};
      if (!s.ui.notes && txt(carry.notes)) s.ui.notes = carry.notes;
      if (!s.ui.testing && txt(carry.testing)) s.ui.testing = carry.testing;
      if (!Object.keys(s.ui.answers).length && isObject(carry.content)) {
        s.ui.answers = { ...carry.content };
        s.fromCarry = true;
      }
    } catch (err) {
      if (!s.closed) shade.innerHTML = refusedHTML(errText(err));
      return;
    }
    // A sheet the assistant opened says why it waits.
    const why = fromPreset ? arr(s.state?.stopped).find((r) => r && r.app && r.app.id === id) : null;
    if (why && txt(why.why)) s.say = `Not sent: ${why.why}`;
    const media = invoke('submit_media', { id }).then((m) => { s.media = m; }, () => { s.media = null; });
    await Promise.all([readQuestions(), media]);
    paint();
    shade.querySelector('[data-sheet="send"], [data-sheet="close"]')?.focus();
  })();
  return handle;
}

// A sheet the assistant asked for: opens now, or waits behind the open one
// (once per app).
export function queueSubmitSheet(id, preset) {
  if (!isSheetAppId(id)) return false;
  return queue.queue({ ...(preset && typeof preset === 'object' ? preset : {}), id });
}

// A sheet the owner opened himself goes in front of the waiting ones.
export function openSubmitSheet(id) {
  return queue.openOwn(id, { id, from_owner: true });
}
