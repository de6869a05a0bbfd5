// The pages, pictures, videos and apps a turn made or named, as preview
// tiles under the reply: an icon, a title and the kind, never the file name.

import { invoke, esc } from './lib.js';
import { shownLinks, isPreview, followLink } from './result-foot.js';

const str = (v) => (typeof v === 'string' ? v : '');

function kindOf(link) {
  if (link.kind === 'app') return 'App';
  if (link.kind === 'vapp') return 'App package';
  if (/\.html?$/i.test(str(link.target))) return 'Visual';
  if (/\.(mp4|m4v|mov|webm)$/i.test(str(link.target))) return 'Video';
  return 'Picture';
}

export function resultPreviewsHTML(turn) {
  const tiles = shownLinks(turn)
    .map((l, i) => ({ l, i }))
    .filter(({ l }) => isPreview(l));
  if (!tiles.length) return '';
  return `<div class="result-previews">${tiles
    .map(({ l, i }) => {
      const kind = kindOf(l);
      const title = l.kind === 'app' || l.kind === 'vapp' ? str(l.label) || str(l.target) : kind;
      return (
        `<button type="button" class="result-tile" data-link="${i}" data-tile-kind="${esc(kind.toLowerCase())}" title="${esc(str(l.target))}">` +
        `<span class="tile-icon" aria-hidden="true"></span><span class="tile-title">${esc(title)}</span>` +
        `<span class="tile-kind">${esc(kind)}</span></button>`
      );
    })
    .join('')}</div>`;
}

// An app's tile from its face (an installed app's id or a package's path):
// its icon, else its name's first letter, its name, and whether it is a game.
async function fillAppTile(tile, link) {
  let face = null;
  try {
    face = await invoke('apps_card_face', { target: str(link.target) });
  } catch {
    face = null;
  }
  const title = tile.querySelector('.tile-title');
  const kind = tile.querySelector('.tile-kind');
  const icon = tile.querySelector('.tile-icon');
  if (face && str(face.name).trim()) {
    if (title) title.textContent = face.name;
    if (kind) kind.textContent = face.game === true ? 'Game' : 'App';
  }
  const name = title ? title.textContent.trim() : '';
  if (!icon) return;
  if (face && str(face.icon).startsWith('data:image/')) {
    const img = document.createElement('img');
    img.alt = '';
    img.src = face.icon;
    icon.replaceChildren(img);
  } else if (name) {
    icon.textContent = Array.from(name)[0].toUpperCase();
  }
}

// Fills each tile from its file (a page's own title, a picture's thumbnail) or
// an app's face, and follows a click like the chip of the same link.
export function wireResultPreviews(root, turn, options = {}) {
  if (!root || root.hasAttribute('data-previews-wired')) return;
  root.setAttribute('data-previews-wired', '');
  const links = shownLinks(turn);
  root.querySelectorAll('.result-tile').forEach(async (tile) => {
    const link = links[Number(tile.getAttribute('data-link'))];
    if (!link) return;
    if (link.kind === 'app' || link.kind === 'vapp') {
      await fillAppTile(tile, link);
      return;
    }
    try {
      const preview = await invoke('result_preview', { path: str(link.target) });
      const title = tile.querySelector('.tile-title');
      if (preview && str(preview.title) && title) title.textContent = preview.title;
      if (preview && str(preview.data_url).startsWith('data:image/')) {
        const icon = tile.querySelector('.tile-icon');
        const img = document.createElement('img');
        img.alt = '';
        img.src = preview.data_url;
        if (icon) icon.replaceChildren(img);
      }
    } catch {
      // the tile keeps its kind as its title
    }
  });
  root.addEventListener('click', (e) => {
    const tile = e.target.closest('.result-tile');
    if (!tile || !root.contains(tile)) return;
    const link = links[Number(tile.getAttribute('data-link'))];
    if (link) followLink(link, options);
  });
}
