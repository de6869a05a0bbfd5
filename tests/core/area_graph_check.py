#!/usr/bin/env python3
"""scripts/check-areas on small trees of its own: it passes a tree that keeps
to its DEPS, and fails, naming the file and line or the circle, on each kind
of fault planted in one.

Usage: area_graph_check.py <check-areas>
"""
import os
import subprocess
import sys
import tempfile

CLEAN_CMAKE = """\
# One static library per area: tamlix_area(<name> [DEPS <areas>...] [LIBS <libraries>...]).
tamlix_area(core LIBS fmt::fmt
  Threads::Threads)
tamlix_area(low DEPS core)
tamlix_area(mid DEPS low)
tamlix_area(high DEPS core low mid LIBS ZLIB::ZLIB)
tamlix_area(platform DEPS core)
tamlix_area(window DEPS core platform)
set(TAMLIX_WINDOW_MODULE_DEPS window platform core)
set(TAMLIX_MAIN_DEPS core high)
"""

CLEAN_SRC = {
    "core/text.hpp": "#pragma once\n",
    "low/names.hpp": '#pragma once\n#include "core/text.hpp"\n',
    "low/names.cpp": '#include "low/names.hpp"\n#include <string>\n',
    "mid/page.hpp": '#pragma once\n#include "low/names.hpp"\n',
    "high/run.cpp": '#include "build_info.hpp"\n#include "mid/page.hpp"\n#include "low/names.hpp"\n',
    "high/run.inc": '  #  include "core/text.hpp"\n',
    "platform/keys.hpp": '#pragma once\n#include "core/text.hpp"\n',
    "platform/gtk/keys.h": '#include "core/text.hpp"\n',
    "window/glass.hpp": '#include "platform/keys.hpp"\n',
    "window/gtk/app.cpp": '#include "window/glass.hpp"\n#include "window/gtk/app.hpp"\n#include "platform/gtk/keys.h"\n',
    "window/gtk/app.hpp": "#pragma once\n",
    "main.cpp": '#include "high/run.hpp"\n#include "core/text.hpp"\n',
}

# (what is planted, the CMakeLists.txt lines replaced, the files added or
# replaced, the lines the check must print).
CASES = [
    ("an include of an area that DEPS do not name", {}, {"low/names.cpp": '#include <string>\n\n#include "mid/page.hpp"\n'},
     ["src/low/names.cpp:3: low includes mid/page.hpp, but the DEPS of low do not name mid"]),
    ("an area that is only a dependency of a dependency", {}, {"mid/page.cpp": '#include "core/text.hpp"\n'},
     ["src/mid/page.cpp:1: mid includes core/text.hpp, but the DEPS of mid do not name core"]),
    ("a circle of DEPS", {"tamlix_area(low DEPS core)": "tamlix_area(low DEPS core high)"}, {},
     ["the DEPS go round in a circle: high -> low -> high"]),
    ("a longer circle of DEPS, with no include behind it",
     {"tamlix_area(low DEPS core)": "tamlix_area(low DEPS core window)",
      "tamlix_area(platform DEPS core)": "tamlix_area(platform DEPS core mid)"}, {},
     ["the DEPS go round in a circle: low -> window -> platform -> mid -> low"]),
    ("an area that names itself", {"tamlix_area(mid DEPS low)": "tamlix_area(mid DEPS low mid)"}, {},
     ["the DEPS go round in a circle: mid -> mid"]),
    ("the window module including an area it does not list", {},
     {"platform/gtk/raw.cpp": '#include "core/text.hpp"\n#include "low/names.hpp"\n'},
     ["src/platform/gtk/raw.cpp:2: the window module includes low/names.hpp, but the DEPS of the window module do not name low"]),
    ("the window area including the module", {}, {"window/pages.cpp": '#include "window/gtk/app.hpp"\n'},
     ["src/window/pages.cpp:1: includes window/gtk/app.hpp of the window module, which no area may include"]),
    ("the entry including an area it does not list", {}, {"main.cpp": '#include "high/run.hpp"\n#include "mid/page.hpp"\n'},
     ["src/main.cpp:2: main.cpp includes mid/page.hpp, but the DEPS of main.cpp do not name mid"]),
    ("a folder that is no area", {}, {"stray/thing.cpp": '#include "core/text.hpp"\n'},
     ["src/stray is no area: CMakeLists.txt has no tamlix_area(stray ...) line"]),
    ("DEPS naming no area", {"tamlix_area(mid DEPS low)": "tamlix_area(mid DEPS low lowe)"}, {},
     ["the DEPS of mid name lowe, which is no area of CMakeLists.txt"]),
    ("no list for the window module", {"set(TAMLIX_WINDOW_MODULE_DEPS window platform core)\n": ""}, {},
     ["CMakeLists.txt has no set(TAMLIX_WINDOW_MODULE_DEPS ...) line: the areas the window module may include",
      "src/platform/gtk/keys.h:1: the window module includes core/text.hpp, but the DEPS of the window module do not name core",
      "src/window/gtk/app.cpp:1: the window module includes window/glass.hpp, but the DEPS of the window module do not name window"]),
]


def plant(root, cmake, files):
    os.makedirs(root)
    with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(cmake)
    for rel, text in files.items():
        path = os.path.join(root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run(check, root):
    done = subprocess.run([sys.executable, check, root], capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, done.stderr


def main():
    check = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as top:
        clean = os.path.join(top, "clean")
        plant(clean, CLEAN_CMAKE, CLEAN_SRC)
        code, out, err = run(check, clean)
        if code != 0 or "all declared, no circle" not in out:
            failures.append(f"the clean tree: exit {code}, printed:\n{out}{err}")
        for n, (what, cmake_changes, files, expected) in enumerate(CASES):
            root = os.path.join(top, f"case{n}")
            cmake = CLEAN_CMAKE
            for old, new in cmake_changes.items():
                if old not in cmake:
                    sys.exit(f"{what}: the fixture has no line {old!r} to change")
                cmake = cmake.replace(old, new)
            plant(root, cmake, {**CLEAN_SRC, **files})
            code, out, err = run(check, root)
            lines = err.splitlines()
            missing = [line for line in expected if line not in lines]
            if code != 1 or missing:
                failures.append(f"{what}: exit {code} (1 wanted), missing {missing}; printed:\n{out}{err}")
            elif len(lines) != len(expected) + 1:
                failures.append(f"{what}: faults beyond the planted one:\n{err}")
    if failures:
        sys.exit("\n\n".join(failures))
    print(f"check-areas passed the clean tree and failed each of {len(CASES)} planted faults as it should")


main()
