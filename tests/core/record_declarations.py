#!/usr/bin/env python3
"""Record and word declarations that must not compile, each with the message
that says why, and one that must.

Usage: record_declarations.py <compiler> <include flag>...
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

PRELUDE = """#include <cstdint>
#include <optional>
#include <string>
#include "core/json.hpp"
namespace t {
"""

CASES = [
    ("a key given twice", """
struct R1 { std::string a; std::string b; };
TAMLIX_RECORD(R1, (a), (b, "a"));
""", "a record declares one key twice"),
    ("req with omit_empty", """
struct R2 { std::string a; };
TAMLIX_RECORD(R2, (a, req | omit_empty));
""", "req never with omit_empty"),
    ("two presence flags", """
struct R3 { std::optional<std::string> a; };
TAMLIX_RECORD(R3, (a, req | opt));
""", "at most one of req, def, opt, opt_def"),
    ("opt on a member that is not optional", """
struct R4 { std::string a; };
TAMLIX_RECORD(R4, (a, opt));
""", "opt and opt_def are for std::optional members"),
    ("opt_def on a member that is not optional", """
struct R5 { std::uint32_t a = 0; };
TAMLIX_RECORD(R5, (a, opt_def | omit_empty));
""", "opt and opt_def are for std::optional members"),
    ("a word list that misses a value", """
enum class E1 { one, two, three };
TAMLIX_WORDS(E1, {E1::one, "one"}, {E1::two, "two"});
""", "the words of E1 must name each of its values once"),
    ("a word used twice", """
enum class E2 { one, two };
TAMLIX_WORDS(E2, {E2::one, "one"}, {E2::two, "one"});
""", "the words of E2 must name each of its values once"),
    ("a record template with a key twice", """
template <class T> struct R6 { T a; T b; };
template <class T> constexpr auto tamlix_record(const R6<T>*) {
  using R = R6<T>;
  return TAMLIX_RECORD_FIELDS("R6", (a), (b, "a"));
}
inline std::string use() { return tamlix::core::json::write_compact(R6<int>{}); }
""", "a record declares one key twice"),
]

GOOD = """
struct Fine { std::string a; std::optional<std::string> b; std::uint32_t c = 0; std::string d; };
TAMLIX_RECORD(Fine, (a, req), (b, opt | omit_empty), (c, def | omit_empty), (d, "dee"));
struct FineArgs { std::string hq_root; bool dry_run = false; };
TAMLIX_ARGS(FineArgs, (hq_root, req), (dry_run));
enum class Fe { a, b };
TAMLIX_WORDS(Fe, {Fe::a, "a"}, {Fe::b, "b"});
"""


def compile_text(compiler, flags, body):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
        f.write(PRELUDE + body + "\n}\n")
        name = f.name
    try:
        run = subprocess.run([compiler, "-std=c++23", "-fsyntax-only", *flags, name], capture_output=True, text=True)
        return run.returncode, run.stderr
    finally:
        os.unlink(name)


def main():
    compiler, flags = sys.argv[1], sys.argv[2:]
    failed = 0
    code, err = compile_text(compiler, flags, GOOD)
    if code != 0:
        print(f"FAILED: the good declarations did not compile:\n{err}")
        return 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        runs = list(pool.map(lambda case: compile_text(compiler, flags, case[1]), CASES))
    for (title, body, message), (code, err) in zip(CASES, runs):
        if code == 0:
            print(f"FAILED: {title}: compiled")
            failed += 1
        elif message not in err:
            print(f"FAILED: {title}: the error does not say {message!r}:\n{err[:3000]}")
            failed += 1
        else:
            print(f"refused: {title}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
