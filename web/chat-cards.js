// Card fences in drawn replies become card strips: once a reply has been drawn
// as Markdown, every finished card fence is replaced by the strip the core's
// Block gives (card-view), or by an installed app's own card page in a frame.
// Card links open through app_card_open; a reply button hands its words to
// the composer that the screen registered.

import { invoke, onCoreEvent, esc } from './lib.js';
import { blockHTML, wireCards, applyTick } from './card-view.js';

export { applyTick };

const str = (v) => (typeof v === 'string' ? v : '');

let say = null;
let types = null; // the installed card types, asked for once until the apps change
let typesWatch = false;
const frames = new Set(); // the card frames this page made: only their messages count

export function setCardSay(fn) {
  say = typeof fn === 'function' ? fn : null;
}

export async function cardOpen(url, kind) {
  if (kind === 'say') {
    if (!say) return false;
    try {
      return (await say(url)) !== false;
    } catch {
      return false;
    }
  }
  try {
    await invoke('app_card_open', { url });
    return true;
  } catch {
    return false;
  }
}

export function cardItems(text) {
  let value;
  try {
    value = JSON.parse(str(text).trim());
  } catch {
    return [];
  }
  if (Array.isArray(value)) return value;
  if (value && typeof value === 'object') return Array.isArray(value.items) ? value.items : [value];
  return [];
}

async function cardTypes() {
  if (!typesWatch) {
    typesWatch = true;
    onCoreEvent('dovrin://apps-changed', () => {
      types = null;
    });
  }
  if (types) return types;
  try {
    const list = await invoke('chat_card_types');
    types = Array.isArray(list) ? list : [];
  } catch {
    types = [];
  }
  return types;
}

function plainHTML(type, items) {
  if (!items.length) return `<p class="dim">(a ${esc(type)} card that didn't come through)</p>`;
  return `<ul class="chat-cards-plain">${items
    .slice(0, 10)
    .map((it) => {
      const o = it && typeof it === 'object' ? it : {};
      let line = `<b>${esc(str(o.name) || str(o.title) || 'item')}</b>`;
      if (typeof o.rating === 'number') {
        line += ` ★ ${esc(o.rating.toFixed(1))}`;
        if (typeof o.reviews === 'number') line += ` (${esc(String(o.reviews))})`;
      }
      if (str(o.address)) line += ` · ${esc(o.address)}`;
      return `<li>${line}</li>`;
    })
    .join('')}</ul>`;
}

function themeOf() {
  return document.documentElement.getAttribute('data-theme') || 'dark';
}

function frameFor(type, items) {
  const frame = document.createElement('iframe');
  frame.className = 'chat-card-frame';
  frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
  frame.title = `${type.title} from ${type.app_name}`;
  frame.style.height = `${Number(type.height) || 280}px`;
  frame.src = `${type.page}#${encodeURIComponent(JSON.stringify({ items, theme: themeOf() }))}`;
  frames.add(frame);
  return frame;
}

function onFrameMessage(e) {
  const data = e.data;
  if (!data || typeof data !== 'object' || typeof data.tamlixCard !== 'string') return;
  const frame = Array.from(frames).find((f) => f.isConnected && f.contentWindow === e.source);
  if (!frame) return;
  if (data.tamlixCard === 'height' && typeof data.height === 'number' && Number.isFinite(data.height)) {
    frame.style.height = `${Math.min(1200, Math.max(60, Math.ceil(data.height)))}px`;
  } else if (data.tamlixCard === 'open' && typeof data.url === 'string') {
    invoke('app_card_open', { url: data.url }).catch(() => {});
  }
}

let listening = false;

function ticker(key, card, check, done) {
  return invoke('chat_card_check', { key, card, check, done });
}

// Whether the element stands inside the turn that is still running: her
// live line, until it has ended.
function inLiveTurn(el) {
  return Boolean(el.closest('.turn.live:not(.ended)'));
}

export async function decorateCards(container) {
  if (!container) return;
  if (!listening) {
    listening = true;
    window.addEventListener('message', onFrameMessage);
  }
  const blocks = Array.from(container.querySelectorAll('pre[data-card]')).filter(
    (pre) => !pre.hasAttribute('data-unclosed') && !inLiveTurn(pre) && !pre.hasAttribute('data-drawing'),
  );
  if (!blocks.length) return;
  const installed = await cardTypes();
  for (const pre of blocks) {
    if (!pre.isConnected || pre.hasAttribute('data-drawing')) continue;
    pre.setAttribute('data-drawing', '');
    const type = pre.getAttribute('data-card') || 'card';
    const body = pre.textContent || '';
    const items = cardItems(body);
    const holder = document.createElement('div');
    holder.className = 'chat-cards';
    holder.setAttribute('data-card-type', type);
    const own = installed.find((t) => t && t.type === type && typeof t.page === 'string' && t.page);
    if (own && items.length) {
      holder.appendChild(frameFor(own, items));
    } else {
      let html = '';
      try {
        html = blockHTML(await invoke('chat_card_block', { kind: type, body }));
      } catch {
        html = '';
      }
      holder.innerHTML = html || plainHTML(type, items);
      wireCards(holder, cardOpen, ticker);
    }
    if (pre.isConnected) pre.replaceWith(holder);
  }
}
