// The weather card of the Overview and the page side of the weather: when the
// forecast is fetched again, the two outside requests themselves (the web
// view's own fetch), and following the computer's location. A failure never
// blanks the card: the last good reading stays, with its age once it is old.

import { esc, invoke } from './lib.js';
import { Store } from './store.js';

export const IP_LOOKUP_URL = 'https://get.geojs.io/v1/ip/geo.json';
export const CARD_ICON_SIZE = 22;
export const DESC_MAX_CHARS = 15; // the description box is 15ch wide
export const FOLLOW_EVERY_MS = 900000;

export const Weather = {
  reading: null,
  error: null,
  loadedCache: false,
  inFlight: false,
  attribution: 'Weather data by Open-Meteo.com',
  attributionUrl: 'https://open-meteo.com/',
  minRefreshSecs: 3600,
  staleSecs: 5400,
};

let followedAt = 0;

const num = (v) => typeof v === 'number' && Number.isFinite(v);
const nowSecs = () => Math.floor(Date.now() / 1000);
const settings = () => Store.settings || null;
const configured = (s) => Boolean(s) && num(s.weather_lat) && num(s.weather_lon);
const message = (e) => (e && e.message) || String(e);

async function getJSONText(url) {
  const res = await fetch(url, { headers: { Accept: 'application/json' } });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.text();
}

export async function loadWeatherCache() {
  if (Weather.loadedCache) return Weather.reading;
  Weather.loadedCache = true;
  try {
    Weather.reading = (await invoke('weather_cached', {})) || null;
  } catch {
    Weather.reading = null;
  }
  return Weather.reading;
}

export async function detectLocation() {
  const raw = await getJSONText(IP_LOOKUP_URL);
  return invoke('weather_parse_ip_location', { raw });
}

export async function followHere({ force = false } = {}) {
  const s = settings();
  if (!s || s.weather_fixed === true) return false;
  const now = Date.now();
  if (!force && now - followedAt < FOLLOW_EVERY_MS) return false;
  followedAt = now;
  let here = null;
  try {
    here = await invoke('weather_here', { ask: force === true });
  } catch {
    here = null;
  }
  let at = here && num(here.lat) && num(here.lon) ? { lat: here.lat, lon: here.lon, place: here.place || null } : null;
  if (!at || !at.place) {
    let ip = null;
    try {
      ip = await detectLocation();
    } catch {
      ip = null;
    }
    if (ip && num(ip.lat) && num(ip.lon)) {
      if (!at) at = { lat: ip.lat, lon: ip.lon, place: ip.place || null };
      else if (ip.place && Math.abs(ip.lat - at.lat) < 0.5 && Math.abs(ip.lon - at.lon) < 0.5) at.place = ip.place;
    }
  }
  if (!at) return false;
  let moved = null;
  try {
    moved = await invoke('weather_move', { lat: at.lat, lon: at.lon, place: at.place });
  } catch {
    return false;
  }
  if (!moved) return false;
  Store.settings = moved;
  return true;
}

function fresh(reading, s) {
  if (!reading) return false;
  if (reading.lat !== s.weather_lat || reading.lon !== s.weather_lon) return false;
  if (reading.unit !== (s.weather_fahrenheit === true ? 'F' : 'C')) return false;
  return nowSecs() - reading.fetched_unix < Weather.minRefreshSecs;
}

export async function refreshWeather({ force = false } = {}) {
  await loadWeatherCache();
  const hadReading = Boolean(Weather.reading);
  try {
    await followHere({});
  } catch {
    /* the place stays */
  }
  const s = settings();
  if (!configured(s)) return hadReading;
  if (Weather.inFlight) return false;
  if (!force && fresh(Weather.reading, s)) return hadReading;
  Weather.inFlight = true;
  try {
    const fahrenheit = s.weather_fahrenheit === true;
    const req = await invoke('weather_request', { lat: s.weather_lat, lon: s.weather_lon, fahrenheit });
    Weather.attribution = req.attribution;
    Weather.attributionUrl = req.attributionUrl;
    Weather.minRefreshSecs = req.minRefreshSecs;
    const raw = await getJSONText(req.url);
    const place = typeof s.weather_place === 'string' && s.weather_place !== '' ? s.weather_place : null;
    Weather.reading = await invoke('weather_ingest', { raw, lat: s.weather_lat, lon: s.weather_lon, place, fahrenheit });
    Weather.error = null;
    return true;
  } catch (e) {
    Weather.error = message(e);
    return hadReading;
  } finally {
    Weather.inFlight = false;
  }
}

export function clipCondition(description, max = DESC_MAX_CHARS) {
  const d = String(description || '');
  if ([...d].length <= max) return d;
  const words = d.split(' ');
  let out = '';
  for (const w of words) {
    const next = out ? `${out} ${w}` : w;
    if ([...next].length > max - 1) break;
    out = next;
  }
  return out ? `${out}…` : d;
}

export function ageText(fetchedUnix, now = nowSecs()) {
  const minutes = Math.round((now - fetchedUnix) / 60);
  if (minutes < 2) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.round(hours / 24)}d ago`;
}

// The drawn icon of a code, by day or night.
function iconHTML(code, isDay) {
  const size = CARD_ICON_SIZE;
  let kind = 'cloud';
  if (code === 0 || code === 1) kind = isDay === false ? 'moon' : 'sun';
  else if (code === 2) kind = 'partly';
  else if ((code >= 51 && code <= 67) || (code >= 80 && code <= 82)) kind = 'rain';
  else if ((code >= 71 && code <= 77) || code === 85 || code === 86) kind = 'snow';
  else if (code >= 95) kind = 'storm';
  const paths = {
    sun: '<circle cx="12" cy="12" r="4.5"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>',
    moon: '<path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z"/>',
    partly: '<circle cx="9" cy="9" r="3.5"/><path d="M8 20h9a4 4 0 0 0 0-8 5 5 0 0 0-9.6 1.5A3.3 3.3 0 0 0 8 20z"/>',
    cloud: '<path d="M7 19h10a4.5 4.5 0 0 0 0-9 6 6 0 0 0-11.5 2A3.5 3.5 0 0 0 7 19z"/>',
    rain: '<path d="M7 15h10a4 4 0 0 0 0-8 5.5 5.5 0 0 0-10.6 1.8A3.2 3.2 0 0 0 7 15z"/><path d="M8 18l-1 3M12 18l-1 3M16 18l-1 3"/>',
    snow: '<path d="M7 14h10a4 4 0 0 0 0-8 5.5 5.5 0 0 0-10.6 1.8A3.2 3.2 0 0 0 7 14z"/><path d="M8 18h.01M12 20h.01M16 18h.01"/>',
    storm: '<path d="M7 14h10a4 4 0 0 0 0-8 5.5 5.5 0 0 0-10.6 1.8A3.2 3.2 0 0 0 7 14z"/><path d="M13 14l-3 4h3l-2 4"/>',
  };
  return `<svg class="wx-icon" data-icon="${kind}" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" `
    + `stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${paths[kind]}</svg>`;
}

export function weatherCardHTML(now = nowSecs()) {
  const s = settings();
  const r = Weather.reading;
  if (!r) {
    if (!configured(s)) {
      return '<a href="#/settings/general" class="card weather-card weather-card--empty dimmer" '
        + 'title="Open-Meteo: free, no account, no API key — it just needs a latitude and longitude">'
        + 'weather &mdash; set a location in Settings</a>';
    }
    return '<div class="card weather-card weather-card--empty dimmer">weather &hellip;</div>';
  }
  const temp = Math.floor(Number(r.temp) + 0.5);
  const lines = [];
  const first = [];
  if (num(r.high) && num(r.low)) first.push(`${Math.floor(r.high + 0.5)}°/${Math.floor(r.low + 0.5)}°`);
  if (num(r.precip_probability) && r.precip_probability >= 20) first.push(`${r.precip_probability}% rain`);
  if (first.length) lines.push(`<div>${esc(first.join(' · '))}</div>`);
  if (typeof r.place === 'string' && r.place.trim()) lines.push(`<div>${esc(r.place)}</div>`);
  if (now - r.fetched_unix > Weather.staleSecs) {
    lines.push(`<div class="wx-age" title="last successful reading">${esc(ageText(r.fetched_unix, now))}</div>`);
  }
  const context = lines.length ? `<div class="wx-context">${lines.join('')}</div>` : '';
  return `<div class="card weather-card" title="${esc(`${r.description} · ${Weather.attribution}`)}">`
    + iconHTML(r.code, r.is_day)
    + `<div class="wx-main"><div class="wx-temp">${esc(`${temp}°${r.unit}`)}</div>`
    + `<div class="wx-desc" title="${esc(r.description)}">${esc(clipCondition(r.description))}</div></div>`
    + `${context}</div>`;
}

// For tests: a page life starts again.
export function resetWeatherForTest() {
  Object.assign(Weather, { reading: null, error: null, loadedCache: false, inFlight: false, minRefreshSecs: 3600 });
  followedAt = 0;
}
