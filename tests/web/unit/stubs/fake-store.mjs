import { invoke } from './fake-lib.mjs';

export const Store = { settings: null };

// Like the real store: write the whole record, keep it only when the write succeeded.
export async function saveSettings(next) {
  await invoke('set_settings', { settings: next });
  Store.settings = next;
}

// No live poll turns in a unit test: what rides it is driven by the test itself.
export function onPollTick() {
  return () => {};
}
