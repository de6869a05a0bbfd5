#!/usr/bin/env python3
"""End-to-end checks of a project's Schema map section in the real window
under its own X server, driven through the recording rig: the map of a real
Node project drawn in its frame (kinds, search, a part's details, the
theme), a project with no map shown as a plain panel, and HQ's own schema
file with its database view, then broken and reloaded.

Usage: schema_map_e2e.py <path of tamlix> <case>
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click  # noqa: E402
from hq_e2e import owner_with_hq  # noqa: E402
from rig import fail, run_case, wait_for, wait_until  # noqa: E402
from screens_e2e import write  # noqa: E402

FRAME_DOC = "document.querySelector('#smHost .schema-map-frame').contentDocument"


def mount(rig, name, path):
    """Puts the section for a project row on the page, as a screen mounts it."""
    row = json.dumps({"name": name, "path": path})
    done = rig.eval("(async () => { const m = await import('./screens/schema-map.js');"
                    " let host = document.querySelector('#smHost');"
                    " if (!host) { host = document.createElement('div'); host.id = 'smHost';"
                    "  host.style.cssText = 'position:fixed;inset:0;z-index:99999;padding:12px;background:#111';"
                    "  document.body.appendChild(host); }"
                    f" host.innerHTML = m.schemaMapHTML({row}, 'smTest');"
                    f" await m.wireSchemaMap({row}, 'smTest'); return true; }})()")
    if done is not True:
        fail(f"the section did not mount: {done}")


def section_text(rig, selector):
    return rig.eval(f"(document.querySelector('#smHost {selector}') || {{}}).innerText")


def frame_eval(rig, js):
    return rig.eval(f"(() => {{ const d = {FRAME_DOC}; return {js}; }})()")


def click_in_frame(rig, selector):
    """A real pointer click on the middle of an element inside the frame."""
    box = wait_for(lambda: rig.eval(
        "(() => { const f = document.querySelector('#smHost .schema-map-frame');"
        f" const e = f && f.contentDocument.querySelector({json.dumps(selector)}); if (!e) return null;"
        " const o = f.getBoundingClientRect(); const r = e.getBoundingClientRect();"
        " return [o.x + r.x + r.width / 2, o.y + r.y + r.height / 2, r.width, r.height]; })()"),
        lambda b: b is not None and b[2] > 0 and b[3] > 0, f"nothing in the frame matches {selector}")
    rig.ok("click", label="main", x=box[0], y=box[1])


def node_project(folder):
    write(os.path.join(folder, "package.json"), json.dumps({"name": "shop", "scripts": {"start": "node server.js"}}))
    write(os.path.join(folder, "index.html"), "<html>\n<script type=\"module\" src=\"./src/main.js\"></script>\n</html>\n")
    write(os.path.join(folder, "src", "main.js"), "import { add } from './cart.js';\nimport { left } from './stock.js';\n")
    write(os.path.join(folder, "src", "cart.js"), "// The basket <b>bold</b>\nimport { left } from './stock.js';\n"
                                                  "export const add = () => left;\n")
    write(os.path.join(folder, "src", "stock.js"), "export const left = 3;\n")
    write(os.path.join(folder, "server.js"), "import { left } from './src/stock.js';\n")
    write(os.path.join(folder, "docs", "notes.txt"), "words\n")


def case_a_derived_map_draws_in_its_frame(rig):
    hq = owner_with_hq(rig)
    shop = os.path.join(hq, "projects", "shop")
    node_project(shop)
    expected = rig.eval(f"window.ipc.invoke('read_schema_map', {{ path: {json.dumps(shop)} }})")
    if expected.get("status") != "mapped" or len(expected["nodes"]) < 4:
        fail(f"the fixture project is not mapped: {expected}")
    ids = sorted(n["id"] for n in expected["nodes"])
    edges = expected["edges"]
    imports = sum(1 for e in edges if e["kind"] == "import")

    mount(rig, "Shop", shop)
    wait_until(rig, f"{FRAME_DOC} && {FRAME_DOC}.querySelectorAll('.smf-card').length === {len(ids)}",
               "the frame did not draw the project's parts")
    drawn = frame_eval(rig, "[...d.querySelectorAll('.smf-card')].map(c => c.dataset.id).sort()")
    if drawn != ids:
        fail(f"the frame drew {drawn}, the map has {ids}")
    if frame_eval(rig, "d.querySelectorAll('path.smf-edge').length") != len(edges):
        fail("the frame does not draw every connection")
    title = frame_eval(rig, "d.querySelector('#smfTitle').textContent")
    want = f"Shop · esm · {len(ids)} parts · {len(edges)} connections · {expected['files_read']} files read"
    if title != want:
        fail(f"the frame's head reads {title!r}, not {want!r}")
    status = section_text(rig, ".schema-map-status")
    if status != f"esm · {len(ids)} parts · {len(edges)} connections · read from {shop}":
        fail(f"the status reads {status!r}")
    if section_text(rig, ".schema-map-origin") != \
            "Derived from the project’s files. No authored schema exists for this project yet.":
        fail("the origin line does not say the map was derived")
    if rig.eval("document.querySelector('#smHost .schema-map-views').hidden") is not True:
        fail("a derived map offers a database view")
    if "Not in this map: docs/" not in frame_eval(rig, "d.querySelector('#smfNotes').textContent"):
        fail("the notes strip does not name the folder no part covers")

    # Hiding a kind lays out again without it; every part stays.
    click_in_frame(rig, ".smf-kind[data-kind='import']")
    wait_until(rig, f"{FRAME_DOC}.querySelectorAll('path.smf-edge').length === {len(edges) - imports}",
               "hiding the imports did not take their connections away")
    if frame_eval(rig, "d.querySelectorAll('.smf-card').length") != len(ids):
        fail("hiding a kind took parts away")
    click_in_frame(rig, ".smf-kind[data-kind='import']")
    wait_until(rig, f"{FRAME_DOC}.querySelectorAll('path.smf-edge').length === {len(edges)}",
               "showing the imports again did not bring them back")

    # A click on a card opens its details with the connections both ways.
    click_in_frame(rig, ".smf-card[data-id='src/cart.js']")
    wait_until(rig, f"!{FRAME_DOC}.querySelector('#smfPanel').hidden", "a click on a card opened no details")
    panel = frame_eval(rig, "d.querySelector('#smfPanel').textContent")
    outs = sum(1 for e in edges if e["from"] == "src/cart.js")
    ins = sum(1 for e in edges if e["to"] == "src/cart.js")
    for line in (f"Out ({outs})", f"In ({ins})", "src/cart.js"):
        if line not in panel:
            fail(f"the details lack {line!r}: {panel}")
    if frame_eval(rig, "!!d.querySelector('#smfPanel b')"):
        fail("text from the project ran as markup in the details")
    frame_eval(rig, "(d.body.dispatchEvent(new d.defaultView.KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), true)")
    wait_until(rig, f"{FRAME_DOC}.querySelector('#smfPanel').hidden", "Escape did not close the details")

    # Search dims what does not match and counts the hits.
    frame_eval(rig, "(() => { const s = d.querySelector('#smfSearch'); s.value = 'stock';"
                    " s.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")
    hits = frame_eval(rig, "d.querySelectorAll('.smf-card.hit').length")
    if not hits or frame_eval(rig, "d.querySelector('#smfHits').textContent") != f"{hits} of {len(ids)}":
        fail("the search does not count its hits")
    if not frame_eval(rig, "d.querySelector(\".smf-card[data-id='src/stock.js']\").classList.contains('hit')") or \
            not frame_eval(rig, "d.querySelector(\".smf-card[data-id='index.html']\").classList.contains('dim')"):
        fail("the search did not pick the matching part out")

    # The page's theme reaches the frame.
    rig.eval("(document.documentElement.setAttribute('data-theme', 'light'),"
             " window.dispatchEvent(new CustomEvent('tamlix-theme')), true)")
    wait_until(rig, f"{FRAME_DOC}.documentElement.getAttribute('data-theme') === 'light'",
               "the frame did not follow the page's theme")

    # Each load of the frame's page carries a style nonce of its own.
    first = frame_eval(rig, "d.querySelector('style').nonce")
    mount(rig, "Shop", shop)
    wait_until(rig, f"{FRAME_DOC} && {FRAME_DOC}.querySelectorAll('.smf-card').length === {len(ids)}",
               "the frame did not draw again when the section was mounted again")
    second = frame_eval(rig, "d.querySelector('style').nonce")
    if not first or not second or first == second:
        fail(f"the frame's style nonces were {first!r} and {second!r}")
    if frame_eval(rig, "getComputedStyle(d.querySelector('#smfEmpty')).display") != "none":
        fail("the frame's style sheet did not apply")

    # A folder with no manifest is a plain panel saying what was looked for.
    bare = os.path.join(hq, "projects", "notes")
    write(os.path.join(bare, "README.md"), "# Notes\n")
    mount(rig, "Notes", bare)
    wait_until(rig, "document.querySelector('#smHost .schema-map-panel')", "no panel for a project without a map")
    text = section_text(rig, ".schema-map-panel")
    for line in ("No schema for this project", "No recognised manifest: none of the files below exists",
                 "Looked for: src-tauri/tauri.conf.json (tauri), Package.swift (swiftpm), package.json (esm)."):
        if line not in text:
            fail(f"the panel lacks {line!r}: {text}")
    if section_text(rig, ".schema-map-status") != "no schema, by design" or \
            rig.eval("!!document.querySelector('#smHost .schema-map-frame')"):
        fail("a project without a map still shows a frame or a map's status")


AUTHORED = {
    "v": 2,
    "nodes": [{"id": "api", "label": "API", "group": "server", "kind": "service", "role": "answers the app"},
              {"id": "web", "label": "Web app", "group": "client", "kind": "page"}],
    "edges": [{"from": "web", "to": "api", "kind": "calls", "items": ["GET /books"]}],
    "database": {"engine": "SQLite", "tables": [
        {"name": "authors", "columns": [{"name": "id", "type": "integer", "pk": True}]},
        {"name": "books", "columns": [{"name": "id", "type": "integer", "pk": True},
                                      {"name": "author_id", "type": "integer", "ref": "authors.id"}]}]},
}


def case_an_authored_schema_and_its_database(rig):
    hq = owner_with_hq(rig)
    gone = os.path.join(hq, "projects", "ledger")
    registry = os.path.join(hq, "Teams", "REGISTRY.md")
    write(registry, "# Registry\n\n| Name | Slug | Path | Status | Build-log | One-line purpose |\n|---|---|---|---|---|---|\n"
                    f"| Ledger | `ledger` | {gone} | Active | — | books |\n")
    schema = os.path.join(hq, "Teams", "schema", "ledger.json")
    write(schema, json.dumps(AUTHORED))
    mount(rig, "Ledger", gone)
    wait_until(rig, f"{FRAME_DOC} && {FRAME_DOC}.querySelectorAll('.smf-card').length === 2",
               "the authored map was not drawn (its folder is gone, its schema is not)")
    if not section_text(rig, ".schema-map-origin").startswith("Authored schema, updated "):
        fail(f"the origin line reads {section_text(rig, '.schema-map-origin')!r}")
    if frame_eval(rig, "d.querySelector('#smfTitle').textContent") != "Ledger · authored schema · 2 parts · 1 connections":
        fail("the frame's head does not describe the authored map")
    click_in_frame(rig, ".smf-card[data-id='api']")
    wait_until(rig, f"!{FRAME_DOC}.querySelector('#smfPanel').hidden", "no details for the authored part")
    panel = frame_eval(rig, "d.querySelector('#smfPanel').textContent")
    if "answers the app" not in panel or "In (1)" not in panel or "GET /books" not in panel or "source" in panel:
        fail(f"the authored part's details read {panel!r}")

    # The database view: the tables, their keys and the foreign-key link.
    click(rig, "#smHost .schema-map-view[data-view='database']")
    wait_until(rig, f"{FRAME_DOC}.querySelector('#smfTitle').textContent === "
                    "'Ledger · database · 2 tables · 1 foreign-key links'", "the database view was not drawn")
    if section_text(rig, ".schema-map-status") != "2 tables · 1 foreign-key links · SQLite · from HQ’s schema file":
        fail(f"the status reads {section_text(rig, '.schema-map-status')!r}")
    if not frame_eval(rig, "d.querySelector('#smfPanel').hidden"):
        fail("the details of a part the database view lacks stayed open")
    books = frame_eval(rig, "d.querySelector(\".smf-card[data-id='books']\").innerText")
    if "PK" not in books or "FK" not in books:
        fail(f"the table's card does not mark its keys: {books!r}")

    # A broken schema file, after Reload, is a panel; the project's files are not read instead.
    write(schema, "{\"nodes\": []}")
    click(rig, "#smHost .schema-map-reload")
    wait_until(rig, "document.querySelector('#smHost .schema-map-panel')", "Reload did not show the broken file")
    text = section_text(rig, ".schema-map-panel")
    for line in ("Schema file is invalid", f"{schema} is not a usable schema", "No map is drawn from it until the file is fixed."):
        if line not in text:
            fail(f"the panel lacks {line!r}: {text}")
    if section_text(rig, ".schema-map-status") != "schema file invalid" or \
            not section_text(rig, ".schema-map-origin").startswith("Authored schema file"):
        fail("the broken file's status or origin line is wrong")


if __name__ == "__main__":
    sys.exit(run_case({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}))
