#!/usr/bin/env python3
"""Builds the disc image fixtures of the disc tests into a folder of the build tree.

Usage: make_disc_fixtures.py <shared-dir> <output-dir>

Independent producers make the images: chdman (CHD files from cue/bin) and xorriso (ISO9660). This script
only writes cue sheets, audio samples and the raw framing of Mode 1 sectors around an ISO's 2048-byte blocks.
"""
import math
import os
import shutil
import subprocess
import sys

SYNC = bytes([0x00] + [0xFF] * 10 + [0x00])


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def edc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xD8018001 if c & 1 else c >> 1
        table.append(c)
    return table


EDC = edc_table()


def edc(data):
    c = 0
    for b in data:
        c = EDC[(c ^ b) & 0xFF] ^ (c >> 8)
    return c


def mode1_raw_sector(lba, user):
    """A Mode 1 sector: sync, header, user data, EDC; the parity bytes stay zero (nothing here checks them)."""
    a = lba + 150
    head = SYNC + bytes([bcd(a // 4500), bcd((a // 75) % 60), bcd(a % 75), 1])
    body = head + user
    body += edc(body).to_bytes(4, "little")
    return body + bytes(2352 - len(body))


def mode2_form1_raw_sector(lba, user):
    """A Mode 2 Form 1 sector: sync, header, the subheader twice, user data, EDC over subheader and data."""
    a = lba + 150
    head = SYNC + bytes([bcd(a // 4500), bcd((a // 75) % 60), bcd(a % 75), 2])
    sub = bytes([0, 0, 8, 0]) * 2
    body = sub + user
    body += edc(body).to_bytes(4, "little")
    sector = head + body
    return sector + bytes(2352 - len(sector))


def audio_frames(count, seed):
    """Stereo 16-bit little-endian samples: two tones and a little noise, deterministic."""
    out = bytearray()
    state = seed
    for n in range(count * 588):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise = (state >> 16) % 512 - 256
        left = int(9000 * math.sin(n * 2 * math.pi * 440 / 44100)) + noise
        right = int(7000 * math.sin(n * 2 * math.pi * 660 / 44100)) - noise
        out += left.to_bytes(2, "little", signed=True) + right.to_bytes(2, "little", signed=True)
    return bytes(out)


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def createcd(cue, chd, codecs=None, hunk=None):
    tmp = chd + ".tmp"
    args = ["chdman", "createcd", "-f", "-np", "1", "-i", cue, "-o", tmp]
    if codecs:
        args += ["-c", codecs]
    if hunk:
        args += ["-hs", str(hunk)]
    run(args)
    os.replace(tmp, chd)


def write(path, data, mode="wb"):
    with open(path, mode) as f:
        f.write(data)


def main():
    shared, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    src_cue = os.path.join(shared, "fixtures", "discs", "240p", "240pTestSuitePS1.cue")
    src_bin = os.path.join(shared, "fixtures", "discs", "240p", "240pTestSuitePS1.bin")

    # The 240p disc under each codec choice, plus a non-default hunk size and an uncompressed file.
    for name, codecs, hunk in [("240p", None, None), ("240p_cdlz", "cdlz", None), ("240p_cdzl", "cdzl", None),
                               ("240p_cdfl", "cdfl", None), ("240p_zlib", "zlib", None),
                               ("240p_lzma", "lzma", None), ("240p_none", "none", None),
                               ("240p_hunk4", "cdlz,cdzl", 4 * 2448)]:
        createcd(src_cue, os.path.join(out, name + ".chd"), codecs, hunk)

    # A three-track disc: the 240p data track, an audio track whose first two seconds are an INDEX 00 area
    # inside its file, and an audio track with a one-second PREGAP that no file stores.
    multi = os.path.join(out, "multi")
    os.makedirs(multi, exist_ok=True)
    shutil.copyfile(src_bin, os.path.join(multi, "multi (Track 1).bin"))
    write(os.path.join(multi, "multi (Track 2).bin"), audio_frames(273, 7))
    write(os.path.join(multi, "multi (Track 3).bin"), audio_frames(101, 11))
    write(os.path.join(multi, "multi.cue"),
          'FILE "multi (Track 1).bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n'
          'FILE "multi (Track 2).bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n'
          'FILE "multi (Track 3).bin" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:00:00\n', "w")
    for codecs in [None, "cdzl", "cdfl"]:
        createcd(os.path.join(multi, "multi.cue"),
                 os.path.join(out, "multi%s.chd" % ("" if codecs is None else "_" + codecs)), codecs)

    # An ISO9660 volume from xorriso: SYSTEM.CNF naming a serial-shaped boot file, one subdirectory level and
    # a second level below it.
    tree = os.path.join(out, "isotree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "DATA", "SUB"))
    write(os.path.join(tree, "SYSTEM.CNF"), b"BOOT = cdrom:\\SLUS_048.17;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n")
    write(os.path.join(tree, "SLUS_048.17"), bytes(range(256)) * 40)
    write(os.path.join(tree, "DATA", "FILE.BIN"), b"file in data\n" * 300)
    write(os.path.join(tree, "DATA", "SUB", "DEEP.BIN"), b"deep\n")
    iso = os.path.join(out, "game.iso")
    run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "MY GAME", "-o", iso + ".tmp", tree])
    os.replace(iso + ".tmp", iso)

    # The same volume as Mode 1 raw sectors, and cue sheets over both forms for chdman.
    with open(iso, "rb") as f:
        blocks = f.read()
    raw = bytearray()
    for lba in range(len(blocks) // 2048):
        raw += mode1_raw_sector(lba, blocks[lba * 2048:(lba + 1) * 2048])
    write(os.path.join(out, "game_mode1.bin"), bytes(raw))
    write(os.path.join(out, "game_mode1.cue"), 'FILE "game_mode1.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n', "w")
    write(os.path.join(out, "game_iso.cue"), 'FILE "game.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n', "w")
    # And as Mode 2 Form 1 raw sectors, the way PlayStation discs store their data track.
    raw = bytearray()
    for lba in range(len(blocks) // 2048):
        raw += mode2_form1_raw_sector(lba, blocks[lba * 2048:(lba + 1) * 2048])
    write(os.path.join(out, "game_mode2.bin"), bytes(raw))
    write(os.path.join(out, "game_mode2.cue"), 'FILE "game_mode2.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n', "w")
    createcd(os.path.join(out, "game_mode1.cue"), os.path.join(out, "game_mode1.chd"))
    createcd(os.path.join(out, "game_iso.cue"), os.path.join(out, "game_iso.chd"))

    write(os.path.join(out, "stamp"), "ok\n", "w")


if __name__ == "__main__":
    main()
