#!/usr/bin/env python3
"""Makes the demo disc: an ISO9660 image holding SYSTEM.CNF and DEMO.EXE, made by xorriso, and its cue sheet
(one MODE1/2048 track). Every date in the image is the fixed SOURCE_DATE_EPOCH below, and the files are laid
in the same order, so every build makes the same bytes.

usage: make_disc.py OUT_DIR DEMO_EXE SYSTEM_CNF
"""
import os
import shutil
import subprocess
import sys

EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC


def main():
    out, exe, cnf = sys.argv[1:4]
    tree = os.path.join(out, "disc")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    shutil.copyfile(cnf, os.path.join(tree, "SYSTEM.CNF"))
    shutil.copyfile(exe, os.path.join(tree, "DEMO.EXE"))
    for name in ("SYSTEM.CNF", "DEMO.EXE", ""):
        os.utime(os.path.join(tree, name), (EPOCH, EPOCH))
    iso = os.path.join(out, "demo.iso")
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH))
    made = subprocess.run(["xorriso", "-rockridge", "off", "-as", "mkisofs", "-quiet", "-V", "ZORVANE_DEMO",
                           "-o", iso + ".tmp", tree], env=env, capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit("xorriso failed:\n" + made.stdout + made.stderr)
    os.replace(iso + ".tmp", iso)
    shutil.rmtree(tree)
    cue = os.path.join(out, "demo.cue")
    with open(cue + ".tmp", "w") as f:
        f.write('FILE "demo.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n')
    os.replace(cue + ".tmp", cue)


if __name__ == "__main__":
    main()
