// What the Apps page offers for a submission with the App Store, and what
// Settings says of where apps go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isUploadId, latestSubmission, reviewActions } from '../../../web/submission-review.js';
import { intakeSetLine, whereLine } from '../../../web/developer-settings.js';

test('an upload id is "u", letters or digits, "-" and 12 hex digits', () => {
  const cases = [['uabc-00000000000a', true], ['u1-0123456789ab', true], ['u-0123456789ab', false],
    ['uabc-0123456789a', false], ['uabc-0123456789abc', false], ['uabc-0123456789ag', false], ['s7', false]];
  for (const [id, want] of cases) assert.equal(isUploadId(id), want, id);
});

test('appeal only a refusal that may be appealed; withdraw what is still with the reviewers', () => {
  const cases = [
    [{ id: 's1', state: 'refused', appealable: true }, { appeal: true, withdraw: false }],
    [{ id: 's1', state: 'refused', appealable: false }, { appeal: false, withdraw: false }],
    [{ id: 's1', state: 'refused', appealable: 'yes' }, { appeal: false, withdraw: false }],
    [{ id: 's1', state: 'in-review' }, { appeal: false, withdraw: true }],
    [{ id: 's1', state: 'changes-requested' }, { appeal: false, withdraw: true }],
    [{ id: 's1', state: 'approved' }, { appeal: false, withdraw: false }],
    [{ id: 'uabc-00000000000a', state: 'checking' }, { appeal: false, withdraw: true }],
    [{ id: 's1', state: 'checking' }, { appeal: false, withdraw: false }],
    [null, { appeal: false, withdraw: false }],
  ];
  for (const [sub, want] of cases) assert.deepEqual(reviewActions(sub), want, JSON.stringify(sub));
});

test('the latest submission of an app is the first on the board that names it', () => {
  const board = [null, 'x', { id: 's3', app: 'pad' }, { id: 's2', app: { id: 'pad' }, state: 'in-review' },
    { id: 's1', app: { id: 'pad' }, state: 'refused' }];
  assert.equal(latestSubmission(board, 'pad').id, 's2');
  assert.equal(latestSubmission(board, 'other'), null);
  assert.equal(latestSubmission(undefined, 'pad'), null);
});

test('Settings says where apps go and what changed', () => {
  assert.equal(whereLine({ on: true, custom: true, intake_host: '127.0.0.1', route: { kind: 'public' } }),
    'Apps you submit go to 127.0.0.1 (the intake you set).');
  assert.equal(whereLine({ on: true, custom: false, intake_host: 'intake.tamlix.app', route: { kind: 'public' } }),
    'Apps you submit go to intake.tamlix.app (the built-in intake).');
  assert.equal(whereLine({ on: false, check_only: 'no key', route: { kind: 'public' } }), 'no key');
  assert.equal(whereLine({ on: true, check_only: 'company words', route: { kind: 'company' } }), 'company words');
  assert.equal(intakeSetLine({ custom: true, intake_host: '127.0.0.1' }), 'Submissions now go to 127.0.0.1. Sign in there to send.');
  assert.equal(intakeSetLine({ custom: false, intake_host: 'intake.tamlix.app' }),
    'Submissions go to the built-in intake (intake.tamlix.app) again.');
  assert.match(intakeSetLine({ custom: false, intake_host: null }), /has none, so Submit only checks apps/);
});
