// The window's keyboard rules that need no document. Pure.

// Modifier + number goes to a screen; 2 and 5 are left alone.
export const SHORTCUT_ROUTES = { 1: '#/overview', 3: '#/projects', 4: '#/activity' };

// Control; the Super key belongs to the desktop.
export function isModKey(e) {
  return !!e.ctrlKey;
}

// What a key-down asks for, or null when the page leaves it alone.
export function shortcutFor(e) {
  if (!e || !isModKey(e)) return null;
  const key = String(e.key || '').toLowerCase();
  if (Object.prototype.hasOwnProperty.call(SHORTCUT_ROUTES, key)) return { go: SHORTCUT_ROUTES[key] };
  if (key === 'k') return { action: 'quick-open' };
  if (key === 'l') return { action: 'dovrin' };
  if (key === 'r') return { action: 'reload' };
  return null;
}

// The App Store's frame serves from its own scheme, or from the loopback-host
// form of it where the shell serves custom schemes that way.
export function isStoreOrigin(origin) {
  const o = String(origin || '');
  return /^zorvstore:/i.test(o) || /^https?:\/\/zorvstore\.localhost(:\d+)?$/i.test(o);
}

// A message from the App Store's frame: { double: keyName }, { action:
// 'quick-open' } or null for anything not to act on.
export function storeFrameAction(data, origin) {
  if (!data || typeof data !== 'object' || data.protocol !== 'tamlix.keys/1') return null;
  if (!isStoreOrigin(origin)) return null;
  if (data.key === 'double' && typeof data.name === 'string') return { double: data.name };
  if (data.key === 'k' && data.ctrl === true) return { action: 'quick-open' };
  return null;
}

const TEXT_INPUTS = new Set([
  '', 'text', 'search', 'email', 'url', 'tel', 'password', 'number', 'date', 'datetime-local',
  'month', 'time', 'week',
]);

// A field that shows a caret: text fields, text areas, selects, editable
// elements.
export function isTypingTarget(el) {
  if (!el || typeof el !== 'object') return false;
  const tag = String(el.tagName || '').toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return TEXT_INPUTS.has(String(el.type || '').toLowerCase());
  return el.isContentEditable === true;
}

export const CLAIM_AGAIN_MS = 500;

// The keyboard hand-back asks the core once per element within 500 ms.
export function shouldClaim(el, now, last) {
  if (!isTypingTarget(el)) return false;
  return !(last && last.el === el && now - last.at < CLAIM_AGAIN_MS);
}
