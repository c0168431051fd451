// Program variants made for one batch's kinds of primitive or one present setting.
#pragma once

#include <cstdint>

namespace glr {

// ---- gl_tex_kinds.cpp: textured programs holding only a batch's kinds of primitive --------------------------------
constexpr uint32_t kTexKindExact = 1, kTexKindHd = 2, kTexKindNearest = 4, kTexKindSmooth = 8, kTexKindSupersample = 16,
                   kTexKindBilinear = 32, kTexKindAniso = 64, kTexKindDepth4 = 128, kTexKindDepth8 = 256,
                   kTexKindDepth15 = 512, kTexKindDither = 1024, kTexKindPerspective = 2048, kTexKindRaw = 4096,
                   kTexKindWindow = 8192, kTexKindBloom = 16384, kTexKindAll = 32767;
struct TexVertex;
uint32_t tex_kinds_of(const TexVertex* verts, int n);
// Makes the program for `kinds` current (the full one when it is every kind or a variant cannot be had) with the
// full program's state; until tex_program_end the per-draw locations (pass, blend class, mask, bloom class,
// depth bias) are the current program's.
void tex_program_begin(uint32_t kinds);
void tex_program_end();
// The context is gone and its programs with it (the present programs' too).
void tex_kinds_forget();

// The untextured program for a batch of `n` vertices: without the exact walk, dithering or perspective colours
// when no primitive of it needs them, and without bloom marks while bloom is off, with the full program's state;
// until geo_program_end the depth bias and bloom class locations are the current program's.
struct GeoExact;
struct GeoVertex;
void geo_program_begin(const GeoVertex* verts, const GeoExact* ex, int n);
void geo_program_end();

// ---- gl_present_programs.cpp: present programs made for one setting -------------------------------------------
// Makes the present program for a setting current (sharp mode 0-3, chroma smoothing, scanlines, the gamma to
// apply), or the full program when one cannot be had; until present_program_end the s_present_u* locations are
// the current program's. The caller sets every uniform the setting reads.
void present_program_use(int sharp, int chroma, int scanlines, float gamma);
void present_program_end();
void present_programs_forget();

}  // namespace glr
