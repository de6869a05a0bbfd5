// The company stores the owner belongs to, as the sidebar lists them: read
// from the core's stores reply, one row per company, named by the store's
// name or its org. Names come from stores' files: text only.

import { invoke, esc, errText, toast } from './lib.js';

const ORG = /^[a-z0-9][a-z0-9-]*$/;
let stores = [];

// The stores as last read, each {org, label}.
export function companyStores() {
  return stores.slice();
}

export function companyLabel(org) {
  const found = stores.find((s) => s.org === org);
  return found ? found.label : org;
}

export function storesFromReply(reply) {
  const out = [];
  const list = reply && Array.isArray(reply.companies) ? reply.companies : [];
  for (const c of list) {
    if (!c || typeof c.org !== 'string' || !ORG.test(c.org) || out.some((s) => s.org === c.org)) continue;
    const name = typeof c.name === 'string' ? c.name.trim() : '';
    out.push({ org: c.org, label: name || c.org });
  }
  return out;
}

export async function refreshCompanyStores() {
  try {
    stores = storesFromReply(await invoke('stores_get', {}));
  } catch {
    stores = [];
  }
  return companyStores();
}

export function companyStoresHTML(list, active) {
  return (Array.isArray(list) ? list : []).map((s) => {
    const on = s.org === active ? ' active' : '';
    const title = `${s.label}: your company's apps, apart from the App Store`;
    return `<a class="item company-store${on}" data-nav="company" href="#/company/${esc(s.org)}" title="${esc(title)}">`
      + `<span class="k">\u25A3</span><span class="tl">${esc(s.label)}</span></a>`;
  }).join('');
}

// ---- The sheet a company app's sign-in asks for ----

const WAY_NAMES = { google: 'Google', microsoft: 'Microsoft' };
const txt = (v) => (typeof v === 'string' ? v : '');

// What the sheet says for one request: {label, app, title, note, first, others}; none
// for a payload that names no company. Pure.
export function linkSignInFacts(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const org = txt(p.org);
  if (!ORG.test(org)) return null;
  const label = txt(p.name) || org;
  const app = txt(p.app);
  const first = Object.hasOwn(WAY_NAMES, p.sign_in) ? p.sign_in : '';
  return {
    org,
    label,
    app,
    title: `Sign in to ${label}`,
    note: `${app || 'An app'} uses ${label}. Sign in once here and every ${label} app signs in with it. `
      + 'Use your work email and your password, or a code from the store.',
    first: first ? `Sign in with ${WAY_NAMES[first]}` : '',
    others: ['Get a code', ...Object.keys(WAY_NAMES).filter((w) => w !== first).map((w) => `Sign in with ${WAY_NAMES[w]}`)],
    done: `Signed in to ${label}. ${app || 'The app'} is signed in too.`,
  };
}

function el(tag, cls, text) {
  const n = document.createElement(tag);
  if (cls) n.className = cls;
  if (text !== undefined) n.textContent = text;
  return n;
}

// A company app asked to sign in while he isn't signed in to its company: the
// sheet signs him in there, which finishes the app's sign-in too. Cancel drops
// what waited for it.
export function showLinkSignIn(payload, deps = {}) {
  const facts = linkSignInFacts(payload);
  if (!facts) return null;
  const call = deps.invoke || invoke;
  const say = deps.toast || toast;
  document.querySelectorAll('.company-signin-shade').forEach((n) => n.remove());
  const shade = el('div', 'company-signin-shade');
  const sheet = el('div', 'store-sheet company-signin-sheet');
  sheet.setAttribute('role', 'dialog');
  sheet.setAttribute('aria-modal', 'true');
  sheet.setAttribute('aria-label', facts.title);
  sheet.append(el('h3', 'signin-title', facts.title), el('p', 'signin-note', facts.note));
  const ways = [];
  if (facts.first) {
    const first = el('button', 'btn signin-first', facts.first);
    first.type = 'button';
    ways.push(first);
    sheet.append(first);
  }
  const email = el('input', 'signin-email');
  email.type = 'email';
  email.autocomplete = 'username';
  email.spellcheck = false;
  email.placeholder = 'work email';
  email.setAttribute('aria-label', 'work email');
  const passwordLabel = el('label', 'signin-password', 'Password or code');
  const password = el('input');
  password.type = 'password';
  password.autocomplete = 'current-password';
  passwordLabel.append(password);
  const error = el('p', 'signin-error');
  error.setAttribute('role', 'alert');
  error.hidden = true;
  const others = el('p', 'signin-ways');
  for (const word of facts.others) {
    const a = el('a', 'signin-way', word);
    a.href = '#';
    ways.push(a);
    others.append(a, ' ');
  }
  const foot = el('footer', 'sheet-foot');
  const cancel = el('button', 'btn', 'Cancel');
  cancel.type = 'button';
  const go = el('button', 'btn primary signin-go', 'Sign in');
  go.type = 'button';
  foot.append(cancel, go);
  sheet.append(email, passwordLabel, error, others, foot);
  shade.append(sheet);

  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    document.removeEventListener('keydown', onKey, true);
    shade.remove();
  };
  const dismiss = () => {
    if (closed) return;
    close();
    call('company_link_cancel', {}).catch(() => {});
  };
  const onKey = (e) => {
    if (e.key === 'Escape') { e.preventDefault(); dismiss(); }
  };
  const showError = (text) => {
    error.textContent = text;
    error.hidden = !text;
  };
  for (const way of ways) {
    way.addEventListener('click', (e) => {
      e.preventDefault();
      call('stores_open_company_signin', { org: facts.org, address: null }).catch((err) => showError(errText(err)));
    });
  }
  cancel.addEventListener('click', dismiss);
  const signIn = async () => {
    if (go.disabled) return;
    go.disabled = true;
    go.textContent = 'Signing in\u2026';
    showError('');
    try {
      await call('stores_sign_in', { address: null, org: facts.org, email: email.value, password: password.value });
      close();
      say(facts.done);
      document.dispatchEvent(new CustomEvent('tamlix-stores-changed'));
    } catch (err) {
      password.value = '';
      showError(errText(err));
      go.disabled = false;
      go.textContent = 'Sign in';
    }
  };
  go.addEventListener('click', signIn);
  password.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); signIn(); }
  });
  document.addEventListener('keydown', onKey, true);
  document.body.append(shade);
  email.focus();
  return { close };
}

// ---- Company stores in Settings → Apps & stores, and a company's own page ----

// A store's sign-in address: its path ends in /c/ and the company's org,
// with "login" or "index.html" after the last "/" cut off; a session
// address (…/c/org/t/…/) is not one.
export function signInAddressOrg(address) {
  let url;
  try {
    url = new URL(String(address ?? '').trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  const m = /\/c\/([a-z0-9][a-z0-9-]*)\/(?:login|index\.html)?$/.exec(url.pathname);
  return m ? m[1] : null;
}

const signInBoxHTML = (who) => `<div class="row company-signin-box" data-company-signin="${esc(who)}">`
  + '<input type="email" class="signin-email" autocomplete="username" spellcheck="false" placeholder="work email" aria-label="work email">'
  + '<input type="password" class="signin-password" autocomplete="current-password" placeholder="Password or code" aria-label="Password or code">'
  + '<button type="button" class="btn primary" data-company-go>Sign in</button>'
  + '<button type="button" class="btn" data-company-code>Get a code</button></div>';

// The buttons of one company row: sign in again, and what its admins may open (filled in later).
export function companyActionsHTML(c) {
  const org = esc(c.org);
  return (c.can_sign_in ? `<button type="button" class="btn" data-company-again="${org}">Sign in again</button>` : '')
    + `<span class="company-roles" data-company-roles="${org}"></span>`;
}

export function suggestedActionsHTML(s) {
  const way = WAY_NAMES[s.sign_in] ? `Sign in with ${WAY_NAMES[s.sign_in]}` : 'Sign in';
  return `<button type="button" class="btn" data-company-suggested="${esc(s.org)}" data-way="${esc(s.sign_in || '')}">${esc(way)}</button>`;
}

export function companyFormHTML() {
  return '<div class="row company-add"><input type="url" class="company-address" spellcheck="false" '
    + 'placeholder="the address your company gave you" aria-label="company store address">'
    + '<button type="button" class="btn" data-company-add>Add</button></div>'
    + '<div data-company-add-signin></div><p class="note" data-company-note role="status"></p>';
}

export function rolesHTML(me) {
  if (!me || typeof me !== 'object') return '';
  const org = esc(me.org);
  return (me.admin === true ? `<button type="button" class="btn" data-company-manage="${org}">Manage people</button>` : '')
    + (me.console === true ? `<button type="button" class="btn" data-company-console="${org}">Review console</button>` : '');
}

// Asks what the owner may do at each listed company and draws its buttons.
function paintRoles(root, call) {
  for (const slot of root.querySelectorAll('[data-company-roles]')) {
    const org = slot.getAttribute('data-company-roles');
    call('stores_company_me', { org }).then((me) => { if (slot.isConnected) slot.innerHTML = rolesHTML(me); }, () => {});
  }
}

// Wires the company stores part of Settings under `root`; `paint` draws the
// section again from a stores reply after a sign-in or an added store.
export function wireCompanyStores(root, { paint, invoke: call = invoke } = {}) {
  if (!root) return;
  // The section is drawn again after each change: the note is looked up each time.
  const say = (words) => {
    const note = root.querySelector('[data-company-note]');
    if (note) note.textContent = words;
  };
  paintRoles(root, call);
  const changed = (reply, words) => {
    document.dispatchEvent(new CustomEvent('tamlix-stores-changed'));
    if (typeof paint === 'function') paint(reply);
    say(words);
  };
  const field = root.querySelector('.company-address');
  const addBox = root.querySelector('[data-company-add-signin]');
  if (field && addBox) {
    field.addEventListener('input', () => {
      const org = signInAddressOrg(field.value);
      if (!org) addBox.innerHTML = '';
      else if (!addBox.querySelector('[data-company-signin]')) addBox.innerHTML = signInBoxHTML('');
    });
  }
  if (root.__companyWired) return;
  root.__companyWired = true;
  root.addEventListener('click', async (e) => {
    const b = e.target.closest('button');
    if (!b || !root.contains(b)) return;
    const again = b.getAttribute('data-company-again');
    const suggested = b.getAttribute('data-company-suggested');
    try {
      if (b.hasAttribute('data-company-add')) {
        const address = root.querySelector('.company-address').value.trim();
        if (signInAddressOrg(address)) {
          say("That's the store's sign-in page: sign in with your work email below.");
          return;
        }
        say('Adding the store…');
        changed(await call('stores_add_company', { address }), 'The company store is added.');
      } else if (again !== null || (suggested !== null && !WAY_NAMES[b.dataset.way])) {
        const org = again ?? suggested;
        const row = b.closest('.row') || b.parentElement;
        if (!row.nextElementSibling || !row.nextElementSibling.matches(`[data-company-signin="${CSS.escape(org)}"]`)) {
          row.insertAdjacentHTML('afterend', signInBoxHTML(org));
        }
        row.nextElementSibling.querySelector('.signin-email').focus();
      } else if (suggested !== null) {
        await call('stores_open_company_signin', { org: suggested, address: null });
      } else if (b.hasAttribute('data-company-code')) {
        const org = b.closest('[data-company-signin]').getAttribute('data-company-signin');
        await call('stores_open_company_signin', org ? { org, address: null } : { org: null, address: root.querySelector('.company-address').value.trim() });
      } else if (b.hasAttribute('data-company-go')) {
        const box = b.closest('[data-company-signin]');
        const org = box.getAttribute('data-company-signin');
        const password = box.querySelector('.signin-password');
        const args = { address: org ? null : root.querySelector('.company-address').value.trim(), org: org || null,
          email: box.querySelector('.signin-email').value, password: password.value };
        b.disabled = true;
        say('Signing in…');
        try {
          const reply = await call('stores_sign_in', args);
          changed(reply, 'Signed in. The company store is on the sidebar.');
        } finally {
          password.value = '';
          b.disabled = false;
        }
      } else if (b.hasAttribute('data-company-manage')) {
        await call('stores_manage_company', { org: b.getAttribute('data-company-manage') });
      } else if (b.hasAttribute('data-company-console')) {
        await call('stores_staff_console', { org: b.getAttribute('data-company-console') });
      }
    } catch (err) {
      say(errText(err));
    }
  });
}

// A company's own page: the title bar offers what its admins may open.
export async function mountCompanyRoles(org, { invoke: call = invoke } = {}) {
  document.querySelectorAll('[data-company-page-roles]').forEach((n) => n.remove());
  let me = null;
  try {
    me = await call('stores_company_me', { org });
  } catch {
    return null;
  }
  const html = rolesHTML(me);
  if (!html || !document.querySelector('.appstore')) return null;
  const span = el('span', 'company-page-roles');
  span.setAttribute('data-company-page-roles', '');
  span.innerHTML = html;
  span.addEventListener('click', async (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    try {
      if (b.hasAttribute('data-company-manage')) await call('stores_manage_company', { org });
      else if (b.hasAttribute('data-company-console')) await call('stores_staff_console', { org });
    } catch (err) {
      toast(errText(err));
    }
  });
  const tools = document.querySelector('.titlebar .tools');
  if (tools) tools.prepend(span);
  else document.querySelector('.appstore')?.prepend(span);
  return span;
}

export function leaveCompanyRoles() {
  document.querySelectorAll('[data-company-page-roles]').forEach((n) => n.remove());
}
