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
