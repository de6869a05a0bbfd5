// The page bridge library's pure logic, run by node with stand-in page APIs.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  invoke, together, onCoreEvent, convertFileSrc, shellBridge, stripControls, routeParts, esc, joinPath, lookOf, LOOKS,
  CONTROL_CHARS, isWindows, fmtTs, localDate, lightSpan, mdInline, mdBlock, stripMd, toast, pageHasKeyboard,
} from '../../../web/lib.js';

const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete globalThis.ipc;
});

// ------------------------------------------------------------ bridge

test('without a page API: invoke rejects with an Error, events do nothing, files are file URLs', async () => {
  assert.equal(shellBridge(), undefined);
  await assert.rejects(invoke('read_status', {}), (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.message, 'window.ipc.invoke is not available in this webview');
    return true;
  });
  const off = onCoreEvent('tamlix://x', () => assert.fail('never called'));
  off();
  off();
  off();
  assert.equal(convertFileSrc('/home/o/a.png'), 'file:///home/o/a.png');
  // an object without the command function counts as missing too
  globalThis.ipc = { listen: () => Promise.resolve(() => {}) };
  await assert.rejects(invoke('x', {}), /is not available in this webview$/);
});

test('invoke forwards two arguments without options and three with them', async () => {
  const seen = [];
  globalThis.ipc = { invoke: (...a) => { seen.push(a); return Promise.resolve('ok'); } };
  assert.equal(await invoke('read_status', { hqRoot: '/h' }), 'ok');
  await invoke('attach_file', new Uint8Array([1]), { headers: { 'x-file-name': 'a%20b' } });
  await invoke('read_status', { a: 1 }, undefined);
  await invoke('read_status', { a: 1 }, null);
  assert.deepEqual(seen.map((a) => a.length), [2, 3, 2, 2]);
  assert.deepEqual(seen[0], ['read_status', { hqRoot: '/h' }]);
  assert.deepEqual(seen[1][2], { headers: { 'x-file-name': 'a%20b' } });
});

test('invoke passes the core refusal unchanged, and finds a page API set after load', async () => {
  globalThis.ipc = { invoke: () => Promise.reject('That project is gone.') };
  await assert.rejects(invoke('x', {}), (e) => e === 'That project is gone.');
  globalThis.ipc = { invoke: () => { throw 'thrown at once'; } };
  await assert.rejects(invoke('x', {}), (e) => e === 'thrown at once');
});

test('calls made together go as one request and each keeps its own answer; alone where the page API cannot', async () => {
  const alone = [];
  const batches = [];
  globalThis.ipc = {
    invoke: (cmd, args, options) => { alone.push([cmd, args, options]); return Promise.resolve('alone ' + cmd); },
    invokeAll: (calls) => {
      batches.push(calls);
      return Promise.resolve(calls.map((c) => (c.cmd === 'bad' ? { error: 'no such thing' } : { ok: c.cmd + ' ' + JSON.stringify(c.args) })));
    },
  };
  const settled = (p) => p.then((v) => ({ v }), (e) => ({ e }));
  const answers = await together(() => Promise.all([
    settled(invoke('a', { n: 1 })),
    settled(invoke('bad', {})),
    // Bytes always go alone; a nested group joins the outer one.
    settled(invoke('bytes', new Uint8Array([1]), { headers: {} })),
    together(() => settled(invoke('b'))),
  ]));
  assert.deepEqual(answers, [{ v: 'a {"n":1}' }, { e: 'no such thing' }, { v: 'alone bytes' }, { v: 'b undefined' }]);
  assert.equal(batches.length, 1);
  assert.deepEqual(batches[0].map((c) => c.cmd), ['a', 'bad', 'b']);
  assert.deepEqual(alone.map((c) => c[0]), ['bytes']);
  // A call after the group's first wait goes alone, as does a group of one.
  await together(async () => { await tick(); return invoke('late'); });
  await together(() => invoke('one'));
  assert.deepEqual(alone.map((c) => c[0]), ['bytes', 'late', 'one']);
  assert.equal(batches.length, 1);

  // The request failing fails each call of it; a missing answer is a refusal too.
  globalThis.ipc.invokeAll = () => Promise.reject('could not reach Tamlix');
  const failed = await together(() => Promise.all([settled(invoke('a')), settled(invoke('b'))]));
  assert.deepEqual(failed, [{ e: 'could not reach Tamlix' }, { e: 'could not reach Tamlix' }]);
  globalThis.ipc.invokeAll = () => Promise.resolve([{ ok: 1 }]);
  const short = await together(() => Promise.all([settled(invoke('a')), settled(invoke('b'))]));
  assert.deepEqual(short, [{ v: 1 }, { e: 'Tamlix gave no answer to b' }]);

  // Without invokeAll (the phone's pages, other webviews) every call goes alone.
  delete globalThis.ipc.invokeAll;
  alone.length = 0;
  assert.deepEqual(await together(() => Promise.all([invoke('x'), invoke('y')])), ['alone x', 'alone y']);
  assert.deepEqual(alone.map((c) => c[0]), ['x', 'y']);
});

test('an answer held already comes back as a word, and the call gets the value it got last time', async () => {
  const seen = [];
  let answers = { a: { rows: [1] }, b: 'b1' };
  const core = (calls) => {
    seen.push(calls.map((c) => c.seen));
    return Promise.resolve(calls.map((c) => {
      const tag = 'tag ' + JSON.stringify(answers[c.cmd]);
      return c.seen === tag ? { same: true } : { ok: structuredClone(answers[c.cmd]), tag };
    }));
  };
  globalThis.ipc = { invoke: () => Promise.reject('alone'), invokeAll: core };
  const poll = () => together(() => Promise.all([invoke('a'), invoke('b')]));
  const [a1] = await poll();
  const [a2, b2] = await poll();
  assert.deepEqual(seen, [['', ''], ['tag {"rows":[1]}', 'tag "b1"']]);
  assert.equal(a2, a1, 'the held value itself, not a copy');
  assert.equal(b2, 'b1');
  // A changed answer replaces the one held; a refusal leaves it.
  answers = { a: { rows: [2] }, b: 'b1' };
  const [a3] = await poll();
  assert.deepEqual(a3, { rows: [2] });
  globalThis.ipc.invokeAll = (calls) => Promise.resolve(calls.map(() => ({ error: 'locked' })));
  await assert.rejects(poll(), (e) => e === 'locked');
  globalThis.ipc.invokeAll = core;
  seen.length = 0;
  assert.equal((await poll())[0], a3);
  assert.deepEqual(seen, [['tag {"rows":[2]}', 'tag "b1"']]);
});

function fakeListen() {
  const state = { subscribed: 0, unlistened: 0, resolve: null, handlers: [] };
  state.api = {
    listen(event, handler) {
      state.subscribed++;
      state.handlers.push({ event, handler });
      return new Promise((r) => {
        state.resolve = () => r(() => {
          state.unlistened++;
          if (state.unlistened > 1) throw new Error('unlisten called twice');
        });
      });
    },
  };
  return state;
}

test('unlisten before the subscription arrives calls the shell unlisten once, when it arrives', async () => {
  const s = fakeListen();
  globalThis.ipc = s.api;
  const off = onCoreEvent('dovrin://summon', () => {});
  assert.equal(typeof off, 'function');
  assert.equal(s.subscribed, 1);
  off();
  off();
  assert.equal(s.unlistened, 0);
  s.resolve();
  await tick();
  assert.equal(s.unlistened, 1);
  off();
  await tick();
  assert.equal(s.unlistened, 1);
});

test('unlisten after the subscription calls the shell unlisten once, however often it is called', async () => {
  const s = fakeListen();
  globalThis.ipc = s.api;
  const got = [];
  const off = onCoreEvent('tamlix://e', (e) => got.push(e.payload));
  s.resolve();
  await tick();
  s.handlers[0].handler({ event: 'tamlix://e', id: 1, payload: { n: 1 } });
  assert.deepEqual(got, [{ n: 1 }]);
  off();
  off();
  assert.equal(s.unlistened, 1);
});

test('failing subscriptions and failing unlistens stay silent', async () => {
  const cases = [
    { name: 'rejected subscription', listen: () => Promise.reject(new Error('no')) },
    { name: 'throwing listen', listen: () => { throw new Error('no'); } },
    { name: 'throwing unlisten', listen: () => Promise.resolve(() => { throw new Error('gone'); }) },
    { name: 'rejecting unlisten', listen: () => Promise.resolve(() => Promise.reject(new Error('gone'))) },
  ];
  const unhandled = [];
  const onUnhandled = (e) => unhandled.push(e);
  process.on('unhandledRejection', onUnhandled);
  try {
    for (const c of cases) {
      globalThis.ipc = { listen: c.listen };
      const early = onCoreEvent('e', () => {});
      early();
      const late = onCoreEvent('e', () => {});
      await tick();
      late();
      late();
      await tick();
    }
    await tick();
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
  assert.deepEqual(unhandled, []);
});

test('convertFileSrc uses the page API when there is one', () => {
  globalThis.ipc = { convertFileSrc: (p) => 'tamlix-asset://localhost/' + encodeURIComponent(p) };
  assert.equal(convertFileSrc('/h/a b.png'), 'tamlix-asset://localhost/%2Fh%2Fa%20b.png');
});

// ------------------------------------------------------------ text helpers

test('stripControls', () => {
  const table = [
    [null, ''],
    [undefined, ''],
    ['a\tb\nc\rd', 'a\tb\nc\rd'],
    ['a\u001Db\u007Fc', 'abc'],
    ['\u0000\u0001\u0008\u000B\u000C\u000E\u001F', ''],
    ['x\u0085y\u009Fz', 'x\u0085y\u009Fz'],
    [42, '42'],
  ];
  for (const [input, want] of table) assert.equal(stripControls(input), want, JSON.stringify(input));
  // the exported pattern can be used again and again with replace
  assert.equal('a\u0001'.replace(CONTROL_CHARS, ''), 'a');
  assert.equal('b\u0002'.replace(CONTROL_CHARS, ''), 'b');
});

test('esc', () => {
  const table = [
    [null, ''],
    [undefined, ''],
    [`<a href="x" title='y'>&</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;'],
    [0, '0'],
    ['&amp;', '&amp;amp;'],
  ];
  for (const [input, want] of table) assert.equal(esc(input), want);
});

test('routeParts', () => {
  const table = [
    ['#/projects/My%20Game', ['projects', 'My Game']],
    ['', []],
    [null, []],
    [undefined, []],
    ['#/', []],
    ['#', []],
    ['#//queue//x/', ['queue', 'x']],
    ['#/projects/100%/x', ['projects', '100%', 'x']],
    ['#/a/%E0%A4%A', ['a', '%E0%A4%A']],
    ['#overview', ['overview']],
    ['#/dovrin?x=1', ['dovrin?x=1']],
  ];
  for (const [input, want] of table) assert.deepEqual(routeParts(input), want, String(input));
});

test('joinPath', () => {
  const table = [
    [['/', 'name'], '/name'],
    [['/hq/', '/projects/', 'a.md'], '/hq/projects/a.md'],
    [['/hq', '', null, undefined, 'b'], '/hq/b'],
    [['hq//', '//x//'], 'hq/x'],
    [[], ''],
    [['a'], 'a'],
  ];
  for (const [parts, want] of table) assert.equal(joinPath(...parts), want, JSON.stringify(parts));
});

test('lookOf and LOOKS', () => {
  assert.deepEqual(LOOKS, ['glass', 'pro', 'terminal', 'terminal-amber']);
  const table = [
    [null, 'glass'],
    [undefined, 'glass'],
    [{}, 'glass'],
    [{ style: 'neon' }, 'glass'],
    [{ style: 'terminal-amber' }, 'terminal-amber'],
    [{ style: 'pro' }, 'pro'],
  ];
  for (const [input, want] of table) assert.equal(lookOf(input), want);
});

test('isWindows reads the platform and the user agent', () => {
  const before = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
  const table = [
    [{ platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh) AppleWebKit' }, false],
    [{ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, false],
    [{ platform: 'Win32', userAgent: '' }, true],
    [{ platform: '', userAgent: 'Mozilla/5.0 (WINDOWS NT 10.0)' }, true],
  ];
  try {
    for (const [nav, want] of table) {
      Object.defineProperty(globalThis, 'navigator', { value: nav, configurable: true, writable: true });
      assert.equal(isWindows(), want, JSON.stringify(nav));
    }
  } finally {
    if (before) Object.defineProperty(globalThis, 'navigator', before);
    else delete globalThis.navigator;
  }
});

test('fmtTs', () => {
  assert.equal(fmtTs(''), '\u2014');
  assert.equal(fmtTs(null), '\u2014');
  assert.equal(fmtTs(undefined), '\u2014');
  assert.equal(fmtTs('soon'), 'soon');
  const stamp = new Date(2024, 0, 5, 9, 7).toISOString();
  const shown = fmtTs(stamp);
  assert.notEqual(shown, stamp);
  assert.ok(shown.includes(new Intl.DateTimeFormat(undefined, { month: 'short' }).format(new Date(2024, 0, 5))), shown);
  assert.ok(shown.includes('07'), shown);
  assert.ok(!shown.includes('2024'), shown);
});

test('localDate writes what Date itself writes, building one formatter per locale and set of fields', () => {
  const when = new Date(2026, 0, 2, 3, 4, 5);
  const cases = [
    ['toLocaleTimeString', { hour: '2-digit', minute: '2-digit', second: '2-digit' }, 'en-GB'],
    ['toLocaleDateString', { weekday: 'long', day: 'numeric', month: 'long' }, 'en-US'],
    ['toLocaleString', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }, undefined],
  ].map(([method, fields, locale]) => [fields, locale, when[method](locale, fields)]);
  const Real = Intl.DateTimeFormat;
  let built = 0;
  Intl.DateTimeFormat = function Counted(...args) { built += 1; return new Real(...args); };
  try {
    for (let round = 0; round < 50; round += 1) {
      for (const [fields, locale, expected] of cases) assert.equal(localDate(when, { ...fields }, locale), expected);
    }
  } finally {
    Intl.DateTimeFormat = Real;
  }
  assert.equal(built, cases.length);
});

test('lightSpan', () => {
  assert.equal(lightSpan('running'), '<span class="light running" title="running"></span>');
  assert.equal(lightSpan('died', 'Run "x" died'), '<span class="light died" title="Run &quot;x&quot; died"></span>');
  assert.equal(lightSpan('a"><script>'), '<span class="light a&quot;&gt;&lt;script&gt;" title="a&quot;&gt;&lt;script&gt;"></span>');
});

// ------------------------------------------------------------ markdown

test('mdInline', () => {
  const table = [
    ['**bold** and *it*', '<b>bold</b> and <i>it</i>'],
    ['`a*b*c` *d*', '<code>a*b*c</code> <i>d</i>'],
    ['read_queue and my_snake_case_name', 'read_queue and my_snake_case_name'],
    ['<b>x</b>', '&lt;b&gt;x&lt;/b&gt;'],
    ['see [notes](notes.md)', 'see notes (notes.md)'],
    ['[site](HTTPS://example.com/a_b_c)',
      '<a href="HTTPS://example.com/a_b_c" target="_blank" rel="noopener noreferrer">site</a>'],
    ['[me](mailto:o@x.org)', '<a href="mailto:o@x.org" target="_blank" rel="noopener noreferrer">me</a>'],
    ['[`x`](http://a)', '<a href="http://a" target="_blank" rel="noopener noreferrer"><code>x</code></a>'],
    ['`[a](http://b)`', '<code>[a](http://b)</code>'],
    ['a * b', 'a * b'],
    ['', ''],
    [null, ''],
    ['a\u00000\u0000b', 'a0b'],
    ['x & y', 'x &amp; y'],
  ];
  for (const [input, want] of table) assert.equal(mdInline(input), want, JSON.stringify(input));
});

test('stripMd removes the syntax and escapes nothing', () => {
  const table = [
    ['**b** *i* `c` [t](http://x)', 'b i c t'],
    ['<b>&</b>', '<b>&</b>'],
    [null, ''],
    ['snake_case', 'snake_case'],
  ];
  for (const [input, want] of table) assert.equal(stripMd(input), want);
});

test('mdInline and mdBlock make no markup of their own from hostile text', () => {
  const hostile = [
    '<img src=x onerror=alert(1)>',
    '[click](javascript:alert(1))',
    '[click](JaVaScRiPt:alert(1))',
    '[x](http://a"onmouseover="alert(1))',
    "[x](http://a'onmouseover='alert(1))",
    '[x"><script>alert(1)</script>](http://a)',
    '<script>alert(1)</script>',
    '**<svg onload=alert(1)>**',
    '`<iframe src=javascript:alert(1)>`',
    '[a](data:text/html,<script>alert(1)</script>)',
    '```html\n<img src=x onerror=alert(1)>\n```',
    '- <img src=x onerror=alert(1)>\n- [x](javascript:alert(1))',
    '```card a"b\n<b>\n```',
    '\u00000\u0000<img src=x>',
  ];
  // Only these tags, and only these attributes, may ever come out.
  const allowed = /^<\/?(?:b|i|code|a|p|ul|ol|li|pre|h4)(?:\s|>|$)/;
  for (const text of hostile) {
    for (const html of [mdInline(text), mdBlock(text), mdBlock(text, { headings: true })]) {
      const tags = html.match(/<[^>]*>/g) || [];
      for (const tag of tags) {
        assert.match(tag, allowed, `${JSON.stringify(text)} made ${tag}`);
        assert.doesNotMatch(tag, /\son\w+=|javascript:|data:/i, `${JSON.stringify(text)} made ${tag}`);
        const attrs = tag.replace(/^<\/?\w+/, '').replace(/>$/, '').trim();
        // every attribute is a known name with a quoted value free of quotes
        for (const a of attrs.match(/[^\s=]+(?:="[^"]*")?/g) || []) {
          assert.match(a, /^(?:class|href|target|rel|start|data-lang|data-card|data-unclosed)(?:="[^"<>]*")?$/,
            `${JSON.stringify(text)} made ${tag}`);
        }
      }
      for (const tag of tags.filter((t) => t.startsWith('<a '))) {
        assert.match(tag, /^<a href="(?:https?|mailto):[^"]*" target="_blank" rel="noopener noreferrer">$/i);
      }
    }
  }
});

test('mdBlock paragraphs, lists and line breaks', () => {
  const table = [
    ['', ''],
    ['one\ntwo\r\nthree\rfour', '<p class="md-p">one\ntwo\nthree\nfour</p>'],
    ['a\n\n\nb', '<p class="md-p">a</p><p class="md-p">b</p>'],
    ['- a\n- *b*\n+ c', '<ul class="md-list"><li>a</li><li><i>b</i></li><li>c</li></ul>'],
    ['- a\n  more\n- b', '<ul class="md-list"><li>a\nmore</li><li>b</li></ul>'],
    ['- a\n\n- b', '<ul class="md-list"><li>a</li><li>b</li></ul>'],
    ['- a\n\n1. b', '<ul class="md-list"><li>a</li></ul><ol class="md-list"><li>b</li></ol>'],
    ['- a\n1. b', '<ul class="md-list"><li>a</li></ul><ol class="md-list"><li>b</li></ol>'],
    ['- a\n    - nested', '<ul class="md-list"><li>a</li><li>nested</li></ul>'],
    ['- a\nafter', '<ul class="md-list"><li>a</li></ul><p class="md-p">after</p>'],
    ['- a\n\nafter', '<ul class="md-list"><li>a</li></ul><p class="md-p">after</p>'],
    ['1. a\n\n7. b', '<ol class="md-list"><li>a</li><li>b</li></ol>'],
    ['3) x\n4) y', '<ol class="md-list" start="3"><li>x</li><li>y</li></ol>'],
    ['It was good.\n2024. was a year', '<p class="md-p">It was good.\n2024. was a year</p>'],
    ['2024. was a year', '<ol class="md-list" start="2024"><li>was a year</li></ol>'],
    ['Steps:\n1. first\n2. second', '<p class="md-p">Steps:</p><ol class="md-list"><li>first</li><li>second</li></ol>'],
    ['Steps:\n01. first', '<p class="md-p">Steps:\n01. first</p>'],
    ['1234567890. too long', '<p class="md-p">1234567890. too long</p>'],
    ['para\n- item', '<p class="md-p">para</p><ul class="md-list"><li>item</li></ul>'],
    ['> quote\n| a | b |', '<p class="md-p">&gt; quote\n| a | b |</p>'],
    ['-no space', '<p class="md-p">-no space</p>'],
  ];
  for (const [input, want] of table) assert.equal(mdBlock(input), want, JSON.stringify(input));
});

test('mdBlock headings only when asked for', () => {
  const off = [
    ['# Title', '<p class="md-p"># Title</p>'],
  ];
  const on = [
    ['# Title', '<h4 class="md-h md-h1">Title</h4>'],
    ['   ### Deep *x* ###', '<h4 class="md-h md-h3">Deep <i>x</i></h4>'],
    ['###### six', '<h4 class="md-h md-h6">six</h4>'],
    ['####### seven', '<p class="md-p">####### seven</p>'],
    ['#nospace', '<p class="md-p">#nospace</p>'],
    ['##', '<h4 class="md-h md-h2"></h4>'],
    ['# C# sharp', '<h4 class="md-h md-h1">C# sharp</h4>'],
    ['    # indented four', '<p class="md-p">    # indented four</p>'],
    ['text\n# Head\n- a', '<p class="md-p">text</p><h4 class="md-h md-h1">Head</h4><ul class="md-list"><li>a</li></ul>'],
  ];
  for (const [input, want] of off) assert.equal(mdBlock(input), want);
  for (const [input, want] of on) assert.equal(mdBlock(input, { headings: true }), want, JSON.stringify(input));
});

test('mdBlock code fences', () => {
  const table = [
    ['```\n**x** <b>\n```', '<pre class="md-pre"><code>**x** &lt;b&gt;</code></pre>'],
    ['text\n```js\nlet a = `b`;\n```\nafter',
      '<p class="md-p">text</p><pre class="md-pre"><code>let a = `b`;</code></pre><p class="md-p">after</p>'],
    ['~~~~\na\n~~~\nb\n~~~~', '<pre class="md-pre"><code>a\n~~~\nb</code></pre>'],
    ['```\na\n~~~\n```', '<pre class="md-pre"><code>a\n~~~</code></pre>'],
    ['``` a`b\nx', '<p class="md-p">``<code> a</code>b\nx</p>'],
    ['~~~ a`b\nx\n~~~', '<pre class="md-pre"><code>x</code></pre>'],
    ['```html\n<p>hi</p>', '<pre class="md-pre" data-lang="html" data-unclosed><code>&lt;p&gt;hi&lt;/p&gt;</code></pre>'],
    ['```HTML\n<p>hi</p>\n```', '<pre class="md-pre" data-lang="html"><code>&lt;p&gt;hi&lt;/p&gt;</code></pre>'],
    ['```htm\nx\n```', '<pre class="md-pre" data-lang="html"><code>x</code></pre>'],
    ['```card weather\n{"a":1}\n```', '<pre class="md-pre" data-card="weather"><code>{&quot;a&quot;:1}</code></pre>'],
    ['```Card my-app2\n{}', '<pre class="md-pre" data-card="my-app2" data-unclosed><code>{}</code></pre>'],
    ['```card Weather\n{}\n```', '<pre class="md-pre"><code>{}</code></pre>'],
    ['```card\n{}\n```', '<pre class="md-pre"><code>{}</code></pre>'],
    [`\`\`\`card ${'a'.repeat(33)}\n{}\n\`\`\``, '<pre class="md-pre"><code>{}</code></pre>'],
    ['```python\nx\n```', '<pre class="md-pre"><code>x</code></pre>'],
    ['   ```\n  keep  \n   ```', '<pre class="md-pre"><code>  keep  </code></pre>'],
    ['```\na\n    ```\n```', '<pre class="md-pre"><code>a\n    ```</code></pre>'],
    ['````\na\n```\n````', '<pre class="md-pre"><code>a\n```</code></pre>'],
    ['```\na\n```  \nb', '<pre class="md-pre"><code>a</code></pre><p class="md-p">b</p>'],
    ['```\na\n``` x\n```', '<pre class="md-pre"><code>a\n``` x</code></pre>'],
    ['```\n\n```', '<pre class="md-pre"><code></code></pre>'],
    ['```', '<pre class="md-pre"><code></code></pre>'],
  ];
  for (const [input, want] of table) assert.equal(mdBlock(input), want, JSON.stringify(input));
});

test('mdBlock code blocks inside list items', () => {
  const table = [
    ['1. text\n\n   ```\n   code\n   ```\n\n2. next',
      '<ol class="md-list"><li>text<pre class="md-pre"><code>code</code></pre></li><li>next</li></ol>'],
    ['- a\n  ```\n    deeper\n  x\n  ```\n  more',
      '<ul class="md-list"><li>a<pre class="md-pre"><code>  deeper\nx</code></pre>more</li></ul>'],
    ['- a\n```\nx\n```', '<ul class="md-list"><li>a</li></ul><pre class="md-pre"><code>x</code></pre>'],
    // the text column of "- a" is 2: a fence may be indented up to 5 spaces
    ['- a\n     ```\n     x\n     ```', '<ul class="md-list"><li>a<pre class="md-pre"><code>x</code></pre></li></ul>'],
    ['- a\n      ```\n      x', '<ul class="md-list"><li>a\n```\nx</li></ul>'],
    ['- a\n  ```html\n  <i>', '<ul class="md-list"><li>a<pre class="md-pre" data-lang="html" data-unclosed><code>&lt;i&gt;</code></pre></li></ul>'],
    ['1. a\n\n\n   ```\n   b\n   ```\nc',
      '<ol class="md-list"><li>a<pre class="md-pre"><code>b</code></pre></li></ol><p class="md-p">c</p>'],
  ];
  for (const [input, want] of table) assert.equal(mdBlock(input), want, JSON.stringify(input));
});

// ------------------------------------------------------------ outside a document

test('toast and pageHasKeyboard without a document do nothing and answer false', async () => {
  assert.equal(toast('hello'), undefined);
  assert.equal(await pageHasKeyboard(), false);
});
