#!/usr/bin/env python3
"""Lists the translation units clang-tidy checks: each unity batch of the build that compiles
sources under src/, and each source under src/ compiled on its own.

usage: tidy_units.py BUILD_DIR SOURCE... (the sources that must be covered, absolute paths)

Checking a batch parses the shared headers once for its sources (about four times cheaper than
one parse per source); a finding in one of its sources is reported under that source's path.
Fails, naming them, when a given source is in no translation unit of the build.
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^#include\s+"([^"]+)"\s*$')


def batch_sources(path):
    with open(path, encoding="utf-8") as batch:
        return [m.group(1) for m in map(INCLUDE.match, batch) if m]


def main(build_dir, sources):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as db:
        entries = json.load(db)
    wanted = {os.path.realpath(s) for s in sources}
    covered, units = set(), []
    for entry in entries:
        unit = entry["file"]
        if not os.path.isabs(unit):
            unit = os.path.join(entry["directory"], unit)
        inside = batch_sources(unit) if "/Unity/unity_" in unit else [unit]
        inside = {os.path.realpath(s) for s in inside} & wanted
        if inside and unit not in units:
            units.append(unit)
            covered |= inside
    missing = sorted(wanted - covered)
    if missing:
        print("not compiled by the build, so not checked:", *missing, sep="\n  ", file=sys.stderr)
        return 1
    print("\n".join(units))
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
