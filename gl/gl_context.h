// The context's objects, programs and uniform locations, and the helpers that make them.
#pragma once

#include <atomic>
#include <cstdint>

#include "gl/gl_functions.h"

namespace glr {

// ---- gl_context.cpp: context, objects and programs ----------------------------------------------------------

// The state gl_context.cpp keeps for the files of its facility: one record, reached through context_state().
struct ContextState {
    std::atomic<uint8_t> raster_ok{0};
    int present_w = 0, present_h = 0;
    int swap_interval = 1;
    std::atomic<uint32_t> pt_interval_gen{0};
    std::atomic<int> pt_on{0};
    GLenum last_fbo_status = 0;
    int hr_alloc = 0;
    GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0, raw_tex = 0, raw_fbo = 0, up_tex = 0;
    GLuint scratch_tex = 0, scratch_fbo = 0;
    int scratch_w = 0, scratch_h = 0;
    GLuint hiw_scratch_tex = 0, hiw_scratch_fbo = 0;
    int hiw_scratch_w = 0, hiw_scratch_h = 0;
    GLuint present_tex = 0, interp_tex[3] = {};
    uint32_t* conv = nullptr;
    GLuint geo_ex_vbo = 0;
};
namespace detail {
extern ContextState g_context_state;
}  // namespace detail
inline ContextState& context_state() { return detail::g_context_state; }

extern GLuint s_geo_vao, s_geo_vbo, s_blit_vao, s_blit_vbo, s_tex_vao, s_tex_vbo, s_present_vao, s_empty_vao;
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog,
    s_stencil_prog;

// Uniform locations (-1 while the program does not exist).
extern GLint s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias, s_geo_uDither,
    s_geo_uAccurate, s_geo_uBcls, s_geo_uBadd;
extern GLint s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uZbias, s_tex_uDither,
    s_uAccurate, s_tex_uBcls, s_uVram, s_uPalette, s_uHdTexture, s_uSemipass, s_uSemimode, s_uMaskset, s_uAniso;
extern GLint s_uBlitSrc, s_uBlitPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff, s_uBlitShift;
extern GLint s_uBhSrc, s_uBhPass, s_uBhMaskset, s_uBhSrcDiv, s_uBhSrcOff, s_uBhShift, s_uBhXoff, s_uBhXhalf;
extern GLint s_uPackHr, s_uPackScale, s_uStencilSrc, s_uStencilOff;
extern GLint s_present_uTex, s_present_uUvRect, s_present_uTexSize, s_present_uSharpScale, s_present_uSharp,
    s_present_uGamma, s_present_uChroma, s_present_uScanline, s_present_uScanStrength, s_present_uScanLines,
    s_present_uScanScale;
extern GLint s_interp_uPrev, s_interp_uCurr, s_interp_uAlpha, s_interp_uBlendMode, s_interp_uUvRect, s_interp_uGamma,
    s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale;
extern float s_shift_hr, s_shift_hi;

GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type);
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil);
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
void drain_gl_errors();
// The default drawing state every operation leaves behind.
void reset_draw_state();

}  // namespace glr
