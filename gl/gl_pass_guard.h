// The render pass layer as the drawing code sees it: its guard of VRAM writes and its clip.
#pragma once

#include "gl/gl_coherence.h"
#include "gl/gl_pass.h"

namespace glr {

// ---- gl_pass.cpp: render passes -----------------------------------------------------------------------------------
// Deletes the pass layer's backups, journal and generation textures and frees the CPU journal (shutdown).
void pass_layer_free_all();
// The context is gone: forgets the pass layer's object names.
void pass_context_lost();
// While a transaction is open, drawing stops at its rectangle: narrows the inclusive area (x1, y1)..(x2, y2).
void pass_clip_area(int* x1, int* y1, int* x2, int* y2);
// The same for the rows of a widescreen surface (its band of the transaction's rows is what is put back).
void pass_clip_rows(int* y1, int* y2);

// The render pass's guard of VRAM writes ("fill", "copy", "poke", "upload"): true refuses the write; outside a
// transaction every write goes through.
inline bool vram_write_refused(const char* kind, int x, int y, int w, int h) {
    return (coherence().pass_active & 1) && pass_refuse_write(kind, x, y, w, h);
}

}  // namespace glr
