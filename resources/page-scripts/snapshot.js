// What a turn and the drawer read of the page on screen: its address, title,
// the owner's selection, its own summary, a playing video and its readable
// text, each compacted and cut to its limit. Answers JSON text.
(() => {
  const compact = (value, limit) => {
    let s = String(value == null ? '' : value)
      .replace(/[ \t\u00a0]+/g, ' ')
      .replace(/ *\n */g, '\n')
      .replace(/\n{3,}/g, '\n\n')
      .trim();
    if (limit && s.length > limit) s = s.slice(0, limit) + ' …';
    return s;
  };
  const textOf = (el) => (el ? el.innerText || el.textContent || '' : '');
  const meta = document.querySelector('meta[name="description" i], meta[property="og:description" i]');
  let description = compact(meta ? meta.getAttribute('content') : '', 600);
  let selection = '';
  try { selection = compact(String(window.getSelection() || ''), 2000); } catch (e) { selection = ''; }
  let media = null;
  for (const v of document.querySelectorAll('video')) {
    if (Number.isFinite(v.duration) && v.duration > 0) {
      media = { current: Math.floor(v.currentTime || 0), duration: Math.floor(v.duration), paused: !!v.paused };
      break;
    }
  }
  let video = null;
  const host = location.hostname.replace(/^www\./, '').replace(/^m\./, '');
  const watch = /(^|\.)youtube\.com$/.test(host)
    && (location.pathname === '/watch' || location.pathname.startsWith('/shorts/') || location.pathname.startsWith('/live/'));
  if (watch) {
    const title = compact(textOf(document.querySelector('h1.ytd-watch-metadata, #title h1, h1.title')) || document.title.replace(/ - YouTube$/, ''), 300);
    const channel = compact(textOf(document.querySelector('#owner #channel-name a, ytd-channel-name a, #channel-name')), 120);
    const about = compact(textOf(document.querySelector('#description-inline-expander, ytd-text-inline-expander, #description')), 3000);
    video = { title, channel, description: about };
    description = '';
  }
  const main = document.querySelector('main, [role=main], article') || document.body;
  const text = compact(textOf(main), video && video.title ? 2500 : 5000);
  return JSON.stringify({
    url: location.href, title: compact(document.title), selection, description, media, video, text,
  });
})()
