#!/usr/bin/env python3
"""Builds the ISO9660 images of the CD-ROM file system tests with xorriso (plain ISO9660: no Rock Ridge, so
that a directory sector holds as many records as the tests count on), into a folder of the build tree.

Usage: make_cd_fs_images.py <output-dir> <boot-program.exe>

tree.iso   directories nested eight deep (D1..D8, a file in D2, D7 and D8), a directory of 50 files (MANY),
           directories with names of odd and even length (ODD, EVEN) and a file of 5000 bytes (SIZE.BIN)
dirs.iso   60 directories DIR00..DIR59 in the root, each holding X.TXT
psxexe.iso only PSX.EXE (the given program), no SYSTEM.CNF
Every file holds its own path and a line feed, repeated to its size (SIZE.BIN: 5000 bytes, the others one line).
"""
import os
import shutil
import subprocess
import sys


def content(path, size=None):
    line = (path + "\n").encode()
    if size is None:
        return line
    return (line * (size // len(line) + 1))[:size]


def put(root, path, size=None):
    full = os.path.join(root, *path.split("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(content(path, size))


def make(out, name, fill):
    tree = os.path.join(out, name + ".tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    fill(tree)
    iso = os.path.join(out, name + ".iso")
    subprocess.run(["xorriso", "-rockridge", "off", "-as", "mkisofs", "-quiet", "-D", "-V", name.upper(), "-o", iso + ".tmp", tree],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(iso + ".tmp", iso)
    shutil.rmtree(tree)


def tree(root):
    deep = "D1/D2/D3/D4/D5/D6/D7"
    put(root, "D1/D2/F2.TXT")
    put(root, deep + "/F7.TXT")
    put(root, deep + "/D8/F8.TXT")
    for i in range(50):
        put(root, "MANY/N%02d.TXT" % i)
    put(root, "ODD/O.TXT")
    put(root, "EVEN/E.TXT")
    put(root, "SIZE.BIN", 5000)


def dirs(root):
    for i in range(60):
        put(root, "DIR%02d/X.TXT" % i)


def main():
    out, program = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    make(out, "tree", tree)
    make(out, "dirs", dirs)
    make(out, "psxexe", lambda root: shutil.copyfile(program, os.path.join(root, "PSX.EXE")))
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
