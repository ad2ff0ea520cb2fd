#!/usr/bin/env python3
"""Writes a compile database with one entry per source file for tools that read sources one at a
time (clang-tidy).

usage: compile_db_per_source.py BUILD_DIR OUT_DIR

A unity build compiles generated batch files that #include the real sources; its
compile_commands.json names only the batches. Each source of a batch gets the batch's command,
with the batch file replaced by the source. Entries for files compiled on their own are kept.
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^#include\s+"([^"]+)"\s*$')


def batch_sources(path):
    with open(path, encoding="utf-8") as batch:
        return [m.group(1) for m in map(INCLUDE.match, batch) if m]


def main(build_dir, out_dir):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as db:
        entries = json.load(db)
    out = []
    for entry in entries:
        batch = entry["file"]
        if "/Unity/unity_" not in batch:
            out.append(entry)
            continue
        for source in batch_sources(batch):
            copy = dict(entry, file=source)
            if "command" in copy:
                copy["command"] = copy["command"].replace(batch, source)
            else:
                copy["arguments"] = [source if a == batch else a for a in copy["arguments"]]
            out.append(copy)
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w", encoding="utf-8") as db:
        json.dump(out, db, indent=1)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
