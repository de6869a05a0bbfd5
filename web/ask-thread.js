// One Decision's conversation on her page ("#/dovrin/ask/<id>"): the Decision
// itself at the head, then only the lines that carry its id; what the owner
// sends from there carries the id too, so it stays in the thread. An address
// whose id is not an ask id shows the whole conversation.

import { invoke, esc, mdInline, routeParts } from './lib.js';
import { Store } from './store.js';
import { isAskId } from './ask-followup.js';
import { splitDecision } from './decision-text.js';

export const THREAD_LIMIT = 200;

// The Decision's id named by the address, or null.
export function askIdOfRoute(hash) {
  const [a, b, c] = routeParts(hash);
  if (a !== 'dovrin' || b !== 'ask' || !isAskId(c)) return null;
  return c;
}

export function inThread(turn, askId) {
  return !!turn && !!askId && turn.ask_id === askId;
}

export function findAsk(askId, asks = Store.asks) {
  const items = asks && Array.isArray(asks.items) ? asks.items : [];
  return items.find((a) => a && a.id === askId) || null;
}

export async function readAskThread(askId) {
  const lines = await invoke('read_ask_thread', { askId, limit: THREAD_LIMIT });
  return Array.isArray(lines) ? lines : [];
}

// The head of the thread: the Decision's question (its why and recommend
// clauses folded under it), or its id when the list no longer holds it.
export function askHeadHTML(askId, ask) {
  const back = '<a class="btn tiny" href="#/dovrin">the whole conversation</a>';
  if (!ask) {
    return `<div class="ask-head"><div class="ask-head-title"><span class="tag">decision</span> <code>${esc(askId)}</code></div>`
      + `<p class="dim">This Decision is no longer open; its messages are below.</p>${back}</div>`;
  }
  const split = splitDecision(ask.text);
  const clauses = [['why it matters', split.why], ['recommend', split.recommend]]
    .filter(([, list]) => list.length)
    .map(([name, list]) => `<p class="ask-clause"><span class="dimmer">${name}:</span> ${mdInline(list.join(' '))}</p>`)
    .join('');
  const state = typeof ask.state === 'string' && ask.state ? ` <span class="tag">${esc(ask.state)}</span>` : '';
  return `<div class="ask-head"><div class="ask-head-title"><span class="tag">decision</span>${state}`
    + `${ask.team ? ` <span class="dim">from ${esc(ask.team)}</span>` : ''}</div>`
    + `<p class="ask-question">${mdInline(split.labelled ? split.question : ask.text)}</p>${clauses}${back}</div>`;
}
