#!/usr/bin/env python3
"""Counts the mutable variables product headers share through `extern`.

Reads every .h/.hpp outside tests/, bench/, generated/ and build/ and counts the lines that begin with `extern` and
declare a variable: not `extern "C"`, not a function (a '(' only as a pointer to a function), not a constant
(`const`/`constexpr` without a '*', or a `* const` pointer; a pointer to const data is mutable). Prints the total
and how many of those lines name an `s_` variable; -v also lists the count per header.

usage: scripts/count-externs.py [ROOT] [-v]
"""
import os
import re
import sys

args = [a for a in sys.argv[1:] if a != "-v"]
root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
skip = {"tests", "bench", "generated", "build", ".git"}
total = s_named = 0
per_file = {}
for dirpath, dirs, files in os.walk(root):
    rel = os.path.relpath(dirpath, root)
    if rel.split(os.sep)[0] in skip:
        dirs[:] = []
        continue
    dirs.sort()
    for name in sorted(files):
        if not name.endswith((".h", ".hpp")):
            continue
        path = os.path.join(dirpath, name)
        with open(path, errors="replace") as f:
            for line in f:
                s = line.split("//")[0].strip()
                if not re.match(r"extern\s", s) or s.startswith('extern "C"'):
                    continue
                body = s[len("extern"):].strip()
                if "(" in body and "(*" not in body.replace(" ", ""):
                    continue  # a function
                if re.match(r"(constexpr|const)\b", body) and "*" not in body:
                    continue  # a constant
                if re.search(r"\*\s*const\b", body):
                    continue  # a constant pointer
                total += 1
                key = os.path.relpath(path, root)
                per_file[key] = per_file.get(key, 0) + 1
                if re.search(r"\bs_\w", body):
                    s_named += 1
if "-v" in sys.argv:
    for key, count in sorted(per_file.items(), key=lambda kv: (-kv[1], kv[0])):
        print("%4d %s" % (count, key))
print("mutable extern lines: %d, naming s_ variables: %d" % (total, s_named))
