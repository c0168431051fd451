/* The demo's model, made at build time by make_model.py: a torus's vertices and unit normals, its quads with
   a base colour each (0x00BBGGRR, as the GPU takes it), and the sine table of the demo's angles. */
#ifndef ZORVANE_DEMO_MODEL_H
#define ZORVANE_DEMO_MODEL_H

enum { kModelVertices = 288, kModelFaces = 288, kAngleTurn = 4096 };

struct ModelVertex {
    short x, y, z, pad;
};
/* A quad: its corners in the GPU's order (two triangles, corners 0-1-2 and 1-2-3). */
struct ModelFace {
    unsigned short v[4];
    unsigned int colour;
};

extern const struct ModelVertex demo_model_vertices[kModelVertices];
extern const struct ModelVertex demo_model_normals[kModelVertices];
extern const struct ModelFace demo_model_faces[kModelFaces];
/* sin(2 pi k / 4096) in 4.12 fixed point. */
extern const short demo_sine[kAngleTurn];

#endif
