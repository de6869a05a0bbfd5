// Quick open's list and its matching. Pure: the callers hand in what the
// list is built from.

export const QUICK_EMPTY_ROWS = 12;

const item = (label, kind, href, words = '', icon = '') => ({ label, kind, href, words, icon });

function join(...bits) {
  return bits.filter((b) => typeof b === 'string' && b.trim() !== '').join(' ');
}

// Built afresh every time quick open opens, in this order.
export function buildQuickItems({
  storeName = 'App Store', companies = [], apps = [], projects = [], settingsGroups = [], demo = false,
} = {}) {
  const out = [
    item('Overview', 'screen', '#/overview'),
    item('Dovrin', 'screen', '#/dovrin'),
    item('Browser', 'screen', '#/browser'),
    item(storeName, 'screen', '#/appstore'),
  ];
  for (const c of Array.isArray(companies) ? companies : []) {
    if (!c || typeof c.org !== 'string') continue;
    out.push(item(String(c.label || c.org), 'screen', '#/company/' + encodeURIComponent(c.org)));
  }
  out.push(item('Apps', 'screen', '#/apps'));
  out.push(item('Routines', 'screen', '#/routines', 'apps schedule time morning daily'));
  for (const a of Array.isArray(apps) ? apps : []) {
    if (!a || typeof a.id !== 'string' || !a.entry || a.revoked) continue;
    out.push(item(String(a.name || a.id), a.kind === 'game' ? 'game' : 'app',
      '#/app/' + encodeURIComponent(a.id), join(a.category, a.summary),
      typeof a.icon_url === 'string' ? a.icon_url : ''));
  }
  for (const p of Array.isArray(projects) ? projects : []) {
    if (!p || p.key == null) continue;
    out.push(item(String(p.name || p.key), 'project', '#/projects/' + encodeURIComponent(p.key)));
  }
  out.push(item('Queue', 'screen', '#/queue'));
  out.push(item('Activity', 'screen', '#/activity'));
  out.push(item('Usage', 'screen', '#/usage'));
  out.push(item('Agents', 'screen', '#/apps/agents', 'apps agents team shared'));
  out.push(item('Settings', 'screen', '#/settings'));
  for (const g of Array.isArray(settingsGroups) ? settingsGroups : []) {
    if (!g || typeof g.id !== 'string') continue;
    out.push(item('Settings \u00B7 ' + g.label, 'setting', '#/settings/' + g.id, join(g.lead, g.words)));
  }
  out.push(item('Theme \u00B7 Professional', 'setting', '#/settings/appearance',
    'theme style look professional business company work solid flat opaque corporate appearance'));
  out.push(item('Theme \u00B7 Terminal', 'setting', '#/settings/appearance',
    'theme style look terminal console hacker retro crt phosphor green amber monospace matrix appearance'));
  out.push(item('Theme \u00B7 Glass', 'setting', '#/settings/appearance',
    'theme style look glass see-through translucent appearance'));
  out.push(item('Connect Google \u00B7 Gmail, Calendar, Drive', 'setting', '#/settings/google',
    'google gmail mail email calendar drive connect connector connectors'));
  out.push(item('Report a bug', 'help', '#/report-bug'));
  out.push(item('Check for updates', 'help', '#/check-updates', 'update upgrade new version release'));
  out.push(item('Play the opening', 'help', '#/splash', 'splash intro logo animation sting launch opening'));
  out.push(item('Welcome package', 'help', '#/welcome-package',
    'welcome package onboarding tour employee teammate first day setup email links'));
  if (demo) {
    out.push(item('Show the demo', 'help', '#/demo',
      'demo show someone example fake workspace present walkthrough pitch'));
  }
  out.push(item("Setup \u00B7 Dovrin's walkthrough", 'screen', '#/setup/replay'));
  out.push(item('Setup \u00B7 the tour', 'screen', '#/setup/tour'));
  out.push(item('Setup \u00B7 brain', 'screen', '#/setup/brain'));
  out.push(item('Setup \u00B7 memory', 'screen', '#/setup/memory'));
  out.push(item('Setup \u00B7 bring in your work', 'screen', '#/setup/import'));
  out.push(item('Hire a team', 'screen', '#/hire'));
  return out;
}

// An empty query shows the first twelve; otherwise every item whose label or
// words contain the query, in list order, without a limit.
export function matchQuick(items, query) {
  const q = String(query || '').trim().toLowerCase();
  if (!q) return items.slice(0, QUICK_EMPTY_ROWS);
  return items.filter((it) => it.label.toLowerCase().includes(q) || String(it.words || '').toLowerCase().includes(q));
}

// The selection always lies on a result when there is one.
export function clampSelection(sel, count) {
  if (count <= 0) return 0;
  return Math.min(Math.max(Number(sel) || 0, 0), count - 1);
}
