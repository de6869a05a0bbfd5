// The Tamlix account card of Settings: the sign-up or sign-in form, the
// card that waits for the confirmation e-mail, and the signed-in card. The
// core holds the account; the card only shows what `account_state` and the
// other account commands answer, never a token.

import { invoke, esc, errText } from './lib.js';

export const CONFIRM_POLL_MS = 10000;

// Which card the state asks for.
export function accountCard(state) {
  const s = state || {};
  if (s.signedIn && s.confirmNeeded) return 'confirm';
  if (s.signedIn) return 'signed-in';
  return 'form';
}

// The line of the e-mail list under the card, and whether it offers Try again.
export function listLine(state) {
  const s = state || {};
  if (s.onList) return { text: `${s.email} is on the Tamlix news list.`, retry: false };
  if (s.listPending) return { text: 'Not on the Tamlix news list yet; Tamlix keeps trying.', retry: true };
  return { text: '', retry: false };
}

function noticeHTML(text, kind) {
  return text ? `<div class="hint acct-notice${kind ? ` acct-${kind}` : ''}" role="status">${esc(text)}</div>` : '';
}

// The card's markup; every value the core gave is escaped.
export function accountHTML(state, mode, error) {
  const s = state || {};
  const card = accountCard(s);
  let html = '';
  if (card === 'form') {
    const signIn = mode === 'signin';
    html += `<div class="acct-card" data-acct-card="form" data-acct-mode="${signIn ? 'signin' : 'signup'}">`
      + `<div class="acct-title">${signIn ? 'Sign in to your Tamlix account' : 'Make your Tamlix account'}</div>`
      + (s.ended ? '<div class="hint">Your session ended. Sign in again.</div>' : '')
      + (s.pending ? `<div class="hint">${esc(s.email)} isn't signed in yet: Tamlix couldn't reach the account service.</div>` : '')
      + `<input type="email" data-acct="email" autocomplete="email" placeholder="E-mail" value="${esc(s.email || '')}">`
      + '<input type="password" data-acct="password" autocomplete="'
      + `${signIn ? 'current-password' : 'new-password'}" placeholder="Password">`
      + (signIn ? '' : '<input type="text" data-acct="name" autocomplete="given-name" placeholder="First name (optional)">'
        + '<label class="acct-news"><input type="checkbox" data-acct="newsletter"> Send me Tamlix news</label>')
      + '<div class="acct-actions">'
      + `<button type="button" data-acct-do="${signIn ? 'signin' : 'signup'}">${signIn ? 'Sign in' : 'Make account'}</button>`
      + `<button type="button" class="link" data-acct-do="${signIn ? 'to-signup' : 'to-signin'}">`
      + `${signIn ? 'Make an account instead' : 'I have an account'}</button>`
      + (signIn ? '<button type="button" class="link" data-acct-do="forgot">Forgot your password?</button>' : '')
      + '</div></div>';
  } else if (card === 'confirm') {
    html += '<div class="acct-card" data-acct-card="confirm">'
      + `<div class="acct-title">Confirm ${esc(s.email)}</div>`
      + `<div class="hint">${s.linkSent ? 'We e-mailed you a link: click it to confirm your address.' : 'Confirm your address with the link we e-mail you.'}</div>`
      + (s.linkError ? noticeHTML(`The link didn't go: ${s.linkError}`, 'error') : '')
      + '<div class="acct-actions">'
      + '<button type="button" data-acct-do="send-link">Send the link again</button>'
      + '<button type="button" class="link" data-acct-do="signout">Use a different email</button>'
      + '</div></div>';
  } else {
    html += '<div class="acct-card" data-acct-card="signed-in">'
      + `<div class="acct-title">${esc(s.name || s.email)}</div>`
      + (s.name ? `<div class="hint">${esc(s.email)}</div>` : '')
      + `<div class="hint">Signed in at ${esc(s.server || '')}.</div>`
      + '<div class="acct-actions"><button type="button" data-acct-do="signout">Sign out</button></div></div>';
  }
  const list = listLine(s);
  if (list.text) {
    html += `<div class="hint acct-list">${esc(list.text)}`
      + (list.retry ? ' <button type="button" class="link" data-acct-do="kit-retry">Try again</button>' : '')
      + '</div>';
  }
  html += noticeHTML(s.notice, '') + noticeHTML(error, 'error');
  return html;
}

export function mountAccount(host, { onChange } = {}) {
  const view = { state: null, mode: 'signup', error: '', busy: false, timer: null };
  const changed = (state) => {
    view.state = state;
    view.error = '';
    paint();
    if (onChange) onChange(state);
  };
  const value = (key) => {
    const el = host.querySelector(`[data-acct="${key}"]`);
    if (!el) return '';
    return el.type === 'checkbox' ? el.checked : el.value;
  };
  const run = async (cmd, args) => {
    if (view.busy) return;
    view.busy = true;
    try {
      const answer = await invoke(cmd, args);
      if (cmd === 'account_forgot') {
        view.error = '';
        view.state = { ...(view.state || {}), notice: String(answer) };
        paint();
      } else {
        changed(answer);
      }
    } catch (err) {
      view.error = errText(err);
      paint();
    } finally {
      view.busy = false;
    }
  };
  const actions = {
    signup: () => run('account_signup', {
      email: value('email'), password: value('password'), name: value('name') || null, newsletter: value('newsletter') === true,
    }),
    signin: () => run('account_signin', { email: value('email'), password: value('password') }),
    forgot: () => run('account_forgot', { email: value('email') }),
    'send-link': () => run('account_send_link'),
    signout: () => run('account_signout'),
    'kit-retry': () => run('account_kit_retry'),
    'to-signin': () => { view.mode = 'signin'; view.error = ''; paint(); },
    'to-signup': () => { view.mode = 'signup'; view.error = ''; paint(); },
  };
  // While the confirmation e-mail waits, the core is asked again now and then and when he comes back.
  const refresh = () => {
    if (!host.isConnected) return stop();
    if (accountCard(view.state) === 'confirm' && !view.busy) run('account_refresh');
    return undefined;
  };
  const onFocus = () => refresh();
  function stop() {
    clearInterval(view.timer);
    view.timer = null;
    window.removeEventListener('focus', onFocus);
  }
  function paint() {
    if (!host.isConnected) return;
    host.innerHTML = accountHTML(view.state, view.mode, view.error);
    const waiting = accountCard(view.state) === 'confirm';
    if (waiting && !view.timer) {
      view.timer = setInterval(refresh, CONFIRM_POLL_MS);
      window.addEventListener('focus', onFocus);
    } else if (!waiting && view.timer) {
      stop();
    }
  }
  host.addEventListener('click', (e) => {
    const button = e.target.closest('[data-acct-do]');
    if (!button || !host.contains(button)) return;
    const act = actions[button.dataset.acctDo];
    if (act) act();
  });
  return invoke('account_state').then(changed, (err) => {
    view.error = errText(err);
    paint();
  });
}
