// The Submit sheets that wait their turn in the main window: the assistant's
// stopped sends arrive one preset at a time, and only one sheet shows.

const APP_ID = /^[a-z0-9][a-z0-9-]*$/;

export function isSheetAppId(id) {
  return typeof id === 'string' && APP_ID.test(id);
}

// `open(id, preset)` shows a sheet; the sheet calls `closed()` when it goes.
export function createSheetQueue(open) {
  const waiting = [];
  let showing = null;

  function show(entry) {
    showing = entry.id;
    open(entry.id, entry.preset);
  }

  return {
    // An event's preset: opens at once, or waits behind the others (once per id).
    queue(preset) {
      const id = preset?.id;
      if (!isSheetAppId(id)) return false;
      if (showing === null) {
        show({ id, preset });
        return true;
      }
      if (waiting.some((w) => w.id === id)) return false;
      waiting.push({ id, preset });
      return true;
    },
    // A sheet the owner opened himself: in front of the waiting ones.
    openOwn(id, preset = null) {
      if (!isSheetAppId(id)) return false;
      if (showing === null) show({ id, preset });
      else waiting.unshift({ id, preset });
      return true;
    },
    // The open sheet went; the oldest waiting one opens.
    closed() {
      showing = null;
      const next = waiting.shift();
      if (next) show(next);
    },
    showing: () => showing,
    waiting: () => waiting.map((w) => w.id),
  };
}
