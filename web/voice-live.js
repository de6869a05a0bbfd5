// His words written into a composer while he talks. The take's finished
// pieces and its open text go where the caret was when the take began, and
// each pass rewrites only that live stretch. When he touches the box the core
// finishes what was said (`voice_cut`): those words stay where they stand and
// what he says next goes where the caret is then.

// The pieces as one text: each trimmed, empty ones left out, one space between.
export function joinPieces(pieces) {
  return (Array.isArray(pieces) ? pieces : [])
    .map((p) => (typeof p === 'string' ? p.trim() : ''))
    .filter((p) => p !== '')
    .join(' ');
}

// The live stretch with the spaces it needs to stand between `before` and `after`.
export function spacedStretch(before, words, after) {
  if (!words) return '';
  const lead = before !== '' && !/\s$/.test(before) ? ' ' : '';
  const tail = after !== '' && !/^[\s.,;:!?)]/.test(after) ? ' ' : '';
  return lead + words + tail;
}

// `box` is the composer's text field (value, selectionStart, selectionEnd,
// setSelectionRange); `changed` runs after each write, as typing would.
export function createLiveText(box, changed = () => {}) {
  let at = null; // where the live stretch starts; null while no take writes here
  let shown = ''; // the stretch as written
  let finished = 0; // pieces already written for good
  let cutting = false;
  let take = null;

  const intact = () => at !== null && box.value.slice(at, at + shown.length) === shown;

  // Replaces the stretch, keeping his caret where he left it.
  function write(words) {
    if (at === null) return;
    // Nothing written yet goes where his caret is now; live words he changed
    // by hand are his, and what follows starts at his caret too.
    if (shown === '' || !intact()) {
      at = box.selectionEnd ?? box.value.length;
      shown = '';
    }
    const before = box.value.slice(0, at);
    const after = box.value.slice(at + shown.length);
    const next = spacedStretch(before, words, after);
    const caret = box.selectionEnd ?? box.value.length;
    const end = at + shown.length;
    box.value = before + next + after;
    const moved = caret >= end ? caret + next.length - shown.length : caret <= at ? caret : at + next.length;
    shown = next;
    if (typeof box.setSelectionRange === 'function') box.setSelectionRange(moved, moved);
    changed();
  }

  return {
    listening: () => at !== null,
    // A take begins: its words go where the caret is.
    begin() {
      at = box.selectionEnd ?? box.value.length;
      shown = '';
      finished = 0;
      cutting = false;
      take = null;
    },
    // One pass: {take, pieces, open}.
    partial(payload) {
      if (at === null || cutting || !payload || !Array.isArray(payload.pieces)) return;
      if (take !== null && payload.take !== take) return;
      take = payload.take;
      const open = typeof payload.open === 'string' ? payload.open.trim() : '';
      write(joinPieces([joinPieces(payload.pieces.slice(finished)), open]));
    },
    // He touched the box: what was said is finished where it stands.
    async cut(ask) {
      if (at === null || cutting) return;
      cutting = true;
      let answer = null;
      try {
        answer = await ask();
      } catch {
        answer = null;
      }
      cutting = false;
      if (at === null || !answer || !Array.isArray(answer.pieces)) return;
      write(joinPieces(answer.pieces.slice(finished)));
      finished = answer.pieces.length;
      at = box.selectionEnd ?? box.value.length;
      shown = '';
    },
    // The take ended with what was heard ({pieces}): the last words, for good.
    finish(heard) {
      if (at === null) return;
      if (heard && Array.isArray(heard.pieces)) write(joinPieces(heard.pieces.slice(finished)));
      else if (finished === 0) write(joinPieces([heard && heard.text]));
      at = null;
      shown = '';
    },
    // The take was thrown away: the live words it wrote stay as text.
    drop() {
      at = null;
      shown = '';
    },
  };
}
