// Settings → Apps & stores → Sending apps to the App Store: the intake this
// copy sends through, and the owner's developer account there (sign in, sign
// up, sign out, the developer portal). Everything shown is text only.

import { invoke, esc, errText, onCoreEvent, toast } from './lib.js';
import { agreementHTML, linkAddress } from './submit-sheet.js';

const txt = (v) => (typeof v === 'string' ? v : '');

// Where apps go now, in one sentence.
export function whereLine(state) {
  if (!state || typeof state !== 'object') return '';
  if (txt(state.route?.kind) === 'company' || !state.on) return txt(state.check_only);
  const whose = state.custom ? 'the intake you set' : 'the built-in intake';
  return `Apps you submit go to ${txt(state.intake_host)} (${whose}).`;
}

// What the settings say after the intake was set.
export function intakeSetLine(state) {
  if (!state || typeof state !== 'object') return '';
  if (state.custom) return `Submissions now go to ${txt(state.intake_host)}. Sign in there to send.`;
  if (txt(state.intake_host)) return `Submissions go to the built-in intake (${txt(state.intake_host)}) again.`;
  return 'Submissions use the built-in intake again; this copy has none, so Submit only checks apps.';
}

function publisherText(p) {
  if (!p || typeof p !== 'object') return '';
  const id = txt(p.id);
  const name = txt(p.name).trim();
  if (!id) return '';
  return name && name !== id ? `${name} (${id})` : id;
}

export function sendingHTML(state, ui = {}) {
  if (!state || typeof state !== 'object') return '<p class="note">Reading the developer account…</p>';
  const where = `<p class="hint" data-dev-where>${esc(whereLine(state))}</p>`;
  if (txt(state.route?.kind) === 'company') return where;
  const own = txt(state.intake_local) || (state.custom ? txt(ui.intake) : '');
  const busy = ui.busy ? ' disabled' : '';
  let out = where
    + '<div class="row"><input id="intake-url" type="url" spellcheck="false" '
    + `placeholder="the built-in intake" value="${esc(own)}" aria-label="intake address">`
    + `<button type="button" class="btn" data-intake-save${busy}>Save</button></div>`
    + `<p class="note">Empty means the built-in intake. The store's own intake on its developer's computer is ${esc(txt(state.prototype))}.</p>`;
  const portal = linkAddress(state.portal_url);
  if (state.signed_in) {
    const who = txt(state.email) || 'a developer';
    const pub = publisherText(state.publisher);
    out += `<p data-dev-who>Signed in as ${esc(who)}${pub ? `, publishing as ${esc(pub)}` : ''}.</p>`
      + `<div class="row"><button type="button" class="btn" data-dev-sign-out${busy}>Sign out</button>`
      + (portal ? `<button type="button" class="btn" data-dev-portal="${esc(portal)}">Developer portal</button>` : '')
      + '</div>';
  } else if (txt(state.intake_host)) {
    out += '<div class="row dev-sign-in">'
      + `<input type="email" data-dev-email placeholder="Developer email" autocomplete="username" value="${esc(txt(ui.email))}">`
      + '<input type="password" data-dev-password placeholder="Password" autocomplete="current-password">'
      + `<button type="button" class="btn" data-dev-sign-in${busy}>Sign in</button></div>`
      + `<details class="dev-sign-up"${ui.signUpOpen ? ' open' : ''}><summary>No developer account yet? Create one here</summary>`
      + `<input type="text" data-up-name placeholder="Your name" value="${esc(txt(ui.upName))}">`
      + `<input type="email" data-up-email placeholder="Email" autocomplete="username" value="${esc(txt(ui.upEmail))}">`
      + `<input type="text" data-up-publisher maxlength="60" placeholder="The name your apps go under (your name when empty)" value="${esc(txt(ui.upPublisher))}">`
      + '<input type="password" data-up-password placeholder="A password of at least 12 characters" autocomplete="new-password">'
      + agreementHTML(ui.agreement || { version: txt(state.agreement), terms: Array.isArray(state.agreement_terms) ? state.agreement_terms : [] })
      + `<label><input type="checkbox" data-up-agree${ui.agreed ? ' checked' : ''}> I agree to the developer agreement.</label>`
      + `<div class="row"><button type="button" class="btn" data-dev-sign-up${busy}>Create developer account</button></div></details>`;
    if (portal) out += `<div class="row"><button type="button" class="btn" data-dev-portal="${esc(portal)}">Developer portal</button></div>`;
  }
  return out;
}

export function wireSending(box) {
  const host = box && box.querySelector ? box.querySelector('[data-store-sending]') : null;
  if (!host) return;
  let state = null;
  const ui = {};
  let note = '';
  const paint = () => {
    host.innerHTML = sendingHTML(state, ui) + `<p class="note" data-dev-note>${esc(note)}</p>`;
  };
  const say = (words) => {
    note = words;
    const line = host.querySelector('[data-dev-note]');
    if (line) line.textContent = words;
  };
  // What he typed survives every repaint but the password's.
  const keep = () => {
    const v = (sel) => host.querySelector(sel);
    if (v('#intake-url')) ui.intake = v('#intake-url').value;
    if (v('[data-dev-email]')) ui.email = v('[data-dev-email]').value;
    if (v('[data-up-name]')) {
      ui.upName = v('[data-up-name]').value;
      ui.upEmail = v('[data-up-email]').value;
      ui.upPublisher = v('[data-up-publisher]').value;
      ui.agreed = v('[data-up-agree]').checked;
      ui.signUpOpen = v('.dev-sign-up').open;
    }
  };
  const run = async (words, call, done) => {
    keep();
    ui.busy = true;
    note = words;
    paint();
    try {
      state = await call();
      note = done(state);
    } catch (err) {
      note = errText(err);
    }
    ui.busy = false;
    paint();
  };
  const readAgreement = async () => {
    try {
      const got = await invoke('submit_agreement', {});
      if (!got || typeof got !== 'object' || !txt(got.version)) return;
      keep();
      if (got.version !== txt(ui.agreement?.version)) ui.agreed = false;
      ui.agreement = got;
      paint();
    } catch { /* the state's own terms stay */ }
  };
  host.addEventListener('click', (e) => {
    const t = e.target.closest('button');
    if (!t || t.disabled) return;
    if (t.hasAttribute('data-intake-save')) {
      const address = host.querySelector('#intake-url')?.value || '';
      run('Checking the intake…', () => invoke('submit_set_intake', { address }), intakeSetLine);
    } else if (t.hasAttribute('data-dev-sign-in')) {
      const email = (host.querySelector('[data-dev-email]')?.value || '').trim();
      const password = host.querySelector('[data-dev-password]')?.value || '';
      run('Signing in…', () => invoke('submit_sign_in', { email, password }),
        (s) => (txt(s?.error) ? `Signed in, but your submissions couldn't be read: ${s.error}` : ''));
    } else if (t.hasAttribute('data-dev-sign-out')) {
      run('Signing out…', () => invoke('submit_sign_out', {}), () => 'Signed out of the App Store.');
    } else if (t.hasAttribute('data-dev-sign-up')) {
      keep();
      const password = host.querySelector('[data-up-password]')?.value || '';
      const args = { email: txt(ui.upEmail).trim(), name: txt(ui.upName).trim(), publisher: txt(ui.upPublisher).trim(),
        password, agreed: ui.agreed === true, agreement: txt(ui.agreement?.version) || txt(state?.agreement) || null };
      run('Creating your developer account…', () => invoke('submit_sign_up', args),
        (s) => "You're an App Store developer now, signed in."
          + (txt(s?.error) ? ` Your submissions couldn't be read: ${s.error}` : '')).then(() => {
        if (note.includes('developer agreement is now')) {
          ui.agreed = false;
          paint();
          readAgreement();
        }
      });
    } else if (t.hasAttribute('data-dev-portal')) {
      const url = linkAddress(t.getAttribute('data-dev-portal'));
      if (url) Promise.resolve(invoke('app_card_open', { url })).catch((err) => toast(errText(err)));
    }
  });
  host.addEventListener('toggle', (e) => {
    if (e.target.classList?.contains('dev-sign-up') && e.target.open && !ui.agreement) readAgreement();
  }, true);
  host.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches?.('[data-dev-password]')) host.querySelector('[data-dev-sign-in]')?.click();
  });
  const read = () => invoke('submit_state', { refresh: false }).then((s) => {
    keep();
    state = s;
    paint();
  }, (err) => say(errText(err)));
  paint();
  read();
  // Signed in or out elsewhere (the Submit sheet, the phone): drawn afresh.
  const stop = onCoreEvent('dovrin://submissions-changed', () => {
    if (!host.isConnected) stop();
    else if (!ui.busy) read();
  });
}
