#!/usr/bin/env python3
"""Writes the game.toml of the widescreen-site guest program (tests/guest/ws_sites.s).

Every site of the program carries a label site_<kind>; this reads the labels' addresses with mipsel nm and the
instruction words there with mipsel objdump, and names each site in the table of its kind with the word it
expects. The switches make the fixture's variants: native-wide or the projection squeeze, and the guard pixels.

usage: ws_sites_toml.py --nm NM --objdump OBJDUMP --elf ELF --output FILE
                        [--native-wide] [--guard-pixels N] [--activation-guard-pixels N]
"""
import argparse
import os
import subprocess
import sys

# Address lists of [widescreen.cull]: label kind -> key.
LISTS = ["bias", "bias_lower", "range", "slti", "slti_lower", "negsub", "vxrange", "depth", "plane_nx",
         "xclip_load", "bltz", "bgez", "branch_keep", "clip_edge_x_load"]


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return table


def text_words(objdump, elf):
    out = subprocess.run([objdump, "-s", "-j", ".text", elf], check=True, capture_output=True, text=True).stdout
    words = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        try:
            address = int(parts[0], 16) & 0xFFFFFFFF
        except ValueError:
            continue
        for i, group in enumerate(parts[1:5]):
            if len(group) != 8:
                break
            try:
                words[address + 4 * i] = int.from_bytes(bytes.fromhex(group), "little")
            except ValueError:
                break
    return words


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", required=True)
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--elf", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--native-wide", action="store_true")
    ap.add_argument("--guard-pixels", type=int, default=0)
    ap.add_argument("--activation-guard-pixels", type=int, default=0)
    a = ap.parse_args()

    sym = symbols(a.nm, a.elf)
    words = text_words(a.objdump, a.elf)

    def site(kind):
        name = "site_" + kind
        if name not in sym:
            sys.exit(f"ws_sites_toml: {a.elf} has no label {name}")
        address = sym[name]
        if address not in words:
            sys.exit(f"ws_sites_toml: no instruction word at {name} (0x{address:08X})")
        return address, words[address]

    def h(v):
        return f'"0x{v:08X}"'

    def record(table, kind, extra=""):
        address, word = site(kind)
        return f"[[{table}]]\naddress = {h(address)}\nexpected = {h(word)}\n{extra}"

    lines = ['[game]', 'name = "Widescreen sites"', 'exe = "WS_SITES.EXE"', 'load_address = "0x80010000"',
             'entry_pc = "0x80010000"', 'text_size = "0x10000"', 'stack_base = "0x801FFF00"', '',
             '[recompiler]', 'seeds = "seeds.txt"', '', '[widescreen]',
             f'native_wide = {"true" if a.native_wide else "false"}', 'full_2d = true', '']
    text = "\n".join(lines)
    for kind in ("sxb_lui", "sxb_addiu", "sxb_ori"):
        text += record("widescreen.signed_x_bound", kind) + "\n"
    text += "[widescreen.cull]\n"
    for kind in LISTS:
        text += f"{kind}_sites = [{h(site(kind)[0])}]\n"
    text += f"guard_pixels = {a.guard_pixels}\nactivation_guard_pixels = {a.activation_guard_pixels}\n"
    text += "auto_screen_x = true\nauto_backdrop = true\n\n"
    text += record("widescreen.cull.masked_reject", "masked_reject", 'reject_mask = "0x4"\n') + "\n"
    text += record("widescreen.cull.keep", "keep", "result = 0\n") + "\n"
    text += record("widescreen.cull.scale", "scale", 'operand = "rs"\nhalf_extent = 160\n') + "\n"
    text += record("widescreen.cull.angle", "angle") + "\n"
    text += ("[widescreen.cull.aspect_cone]\n"
             f"forward_addr = {h(sym['cone_forward'])}\nobject_type_offset = 0\n"
             "object_reg = 5\nx_reg = 4\nz_reg = 6\ny_reg = 7\n"
             'queue_count_addrs = ["0x0", "0x0", "0x0"]\nqueue_capacities = [1, 1, 1]\n'
             'queue_type_masks = ["0x1", "0x2", "0x4"]\n\n')
    text += record("widescreen.cull.aspect_cone.sites", "cone", "queue_guard = false\n") + "\n"
    text += f"[widescreen.backdrop]\nx_sites = [{h(site('backdrop_x')[0])}]\n\n"
    text += record("draw_distance.clamp", "clamp", "reg = 4\nmax = 100\n")

    tmp = a.output + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, a.output)


if __name__ == "__main__":
    main()
