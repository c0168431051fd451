#!/usr/bin/env python3
"""Describes the demo program as the game the port carries, from the program's ELF: the generator's entries file
(every function of the program's text, and where the text ends), the demo's game.toml, and demo_routines.h, the
addresses of the routines and instruction sites that the game.toml's hook lists name, for code of the build that
hooks them. Every output is replaced only when its content changes, through a temporary file beside it.

usage: make_game.py ELF EXE CUE ENTRIES_OUT GAME_TOML_OUT ROUTINES_H_OUT
"""
import os
import struct
import sys

GAME_ID = "zorvane-demo"
# The routines a plug-in may hook at their entry: the frame's drawing, and the card routines of the saves list.
ENTRY_HOOKS = ("draw_scene", "list_saves", "card_state", "play_chime", "k_wait_event")
# What the demo's title plug-in (mods/title/demo_plugin.cpp) also needs: routines it calls and data it reads.
CALLED = ("send_list", "draw_sync")
DATA = ("demo_offset",)


def sections(elf):
    """(name, address, size) of every section of a little-endian ELF32 file."""
    shoff, = struct.unpack_from("<I", elf, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x2E)
    rows = [struct.unpack_from("<IIIIII", elf, shoff + i * shentsize) for i in range(shnum)]
    names_at = rows[shstrndx][4]
    out = []
    for name, _type, _flags, addr, offset, size in rows:
        end = elf.index(b"\0", names_at + name)
        out.append((elf[names_at + name:end].decode(), addr, offset, size))
    return out


def symbols(elf, secs):
    """{name: address} of the function symbols and plain labels of the ELF's symbol table (the start-up code's
    labels are routines too)."""
    symtab = next(s for s in secs if s[0] == ".symtab")
    strtab = next(s for s in secs if s[0] == ".strtab")
    out = {}
    for at in range(symtab[2], symtab[2] + symtab[3], 16):
        name, value, _size, info, _other, _shndx = struct.unpack_from("<IIIBBH", elf, at)
        if info & 0xF not in (0, 1, 2):  # STT_NOTYPE, STT_OBJECT, STT_FUNC
            continue
        end = elf.index(b"\0", strtab[2] + name)
        label = elf[strtab[2] + name:end].decode()
        if label and not label.startswith((".", "$")):
            out[label] = value
    return out


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    elf_path, exe, cue, entries_out, toml_out, header_out = sys.argv[1:7]
    with open(elf_path, "rb") as f:
        elf = f.read()
    secs = sections(elf)
    text = next(s for s in secs if s[0] == ".text")
    text_lo, text_hi = text[1], text[1] + text[3]
    named = symbols(elf, secs)
    funcs = {n: a for n, a in named.items() if text_lo <= a < text_hi and a % 4 == 0}
    words = elf[text[2]:text[2] + text[3]]

    def word(address):
        return struct.unpack_from("<I", words, address - text_lo)[0]

    with open(exe, "rb") as f:
        header = f.read(0x38)
    entry_pc, = struct.unpack_from("<I", header, 0x10)

# The first command word the frame's drawing stores to GP0, its drawing mode (SW to 0x1F801810 off the register
# holding 0x1F800000): a hook there sees the word in its register before the store.
    draw = funcs["draw_scene"]
    ends = sorted(a for a in funcs.values() if a > draw) + [text_hi]
    store = next(a for a in range(draw, ends[0], 4) if word(a) >> 26 == 0x2B and word(a) & 0xFFFF == 0x1810)
    sites = {"DEMO_SITE_FRAME_STORE": store}

    lines = ["# The demo program's routines for the generator: every function of its text, and where the text ends.",
             "# Written by demo/make_game.py from the program's ELF."]
    lines += ["function 0x%08X  # %s" % (a, n) for n, a in sorted(funcs.items(), key=lambda x: x[1])]
    lines.append("end 0x%08X" % text_hi)
    write_if_changed(entries_out, "\n".join(lines) + "\n")

    hooks = [funcs[n] for n in ENTRY_HOOKS]
    build_demo = os.path.dirname(os.path.abspath(toml_out))
    toml = [
        "# The demo disc as the game this port carries. Written by demo/make_game.py from the demo program; the",
        "# build rewrites it. Paths are absolute: the file lives in the build tree.",
        "# The demo's model goes through the geometry coprocessor (a 16:9 or 21:9 projection squeezes it, showing",
        "# more of the world); its polygons and title are drawn in screen coordinates. It culls nothing against the",
        "# screen's edges, so it has no widescreen or cull sites; no [netplay] requirements, no [data_shards] and no",
        "# vertical-sync query routine.",
        "",
        "[game]",
        'name = "Zorvane Demo"',
        'id = "%s"' % GAME_ID,
        'exe = "%s"' % os.path.abspath(exe),
        'entry_pc = "0x%08X"' % entry_pc,
        'load_address = "0x%08X"' % text_lo,
        "# The program's text (code); its data follows it in the executable.",
        'text_size = "0x%X"' % (text_hi - text_lo),
        'discs = ["%s"]' % os.path.abspath(cue),
        "# What the disc's early metadata holds (its volume name), checked when the disc is chosen.",
        'disc_serials = ["ZORVANE_DEMO"]',
        "",
        "[recompiler]",
        'seeds = "%s"' % os.path.abspath(entries_out),
        'out_dir = "%s"' % build_demo,
        'out_stem = "demo"',
        "# Routines whose native entry runs the plug-ins' function-entry hooks, and instructions whose native code",
        "# runs the plug-ins' instruction hooks (" + ", ".join(ENTRY_HOOKS) + "; draw_scene's first GP0 store).",
        "mod_function_entry_funcs = [%s]" % ", ".join('"0x%08X"' % a for a in hooks),
        "mod_instruction_sites = [%s]" % ", ".join('"0x%08X"' % a for a in sites.values()),
        "",
        "[widescreen]",
        "# Every frame is a game frame (none falls back to native 4:3), so a wide display aspect and the in-between",
        "# pictures of render passes apply to all of them.",
        "full_2d = true",
        "# A wide aspect squeezes the projection: the demo draws one 4:3 frame and nothing beside it, so native-wide",
        "# rendering would only reveal columns it never draws (and stretch whatever lies in the frame into them).",
        "native_wide = false",
        "",
        "[localization]",
        "# The demo's text is English and it has no translation tables.",
        'language = "en"',
        "",
    ]
    write_if_changed(toml_out, "\n".join(toml))

    h = ["// The demo program's routines and hook sites, as its game.toml names them. Written by demo/make_game.py",
         "// from the demo's ELF; the build rewrites it.",
         "#pragma once", "",
         '#define DEMO_GAME_ID "%s"' % GAME_ID,
         "#define DEMO_ENTRY_PC 0x%08Xu" % entry_pc,
         "#define DEMO_TEXT_START 0x%08Xu" % text_lo,
         "#define DEMO_TEXT_END 0x%08Xu" % text_hi]
    h += ["#define DEMO_FN_%s 0x%08Xu" % (n.upper(), funcs[n]) for n in ENTRY_HOOKS + CALLED + ("main",)]
    h += ["#define DEMO_DATA_%s 0x%08Xu" % (n.upper(), named[n]) for n in DATA]
    h += ["#define %s 0x%08Xu  // %08X" % (n, a, word(a)) for n, a in sites.items()]
    h += ["#define %s_WORD 0x%08Xu" % (n, word(a)) for n, a in sites.items()]
    write_if_changed(header_out, "\n".join(h) + "\n")


if __name__ == "__main__":
    main()
