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
    // Test hook: scaled surfaces above this scale fail to allocate (0 = none).
    int alloc_fail_above = 0;
    // Vertex arrays, buffers and programs.
    GLuint geo_vao = 0, geo_vbo = 0, blit_vao = 0, blit_vbo = 0, tex_vao = 0, tex_vbo = 0, present_vao = 0,
           empty_vao = 0;
    GLuint present_prog = 0, interp_prog = 0, geo_prog = 0, tex_prog = 0, blit_prog = 0, blit_hi_prog = 0,
           pack_prog = 0, stencil_prog = 0;
    // Uniform locations (-1 while the program does not exist).
    GLint geo_uShift = -1, geo_uXoff = -1, geo_uXhalf = -1, geo_uXscale = -1, geo_uXcenter = -1, geo_uZbias = -1,
          geo_uDither = -1, geo_uAccurate = -1, geo_uBcls = -1, geo_uBadd = -1;
    GLint tex_uShift = -1, tex_uXoff = -1, tex_uXhalf = -1, tex_uXscale = -1, tex_uXcenter = -1, tex_uZbias = -1,
          tex_uDither = -1, uAccurate = -1, tex_uBcls = -1, uVram = -1, uPalette = -1, uHdTexture = -1, uSemipass = -1,
          uSemimode = -1, uMaskset = -1, uAniso = -1;
    GLint uBlitSrc = -1, uBlitPass = -1, uBlitMaskset = -1, uBlitSrcDiv = -1, uBlitSrcOff = -1, uBlitShift = -1;
    GLint uBhSrc = -1, uBhPass = -1, uBhMaskset = -1, uBhSrcDiv = -1, uBhSrcOff = -1, uBhShift = -1, uBhXoff = -1,
          uBhXhalf = -1;
    GLint uPackHr = -1, uPackScale = -1, uStencilSrc = -1, uStencilOff = -1;
    GLint present_uTex = -1, present_uUvRect = -1, present_uTexSize = -1, present_uSharpScale = -1, present_uSharp = -1,
          present_uGamma = -1, present_uChroma = -1, present_uScanline = -1, present_uScanStrength = -1,
          present_uScanLines = -1, present_uScanScale = -1;
    GLint interp_uPrev = -1, interp_uCurr = -1, interp_uAlpha = -1, interp_uBlendMode = -1, interp_uUvRect = -1,
          interp_uGamma = -1, interp_uScanline = -1, interp_uScanStrength = -1, interp_uScanLines = -1,
          interp_uScanScale = -1;
    float shift_hr = 0.484375f, shift_hi = 0.484375f;
};
namespace detail {
extern ContextState g_context_state;
}  // namespace detail
inline ContextState& context_state() { return detail::g_context_state; }

GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type);
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil);
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
void drain_gl_errors();
// The default drawing state every operation leaves behind.
void reset_draw_state();

}  // namespace glr
