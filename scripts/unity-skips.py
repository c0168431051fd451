#!/usr/bin/env python3
"""Finds the source files that cannot share a unity batch and adds them to cmake/unity-skip.txt.

Files of one folder often keep file-static helpers of the same name (s_state, a test's write_text); in a unity
batch those collide. This builds the tree, reads which batch member each compile error stands in, adds that
member to the skip list, reconfigures and builds again, until no batch fails. Errors outside unity batches end
the run: they are faults of their own.

usage: scripts/unity-skips.py BUILD_DIR [MAX_ROUNDS]
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP_FILE = os.path.join(ROOT, "cmake", "unity-skip.txt")
# The compiler names a batch by its absolute path, or relative to the build folder when the compiler cache
# rewrote the paths below the checkout.
UNITY_LINE = re.compile(r"(\S+/Unity/unity_\d+_cxx\.cxx):(\d+)")
ERROR_LINE = re.compile(r"^(/\S+?):\d+:\d+: error:")


def read_skips():
    if not os.path.exists(SKIP_FILE):
        return []
    with open(SKIP_FILE) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def write_skips(skips):
    header = []
    if os.path.exists(SKIP_FILE):
        with open(SKIP_FILE) as f:
            header = [l.rstrip("\n") for l in f if l.startswith("#")]
    with open(SKIP_FILE + ".tmp", "w") as f:
        for l in header:
            f.write(l + "\n")
        for s in sorted(set(skips)):
            f.write(s + "\n")
    os.replace(SKIP_FILE + ".tmp", SKIP_FILE)


_batches = {}


def batch_member(unity_path, line, build):
    if not os.path.isabs(unity_path):
        unity_path = os.path.join(build, unity_path)
    if unity_path not in _batches:
        with open(unity_path) as f:
            _batches[unity_path] = f.read().splitlines()
    m = re.search(r'#include "([^"]+)"', _batches[unity_path][line - 1])
    return m.group(1) if m else None


def colliders(log, build):
    """Returns (files to skip, failed outputs that were not unity batches)."""
    found, other = set(), []
    blocks = re.split(r"^FAILED: ", log, flags=re.M)[1:]
    for block in blocks:
        target = block.split("\n", 1)[0].strip()
        if "/Unity/unity_" not in target:
            other.append(target)
            continue
        current = None
        for line in block.splitlines():
            m = UNITY_LINE.search(line)
            if m:
                current = batch_member(m.group(1), int(m.group(2)), build)
            e = ERROR_LINE.match(line)
            if e:
                member = e.group(1) if e.group(1).startswith(ROOT) and e.group(1).endswith(".cpp") else current
                if member:
                    found.add(os.path.relpath(member, ROOT))
    return found, other


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    for r in range(rounds):
        subprocess.run(["cmake", build], check=True, stdout=subprocess.DEVNULL)
        p = subprocess.run(["ninja", "-C", build, "-k", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
        if p.returncode == 0:
            print("unity-skips: the build passes")
            return 0
        _batches.clear()  # the next round's batches are made anew
        found, other = colliders(p.stdout, os.path.abspath(build))
        if other:
            print("unity-skips: failures outside unity batches: " + " ".join(other))
        new = found - set(read_skips())
        if not new:
            print("unity-skips: no new file to skip; see the build's own errors")
            sys.stdout.write(p.stdout[-20000:])
            return 1
        print("unity-skips: round %d skips %s" % (r + 1, " ".join(sorted(new))))
        write_skips(read_skips() + sorted(new))
    return 1


if __name__ == "__main__":
    sys.exit(main())
