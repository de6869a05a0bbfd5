#!/usr/bin/env python3
"""scripts/check-reach on small trees of its own: it passes a tree where
everything is reached or listed, and fails, naming what it found, on each
kind of fault planted in one; a name that only a comment, a string or a list
of names holds is never taken for a use, and a phone route counts as reached
only when a loaded page (or a kit script) asks for its address.

Usage: reach_check.py <check-reach>
"""
import os
import subprocess
import sys
import tempfile

CLEAN = {
    "src/core/commands.cpp": """
#include "core/lines.hpp"
namespace tamlix::core {
void register_core_commands(CommandTable& table) {
  table.add<NoArgs>("read_lines", [](const NoArgs&) { return read_lines(); }, Runs::pool);
  table.add<NoArgs>(
      "wrapped_read", [](const NoArgs&) { return 1; }, Runs::pool);
  table.add<NoArgs>("cond_a", cond, Runs::main);
  table.add<NoArgs>("cond_b", cond, Runs::main);
  table.add<NoArgs>("from_table", cond, Runs::main);
  table.add<NoArgs>("kept_for_old_page", cond, Runs::main);
  table.add<NoArgs>("by_alias", cond, Runs::main);
  const auto added = [&table](const char* name) { table.add<NoArgs>(name, cond, Runs::main); };
  added("by_helper");
}
}
""",
    "src/core/lines.hpp": """#pragma once
#include <functional>
namespace tamlix::core {
// read_lines() is what the page's read_lines answers.
[[nodiscard]] Result<std::vector<std::string>> read_lines();
std::string clean_line(std::string_view text);
using LineHook = std::function<void(int)>;
void set_line_hook(LineHook hook);
struct Reader {
  int read_member(int);
};
inline int inline_helper(int x) { return x + 1; }
bool ready_line(int n);
const std::string& line_name();
[[nodiscard]] std::vector<int>* line_list();
bool line_counted(std::size_t n);
constexpr bool names_unique(int n) { return n > 0; }
bool line_ok(int n);
#define CHECKED_RECORD(n) \\
  static_assert(names_unique(n))
}
""",
    "src/core/lines.cpp": """#include "core/lines.hpp"
namespace tamlix::core {
Result<std::vector<std::string>> read_lines() { return {clean_line("a")}; }
std::string clean_line(std::string_view text) { return std::string(text); }
void set_line_hook(LineHook hook) { (void)hook; }
int Reader::read_member(int x) { return x > 0 && core::line_ok(x) ? inline_helper(x) : 0; }
bool ready_line(int n) { return n > 0; }
const std::string& line_name() { static const std::string name; return name; }
std::vector<int>* line_list() { return nullptr; }
bool line_counted(std::size_t n) { return n > 1; }
}
""",
    "src/shell/start.cpp": """#include "core/lines.hpp"
void start() { tamlix::core::set_line_hook([](int) {}); }
// Calls after an operator are calls, not declarations of a type's function.
bool more(bool ok) {
  auto list = *tamlix::core::line_list();
  if (auto n = list.size(); n && tamlix::core::line_counted(n)) return true;
  return ok && tamlix::core::ready_line(2 * tamlix::core::line_name().size() > list.size());
}
""",
    "tests/core/lines_test.cpp": """#include "core/lines.hpp"
TEST(Lines, Clean) { EXPECT_EQ(tamlix::core::clean_line("x"), "x"); }
""",
    "web/index.html": """<!doctype html><link rel="stylesheet" href="theme.css">
<script type="module" src="main.js"></script>
""",
    "web/theme.css": "body { color: black; }\n",
    "web/lib.js": """export async function invoke(cmd, args) { return window.ipc.invoke(cmd, args); }
export function addSheet(href) { const l = document.createElement('link'); l.href = href; }
""",
    "web/optional.js": """export async function optional(name) { return import(`./${name}.js`); }
""",
    "web/main.js": """import { invoke, addSheet } from './lib.js';
import { optional } from './optional.js';
import { ROUTES } from './main/routes.js';
// invoke('kept_for_old_page') in a comment is no call.
const read = (cmd) => invoke(cmd, {});
const COMMANDS = { x: 'from_table' };
async function go(flag, key) {
  await read('wrapped_read');
  await invoke('read_lines');
  const cmd = flag ? 'cond_a' : 'cond_b';
  await invoke(cmd);
  await invoke(COMMANDS[key]);
  await invoke('by_helper');
  const [path] = ROUTES[key];
  await optional(path);
  addSheet('extra.css');
}
go(true, 'x');
export function withDeps(deps = {}) {
  const call = deps.invoke || invoke;
  return call('by_alias', {});
}
""",
    "web/main/routes.js": """export const ROUTES = { a: ['screens/a'] };
""",
    "web/screens/a.js": "export const a = 1;\n",
    "web/extra.css": "p { margin: 0; }\n",
    "src/phone/router.cpp": """namespace tamlix::phone {
// "api/in-a-comment" is no route.
void route_under_token(PhoneReply& reply, std::string_view path) {
  if (path == "api/state") return state_reply(reply);
  if (path == "api/card-image") return serve_card_image(reply);
  if (path == "api/wake") return wake(reply);
  if (path.starts_with("face/")) return serve_face_video(reply);
  if (path == "phone/app.js") return page_file(reply);
}
}
""",
    "web/phone/index.html": """<!doctype html><script type="module" src="app.js"></script>
""",
    "web/phone/app.js": """// api/gone in a comment asks for nothing.
const PICTURE = 'api/card-image?';
async function poll() {
  const state = await fetch('api/state', { cache: 'no-store' });
  return [state, PICTURE];
}
poll();
""",
    "kit/bin/wake.sh": """#!/bin/bash
curl -s "http://127.0.0.1:8477/p/$TOKEN/api/wake?now=1"
""",
    "scripts/reach-exceptions": """# Reasoned exceptions.
command kept_for_old_page: the older page that still ships calls it
route face/: the iPhone app plays the clips
""",
}

# (what is planted, files added or replaced (None removes one), lines the check must print).
CASES = [
    ("a command no page invokes",
     {"src/core/more.cpp": 'void r(CommandTable& table) { table.add<NoArgs>("lonely", f, Runs::main); }\n'},
     ["command lonely is unreached (src/core/more.cpp:1: no page invokes it) and not in scripts/reach-exceptions"]),
    ("a command named only in a string, a comment and a list of names",
     {"src/core/more.cpp": 'void r(CommandTable& table) { table.add<NoArgs>("named_only", f, Runs::main); }\n',
      "web/other.js": "import { invoke } from './lib.js';\n// invoke('named_only')\nconst NAMES = ['named_only'];\n"
                      "const text = \"invoke('named_only')\";\nexport const t = [NAMES, text];\n",
      "web/main.js": CLEAN["web/main.js"].replace("import { ROUTES }", "import './other.js';\nimport { ROUTES }")},
     ["command named_only is unreached (src/core/more.cpp:1: no page invokes it) and not in scripts/reach-exceptions"]),
    ("a name bound to something that is no invoker",
     {"src/core/more.cpp": 'void r(CommandTable& table) { table.add<NoArgs>("fetched", f, Runs::main); }\n',
      "web/other.js": "export function get(deps = {}) { const call = deps.fetch || fetch; return call('fetched'); }\n",
      "web/main.js": CLEAN["web/main.js"].replace("import { ROUTES }", "import './other.js';\nimport { ROUTES }")},
     ["command fetched is unreached (src/core/more.cpp:1: no page invokes it) and not in scripts/reach-exceptions"]),
    ("a page module nothing loads",
     {"web/orphan.js": "export const x = 1;\n"},
     ["module web/orphan.js is unreached (nothing loads it) and not in scripts/reach-exceptions"]),
    ("a module imported only by a module nothing loads",
     {"web/orphan.js": "import './screens/b.js';\n", "web/screens/b.js": "export const b = 2;\n"},
     ["module web/orphan.js is unreached (nothing loads it) and not in scripts/reach-exceptions",
      "module web/screens/b.js is unreached (nothing loads it) and not in scripts/reach-exceptions"]),
    ("a hook setter only tests call",
     {"src/shell/start.cpp": CLEAN["src/shell/start.cpp"].replace("tamlix::core::set_line_hook([](int) {});", ""),
      "tests/core/hook_test.cpp": "void t() { tamlix::core::set_line_hook(nullptr); }\n"},
     ["hook core::set_line_hook is unreached (src/core/lines.hpp:8: only tests call it) and not in"
      " scripts/reach-exceptions"]),
    ("a function only a test and a comment of the program name",
     {"src/core/lines.cpp": CLEAN["src/core/lines.cpp"].replace('{clean_line("a")}', '{} /* clean_line("a") */')},
     ["function core::clean_line is unreached (src/core/lines.hpp:6: only tests call it) and not in"
      " scripts/reach-exceptions"]),
    ("functions called only in tests, one after an operator, one returning a reference",
     {"src/shell/start.cpp": CLEAN["src/shell/start.cpp"].replace("ok && tamlix::core::ready_line(", "ok && (")
                                                     .replace("n && tamlix::core::line_counted(n)", "n > 1")
                                                     .replace("2 * tamlix::core::line_name().size()", "2"),
      "tests/core/more_test.cpp": "bool t(bool ok) { return ok && tamlix::core::ready_line(1) &&"
                                  " tamlix::core::line_name().empty() && tamlix::core::line_counted(2); }\n"},
     ["function core::ready_line is unreached (src/core/lines.hpp:13: only tests call it) and not in"
      " scripts/reach-exceptions",
      "function core::line_name is unreached (src/core/lines.hpp:14: only tests call it) and not in"
      " scripts/reach-exceptions",
      "function core::line_counted is unreached (src/core/lines.hpp:16: only tests call it) and not in"
      " scripts/reach-exceptions"]),
    ("a page that invokes a name no table holds",
     {"web/main.js": CLEAN["web/main.js"].replace("go(true, 'x');", "go(true, 'x');\ninvoke('not_a_command');")},
     ["web/main.js:19: invokes not_a_command, which no command table holds"]),
    ("an exception that is reached now",
     {"scripts/reach-exceptions": CLEAN["scripts/reach-exceptions"] + "command read_lines: the page reads it\n"},
     ["reach-exceptions:4: command read_lines is reached (or gone): take it off the list"]),
    ("an exception line without its reason",
     {"scripts/reach-exceptions": CLEAN["scripts/reach-exceptions"] + "command read_lines\n"},
     ["reach-exceptions:4: not '<kind> <name>: <reason>' with a kind of command, module, hook, function, route"]),
    ("a routed phone path no page requests, though its handler is called",
     {"src/phone/router.cpp": CLEAN["src/phone/router.cpp"].replace(
         '  if (path == "api/wake")', '  if (path == "api/gate") return handle_api_gate(reply);\n  if (path == "api/wake")')},
     ["route api/gate is unreached (src/phone/router.cpp:6: no page requests it) and not in scripts/reach-exceptions"]),
    ("a route named only in a comment, in a longer path, and by a page nothing loads",
     {"src/phone/router.cpp": CLEAN["src/phone/router.cpp"].replace(
         '  if (path == "api/wake")', '  if (path == "api/bug") return handle_api_bug(reply);\n  if (path == "api/wake")'),
      "web/phone/app.js": CLEAN["web/phone/app.js"].replace("poll();", "// post('api/bug')\nconst more = 'api/bugs';\npoll(more);"),
      "web/phone/old.js": "fetch('api/bug', { method: 'POST' });\n"},
     ["route api/bug is unreached (src/phone/router.cpp:6: no page requests it) and not in scripts/reach-exceptions",
      "module web/phone/old.js is unreached (nothing loads it) and not in scripts/reach-exceptions",
      "web/phone/app.js:8: requests api/bugs, which the phone link does not answer"]),
    ("a route only the kit asked for, no longer",
     {"kit/bin/wake.sh": "#!/bin/bash\ncurl -s \"http://127.0.0.1:8477/p/$TOKEN/api/wakeful\"\n"},
     ["route api/wake is unreached (src/phone/router.cpp:6: no page requests it) and not in scripts/reach-exceptions"]),
    ("a listed route a page requests now",
     {"web/phone/app.js": CLEAN["web/phone/app.js"].replace("poll();", "poll(`face/${'idle'}.mp4`);")},
     ["reach-exceptions:3: route face/ is reached (or gone): take it off the list"]),
]


def plant(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        if text is None:
            if os.path.exists(path):
                os.remove(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)


def run(check, files):
    with tempfile.TemporaryDirectory() as root:
        plant(root, files)
        proc = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        return proc.returncode, proc.stdout.splitlines()[1:], proc.stdout + proc.stderr


def main():
    check = sys.argv[1]
    failures = []
    code, lines, out = run(check, CLEAN)
    if code != 0 or lines:
        failures.append(f"the clean tree: exit {code}, expected 0 and no faults\n{out}")
    for what, change, expected in CASES:
        files = dict(CLEAN)
        files.update(change)
        code, lines, out = run(check, files)
        if code != 1 or sorted(lines) != sorted(expected):
            failures.append(f"{what}: exit {code}, printed:\n{out}\nexpected exit 1 with:\n" + "\n".join(expected))
    for f in failures:
        print("FAIL", f, "\n")
    print(f"{len(CASES) + 1 - len(failures)} of {len(CASES) + 1} trees judged as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
