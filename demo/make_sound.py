#!/usr/bin/env python3
"""Writes the demo's sound as C source: a short two-note chime (E5 then A5, each fading out) at 44,100 samples
a second, encoded for the sound unit with our ADPCM encoder and padded to whole 64-byte DMA blocks.

usage: make_sound.py OUT.c
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "tracker"))
import spu_adpcm  # noqa: E402

RATE = 44100


def chime():
    samples = []
    for freq, seconds in ((659.25, 0.18), (880.0, 0.32)):
        n = int(RATE * seconds)
        for i in range(n):
            t = i / RATE
            fade = math.exp(-5.0 * t / seconds)
            samples.append(int(20000 * fade * math.sin(2 * math.pi * freq * t)))
    return samples


def main():
    data = bytearray(spu_adpcm.encode(chime()))
    data += bytes((-len(data)) % 64)  # the upload moves whole 64-byte blocks
    lines = ["/* Made by demo/make_sound.py: the demo's chime as sound-unit ADPCM blocks. */",
             "const unsigned int demo_sound_bytes = %d;" % len(data),
             "const unsigned char demo_sound[%d] __attribute__((aligned(4))) = {" % len(data)]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    out = sys.argv[1]
    with open(out + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
