#!/usr/bin/env python3
"""Writes the header that tells the demo's title plug-in where the demo's routines and data are: their addresses
from the program's symbol map and the instruction words the plug-in's instruction hooks expect, read from the
PS-X EXE.

Usage: make_routines.py MAP EXE OUT"""
import os
import struct
import sys

ROUTINES = ("draw_scene", "play_chime", "send_list", "k_wait_event")
DATA = ("demo_offset",)


def main():
    map_path, exe_path, out = sys.argv[1:4]
    symbols = {}
    for line in open(map_path):
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    exe = open(exe_path, "rb").read()
    load = struct.unpack_from("<I", exe, 0x18)[0]

    def word(address):
        at = address - load + 2048
        if at < 2048 or at + 4 > len(exe):
            sys.exit("make_routines.py: 0x%08x is outside %s" % (address, exe_path))
        return struct.unpack_from("<I", exe, at)[0]

    lines = ["/* Made by demo/make_routines.py from the demo program's build: do not edit. */", "#pragma once", ""]
    for name in ROUTINES:
        if name not in symbols:
            sys.exit("make_routines.py: %s has no symbol %s" % (map_path, name))
        address = symbols[name]
        macro = "ZP_DEMO_" + name.upper()
        lines.append("#define %s 0x%08Xu" % (macro, address))
        # The routine's second instruction: where the plug-in's instruction hook sits, and the word it expects.
        lines.append("#define %s_HOOKED_WORD 0x%08Xu" % (macro, word(address + 4)))
    for name in DATA:
        if name not in symbols:
            sys.exit("make_routines.py: %s has no symbol %s" % (map_path, name))
        lines.append("#define ZP_DEMO_%s 0x%08Xu" % (name.upper(), symbols[name]))
    text = "\n".join(lines) + "\n"
    try:
        if open(out).read() == text:
            return
    except OSError:
        pass
    with open(out + ".tmp", "w") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
