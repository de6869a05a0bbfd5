// The count of her messages the owner has not seen, kept in the page's
// local storage so a relaunch keeps it. Storage that cannot be used leaves
// the counter working in memory only.

const COUNT_KEY = 'tamlix.dovrin.unread';
const FROM_KEY = 'tamlix.dovrin.unread.from';
const READ_KEY = 'tamlix.dovrin.unread.read';
const REMEMBER = 200;

function isHers(turn) {
  return !!turn && turn.role === 'dovrin' && typeof turn.id === 'string' && turn.id !== '';
}

function safeGet(storage, key) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

function safeSet(storage, key, value) {
  try {
    if (!storage) return;
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
  } catch {
    // memory only
  }
}

function parseJSON(text) {
  try {
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function remember(list, ids) {
  for (const id of ids) {
    const at = list.indexOf(id);
    if (at >= 0) list.splice(at, 1);
    list.push(id);
  }
  if (list.length > REMEMBER) list.splice(0, list.length - REMEMBER);
}

export function createUnread(storage, onChange) {
  const stored = Number(safeGet(storage, COUNT_KEY));
  let count = Number.isInteger(stored) && stored > 0 ? stored : 0;
  const storedFrom = parseJSON(safeGet(storage, FROM_KEY));
  let from = count > 0 && storedFrom && typeof storedFrom.id === 'string' ? { id: storedFrom.id, ts: storedFrom.ts ?? null } : null;
  const storedRead = parseJSON(safeGet(storage, READ_KEY));
  const read = Array.isArray(storedRead) ? storedRead.filter((x) => typeof x === 'string').slice(-REMEMBER) : [];
  // Ids already offered in this page's life, so a line delivered twice counts once.
  const seen = [];

  const save = () => {
    safeSet(storage, COUNT_KEY, String(count));
    safeSet(storage, FROM_KEY, from ? JSON.stringify(from) : null);
    safeSet(storage, READ_KEY, JSON.stringify(read));
  };
  const setCount = (n) => {
    const moved = n !== count;
    count = n;
    save();
    if (moved && typeof onChange === 'function') {
      try {
        onChange(count);
      } catch (e) {
        console.error('unread listener failed', e);
      }
    }
  };
  const run = () => (count > 0 ? { count, from: from ? { ...from } : null } : null);

  return {
    get count() {
      return count;
    },
    arrive(turn, watching) {
      if (!isHers(turn)) return false;
      const known = seen.includes(turn.id) || read.includes(turn.id);
      remember(seen, [turn.id]);
      if (watching || known) return false;
      if (count === 0) from = { id: turn.id, ts: turn.ts ?? null };
      setCount(count + 1);
      return true;
    },
    readSome(turns, ids) {
      const list = Array.isArray(ids) ? ids.filter((x) => typeof x === 'string' && x !== '') : [];
      if (count === 0 || list.length === 0) return false;
      remember(read, list);
      const idSet = new Set(list);
      const hers = (Array.isArray(turns) ? turns : []).filter(isHers);
      // The unread run starts at its first counted line; without it in the
      // lines given, at the first of hers since its time, else her last lines.
      let start = from ? hers.findIndex((t) => t.id === from.id) : -1;
      if (start < 0 && from && typeof from.ts === 'number') start = hers.findIndex((t) => typeof t.ts === 'number' && t.ts >= from.ts);
      if (start < 0) start = Math.max(0, hers.length - count);
      const runLines = hers.slice(start);
      const left = runLines.filter((t) => !idSet.has(t.id));
      const taken = runLines.length - left.length;
      if (taken === 0) {
        save();
        return false;
      }
      const next = left.length === 0 ? 0 : Math.max(0, count - taken);
      from = next > 0 ? { id: left[0].id, ts: left[0].ts ?? null } : null;
      setCount(next);
      return true;
    },
    peek() {
      return run();
    },
    clear() {
      const was = run();
      from = null;
      setCount(0);
      return was;
    },
  };
}

export function badgeHTML(count) {
  if (typeof count !== 'number' || !Number.isFinite(count) || count <= 0) return '';
  const n = Math.floor(count);
  if (n <= 0) return '';
  const text = n > 99 ? '99+' : String(n);
  const label = n > 99 ? 'more than 99 unread messages' : `${n} unread message${n === 1 ? '' : 's'}`;
  return `<span class="nav-badge" role="status" aria-label="${label}" title="${label}">${text}</span>`;
}
