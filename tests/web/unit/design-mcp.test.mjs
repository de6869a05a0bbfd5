// The connector card's words: when the core is asked, and the toast after an install.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { namesDesignTool, outcomeText, cardHTML, blockedText } from '../../../web/design-mcp.js';

test('only a message that may name a design program asks the core', () => {
  const cases = [
    ['open it in Blender', true], ['my unity project', true], ['UNREAL', true], ['Level.uproject', true],
    ['fix scene.blend now', true], ['try ue5', true], ['ue50 is a code', false], ['the blend of colours', false],
    ['hello there', false], [null, false],
  ];
  for (const [text, asks] of cases) assert.equal(namesDesignTool(text), asks, String(text));
});

test('the toast reads the installer report', () => {
  const cases = [
    [null, "Unity's connector is not fully set up. Sending your message; Dovrin will finish it."],
    [{ ok: false, lines: ['Unity MCP server fetched', 'Unity: /p/manifest.json is not JSON; left alone', 'Codex: could not add `unityMCP`: boom'], still: [] },
      "Unity's connector is not fully set up: Unity: /p/manifest.json is not JSON; left alone Codex: could not add `unityMCP`: boom. Sending your message; Dovrin will finish it."],
    [{ ok: true, lines: ['x'], still: ['Fetch A', 'Add B'] },
      "Unity's connector is installed, but this still reads as not done: Fetch A; Add B. Sending your message; Dovrin will look at it."],
    [{ ok: true, lines: ['Blender is open: close and reopen it once so it loads the connector'], still: [] },
      "Unity's connector is set up. Unity is open: close and reopen it once so it loads."],
    [{ ok: true, lines: ['Unreal: Python remote execution on (Config/DefaultEngine.ini); reopen the editor if it is open'], still: [] },
      "Unity's connector is set up. If Unity is open, reopen the project once so it loads."],
    [{ ok: true, lines: ['all fine'], still: [] }, "Unity's connector is set up. Sending your message."],
  ];
  for (const [done, text] of cases) assert.equal(outcomeText('Unity', done), text, JSON.stringify(done));
});

test('the card escapes its steps and tells a wired server apart', () => {
  const wired = cardHTML({ app: 'unity', label: 'Unity', wired: true, steps: ['Add <b>it</b>'] });
  assert.ok(wired.includes('role="alertdialog" aria-label="Dovrin works in Unity through its MCP connector"'));
  assert.ok(wired.includes('Its server is set up. One part is left on this computer'));
  assert.ok(wired.includes('Add &lt;b&gt;it&lt;/b&gt;') && !wired.includes('<b>it'));
  const fresh = cardHTML({ app: 'blender', label: '', wired: null, steps: [] });
  assert.ok(fresh.includes("set up on this computer yet. Install it now, then she does this in this program itself"));
  assert.ok(fresh.includes('>Install</button>') && fresh.includes('>Not now</button>'));
});

test('a connector this build cannot install is said so, with no Install and no steps', () => {
  const why = "this build of Tamlix carries no hashes for the Blender MCP server's packages, so it cannot install them";
  assert.equal(blockedText({ blocked: why }),
    "This build of Tamlix carries no hashes for the Blender MCP server's packages, so it cannot install them.");
  for (const none of [{}, { blocked: null }, { blocked: '  ' }, null]) assert.equal(blockedText(none), '');
  const card = cardHTML({ app: 'blender', label: 'Blender', wired: false, steps: ['Fetch the Blender MCP server'], blocked: why });
  assert.ok(card.includes("cannot install them. She does this in Blender with scripts instead."), card);
  assert.ok(!card.includes('data-design-install') && !card.includes('Fetch the Blender MCP server'), card);
  assert.ok(card.includes('data-design-later>OK</button>'), card);
});
