// The application's own interface glyphs: small inline drawings in the current text
// colour, so they follow every theme and style. No emoji or font glyph stands in for
// an icon: the system draws those in its own colours.
//
// Drawings marked as Feather come from the Feather icon set (MIT licence, Copyright
// (c) 2013-2017 Cole Bemis); those marked as Lucide from the Lucide set (ISC licence,
// Copyright (c) Lucide Contributors). Their path data is used as published.

export const STROKE = 1.6;

const DEFAULT_SIZE = 14;

// A size reaches the markup as a plain number only.
function px(size, fallback) {
  const n = Number(size);
  return size != null && size !== '' && Number.isFinite(n) && n > 0 ? n : fallback;
}

function svg(body, size) {
  const s = px(size, DEFAULT_SIZE);
  return `<svg class="icon" width="${s}" height="${s}" viewBox="0 0 24 24" fill="none" ` +
    `stroke="currentColor" stroke-width="${STROKE}" stroke-linecap="round" ` +
    `stroke-linejoin="round" aria-hidden="true" focusable="false">${body}</svg>`;
}

const line = (x1, y1, x2, y2) => `<line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}"/>`;
const dot = (x, y) => line(x, y, x + 0.01, y);
const rect = (x, y, w, h, r) =>
  `<rect x="${x}" y="${y}" width="${w}" height="${h}"${r ? ` rx="${r}"` : ''}/>`;
const circle = (cx, cy, r) => `<circle cx="${cx}" cy="${cy}" r="${r}"/>`;
const path = (d) => `<path d="${d}"/>`;
const pinHead = (d) => `<path class="pin-head" d="${d}"/>`;
const polyline = (points) => `<polyline points="${points}"/>`;

// Feather drawings, by their published names.
const FEATHER = {
  'moon':
    '<path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z"/>',
  'cloud':
    '<path d="M18 10h-1.26A8 8 0 1 0 9 20h9a5 5 0 0 0 0-10z"/>',
  'zap':
    '<polygon points="13 2 3 14 12 14 11 22 21 10 12 10 13 2"/>',
  'lock':
    '<rect x="3" y="11" width="18" height="11" rx="2" ry="2"/><path d="M7 11V7a5 5 0 0 1 10 0v4"/>',
  'key':
    '<path d="M21 2l-2 2m-7.61 7.61a5.5 5.5 0 1 1-7.778 7.778 5.5 5.5 0 0 1 7.777-7.777zm0 0L15.5 7.5m0 0l3 3L22 7l-3-3m-3.5 3.5L19 4"/>',
  'settings':
    '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 0 1 0 2.83 2 2 0 0 1-2.83 0l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 0 1-2 2 2 2 0 0 1-2-2v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 0 1-2.83 0 2 2 0 0 1 0-2.83l.06-.06a1.65 1.65 0 0 0 .33-1.82 1.65 1.65 0 0 0-1.51-1H3a2 2 0 0 1-2-2 2 2 0 0 1 2-2h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 0 1 0-2.83 2 2 0 0 1 2.83 0l.06.06a1.65 1.65 0 0 0 1.82.33H9a1.65 1.65 0 0 0 1-1.51V3a2 2 0 0 1 2-2 2 2 0 0 1 2 2v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 0 1 2.83 0 2 2 0 0 1 0 2.83l-.06.06a1.65 1.65 0 0 0-.33 1.82V9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 0 1 2 2 2 2 0 0 1-2 2h-.09a1.65 1.65 0 0 0-1.51 1z"/>',
  'list':
    '<line x1="8" y1="6" x2="21" y2="6"/><line x1="8" y1="12" x2="21" y2="12"/><line x1="8" y1="18" x2="21" y2="18"/><line x1="3" y1="6" x2="3.01" y2="6"/><line x1="3" y1="12" x2="3.01" y2="12"/><line x1="3" y1="18" x2="3.01" y2="18"/>',
  'pie-chart':
    '<path d="M21.21 15.89A10 10 0 1 1 8 2.83"/><path d="M22 12A10 10 0 0 0 12 2v10z"/>',
  'cpu':
    '<rect x="4" y="4" width="16" height="16" rx="2" ry="2"/><rect x="9" y="9" width="6" height="6"/><line x1="9" y1="1" x2="9" y2="4"/><line x1="15" y1="1" x2="15" y2="4"/><line x1="9" y1="20" x2="9" y2="23"/><line x1="15" y1="20" x2="15" y2="23"/><line x1="20" y1="9" x2="23" y2="9"/><line x1="20" y1="14" x2="23" y2="14"/><line x1="1" y1="9" x2="4" y2="9"/><line x1="1" y1="14" x2="4" y2="14"/>',
  'chevron-down':
    '<polyline points="6 9 12 15 18 9"/>',
  'x':
    '<line x1="18" y1="6" x2="6" y2="18"/><line x1="6" y1="6" x2="18" y2="18"/>',
  'eye':
    '<path d="M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z"/><circle cx="12" cy="12" r="3"/>',
  'maximize-2':
    '<polyline points="15 3 21 3 21 9"/><polyline points="9 21 3 21 3 15"/><line x1="21" y1="3" x2="14" y2="10"/><line x1="3" y1="21" x2="10" y2="14"/>',
  'minimize-2':
    '<polyline points="4 14 10 14 10 20"/><polyline points="20 10 14 10 14 4"/><line x1="14" y1="10" x2="21" y2="3"/><line x1="3" y1="21" x2="10" y2="14"/>',
  'arrow-left':
    '<line x1="19" y1="12" x2="5" y2="12"/><polyline points="12 19 5 12 12 5"/>',
  'arrow-right':
    '<line x1="5" y1="12" x2="19" y2="12"/><polyline points="12 5 19 12 12 19"/>',
  'rotate-cw':
    '<polyline points="23 4 23 10 17 10"/><path d="M20.49 15a9 9 0 1 1-2.12-9.36L23 10"/>',
  'external-link':
    '<path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"/><polyline points="15 3 21 3 21 9"/><line x1="10" y1="14" x2="21" y2="3"/>',
  'download':
    '<path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/><polyline points="7 10 12 15 17 10"/><line x1="12" y1="15" x2="12" y2="3"/>',
  'shield':
    '<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/>',
  'globe':
    '<circle cx="12" cy="12" r="10"/><line x1="2" y1="12" x2="22" y2="12"/><path d="M12 2a15.3 15.3 0 0 1 4 10 15.3 15.3 0 0 1-4 10 15.3 15.3 0 0 1-4-10 15.3 15.3 0 0 1 4-10z"/>',
  'shopping-bag':
    '<path d="M6 2L3 6v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2V6l-3-4z"/><line x1="3" y1="6" x2="21" y2="6"/><path d="M16 10a4 4 0 0 1-8 0"/>',
  'briefcase':
    '<rect x="2" y="7" width="20" height="14" rx="2" ry="2"/><path d="M16 21V5a2 2 0 0 0-2-2h-4a2 2 0 0 0-2 2v16"/>',
  'plus':
    '<line x1="12" y1="5" x2="12" y2="19"/><line x1="5" y1="12" x2="19" y2="12"/>',
  'minus':
    '<line x1="5" y1="12" x2="19" y2="12"/>',
  'alert-triangle':
    '<path d="M10.29 3.86L1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z"/><line x1="12" y1="9" x2="12" y2="13"/><line x1="12" y1="17" x2="12.01" y2="17"/>',
  'message-square':
    '<path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"/>',
  'help-circle':
    '<circle cx="12" cy="12" r="10"/><path d="M9.09 9a3 3 0 0 1 5.83 1c0 2-3 3-3 3"/><line x1="12" y1="17" x2="12.01" y2="17"/>',
  'square':
    '<rect x="3" y="3" width="18" height="18" rx="2" ry="2"/>',
  'arrow-up':
    '<line x1="12" y1="19" x2="12" y2="5"/><polyline points="5 12 12 5 19 12"/>',
  'edit-2':
    '<path d="M17 3a2.828 2.828 0 1 1 4 4L7.5 20.5 2 22l1.5-5.5L17 3z"/>',
  'edit':
    '<path d="M11 4H4a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-7"/><path d="M18.5 2.5a2.121 2.121 0 0 1 3 3L12 15l-4 1 1-4 9.5-9.5z"/>',
  'archive':
    '<polyline points="21 8 21 21 3 21 3 8"/><rect x="1" y="3" width="22" height="5"/><line x1="10" y1="12" x2="14" y2="12"/>',
  'grid':
    '<rect x="3" y="3" width="7" height="7"/><rect x="14" y="3" width="7" height="7"/><rect x="14" y="14" width="7" height="7"/><rect x="3" y="14" width="7" height="7"/>',
  'check':
    '<polyline points="20 6 9 17 4 12"/>',
  'rotate-ccw':
    '<polyline points="1 4 1 10 7 10"/><path d="M3.51 15a9 9 0 1 0 2.13-9.36L1 10"/>',
  'paperclip':
    '<path d="M21.44 11.05l-9.19 9.19a6 6 0 0 1-8.49-8.49l9.19-9.19a4 4 0 0 1 5.66 5.66l-9.2 9.19a2 2 0 0 1-2.83-2.83l8.49-8.48"/>',
  'sidebar':
    '<rect x="3" y="3" width="18" height="18" rx="2" ry="2"/><line x1="9" y1="3" x2="9" y2="21"/>',
  'clock':
    '<circle cx="12" cy="12" r="10"/><polyline points="12 6 12 12 16 14"/>',
  'menu':
    '<line x1="3" y1="12" x2="21" y2="12"/><line x1="3" y1="6" x2="21" y2="6"/><line x1="3" y1="18" x2="21" y2="18"/>',
  'search':
    '<circle cx="11" cy="11" r="8"/><line x1="21" y1="21" x2="16.65" y2="16.65"/>',
  'user':
    '<path d="M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2"/><circle cx="12" cy="7" r="4"/>',
  'bell':
    '<path d="M18 8A6 6 0 0 0 6 8c0 7-3 9-3 9h18s-3-2-3-9"/><path d="M13.73 21a2 2 0 0 1-3.46 0"/>',
  'book':
    '<path d="M4 19.5A2.5 2.5 0 0 1 6.5 17H20"/><path d="M6.5 2H20v20H6.5A2.5 2.5 0 0 1 4 19.5v-15A2.5 2.5 0 0 1 6.5 2z"/>',
  'smartphone':
    '<rect x="5" y="2" width="14" height="20" rx="2" ry="2"/><line x1="12" y1="18" x2="12.01" y2="18"/>',
  'mail':
    '<path d="M4 4h16c1.1 0 2 .9 2 2v12c0 1.1-.9 2-2 2H4c-1.1 0-2-.9-2-2V6c0-1.1.9-2 2-2z"/><polyline points="22,6 12,13 2,6"/>',
  'folder':
    '<path d="M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z"/>',
  'hard-drive':
    '<line x1="22" y1="12" x2="2" y2="12"/><path d="M5.45 5.11L2 12v6a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2v-6l-3.45-6.89A2 2 0 0 0 16.76 4H7.24a2 2 0 0 0-1.79 1.11z"/><line x1="6" y1="16" x2="6.01" y2="16"/><line x1="10" y1="16" x2="10.01" y2="16"/>',
  'terminal':
    '<polyline points="4 17 10 11 4 5"/><line x1="12" y1="19" x2="20" y2="19"/>',
  'file-text':
    '<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><polyline points="14 2 14 8 20 8"/><line x1="16" y1="13" x2="8" y2="13"/><line x1="16" y1="17" x2="8" y2="17"/><polyline points="10 9 9 9 8 9"/>',
  'edit-3':
    '<path d="M12 20h9"/><path d="M16.5 3.5a2.121 2.121 0 0 1 3 3L7 19l-4 1 1-4L16.5 3.5z"/>',
  'users':
    '<path d="M17 21v-2a4 4 0 0 0-4-4H5a4 4 0 0 0-4 4v2"/><circle cx="9" cy="7" r="4"/><path d="M23 21v-2a4 4 0 0 0-3-3.87"/><path d="M16 3.13a4 4 0 0 1 0 7.75"/>',
  'git-branch':
    '<line x1="6" y1="3" x2="6" y2="15"/><circle cx="18" cy="6" r="3"/><circle cx="6" cy="18" r="3"/><path d="M18 9a9 9 0 0 1-9 9"/>',
  'tool':
    '<path d="M14.7 6.3a1 1 0 0 0 0 1.4l1.6 1.6a1 1 0 0 0 1.4 0l3.77-3.77a6 6 0 0 1-7.94 7.94l-6.91 6.91a2.12 2.12 0 0 1-3-3l6.91-6.91a6 6 0 0 1 7.94-7.94l-3.76 3.76z"/>',
  'code':
    '<polyline points="16 18 22 12 16 6"/><polyline points="8 6 2 12 8 18"/>',
  'activity':
    '<polyline points="22 12 18 12 15 21 9 3 6 12 2 12"/>',
  'box':
    '<path d="M21 16V8a2 2 0 0 0-1-1.73l-7-4a2 2 0 0 0-2 0l-7 4A2 2 0 0 0 3 8v8a2 2 0 0 0 1 1.73l7 4a2 2 0 0 0 2 0l7-4A2 2 0 0 0 21 16z"/><polyline points="3.27 6.96 12 12.01 20.73 6.96"/><line x1="12" y1="22.08" x2="12" y2="12"/>',
  'info':
    '<circle cx="12" cy="12" r="10"/><line x1="12" y1="16" x2="12" y2="12"/><line x1="12" y1="8" x2="12.01" y2="8"/>',
  'check-square':
    '<polyline points="9 11 12 14 22 4"/><path d="M21 12v7a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h11"/>',
};

const LUCIDE_PUZZLE = path('M15.39 4.39a1 1 0 0 0 1.68-.474 2.5 2.5 0 1 1 3.014 3.015 1 1 0 0 0-.474 1.68l1.683 1.682a2.414 2.414 0 0 1 0 3.414L19.61 15.39a1 1 0 0 1-1.68-.474 2.5 2.5 0 1 0-3.014 3.015 1 1 0 0 1 .474 1.68l-1.683 1.682a2.414 2.414 0 0 1-3.414 0L8.61 19.61a1 1 0 0 0-1.68.474 2.5 2.5 0 1 1-3.014-3.015 1 1 0 0 0 .474-1.68l-1.683-1.682a2.414 2.414 0 0 1 0-3.414L4.39 8.61a1 1 0 0 1 1.68.474 2.5 2.5 0 1 0 3.014-3.015 1 1 0 0 1-.474-1.68l1.683-1.682a2.414 2.414 0 0 1 3.414 0z');
// The head carries a class so the sheet can fill it while a pin is on.
const LUCIDE_PIN = path('M12 17v5') +
  pinHead('M9 10.76a2 2 0 0 1-1.11 1.79l-1.78.9A2 2 0 0 0 5 15.24V16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-.76a2 2 0 0 0-1.11-1.79l-1.78-.9A2 2 0 0 1 15 10.76V7a1 1 0 0 1 1-1 2 2 0 0 0 0-4H8a2 2 0 0 0 0 4 1 1 0 0 1 1 1z');

const SPLIT = rect(3, 3, 18, 18, 2) + line(12, 3, 12, 21);

export const iconOverview = (size) =>
  svg(rect(3, 3, 8, 8, 2) + rect(13, 3, 8, 5, 2) + rect(13, 10, 8, 11, 2) + rect(3, 13, 8, 8, 2), size);
export const iconMic = (size) =>
  svg(rect(9, 2, 6, 11, 3) + path('M5 11a7 7 0 0 0 14 0') + line(12, 18, 12, 22) + line(8, 22, 16, 22), size);
export const iconMicOff = (size) =>
  svg(rect(9, 2, 6, 11, 3) + path('M5 11a7 7 0 0 0 12.6 4.2') + path('M19 11a7 7 0 0 1-1.1 3.9') +
    line(12, 19, 12, 22) + line(8, 22, 16, 22) + line(4, 4, 20, 20), size);

// The heavy angle ornament of the popup's lines: written out because it breaks the
// set's stroke width and default size.
export function iconPrompt(size) {
  const s = px(size, 12);
  return `<svg class="icon" width="${s}" height="${s}" viewBox="0 0 24 24" fill="none" ` +
    `stroke="currentColor" stroke-width="2.6" stroke-linecap="round" ` +
    `stroke-linejoin="round" aria-hidden="true" focusable="false">` +
    `${polyline('8 5 16 12 8 19')}</svg>`;
}

export const iconSun = (size) =>
  svg(circle(12, 12, 4) + line(12, 2, 12, 5) + line(12, 19, 12, 22) + line(2, 12, 5, 12) +
    line(19, 12, 22, 12) + line(4.9, 4.9, 7, 7) + line(17, 17, 19.1, 19.1) +
    line(4.9, 19.1, 7, 17) + line(17, 7, 19.1, 4.9), size);
export const iconMoon = (size) => svg(FEATHER['moon'], size);
export const iconCloud = (size) => svg(FEATHER['cloud'], size);
export const iconCloudSun = (size) =>
  svg(circle(7.5, 7, 2.6) + line(7.5, 1.8, 7.5, 3.2) + line(2.3, 7, 3.7, 7) + line(3.6, 3.1, 4.6, 4.1) +
    path('M19 20H9.5a4.5 4.5 0 1 1 1.1-8.86A5.5 5.5 0 0 1 21 13.5 3.5 3.5 0 0 1 19 20z'), size);
export const iconRain = (size) =>
  svg(path('M16 13.5H6a4.2 4.2 0 1 1 1.4-8.16A5.2 5.2 0 0 1 17.3 8.3 3.2 3.2 0 0 1 16 13.5z') +
    line(8, 17, 8, 20) + line(12, 17, 12, 20) + line(16, 17, 16, 20), size);
export const iconSnow = (size) =>
  svg(line(12, 3, 12, 21) + line(4.5, 7.5, 19.5, 16.5) + line(19.5, 7.5, 4.5, 16.5), size);
export const iconBolt = (size) => svg(FEATHER['zap'], size);
export const iconLock = (size) => svg(FEATHER['lock'], size);
export const iconKey = (size) => svg(FEATHER['key'], size);
export const iconPuzzle = (size) => svg(LUCIDE_PUZZLE, size);
export const iconGear = (size) => svg(FEATHER['settings'], size);
export const iconQueue = (size) => svg(FEATHER['list'], size);
export const iconUsage = (size) => svg(FEATHER['pie-chart'], size);
export const iconBrain = (size) => svg(FEATHER['cpu'], size);
export const iconChevron = (size) => svg(FEATHER['chevron-down'], size);

// Three rising bars; the first `lit` are filled, so the sheet can colour lit and
// unlit bars apart.
export function iconThrottle(lit, size) {
  const n = Math.max(0, Math.min(3, Math.floor(Number(lit)) || 0));
  const bars = [[3, 14, 6], [10, 9, 11], [17, 4, 16]];
  const body = bars.map(([x, y, h], i) => i < n
    ? `<rect class="bar on" x="${x}" y="${y}" width="4" height="${h}" rx="1" fill="currentColor"/>`
    : `<rect class="bar" x="${x}" y="${y}" width="4" height="${h}" rx="1"/>`).join('');
  return svg(body, size);
}

export const iconPause = (size) => svg(rect(6, 4, 4, 16, 1) + rect(14, 4, 4, 16, 1), size);
export const iconPlay = (size) => svg('<polygon points="6 3 20 12 6 21"/>', size);
export const iconClose = (size) => svg(FEATHER['x'], size);
export const iconEye = (size) => svg(FEATHER['eye'], size);
export const iconExpand = (size) => svg(FEATHER['maximize-2'], size);
export const iconShrink = (size) => svg(FEATHER['minimize-2'], size);
export const iconSplit = (size) => svg(SPLIT, size);
export const iconSplitSide = (size) =>
  svg(SPLIT + '<rect x="5" y="5" width="5" height="14" rx="1" fill="currentColor" stroke="none"/>', size);
export const iconBack = (size) => svg(FEATHER['arrow-left'], size);
export const iconForward = (size) => svg(FEATHER['arrow-right'], size);
export const iconReload = (size) => svg(FEATHER['rotate-cw'], size);
export const iconExternal = (size) => svg(FEATHER['external-link'], size);
export const iconShare = (size) =>
  svg(path('M8 10H6a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-7a2 2 0 0 0-2-2h-2') +
    polyline('8 6 12 2 16 6') + line(12, 2, 12, 15), size);
export const iconDownload = (size) => svg(FEATHER['download'], size);
export const iconShield = (size) => svg(FEATHER['shield'], size);
export const iconAgents = (size) =>
  svg(rect(3, 3, 7, 7, 1.5) + rect(14, 3, 7, 7, 1.5) + rect(3, 14, 7, 7, 1.5) + rect(14, 14, 7, 7, 1.5), size);
export const iconGlobe = (size) => svg(FEATHER['globe'], size);
export const iconStore = (size) => svg(FEATHER['shopping-bag'], size);
export const iconCompany = (size) => svg(FEATHER['briefcase'], size);
export const iconPip = (size) => svg(rect(2, 4, 20, 16, 2) + rect(12, 11, 7, 6, 1), size);
export const iconPlus = (size) => svg(FEATHER['plus'], size);
export const iconMinus = (size) => svg(FEATHER['minus'], size);
export const iconWarning = (size) => svg(FEATHER['alert-triangle'], size);
export const iconChat = (size) => svg(FEATHER['message-square'], size);
export const iconDecide = (size) => svg(FEATHER['help-circle'], size);
export const iconStop = (size) => svg(FEATHER['square'], size);
export const iconSend = (size) => svg(FEATHER['arrow-up'], size);
export const iconEdit = (size) => svg(FEATHER['edit-2'], size);
export const iconEditAsk = (size) => svg(FEATHER['edit'], size);
export const iconToQueue = (size) =>
  svg(line(2, 12, 12, 12) + polyline('8 8 12 12 8 16') +
    line(16, 6, 22, 6) + line(16, 12, 22, 12) + line(16, 18, 22, 18), size);
export const iconArchive = (size) => svg(FEATHER['archive'], size);
export const iconApps = (size) => svg(FEATHER['grid'], size);
export const iconCheck = (size) => svg(FEATHER['check'], size);
export const iconRetry = (size) => svg(FEATHER['rotate-ccw'], size);
export const iconAttach = (size) => svg(FEATHER['paperclip'], size);
export const iconPin = (size) => svg(LUCIDE_PIN, size);
export const iconSidebar = (size) => svg(FEATHER['sidebar'], size);
export const iconClock = (size) => svg(FEATHER['clock'], size);
export const iconMenu = (size) => svg(FEATHER['menu'], size);
export const iconSearch = (size) => svg(FEATHER['search'], size);
export const iconUser = (size) => svg(FEATHER['user'], size);
export const iconAppearance = (size) =>
  svg(circle(12, 12, 9) + path('M12 3v18') + line(12, 7.5, 16.5, 4.3) + line(12, 12, 20, 6.6) +
    line(12, 16.5, 20.6, 10.9) + line(12, 21, 18.6, 16.6), size);
export const iconBell = (size) => svg(FEATHER['bell'], size);
export const iconKeyboard = (size) =>
  svg(rect(2, 6, 20, 12, 2) + dot(6, 10) + dot(10, 10) + dot(14, 10) + dot(18, 10) +
    dot(6, 14) + dot(18, 14) + line(9, 14, 15, 14), size);
export const iconBook = (size) => svg(FEATHER['book'], size);
export const iconPhone = (size) => svg(FEATHER['smartphone'], size);
export const iconMail = (size) => svg(FEATHER['mail'], size);
export const iconFolder = (size) => svg(FEATHER['folder'], size);
export const iconDisk = (size) => svg(FEATHER['hard-drive'], size);

// The glyphs the core names for the steps of a running turn.
export const STEP_ICONS = Object.freeze({
  terminal: FEATHER['terminal'],
  read: FEATHER['file-text'],
  write: FEATHER['edit-3'],
  search: FEATHER['search'],
  folder: FEATHER['folder'],
  web: FEATHER['globe'],
  browser: rect(2, 4, 20, 16, 2) + line(2, 9, 22, 9) + dot(5.5, 6.5) + dot(8, 6.5),
  team: FEATHER['users'],
  queue: FEATHER['list'],
  git: FEATHER['git-branch'],
  build: FEATHER['tool'],
  script: FEATHER['code'],
  check: FEATHER['activity'],
  key: FEATHER['key'],
  app: FEATHER['box'],
  note: FEATHER['info'],
  wait: FEATHER['clock'],
  plan: FEATHER['check-square'],
});

export const STEP_ICON_KEYS = Object.freeze(Object.keys(STEP_ICONS));

export function iconStep(key, size) {
  const body = typeof key === 'string' && Object.hasOwn(STEP_ICONS, key)
    ? STEP_ICONS[key] : STEP_ICONS.terminal;
  return svg(body, size);
}
