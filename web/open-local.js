// Opening a local file or folder link through the core, which checks the
// path and decides how it opens.

import { invoke as libInvoke, toast, errText } from './lib.js';

export function openedNote(how, path) {
  const name = String(path ?? '').split(/[\\/]/).filter((s) => s !== '').pop() || 'it';
  return how === 'shown' ? `${name} is shown in the file manager` : '';
}

export async function openLocal(path, options = {}) {
  const invoke = options.invoke ?? libInvoke;
  const onError = options.onError ?? ((text) => toast(text));
  let answer;
  try {
    answer = await invoke('open_local', { path: String(path ?? '') });
  } catch (e) {
    console.error('open_local failed', e);
    onError(`Couldn't open that: ${errText(e)}`);
    return null;
  }
  const how = answer && answer.how;
  const resolved = answer && typeof answer.path === 'string' ? answer.path : String(path ?? '');
  if (how === 'drawer') {
    if (typeof options.openPage === 'function') options.openPage(resolved);
    else location.hash = `#/dovrin/preview/${encodeURIComponent(resolved)}`;
  } else {
    const note = openedNote(how, resolved);
    if (note) toast(note);
  }
  return answer;
}
