#!/usr/bin/env python3
"""Writes the starting inputs of every fuzz target into <seed-dir>/<target>/.

Usage: make_seeds.py <source-root> <seed-dir> <disc-fixture-dir>

Seeds come from the disc fixtures of the disc tests (made here with chdman and xorriso when missing; a
checkout without the shared fixtures gets small disc images made here instead), the
recorded findings in tests/fuzz/regressions, and small inputs written below in each target's input format.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

CUT = 256 * 1024  # the longest input the disc targets are given


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path, limit=None):
    with open(path, "rb") as f:
        return f.read(limit) if limit else f.read()


def disc_seeds(fixtures, seeds):
    for name in ["game.iso", "game_mode1.bin"]:
        write(f"{seeds}/iso_image/{name}", read(f"{fixtures}/{name}", CUT))
    for name in ["game_iso.chd", "game_mode1.chd", "240p.chd", "240p_cdlz.chd", "240p_cdzl.chd", "240p_lzma.chd",
                 "240p_zlib.chd", "240p_hunk4.chd"]:
        path = f"{fixtures}/{name}"
        if os.path.getsize(path) <= CUT:
            write(f"{seeds}/chd_image/{name}", read(path))
    # The cue target's image is "disc.bin" beside the sheet, after the first NUL of the input.
    sheets = {
        "cooked": ("game.iso", 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'),
        "raw": ("game_mode1.bin", 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'),
        "gaps": ("game.iso", 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'
                             '  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:01:00\n    INDEX 01 00:01:10\n'
                             '    POSTGAP 00:00:30\n'),
        "mode2": ("game_mode1.bin", 'REM a comment\nFILE disc.bin binary\nTRACK 1 MODE2/2352\nINDEX 1 0:0:0\n'),
    }
    for name, (image, sheet) in sheets.items():
        write(f"{seeds}/cue_sheet/{name}", sheet.encode() + b"\0" + read(f"{fixtures}/{image}", CUT - 4096))


def own_disc_seeds(seeds):
    """Disc seeds made here, for a checkout without the shared fixtures: a cooked image of 18 sectors whose
    sector 16 holds a primary volume descriptor and sector 17 the set terminator, its raw Mode 1 form, and
    the cue sheets over them."""
    cooked = bytearray(18 * 2048)
    for sector, kind in ((16, 1), (17, 255)):
        at = sector * 2048
        cooked[at:at + 7] = bytes([kind]) + b"CD001" + b"\1"
    pvd = 16 * 2048
    struct.pack_into("<I", cooked, pvd + 80, 18)
    struct.pack_into(">I", cooked, pvd + 84, 18)
    struct.pack_into("<H", cooked, pvd + 128, 2048)
    struct.pack_into(">H", cooked, pvd + 130, 2048)
    raw = bytearray()
    for lba in range(18):
        m, s, f = (lba + 150) // (75 * 60), (lba + 150) // 75 % 60, (lba + 150) % 75
        bcd = lambda v: (v // 10) << 4 | v % 10
        raw += b"\0" + b"\xff" * 10 + b"\0" + bytes([bcd(m), bcd(s), bcd(f), 1])
        raw += cooked[lba * 2048:(lba + 1) * 2048] + bytes(288)
    write(f"{seeds}/iso_image/tiny.iso", bytes(cooked))
    write(f"{seeds}/iso_image/tiny_mode1.bin", bytes(raw))
    sheets = {
        "cooked": (cooked, 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'),
        "raw": (raw, 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'),
        "gaps": (cooked, 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'
                         '  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:01:00\n    INDEX 01 00:01:10\n'),
    }
    for name, (image, sheet) in sheets.items():
        write(f"{seeds}/cue_sheet/{name}", sheet.encode() + b"\0" + bytes(image))
    # The CHD form of the cooked image, when chdman (mame-tools, which setup.sh installs) is there.
    if shutil.which("chdman"):
        with tempfile.TemporaryDirectory() as work:
            write(f"{work}/tiny.iso", bytes(cooked))
            with open(f"{work}/tiny.cue", "w") as f:
                f.write('FILE "tiny.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n')
            made = subprocess.run(["chdman", "createcd", "-c", "none", "-i", f"{work}/tiny.cue",
                                   "-o", f"{work}/tiny.chd"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if made.returncode == 0:
                write(f"{seeds}/chd_image/tiny.chd", read(f"{work}/tiny.chd"))


def exe(pc, addr, payload, sp_base=0x801FFF00, sp_off=0):
    header = bytearray(2048)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIIIIIIII", header, 0x10, pc, 0, addr, len(payload), 0, 0, 0, 0, sp_base)
    struct.pack_into("<I", header, 0x34, sp_off)
    header[0x4C:0x4C + 40] = b"Sony Computer Entertainment Inc. for NA "
    return bytes(header) + payload


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def gpu(*records):
    # (selector, word): selector 0 GP0, 5 GP1, 6 GPUREAD, 7 GPUSTAT and vertical blank.
    return b"".join(bytes([sel]) + struct.pack("<I", w) for sel, w in records)


def dev(*records):
    # (operation, offset, value): see the device_registers target.
    return b"".join(bytes([op]) + struct.pack("<HI", off, v) for op, off, v in records)


def small_seeds(seeds):
    base = ("[game]\nname = 'Seed'\nexe = 'MAIN.EXE'\nload_address = '0x80010000'\nentry_pc = '0x80010100'\n"
            "text_size = '0x20000'\nstack_base = '0x801FFF00'\ndiscs = ['disc.cue']\n\n[recompiler]\nseeds = 's.txt'\n")
    write(f"{seeds}/game_toml/base", base)
    write(f"{seeds}/game_toml/blocks", base +
          "[netplay]\ncontent_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\n"
          "[widescreen]\nsprite_tag_funcs = ['80012000']\nnative_wide = false\n"
          "[widescreen.cull]\nbias_sites = ['0x80012340']\nguard_pixels = 8\n"
          "[[widescreen.cull.keep]]\naddress = '80012344'\nexpected = '10400003'\nresult = 1\n"
          "[draw_distance]\n[[draw_distance.clamp]]\naddress = '80013000'\nexpected = '00000000'\nreg = 2\nmax = 100\n"
          "[runtime]\nfast_boot = true\nlanguage = 'en'\n[video]\nrenderer = 'software'\n"
          "[controller]\nmultitap = false\n")
    write(f"{seeds}/game_toml/program", "[program]\nname = 'P'\nexe = 'x.bin'\nload_address = '1'\ntext_size = '2'\n"
                                        "[recompiler]\nseeds = 's'\n[[recompiler.patch]]\nid = 'a'\naddress = '80010000'\n"
                                        "expected = '0'\nreplacement = '0'\n")
    write(f"{seeds}/settings_toml/video", "[video]\nrenderer = 'vulkan'\nsupersampling = 4\nfov_scale = 1.5\n"
                                          "[audio]\nfrequency = 48000\nspu_hq = true\n"
                                          "[controller]\np1_device = 'keyboard'\np1_mode = 'digital'\ndeadzone = 10\n"
                                          "[hotkeys]\nrewind_pad = 3\n[launcher]\nskip_launcher = true\n"
                                          "[localization]\nlanguage = 'fr'\n[tamblin_timing]\nmode = 'stock'\n")
    write(f"{seeds}/game_options_toml/options",
          "[[option]]\nname = 'volume'\naddr = '800F0000'\nsize = 1\nmax = 3\n"
          "[[option]]\nname = 'mode'\naddr = '0x800F0010'\nsize = 2\ninit_store_pc = '80012345'\nmin = 5\n")
    write(f"{seeds}/bios_profile_toml/profile",
          "[program]\nname = 'P'\nid = 'SCPH'\nrom = 'a.rom'\nexe = 'b.exe'\nload_address = '1'\nentry_pc = '2'\n"
          "text_size = '3'\n[program.image]\nsha256 = 'abc'\nredistributable = true\n"
          "[recompiler]\nseeds = 's'\nout_dir = '/abs/out'\nstrict = false\nout_stem = 'stem'\n"
          "[[recompiler.bios_vectors]]\nram_addr = 'A0'\nindex_reg = 9\ntable_rom_addr = 'BFC10000'\ntable_count = 4\n"
          "[[recompiler.bios_aliases]]\nram_addr = 'B0'\ntarget_key = 'C0'\n"
          "[recompiler.address_model]\nnormalize_mask = '1fffffff'\n")

    code = words(0x3C088001, 0x25080000, 0x03E00008, 0x00000000)
    write(f"{seeds}/psx_exe/small", struct.pack("<I", 0x100) + exe(0x80010000, 0x80010000, code + bytes(2048 - 16)))
    write(f"{seeds}/psx_exe/stack", struct.pack("<I", 0x800) + exe(0x80010008, 0x80010000, bytes(4096), 0x801F0000, 0x100))

    write(f"{seeds}/gpu_words/fill_and_triangle", gpu(
        (5, 0x00000000), (5, 0x03000000), (5, 0x08000001), (0, 0xE1000600), (0, 0xE3000000), (0, 0xE4077FFF),
        (0, 0x02FF0000), (0, 0x00100010), (0, 0x00200020),
        (0, 0x2000FF00), (0, 0x00000000), (0, 0x00400000), (0, 0x00000040),
        (0, 0x30FF0000), (0, 0x00100010), (0, 0x0000FF00), (0, 0x00100080), (0, 0x000000FF), (0, 0x00800010),
        (7, 1), (6, 0)))
    write(f"{seeds}/gpu_words/textured_and_copies", gpu(
        (0, 0xA0000000), (0, 0x00000000), (0, 0x00020002), (0, 0x12345678), (0, 0x9ABCDEF0),
        (0, 0x2C808080), (0, 0x00000000), (0, 0x78000000), (0, 0x00000040), (0, 0x00000010), (0, 0x00400000),
        (0, 0x00001000), (0, 0x00400040), (0, 0x00001010),
        (0, 0x80000000), (0, 0x00000000), (0, 0x00100100), (0, 0x00080008),
        (0, 0xC0000000), (0, 0x00000000), (0, 0x00020002), (6, 0), (6, 0),
        (0, 0x48FFFFFF), (0, 0x00000000), (0, 0x00100010), (0, 0x55555555),
        (0, 0x64808080), (0, 0x00200020), (0, 0x00000000), (0, 0x00100010)))
    dpcr = (6, 0x70, 0x0FFFFFFF)
    write(f"{seeds}/device_registers/dma_and_timers", dev(
        dpcr, (6, 0x74, 0x00FF0000),
        (6, 0x60, 0x00001000), (6, 0x64, 0x00000010), (6, 0x68, 0x11000002),  # ordering-table clear
        (5, 0, 0x00001000), (6, 0x20, 0x00001000), (6, 0x24, 0x00010001), (6, 0x28, 0x01000201),  # GPU block
        (6, 0x40, 0x00002000), (6, 0x44, 0x00000010), (6, 0x48, 0x01000201),  # SPU
        (0, 0x100, 0x1234), (0, 0x104, 0x0058), (0, 0x108, 0x0100),  # root counter 0
        (1, 0xDAA, 0xC000), (1, 0xDA6, 0x0200),  # SPU control and transfer address
        (4, 0, 0x10000), (3, 0x0F4, 1), (3, 0x070, 1), (4, 0, 0x8000)))
    write(f"{seeds}/device_registers/mdec", dev(
        dpcr, (0, 0x824, 0x80000000), (0, 0x820, 0x60000000), (0, 0x820, 0x40000001), (3, 0x824, 1),
        (6, 0x00, 0x00003000), (6, 0x04, 0x00100020), (6, 0x08, 0x01000201), (4, 0, 0x20000)))
    for i in range(7):
        write(f"{seeds}/device_snapshots/section_{i}", bytes([i]))
    for i in (0, 1, 0x80, 0x81):
        write(f"{seeds}/port_snapshots/section_{i:02x}", bytes([i]))

    # Savestates: the machine's own container untouched, edited (operation, section, offset, value) and a
    # container of the caller's making (mode byte 1) with a header and one raw section.
    def edit(op, section, offset, value):
        return bytes([op, section]) + struct.pack("<II", offset, value)
    write(f"{seeds}/savestate/own", b"\0")
    write(f"{seeds}/savestate/edited", b"\0" + edit(1, 0, 16, 0x80010000) + edit(2, 6, 20, 3) + edit(0, 9, 40, 0xFF))
    write(f"{seeds}/savestate/cut", b"\0" + edit(3, 7, 100, 0))
    write(f"{seeds}/savestate/made", b"\1" + struct.pack("<9I", 0x50535842, 9, 0x1234ABCD, 0x80010000, 0x0BEA7895,
                                                           0x0002001E, 18, 1, 0) + struct.pack("<IIQ", 6, 0, 8) + bytes(8))

    write(f"{seeds}/input_ini/default", "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n"
          "up = dpup\ncross = a, b\nl2 = lefttrigger+\nls_up = lefty-\nls_left = leftx\xe2\x88\x92\nselect = back\n\n"
          "[mapping.03000000de280000ff11000001000000]\ncircle = b\nr2 = righttrigger\n")
    write(f"{seeds}/keybinds_ini/players", "[Player1]\ncross     = x, space\ncircle    = c\nup        = up\n"
          "start     = enter\n\n[Player2]\ncross     = Mouse1\nselect    = rshift, mouse x2\n[player5]\nl1 = q\n")
    write(f"{seeds}/keymap_ini/keymap", "[General]\nx = 1\n[KeyMap]\nFullscreen = F11, Alt+Return\nTurbo = Tab\n"
          "Rewind = Shift+Ctrl+R\nSaveStateMenu = (unbound)\nVolumeUp = PLUS\nCaptureMark = none\n")
    write(f"{seeds}/launcher_ini/players", "# settings\nplayer0.kind=2\nplayer0.guid=03000000de280000ff11000001000000\n"
          "player0.deadzone=4000\nplayer0.mode=2\nplayer1.kind=1\nmap.03000000de280000ff11000001000000.cross=a,b\n"
          "renderer=opengl\nsupersampling=4\nfullscreen=1\n")

    # HD textures: a 2 x 2 RGBA PNG behind a budget word; Hashes.ini text; a residency block (PHDR header,
    # then an HDT1 stream with one upload of two fragments).
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes([255, 0, 0, 255, 0, 255, 0, 128]) for _ in range(2))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    write(f"{seeds}/texture_image/png", struct.pack("<I", 1 << 20) + png)
    write(f"{seeds}/hashes_ini/values", "# pack\n[Textures]\n1-2 = first # note \r\n1-2=second\nx-2=y\n1-2-3=y\n")
    stream = struct.pack("<IIQII", 0x31544448, 1, 5, 1, 0) + struct.pack("<QIHHI", 4, 0x1234, 8, 8, 2)
    stream += struct.pack("<6H", 0, 0, 8, 4, 0, 0) + struct.pack("<6H", 0, 4, 8, 4, 0, 4)
    write(f"{seeds}/residency_block/one_upload", struct.pack("<IIII", 0x52444850, 2, 0, 0) + stream)
    write(f"{seeds}/named_texture_name/p4", "texupload-P4-0123456789abcdef-FEDCBA9876543210-64x256-0-0-64x64-P0-15.png")
    write(f"{seeds}/named_texture_name/c16", "texpage-STC16-00000000000000AA-256x256-0-0-256x256")
    write(f"{seeds}/named_texture_config/options", "DumpTexturePages: Yes\nMaxHashCacheEntries: 10000\n"
          "DumpC16Textures: true # c\nAliases:\n  texupload-C16-00000000000000AA-16x16-0-0-16x16: a.png\n"
          "  texupload-C16-00000000000000BB-16x16-0-0-16x16: |\n      a.png\n")


def mod_seeds(root, seeds):
    # The fixture packages; the fuzz target lays out the payloads they name.
    fixtures = f"{root}/tests/fixtures/mods"
    for name in sorted(os.listdir(fixtures)):
        manifest = f"{fixtures}/{name}/manifest.toml"
        if os.path.isfile(manifest):
            write(f"{seeds}/mod_manifest/{name}", read(manifest))
    write(f"{seeds}/mod_state/user_file", read(f"{fixtures}/state/mods/state.toml"))
    write(f"{seeds}/mod_state/written", read(f"{fixtures}/state/expected.toml"))
    # Archives of the full fixture package, stored and deflated; raw streams of each block kind behind the
    # two size bytes of inflate_raw.
    package = f"{fixtures}/full"
    for name, method in [("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED)]:
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", method) as z:
            for folder, dirs, files in sorted(os.walk(package)):
                dirs.sort()
                for f in sorted(files):
                    z.write(os.path.join(folder, f), os.path.relpath(os.path.join(folder, f), package))
        write(f"{seeds}/zip_install/{name}", buffer.getvalue())
    text = read(f"{package}/manifest.toml")
    for name, level, strategy in [("stored", 0, zlib.Z_DEFAULT_STRATEGY), ("fixed", 6, zlib.Z_FIXED),
                                  ("dynamic", 9, zlib.Z_DEFAULT_STRATEGY)]:
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        write(f"{seeds}/inflate_raw/{name}", struct.pack("<H", len(text)) + c.compress(text) + c.flush())


def main():
    root, seeds, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(seeds, ignore_errors=True)
    shared = f"{root}/../shared"
    if os.path.exists(f"{fixtures}/stamp"):
        disc_seeds(fixtures, seeds)
    elif os.path.isdir(f"{shared}/fixtures/discs"):
        subprocess.run([sys.executable, f"{root}/tests/disc/make_disc_fixtures.py", shared, fixtures], check=True)
        disc_seeds(fixtures, seeds)
    else:
        # Without the shared disc fixtures the seeds need nothing outside the checkout.
        own_disc_seeds(seeds)
    small_seeds(seeds)
    mod_seeds(root, seeds)
    regressions = f"{root}/tests/fuzz/regressions"
    for target in sorted(os.listdir(regressions)):
        for name in sorted(os.listdir(f"{regressions}/{target}")):
            write(f"{seeds}/{target}/regression-{name}", read(f"{regressions}/{target}/{name}"))


if __name__ == "__main__":
    main()
