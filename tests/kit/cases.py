"""Prints "<module> <class>.<method>" for every test of the given kit test
files, so that each runs as a test of its own, beside the others."""
import os
import sys
import unittest


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    for path in sys.argv[1:]:
        stem = os.path.splitext(os.path.basename(path))[0]
        module = __import__(stem)
        tests = []

        def walk(suite):
            for item in suite:
                if isinstance(item, unittest.TestSuite):
                    walk(item)
                else:
                    tests.append(f"{type(item).__name__}.{item._testMethodName}")

        walk(unittest.defaultTestLoader.loadTestsFromModule(module))
        if not tests:
            sys.exit(f"{path}: no tests found")
        for name in tests:
            print(stem, name)


if __name__ == "__main__":
    main()
