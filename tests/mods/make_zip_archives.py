#!/usr/bin/env python3
"""Package archives for the installer tests, made from a package folder.

    make_zip_archives.py SOURCE OUT [--ordinary]

SOURCE is a package folder with manifest.toml at its root; the other archives carry a small manifest of the
same id and version. OUT receives python.zip (the whole folder, written
by zipfile with deflated entries), backslash-name.zip and entries-4096.zip (unusual but sound), and, unless
--ordinary is given, one hostile archive per refusal the installer must make, named for the case. Hostile
archives are written by zipfile and then patched where a field must lie; two come from Info-ZIP zip (an
encrypted entry, a bzip2 entry). The deflate bomb is a hand-made raw stream.
"""
import os
import struct
import subprocess
import sys
import zipfile
import zlib

SOURCE, OUT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(OUT, exist_ok=True)
# The hostile archives carry a manifest of their own that names no payload files.
MANIFEST = (b'format_version = 9\nid = "demo.widescreen"\nversion = "1.4.0-rc.2"\nname = "Demo"\n\n'
            b'[[target]]\ngame_id = "SLUS-00001"\n\n[[feature]]\nid = "view"\nname = "View"\n')
LIMIT = 1 << 28


def archive(name, entries, method=zipfile.ZIP_DEFLATED):
    """entries: (name, bytes) in order; returns the archive's bytes and writes OUT/name."""
    path = os.path.join(OUT, name)
    with zipfile.ZipFile(path, "w", method) as z:
        for entry_name, data in entries:
            z.writestr(zipfile.ZipInfo(entry_name), data, compress_type=method)
    return open(path, "rb").read()


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def central_records(data):
    end = data.rfind(b"PK\x05\x06")
    count, _, offset = struct.unpack_from("<HII", data, end + 10)
    at = offset
    for _ in range(count):
        n, m, k = struct.unpack_from("<HHH", data, at + 28)
        yield at, data[at + 46:at + 46 + n]
        at += 46 + n + m + k


# Field offsets inside a central directory record.
FIELDS = {"flags": (8, "<H"), "method": (10, "<H"), "crc": (16, "<I"), "compressed": (20, "<I"),
          "uncompressed": (24, "<I"), "local": (42, "<I")}


def patch(name, data, entry, **values):
    """Rewrites fields of one entry's central directory record."""
    data = bytearray(data)
    for at, stored in central_records(bytes(data)):
        if stored == entry.encode():
            for field, value in values.items():
                offset, fmt = FIELDS[field]
                struct.pack_into(fmt, data, at + offset, value)
            save(name, bytes(data))
            return
    raise SystemExit(f"{name}: no entry {entry}")


def field(data, entry, field_name):
    for at, stored in central_records(data):
        if stored == entry.encode():
            offset, fmt = FIELDS[field_name]
            return struct.unpack_from(fmt, data, at + offset)[0]
    raise SystemExit(f"no entry {entry}")


def deflate_bomb(total):
    """A fixed-code block: one zero literal, then length-258 matches at distance 1 until about `total`
    bytes, then the end of the block. 13 bits per match, written as text of bits in sending order."""
    matches = (total - 1) // 258
    bits = "1" + "10" + "00110000" + ("11000101" + "00000") * matches + "0000000"
    bits += "0" * (-len(bits) % 8)
    return int(bits[::-1], 2).to_bytes(len(bits) // 8, "little")


# The ordinary archive: every file and folder of the package.
with zipfile.ZipFile(os.path.join(OUT, "python.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in sorted(os.walk(SOURCE)):
        dirs.sort()
        relative = os.path.relpath(folder, SOURCE)
        if relative != ".":
            z.write(folder, relative + "/")
        for f in sorted(files):
            z.write(os.path.join(folder, f), os.path.normpath(os.path.join(relative, f)))

archive("backslash-name.zip", [("manifest.toml", MANIFEST), ("data\\a.bin", b"A")])
archive("entries-4096.zip", [("manifest.toml", MANIFEST)] + [(f"many/{i:04d}", b"") for i in range(4095)])
if sys.argv[3:] == ["--ordinary"]:
    sys.exit(0)

payload = bytes(range(256)) * 40 + b"text " * 300

# Framing.
save("tiny.zip", b"PK\x05\x06" + bytes(17))
save("far-end.zip", archive("far-end.zip", [("manifest.toml", MANIFEST)]) + bytes(65536))
archive("entries-4097.zip", [("manifest.toml", MANIFEST)] + [(f"many/{i:04d}", b"") for i in range(4096)])

# Entries.
for tag, entry_name in [("dotdot", "../x"), ("rooted", "/x"), ("drive", "C:x"), ("climb", "a/../../x"),
                        ("backslash", "data\\..\\..\\x")]:
    archive(f"name-{tag}.zip", [("manifest.toml", MANIFEST), (entry_name, b"x")])
with_nul = archive("name-nul.zip", [("manifest.toml", MANIFEST), ("a\x01b", b"x")])
save("name-nul.zip", with_nul.replace(b"a\x01b", b"a\x00b"))
subprocess.run(["zip", "-q", "-P", "secret", os.path.join(OUT, "encrypted.zip"), "manifest.toml"], cwd=SOURCE, check=True)
subprocess.run(["zip", "-q", "-Z", "bzip2", os.path.join(OUT, "bzip2.zip"), "manifest.toml"], cwd=SOURCE, check=True)

# Sizes.
sized = archive("sized.zip", [("manifest.toml", MANIFEST), ("big.bin", b"")], zipfile.ZIP_STORED)
patch("size-limit.zip", sized, "big.bin", uncompressed=LIMIT - len(MANIFEST))
patch("size-over.zip", sized, "big.bin", uncompressed=LIMIT - len(MANIFEST) + 1)
stored = archive("stored.zip", [("manifest.toml", MANIFEST), ("data.bin", payload)], zipfile.ZIP_STORED)
patch("stored-mismatch.zip", stored, "data.bin", uncompressed=len(payload) + 1)
deflated = archive("deflated.zip", [("manifest.toml", MANIFEST), ("data.bin", payload)])
patch("deflate-short.zip", deflated, "data.bin", uncompressed=len(payload) + 1)
patch("deflate-long.zip", deflated, "data.bin", uncompressed=len(payload) - 1)
bomb = deflate_bomb(1 << 30)
bombed = archive("bomb.zip", [("manifest.toml", MANIFEST), ("bomb.bin", bomb)], zipfile.ZIP_STORED)
patch("bomb.zip", bombed, "bomb.bin", method=8, uncompressed=1024, crc=zlib.crc32(bytes(1024)))

# Damage.
patch("bad-crc.zip", deflated, "data.bin", crc=field(deflated, "data.bin", "crc") ^ 1)
patch("local-past-end.zip", deflated, "data.bin", local=len(deflated) - 29)
patch("payload-past-end.zip", deflated, "data.bin", compressed=len(deflated))

# Contents.
archive("manifest-in-folder.zip", [("pkg/manifest.toml", MANIFEST)])
archive("manifest-invalid.zip", [("manifest.toml", MANIFEST.replace(b"format_version = 9", b"format_version = 10"))])
version = MANIFEST.split(b'version = "', 1)[1].split(b'"', 1)[0]
archive("version-folder.zip", [("manifest.toml", MANIFEST.replace(b'version = "' + version + b'"', b'version = "1.0.0-a/b"', 1))])
# A last line of 60,000 dotted key parts: each part is a level of the parser's recursion.
archive("manifest-deep-key.zip", [("manifest.toml", MANIFEST + b"k" + b".k" * 59999 + b" = 1\n")])
# A file and then a folder of the same name: the second entry's parent cannot be made.
archive("parent-file.zip", [("manifest.toml", MANIFEST), ("a", b"x"), ("a/b", b"y")])
