// The popup's "seen" marker: the last transcript line he has seen, in the
// page's local storage. It only ever moves forward.

export const SEEN_KEY = 'tamlix.popup.seen';

export function readSeen(storage) {
  try {
    const raw = storage && storage.getItem(SEEN_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw);
    return v && typeof v.id === 'string' && Number.isFinite(v.ts) ? { id: v.id, ts: v.ts } : null;
  } catch {
    return null;
  }
}

// Moves the marker to the line unless it has no id or is older than the
// marker; true when it moved.
export function advanceSeen(storage, line) {
  if (!line || typeof line.id !== 'string' || !line.id) return false;
  const ts = Number.isFinite(line.ts) ? line.ts : 0;
  const now = readSeen(storage);
  if (now && (now.id === line.id || ts < now.ts)) return false;
  try {
    storage.setItem(SEEN_KEY, JSON.stringify({ id: line.id, ts }));
  } catch {
    return false;
  }
  return true;
}

// Her lines after the marker, oldest first: what the strip has to show.
export function unseenReplies(turns, seen) {
  const lines = Array.isArray(turns) ? turns : [];
  let start = 0;
  if (seen) {
    const at = lines.findIndex((t) => t && t.id === seen.id);
    start = at >= 0 ? at + 1 : lines.findIndex((t) => t && Number.isFinite(t.ts) && t.ts > seen.ts);
    if (start < 0) return [];
  }
  return lines.slice(start).filter((t) => t && t.role === 'dovrin' && typeof t.text === 'string' && t.text.trim());
}
