// A text field that grows with its text up to a cap, then scrolls inside.

export function autoGrow(textarea, capPx, afterFit) {
  if (!textarea) return () => {};
  const fit = () => {
    const cap = typeof capPx === 'function' ? capPx() : capPx;
    textarea.style.height = 'auto';
    const border = textarea.offsetHeight - textarea.clientHeight;
    const wanted = textarea.scrollHeight + border;
    const limit = typeof cap === 'number' && Number.isFinite(cap) ? cap : Infinity;
    textarea.style.height = `${Math.min(wanted, limit)}px`;
    textarea.style.overflowY = wanted > limit ? 'auto' : 'hidden';
    if (typeof afterFit === 'function') afterFit();
  };
  textarea.addEventListener('input', fit);
  fit();
  return fit;
}
