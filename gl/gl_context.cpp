// The OpenGL context and the GPU objects of the renderer: start, shutdown, the small GL utilities shared by the
// renderer and its neighbours, the swap interval and the present thread's slot targets.
#include <SDL.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/fg/fg_internal.h"
#include "gl/gl_batch.h"
#include "gl/gl_coherence.h"
#include "gl/gl_context.h"
#include "gl/gl_dynres.h"
#include "gl/gl_fill_copy.h"
#include "gl/gl_functions.h"
#include "gl/gl_hiwin.h"
#include "gl/gl_mod_hooks.h"
#include "gl/gl_pass.h"
#include "gl/gl_pass_guard.h"
#include "gl/gl_postfx.h"
#include "gl/gl_present.h"
#include "gl/gl_present_thread.h"
#include "gl/gl_programs.h"
#include "gl/gl_projected.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_settings.h"
#include "gl/gl_shaders.h"
#include "gl/gl_stereo.h"
#include "gl/gl_upload.h"
#include "gl/gl_wide.h"
#include "gl/gl_window.h"

namespace glr {

namespace detail {
// The one definition behind window_state(). Its ctx stays null until a start has made the new
// context current, and turns null again when shutdown or a failed start takes the context out, so
// a null test on it decides whether GL may be called.
WindowState g_window_state;
}  // namespace detail
namespace detail {
// The one definition behind context_state(). It outlives any single context: forget_objects()
// clears object names, sizes and uniform locations between contexts but leaves swap_interval and
// alloc_fail_above, so a value set before a start still holds for it.
ContextState g_context_state;
}  // namespace detail

namespace {

const char* s_hidden_proc = nullptr;  // test hook: a name the lookup pretends not to know

// Handed to gl_load_functions() as its resolver. The hidden name is compared by exact text and
// answers null, just as a function the driver does not offer would; other names go to SDL, which
// needs the context to be current.
void* proc_lookup(const char* name) {
    if (s_hidden_proc && std::strcmp(name, s_hidden_proc) == 0) return nullptr;
    return SDL_GL_GetProcAddress(name);
}

void log_line(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Common exit for a start that fails once the context is published in window_state(). Taking ctx
// out with exchange() means it is deleted only once, and gl_renderer_ready() then answers 0. The
// object names still held in context_state() died with the context; the next start clears them
// through forget_objects().
void pipeline_failed() {
    // The escaped bytes are a UTF-8 dash. A hex escape swallows any hex digits that follow it, so
    // the space before "falling" is needed: without it the letters f and a would become part of
    // the last escape.
    log_line("kelvardin: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    SDL_GLContext c = window_state().ctx.exchange(nullptr);
    if (c) SDL_GL_DeleteContext(c);
    context_state().raster_ok = 0;
}

// Needs a current context, since the interval belongs to it. A negative value asks SDL for
// adaptive sync, which a driver may refuse; the fallback is then plain sync, and swap_interval is
// rewritten to 1 so that it reports what was really asked of the driver. With -1 refused, both end
// at 1.
void apply_swap_interval(int v) {
    if (SDL_GL_SetSwapInterval(v) != 0 && v < 0) {
        SDL_GL_SetSwapInterval(1);
        context_state().swap_interval = 1;
    }
}

// Puts the locations back to -1, which glUniform calls silently ignore, so a setter that runs
// before its program exists does nothing instead of writing to a stale slot. The list is kept by
// hand: a new location field in ContextState has to be added here too, or it keeps a number from
// the previous context.
void reset_all_locations() {
    for (GLint* p : {&context_state().geo_uShift,
                     &context_state().geo_uXoff,
                     &context_state().geo_uXhalf,
                     &context_state().geo_uXscale,
                     &context_state().geo_uXcenter,
                     &context_state().geo_uZbias,
                     &context_state().geo_uDither,
                     &context_state().geo_uAccurate,
                     &context_state().geo_uBcls,
                     &context_state().geo_uBadd,
                     &context_state().tex_uShift,
                     &context_state().tex_uXoff,
                     &context_state().tex_uXhalf,
                     &context_state().tex_uXscale,
                     &context_state().tex_uXcenter,
                     &context_state().tex_uZbias,
                     &context_state().tex_uDither,
                     &context_state().uAccurate,
                     &context_state().tex_uBcls,
                     &context_state().uVram,
                     &context_state().uPalette,
                     &context_state().uHdTexture,
                     &context_state().uSemipass,
                     &context_state().uSemimode,
                     &context_state().uMaskset,
                     &context_state().uAniso,
                     &context_state().uBlitSrc,
                     &context_state().uBlitPass,
                     &context_state().uBlitMaskset,
                     &context_state().uBlitSrcDiv,
                     &context_state().uBlitSrcOff,
                     &context_state().uBlitShift,
                     &context_state().uBhSrc,
                     &context_state().uBhPass,
                     &context_state().uBhMaskset,
                     &context_state().uBhSrcDiv,
                     &context_state().uBhSrcOff,
                     &context_state().uBhShift,
                     &context_state().uBhXoff,
                     &context_state().uBhXhalf,
                     &context_state().uPackHr,
                     &context_state().uPackScale,
                     &context_state().uStencilSrc,
                     &context_state().uStencilOff,
                     &context_state().present_uTex,
                     &context_state().present_uUvRect,
                     &context_state().present_uTexSize,
                     &context_state().present_uSharpScale,
                     &context_state().present_uSharp,
                     &context_state().present_uGamma,
                     &context_state().present_uChroma,
                     &context_state().present_uScanline,
                     &context_state().present_uScanStrength,
                     &context_state().present_uScanLines,
                     &context_state().present_uScanScale,
                     &context_state().interp_uPrev,
                     &context_state().interp_uCurr,
                     &context_state().interp_uAlpha,
                     &context_state().interp_uBlendMode,
                     &context_state().interp_uUvRect,
                     &context_state().interp_uGamma,
                     &context_state().interp_uScanline,
                     &context_state().interp_uScanStrength,
                     &context_state().interp_uScanLines,
                     &context_state().interp_uScanScale})
        *p = -1;
}

// Drops the names without deleting anything in GL. That is right only when their context is
// already gone, as at the end of shutdown, or when a fresh one has just been made, as in init;
// called while the objects are alive it would leak them. It also tells the neighbouring modules to
// forget theirs. The conv buffer is ordinary heap memory and is left alone.
void forget_objects() {
    context_state().hr_tex = context_state().hr_rb = context_state().hr_fbo = context_state().raw_tex =
        context_state().raw_fbo = context_state().up_tex = 0;
    context_state().scratch_tex = context_state().scratch_fbo = 0;
    context_state().scratch_w = context_state().scratch_h = 0;
    context_state().hiw_scratch_tex = context_state().hiw_scratch_fbo = 0;
    context_state().hiw_scratch_w = context_state().hiw_scratch_h = 0;
    context_state().present_tex = 0;
    settings_state().hold_tex = settings_state().hold_fbo = 0;
    settings_state().hold_tw = settings_state().hold_th = 0;
    bezel_forget();
    present_draw_state().osd_tex = 0;
    present_draw_state().osd_w = present_draw_state().osd_h = 0;
    context_state().interp_tex[0] = context_state().interp_tex[1] = context_state().interp_tex[2] = 0;
    context_state().geo_ex_vbo = 0;
    context_state().geo_vao = context_state().geo_vbo = context_state().blit_vao = context_state().blit_vbo =
        context_state().tex_vao = context_state().tex_vbo = context_state().present_vao = context_state().empty_vao = 0;
    context_state().present_prog = context_state().interp_prog = context_state().geo_prog = context_state().tex_prog =
        context_state().blit_prog = context_state().blit_hi_prog = context_state().pack_prog =
            context_state().stencil_prog = 0;
    // hr_alloc is the scale at which the scaled surfaces really exist, and 0 means there are none.
    context_state().hr_alloc = 0;
    pt_forget_slots();
    tex_kinds_forget();
    reset_all_locations();
    postfx_context_lost();
    interp_context_lost();
    openxr_copy_context_lost();
    pass_context_lost();
}

// Scaled surfaces at S; 1 when colour, depth-stencil and scratch all exist and are complete.
bool alloc_scaled_surfaces(int S) {
    // Errors left over from earlier calls would be read as an allocation failure by the
    // glGetError() tests below. The surface names must be 0 on entry, because they are overwritten
    // without a delete; forget_objects() or the cleanup of a failed attempt sees to that.
    drain_gl_errors();
    // Lets a test walk the retry path: with alloc_fail_above at 2, scales 4 and 3 fail without
    // touching GL and scale 2 is really tried.
    const bool forced_fail = context_state().alloc_fail_above > 0 && S > context_state().alloc_fail_above;
    if (!forced_fail) {
        context_state().hr_tex = make_tex(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
        // The scratch surface matches the whole scaled area only at scales 1 and 2 (1024x512 and
        // 2048x1024). Its width then stops at 2048 and its height at 2048: at scale 3 it is
        // 2048x1536 against a full 3072x1536, and at scale 4 it is 2048x2048 against 4096x2048.
        // Code that copies through it must respect scratch_w and scratch_h.
        if (S < 3) {
            context_state().scratch_w = 1024 * S, context_state().scratch_h = 512 * S;
        } else if (S == 3) {
            context_state().scratch_w = 2048, context_state().scratch_h = 1536;
        } else {
            context_state().scratch_w = 2048, context_state().scratch_h = 2048;
        }
        context_state().scratch_tex =
            make_tex(GL_RGBA8, context_state().scratch_w, context_state().scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
        p_glGenRenderbuffers(1, &context_state().hr_rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, context_state().hr_rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
        // Running out of memory shows up as a GL error and not as a zero name, so the error is
        // read before the framebuffers are built and again after. The chain stops at the first
        // failure, which can leave some objects made and others not.
        if (glGetError() == GL_NO_ERROR &&
            make_fbo(&context_state().hr_fbo, context_state().hr_tex, context_state().hr_rb) &&
            make_fbo(&context_state().scratch_fbo, context_state().scratch_tex, 0) && glGetError() == GL_NO_ERROR)
            return true;
    }
    // Reached by a real or a forced failure with any mix of objects present, so each name is
    // tested before its delete. Zeroing them afterwards lets the caller try again at a smaller
    // scale from a clean slate.
    if (context_state().hr_fbo) p_glDeleteFramebuffers(1, &context_state().hr_fbo);
    if (context_state().scratch_fbo) p_glDeleteFramebuffers(1, &context_state().scratch_fbo);
    if (context_state().hr_rb) p_glDeleteRenderbuffers(1, &context_state().hr_rb);
    if (context_state().hr_tex) glDeleteTextures(1, &context_state().hr_tex);
    if (context_state().scratch_tex) glDeleteTextures(1, &context_state().scratch_tex);
    context_state().hr_fbo = context_state().scratch_fbo = context_state().hr_rb = context_state().hr_tex =
        context_state().scratch_tex = 0;
    context_state().scratch_w = context_state().scratch_h = 0;
    context_state().hr_alloc = 0;
    return false;
}

// Must run after the six VRAM programs are linked, because locations are assigned at link time.
// The dither, accurate and aniso locations are not filled here; init sets those to -1 and calls
// their own apply functions.
void lookup_vram_program_locations() {
    // Asking GL about program 0 raises an error, so a missing program yields -1 directly. GL
    // itself answers -1 for a uniform that the linker dropped as unused.
    auto L = [](GLuint p, const char* n) { return p ? p_glGetUniformLocation(p, n) : -1; };
    context_state().geo_uShift = L(context_state().geo_prog, "u_shift");
    context_state().geo_uXoff = L(context_state().geo_prog, "u_xoff");
    context_state().geo_uXhalf = L(context_state().geo_prog, "u_xhalf");
    context_state().geo_uXscale = L(context_state().geo_prog, "u_xscale");
    context_state().geo_uXcenter = L(context_state().geo_prog, "u_xcenter");
    context_state().geo_uZbias = L(context_state().geo_prog, "u_zbias");
    context_state().geo_uBcls = L(context_state().geo_prog, "u_bcls");
    context_state().geo_uBadd = L(context_state().geo_prog, "u_badd");
    context_state().tex_uShift = L(context_state().tex_prog, "u_shift");
    context_state().tex_uXoff = L(context_state().tex_prog, "u_xoff");
    context_state().tex_uXhalf = L(context_state().tex_prog, "u_xhalf");
    context_state().tex_uXscale = L(context_state().tex_prog, "u_xscale");
    context_state().tex_uXcenter = L(context_state().tex_prog, "u_xcenter");
    context_state().tex_uZbias = L(context_state().tex_prog, "u_zbias");
    context_state().tex_uBcls = L(context_state().tex_prog, "u_bcls");
    context_state().uVram = L(context_state().tex_prog, "u_vram");
    context_state().uPalette = L(context_state().tex_prog, "u_palette");
    context_state().uHdTexture = L(context_state().tex_prog, "u_hd_texture");
    context_state().uSemipass = L(context_state().tex_prog, "u_semipass");
    context_state().uSemimode = L(context_state().tex_prog, "u_semimode");
    context_state().uMaskset = L(context_state().tex_prog, "u_maskset");
    context_state().uBlitSrc = L(context_state().blit_prog, "u_src");
    context_state().uBlitPass = L(context_state().blit_prog, "u_stp_pass");
    context_state().uBlitMaskset = L(context_state().blit_prog, "u_maskset");
    context_state().uBlitSrcDiv = L(context_state().blit_prog, "u_src_div");
    context_state().uBlitSrcOff = L(context_state().blit_prog, "u_src_off");
    context_state().uBlitShift = L(context_state().blit_prog, "u_shift");
    // blit_hi_prog shares its fragment shader with blit_prog, so most uniform names repeat.
    // Locations belong to one linked program, though, and the two sets must not be mixed.
    context_state().uBhSrc = L(context_state().blit_hi_prog, "u_src");
    context_state().uBhPass = L(context_state().blit_hi_prog, "u_stp_pass");
    context_state().uBhMaskset = L(context_state().blit_hi_prog, "u_maskset");
    context_state().uBhSrcDiv = L(context_state().blit_hi_prog, "u_src_div");
    context_state().uBhSrcOff = L(context_state().blit_hi_prog, "u_src_off");
    context_state().uBhShift = L(context_state().blit_hi_prog, "u_shift");
    context_state().uBhXoff = L(context_state().blit_hi_prog, "u_xoff");
    context_state().uBhXhalf = L(context_state().blit_hi_prog, "u_xhalf");
    context_state().uPackHr = L(context_state().pack_prog, "u_hr");
    context_state().uPackScale = L(context_state().pack_prog, "u_scale");
    context_state().uStencilSrc = L(context_state().stencil_prog, "u_src");
    context_state().uStencilOff = L(context_state().stencil_prog, "u_off");
}

// Kept apart from the VRAM lookup because init builds these two programs first and needs nothing
// from the others.
void lookup_present_locations() {
    auto L = [](GLuint p, const char* n) { return p ? p_glGetUniformLocation(p, n) : -1; };
    context_state().present_uTex = L(context_state().present_prog, "u_tex");
    context_state().present_uUvRect = L(context_state().present_prog, "u_uv_rect");
    context_state().present_uTexSize = L(context_state().present_prog, "u_tex_size");
    context_state().present_uSharpScale = L(context_state().present_prog, "u_sharp_scale");
    context_state().present_uSharp = L(context_state().present_prog, "u_sharp");
    context_state().present_uGamma = L(context_state().present_prog, "u_gamma");
    context_state().present_uChroma = L(context_state().present_prog, "u_chroma");
    context_state().present_uScanline = L(context_state().present_prog, "u_scanline");
    context_state().present_uScanStrength = L(context_state().present_prog, "u_scanline_strength");
    context_state().present_uScanLines = L(context_state().present_prog, "u_scanline_lines");
    context_state().present_uScanScale = L(context_state().present_prog, "u_scanline_scale");
    context_state().interp_uPrev = L(context_state().interp_prog, "u_prev");
    context_state().interp_uCurr = L(context_state().interp_prog, "u_curr");
    context_state().interp_uAlpha = L(context_state().interp_prog, "u_alpha");
    context_state().interp_uBlendMode = L(context_state().interp_prog, "u_blend_mode");
    context_state().interp_uUvRect = L(context_state().interp_prog, "u_uv_rect");
    context_state().interp_uGamma = L(context_state().interp_prog, "u_gamma");
    context_state().interp_uScanline = L(context_state().interp_prog, "u_scanline");
    context_state().interp_uScanStrength = L(context_state().interp_prog, "u_scanline_strength");
    context_state().interp_uScanLines = L(context_state().interp_prog, "u_scanline_lines");
    context_state().interp_uScanScale = L(context_state().interp_prog, "u_scanline_scale");
}

// Makes a texture with neither storage nor filters and leaves it bound. GL's default minifying
// filter expects mipmaps, so whoever fills the texture must set a filter as well as an image
// before sampling it.
GLuint clamp_only_texture() {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// Fixes the vertex layouts that the batch writers must match byte for byte. glVertexAttribPointer
// records the buffer bound to GL_ARRAY_BUFFER at that moment, so each buffer has to be bound
// before the pointers that read from it.
void make_vertex_arrays() {
    p_glGenVertexArrays(1, &context_state().geo_vao);
    p_glGenBuffers(1, &context_state().geo_vbo);
    p_glBindVertexArray(context_state().geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, context_state().geo_vbo);
    // A geometry vertex takes 24 bytes: two floats at offset 0, then four floats at offset 8.
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(0));
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(8));
    p_glEnableVertexAttribArray(1);
    // The same vertex array reads attributes 2 to 4 from a second buffer of 48 bytes per vertex,
    // three groups of four floats at offsets 0, 16 and 32. One index drives both buffers: vertex
    // 10 comes from byte 240 of the first and byte 480 of the second, so the two must be filled in
    // step.
    p_glGenBuffers(1, &context_state().geo_ex_vbo);
    p_glBindBuffer(GL_ARRAY_BUFFER, context_state().geo_ex_vbo);
    for (int i = 0; i < 3; ++i) {
        p_glVertexAttribPointer(GLuint(2 + i), 4, GL_FLOAT, GL_FALSE, 48, reinterpret_cast<void*>(size_t(16 * i)));
        p_glEnableVertexAttribArray(GLuint(2 + i));
    }

    p_glGenVertexArrays(1, &context_state().tex_vao);
    p_glGenBuffers(1, &context_state().tex_vbo);
    p_glBindVertexArray(context_state().tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, context_state().tex_vbo);
    // Float counts of attributes 0 to 13. They add up to 27, and 27 * 4 gives the 108-byte stride
    // below, so changing an entry means changing the stride and the vertex writer too. The running
    // offset puts attribute 2 at byte 16, attribute 3 at byte 32 and attribute 7 at byte 56.
    static const int sizes[14] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};
    size_t offset = 0;
    for (int i = 0; i < 14; ++i) {
        p_glVertexAttribPointer(GLuint(i), sizes[i], GL_FLOAT, GL_FALSE, 108, reinterpret_cast<void*>(offset));
        p_glEnableVertexAttribArray(GLuint(i));
        offset += size_t(sizes[i]) * 4;
    }

    p_glGenVertexArrays(1, &context_state().blit_vao);
    p_glGenBuffers(1, &context_state().blit_vbo);
    p_glBindVertexArray(context_state().blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, context_state().blit_vbo);
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(0));
    p_glEnableVertexAttribArray(0);

    // Has no attributes set up. A core-profile context refuses to draw with no vertex array bound,
    // even when the shader reads no vertex data.
    p_glGenVertexArrays(1, &context_state().empty_vao);
    // Unbinding keeps later attribute calls from altering blit_vao, the last array configured.
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace

void drain_gl_errors() {
    // GL can hold several error flags, and each call clears one. The cap of 64 ends the loop when
    // glGetError() never settles, as can happen when the context is lost.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Returns a single-level texture that is still bound to GL_TEXTURE_2D; init relies on that when it
// writes the first texel. The contents are undefined until uploaded or drawn. Nearest filtering is
// required for integer formats such as GL_R16UI, which cannot be sampled with linear filtering.
// Failure is not reported here: the caller has to check glGetError().
GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, format, type, nullptr);
    return t;
}

// Returns 1 when the framebuffer is complete. On failure *fbo still holds a generated name, which
// the caller has to delete. Either way framebuffer 0 is bound on return, so a previous binding is
// lost, and the status stays readable in last_fbo_status.
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil) {
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    // Pass 0 for a colour-only target, as the scratch and raw framebuffers do.
    if (depth_stencil)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    context_state().last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (context_state().last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
    std::printf("kelvardin: GL FBO incomplete (0x%X)\n", unsigned(context_state().last_fbo_status));
    std::fflush(stdout);
    return 0;
}

// Compiles and links one program and returns its name, or 0 after printing the driver's log.
// Nothing is left bound or in use, and on a compile failure the stage that did succeed is deleted.
GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
    auto compile = [](GLenum kind, const char* src) -> GLuint {
        GLuint sh = p_glCreateShader(kind);
        p_glShaderSource(sh, 1, &src, nullptr);
        p_glCompileShader(sh);
        GLint ok = 0;
        p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            // Zero-filled and one byte longer than the limit given to the driver, so the text is
            // terminated even if the driver writes nothing.
            char log[1025] = {};
            p_glGetShaderInfoLog(sh, 1024, nullptr, log);
            std::printf("kelvardin: GL shader compile failed: %s\n", log);
            std::fflush(stdout);
            p_glDeleteShader(sh);
            return 0;
        }
        return sh;
    };
    // Both stages are compiled even when the first fails, so both logs show.
    GLuint v = compile(GL_VERTEX_SHADER, vs);
    GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    if (!v || !f) {
        if (v) p_glDeleteShader(v);
        if (f) p_glDeleteShader(f);
        return 0;
    }
    GLuint p = p_glCreateProgram();
    p_glAttachShader(p, v);
    p_glAttachShader(p, f);
    // Both outputs go to colour attachment 0: "frag" as the first blend source and "blend_factor"
    // as the second, which lets the shader supply the blend factor per pixel. The bindings take
    // effect only at link time, so they must come before glLinkProgram.
    if (dual_source) {
        p_glBindFragDataLocationIndexed(p, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    p_glLinkProgram(p);
    // A shader attached to a program is only marked for deletion, and GL frees it along with the
    // program. Deleting here therefore covers both the linked and the failed case.
    p_glDeleteShader(v);
    p_glDeleteShader(f);
    GLint ok = 0;
    p_glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok) return p;
    char log[1025] = {};
    p_glGetProgramInfoLog(p, 1024, nullptr, log);
    std::printf("kelvardin: GL program link failed: %s\n", log);
    std::fflush(stdout);
    // The pointer is tested first, so without it the failed program simply stays in the context
    // and the result is still 0.
    if (p_glDeleteProgram) p_glDeleteProgram(p);
    return 0;
}

void reset_draw_state() {
    glDisable(GL_BLEND);
    // Disabling blending does not reset the equation. Without this, a subtracting mode from one
    // operation would come back the next time blending is enabled.
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The GL_RENDERER text of the running context ("" before one started).
char s_device_name[128] = "";

// A driver that renders on the CPU allocates its binning memory afresh for every batch of draws and frees it
// when they are drawn. With the C library's default trimming each such block comes back from the system as new
// pages that fault in one by one (under a virtual machine, at several microseconds each): most of a frame went
// there. Freed memory stays with the process instead and is reused.
void keep_freed_memory_for_reuse() {
    // The static initialiser runs once per process, so restarting the renderer does not repeat the
    // calls.
    static const bool once = [] {
        // These settings act on the whole process, not just the driver: up to 512 MiB of free
        // memory at the top of the heap is kept before any is handed back, and each growth of the
        // heap asks for 16 MiB extra.
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        mallopt(M_TOP_PAD, 16 << 20);
        return true;
    }();
    (void)once;
}

}  // namespace glr

using namespace glr;

extern "C" {

// Only the pointer is kept, so the string must stay alive until the start that uses it is over.
// Null switches the hook off.
void gl_renderer_set_proc_hidden_for_test(const char* name) { s_hidden_proc = name; }
void gl_renderer_set_alloc_fail_above_for_test(int scale) { context_state().alloc_fail_above = scale; }

// Points at a static buffer that the next context creation overwrites. Shutdown does not clear it,
// so the last device name stays readable.
const char* gl_renderer_device_name(void) { return s_device_name; }

// Both tests are needed: ctx is set early in init, while raster_ok becomes 1 only when the
// programs, surfaces and vertex arrays are in place.
int gl_renderer_ready(void) { return context_state().raster_ok.load() == 1 && window_state().ctx.load() != nullptr; }

// Brings the renderer up in dependent steps: context, function pointers, presentation programs,
// driver limits and scale, VRAM programs, surfaces, uniforms, vertex arrays, then the bookkeeping
// that marks the whole VRAM for upload. Returns 1 on success. On 0 no context is left behind and
// gl_renderer_ready() stays 0, so the caller can use the software renderer. A null window fails in
// the same way.
int gl_renderer_init_context(SDL_Window* window) {
    if (window_state().ctx.load()) gl_renderer_shutdown();  // a second start replaces the first instead of leaking it
    keep_freed_memory_for_reuse();
    window_state().win = window;
    context_state().present_w = context_state().present_h = 0;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GLContext ctx = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!ctx) {
        std::printf("kelvardin: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
        std::fflush(stdout);
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, ctx) != 0) {
        std::printf("kelvardin: MakeCurrent failed (%s)\n", SDL_GetError());
        std::fflush(stdout);
        SDL_GL_DeleteContext(ctx);
        window_state().ctx = nullptr;
        return 0;
    }
    window_state().ctx = ctx;
    // Applies the value stored by gl_renderer_set_swap_interval(), which may have been called
    // before there was a context.
    apply_swap_interval(context_state().swap_interval);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* device = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Copied because the string belongs to the context and may not outlive it. Names longer than
    // 127 characters are cut.
    std::snprintf(s_device_name, sizeof s_device_name, "%s", device ? device : "");
    std::printf("kelvardin: OpenGL context created (%s)\n", version ? version : "?");
    std::fflush(stdout);

    // Names from an earlier context mean nothing in this one and could collide with names it hands
    // out, so they are dropped before the first object is made.
    forget_objects();
    if (gl_load_functions(proc_lookup) != 0) {
        pipeline_failed();
        return 0;
    }

    context_state().present_tex = clamp_only_texture();
    context_state().present_prog = build_program_ex(kPresentVs, kPresentFs, 0);
    context_state().interp_prog = build_program_ex(kPresentVs, kInterpFs, 0);
    if (!context_state().present_prog || !context_state().interp_prog) {
        pipeline_failed();
        return 0;
    }
    p_glGenVertexArrays(1, &context_state().present_vao);
    lookup_present_locations();
    for (GLuint& t : context_state().interp_tex) t = clamp_only_texture();

    GLint max_tex = 0, max_rb = 0, max_vp[2] = {0, 0};
    // The limits go to scale_decide() before hr_scale is read for sizing the surfaces.
    // GL_MAX_VIEWPORT_DIMS returns two values, which is why max_vp is an array.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_rb);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, max_vp);
    drain_gl_errors();
    scale_decide(max_tex, max_rb, max_vp[0], max_vp[1]);
    scale_state().scale_alloc_retries = 0;

    context_state().geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
    // The only program linked with the two outputs for dual-source blending.
    context_state().tex_prog = build_program_ex(kTexVs, kTexFs, 1);
    context_state().blit_prog = build_program_ex(kBlitVs, kBlitFs, 0);
    context_state().blit_hi_prog = build_program_ex(kBlitHiVs, kBlitFs, 0);
    context_state().pack_prog = build_program_ex(kFullscreenVs, kPackFs, 0);
    context_state().stencil_prog = build_program_ex(kFullscreenVs, kStencilFs, 0);
    if (!context_state().geo_prog || !context_state().tex_prog || !context_state().blit_prog ||
        !context_state().blit_hi_prog || !context_state().pack_prog || !context_state().stencil_prog) {
        pipeline_failed();
        return 0;
    }

    // A start that failed later than this point leaves conv allocated, so it is released before
    // being replaced. The new block is 1024 * 512 * 4 = 2097152 bytes, one 32-bit value per VRAM
    // cell.
    std::free(context_state().conv);
    context_state().conv = static_cast<uint32_t*>(std::malloc(size_t(1024) * 512 * 4));
    if (!context_state().conv) {
        pipeline_failed();
        return 0;
    }

    context_state().up_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    const uint32_t zero_rgba = 0;
    // Writes into up_tex because make_tex() left it bound. Only the first texel is defined by
    // this; the rest waits for the full upload queued near the end.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero_rgba);
    context_state().raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const uint16_t zero_word = 0;
    // One 16-bit value is a row of two bytes, so rows are declared 2-aligned for this upload. GL's
    // default of 4 is put back for the 32-bit uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Waits until the driver has carried out the work so far before the larger surfaces are
    // attempted.
    glFinish();

    int S = scale_state().hr_scale;
    // Steps down one scale at a time. If 4 and 3 fail and 2 works, hr_scale and out_scale both end
    // at 2 and scale_alloc_retries at 2. Only a failure at scale 1 gives up. The loop must finish
    // before the shifts below are computed, since they depend on the final scale.
    while (!alloc_scaled_surfaces(S)) {
        if (S < 2) {
            pipeline_failed();
            return 0;
        }
        std::printf("kelvardin: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S,
                    S - 1);
        std::fflush(stdout);
        --S;
        scale_state().hr_scale = scale_state().out_scale = S;
        ++scale_state().scale_alloc_retries;
    }
    context_state().hr_alloc = S;
    if (!make_fbo(&context_state().raw_fbo, context_state().raw_tex, 0)) {
        pipeline_failed();
        return 0;
    }
    // Unlike the surfaces above, this one is optional: on failure its names and sizes go back to 0
    // and the start carries on. It begins at 64x64, and hiw_scratch_w and hiw_scratch_h hold the
    // current size.
    if (scale_state().hiw) {
        context_state().hiw_scratch_tex = make_tex(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        context_state().hiw_scratch_w = context_state().hiw_scratch_h = 64;
        if (!make_fbo(&context_state().hiw_scratch_fbo, context_state().hiw_scratch_tex, 0)) {
            p_glDeleteFramebuffers(1, &context_state().hiw_scratch_fbo);
            glDeleteTextures(1, &context_state().hiw_scratch_tex);
            context_state().hiw_scratch_fbo = context_state().hiw_scratch_tex = 0;
            context_state().hiw_scratch_w = context_state().hiw_scratch_h = 0;
        }
    }
    fill_copy_state().scratch_refused_logged = 0;
    fill_copy_state().hiw_scratch_refused_logged = 0;

    lookup_vram_program_locations();
    context_state().uAniso = -1;
    aniso_apply_uniform();
    context_state().uAccurate = context_state().geo_uAccurate = -1;
    accurate_apply_uniforms();
    // Half a scaled pixel, measured in unscaled pixels, less 1/64. Scale 1 gives 0.484375, the
    // default in ContextState; scale 2 gives 0.234375 and scale 4 gives 0.109375. shift_hi is the
    // same sum for out_scale and differs only when the two scales do.
    context_state().shift_hr = 0.5f / float(scale_state().hr_scale) - 0.015625f;
    context_state().shift_hi = 0.5f / float(scale_state().out_scale) - 0.015625f;
    context_state().geo_uDither = context_state().tex_uDither = -1;
    dither_apply_uniforms();
    for (GLuint prog : {context_state().geo_prog, context_state().tex_prog}) {
        // glUniform writes to the program in use, so each one is selected first. The values stay
        // with the program until changed; these are the neutral ones: scale 1, no offset, and 512
        // as half of the 1024-wide VRAM.
        p_glUseProgram(prog);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_xscale"), 1.0f);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_xcenter"), 0.0f);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_shift"), context_state().shift_hr);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_xoff"), 0.0f);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_xhalf"), 512.0f);
        p_glUniform1f(p_glGetUniformLocation(prog, "u_zbias"), 0.0f);
    }
    p_glUseProgram(context_state().tex_prog);
    // Sampler uniforms take texture unit numbers, not texture names: draws must bind VRAM to unit
    // 0, the palette to unit 1 and the HD texture to unit 2.
    p_glUniform1i(context_state().uVram, 0);
    p_glUniform1i(context_state().uPalette, 1);
    p_glUniform1i(context_state().uHdTexture, 2);
    p_glUseProgram(context_state().blit_prog);
    p_glUniform1f(context_state().uBlitShift, context_state().shift_hr);
    p_glUseProgram(0);

    make_vertex_arrays();

    p_glBindFramebuffer(GL_FRAMEBUFFER, context_state().hr_fbo);
    // The scissor test and the stencil mask both limit glClear, so they are opened up first;
    // otherwise parts of the new surface would keep undefined contents.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClearDepth(1.0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    coherence_reset();
    // Queues all of VRAM for upload, with inclusive corners (0,0) and (1023,511). The reset has to
    // come first, or it would discard the rectangle just added.
    up_reset();
    up_add(0, 0, 1023, 511);
    present_dirty_all();
    wide_reset_all();
    fill_copy_state().stencil_valid = 1;
    batch_state().fb_n = 0;
    batch_state().tb_n = 0;
    batch_state().fbl_n = 0;

    // Set last, so gl_renderer_ready() cannot answer 1 while objects are still being made.
    context_state().raster_ok = 1;
    dyn_context_started();

    if (coherence().cpu_auth_dual)
        std::printf("kelvardin: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                    "readback)\n",
                    scale_state().out_scale, scale_state().hiw ? " windowed" : "");
    else
        std::printf("kelvardin: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    scale_state().out_scale, scale_state().hiw ? " windowed" : "");
    std::printf("kelvardin: GL textured batching = %s\n", gl_batch_policy_name());
    std::fflush(stdout);
    return 1;
}

// Tears everything down and can also be called with no context: the GL part is then skipped, while
// heap memory, queues and counters are still reset. The swap interval setting is kept for the next
// start.
void gl_renderer_shutdown(void) {
    // The render thread finishes what it was given and hands the context and VRAM back first.
    gl_renderer_render_thread_stop();
    gl_renderer_native_surface_clear_pending();
    gl_renderer_clear_hd_texture_cache();
    // The VR interface's session and records end with the renderer (absent from programs without it).
    if (g_gl_mod_hooks.xr_shutdown) g_gl_mod_hooks.xr_shutdown();
    // The calls in this block come before the context is deleted because GL objects can be
    // released only while it exists. After a failed start ctx is already null, and the objects
    // went with the context.
    if (window_state().ctx.load()) {
        openxr_copy_free();
        ensure_cpu();
        // Frame generation's surfaces and reprojection objects go with the context; the setting stays.
        fg_free_surfaces();
        rp_free();
        rthf_context_lost();
        pass_layer_free_all();
        wide_free_all();
        hiw_free_all();
        banks_free_all();
        gl_renderer_set_bezel(nullptr, 0, 0);
        // ctx is emptied before the delete, so a reader sees null rather than a context that is
        // being destroyed.
        SDL_GLContext c = window_state().ctx.exchange(nullptr);
        SDL_GL_DeleteContext(c);
    }
    std::free(context_state().conv);
    // Cleared because the next start frees conv again before allocating.
    context_state().conv = nullptr;
    render_pass_journal_free(nullptr);
    present_shots_forget();  // a burst cut short by the shutdown writes what it holds and reports failure
    // Nothing queued for the context that is gone survives it; the next init stages the whole VRAM again.
    up_reset();
    coherence_reset();
    batch_state().fb_n = batch_state().tb_n = batch_state().fbl_n = 0;
    context_state().raster_ok = 0;
    context_state().present_w = context_state().present_h = 0;
    settings_state().hold_kind = 0;
    // Comes after the context is deleted: the remaining names no longer refer to anything, so they
    // need forgetting and not deleting.
    forget_objects();
}

// The value is stored even without a context, and the next start applies it. The generation
// counter goes up on each call, even for an unchanged value, so a reader that compares it notices
// the request. When a negative interval is refused, swap_interval ends up as 1 and not as the
// argument.
void gl_renderer_set_swap_interval(int interval) {
    gl_rth_acquire("set_swap_interval");
    context_state().swap_interval = interval;
    ++context_state().pt_interval_gen;
    if (window_state().ctx.load()) apply_swap_interval(interval);
}

int gl_renderer_get_swap_interval(void) {
    gl_rth_acquire("get_swap_interval");
    // -2 means there is no context; -1 could not serve, because it is SDL's value for adaptive
    // sync.
    if (!window_state().ctx.load()) return -2;
    // SDL answers for the context current on the calling thread, so while pt_on is 1 the stored
    // setting is returned instead of asking it.
    if (context_state().pt_on == 1) return context_state().swap_interval;
    int v = SDL_GL_GetSwapInterval();
    return v;
}

}  // extern "C"
