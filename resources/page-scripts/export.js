// What the drawer's Download reads of the page, changing nothing in it: its
// title, address, biggest table (as the owner typed it, spreadsheet letter
// row and count column dropped) and readable text blocks. Answers JSON text.
(() => {
  const oneSpace = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const rendered = (el) => (el ? (el.innerText != null ? el.innerText : el.textContent) || '' : '');
  const cellText = (cell) => {
    const own = oneSpace(rendered(cell));
    const control = cell.querySelector('input, textarea, select');
    if (control && own === '') return String(control.value || '').trim();
    return own;
  };
  const letters = (n) => {
    let s = '';
    for (; n > 0; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
    return s;
  };
  const gridOf = (table) => {
    const rows = [];
    for (const row of Array.from(table.rows).slice(0, 5000)) {
      const cells = [];
      for (const cell of Array.from(row.cells).slice(0, 400)) {
        cells.push(cellText(cell));
        const span = Math.min(Math.max(Number(cell.colSpan) || 1, 1), 50);
        for (let i = 1; i < span; i++) cells.push('');
      }
      rows.push(cells);
    }
    return rows;
  };
  const filled = (grid) => grid.reduce((n, row) => n + row.filter((c) => c !== '').length, 0);
  let best = null;
  let bestCount = 0;
  for (const table of document.querySelectorAll('table')) {
    const grid = gridOf(table);
    const count = filled(grid);
    if (count > bestCount) { best = grid; bestCount = count; }
  }
  let table = null;
  if (best) {
    let grid = best.map((r) => r.slice());
    if (grid.length) {
      let head = grid[0];
      const skip = head.length && head[0] === '' ? 1 : 0;
      const rest = head.slice(skip);
      if (rest.length >= 2 && rest.every((c, i) => c === letters(i + 1))) grid = grid.slice(1);
    }
    if (grid.length >= 2 && grid.every((r, i) => r[0] === String(i + 1))) grid = grid.map((r) => r.slice(1));
    while (grid.length && grid[grid.length - 1].every((c) => c === '')) grid.pop();
    let width = 0;
    for (const r of grid) for (let i = r.length - 1; i >= 0; i--) if (r[i] !== '') { width = Math.max(width, i + 1); break; }
    grid = grid.map((r) => { const c = r.slice(0, width); while (c.length < width) c.push(''); return c; });
    if (grid.length && filled(grid) >= 2) table = grid;
  }
  const kinds = { H1: 'h1', H2: 'h2', H3: 'h3', H4: 'h4', H5: 'h4', H6: 'h4', P: 'p', LI: 'li', PRE: 'pre',
                  BLOCKQUOTE: 'quote', FIGCAPTION: 'p', DT: 'p', DD: 'p' };
  const skipped = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEMPLATE: 1, SVG: 1, TABLE: 1 };
  const root = document.querySelector('main, article, [role=main]') || document.body;
  const blocks = [];
  const walk = (el, inside) => {
    if (blocks.length >= 3000) return;
    const tag = String(el.tagName || '').toUpperCase();
    if (skipped[tag]) return;
    const style = window.getComputedStyle ? getComputedStyle(el) : null;
    if (style && (style.display === 'none' || style.visibility === 'hidden')) return;
    const kind = kinds[tag];
    if (kind && (kind === 'li' || !inside)) {
      const raw = rendered(el);
      const text = (kind === 'pre' ? raw.replace(/\s+$/, '') : oneSpace(raw)).slice(0, 20000);
      if (text) blocks.push({ t: kind, text });
    }
    const nowInside = inside || tag === 'LI' || tag === 'PRE' || tag === 'BLOCKQUOTE';
    for (const child of Array.from(el.children)) walk(child, nowInside);
  };
  if (root) for (const child of Array.from(root.children)) walk(child, false);
  if (!blocks.length && root) {
    for (const piece of rendered(root).split(/\n{2,}/)) {
      const text = oneSpace(piece).slice(0, 20000);
      if (text) blocks.push({ t: 'p', text });
    }
  }
  return JSON.stringify({ title: String(document.title || '').trim(), url: String(location.href),
                          table, blocks: blocks.slice(0, 3000) });
})()
