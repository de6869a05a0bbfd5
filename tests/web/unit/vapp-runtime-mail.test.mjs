import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../../resources/vapp-runtime.js', import.meta.url), 'utf8');

// The runtime run in a page of its own, every bridge call answered by `reply`.
function runtimeFor(manifest, reply = () => ({ value: null })) {
  const posted = [];
  const window = { __TAMLIX_APP__: { manifest, base: 'zorvapp://app/' } };
  const context = {
    window,
    document: {},
    HTMLMediaElement: class { play() {} pause() {} },
    Element: class {},
    fetch: async (url, init) => {
      const body = JSON.parse(init.body);
      posted.push({ url, body });
      return { ok: true, status: 200, json: async () => reply(body) };
    },
  };
  vm.createContext(context);
  vm.runInContext(source, context);
  return { tamlix: window.tamlix, posted };
}

const internal = { id: 'zorv-mail', distribution: { visibility: 'organization', org: { id: 'tamlix' } } };

test('only an app of the maker\'s own organisation gets tamlix.mail', () => {
  assert.equal(runtimeFor({ id: 'game' }).tamlix.mail, undefined);
  assert.equal(runtimeFor({ id: 'x', distribution: { visibility: 'organization', org: { id: 'acme' } } }).tamlix.mail,
    undefined);
  assert.equal(runtimeFor({ id: 'x', distribution: { visibility: 'public', org: { id: 'tamlix' } } }).tamlix.mail,
    undefined);
  const { tamlix } = runtimeFor(internal);
  assert.deepEqual(Object.keys(tamlix.mail).sort(), ['connect', 'disconnect', 'identities', 'send', 'status']);
  assert.ok(Object.isFrozen(tamlix.mail));
});

test('each mail method is one bridge call with its op and arguments', async () => {
  const { tamlix, posted } = runtimeFor(internal, (body) => ({ value: { echoed: body.op } }));
  assert.deepEqual(await tamlix.mail.status(), { echoed: 'mail.status' });
  await tamlix.mail.connect('tok-123456');
  await tamlix.mail.identities();
  await tamlix.mail.identities({ token: 'tok-abcdefg' });
  await tamlix.mail.send({ to: 'ann@example.com', text: 'Hi', op: 'mail.disconnect' });
  await tamlix.mail.disconnect();
  assert.deepEqual(posted.map((p) => p.body), [
    { op: 'mail.status' },
    { token: 'tok-123456', op: 'mail.connect' },
    { op: 'mail.identities' },
    { token: 'tok-abcdefg', op: 'mail.identities' },
    // The message cannot change which call it is.
    { to: 'ann@example.com', text: 'Hi', op: 'mail.send' },
    { op: 'mail.disconnect' },
  ]);
});
