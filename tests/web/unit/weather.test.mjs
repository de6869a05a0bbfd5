// The weather card: its three states, when the forecast is fetched again,
// following the computer, and the clipped condition.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Store } from '../../../web/store.js';
import {
  Weather, weatherCardHTML, refreshWeather, followHere, clipCondition, ageText, resetWeatherForTest, IP_LOOKUP_URL,
} from '../../../web/weather.js';

let calls;
let answers;
let fetched;
let replies;
const now = () => Math.floor(Date.now() / 1000);
const reading = (over = {}) => ({
  temp: 21.5, unit: 'C', code: 2, description: 'Partly cloudy', is_day: true, wind: 10, wind_unit: 'km/h', high: 24.4,
  low: 15.5, precip_probability: 20, lat: 52.52, lon: 13.4, place: 'Berlin <b>', observed: null, fetched_unix: now(), ...over,
});

beforeEach(() => {
  resetWeatherForTest();
  calls = [];
  fetched = [];
  answers = { weather_here: null, weather_cached: null };
  replies = {};
  globalThis.ipc = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      const a = answers[command];
      if (a === undefined) throw new Error(`unknown command: ${command}`);
      if (a instanceof Error) throw a;
      return typeof a === 'function' ? a(args) : structuredClone(a);
    },
  };
  globalThis.fetch = async (url) => {
    fetched.push(url);
    const r = replies[url] || { status: 599, body: '' };
    return { ok: r.status >= 200 && r.status < 300, status: r.status, text: async () => r.body };
  };
  Store.settings = { weather_lat: 52.52, weather_lon: 13.4, weather_fahrenheit: false, weather_fixed: true, weather_place: 'Berlin' };
});

test('the condition is clipped at a word and never inside one', () => {
  for (const [words, want] of [
    ['Slight rain showers', 'Slight rain…'], ['Thunderstorm with heavy hail', 'Thunderstorm…'],
    ['Depositing rime fog', 'Depositing…'], ['Overcast', 'Overcast'], ['Light freezing drizzle', 'Light freezing…'],
    ['Abcdefghijklmnopq x', 'Abcdefghijklmnopq x'],
  ]) assert.equal(clipCondition(words), want, words);
});

test('ages read in minutes, hours and days', () => {
  const t = 1_000_000;
  for (const [secs, want] of [[60, 'just now'], [150, '3m ago'], [59 * 60, '59m ago'], [2 * 3600, '2h ago'], [30 * 3600, '1d ago']])
    assert.equal(ageText(t - secs, t), want, String(secs));
});

test('the card: a link to Settings, a waiting card, a reading with its age once stale', () => {
  Store.settings = {};
  assert.match(weatherCardHTML(), /href="#\/settings\/general"[^>]*>weather &mdash; set a location in Settings<\/a>/);
  Store.settings = { weather_lat: 1, weather_lon: 2 };
  assert.equal(weatherCardHTML(), '<div class="card weather-card weather-card--empty dimmer">weather &hellip;</div>');
  Weather.reading = reading({ fetched_unix: now() - 2 * 3600 });
  const html = weatherCardHTML();
  assert.match(html, /class="wx-temp">22°C</);
  assert.match(html, /24°\/16° · 20% rain/);
  assert.match(html, /Berlin &lt;b&gt;/);
  assert.match(html, /class="wx-age" title="last successful reading">2h ago</);
  assert.match(html, /data-icon="partly"/);
  Weather.reading = reading({ precip_probability: 19, low: null });
  const plain = weatherCardHTML();
  assert.doesNotMatch(plain, /rain</);
  assert.doesNotMatch(plain, /°\//);
  assert.doesNotMatch(plain, /wx-age/);
});

test('a fresh reading for this place and unit is not fetched again; a change of either fetches at once', async () => {
  answers.weather_cached = reading({ fetched_unix: now() - 600 });
  assert.equal(await refreshWeather({}), true);
  assert.deepEqual(fetched, []);
  const url = 'https://forecast.test/v1?f';
  answers.weather_request = { url, attribution: 'A', attributionUrl: 'https://a.test/', minRefreshSecs: 3600 };
  answers.weather_ingest = (a) => reading({ unit: a.fahrenheit ? 'F' : 'C', fetched_unix: now() });
  replies[url] = { status: 200, body: '{"current":{}}' };
  Store.settings.weather_fahrenheit = true;
  assert.equal(await refreshWeather({}), true);
  assert.deepEqual(fetched, [url]);
  assert.equal(Weather.reading.unit, 'F');
  const ingest = calls.find((c) => c.command === 'weather_ingest');
  assert.deepEqual(ingest.args, { raw: '{"current":{}}', lat: 52.52, lon: 13.4, place: 'Berlin', fahrenheit: true });
});

test('a refused or failed fetch keeps the last reading and says why', async () => {
  const old = reading({ fetched_unix: now() - 7200 });
  answers.weather_cached = old;
  const url = 'https://forecast.test/v1?g';
  answers.weather_request = { url, attribution: 'A', attributionUrl: 'https://a.test/', minRefreshSecs: 3600 };
  replies[url] = { status: 429, body: '' };
  assert.equal(await refreshWeather({}), true);
  assert.equal(Weather.error, 'HTTP 429');
  assert.deepEqual(Weather.reading, old);
  assert.equal(Weather.inFlight, false);
  assert.equal(fetched.length, 1, 'nothing retries');
});

test('following the computer: the IP lookup fills a missing position or a nearby name', async () => {
  Store.settings = { weather_fixed: false };
  answers.weather_here = { lat: 50, lon: 8, place: null, source: 'geoclue' };
  answers.weather_parse_ip_location = ({ raw }) => JSON.parse(raw);
  answers.weather_move = (a) => ({ weather_lat: a.lat, weather_lon: a.lon, weather_place: a.place, weather_fixed: false });
  replies[IP_LOOKUP_URL] = { status: 200, body: JSON.stringify({ lat: 50.3, lon: 8.2, place: 'Mainz' }) };
  assert.equal(await followHere({ force: true }), true);
  assert.deepEqual(calls.find((c) => c.command === 'weather_move').args, { lat: 50, lon: 8, place: 'Mainz' });
  assert.equal(calls.find((c) => c.command === 'weather_here').args.ask, true);

  calls = [];
  replies[IP_LOOKUP_URL] = { status: 200, body: JSON.stringify({ lat: 50.7, lon: 8, place: 'Far' }) };
  assert.equal(await followHere({ force: true }), true);
  assert.deepEqual(calls.find((c) => c.command === 'weather_move').args, { lat: 50, lon: 8, place: null });

  calls = [];
  answers.weather_here = null;
  assert.equal(await followHere({ force: true }), true);
  assert.deepEqual(calls.find((c) => c.command === 'weather_move').args, { lat: 50.7, lon: 8, place: 'Far' });

  // Within fifteen minutes and not forced, nothing is asked.
  calls = [];
  assert.equal(await followHere({}), false);
  assert.deepEqual(calls, []);
  // A fixed place never follows.
  Store.settings = { weather_fixed: true };
  assert.equal(await followHere({ force: true }), false);
  assert.deepEqual(calls, []);
});
