#!/usr/bin/env python3
"""Writes the demo's model as C source: a torus of RINGS x SIDES vertices (whole numbers, the model's own units),
its unit normals in 4.12 fixed point, its quads (a grid cell each, in the GPU's corner order, wound so that a
face turned to the camera has a negative screen cross product of its first three corners) with a base colour each, and
the sine table of the demo's angles (4096 to a turn, 4.12 fixed point). Every build writes the same text.

usage: make_model.py MODEL_H OUT.c (the header the source includes by its path)
"""
import math
import os
import sys

RINGS, SIDES = 24, 12
MAJOR, MINOR = 120.0, 48.0
ONE = 4096


def torus():
    verts, norms = [], []
    for i in range(RINGS):
        u = 2 * math.pi * i / RINGS
        for j in range(SIDES):
            v = 2 * math.pi * j / SIDES
            n = (math.cos(u) * math.cos(v), math.sin(v), math.sin(u) * math.cos(v))
            c = (MAJOR * math.cos(u), 0.0, MAJOR * math.sin(u))
            verts.append(tuple(int(round(c[k] + MINOR * n[k])) for k in range(3)))
            norms.append(tuple(int(round(ONE * n[k])) for k in range(3)))
    faces = []
    for i in range(RINGS):
        for j in range(SIDES):
            a = i * SIDES + j
            b = ((i + 1) % RINGS) * SIDES + j
            c = ((i + 1) % RINGS) * SIDES + (j + 1) % SIDES
            d = i * SIDES + (j + 1) % SIDES
            # Gold and copper bands, every channel but red kept low: the model is never white or cyan.
            colour = (0xF0, 0xA8, 0x30) if (i // 2) % 2 == 0 else (0xE0, 0x60, 0x28)
            p0, p1, p2, p3 = oriented(verts, norms, (a, b, c, d))
            # The GPU's quad takes its corners as two triangles, (0, 1, 2) and (1, 2, 3): the cell's fourth
            # corner goes third.
            faces.append((p0, p1, p3, p2, colour))
    return verts, norms, faces


def oriented(verts, norms, cell):
    """The cell's corners in the order around it whose edge cross product points along the outward normal."""
    p = [verts[k] for k in cell[:3]]
    e1 = [p[1][k] - p[0][k] for k in range(3)]
    e2 = [p[2][k] - p[0][k] for k in range(3)]
    cross = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
    n = [sum(norms[k][a] for k in cell) for a in range(3)]
    return cell if sum(cross[a] * n[a] for a in range(3)) > 0 else cell[::-1]


def main():
    verts, norms, faces = torus()
    assert len(verts) % 3 == 0  # projected three at a time
    out = ["/* Made by demo/make_model.py: the demo's torus and the sine table of its angles. */",
           "#include \"%s\"" % os.path.abspath(sys.argv[1]), "",
           "const struct ModelVertex demo_model_vertices[%d] = {" % len(verts)]
    out += ["    {%d, %d, %d, 0}," % v for v in verts]
    out += ["};", "const struct ModelVertex demo_model_normals[%d] = {" % len(norms)]
    out += ["    {%d, %d, %d, 0}," % n for n in norms]
    out += ["};", "const struct ModelFace demo_model_faces[%d] = {" % len(faces)]
    out += ["    {{%d, %d, %d, %d}, 0x%02X%02X%02Xu}," % (a, b, c, d, col[2], col[1], col[0])
            for a, b, c, d, col in faces]
    out += ["};", "const short demo_sine[4096] = {"]
    sines = [int(round(ONE * math.sin(2 * math.pi * k / 4096))) for k in range(4096)]
    out += ["    " + ", ".join(str(s) for s in sines[k:k + 16]) + "," for k in range(0, 4096, 16)]
    out += ["};", ""]
    text = "\n".join(out)
    path = sys.argv[2]
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
