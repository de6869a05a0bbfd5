// A finished HTML block in one of her replies can be looked at as a page: the
// core writes it into its previews folder and the page opens in a new tab of
// the browser drawer. A block still streaming in gets no button.

import { invoke, toast, errText } from './lib.js';

const FINISHED = 'pre.md-pre[data-lang="html"]:not([data-unclosed])';

// Puts a Preview button after every finished HTML block under `root` that has none.
export function markFencePreviews(root) {
  if (!root || !root.querySelectorAll) return;
  for (const pre of root.querySelectorAll(FINISHED)) {
    const next = pre.nextElementSibling;
    if (next && next.hasAttribute('data-fence-preview')) continue;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn tiny fence-preview';
    button.setAttribute('data-fence-preview', '');
    button.textContent = 'Preview';
    button.title = 'open this page in a new tab of the browser';
    pre.after(button);
  }
}

export async function previewFence(source) {
  let path;
  try {
    path = await invoke('browser_fence_page', { source: String(source ?? '') });
  } catch (err) {
    toast(`can't preview it: ${errText(err)}`);
    return null;
  }
  window.dispatchEvent(new CustomEvent('tamlix:open-in-drawer', { detail: { url: String(path) } }));
  return path;
}

// Keeps the buttons on every block drawn under `list`, and follows their
// presses; answers the function that stops both.
export function wireFencePreviews(list) {
  if (!list) return () => {};
  markFencePreviews(list);
  const seen = new MutationObserver(() => markFencePreviews(list));
  seen.observe(list, { childList: true, subtree: true });
  const onClick = (e) => {
    const button = e.target.closest && e.target.closest('[data-fence-preview]');
    if (!button || !list.contains(button)) return;
    const pre = button.previousElementSibling;
    const code = pre && pre.matches(FINISHED) ? pre.querySelector('code') : null;
    if (code) previewFence(code.textContent);
  };
  list.addEventListener('click', onClick);
  return () => {
    seen.disconnect();
    list.removeEventListener('click', onClick);
  };
}
