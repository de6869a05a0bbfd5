// Which of her messages he read in the popup, so the main window can take
// just those off its unread count.

import { invoke } from './lib.js';

export function createReadLog() {
  const ids = [];
  return {
    shown(lines) {
      for (const l of lines || []) if (l && typeof l.id === 'string' && l.id && !ids.includes(l.id)) ids.push(l.id);
    },
    ids: () => ids.slice(),
    // He put the strip away having seen them: tell the core once, then forget.
    async report() {
      if (!ids.length) return false;
      const sent = ids.splice(0, ids.length);
      await invoke('popup_read', { ids: sent }).catch(() => {});
      return true;
    },
    forget() { ids.length = 0; },
  };
}
