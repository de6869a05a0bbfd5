// Drawing one card block as HTML and giving it its behaviour: pictures that
// fail, Copy, buttons, checklist ticks, paged cards and the row's arrows.
// It fetches nothing itself. Every text and address of a card reaches the
// page as text through the one escaping function, and a picture is shown
// only from an https address or the program's own picture address (the
// phone names its own with `opts.picture`).

import { esc } from './lib.js';
import { copyText } from './copy-text.js';

const str = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const PICTURE_ORIGIN = 'zorvapp://tamlix-shop/__tamlix/image?';
const TONES = ['good', 'warn', 'bad', 'info'];
const ICONS = ['sun', 'moon', 'partly', 'partly-night', 'cloud', 'fog', 'drizzle', 'rain', 'snow', 'storm'];
const MAX_PAGES = 6;

// The current page of each paged card, by block key and card number, for as long as the page lives.
const currentPages = new Map();

export function safePicture(address) {
  const a = str(address);
  if (a.startsWith('https://') || a.startsWith(PICTURE_ORIGIN)) return a;
  return '';
}

function fileTile(ext) {
  const e = str(ext).toUpperCase();
  if (e === 'PDF') return 'pdf';
  if (['DOC', 'DOCX', 'PAGES', 'RTF', 'TXT', 'MD'].includes(e)) return 'doc';
  if (['XLS', 'XLSX', 'CSV', 'NUMBERS'].includes(e)) return 'sheet';
  if (['PPT', 'PPTX', 'KEY'].includes(e)) return 'slides';
  if (['PNG', 'JPG', 'JPEG', 'GIF', 'HEIC', 'WEBP', 'SVG'].includes(e)) return 'image';
  if (['MP4', 'MOV', 'MP3', 'WAV', 'M4A'].includes(e)) return 'media';
  if (e === 'ZIP') return 'archive';
  return 'other';
}

function weatherHTML(w) {
  const unit = w.unit === 'C' ? 'C' : 'F';
  const icon = ICONS.includes(w.icon) ? w.icon : 'cloud';
  const facts = [];
  if (num(w.high) !== null && num(w.low) !== null) facts.push(`H ${w.high}°`, `L ${w.low}°`);
  if (num(w.rain) !== null) facts.push(`${w.rain}% rain`);
  if (!blankText(w.wind)) facts.push(`${w.wind} wind`);
  const place = blankText(w.place) ? '' : ` · ${esc(w.place)}`;
  return (
    `<div class="cv-weather${w.is_day === false ? ' night' : ''}" data-icon="${esc(icon)}">` +
    `<span class="cv-wicon cv-icon-${esc(icon)}" aria-hidden="true"></span>` +
    `<span class="cv-temp">${esc(String(num(w.temp) ?? ''))}°${unit}</span>` +
    `<span class="cv-wdesc">${esc(str(w.description))}${place}</span>` +
    (facts.length ? `<span class="cv-wfacts">${facts.map((f) => `<span>${esc(f)}</span>`).join('')}</span>` : '') +
    '</div>'
  );
}

function blankText(v) {
  return !str(v).trim();
}

function ratingHTML(card) {
  const r = num(card.rating);
  if (r === null) return '';
  const halves = Math.round(Math.min(5, Math.max(0, r)) * 2);
  const parts = [r.toFixed(1)];
  if (num(card.reviews) !== null) parts.push(`${card.reviews.toLocaleString()} reviews`);
  if (!blankText(card.source)) parts.push(card.source);
  return `<div class="cv-rating"><span class="cv-stars stars-${halves}" aria-label="${esc(r.toFixed(1))} of 5"></span><span>${esc(parts.join(' · '))}</span></div>`;
}

function kindsHTML(card) {
  let html = '';
  if (!blankText(card.figure))
    html += `<div class="cv-figure"><span class="cv-figure-n">${esc(card.figure)}</span>${blankText(card.figure_label) ? '' : `<span class="cv-figure-l">${esc(card.figure_label)}</span>`}</div>`;
  if (card.route && typeof card.route === 'object') {
    const r = card.route;
    const end = (t, sub) => `<span class="cv-end"><b>${esc(str(t))}</b>${blankText(sub) ? '' : `<small>${esc(sub)}</small>`}</span>`;
    html += `<div class="cv-route">${end(r.from, r.from_sub)}<span class="cv-arrow" aria-hidden="true">→</span>${end(r.to, r.to_sub)}</div>`;
  }
  const p = num(card.progress);
  if (p !== null) {
    const pct = Math.round(Math.min(1, Math.max(0, p)) * 100);
    html += `<div class="cv-progress"><progress max="100" value="${pct}"></progress><span>${pct}%${blankText(card.progress_label) ? '' : ` · ${esc(card.progress_label)}`}</span></div>`;
  }
  const facts = list(card.facts);
  if (facts.length)
    html += `<dl class="cv-facts">${facts.map((f) => `<dt>${esc(str(f.label))}</dt><dd>${esc(str(f.value))}</dd>`).join('')}</dl>`;
  const files = list(card.files);
  if (files.length)
    html += `<ul class="cv-files">${files
      .map((f) => `<li><span class="cv-ftile ft-${fileTile(f.ext)}">${esc(str(f.ext).slice(0, 4))}</span><span class="cv-fname">${esc(str(f.name))}</span>${blankText(f.size) ? '' : `<small>${esc(f.size)}</small>`}</li>`)
      .join('')}</ul>`;
  return html;
}

function checksHTML(checks, key, card, page) {
  if (!checks.length) return '';
  const items = checks.map((c, i) => {
    const place = page * 20 + i;
    const done = c && c.done === true;
    const text = esc(str(c && c.text));
    if (!key) return `<li class="cv-check${done ? ' done' : ''}"><span class="cv-box" aria-hidden="true"></span>${text}</li>`;
    return `<li><button type="button" class="cv-check${done ? ' done' : ''}" role="checkbox" aria-checked="${done}" data-card-key="${esc(key)}" data-card="${card}" data-check="${place}"><span class="cv-box" aria-hidden="true"></span>${text}</button></li>`;
  });
  return `<ul class="cv-checks">${items.join('')}</ul>`;
}

function actionsHTML(actions) {
  if (!actions.length) return '';
  return `<div class="cv-actions">${actions
    .map((a) => {
      const kind = ['map', 'web', 'tel', 'mail', 'say'].includes(a.kind) ? a.kind : 'web';
      const hover = kind === 'say' ? `Send: ${str(a.url)}` : str(a.url);
      const cls = `btn tiny cv-act cv-${kind}${a.buy === true ? ' cv-buy accent' : ''}`;
      return `<button type="button" class="${cls}" data-card-open="${esc(str(a.url))}" data-card-kind="${kind}" data-label="${esc(str(a.label))}" title="${esc(hover)}">${a.buy === true ? '<span class="cv-bag" aria-hidden="true"></span>' : ''}${esc(str(a.label))}</button>`;
    })
    .join('')}</div>`;
}

function sectionsHTML(sections) {
  return list(sections)
    .map((s) => {
      let h = `<section class="cv-section"><h5>${esc(str(s.label))}</h5>`;
      if (!blankText(s.title)) h += `<b>${esc(s.title)}</b>`;
      if (!blankText(s.text)) h += `<p>${esc(s.text)}</p>`;
      const items = list(s.items);
      if (items.length || num(s.more)) {
        h += `<ul>${items.map((i) => `<li>${esc(str(i))}</li>`).join('')}${num(s.more) ? `<li class="dim">and ${s.more} more</li>` : ''}</ul>`;
      }
      return h + '</section>';
    })
    .join('');
}

function faceHTML(card, opts, key, index, page) {
  const review = Boolean(card.weather) || list(card.sections).length > 0;
  const meta = list(card.meta);
  let picture = '';
  if (card.weather && !review) picture = weatherHTML(card.weather);
  else if (!review) {
    const src = (opts.picture || safePicture)(card.image);
    if (src) picture = `<div class="cv-pic"><img alt="" loading="lazy" src="${esc((opts.imgBase || '') + src)}"></div>`;
  }
  let head = '<div class="cv-head">';
  if (!blankText(card.site) && !meta.length && num(card.rating) === null) head += `<div class="cv-site"><span class="cv-link" aria-hidden="true"></span>${esc(card.site)}</div>`;
  let tile = '';
  if (card.date && typeof card.date === 'object')
    tile = `<span class="cv-day"><small>${esc(str(card.date.month))}</small><b>${esc(str(card.date.day))}</b>${blankText(card.date.weekday) ? '' : `<small>${esc(card.date.weekday)}</small>`}</span>`;
  else if (!blankText(card.avatar)) tile = `<span class="cv-avatar">${esc(card.avatar)}</span>`;
  head += `<div class="cv-titlerow">${tile}<div><div class="cv-title">${esc(str(card.title))}</div>${blankText(card.subtitle) ? '' : `<div class="cv-sub">${esc(card.subtitle)}</div>`}</div>`;
  if (card.status && typeof card.status === 'object') {
    const tone = TONES.includes(card.status.tone) ? card.status.tone : 'info';
    head += `<span class="cv-status tone-${tone}">${esc(str(card.status.text))}</span>`;
  }
  head += '</div></div>';
  const badges = list(card.badges);
  const badgesHTML = badges.length ? `<div class="cv-badges">${badges.map((b) => `<span class="cv-badge">${esc(str(b))}</span>`).join('')}</div>` : '';
  const lines = list(card.lines);
  const linesHTML = lines.length ? `<ul class="cv-lines">${lines.map((l) => `<li>${esc(str(l))}</li>`).join('')}</ul>` : '';
  const body = blankText(card.body)
    ? ''
    : `<div class="cv-body"><div class="cv-body-head"><span>${esc(str(card.body_label))}</span><button type="button" class="btn tiny cv-copy">Copy</button></div><pre class="cv-body-text">${esc(card.body)}</pre></div>`;
  const hours = card.hours && typeof card.hours === 'object' ? card.hours : null;
  const metaHTML = meta.length
    ? `<ul class="cv-meta">${meta.map((m) => `<li${hours && m === hours.text ? ` class="hours-${esc(str(hours.state))}"` : ''}>${esc(str(m))}</li>`).join('')}</ul>`
    : '';
  const checks = checksHTML(list(card.checks), key, index, page);
  const actions = actionsHTML(list(card.actions));
  if (review) {
    return `${head}${card.weather ? weatherHTML(card.weather) : ''}${badgesHTML}${kindsHTML(card)}${linesHTML}${sectionsHTML(card.sections)}${body}${checks}${metaHTML}${actions}`;
  }
  return `${picture}${head}${ratingHTML(card)}${badgesHTML}${kindsHTML(card)}${linesHTML}${body}${checks}${metaHTML}${actions}`;
}

function wideCard(card) {
  return !blankText(card.body) || list(card.facts).length > 2 || Boolean(card.route);
}

function cardHTML(card, opts, key, index) {
  const pages = list(card.pages).slice(0, MAX_PAGES);
  const review = Boolean(card.weather) || list(card.sections).length > 0;
  const cls = ['cv-card'];
  if (wideCard(card)) cls.push('wide');
  if (review) cls.push('review');
  if (!(opts.picture || safePicture)(card.image) && !card.weather) cls.push('no-pic');
  if (pages.length > 1) {
    const at = Math.min(currentPages.get(`${key}:${index}`) || 0, pages.length - 1);
    cls.push('paged');
    const faces = pages
      .map((p, i) => `<div class="cv-page${i === at ? ' on' : ''}" data-page="${i}"${i === at ? '' : ' hidden'}>${faceHTML(p, opts, key, index, i)}</div>`)
      .join('');
    const name = (i) => (blankText(pages[i] && pages[i].title) ? `Page ${i + 1}` : pages[i].title);
    const dots = pages.map((_, i) => `<button type="button" class="cv-dot${i === at ? ' on' : ''}" data-go="${i}" aria-label="${esc(name(i))}"></button>`).join('');
    const bar =
      `<div class="cv-pagebar"><button type="button" class="cv-prev" data-go="prev" aria-label="${esc(at > 0 ? name(at - 1) : '')}">‹</button>` +
      `<span class="cv-dots">${dots}</span><span class="cv-count">${at + 1} / ${pages.length}</span>` +
      `<button type="button" class="cv-next" data-go="next" aria-label="${esc(at + 1 < pages.length ? name(at + 1) : '')}">›</button></div>`;
    return `<article class="${cls.join(' ')}" data-card="${index}" data-pages="${pages.length}" tabindex="0"><div class="cv-pages">${faces}</div>${bar}</article>`;
  }
  return `<article class="${cls.join(' ')}" data-card="${index}">${faceHTML(card, opts, key, index, 0)}</article>`;
}

export function blockHTML(block, opts = {}) {
  const cards = block && Array.isArray(block.cards) ? block.cards : [];
  if (!cards.length) return '';
  const layout = block.layout === 'compact' || block.layout === 'list' ? block.layout : 'cards';
  const key = /^[0-9a-f]{16}$/.test(str(block.key)) ? block.key : '';
  const title = str(block.title) || str(block.type) || 'Cards';
  const from = !blankText(block.app_name) && block.app_name !== title ? `<span class="cv-from">from ${esc(block.app_name)}</span>` : '';
  const arrows =
    cards.length > 1 && layout !== 'list'
      ? '<span class="cv-arrows" hidden><button type="button" class="cv-back" aria-label="Back">‹</button><button type="button" class="cv-fwd" aria-label="Forward">›</button></span>'
      : '';
  return (
    `<div class="cv-block cv-${layout}${cards.length === 1 ? ' single' : ''}${str(block.type) === 'picture' ? ' pictures' : ''}" data-key="${esc(key)}">` +
    `<div class="cv-header"><span class="cv-heading">${esc(title)}</span><span class="cv-n">${cards.length}</span>${from}${arrows}</div>` +
    `<div class="cv-row">${cards.map((c, i) => cardHTML(c || {}, opts, key, i)).join('')}</div></div>`
  );
}

// ---------------------------------------------------------------- behaviour

function showPage(article, to) {
  const pages = Array.from(article.querySelectorAll('.cv-page'));
  if (!pages.length) return;
  const at = pages.findIndex((p) => p.classList.contains('on'));
  const next = Math.min(pages.length - 1, Math.max(0, to));
  if (next === at) return;
  pages.forEach((p, i) => {
    p.classList.toggle('on', i === next);
    p.hidden = i !== next;
  });
  article.querySelectorAll('.cv-dot').forEach((d, i) => d.classList.toggle('on', i === next));
  const count = article.querySelector('.cv-count');
  if (count) count.textContent = `${next + 1} / ${pages.length}`;
  const block = article.closest('.cv-block');
  const key = block ? block.getAttribute('data-key') : '';
  currentPages.set(`${key}:${article.getAttribute('data-card')}`, next);
}

function pageOf(article) {
  return Array.from(article.querySelectorAll('.cv-page')).findIndex((p) => p.classList.contains('on'));
}

function wirePaged(article) {
  let swipe = null;
  let swallowUntil = 0;
  let wheelSum = 0;
  let wheelAt = 0;
  let wheelQuietUntil = 0;
  article.addEventListener('keydown', (e) => {
    const n = Number(article.getAttribute('data-pages')) || 1;
    const at = pageOf(article);
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: n - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    showPage(article, to);
  });
  article.addEventListener('click', (e) => {
    if (Date.now() < swallowUntil) {
      e.stopPropagation();
      e.preventDefault();
      swallowUntil = 0;
      return;
    }
    const go = e.target.closest('[data-go]');
    if (!go || !article.contains(go)) return;
    const v = go.getAttribute('data-go');
    const at = pageOf(article);
    showPage(article, v === 'prev' ? at - 1 : v === 'next' ? at + 1 : Number(v));
  }, true);
  article.addEventListener('pointerdown', (e) => {
    const t = e.target;
    if (e.button !== 0 || t.closest('a, input, textarea, select, [contenteditable]') || (e.pointerType === 'mouse' && t.closest('.cv-body'))) return;
    swipe = { x: e.clientX, y: e.clientY };
  });
  article.addEventListener('pointerup', (e) => {
    if (!swipe) return;
    const dx = e.clientX - swipe.x;
    const dy = e.clientY - swipe.y;
    swipe = null;
    if (Math.abs(dx) >= 40 && Math.abs(dx) >= 1.5 * Math.abs(dy)) {
      showPage(article, pageOf(article) + (dx < 0 ? 1 : -1));
      swallowUntil = Date.now() + 500;
    }
  });
  article.addEventListener('wheel', (e) => {
    const sideways = (e.shiftKey && Math.abs(e.deltaX) < 1) ? e.deltaY : e.deltaX;
    const isSideways = (e.shiftKey && Math.abs(e.deltaX) < 1) || (Math.abs(e.deltaX) >= 1 && Math.abs(e.deltaX) > 1.2 * Math.abs(e.deltaY));
    if (!isSideways) return;
    const now = Date.now();
    if (now < wheelQuietUntil) {
      e.preventDefault();
      return;
    }
    if (now - wheelAt > 200) wheelSum = 0;
    wheelAt = now;
    wheelSum += sideways;
    const n = Number(article.getAttribute('data-pages')) || 1;
    const at = pageOf(article);
    const dir = wheelSum > 0 ? 1 : -1;
    if ((dir > 0 && at >= n - 1) || (dir < 0 && at <= 0)) return;
    e.preventDefault();
    if (Math.abs(wheelSum) >= 40 || e.shiftKey) {
      showPage(article, at + dir);
      wheelSum = 0;
      wheelQuietUntil = now + 450;
    }
  }, { passive: false });
}

function wireArrows(block) {
  const row = block.querySelector('.cv-row');
  const arrows = block.querySelector('.cv-arrows');
  if (!row || !arrows) return;
  const touch = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  const update = () => {
    const over = row.scrollWidth > row.clientWidth + 1;
    arrows.hidden = touch || !over;
    const back = arrows.querySelector('.cv-back');
    const fwd = arrows.querySelector('.cv-fwd');
    if (back) back.classList.toggle('dim', row.scrollLeft <= 0);
    if (fwd) fwd.classList.toggle('dim', row.scrollLeft + row.clientWidth >= row.scrollWidth - 1);
  };
  let target = null;
  let targetUntil = 0;
  const move = (dir) => {
    const from = Date.now() < targetUntil && target !== null ? target : row.scrollLeft;
    const cards = Array.from(row.children);
    const edge = 14;
    let to = from;
    if (dir > 0) {
      const next = cards.find((c) => c.offsetLeft + c.offsetWidth > from + row.clientWidth + 1);
      to = next ? next.offsetLeft - edge : row.scrollWidth;
    } else {
      const first = cards.findIndex((c) => c.offsetLeft >= from - 1);
      let width = 0;
      let i = first - 1;
      while (i >= 0 && width + cards[i].offsetWidth <= row.clientWidth) width += cards[i--].offsetWidth;
      to = Math.max(0, from - Math.max(width, 1));
    }
    target = to;
    targetUntil = Date.now() + 500;
    row.scrollTo({ left: to, behavior: 'smooth' });
  };
  arrows.addEventListener('click', (e) => {
    if (e.target.closest('.cv-fwd')) move(1);
    else if (e.target.closest('.cv-back')) move(-1);
  });
  row.addEventListener('scroll', update, { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(update).observe(row);
  update();
}

export function wireCards(root, opener, ticker) {
  if (!root) return;
  root.querySelectorAll('.cv-block:not([data-wired])').forEach((block) => {
    block.setAttribute('data-wired', '');
    block.querySelectorAll('img').forEach((img) => {
      img.addEventListener('error', () => {
        const box = img.closest('.cv-pic');
        const card = img.closest('.cv-card');
        if (box) box.remove();
        if (card) card.classList.add('no-pic');
      });
      img.addEventListener('load', () => img.classList.add('loaded'));
    });
    block.querySelectorAll('.cv-card.paged').forEach(wirePaged);
    wireArrows(block);
    block.addEventListener('click', async (e) => {
      const copy = e.target.closest('.cv-copy');
      if (copy) {
        const text = copy.closest('.cv-body').querySelector('.cv-body-text').textContent;
        copy.textContent = (await copyText(text)) ? 'Copied' : 'Select and copy';
        setTimeout(() => {
          copy.textContent = 'Copy';
        }, 1600);
        return;
      }
      const check = e.target.closest('button.cv-check');
      if (check) {
        const done = !check.classList.contains('done');
        const paint = (on) => {
          check.classList.toggle('done', on);
          check.setAttribute('aria-checked', String(on));
        };
        paint(done);
        try {
          await ticker(check.getAttribute('data-card-key'), Number(check.getAttribute('data-card')), Number(check.getAttribute('data-check')), done);
        } catch {
          paint(!done);
        }
        return;
      }
      const act = e.target.closest('[data-card-open]');
      if (act && typeof opener === 'function') {
        const kind = act.getAttribute('data-card-kind');
        if (kind === 'say') {
          act.disabled = true;
          act.textContent = 'Sent';
        }
        let went = false;
        try {
          went = await opener(act.getAttribute('data-card-open'), kind);
        } catch {
          went = false;
        }
        if (kind === 'say' && !went) {
          act.disabled = false;
          act.textContent = act.getAttribute('data-label') || '';
        }
      }
    });
  });
}

export function applyTick(root, tick) {
  if (!root || !tick) return;
  const key = str(tick.key).replace(/[^0-9a-f]/g, '');
  const sel = `button.cv-check[data-card-key="${key}"][data-card="${Number(tick.card)}"][data-check="${Number(tick.check)}"]`;
  root.querySelectorAll(sel).forEach((b) => {
    b.classList.toggle('done', tick.done === true);
    b.setAttribute('aria-checked', String(tick.done === true));
  });
}
