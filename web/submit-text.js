// What's new on the Submit sheet: counted in characters, not bytes, and cut
// to the store's limit at the last break that keeps at least half of it.

export function charCount(text) {
  return Array.from(String(text ?? '')).length;
}

function lastMatch(text, re) {
  let found = null;
  for (const m of text.matchAll(re)) found = m;
  return found;
}

export function trimToFit(text, max) {
  const clean = String(text ?? '').replace(/\r\n/g, '\n').trim();
  if (!max || charCount(clean) <= max) return clean;
  const head = Array.from(clean).slice(0, max).join('');
  const half = max / 2;
  const endsAt = (index) => charCount(head.slice(0, index));
  const breaks = [
    [/\n\s*\n/g, (m) => m.index],
    [/\n/g, (m) => m.index],
    [/[.!?]\s/g, (m) => m.index + 1],
  ];
  for (const [re, cutAt] of breaks) {
    const m = lastMatch(head, re);
    if (m && endsAt(m.index + m[0].length) >= half) return head.slice(0, cutAt(m)).trim();
  }
  const space = head.lastIndexOf(' ');
  return (space === -1 ? head : head.slice(0, space)).trim();
}
