// The bridge's escaping as the pages rely on it, and a command call the test answers.
export function esc(v) {
  return String(v ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

export const fake = { calls: [], answer: {} };

export async function invoke(command, args) {
  fake.calls.push({ command, args });
  const a = fake.answer[command];
  if (a === undefined) throw new Error(`unknown command: ${command}`);
  if (a instanceof Error) throw a;
  return typeof a === 'function' ? a(args) : structuredClone(a);
}

// The toasts a module showed, in order.
export function toast(message) {
  fake.toasts = fake.toasts || [];
  fake.toasts.push(message);
}

// Refusals read as the pages read them.
export { errText } from '../../../../web/lib.js';
