// Settings → Apps & stores: where the App Store comes from, and the company
// stores of a work build. Every name and address shown is text only.

import { invoke, esc, errText } from './lib.js';
import { wireSending } from './developer-settings.js';
import { companyActionsHTML, companyFormHTML, suggestedActionsHTML, wireCompanyStores } from './company-stores.js';

const REGULAR_LINE = 'Company stores open in Tamlix for work.';

export function storeSectionHTML() {
  return '<div class="field store-address"><label for="store-url">App Store address</label>'
    + '<div class="row"><input id="store-url" type="url" spellcheck="false" placeholder="https://">'
    + '<button type="button" class="btn" data-store-save>Save</button></div>'
    + '<p class="hint" data-store-hint></p><p class="note" data-store-note></p></div>'
    + '<div class="field company-stores"><label>Company stores</label><div data-store-companies></div></div>'
    + '<div class="field store-sending"><label>Sending apps to the App Store</label><div data-store-sending></div></div>';
}

function hostOf(address) {
  try {
    return new URL(address).host;
  } catch {
    return '';
  }
}

// Where the hint says the App Store comes from.
export function storeHint(reply) {
  if (!reply) return '';
  if (typeof reply.store_url === 'string' && reply.store_url) return `The App Store comes from ${hostOf(reply.store_url)}.`;
  if (typeof reply.folder === 'string' && reply.folder) return `The App Store comes from the folder ${reply.folder}.`;
  if (typeof reply.built_in === 'string' && reply.built_in) return `The App Store comes from ${reply.built_in}.`;
  return 'This computer has no App Store yet.';
}

function companiesHTML(reply) {
  if (!reply || !reply.work_build) return `<p class="note">${esc(REGULAR_LINE)}</p>`;
  const rows = (Array.isArray(reply.companies) ? reply.companies : []).map((c) => {
    const name = (typeof c.name === 'string' && c.name.trim()) || c.org;
    const who = (typeof c.email === 'string' && c.email) || c.org;
    return `<div class="row company" data-org="${esc(c.org)}"><span class="tl">${esc(name)}</span>`
      + `<span class="sub">${esc(who)} · ${esc(c.address || '')}</span>`
      + companyActionsHTML(c)
      + `<button type="button" class="btn" data-store-remove="${esc(c.org)}">Remove</button></div>`;
  });
  const offered = (Array.isArray(reply.suggested) ? reply.suggested : []).map((s) =>
    `<div class="row suggested" data-org="${esc(s.org)}"><span class="tl">${esc(s.name || s.org)}</span>`
    + (s.managed ? '<span class="sub">added by your organisation</span>' : '') + suggestedActionsHTML(s) + '</div>');
  return (rows.concat(offered).join('') || '<p class="note">No company stores yet.</p>') + companyFormHTML();
}

export function wireStoreSettings(root) {
  const box = root && root.querySelector ? root : document;
  const field = box.querySelector('#store-url');
  const hint = box.querySelector('[data-store-hint]');
  const note = box.querySelector('[data-store-note]');
  const companies = box.querySelector('[data-store-companies]');
  wireSending(box);
  if (!field || !companies) return;
  const paint = (reply) => {
    field.value = reply && typeof reply.store_url === 'string' ? reply.store_url : '';
    if (hint) hint.textContent = storeHint(reply);
    companies.innerHTML = companiesHTML(reply);
    wireCompanyStores(companies, { paint });
    companies.querySelectorAll('[data-store-remove]').forEach((b) => b.addEventListener('click', async () => {
      try {
        paint(await invoke('stores_remove_company', { org: b.getAttribute('data-store-remove') }));
        document.dispatchEvent(new CustomEvent('tamlix-stores-changed'));
      } catch (err) {
        if (note) note.textContent = errText(err);
      }
    }));
  };
  invoke('stores_get', {}).then(paint, (err) => { if (note) note.textContent = errText(err); });
  const save = box.querySelector('[data-store-save]');
  if (save) save.addEventListener('click', async () => {
    if (note) note.textContent = 'Checking the store…';
    try {
      const reply = await invoke('stores_set_url', { address: field.value });
      paint(reply);
      if (note) {
        note.textContent = reply && reply.store_url
          ? `The App Store now comes from ${hostOf(reply.store_url)}.`
          : 'The App Store comes from the folder on this computer again.';
      }
    } catch (err) {
      if (note) note.textContent = errText(err);
    }
  });
}
