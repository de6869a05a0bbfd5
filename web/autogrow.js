// A text field that grows with its text up to a cap, then scrolls inside.

export function autoGrow(textarea, capPx, afterFit) {
  if (!textarea) return () => {};
  const fit = () => {
    const cap = typeof capPx === 'function' ? capPx() : capPx;
    textarea.style.height = 'auto';
    const border = textarea.offsetHeight - textarea.clientHeight;
    const wanted = textarea.scrollHeight + border;
    const limit = typeof cap === 'number' && Number.isFinite(cap) ? cap : Infinity;
    const outer = Math.min(wanted, limit);
    // The arithmetic is in outer pixels; a content-box field sets its height without padding and border.
    const cs = getComputedStyle(textarea);
    const inset = cs.boxSizing === 'border-box'
      ? 0
      : border + (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0);
    textarea.style.height = `${Math.max(0, outer - inset)}px`;
    textarea.style.overflowY = wanted > limit ? 'auto' : 'hidden';
    if (typeof afterFit === 'function') afterFit();
  };
  textarea.addEventListener('input', fit);
  fit();
  // A box fitted while its page was still narrow (drawn beside a drawer that
  // then closed) or not yet laid out is fitted again when its width changes.
  if (typeof ResizeObserver === 'function') {
    let width = textarea.clientWidth;
    const watch = new ResizeObserver(() => {
      if (!textarea.isConnected) { watch.disconnect(); return; }
      if (textarea.clientWidth === width) return;
      width = textarea.clientWidth;
      fit();
    });
    watch.observe(textarea);
  }
  return fit;
}
