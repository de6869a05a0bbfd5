// The Download menu's words: what a page can be saved as, its head, and what the owner reads after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { exportItems, exportMenuHTML, savedNote, driveRequest } from '../../../web/drawer-download.js';

const labels = (items) => items.map((it) => (it ? `${it.label}${it.hint ? ` ${it.hint}` : ''}=${it.format}` : '-'));

test('a table is offered as a spreadsheet first, any other page as documents', () => {
  assert.deepEqual(labels(exportItems({ sheet: true }, false)), [
    'Excel spreadsheet .xlsx=xlsx', 'CSV .csv=csv', 'PDF of the table .pdf=pdf', '-', 'Word document .docx=docx', '-',
    'Put it in Google Sheets\u2026=xlsx']);
  assert.deepEqual(labels(exportItems({ sheet: false, local: true }, true)), [
    'PDF .pdf=pdf', 'Word document .docx=docx', 'Markdown .md=md', 'The page itself .html=html', '-',
    'Put it in Google Docs\u2026=docx', 'Ask Dovrin to put it in Drive=docx']);
  assert.equal(exportItems({ sheet: true }, true).at(-1).format, 'xlsx');
});

test('the head names the page and the table size, as text', () => {
  const html = exportMenuHTML({ title: '<b>Tides</b>', sheet: true, rows: 3, cols: 2 }, false);
  assert.ok(html.startsWith('<div class="dl-menu-head">&lt;b&gt;Tides&lt;/b&gt; &middot; 3 &times; 2</div>'), html);
  assert.ok(!exportMenuHTML({ title: 'Notes' }, false).includes('&times;'));
});

test('after saving, the owner reads where it went and what to do next', () => {
  const saved = { name: 'Tides.xlsx', path: '/home/o/Downloads/Tides.xlsx' };
  const [google] = exportItems({ sheet: true }, false).filter((it) => it && it.how === 'google');
  assert.equal(savedNote({ how: 'plain' }, saved, true), 'saved Tides.xlsx to Downloads');
  assert.equal(savedNote(google, saved, true),
    'saved Tides.xlsx to Downloads. Drop it into Drive, then open it with Google Sheets.');
  assert.equal(savedNote({ how: 'drive' }, saved, false),
    "saved Tides.xlsx. Her request is in the box: send it when you're ready.");
  assert.equal(driveRequest(saved.path, false), 'Put /home/o/Downloads/Tides.xlsx into my Google Drive as a Google Doc '
    + 'with the Google Drive connector, and send me its link.');
});
