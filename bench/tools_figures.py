#!/usr/bin/env python3
"""The browser tools' figures through the real tool server, from a stand-in
brain's MCP client on one kept-open connection:

  read_page: milliseconds from the POST of tools/call read_page to its answer,
             on a loopback page of 2,000 controls and 100 KB of text
  ping:      milliseconds of a ping round trip

Medians of `runs` calls each (the first read is left out: it starts the
page's script world).

Usage: xvfb-run -a bench/tools_figures.py <tamlix> [runs]
"""
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from hq_e2e import owner_with_hq, reload_page  # noqa: E402
from figure_page import serve_page  # noqa: E402
from rig import Rig  # noqa: E402
from turn_e2e import INIT, ask, brain_with, listen, result, wait_ended  # noqa: E402

WORDS = "The kettle boils water quickly and quietly in the morning. "
CONTROLS = "".join(f"<button>Button number {i}</button><a href='/l{i}'>link {i}</a>" for i in range(1000))
PAGE = ("<!doctype html><html><head><meta charset=utf-8><title>Big page</title></head><body>"
        f"<main><p>{WORDS * (100_000 // len(WORDS))}</p>{CONTROLS}</main></body></html>").encode()


def step(save, method, params=None, times=None, server="tamlix_browser"):
    s = {"server": server, "id": 1, "method": method, "save": save}
    if params is not None:
        s["params"] = params
    if times:
        s["times"] = times
    return json.dumps({"mcp": s})


def saved(rig, name, seconds=300):
    path = os.path.join(rig.root, "brain-seen", f"mcp-{name}.json")
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise SystemExit(f"no {name} figures within {seconds} s")
        time.sleep(0.2)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    site = serve_page(PAGE)
    url = f"http://127.0.0.1:{site.server_address[1]}/big"
    rig = Rig(binary)
    try:
        bin_dir = brain_with(rig, [
            INIT,
            step("open", "tools/call", {"name": "open_page", "arguments": {"url": url}}),
            step("read", "tools/call", {"name": "read_page", "arguments": {"controls_from": 0}}, times=runs + 1),
            step("ping", "ping", times=runs * 10),
            result("done"),
        ])
        owner_with_hq(rig, path_first=bin_dir)
        reload_page(rig, "#/dovrin")
        listen(rig)
        turn = ask(rig, "read the big page")
        reads = saved(rig, "read")
        pings = saved(rig, "ping")
        wait_ended(rig, turn, seconds=120)
        body = json.loads(reads["body"])
        text = body["result"]["content"][0]["text"]
        if body["result"]["isError"] or "Button number" not in text:
            raise SystemExit(f"read_page answered {text[:400]}")
        print(f"page: {len(PAGE)} bytes, 2000 controls; answer {len(text)} characters")
        print(f"read_page median {statistics.median(reads['ms'][1:]):.1f} ms "
              f"(min {min(reads['ms'][1:]):.1f}, max {max(reads['ms'][1:]):.1f}, {runs} calls)")
        print(f"ping median {statistics.median(pings['ms']):.3f} ms "
              f"(min {min(pings['ms']):.3f}, max {max(pings['ms']):.3f}, {len(pings['ms'])} calls)")
    finally:
        rig.stop()
        rig.remove()
        site.shutdown()


if __name__ == "__main__":
    main()
