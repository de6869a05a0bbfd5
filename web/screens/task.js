// A finished run's page: what was asked, what it answered, how to try it,
// what it still needs of the owner, where its branch stands (with Keep and
// Cut while it waits), what it made, and its raw log on request. Everything
// comes from read_task; the report's words reach the page as text.

import { esc, mdInline, mdBlock, fmtTs, invoke, errText } from '../lib.js';
import { projectChipHTML } from '../project-chip.js';
import { openLocal } from '../open-local.js';
import { callLoaded } from '../optional.js';

const text = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => !text(v).trim();

// The rail beside her shows whether a task was opened or closed, so it asks again.
const forgetInRail = (report) => callLoaded('task-rail', 'forgetSummary', [report]);

// The report argument for a route part: the file name of one of HQ's reports.
export function reportArg(part) {
  const p = text(part).trim();
  return p.startsWith('Log/Reports/') ? p : `Log/Reports/${p}`;
}

export function landingHTML(landing) {
  const l = landing && typeof landing === 'object' ? landing : { state: 'none' };
  const branch = text(l.branch);
  const code = (v) => `<code>${esc(v)}</code>`;
  const commits = typeof l.commits === 'number' ? ` (${l.commits} commit${l.commits === 1 ? '' : 's'})` : '';
  switch (l.state) {
    case 'landed':
      return `<p><span class="tag done">landed</span> ${branch ? code(branch) : 'Its branch'}${commits} is on ${blank(l.base) ? 'its base' : code(l.base)}${blank(l.repo) ? '' : ` in ${code(l.repo)}`}.</p>`;
    case 'waiting':
      return `<p><span class="tag warn">waiting to merge</span> ${branch ? code(branch) : 'Its branch'}${commits} has not landed${blank(l.worktree) ? '' : `; its work is in ${code(l.worktree)}`}.</p>`
        + '<div class="row task-landing-actions">'
        + '<button type="button" class="btn accent" data-task-act="keep" title="rebase it onto its base and land it">Keep</button>'
        + '<button type="button" class="btn danger" data-task-act="cut" title="land nothing; set the branch aside">Cut</button>'
        + '</div><p class="task-landing-note dim" hidden></p>';
    case 'cut':
      return `<p><span class="tag">cut</span> Nothing merged; the work is kept on ${code(`cut/${branch}`)}${blank(l.repo) ? '' : ` in ${code(l.repo)}`}.</p>`;
    case 'gone':
      return `<p><span class="tag">gone</span> It said ${branch ? code(branch) : 'its branch'} waits to merge, but no merge record, set-aside branch or landing of it is left.</p>`;
    default:
      return '';
  }
}

const KIND_WORDS = { page: 'Visual', picture: 'Picture', video: 'Video', pdf: 'Document' };

export function previewsHTML(previews) {
  const list = (Array.isArray(previews) ? previews : []).filter((p) => p && !blank(p.path));
  if (!list.length) return '';
  const tiles = list.map((p, i) => `<button type="button" class="task-preview" data-preview="${i}" title="${esc(p.path)}">`
    + '<span class="task-preview-face" aria-hidden="true"></span>'
    + `<span class="task-preview-title">${esc(KIND_WORDS[p.kind] || 'File')}</span>`
    + `<span class="task-preview-kind dim">${esc(KIND_WORDS[p.kind] || text(p.kind))}</span></button>`).join('');
  return `<section class="task-section"><h2>What it made</h2><div class="task-previews">${tiles}</div></section>`;
}

function section(title, body) {
  return body ? `<section class="task-section"><h2>${esc(title)}</h2>${body}</section>` : '';
}

export function taskHTML(view) {
  const v = view || {};
  const needs = (Array.isArray(v.needs_owner) ? v.needs_owner : []).filter((n) => !blank(n));
  const meta = [
    blank(v.team) ? '' : `<span class="who">${esc(v.team)}</span>`,
    blank(v.project) ? '' : projectChipHTML(v.project),
    typeof v.ended_at === 'number' && v.ended_at > 0 ? `<span class="t">finished ${esc(fmtTs(new Date(v.ended_at * 1000).toISOString()))}</span>` : '',
    v.closed ? '<span class="tag done">closed</span>' : '',
  ].filter(Boolean).join(' ');
  const landing = landingHTML(v.landing);
  return '<header class="task-head">'
    + `<h1 class="task-headline">${blank(v.headline) ? 'Finished work' : mdInline(v.headline)}</h1>`
    + (meta ? `<div class="task-meta">${meta}</div>` : '')
    + '</header>'
    + section('You asked', blank(v.ask) ? '' : `<div class="task-ask">${mdBlock(v.ask)}</div>`)
    + section('Needs you', needs.length ? `<ul class="task-needs">${needs.map((n) => `<li>${mdInline(n)}</li>`).join('')}</ul>` : '')
    + section('Test it yourself', blank(v.test_it) ? '' : `<div class="task-test">${mdInline(v.test_it)}</div>`)
    + section('What it says', blank(v.body) ? '' : `<div class="task-body-text">${mdBlock(v.body)}</div>`)
    + section('Its branch', landing ? `<div class="task-landing">${landing}</div>` : '')
    + previewsHTML(v.previews)
    + '<section class="task-section"><details class="task-log"><summary>Raw log</summary><pre class="task-log-text">loading…</pre></details></section>'
    + (blank(v.footer) ? '' : `<p class="task-footer dimmer">${esc(v.footer)}</p>`)
    + `<div class="row task-done-row"><button type="button" class="btn" data-task-act="done"${v.closed ? ' disabled' : ''}>${v.closed ? 'Closed' : 'Done'}</button>`
    + `<span class="task-path dimmer" title="${esc(text(v.path))}">${esc(text(v.report))}</span></div>`
    + '<p class="panel-error task-error" hidden></p>';
}

export function viewTask(name) {
  const report = reportArg(name);
  viewTask._pending = (root) => mountTask(root, report);
  return `<div class="task-screen" data-report="${esc(report)}"><div class="task-page"><p class="empty">loading…</p></div></div>`;
}

// What the core says when it cannot take a video's still itself: no ffmpeg (or no ffprobe).
const CORE_HAS_NO_STILL = ['no image generator', 'no asset'];

async function paintPreviews(page, previews) {
  const list = (Array.isArray(previews) ? previews : []).filter((p) => p && !blank(p.path));
  await Promise.all(list.map(async (p, i) => {
    const tile = page.querySelector(`[data-preview="${i}"]`);
    if (!tile) return;
    try {
      const shown = await invoke('result_preview', { path: p.path });
      const face = tile.querySelector('.task-preview-face');
      let picture = shown && typeof shown.data_url === 'string' ? shown.data_url : null;
      if (!picture && p.kind === 'video') {
        picture = await invoke('result_preview_still', { path: p.path }).catch(async (err) => {
          // A core without ffmpeg hands the video over for the page to take its still.
          if (!CORE_HAS_NO_STILL.includes(errText(err))) return null;
          const still = await import('../video-still.js');
          return still.pageStill(p.path).catch(() => null);
        });
      }
      if (picture && /^data:image\//.test(picture)) {
        const img = document.createElement('img');
        img.alt = '';
        img.src = picture;
        face.replaceChildren(img);
      }
      if (shown && typeof shown.title === 'string' && shown.title.trim()) {
        tile.querySelector('.task-preview-title').textContent = shown.title.trim();
      }
    } catch (err) {
      tile.disabled = true;
      tile.title = `${p.path}: ${errText(err)}`;
    }
  }));
}

async function mountTask(root, report) {
  const screen = root && root.querySelector('.task-screen');
  if (!screen) return;
  const page = screen.querySelector('.task-page');
  let view = null;
  let busy = false;

  const read = async () => {
    try {
      view = await invoke('read_task', { report });
    } catch (err) {
      page.innerHTML = `<h1>Finished work</h1><p class="panel-error">Couldn't open that report: ${esc(errText(err))}</p>`;
      return false;
    }
    if (!page.isConnected) return false;
    page.innerHTML = taskHTML(view);
    paintPreviews(page, view.previews);
    return true;
  };

  const showError = (message) => {
    const line = page.querySelector('.task-error');
    if (!line) return;
    line.textContent = message;
    line.hidden = !message;
  };

  const act = async (what, button) => {
    if (busy) return;
    busy = true;
    const buttons = page.querySelectorAll('[data-task-act]');
    for (const b of buttons) b.disabled = true;
    showError('');
    try {
      if (what === 'done') {
        await invoke('task_close', { report });
        forgetInRail(report);
        await read();
        return;
      }
      const said = await invoke(what === 'keep' ? 'task_keep' : 'task_cut', { report });
      await read();
      const note = page.querySelector('.task-landing-note') || page.querySelector('.task-landing');
      if (note && typeof said === 'string') {
        const p = document.createElement('p');
        p.className = 'dim task-landing-said';
        p.textContent = said;
        note.after(p);
      }
    } catch (err) {
      for (const b of buttons) b.disabled = false;
      showError(`${what === 'done' ? "Couldn't close it" : what === 'keep' ? 'Not kept' : 'Not cut'}: ${errText(err)}`);
      if (button && what === 'done') button.disabled = false;
    } finally {
      busy = false;
    }
  };

  page.addEventListener('click', (e) => {
    const b = e.target.closest('[data-task-act]');
    if (b && !b.disabled) {
      act(b.getAttribute('data-task-act'), b);
      return;
    }
    const tile = e.target.closest('[data-preview]');
    if (tile && view && Array.isArray(view.previews)) {
      const p = view.previews[Number(tile.getAttribute('data-preview'))];
      if (p) openLocal(p.path);
    }
  });
  page.addEventListener('toggle', async (e) => {
    const log = e.target;
    if (!log.classList || !log.classList.contains('task-log') || !log.open || log.dataset.read) return;
    log.dataset.read = '1';
    const pre = log.querySelector('.task-log-text');
    try {
      pre.textContent = text(await invoke('read_task_log', { report }));
    } catch (err) {
      pre.textContent = `Couldn't read its log: ${errText(err)}`;
      delete log.dataset.read;
    }
  }, true);

  if (await read()) invoke('task_mark_seen', { report }).then(() => forgetInRail(report), () => {});
}
