// A message with the files attached to it, as it goes to her: his words,
// then each file's text under a line naming it; a picture or a PDF kept on
// this computer goes as the line naming it. Her page and the popup send alike.

const str = (v) => (typeof v === 'string' ? v : '');

export function sizeWords(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(n < 10240 ? 1 : 0)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

// The fence around an attached file's text: longer than any run of backticks in it.
function fenceFor(text) {
  const runs = str(text).match(/`+/g) || [];
  return '`'.repeat(Math.max(3, ...runs.map((r) => r.length + 1)));
}

// The message as it goes to her: his words, then each attached file's text
// under a line naming it; a picture or a PDF is kept on this computer and
// named by its line alone.
export function composeMessage(text, files) {
  let out = str(text);
  for (const f of Array.isArray(files) ? files : []) {
    if (!f || typeof f.name !== 'string') continue;
    // A picture or PDF kept in the uploads folder goes as the line naming it, which she opens.
    if (typeof f.line === 'string' && f.line) {
      out += `${out.trim() ? '\n\n' : ''}${f.line}`;
      continue;
    }
    const fence = fenceFor(f.text);
    out += `${out.trim() ? '\n\n' : ''}attached file: ${f.name} (${sizeWords(f.size)})\n${fence}\n${str(f.text)}\n${fence}`;
  }
  return out;
}
