// The company stores the owner belongs to, as the sidebar lists them: read
// from the core's stores reply, one row per company, named by the store's
// name or its org. Names come from stores' files: text only.

import { invoke, esc } from './lib.js';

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

// A company app asked to sign in: the sheet says where the owner does it.
export function showLinkSignIn(payload) {
  const org = payload && typeof payload.org === 'string' ? payload.org : '';
  if (!ORG.test(org)) return;
  document.querySelectorAll('.company-signin-sheet').forEach((n) => n.remove());
  const name = typeof payload.name === 'string' && payload.name.trim() ? payload.name.trim() : org;
  const app = typeof payload.app === 'string' && payload.app.trim() ? payload.app.trim() : 'An app';
  const sheet = document.createElement('div');
  sheet.className = 'sheet company-signin-sheet';
  sheet.setAttribute('role', 'dialog');
  sheet.innerHTML = `<p class="sheet-line"></p><button type="button" class="btn" data-close>Close</button>`;
  sheet.querySelector('.sheet-line').textContent =
    `${app} asks to use ${name}'s store. Sign in to it in Settings → Apps & stores.`;
  sheet.querySelector('[data-close]').addEventListener('click', () => sheet.remove());
  document.body.appendChild(sheet);
}
