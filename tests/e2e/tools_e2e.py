#!/usr/bin/env python3
"""The agents' browser tools in the real window under Xvfb: a turn against a
stand-in `viviro` that calls the tool server with its run's browser-mcp.json
as an MCP client does. It opens a loopback form page in the drawer, reads it,
types into it and clicks Send: the Allow card comes up above the composer,
Don't sends nothing and Allow sends the form. Its permission question through
the gate's `ask` is answered on the permission card, and once the run ended
its token no longer opens the server.

Usage: tools_e2e.py <path of tamlix> <case>
"""
import glob
import http.server
import json
import os
import sys
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_e2e import click  # noqa: E402
from hq_e2e import owner_with_hq, reload_page, wait_until  # noqa: E402
from rig import fail, run_case, wait_for  # noqa: E402
from turn_e2e import INIT, ask, brain_with, listen, result, wait_ended  # noqa: E402

FORM = ("<!doctype html><html><head><meta charset=utf-8><title>Write to us</title></head><body>"
        "<h1>Write to us</h1><p>Tell the kettle makers what you think.</p>"
        "<form method=post action=/sent><label>Message <input name=msg></label>"
        "<button>Send</button></form></body></html>")


# A button that opens a hidden file field from the page's own script, as a
# post's Media button does; what the field then holds is posted back.
ATTACH = ("<!doctype html><html><head><meta charset=utf-8><title>New post</title></head><body>"
          "<button id=pick onclick=\"document.getElementById('f').click()\">Media</button>"
          "<input type=file id=f hidden multiple>"
          # A button whose script opens a field made on the spot, never put in the page.
          "<button id=photo onclick=\"const i = document.createElement('input'); i.type = 'file';"
          " i.addEventListener('change', async () => fetch('/got', {method: 'POST',"
          " body: 'photo|' + i.files[0].name + '|' + (await i.files[0].text())})); i.showPicker()\">Photo</button><script>"
          "document.getElementById('f').addEventListener('change', async e => {"
          " const f = e.target.files[0];"
          " fetch('/got', {method: 'POST', body: e.target.files.length + '|' + f.name + '|' + (await f.text())}); });"
          "</script></body></html>")


class FormSite(http.server.BaseHTTPRequestHandler):
    posts = []

    def do_GET(self):  # noqa: N802 (the library's name)
        body = (FORM if self.path.startswith("/form") else ATTACH if self.path.startswith("/post")
                else "<title>Thanks</title><p>Sent.</p>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):  # noqa: N802
        length = int(self.headers.get("Content-Length", "0"))
        FormSite.posts.append(self.rfile.read(length).decode())
        self.do_GET()

    def log_message(self, *args):
        pass


def mcp(save, method, params=None, server="tamlix_browser", id_=1):
    step = {"server": server, "id": id_, "method": method, "save": save}
    if params is not None:
        step["params"] = params
    return json.dumps({"mcp": step})


def tool(save, name, arguments):
    return mcp(save, "tools/call", {"name": name, "arguments": arguments})


def saved(rig, name, seconds=120):
    path = os.path.join(rig.root, "brain-seen", f"mcp-{name}.json")
    wait_for(lambda: os.path.exists(path), bool, f"the brain's {name} call had no answer (its file is there)", seconds)
    with open(path, encoding="utf-8") as f:
        answer = json.load(f)
    if answer["status"] != 200:
        fail(f"the brain's {name} call answered {answer}")
    return json.loads(answer["body"])


def tool_text(rig, name):
    body = saved(rig, name)
    content = body["result"]["content"][0]["text"]
    return content, body["result"]["isError"]


def card_shown(rig, selector, seconds=60):
    wait_until(rig, f"!!document.querySelector({json.dumps(selector)})", f"no {selector} came up", seconds=seconds)


def expect_posts(expected, what, seconds=60):
    """Waits for as many POSTs as expected (at least one), then holds all of them to `expected`."""
    deadline = time.monotonic() + seconds
    while len(FormSite.posts) < max(1, len(expected)) and time.monotonic() < deadline:
        time.sleep(0.1)
    if FormSite.posts != expected:
        fail(f"{what} {FormSite.posts}")


def case_a_form_is_sent_only_after_allow(rig):
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FormSite)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{site.server_address[1]}"
    bin_dir = brain_with(rig, [
        INIT,
        mcp("init", "initialize", {"protocolVersion": "2025-06-18"}),
        tool("open", "open_page", {"url": f"{base}/form"}),
        tool("read", "read_page", {}),
        tool("type", "type_text", {"field": "Message", "text": "hello kettle"}),
        tool("first", "click", {"text": "Send"}),
        tool("second", "click", {"text": "Send"}),
        mcp("gate", "tools/call", {"name": "ask", "arguments": {"tool_name": "Bash",
                                                               "input": {"command": "touch ~/outside-file"}}},
            server="tamlix_gate"),
        result("The form is sent."),
    ])
    owner_with_hq(rig, path_first=bin_dir)
    reload_page(rig, "#/dovrin")
    listen(rig)
    turn = ask(rig, "send the kettle makers a note")

    init = saved(rig, "init")
    if init["result"]["protocolVersion"] != "2025-06-18" or init["result"]["serverInfo"]["name"] != "tamlix_browser":
        fail(f"initialize answered {init}")
    opened, failed = tool_text(rig, "open")
    if failed or "Write to us" not in opened:
        fail(f"open_page answered {opened}")
    page, failed = tool_text(rig, "read")
    if failed or "Tell the kettle makers what you think." not in page or "input:text “Message”" not in page:
        fail(f"read_page answered {page}")
    typed, failed = tool_text(rig, "type")
    if failed or "hello kettle" not in typed:
        fail(f"type_text answered {typed}")

    # The Allow card: Don't sends nothing.
    card_shown(rig, ".browser-confirm button[data-allow='0']")
    title = rig.eval("document.querySelector('.browser-confirm .browser-confirm-title').textContent")
    if title != "Dovrin wants to click “Send”":
        fail(f"the card says {title!r}")
    click(rig, ".browser-confirm button[data-allow='0']")
    first, failed = tool_text(rig, "first")
    if not failed or "did not allow" not in first:
        fail(f"a refused click answered {first}")
    if FormSite.posts:
        fail(f"the form was sent after Don't: {FormSite.posts}")

    # Allow sends it.
    card_shown(rig, ".browser-confirm button[data-allow='1']")
    click(rig, ".browser-confirm button[data-allow='1']")
    second, failed = tool_text(rig, "second")
    if failed or not second.startswith("Clicked “Send”"):
        fail(f"an allowed click answered {second}")
    expect_posts(["msg=hello+kettle"], "the site received")

    # The gate's ask waits for the permission card.
    card_shown(rig, ".permission-gate-card button[data-decision='allow']")
    click(rig, ".permission-gate-card button[data-decision='allow']")
    gate = saved(rig, "gate")
    verdict = json.loads(gate["result"]["content"][0]["text"])
    if verdict.get("behavior") != "allow":
        fail(f"the gate answered {gate}")

    ended = wait_ended(rig, turn)
    if ended.get("outcome") != "ok":
        fail(f"the turn ended {ended}")
    # The site her tools acted on shows its last use in Settings -> Permissions.
    reload_page(rig, "#/settings/permissions")
    wait_until(rig, "[...document.querySelectorAll('.perm-row')].some(r => r.textContent.includes('127.0.0.1')"
                    " && r.textContent.includes('used just now'))",
               "Permissions does not show the form's site as used just now")
    rig.ok("shot", labels=["main"], out="shots/permissions-site-used")
    # The run's tokens died with it.
    configs = glob.glob(os.path.join(rig.data_dir, "runs", "*", "browser-mcp.json"))
    if len(configs) != 1:
        fail(f"the turn's runs left {configs}")
    with open(configs[0], encoding="utf-8") as f:
        servers = json.load(f)["mcpServers"]
    for name in ("tamlix_browser", "tamlix_gate"):
        request = urllib.request.Request(servers[name]["url"], method="POST", headers=servers[name]["headers"],
                                         data=b'{"jsonrpc":"2.0","id":1,"method":"ping"}')
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                fail(f"{name} still answered {reply.status} after the run ended")
        except urllib.error.HTTPError as e:
            if e.code != 401:
                fail(f"{name} answered {e.code} after the run ended")
    site.shutdown()


def case_a_file_is_attached_only_after_allow(rig):
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FormSite)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{site.server_address[1]}"
    photo = os.path.join(rig.home, "kettle.txt")
    with open(photo, "w", encoding="utf-8") as f:
        f.write("a kettle")
    bin_dir = brain_with(rig, [
        INIT,
        mcp("init", "initialize", {"protocolVersion": "2025-06-18"}),
        tool("open", "open_page", {"url": f"{base}/post"}),
        tool("read", "read_page", {}),
        tool("refused", "attach_file", {"ref": 1, "path": photo}),
        tool("attach", "attach_file", {"ref": 1, "path": photo, "why": "the kettle"}),
        tool("photo", "attach_file", {"ref": 2, "path": photo, "why": "the kettle's photo"}),
        result("The photo is on the post."),
    ])
    owner_with_hq(rig, path_first=bin_dir)
    reload_page(rig, "#/dovrin")
    listen(rig)
    turn = ask(rig, "put the kettle on my post")
    page, failed = tool_text(rig, "read")
    if failed or "[1] button “Media”" not in page or "[2] button “Photo”" not in page:
        fail(f"read_page answered {page}")

    card_shown(rig, ".browser-confirm button[data-allow='0']")
    click(rig, ".browser-confirm button[data-allow='0']")
    refused, failed = tool_text(rig, "refused")
    if not failed or "did not allow attaching it" not in refused:
        fail(f"a refused attach answered {refused}")

    card_shown(rig, ".browser-confirm button[data-allow='1']")
    title = rig.eval("document.querySelector('.browser-confirm .browser-confirm-title').textContent")
    if "attach" not in title or "kettle.txt" not in title:
        fail(f"the card says {title!r}")
    click(rig, ".browser-confirm button[data-allow='1']")
    attached, failed = tool_text(rig, "attach")
    if failed or not attached.startswith("Attached kettle.txt (8 bytes) (into the file field the page opened)."):
        fail(f"an allowed attach answered {attached}")
    expect_posts(["1|kettle.txt|a kettle"], "the page's file field held")
    # A field the page's script opens with showPicker() is caught too.
    card_shown(rig, ".browser-confirm button[data-allow='1']")
    click(rig, ".browser-confirm button[data-allow='1']")
    attached, failed = tool_text(rig, "photo")
    if failed or not attached.startswith("Attached kettle.txt (8 bytes) (into the file field the page opened)."):
        fail(f"an attach through showPicker answered {attached}")
    expect_posts(["1|kettle.txt|a kettle", "photo|kettle.txt|a kettle"], "the field the page's script opened held")
    ended = wait_ended(rig, turn)
    if ended.get("outcome") != "ok":
        fail(f"the turn ended {ended}")
    site.shutdown()


def case_an_endpoint_brain_lists_the_tabs(rig):
    from turn_e2e import ChatServer, text_event  # noqa: E402
    server = ChatServer([
        [(0.0, {"choices": [{"index": 0, "delta": {"tool_calls": [
            {"index": 0, "id": "c-1", "function": {"name": "mcp__tamlix_browser__list_tabs", "arguments": "{}"}}]}}]})],
        [(0.0, text_event("His drawer is empty."))],
    ])
    owner_with_hq(rig, settings_extra={"brain": "local", "brain_endpoint": {
        "preset": "ollama", "base_url": server.base + "/", "model": "qwen3"}})
    listen(rig)
    ended = wait_ended(rig, ask(rig, "what is open in my browser?"))
    if ended.get("outcome") != "ok":
        fail(f"the endpoint turn ended {ended}")
    offered = [t["function"]["name"] for t in server.bodies[0].get("tools", [])]
    if "mcp__tamlix_browser__list_tabs" not in offered:
        fail(f"the browser tools were not offered: {offered}")
    sent_back = [m for m in server.bodies[1]["messages"] if m.get("role") == "tool"]
    if len(sent_back) != 1 or "No tabs are open in his drawer. open_page opens one." not in sent_back[0]["content"]:
        fail(f"list_tabs did not reach the tool server: {sent_back}")


def tool_call(rig, name, arguments):
    answer = rig.op("browser_tool", seconds=90, name=name, args=arguments)
    if answer.get("ok") is not True or list(answer) != ["ok", "value"]:
        fail(f"{name} {arguments} answered {answer}")
    return answer["value"]


def tool_refused(rig, name, arguments):
    """The tool's own sentence, as the op's failure."""
    answer = rig.op("browser_tool", name=name, args=arguments)
    if list(answer) != ["ok", "error"] or answer["ok"] is not False:
        fail(f"{name} {arguments} was not refused as a failed op: {answer}")
    return answer["error"]


def case_an_installed_app_is_read_in_the_agents_world(rig):
    from apps_e2e import install  # noqa: E402
    owner_with_hq(rig)
    install(rig)
    opened = tool_call(rig, "installed_app", {"action": "open", "id": "pad"})
    if not opened.startswith("Opened installed app"):
        fail(f"open answered {opened}")
    page = tool_call(rig, "installed_app", {"action": "read_page", "id": "pad"})
    if "hello from the pad" not in page or "address: zorvapp://pad/app/index.html" not in page:
        fail(f"read_page of the app answered {page}")
    refused = tool_refused(rig, "installed_app", {"action": "read_page", "id": "pad", "tab": 1})
    if refused != "installed apps do not take browser tab ids":
        fail(f"a tab id was taken: {refused}")
    # The page script's numbers live in the agents' own world: the app's page
    # cannot see them, nor change what the tools read.
    if rig.eval("typeof window.__tamlixRefs", label="appview-pad") != "undefined":
        fail("the app's page sees the agents' script world")
    # A screenshot of the app's view is a new PNG kept under app-qa, and its bytes come back.
    import base64
    import json as jsonlib
    shots = [jsonlib.loads(tool_call(rig, "installed_app", {"action": "screenshot", "id": "pad"})) for _ in range(2)]
    if shots[0]["path"] == shots[1]["path"]:
        fail("two screenshots went to one file")
    for shot in shots:
        data = base64.b64decode(shot["data"])
        with open(shot["path"], "rb") as f:
            kept = f.read()
        if shot["mimeType"] != "image/png" or not data.startswith(b"\x89PNG") or kept != data or "/app-qa/pad-" not in shot["path"]:
            fail(f"the screenshot answered {shot['path']} {shot['mimeType']} {data[:8]}")
    # Reopening gives the app a fresh page: what the page held is gone.
    rig.eval("(window.__leftBehind = 1, true)", label="appview-pad")
    reopened = tool_call(rig, "installed_app", {"action": "reopen", "id": "pad"})
    if not reopened.startswith("Opened installed app"):
        fail(f"reopen answered {reopened}")
    if rig.eval("typeof window.__leftBehind", label="appview-pad") != "undefined":
        fail("the reopened app kept its old page")
    # A phone-wide, light, offline test setting: the app opens again within it.
    configured = tool_call(rig, "installed_app", {"action": "configure", "id": "pad", "viewport": "phone",
                                                  "theme": "light", "offline": True})
    probe = json.loads(configured.split("; viewport ")[0])
    if (probe["width"] > 390 or probe["height"] > 844 or probe["online"] is not False or probe["dark"] is not False
            or "; viewport phone (desktop engine, not a physical phone); offline=true" not in configured):
        fail(f"configure answered {configured}")
    dark = json.loads(tool_call(rig, "installed_app", {"action": "configure", "id": "pad"}).split("; viewport ")[0])
    if dark["dark"] is not True or dark["online"] is not True or dark["width"] <= 390:
        fail(f"the desktop setting measured {dark}")
    refused = tool_refused(rig, "installed_app", {"action": "configure", "id": "pad", "width": 319})
    if refused != "width must be 320..1920 pixels":
        fail(f"a width of 319 was taken: {refused}")
    if not tool_call(rig, "installed_app", {"action": "reset", "id": "pad"}).startswith("Opened installed app"):
        fail("reset did not reopen the app")


def case_a_store_agents_action_is_answered_with_its_sentence(rig):
    owner_with_hq(rig)
    answer = rig.op("browser_tool", seconds=90, name="store_agent_action",
                    args={"agent": "clinic", "action": "book", "slot": "s1"})
    # A refusal fails the rig's op with the tool's own sentence.
    said = answer.get("error")
    if answer.get("ok") is not False or said != 'no agent called "clinic" is installed; Apps \u2192 Agents lists them':
        fail(f"store_agent_action answered {answer}")


CASES = {
    "a_store_agents_action_is_answered_with_its_sentence": case_a_store_agents_action_is_answered_with_its_sentence,
    "a_form_is_sent_only_after_allow": case_a_form_is_sent_only_after_allow,
    "a_file_is_attached_only_after_allow": case_a_file_is_attached_only_after_allow,
    "an_installed_app_is_read_in_the_agents_world": case_an_installed_app_is_read_in_the_agents_world,
    "an_endpoint_brain_lists_the_tabs": case_an_endpoint_brain_lists_the_tabs,
}

if __name__ == "__main__":
    sys.exit(run_case(CASES))
