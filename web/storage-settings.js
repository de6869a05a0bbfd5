// Settings → Storage: the disk's free space and the folders that can go and
// come back (build output, download caches, Tamlix's own), ticked as the core
// suggests. Only the ids of the last report are ever sent back, never a path.

import { esc, invoke, errText, toast } from './lib.js';

const GROUPS = [['build', 'In your projects'], ['cache', 'Download caches'], ['tamlix', "Tamlix's own"]];
export const MEASURING = 'Measuring (a big project can take a minute)…';

// Gigabytes of 10^9 bytes: whole from 10 GB, one decimal from 0.1 GB, else
// whole megabytes of 10^6 bytes, at least 1 MB.
export function gbText(bytes) {
  const n = Number(bytes) || 0;
  const gb = n / 1e9;
  if (gb >= 10) return `${Math.round(gb)} GB`;
  if (gb >= 0.1) return `${gb.toFixed(1)} GB`;
  return `${Math.max(1, Math.round(n / 1e6))} MB`;
}

export function diskLineHTML(report) {
  const r = report || {};
  if (!Number(r.total)) return '<p class="storage-disk">Could not read the disk.</p>';
  let line = `${gbText(r.free)} free of ${gbText(r.total)}.`;
  if (r.low) line += ' Running low.';
  else if (r.early) line += ' Getting full.';
  line += ` Tamlix's own folder takes ${gbText(r.app_bytes)}.`;
  return `<p class="storage-disk">${esc(line)}</p>`;
}

function usedText(days) {
  const n = Number(days) || 0;
  if (n === 0) return ', in use today';
  return `, last used ${n} ${n === 1 ? 'day' : 'days'} ago`;
}

export function itemRowHTML(item) {
  const i = item || {};
  return `<li class="storage-item"><label><input type="checkbox" data-storage-id="${esc(i.id)}" data-bytes="${esc(Number(i.bytes) || 0)}"${i.ticked ? ' checked' : ''}>`
    + ` <b class="storage-size">${esc(gbText(i.bytes))}</b> <span class="storage-what">${esc(i.what)}</span>`
    + `<span class="dim">${esc(usedText(i.idle_days))}</span></label>`
    + `<div class="hint storage-why">${esc(i.why)}</div></li>`;
}

export function itemsHTML(report) {
  const items = report && Array.isArray(report.items) ? report.items : [];
  let out = report && report.partial ? '<p class="hint">HQ is big: this is what the first part of it holds.</p>' : '';
  if (!items.length) return out + '<p class="empty">Nothing rebuildable worth removing right now.</p>';
  for (const [group, title] of GROUPS) {
    const rows = items.filter((i) => i && i.group === group);
    if (rows.length) out += `<h4 class="subhead">${esc(title)}</h4><ul class="storage-items">${rows.map(itemRowHTML).join('')}</ul>`;
  }
  return out;
}

export function storageSectionHTML() {
  return '<div class="field" id="storageField"><label>This computer\'s disk</label>'
    + `<div class="storage-disk-body"><p class="hint">${esc(MEASURING)}</p></div></div>`
    + '<div class="field"><label>Rebuildable, safe to remove</label>'
    + `<div class="storage-items-body"><p class="hint">${esc(MEASURING)}</p></div>`
    + '<div class="row-actions"><button type="button" class="btn primary" id="storageFree" disabled>Free up space</button>'
    + ' <button type="button" class="btn" id="storageLook">Look again</button></div>'
    + '<p class="hint storage-status" id="storageStatus"></p></div>'
    + '<div class="field"><label>Not enough even so?</label>'
    + '<p class="hint">Move HQ to a bigger drive (Settings → Folders), or remove projects you no longer need from HQ.</p></div>';
}

function tickedIn(root) {
  return [...root.querySelectorAll('input[data-storage-id]')].filter((b) => b.checked);
}

function paintFreeButton(root) {
  const button = root.querySelector('#storageFree');
  if (!button) return;
  const ticked = tickedIn(root);
  const bytes = ticked.reduce((sum, b) => sum + (Number(b.getAttribute('data-bytes')) || 0), 0);
  button.disabled = ticked.length === 0;
  button.textContent = ticked.length ? `Free up space (${gbText(bytes)})` : 'Free up space';
}

export function wireStorage(root) {
  const field = root && root.querySelector('#storageField');
  if (!field || field.dataset.wired === '1') return;
  field.dataset.wired = '1';
  const diskBody = root.querySelector('.storage-disk-body');
  const itemsBody = root.querySelector('.storage-items-body');
  const status = root.querySelector('#storageStatus');
  let scanning = null;

  const scan = () => {
    if (scanning) return scanning;
    diskBody.innerHTML = `<p class="hint">${esc(MEASURING)}</p>`;
    itemsBody.innerHTML = `<p class="hint">${esc(MEASURING)}</p>`;
    paintFreeButton(root);
    scanning = invoke('storage_scan').then((report) => {
      diskBody.innerHTML = diskLineHTML(report);
      itemsBody.innerHTML = itemsHTML(report);
    }, (err) => {
      diskBody.innerHTML = `<p class="panel-error">Could not measure: ${esc(errText(err))}</p>`;
      itemsBody.innerHTML = '';
    }).finally(() => {
      scanning = null;
      paintFreeButton(root);
    });
    return scanning;
  };

  itemsBody.addEventListener('change', (e) => {
    if (e.target.closest('input[data-storage-id]')) paintFreeButton(root);
  });
  root.querySelector('#storageLook').addEventListener('click', () => { status.textContent = ''; scan(); });
  root.querySelector('#storageFree').addEventListener('click', async () => {
    const ids = tickedIn(root).map((b) => b.getAttribute('data-storage-id'));
    if (!ids.length) return;
    const button = root.querySelector('#storageFree');
    button.disabled = true;
    button.textContent = 'Removing…';
    let answer;
    try {
      answer = await invoke('storage_free', { ids });
    } catch (err) {
      status.textContent = `Could not free space: ${errText(err)}`;
      paintFreeButton(root);
      return;
    }
    toast(`Freed ${gbText(answer.freed)}`);
    await scan();
    const left = Array.isArray(answer.left) ? answer.left : [];
    let line = `Freed ${gbText(answer.freed)}: ${answer.removed} ${answer.removed === 1 ? 'folder' : 'folders'} removed.`;
    if (left.length) line += ` ${left.length} could not go now (in use or changed): ${left.join(', ')}`;
    status.textContent = line;
  });

  const pane = root.querySelector('#settings-storage');
  if (!pane || !pane.hidden) {
    scan();
    return;
  }
  const onGroup = (e) => {
    if (!e || e.detail !== 'storage') return;
    root.removeEventListener('tamlix-settings-group', onGroup);
    scan();
  };
  root.addEventListener('tamlix-settings-group', onGroup);
}
