// The purchase sheet window's page: the quote of the sheet named in its
// address, drawn over a clear window, which closes itself at the end.

import { invoke } from './lib.js';
import { mountPurchaseSheet } from './purchase-sheet.js';

function closeWindow() {
  Promise.resolve()
    .then(() => invoke('window|close', {}))
    .catch(() => window.close());
}

function applyTheme(host, theme) {
  if (theme === 'dark' || theme === 'light') {
    host.dataset.psTheme = theme;
    return;
  }
  const scheme = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const follow = () => { host.dataset.psTheme = scheme && scheme.matches ? 'dark' : 'light'; };
  follow();
  scheme?.addEventListener?.('change', follow);
}

async function start() {
  const params = new URLSearchParams(location.search);
  const token = params.get('t') || '';
  const host = document.getElementById('psHost');
  if (!host) return;
  applyTheme(host, params.get('theme') || '');
  let quote;
  try {
    quote = await invoke('purchase_sheet_quote', { token });
  } catch {
    closeWindow();
    return;
  }
  mountPurchaseSheet(host, quote, { invoke, onEnd: closeWindow, closeOnOutside: false });
}

start();
