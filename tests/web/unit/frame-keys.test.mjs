import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  shortcutFor, isModKey, storeFrameAction, isStoreOrigin, isTypingTarget, shouldClaim,
} from '../../../web/main/keys.js';

const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, ...mods });

test('Control is the modifier; the Super key is left to the desktop', () => {
  assert.deepEqual(shortcutFor(key('k', { ctrlKey: true })), { action: 'quick-open' });
  assert.equal(shortcutFor(key('k', { metaKey: true })), null);
  assert.equal(shortcutFor(key('k')), null);
  assert.equal(isModKey(key('x', { ctrlKey: true })), true);
  assert.equal(isModKey(key('x', { metaKey: true })), false);
});

test('the window takes only its own keys', () => {
  const ctrl = (k) => shortcutFor(key(k, { ctrlKey: true }));
  assert.deepEqual(ctrl('1'), { go: '#/overview' });
  assert.deepEqual(ctrl('3'), { go: '#/projects' });
  assert.deepEqual(ctrl('4'), { go: '#/activity' });
  assert.equal(ctrl('2'), null);
  assert.equal(ctrl('5'), null);
  assert.deepEqual(ctrl('L'), { action: 'dovrin' });
  assert.deepEqual(ctrl('r'), { action: 'reload' });
  assert.equal(ctrl('x'), null);
});

test('messages from the App Store frame: its protocol, its origin, its keys only', () => {
  const msg = (extra) => ({ protocol: 'tamlix.keys/1', ...extra });
  assert.deepEqual(storeFrameAction(msg({ key: 'k', ctrl: true }), 'zorvstore://localhost'), { action: 'quick-open' });
  assert.equal(storeFrameAction(msg({ key: 'k', meta: true }), 'zorvstore://localhost'), null);
  assert.deepEqual(storeFrameAction(msg({ key: 'double', name: 'Alt' }), 'http://zorvstore.localhost'), { double: 'Alt' });
  assert.equal(storeFrameAction(msg({ key: 'k', ctrl: true }), 'https://evil.example'), null);
  assert.equal(storeFrameAction({ protocol: 'other', key: 'k', ctrl: true }, 'zorvstore://localhost'), null);
  assert.equal(storeFrameAction('tamlix.keys/1', 'zorvstore://localhost'), null);
  assert.equal(storeFrameAction(msg({ key: 'x' }), 'zorvstore://localhost'), null);
  assert.equal(isStoreOrigin('http://zorvstore.localhost.evil.com'), false);
});

test('the keyboard hand-back asks for fields, once per element within 500 ms', () => {
  const input = { tagName: 'INPUT', type: 'text' };
  const box = { tagName: 'INPUT', type: 'checkbox' };
  const area = { tagName: 'TEXTAREA' };
  const editable = { tagName: 'DIV', isContentEditable: true };
  assert.equal(isTypingTarget(input), true);
  assert.equal(isTypingTarget(box), false);
  assert.equal(isTypingTarget(area), true);
  assert.equal(isTypingTarget({ tagName: 'SELECT' }), true);
  assert.equal(isTypingTarget(editable), true);
  assert.equal(isTypingTarget({ tagName: 'BUTTON' }), false);
  assert.equal(shouldClaim(input, 1000, null), true);
  assert.equal(shouldClaim(input, 1400, { el: input, at: 1000 }), false);
  assert.equal(shouldClaim(input, 1500, { el: input, at: 1000 }), true);
  assert.equal(shouldClaim(area, 1100, { el: input, at: 1000 }), true);
});
