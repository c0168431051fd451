#!/usr/bin/env python3
"""Writes the demo's mod package: a zip archive holding its manifest and two files, for the demo disc (targeted
by the fingerprint of its image, whatever the game id) and its title plug-in, which is compiled into the
program and named by the package's one feature. The files are what the plug-in appends to the disc: four Mode 2
sectors (extent.bin, 2336 bytes each, subheader twice) and one second of CD audio (track.bin, 75 sectors of
2352 bytes: a 440 Hz tone in 16-bit stereo); the plug-in's media preparer hands them over as verified
resources.

Usage: make_mod_package.py DISC_IMAGE VERSION OUT.zip"""
import hashlib
import math
import os
import struct
import sys
import zipfile

MANIFEST = """format_version = 9
id = "zorvane.demo"
version = "{version}"
name = "Zorvane demo: title plug-in"
description = "The demo disc's own plug-in: hooks on its routines, guest calls, banks, passes, a wide picture."
prepare = "zorvane.demo-media"

[[target]]
game_id = "*"
disc_sha256 = "{disc_sha256}"

[[feature]]
id = "title"
name = "Title plug-in"
default_enabled = true

[[plugin]]
feature = "title"
id = "zorvane.demo"

[[option]]
feature = "title"
id = "aspect"
label = "Display aspect"
type = "choice"
default = "16:9"
choice = [
  {{ value = "4:3", label = "4:3" }},
  {{ value = "16:9", label = "16:9" }},
  {{ value = "21:9", label = "21:9" }},
]

[[option]]
feature = "title"
id = "rate"
label = "Presents per second"
type = "choice"
default = "120"
choice = [
  {{ value = "display", label = "The display's refresh" }},
  {{ value = "120", label = "120" }},
]

[[option]]
feature = "title"
id = "extras"
label = "Texture bank, corner view, in-between pictures, stereo pairs"
type = "boolean"
default = "true"

[[resource]]
feature = "title"
id = "extent"
label = "Appended disc sectors"
format = "file"
required = true
size = {extent_size}
sha256 = "{extent_sha256}"

[[resource]]
feature = "title"
id = "track"
label = "CD audio track"
format = "file"
required = true
size = {track_size}
sha256 = "{track_sha256}"
"""


def extent():
    sectors = b""
    for n in range(4):
        subheader = bytes([0, 0, 0x08, 0])  # file 0, channel 0, data
        body = (b"ZORVANE DEMO EXTENT SECTOR %d " % n).ljust(2328, b".")
        sectors += subheader + subheader + body
    return sectors


def track():
    frames = bytearray()
    for i in range(75 * 588):
        v = int(8000 * math.sin(2 * math.pi * 440 * i / 44100))
        frames += struct.pack("<hh", v, v)
    return bytes(frames)


def main():
    image, version, out = sys.argv[1:4]
    disc_sha256 = hashlib.sha256(open(image, "rb").read()).hexdigest()
    files = {"extent.bin": extent(), "track.bin": track()}
    manifest = MANIFEST.format(
        version=version, disc_sha256=disc_sha256,
        extent_size=len(files["extent.bin"]), extent_sha256=hashlib.sha256(files["extent.bin"]).hexdigest(),
        track_size=len(files["track.bin"]), track_sha256=hashlib.sha256(files["track.bin"]).hexdigest())
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    temporary = out + ".tmp"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in [("manifest.toml", manifest.encode())] + sorted(files.items()):
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), data,
                       compress_type=zipfile.ZIP_DEFLATED)
    os.replace(temporary, out)


if __name__ == "__main__":
    main()
