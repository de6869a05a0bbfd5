// Whether each control he presses takes his click where he sees it: at the
// middle of the part of it on screen (cut by the window and by every pane
// that scrolls it), the element on top is the control itself, or its label.
// A control not drawn (hidden, disabled, in a closed disclosure, scrolled
// wholly out of its pane) is not his to press there and is passed over.
// One expression, a function of (controls, label) answering the problems as
// sentences: the page tests evaluate it in their page, the window tests in
// the program's own window.
((controls, label) => {
  const out = [];
  const names = (el) => [...el.classList].map((c) => `.${c}`).concat(el.id ? [`#${el.id}`] : []);
  const what = (el) => el.tagName.toLowerCase() + names(el).join('');
  const seen = (el) => {
    let r = el.getBoundingClientRect();
    let box = { left: Math.max(0, r.left), top: Math.max(0, r.top), right: Math.min(innerWidth, r.right), bottom: Math.min(innerHeight, r.bottom) };
    for (let a = el.parentElement; a; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      r = a.getBoundingClientRect();
      box = { left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom) };
    }
    return box.right - box.left >= 1 && box.bottom - box.top >= 1 ? box : null;
  };
  const list = typeof controls === 'string' ? [...document.querySelectorAll(controls)] : [...controls];
  for (const el of list) {
    if (el.disabled || el.closest('[hidden], [inert]') || getComputedStyle(el).visibility !== 'visible') continue;
    if (el.getClientRects().length === 0) continue;
    if (typeof el.checkVisibility === 'function' && !el.checkVisibility({ contentVisibilityAuto: true, opacityProperty: true })) continue;
    const box = seen(el);
    if (!box) continue;
    const x = (box.left + box.right) / 2;
    const y = (box.top + box.bottom) / 2;
    const top = document.elementFromPoint(x, y);
    if (!top || el.contains(top) || (el.labels && [...el.labels].some((l) => l.contains(top)))) continue;
    const words = (el.textContent || el.placeholder || el.getAttribute('aria-label') || '').trim().slice(0, 30);
    out.push(`${label}: its ${what(el)} "${words}" is under the ${what(top)} at ${Math.round(x)},${Math.round(y)}: his click lands there`);
  }
  return out;
})
