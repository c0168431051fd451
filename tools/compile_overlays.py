#!/usr/bin/env python3
"""Compiles overlay captures into the overlay cache: runs psx-overlay-compile from this folder.

Every argument is handed on unchanged (see psx-overlay-compile for them); without --include the runtime
headers of this folder's include/ are used. The compiler replaces this process, so its output lines and exit
code are the run's.
"""
import os
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    tool = os.path.join(here, "psx-overlay-compile")
    args = [tool] + sys.argv[1:]
    if "--include" not in args:
        args += ["--include", os.path.join(here, "include")]
    os.execv(tool, args)


if __name__ == "__main__":
    main()
