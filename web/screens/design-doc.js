// The design doc of a shared game: six tabs drawn from the hub's main, notes
// and fix requests for the team's agents, pictures and sounds straight from
// main, and the owner's merge of his section. Every act is a hub command.

import { esc, invoke, errText, toast, mdBlock, addStyleSheet } from '../lib.js';
import { findProject } from '../store.js';
import { openLocal } from '../open-local.js';
import { portraitStaticHTML } from '../portrait-static.js';

export const TABS = [
  ['home', 'Home'], ['world', 'World'], ['story', 'Story'], ['play', 'Play'], ['art', 'Art'], ['sound', 'Sound & screens'],
];
const TAB_IDS = TABS.map(([id]) => id);
const TAB_NAME = Object.fromEntries(TABS);
const SUBS = {
  world: 'The places the game is played in.',
  story: 'What happens, and who it happens to.',
  play: 'What the player does, and how.',
  sound: "What you hear, and what's on screen.",
};
const BLANK = {
  home: 'Nobody has said what this game is yet.',
  world: 'No world written down yet.',
  story: 'No story written down yet.',
  play: "How it plays isn't written down yet.",
  sound: 'No sound or screens written down yet.',
};
const FOUND = { world: 'Levels', story: 'Characters', play: 'Code and Blueprints', sound: 'Sound' };
export const TAGS = [
  ['character', 'Characters'], ['prop', 'Props'], ['environment', 'Sets'], ['lighting', 'Lights'], ['ui', 'Screens'],
  ['vfx', 'Effects'], ['concept', 'Concept'], ['in-game', 'In game'], ['final', 'Done'], ['wip', 'In progress'],
  ['needs-fix', 'Needs fix'],
];
export const GREYS = ['#2e2e2e', '#262626', '#363636', '#1f1f1f', '#2a2a2a'];
export const POLL_MS = 60000;

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// Per project, while the program runs: the tab, the art search and tag.
const remembered = new Map();
// Fetched media by blob id, shared by every design doc: a failed fetch is
// dropped so that it is tried again.
const media = new Map();

export function ago(t, nowSecs = Date.now() / 1000) {
  if (!t) return '';
  const s = Math.max(0, nowSecs - t);
  if (s < 90) return 'just now';
  if (s < 5400) return `${Math.round(s / 60)} min ago`;
  if (s < 129600) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} days ago`;
}

export function firstName(name) {
  const n = text(name).trim();
  if (!n) return 'Someone';
  if (n.includes('@')) return n.split('@')[0];
  return n.split(/\s+/)[0];
}

export function avatarGrey(name) {
  let h = 0;
  const first = firstName(name);
  for (let i = 0; i < first.length; i += 1) h = (Math.imul(h, 31) + first.charCodeAt(i)) >>> 0;
  return h % GREYS.length;
}

export function avatarHTML(name) {
  const first = firstName(name);
  return `<span class="ddoc-avatar ddoc-grey-${avatarGrey(name)}" title="${esc(text(name) || first)}">`
    + `${esc(first.charAt(0).toUpperCase())}</span>`;
}

export function partPeople(tab) {
  const people = [];
  for (const o of list(tab && tab.owners)) if (text(o.who) && !people.includes(o.who)) people.push(o.who);
  for (const h of list(tab && tab.holders)) {
    const f = firstName(h).toLowerCase();
    if (!people.some((p) => firstName(p).toLowerCase() === f)) people.push(h);
  }
  return people;
}

export function ownersLine(owners) {
  return list(owners).map((o) => (text(o.what) ? `${firstName(o.who)}: ${o.what}` : firstName(o.who))).join(' \u00b7 ');
}

export function shortText(s) {
  const t = text(s);
  return t.length > 60 ? `${t.slice(0, 59).replace(/\s+$/, '')}\u2026` : t;
}

export function factsLine(doc, nowSecs) {
  const members = list(doc.state && doc.state.members).length;
  const merges = list(doc.merges);
  const parts = [plural(members, 'person', 'people'), `${merges.length}${merges.length >= 30 ? '+' : ''} ${merges.length === 1 ? 'merge' : 'merges'}`];
  if (merges.length) parts.push(`last merge ${ago(merges[0].when, nowSecs)}`);
  return parts.join(' \u00b7 ');
}

// The key names a project of the list, or is itself an absolute folder.
export function projectOf(key) {
  const p = findProject(key);
  if (p && text(p.path)) return { dir: text(p.path), name: text(p.name) || key };
  if (/^(\/|[A-Za-z]:[\\/])/.test(text(key))) {
    const bits = key.replace(/[\\/]+$/, '').split(/[\\/]/);
    return { dir: key, name: bits[bits.length - 1] || key };
  }
  return null;
}

function mergeRowHTML(merge, notes, nowSecs) {
  const tabs = list(merge.tabs).map((t) => TAB_NAME[t] || t).join(', ');
  const applied = list(merge.applied).map((id) => notes.find((n) => n.id === id)).filter(Boolean)
    .map((n) => shortText(n.art ? `${n.art}: ${n.text}` : n.text));
  return `<div class="ddoc-merge">${avatarHTML(merge.who)}<div><b>${esc(merge.what)}</b>`
    + `<div class="dim">${esc(firstName(merge.who))} \u00b7 ${esc(ago(merge.when, nowSecs))}${tabs ? ` \u00b7 ${esc(tabs)}` : ''}</div>`
    + (applied.length ? `<div class="ddoc-applied">Applied: ${esc(applied.join(' \u00b7 '))}</div>` : '')
    + '</div></div>';
}

function noteRowHTML(n, nowSecs) {
  const status = n.applied ? 'Applied' : 'Pending';
  const tip = n.applied ? (text(n.applied.what) ? `${n.applied.what}, ${ago(n.applied.at, nowSecs)}` : ago(n.applied.at, nowSecs)) : '';
  return `<li class="ddoc-note">${avatarHTML(n.name || n.email)}<span class="ddoc-note-text">${esc(n.text)}</span>`
    + `<span class="tag ddoc-${status.toLowerCase()}"${tip ? ` title="${esc(tip)}"` : ''}>${status}</span></li>`;
}

function notesBoxHTML(tabId, notes, nowSecs) {
  const mine = notes.filter((n) => n.tab === tabId && !n.art);
  const ordered = [...mine.filter((n) => !n.applied), ...mine.filter((n) => n.applied)];
  return `<section class="ddoc-notes"><h3>Notes</h3>`
    + `<textarea class="ddoc-note-box" data-tab="${esc(tabId)}" placeholder="Leave a note for this part"></textarea>`
    + `<button class="btn ddoc-add-note" data-tab="${esc(tabId)}">Add note</button>`
    + (ordered.length ? `<ul class="ddoc-note-list">${ordered.map((n) => noteRowHTML(n, nowSecs)).join('')}</ul>` : '<p class="empty">No notes yet.</p>')
    + '</section>';
}

function homeHTML(doc, nowSecs) {
  const state = doc.state || {};
  const main = text(state.main) || 'main';
  const home = list(doc.tabs).find((t) => t.id === 'home') || {};
  const md = text(home.md).trim();
  const notes = list(doc.notes);
  const pending = notes.filter((n) => !n.applied);
  let lede;
  if (!md) lede = `<p class="ddoc-lede">${esc(BLANK.home)} It fills in from <code>.tamlix/doc/home.md</code> or the game's README.</p>`;
  else if (md.includes('\n')) lede = `<div class="ddoc-lede">${mdBlock(md, { headings: true })}</div>`;
  else lede = `<p class="ddoc-lede">${esc(md)}</p>`;
  let full = '';
  if (doc.design_doc) {
    full = text(doc.design_doc.local)
      ? '<button class="btn ddoc-open-full">Open the full design doc</button>'
      : `<p class="dim">The full design doc is on ${esc(main)} (<code>${esc(doc.design_doc.path)}</code>): Get latest to open it here.</p>`;
  }
  const strip = pending.length
    ? `<b>${esc(plural(pending.length, 'note', 'notes'))} waiting</b> <span class="dim">The agents get them, and they're applied at the merge that carries them out.</span>`
    : notes.length ? '<b>No notes waiting</b> <span class="dim">Every note has been applied.</span>'
      : "<b>No notes waiting</b> <span class=\"dim\">Leave a note on any part and the next loop's agents get it.</span>";
  const merge = doc.can_merge ? `<button class="btn ddoc-merge-btn">Merge my work into ${esc(main)}</button>` : '';
  const parts = list(doc.tabs).filter((t) => t.id !== 'home').map((t) => {
    const people = partPeople(t);
    const who = people.length ? people.map((p) => `${avatarHTML(p)}${esc(firstName(p))}`).join(' ')
      : list(t.sections).length ? 'Free to take' : 'Nobody yet';
    const waiting = pending.filter((n) => n.tab === t.id).length;
    const owners = ownersLine(t.owners);
    return `<button class="ddoc-part" data-show="${esc(t.id)}"><b>${esc(t.name || TAB_NAME[t.id])}</b>`
      + `<span class="ddoc-people">${who}</span>${waiting ? `<span class="tag">${waiting} pending</span>` : ''}`
      + (owners ? `<span class="dim">${esc(owners)}</span>` : '') + '</button>';
  }).join('');
  const merges = list(doc.merges).slice(0, 8);
  return `<h1>${esc(text(doc.title) || text(state.project))}</h1>${lede}${full}`
    + `<p class="ddoc-facts dim">${esc(factsLine(doc, nowSecs))}</p>`
    + `<div class="ddoc-strip">${strip}${merge}</div>`
    + `<h2>Parts</h2><div class="ddoc-parts">${parts}</div>`
    + '<h2>Recent merges</h2>'
    + (merges.length ? merges.map((m) => mergeRowHTML(m, notes, nowSecs)).join('')
      : `<p class="empty">Nothing merged into ${esc(main)} yet. Each merge shows here, with the notes it applied.</p>`);
}

function pictureBox(item, cls = 'ddoc-pic') {
  return item && text(item.blob)
    ? `<div class="${cls}" data-path="${esc(item.path)}" data-blob="${esc(item.blob)}" aria-label="${esc(item.name || item.path)}"></div>`
    : '';
}

function foundHTML(tab) {
  const found = list(tab.found);
  if (!found.length) return '';
  let body;
  if (tab.id === 'story') {
    body = found.map((f) => `<div class="ddoc-character">${avatarHTML(f.name)}<b>${esc(f.name)}</b><span class="dim">${esc(f.path)}</span></div>`).join('');
  } else if (tab.id === 'sound') {
    body = found.map((f) => `<div class="ddoc-sound">`
      + (text(f.blob) ? `<button class="btn ddoc-play" data-path="${esc(f.path)}" data-blob="${esc(f.blob)}" aria-label="Play">\u25b6</button>` : '<span class="dim ddoc-play-off">\u25b6</span>')
      + `<b>${esc(f.name)}</b><span class="dim">${esc(f.path)}</span></div>`).join('');
  } else {
    body = `<ol class="ddoc-found">${found.map((f) => `<li><b>${esc(f.name)}</b> <span class="dim">${esc(f.path)}</span></li>`).join('')}</ol>`;
  }
  return `<h3>${esc(FOUND[tab.id])}</h3>${body}`;
}

function partHTML(tab, doc, nowSecs) {
  const people = partPeople(tab);
  const owners = ownersLine(tab.owners);
  const byLine = owners || (people.length ? `${people.map(firstName).join(', ')}'s part`
    : list(tab.sections).length ? `Sections: ${list(tab.sections).join(', ')}` : '');
  const md = text(tab.md).trim();
  const words = md ? `<div class="ddoc-md">${mdBlock(md, { headings: true })}</div>`
    : `<div class="panel empty">${esc(BLANK[tab.id])} It fills in as the game is built: the agents write <code>${esc(tab.md_path)}</code>, and every note you leave below is handed to them.</div>`;
  const screens = list(tab.screens);
  const latest = list(doc.merges).filter((m) => list(m.tabs).includes(tab.id)).slice(0, 5);
  return `<h1>${esc(tab.name || TAB_NAME[tab.id])}</h1><p class="dim">${esc(SUBS[tab.id] || '')}${byLine ? ` ${esc(byLine)}` : ''}</p>`
    + words + foundHTML(tab)
    + (screens.length ? `<h3>Screens</h3><div class="ddoc-screens">${screens.map((s) => `<figure>${pictureBox(s)}<figcaption>${esc(s.name)}</figcaption></figure>`).join('')}</div>` : '')
    + (latest.length ? `<h3>Latest changes</h3>${latest.map((m) => mergeRowHTML(m, list(doc.notes), nowSecs)).join('')}` : '')
    + notesBoxHTML(tab.id, list(doc.notes), nowSecs);
}

export function artCardsHTML(doc, search, tag, nowSecs) {
  const notes = list(doc.notes);
  const q = text(search).trim().toLowerCase();
  const cards = list(doc.art).filter((p) => (!tag || list(p.tags).includes(tag))
    && (!q || `${p.name} ${list(p.tags).join(' ')}`.toLowerCase().includes(q)));
  if (!cards.length) return '<p class="empty">No art matches.</p>';
  return cards.map((p) => {
    const fixes = notes.filter((n) => n.tab === 'art' && n.art === p.name);
    const fresh = p.changed_at ? `<span class="dim">New in ${esc(firstName(p.changed_by))}'s merge \u00b7 ${esc(ago(p.changed_at, nowSecs))}</span>` : '';
    const figure = (label, pic, none) => `<figure><figcaption>${label}</figcaption>${pic ? pictureBox({ ...pic, name: p.name }) : `<div class="ddoc-pic none">${none}</div>`}</figure>`;
    return `<article class="ddoc-art" data-piece="${esc(p.name)}"><h3>${esc(p.name)}</h3>${fresh}`
      + `<div class="ddoc-pair">${figure('Concept', p.concept, 'No concept art yet')}${figure('In game', p.shot, 'Not in the game yet')}</div>`
      + `<input class="ddoc-fix" data-piece="${esc(p.name)}" placeholder="What should change?"><button class="btn ddoc-add-fix" data-piece="${esc(p.name)}">Add</button>`
      + (fixes.length ? `<ul class="ddoc-note-list">${fixes.map((n) => noteRowHTML(n, nowSecs)).join('')}</ul>` : '')
      + '</article>';
  }).join('');
}

function artHTML(tab, doc, mem, nowSecs) {
  const art = list(doc.art);
  const owners = ownersLine(tab.owners);
  const head = `<h1>Art</h1><p class="dim">The concept next to the game. Say what to fix under each.${owners ? ` ${esc(owners)}` : ''}</p>`;
  if (!art.length) {
    return `${head}<div class="panel"><b>No art yet.</b> Put concept art in a folder named <code>Concept</code> and in-game screenshots in one named <code>Screenshots</code>, each named for what it shows (<code>Gary Mask.png</code>): once merged into main, they pair up here.</div>`;
  }
  const have = new Set(art.flatMap((p) => list(p.tags)));
  const pills = [['', 'All'], ...TAGS.filter(([t]) => have.has(t))]
    .map(([t, label]) => `<button class="pill${mem.tag === t ? ' on' : ''}" data-tag="${esc(t)}">${esc(label)}</button>`).join('');
  return `${head}<input class="ddoc-search" placeholder="Search art" value="${esc(mem.search)}"><div class="ddoc-pills">${pills}</div>`
    + `<div class="ddoc-cards">${artCardsHTML(doc, mem.search, mem.tag, nowSecs)}</div>`;
}

export function bodyHTML(doc, mem, nowSecs = Date.now() / 1000) {
  const state = (doc && doc.state) || {};
  if (!state.shared) {
    return '<div class="panel"><b>This project isn\'t shared yet.</b> Share it on its page (Work together), and its design doc starts here: blank at first, filled from the project, and updated by every merge into main.</div>';
  }
  if (!doc.ready) {
    return `<div class="panel"><b>The hub's main can't be read yet.</b> ${esc(text(state.hub_sign_in) || text(state.hub_error) || 'Press Refresh to ask the hub again.')}</div>`;
  }
  const warn = (text(state.hub_error) ? `<p class="ddoc-warn">The hub can't be reached right now, so this is the last copy fetched: ${esc(state.hub_error)}</p>` : '')
    + (text(state.hub_sign_in) ? `<p class="ddoc-warn">${esc(state.hub_sign_in)}</p>` : '');
  const panels = TABS.map(([id, name]) => {
    const tab = list(doc.tabs).find((t) => t.id === id) || { id, name, md: '', md_path: `.tamlix/doc/${id}.md` };
    const inner = id === 'home' ? homeHTML(doc, nowSecs) : id === 'art' ? artHTML(tab, doc, mem, nowSecs) : partHTML(tab, doc, nowSecs);
    return `<section class="ddoc-panel" data-panel="${id}"${id === mem.tab ? '' : ' hidden'}>${inner}</section>`;
  }).join('');
  return warn + panels;
}

export function viewDesignDoc(key) {
  const project = projectOf(key);
  if (!project) return '<div class="panel">No such project here.</div>';
  const mem = remembered.get(key) || { tab: 'home', search: '', tag: '' };
  remembered.set(key, mem);
  viewDesignDoc._pending = (root) => mountDesignDoc(root, key, project, mem);
  const face = portraitStaticHTML('idle', { cls: 'ddoc-face' });
  return '<div class="ddoc-screen">'
    + `<header class="ddoc-head">${face}<div><b class="ddoc-title">${esc(project.name)}</b> <span class="dim">Design doc</span></div>`
    + `<a class="ddoc-back" href="#/projects/${encodeURIComponent(key)}">Work together</a><button class="btn ddoc-refresh">Refresh</button></header>`
    + `<nav class="ddoc-tabs">${TABS.map(([id, name]) => `<button class="ddoc-tab${id === mem.tab ? ' on' : ''}" data-show="${id}" aria-selected="${id === mem.tab}">${esc(name)}</button>`).join('')}</nav>`
    + '<div class="ddoc-body">Reading the doc\u2026</div></div>';
}

function mediaOf(dir, path, blob) {
  if (!media.has(blob)) {
    const p = invoke('collab_doc_media', { dir, path, blob });
    media.set(blob, p);
    p.catch(() => media.delete(blob));
  }
  return media.get(blob);
}

async function mountDesignDoc(root, key, project, mem) {
  const screen = root && root.querySelector('.ddoc-screen');
  if (!screen) return;
  addStyleSheet('design-doc.css');
  const body = screen.querySelector('.ddoc-body');
  const dir = project.dir;
  let doc = null;
  let reads = 0;
  let busy = false;
  let sound = null;

  const typing = () => [...screen.querySelectorAll('.ddoc-note-box, .ddoc-fix')]
    .some((el) => el.value.trim() || el === document.activeElement);

  const loadPictures = () => {
    const seen = [...screen.querySelectorAll('.ddoc-panel:not([hidden]) .ddoc-pic[data-blob]:not([data-loaded])')];
    for (const box of seen) {
      const rect = box.getBoundingClientRect ? box.getBoundingClientRect() : null;
      if (rect && rect.top > window.innerHeight + 600) continue;
      box.dataset.loaded = '1';
      mediaOf(dir, box.dataset.path, box.dataset.blob).then((m) => {
        const img = document.createElement('img');
        img.alt = box.getAttribute('aria-label') || '';
        img.src = `data:${m.mime};base64,${m.b64}`;
        box.replaceChildren(img);
      }, (err) => {
        box.classList.add('failed');
        box.textContent = errText(err).slice(0, 80);
      });
    }
  };

  const show = (id) => {
    const tab = TAB_IDS.includes(id) ? id : 'home';
    mem.tab = tab;
    for (const b of screen.querySelectorAll('.ddoc-tab')) {
      b.classList.toggle('on', b.dataset.show === tab);
      b.setAttribute('aria-selected', String(b.dataset.show === tab));
    }
    for (const p of screen.querySelectorAll('.ddoc-panel')) p.hidden = p.dataset.panel !== tab;
    screen.scrollIntoView && screen.scrollIntoView({ block: 'start' });
    loadPictures();
  };

  const draw = (next) => {
    doc = next;
    body.innerHTML = bodyHTML(doc, mem);
    if (text(doc.title)) screen.querySelector('.ddoc-title').textContent = doc.title;
    loadPictures();
  };

  const read = async (fetch, forced) => {
    const mine = ++reads;
    try {
      const next = await invoke('collab_doc', { dir, fetch });
      if (mine !== reads || !screen.isConnected) return null;
      // While the owner types, a poll's answer waits for the next forced read.
      if (forced || !doc || !typing()) draw(next);
      return next;
    } catch (err) {
      if (mine === reads && !doc) body.innerHTML = `<p class="panel-error">${esc(errText(err))}</p>`;
      return null;
    }
  };

  const stopSound = () => {
    if (!sound) return;
    sound.audio.pause();
    sound.button.textContent = '\u25b6';
    sound = null;
  };

  const saveNote = async (tab, art, box, button) => {
    const words = box.value.trim();
    if (!words || busy) return;
    busy = true;
    const label = button.textContent;
    button.disabled = true;
    button.textContent = 'Saving\u2026';
    reads += 1;
    try {
      const next = await invoke('collab_doc_note', { dir, tab, art, text: words });
      box.value = '';
      draw(next);
      toast("Saved for the team: the next loop's agents get it");
      if (art) {
        const again = [...screen.querySelectorAll('.ddoc-fix')].find((el) => el.dataset.piece === art);
        if (again) again.focus();
      }
    } catch (err) {
      toast(errText(err), 7000);
      button.disabled = false;
      button.textContent = label;
    } finally {
      busy = false;
    }
  };

  screen.addEventListener('click', async (e) => {
    const target = e.target.closest('button, [data-show]');
    if (!target || !screen.contains(target)) return;
    if (target.dataset.show) { show(target.dataset.show); return; }
    if (target.classList.contains('ddoc-refresh')) {
      target.disabled = true;
      await read(true, true);
      target.disabled = false;
    } else if (target.classList.contains('ddoc-add-note')) {
      const box = [...screen.querySelectorAll('.ddoc-note-box')].find((el) => el.dataset.tab === target.dataset.tab);
      if (box) saveNote(target.dataset.tab, null, box, target);
    } else if (target.classList.contains('ddoc-add-fix')) {
      const box = [...screen.querySelectorAll('.ddoc-fix')].find((el) => el.dataset.piece === target.dataset.piece);
      if (box) saveNote('art', target.dataset.piece, box, target);
    } else if (target.classList.contains('ddoc-open-full')) {
      // A collaborator's page opens as a drawer tab, away from our bridge.
      openLocal(doc.design_doc.local);
    } else if (target.classList.contains('ddoc-merge-btn')) {
      if (busy) return;
      busy = true;
      target.textContent = 'Merging\u2026';
      const main = text(doc.state && doc.state.main) || 'main';
      try {
        const done = await invoke('collab_merge', { dir, handBack: false });
        const files = Number(done && done.files) || 0;
        toast(`${text(done && done.merged)}: ${files} ${files === 1 ? 'file' : 'files'} into ${main}`, 5000);
      } catch (err) {
        toast(errText(err), 7000);
      } finally {
        busy = false;
        await read(false, true);
      }
    } else if (target.classList.contains('pill')) {
      mem.tag = target.dataset.tag || '';
      for (const p of screen.querySelectorAll('.ddoc-pills .pill')) p.classList.toggle('on', p.dataset.tag === mem.tag);
      screen.querySelector('.ddoc-cards').innerHTML = artCardsHTML(doc, mem.search, mem.tag);
      loadPictures();
    } else if (target.classList.contains('ddoc-play')) {
      const same = sound && sound.button === target;
      stopSound();
      if (same) return;
      try {
        const m = await mediaOf(dir, target.dataset.path, target.dataset.blob);
        const audio = new Audio(`data:${m.mime};base64,${m.b64}`);
        sound = { audio, button: target };
        target.textContent = '\u25a0';
        audio.addEventListener('ended', stopSound);
        await audio.play();
      } catch (err) {
        stopSound();
        toast(`Can't play it: ${errText(err)}`);
      }
    }
  });
  screen.addEventListener('input', (e) => {
    if (!e.target.classList.contains('ddoc-search')) return;
    mem.search = e.target.value;
    screen.querySelector('.ddoc-cards').innerHTML = artCardsHTML(doc, mem.search, mem.tag);
    loadPictures();
  });
  screen.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    if (e.target.classList.contains('ddoc-fix')) {
      e.preventDefault();
      const button = [...screen.querySelectorAll('.ddoc-add-fix')].find((b) => b.dataset.piece === e.target.dataset.piece);
      if (button) saveNote('art', e.target.dataset.piece, e.target, button);
    } else if (e.target.classList.contains('ddoc-note-box') && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      const button = [...screen.querySelectorAll('.ddoc-add-note')].find((b) => b.dataset.tab === e.target.dataset.tab);
      if (button) saveNote(e.target.dataset.tab, null, e.target, button);
    }
  });
  window.addEventListener('scroll', loadPictures, { passive: true, capture: true });

  const first = await read(false, true);
  if (first && first.state && first.state.shared) await read(true, false);
  const timer = setInterval(() => {
    if (!screen.isConnected) {
      clearInterval(timer);
      stopSound();
      window.removeEventListener('scroll', loadPictures, { capture: true });
      return;
    }
    if (!busy && document.visibilityState === 'visible') read(true, false);
  }, POLL_MS);
}
