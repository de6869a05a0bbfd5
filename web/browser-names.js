// How the drawer names what it shows: a site by its own name, a tab by its
// mark, a file by its plain title. Pure, shared by the drawer and its pins.

export const SITE_NAMES = {
  'youtube.com': 'YouTube', 'youtu.be': 'YouTube', 'music.youtube.com': 'YouTube Music', 'linkedin.com': 'LinkedIn',
  'google.com': 'Google', 'mail.google.com': 'Gmail', 'docs.google.com': 'Google Docs',
  'drive.google.com': 'Google Drive', 'calendar.google.com': 'Google Calendar', 'meet.google.com': 'Google Meet',
  'maps.google.com': 'Google Maps', 'news.google.com': 'Google News', 'sheets.google.com': 'Google Sheets',
  'photos.google.com': 'Google Photos', 'gemini.google.com': 'Gemini', 'github.com': 'GitHub', 'gitlab.com': 'GitLab',
  'x.com': 'X', 'twitter.com': 'X', 'facebook.com': 'Facebook', 'instagram.com': 'Instagram', 'threads.net': 'Threads',
  'tiktok.com': 'TikTok', 'reddit.com': 'Reddit', 'wikipedia.org': 'Wikipedia', 'amazon.com': 'Amazon',
  'ebay.com': 'eBay', 'netflix.com': 'Netflix', 'spotify.com': 'Spotify', 'twitch.tv': 'Twitch',
  'discord.com': 'Discord', 'slack.com': 'Slack', 'notion.so': 'Notion', 'notion.com': 'Notion', 'figma.com': 'Figma',
  'chatgpt.com': 'ChatGPT', 'openai.com': 'OpenAI', 'vorazo.vi': 'Viviro', 'vorazo.com': 'Vorazo',
  'stackoverflow.com': 'Stack Overflow', 'apple.com': 'Apple', 'icloud.com': 'iCloud', 'outlook.com': 'Outlook',
  'outlook.live.com': 'Outlook', 'outlook.office.com': 'Outlook', 'microsoft.com': 'Microsoft',
  'office.com': 'Microsoft 365', 'bing.com': 'Bing', 'duckduckgo.com': 'DuckDuckGo', 'medium.com': 'Medium',
  'substack.com': 'Substack', 'pinterest.com': 'Pinterest', 'tumblr.com': 'Tumblr', 'vimeo.com': 'Vimeo',
  'dropbox.com': 'Dropbox', 'zoom.us': 'Zoom', 'airbnb.com': 'Airbnb', 'nytimes.com': 'NY Times', 'bbc.com': 'BBC',
  'bbc.co.uk': 'BBC', 'cnn.com': 'CNN', 'news.ycombinator.com': 'Hacker News', 'producthunt.com': 'Product Hunt',
  'stripe.com': 'Stripe', 'cloudflare.com': 'Cloudflare', 'dash.cloudflare.com': 'Cloudflare', 'vercel.com': 'Vercel',
  'shopify.com': 'Shopify', 'paypal.com': 'PayPal', 'etsy.com': 'Etsy', 'walmart.com': 'Walmart',
  'target.com': 'Target', 'yelp.com': 'Yelp', 'imdb.com': 'IMDb', 'canva.com': 'Canva', 'trello.com': 'Trello',
  'asana.com': 'Asana', 'atlassian.net': 'Jira', 'airtable.com': 'Airtable', 'hubspot.com': 'HubSpot',
  'salesforce.com': 'Salesforce', 'zillow.com': 'Zillow', 'kit.com': 'Kit',
};

// The decoded path of a file: address, else null.
export function filePath(url) {
  const u = String(url ?? '');
  if (!/^file:/i.test(u)) return null;
  try {
    return decodeURIComponent(new URL(u).pathname);
  } catch {
    return null;
  }
}

// "eight-planets.html" gives "Eight planets".
export function plainTitle(name) {
  const base = String(name ?? '').split(/[\\/]/).pop().replace(/\.[A-Za-z0-9]{1,8}$/, '');
  const words = base.replace(/[-_.]+/g, ' ').replace(/\s+/g, ' ').trim();
  return words ? words[0].toUpperCase() + words.slice(1) : String(name ?? '');
}

export function hostOf(url) {
  try {
    return new URL(String(url ?? '')).hostname.toLowerCase().replace(/\.$/, '');
  } catch {
    return '';
  }
}

export function siteName(url, title) {
  let host = hostOf(url);
  if (!host) return '';
  host = host.replace(/^www\d*\./, '').replace(/^m\./, '');
  for (let h = host; h.includes('.'); h = h.slice(h.indexOf('.') + 1)) {
    if (Object.prototype.hasOwnProperty.call(SITE_NAMES, h)) return SITE_NAMES[h];
  }
  const parts = String(title ?? '').split(/\s+[|–—·•:-]\s+/);
  if (parts.length > 1) {
    const last = parts[parts.length - 1].trim();
    const labels = host.split('.');
    let main = labels.length >= 2 ? labels[labels.length - 2] : labels[0];
    if (labels.length > 2 && main.length <= 3) main = labels[labels.length - 3];
    const squeezed = last.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
    if (last.length <= 32 && squeezed && (squeezed.includes(main) || main.includes(squeezed))) return last;
  }
  return host;
}

export function tabMark(name) {
  const caps = String(name ?? '').match(/\p{Lu}/gu);
  if (caps && caps.length) return caps.slice(0, 2).join('');
  const first = String(name ?? '').match(/[\p{L}\p{N}]/u);
  return first ? first[0].toUpperCase() : '•';
}
