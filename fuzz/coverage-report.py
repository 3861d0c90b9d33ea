#!/usr/bin/env python3
"""What a fuzz target's corpus reaches, from `llvm-cov export` (JSON on standard input):

    fuzz/coverage-report.py ROOT < export.json

For every source file of the project that the target enters at all: the branches (the edges of its
conditions) taken out of those there are, the code regions run, the functions entered; below each
file the functions never entered. A total line ends the report. Names are demangled by
llvm-cxxfilt when it is installed.
"""
import collections
import json
import os
import shutil
import subprocess
import sys


def demangled(names):
    tool = shutil.which("llvm-cxxfilt-14") or shutil.which("llvm-cxxfilt") or shutil.which("c++filt")
    if not tool or not names:
        return names
    result = subprocess.run([tool], input="\n".join(names), capture_output=True, text=True, check=True)
    return result.stdout.splitlines()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1].rstrip("/") + "/"
    data = json.load(sys.stdin)["data"][0]
    # The build names sources by paths relative to itself ("build-fuzz-coverage/../src/…").
    summaries = {os.path.normpath(f["filename"]): f["summary"] for f in data["files"]}
    never = collections.defaultdict(list)
    for function in data["functions"]:
        if function["count"] == 0 and function["filenames"]:
            never[os.path.normpath(function["filenames"][0])].append(function["name"])

    totals = collections.Counter()
    rows = []
    for name, summary in sorted(summaries.items()):
        if not name.startswith(root) or summary["functions"]["covered"] == 0:
            continue
        relative = name[len(root):]
        if relative.startswith(("build", "fuzz/")):
            continue
        branches, regions, functions = summary["branches"], summary["regions"], summary["functions"]
        for key, part in (("branches", branches), ("regions", regions), ("functions", functions)):
            totals[key + " covered"] += part["covered"]
            totals[key] += part["count"]
        rows.append((relative, branches, regions, functions, never.get(name, [])))

    print(f"{'source file':58} {'branches':>13} {'regions':>13} {'functions':>11}")
    for relative, branches, regions, functions, missed in rows:
        print(f"{relative:58} {branches['covered']:>6}/{branches['count']:<6} {regions['covered']:>6}/{regions['count']:<6}"
              f" {functions['covered']:>5}/{functions['count']:<5}")
        for function in sorted(set(demangled(missed))):
            print(f"    never entered: {function}")
    print(f"{'total':58} {totals['branches covered']:>6}/{totals['branches']:<6} "
          f"{totals['regions covered']:>6}/{totals['regions']:<6} {totals['functions covered']:>5}/{totals['functions']:<5}")


if __name__ == "__main__":
    main()
