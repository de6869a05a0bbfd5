// Settings → Tamlix Account → Purchases: what the owner bought inside apps,
// the store account that holds it, linking this computer to it, refunds and
// cancelling, and the purchase service's address. Everything shown comes from
// one answer, the purchases view.

import { esc, errText, invoke as libInvoke, toast as libToast, localDate } from './lib.js';

export function purchasesSectionHTML() {
  return '<div class="field" id="purchasesField"><label>Purchases</label>'
    + '<div class="hint"><b>Purchases</b>: what you buy inside apps from the App Store, kept with your Tamlix account '
    + 'so it comes back when you sign in on another computer. You pay on the store\'s checkout page (Stripe) in a '
    + 'Tamlix window; testers and developers buy with Stripe\'s test card, <code>4242 4242 4242 4242</code>: no money '
    + 'moves.</div><div id="purchasesBody">reading…</div></div>';
}

export function purchaseAddressHTML() {
  return '<div class="field" id="purchaseAddressField"><label for="purchasesAddress">Purchase service</label>'
    + '<div class="hint">Your purchases are under your Tamlix account (Settings → Tamlix Account). Empty uses the App '
    + 'Store\'s own purchase service; a developer can point it at another.</div>'
    + '<div class="row"><input type="text" id="purchasesAddress" placeholder="purchase service address (empty: the '
    + 'App Store\'s own)" spellcheck="false" autocomplete="off">'
    + '<button type="button" data-purchases="save">Save</button></div></div>';
}

// A date as the owner's locale writes it, short; nothing for one that doesn't read.
export function purchaseDate(value) {
  if (value === null || value === undefined || value === '') return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return localDate(d, { month: 'short', day: 'numeric', year: 'numeric' });
}

const STATE_WORDS = { refunded: 'Refunded', disputed: 'Disputed', ended: 'Ended', revoked: 'Taken back' };

export function purchaseStateWord(p) {
  if (p.refundRequestedAt && p.status === 'completed') return 'Refund asked for';
  if (p.status === 'completed') return '';
  return STATE_WORDS[p.status] || String(p.status ?? '');
}

function purchaseRowHTML(p) {
  const product = String(p.product ?? '');
  const name = product.slice(product.lastIndexOf('/') + 1);
  const items = [p.app, p.displayPrice, purchaseDate(p.completedAt || p.createdAt)].filter((x) => x);
  if (p.environment === 'test') items.push('test');
  if (p.type === 'subscription' && purchaseDate(p.expires)) {
    items.push(`${p.renews === true ? 'renews' : 'until'} ${purchaseDate(p.expires)}`);
  }
  const state = purchaseStateWord(p);
  const id = esc(p.purchaseId ?? '');
  return '<div class="row purchase">'
    + `<div><div>${esc(name)}</div><div class="dim">${items.map(esc).join(' · ')}</div></div>`
    + (state ? `<span class="pill">${esc(state)}</span>` : '')
    + (p.canRefund ? `<button type="button" data-purchases="refund" data-id="${id}">Request a refund</button>` : '')
    + (p.canCancel ? `<button type="button" data-purchases="cancel" data-id="${id}">Cancel subscription</button>` : '')
    + '</div>';
}

// The body for one view, or for none (the read failed).
export function purchasesHTML(view) {
  if (!view) return 'Couldn\'t read your purchases.';
  let out;
  if (!view.signed_in) {
    if (!view.account_email) out = 'Sign in to your Tamlix account above and your purchases show here.';
    else if (!view.service) out = 'There\'s no App Store set up to buy from yet.';
    else {
      out = '<form id="purchasesLink">Not linked on this computer yet. Your password for '
        + `<b>${esc(view.account_email)}</b> brings your purchases here.`
        + `<input type="email" name="username" autocomplete="username" value="${esc(view.account_email)}" hidden>`
        + '<input type="password" name="password" placeholder="password" autocomplete="current-password" required>'
        + '<button type="submit">Link purchases</button></form>';
    }
  } else {
    let head = `At <b>${esc(view.service)}</b>`;
    if (view.account_email && view.email && view.account_email !== view.email) head += ` as <b>${esc(view.email)}</b>`;
    if (view.environment !== 'live') head += ' <span class="pill">Test purchases</span>';
    if (view.frozen) head += ' Buying is paused while a payment dispute is open.';
    else if (!view.payments) head += ' Purchases aren\'t available yet on this account.';
    head += ' <button type="button" data-purchases="page">Open the store\'s page</button>';
    const rows = (view.purchases || []).map(purchaseRowHTML).join('');
    out = `<div class="row">${head}</div>${rows || '<div class="dim">Nothing bought yet.</div>'}`;
  }
  if (view.error) out += `<div class="hint">${esc(view.error)}</div>`;
  return out;
}

let listener = null;

// `deps` lets a test hand in its own invoke and toast.
export function wirePurchases(root, deps = {}) {
  const invoke = deps.invoke || libInvoke;
  const toast = deps.toast || libToast;
  const win = deps.window || globalThis.window;
  const body = root.querySelector('#purchasesBody');
  if (!body) return;
  const field = root.querySelector('#purchasesAddress');
  const show = (view) => {
    body.innerHTML = purchasesHTML(view);
    if (field && root.ownerDocument?.activeElement !== field) field.value = view?.address ?? '';
  };
  let reading = null;
  const read = () => {
    reading ||= invoke('purchases_state').then(show, () => show(null)).finally(() => { reading = null; });
    return reading;
  };
  const run = async (button, cmd, args, said) => {
    if (button) button.disabled = true;
    try {
      const answer = await invoke(cmd, args);
      if (answer && answer.view) {
        show(answer.view);
        if (answer.said) toast(answer.said);
      } else {
        show(answer);
        if (said) toast(said);
      }
    } catch (err) {
      toast(errText(err));
    } finally {
      if (button) button.disabled = false;
    }
  };

  root.querySelector('[data-purchases="save"]')?.addEventListener('click', (e) => {
    run(e.currentTarget, 'purchases_set_address', { address: field ? field.value : '' }, 'Saved.');
  });
  body.addEventListener('submit', (e) => {
    e.preventDefault();
    const form = e.target;
    run(form.querySelector('button'), 'purchases_link', { password: form.elements.password.value },
      'Linked. Your purchases are here.');
  });
  body.addEventListener('click', async (e) => {
    const button = e.target.closest?.('button[type="button"]');
    if (!button) return;
    const what = button.dataset.purchases;
    if (what === 'page') {
      try { await invoke('purchases_open_page'); } catch (err) { toast(errText(err)); }
    } else if (what === 'refund') {
      const reason = button.previousElementSibling;
      if (!button.dataset.armed) {
        button.dataset.armed = '1';
        const input = root.ownerDocument.createElement('input');
        input.type = 'text';
        input.placeholder = 'why (optional)';
        input.maxLength = 500;
        input.className = 'refund-reason';
        button.before(input);
        button.textContent = 'Send refund request';
        input.focus();
      } else {
        run(button, 'purchases_refund', { id: button.dataset.id, reason: reason?.value ?? '' });
      }
    } else if (what === 'cancel') {
      if (!button.dataset.armed) {
        button.dataset.armed = '1';
        button.textContent = 'Cancel it: it stays yours until the period ends';
      } else {
        run(button, 'purchases_cancel', { id: button.dataset.id });
      }
    }
  });

  if (win) {
    if (listener) win.removeEventListener('tamlix:account', listener);
    listener = () => {
      if (!body.isConnected) {
        win.removeEventListener('tamlix:account', listener);
        listener = null;
        return;
      }
      read();
    };
    win.addEventListener('tamlix:account', listener);
  }
  return read();
}
