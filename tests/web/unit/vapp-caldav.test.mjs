import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../../resources/vapp-runtime.js', import.meta.url), 'utf8');

// An app page with the given permissions whose bridge answers every call with
// its own arguments, so the test sees exactly what the runtime sent.
function app(kinds) {
  const sent = [];
  const win = {
    __TAMLIX_APP__: { base: 'zorvapp://work-cal/', manifest: { id: 'work-cal', permissions: kinds.map((kind) => ({ kind })) } },
    fetch: async (url, init) => {
      const body = JSON.parse(init.body);
      sent.push({ url, body });
      return { ok: true, status: 200, json: async () => ({ value: body }) };
    },
    addEventListener: () => {},
    CustomEvent: class {},
    Uint8Array,
    // What the runtime's second part, which puts the app away, looks for.
    HTMLMediaElement: class { play() {} pause() {} },
    Element: class {},
    document: { addEventListener: () => {}, querySelectorAll: () => [], hidden: false, visibilityState: 'visible', hasFocus: () => true },
    crypto: { getRandomValues: (a) => a },
  };
  win.window = win;
  const context = vm.createContext(win);
  vm.runInContext(source, context);
  return { tamlix: context.tamlix, sent };
}

test('the company calendar comes with the calendar permission only', () => {
  assert.equal(app([]).tamlix.caldav, undefined);
  assert.equal(app(['calendar']).tamlix.caldav.server, 'caldav.fastmail.com');
});

test('calendar calls send their arguments in the bridge form', async () => {
  const { tamlix, sent } = app(['calendar']);
  await tamlix.caldav.status();
  await tamlix.caldav.signIn(' Ana@Company.com ', null);
  await tamlix.caldav.signOut();
  const put = await tamlix.caldav.request({ method: 'PUT', path: '/dav/a.ics', body: 'BEGIN:VCALENDAR', type: 'calendar', ifNoneMatch: 1, depth: 0 });
  const bare = await tamlix.caldav.request({});
  assert.deepEqual(sent.map((s) => s.body.op), ['caldav.status', 'caldav.sign_in', 'caldav.sign_out', 'caldav.request', 'caldav.request']);
  assert.equal(sent[0].url, 'zorvapp://work-cal/__tamlix/api');
  assert.deepEqual({ ...sent[1].body }, { op: 'caldav.sign_in', email: ' Ana@Company.com ', password: '' });
  assert.deepEqual({ ...put }, {
    op: 'caldav.request', method: 'PUT', path: '/dav/a.ics', depth: '0', body: 'BEGIN:VCALENDAR', type: 'calendar', ifMatch: null, ifNoneMatch: '*',
  });
  assert.deepEqual({ ...bare }, {
    op: 'caldav.request', method: 'GET', path: '', depth: null, body: null, type: null, ifMatch: null, ifNoneMatch: null,
  });
});
