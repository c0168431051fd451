#!/usr/bin/env python3
"""Compiles overlay captures into the overlay cache: runs psx-overlay-compile from this folder.

Every argument is handed on unchanged (see psx-overlay-compile for them) except --recompiler PATH, which names
the compiler to run instead of the one beside this script. Without --include or --runtime-include the runtime
headers of this folder's include/ are used. The compiler replaces this process, so its output lines and exit
code are the run's.
"""
import os
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    tool = os.path.join(here, "psx-overlay-compile")
    rest = []
    argv = sys.argv[1:]
    i = 0
    while i < len(argv):
        if argv[i] == "--recompiler" and i + 1 < len(argv):
            tool = argv[i + 1]
            i += 2
            continue
        rest.append(argv[i])
        i += 1
    args = [tool] + rest
    if "--include" not in rest and "--runtime-include" not in rest:
        args += ["--include", os.path.join(here, "include")]
    os.execv(tool, args)


if __name__ == "__main__":
    main()
