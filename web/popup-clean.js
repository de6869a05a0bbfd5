// After a long quiet the popup opens on a clean slate: her last reply is an
// old conversation, not something to show him again.

export const CLEAN_SLATE_IDLE_SECS = 900;

// The last line's time (seconds) against now: true when the conversation is over.
export function cleanSlate(lastTs, nowSecs) {
  if (!Number.isFinite(lastTs) || lastTs <= 0) return true;
  return nowSecs - lastTs >= CLEAN_SLATE_IDLE_SECS;
}
