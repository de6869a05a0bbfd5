"""Prints "<module> <class>" for every test class of the given kit test files,
so that each class runs as a test of its own, beside the others."""
import os
import sys
import unittest


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    for path in sys.argv[1:]:
        stem = os.path.splitext(os.path.basename(path))[0]
        module = __import__(stem)
        classes = []

        def walk(suite):
            for item in suite:
                if isinstance(item, unittest.TestSuite):
                    walk(item)
                elif type(item).__name__ not in classes:
                    classes.append(type(item).__name__)

        walk(unittest.defaultTestLoader.loadTestsFromModule(module))
        if not classes:
            sys.exit(f"{path}: no tests found")
        for name in classes:
            print(stem, name)


if __name__ == "__main__":
    main()
