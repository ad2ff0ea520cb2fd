#!/usr/bin/env python3
"""Fails when a file includes a folder above its own.

The table below is the library order, lowest layer first. A folder may include its own folder and
every folder of a lower layer; folders on one line know nothing of each other. "x/*" makes each
subfolder of x a folder of its own. A folder belongs to the longest name of the table that
contains it (commons/context holds commons/context/store); a subfolder that "x/*" covers and a
later line names belongs to that later line (platform/kube, built on platform/http).

Tests follow the folder they test: tests/<folder>/... may include what src/<folder> may include,
the tests of those folders (their shared helpers), and the shared helpers of tests/testing with
what those are built on. tests/e2e, tests/fakes and bench/ are not checked: they are programs on
top of everything (like cli), and no library can include them since they are not on its include
path. tests/examples, the test of the example configurations, sits above cli.

Usage: scripts/check_includes.py [ROOT]; prints one line per forbidden include, exits 1 if any.
"""
import os
import re
import sys

LAYERS = """
support
platform/*
platform/kube
commons/config commons/telemetry commons/updates
commons/config/yaml commons/ssh
commons/context commons/preflight
commons/executors
commons/executors/combinators commons/executors/tasks/*
commons/installer
cli
examples
"""
# The shared test helpers (tests/testing) start programs and servers: they may use these.
TEST_HELPERS = "testing"
TEST_HELPERS_USE = ("support", "platform/process")
UNCHECKED_TESTS = ("e2e", "fakes")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_table():
    """(name, layer index) rows; a name ending in "/*" stands for each of its subfolders."""
    return [(name, level) for level, line in enumerate(LAYERS.split("\n")[1:-1])
            for name in line.split()]


def folder_of(path, table, src):
    """The table's folder holding the src-rooted `path` (a file), and its layer; None if none."""
    best = None
    parts = path.split("/")[:-1]
    for name, level in table:
        stem = name[:-2] if name.endswith("/*") else name
        depth = stem.count("/") + 1
        if parts[:depth] != stem.split("/"):
            continue
        if name.endswith("/*"):
            if len(parts) <= depth or not os.path.isdir(os.path.join(src, *parts[:depth + 1])):
                continue
            stem, depth = "/".join(parts[:depth + 1]), depth + 1
        # On a tie the later, higher line wins: an explicit name over its "x/*" expansion.
        if best is None or depth >= best[2]:
            best = (stem, level, depth)
    return best and best[:2]


def permitted(own, target, from_tests):
    """Whether a file of folder `own` may include a file of folder `target` ((name, layer) each)."""
    if target is None:
        return False
    if target[0] == TEST_HELPERS:
        return from_tests
    if from_tests and target[0] in TEST_HELPERS_USE:
        return True
    if own[0] == TEST_HELPERS:
        return False
    return target[0] == own[0] or target[1] < own[1]


def may_include(own, table, from_tests):
    """The folders a file of `own` may include, as the failure message lists them."""
    helpers = (TEST_HELPERS,) + TEST_HELPERS_USE
    if own[0] == TEST_HELPERS:
        return " ".join(helpers)
    names = [own[0]] + [name for name, level in table if level < own[1]]
    return " ".join(names + [name for name in helpers if from_tests and name not in names])


def resolve(root, path, kind, text, roots):
    """The repo-relative file an include names, looked up as the compiler does; None if not ours."""
    here = [os.path.dirname(path)] if kind == '"' else []
    for base in here + roots:
        candidate = os.path.normpath(os.path.join(base, text))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def place(repo_path, table, src):
    """(folder, layer) of a file under src/ or tests/; tests/testing is the folder "testing"."""
    if repo_path.startswith(f"tests/{TEST_HELPERS}/"):
        return (TEST_HELPERS, None)
    return folder_of(repo_path.partition("/")[2], table, src)


def check_file(root, path, table, src):
    """One line per include of `path` that points to a folder it may not include."""
    from_tests = path.startswith("tests/")
    roots = ["src", "tests"] if from_tests else ["src"]
    own = place(path, table, src)
    if own is None:
        return [f"{path}: folder not in the layer table of scripts/check_includes.py"]
    problems = []
    with open(os.path.join(root, path), encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            match = INCLUDE.match(line)
            target_path = match and resolve(root, path, match.group(1), match.group(2), roots)
            if not target_path or target_path == path:
                continue
            if not permitted(own, place(target_path, table, src), from_tests):
                problems.append(f'{path}:{number}: forbidden include "{match.group(2)}" '
                                f"({target_path}): {own[0]} may include only "
                                f"{may_include(own, table, from_tests)}")
    return problems


def sources(root):
    for top in ("src", "tests"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            rel = os.path.relpath(folder, root)
            if top == "tests":
                dirs[:] = [d for d in dirs if rel != top or d not in UNCHECKED_TESTS]
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield os.path.join(rel, name).replace(os.sep, "/")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    table = layer_table()
    problems = [p for path in sources(root) for p in check_file(root, path, table, src)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
