// Which transcript lines count as read, for the unread count's glue. Pure.

// Her stored messages: role "dovrin" with a non-empty string id.
export function isHers(turn) {
  return !!turn && turn.role === 'dovrin' && typeof turn.id === 'string' && turn.id !== '';
}

export function herIds(lines) {
  return (Array.isArray(lines) ? lines : []).filter(isHers).map((t) => t.id);
}

export function newestHers(turns) {
  const list = Array.isArray(turns) ? turns : [];
  for (let i = list.length - 1; i >= 0; i--) if (isHers(list[i])) return list[i];
  return null;
}

// The phone's read mark is taken only when the phone set it and its time is
// a number.
export function isPhoneMark(mark) {
  return !!mark && mark.by === 'phone' && typeof mark.ts === 'number' && Number.isFinite(mark.ts);
}

// The lines up to the marked one: by position when the marked line is among
// them (two lines can share a second), else every line no newer than the mark.
export function linesUpToMark(turns, mark) {
  const list = Array.isArray(turns) ? turns : [];
  const idx = mark && mark.id != null ? list.findIndex((t) => t && t.id === mark.id) : -1;
  if (idx >= 0) return { lines: list.slice(0, idx + 1), found: list[idx] };
  const ts = mark ? mark.ts : NaN;
  return { lines: list.filter((t) => t && typeof t.ts === 'number' && t.ts <= ts), found: null };
}

// The popup's "read in the popup" payload: a list of ids, or none at all.
export function popupReadIds(payload) {
  return payload && Array.isArray(payload.ids) ? payload.ids.filter((id) => typeof id === 'string') : null;
}
