// State and helpers shared by the files of the OpenGL back end. Everything here belongs to the thread that
// holds the GL context; nothing is locked.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>

#include <atomic>
#include <cstdint>

#include "diag/mod_hooks.h"
#include "gl/gl_pass.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rth_ops.h"
#include "gl/gl_rth_ring.h"

namespace glr {

// ---- gl_functions.cpp: entry points past OpenGL 1.1, loaded by name --------------------------------------------
#define ZP_GL_REQUIRED(X)                                                                                           \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                        \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                        \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                                      \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                          \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                                \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                                        \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                                      \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                        \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                          \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                        \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                              \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                            \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                            \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                              \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                                              \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                                                              \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                                                              \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                              \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                                                              \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                                                              \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                                            \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                                                            \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                              \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                                      \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                                  \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                                  \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                                      \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                            \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                                      \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                                            \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                            \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                            \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                          \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                                  \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                                          \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                                  \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                                  \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                            \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                        \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                                    \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                                  \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                                \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                                          \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                                \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                                          \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

#define ZP_GL_OPTIONAL(X)                                                                                           \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                                            \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                                      \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                                            \
    X(PFNGLENDQUERYPROC, glEndQuery)                                                                                \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                                          \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                                                                \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                                        \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                                      \
    X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)                                                                        \
    X(PFNGLGETUNIFORMIVPROC, glGetUniformiv)                                                                        \
    X(PFNGLMAPBUFFERPROC, glMapBuffer)                                                                              \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                                                          \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                                              \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                                                                \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                                                    \
    X(PFNGLDELETESYNCPROC, glDeleteSync)

#define ZP_GL_DECLARE(type, name) extern type p_##name;
ZP_GL_REQUIRED(ZP_GL_DECLARE)
ZP_GL_OPTIONAL(ZP_GL_DECLARE)
#undef ZP_GL_DECLARE
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

// Loads every pointer through the given lookup; answers the number of required pointers left null.
int gl_load_functions(void* (*lookup)(const char* name));
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);

// ---- gl_context.cpp: context, objects and programs ----------------------------------------------------------
extern SDL_Window* s_win;
extern std::atomic<SDL_GLContext> s_ctx;
extern std::atomic<uint8_t> s_raster_ok;
extern int s_present_w, s_present_h;
extern int s_swap_interval;
extern std::atomic<uint32_t> s_pt_interval_gen;
extern std::atomic<int> s_pt_on;
extern GLenum s_last_fbo_status;
extern int s_hr_alloc;

extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo, s_raw_tex, s_raw_fbo, s_up_tex;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;
extern int s_hiw_scratch_w, s_hiw_scratch_h;
extern GLuint s_present_tex, s_interp_tex[3];
extern uint32_t* s_conv;
extern GLuint s_geo_ex_vbo;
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

// ---- gl_tex_kinds.cpp: textured programs holding only a batch's kinds of primitive --------------------------------
constexpr uint32_t kTexKindExact = 1, kTexKindHd = 2, kTexKindNearest = 4, kTexKindSmooth = 8,
                   kTexKindSupersample = 16, kTexKindBilinear = 32, kTexKindAniso = 64, kTexKindDepth4 = 128,
                   kTexKindDepth8 = 256, kTexKindDepth15 = 512, kTexKindDither = 1024, kTexKindPerspective = 2048,
                   kTexKindRaw = 4096, kTexKindWindow = 8192, kTexKindBloom = 16384, kTexKindAll = 32767;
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

// ---- gl_shaders.cpp: program sources -----------------------------------------------------------------------------
extern const char* const kGeoVs;
extern const char* const kGeoFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kBlitVs;
extern const char* const kBlitHiVs;
extern const char* const kBlitFs;
extern const char* const kFullscreenVs;
extern const char* const kPackFs;
extern const char* const kStencilFs;
extern const char* const kPresentVs;
extern const char* const kPresentFs;
extern const char* const kInterpFs;

// ---- gl_scale.cpp: scale decision ----------------------------------------------------------------------------------
extern int s_req_scale, s_out_scale, s_hr_scale;
extern int s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason, s_scale_alloc_retries;
extern uint8_t s_hiw;
extern int s_alloc_scale;
extern int s_hiw_n;  // high-resolution-window tiles (a later stage grows them)
// Decides S, K and the window mode from the GPU's limits and the environment; logs as it decides.
void scale_decide(int max_texture, int max_renderbuffer, int max_viewport_w, int max_viewport_h);

// ---- gl_settings.cpp --------------------------------------------------------------------------------------------
extern int s_post_aa, s_wide_fast, s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_pgxp_render_wanted;
extern float s_pgxp_depth_threshold;
extern int s_tex_lod, s_tex_aniso, s_accurate_blend, s_dither_mode;
extern int s_fmv_chroma, s_fmv_filter_cfg, s_present_d24, s_aspect_num, s_aspect_den, s_scanline_on;
extern float s_scanline_strength, s_present_gamma;
extern uint64_t s_paa_passes, s_fmv_chroma_frames;
// Bloom (and any post effect reading the mask) wants 3D and additive primitives marked in stencil bit 2.
extern int s_bcls_on;
// The renderer classifies primitives while any precise-geometry feature or the mask wants it.
void recompute_pgxp_wanted();
// The held picture: 0 nothing, 1 a copy of the window; its texture, framebuffer and size (each at least 1 once made).
extern int s_hold_kind, s_hold_tw, s_hold_th, s_hold_force_4_3, s_hold_linear;
extern GLuint s_hold_tex, s_hold_fbo;
extern GlRuntimeDiag s_rt_up_diag;
void accurate_apply_uniforms();
void dither_apply_uniforms();
void aniso_apply_uniform();
// Draws both pending batches (noting the site) and replays the window queue.
void flush_all_at(int site);

// ---- gl_backend.cpp: drawing state -------------------------------------------------------------------------------
extern uint16_t* s_vram;
extern int s_tex_filter, s_semi_en, s_semi_mode, s_dither_bit, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];
extern int s_pz_valid;
extern float s_pz[3];
extern int s_projected_uv_valid;
extern float s_projected_u[3], s_projected_v[3];
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern int s_off_x, s_off_y;
extern uint8_t s_prim_rect, s_prim_shaded;

// ---- gl_batch.cpp: batches and flushes -----------------------------------------------------------------------------
struct GeoVertex {
    float x, y, r, g, b, a;
};
struct TexVertex {
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, lim[4], semi, q, twin, hd[4], hd_mode,
        filter;
};
static_assert(sizeof(GeoVertex) == 24, "untextured vertex layout");
static_assert(sizeof(TexVertex) == 108, "textured vertex layout");

constexpr int kBatchMax = 8190;
constexpr int kLineRecords = 1365;
extern GeoVertex s_fb[kBatchMax + 2 * kLineRecords];
// Per-vertex triangle data of the scale-1 exact path (all zero for other vertices): x0, y0, x1, y1, x2, y2,
// the three 24-bit colours, and the kind (0 interpolated, 1 exact coverage, 2 exact coverage and colours).
struct GeoExact {
    float v[12];
};
extern GeoExact s_fb_ex[kBatchMax + 2 * kLineRecords];
extern int s_fb_n;
extern uint8_t s_fb_mode;
extern int s_fb_semi, s_fb_mask, s_fb_gate, s_fb_depth, s_fb_b3d;
extern int s_fbl_n;
extern TexVertex s_tb[kBatchMax];
extern int s_tb_n;
extern int s_tb_semi, s_tb_mask, s_tb_filter, s_tb_gate, s_tb_twin[4], s_tb_depth, s_tb_b3d;
extern GLuint s_tb_hd_tex, s_tb_bank_tex;
extern int s_tb_bank_live_clut;
extern uint64_t s_batch_total, s_batch_reason[8];
extern int s_cw_batches, s_cw_flush_depth;
extern double s_cw_flush_ms;
extern int s_twin_batching;

void flush_flat_batch_impl();
void flush_tex_batch_impl();
void flush_line_batch();
void batch_site_note(uint32_t table, int site);
// Notes the site and draws the flat batch when it holds vertices; the same for the textured one.
void flush_flat_at(int site);
void flush_tex_at(int site);
// Both batches may hold primitives at once while no primitive of one can touch a pixel a primitive of the other
// touches, so either may be drawn first and the picture is the stream order's. A batch drawn while the other
// holds primitives draws that one first, whole, so no flush ever starts inside another.
// The footprint of a primitive about to join batch `table` (0 textured, 1 flat, as the flush-site tables):
// the cells of VRAM its vertices' box may write, or every cell (`all`) when it cannot be bounded or the
// renderer's state draws outside the box (wide targets, window tiles, mask checks, depth, generated frames).
struct BatchFootprint {
    int x0, y0, x1, y1;
    uint8_t all, none;
};
// Draws the other batch (noting `site`) when it may overlap the primitive; answers the footprint to mark.
BatchFootprint batch_join(uint32_t table, const int xs[], const int ys[], int n, bool boundable, int site);
// The primitive is in batch `table`: its footprint joins the batch's.
void batch_mark(uint32_t table, const BatchFootprint& f);
void gl_batch_classify(int semi, int mask_check, int batchable, int* cls, uint32_t* unbatchable);
void tex_draw_passes_ex(int n, int cls, int set_mask, int check_mask, int textured, int b3d);
void hr_begin(int clip_to_area);
void semi_blend_untextured(int semi);
void mask_state(int set_mask, int check_mask);
void bcls_end_geo(int semi, int mask_set, int mask_check);
int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void flat_batch_draw_hr_lines(int tri_n, int lines);
// The textured program's sources: VRAM (or a bank) on unit 0, the palette source on unit 1, the HD image on 2.
void bind_tex_sources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex, int mask_set);
// The bloom-source marks of untextured geometry already drawn (count vertices in `mode`): cleared for opaque
// draws that are not 3D (b3d != 1), set for blended ones or any with b3d; then the draw's blend and mask again.
void geo_bloom_marks(int semi, int b3d, int set_mask, GLenum mode, int count);
// A framebuffer with a colour texture and a depth-stencil renderbuffer; answers (and keeps) its status.
GLenum attach_colour_depth(GLuint* fbo, GLuint tex, GLuint rb);
GLuint make_depth_stencil(int w, int h);
// Binds a framebuffer for a scissored clear. The status query makes Mesa's llvmpipe take the new binding at
// once: without it, a clear right after the framebuffer was last a blit or sampling target was now and then lost.
void bind_for_clear(GLuint fbo);

// ---- gl_submit.cpp: primitive submission, PGXP depth, seams and the triangle log ---------------------------------
struct UvLimits {
    int u_min, v_min, u_max, v_max;
};
// gl_hd_textures.cpp: the replacement texture for a textured draw in HD-texture authority (0 for none), with
// its placement (page texels x, y, w, h) and kind for the vertices.
GLuint hd_texture_for_draw(uint32_t tpage, uint32_t clut_x, uint32_t clut_y, const UvLimits& lim, int semi,
                           float placement[4], float* kind);
// Colours are 24-bit (0xBBGGRR).
int gpu_geometry(int kind, const int xs[], const int ys[], const uint32_t colours[], int nverts, int semi);
// Whether triangles follow the console's rules per fragment (the surface is at native resolution).
bool exact_mode();
uint32_t colour24_of15(uint16_t c);
void gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float colours[9],
                           uint32_t tpage, uint32_t clut_x, uint32_t clut_y, int raw, int semi,
                           const UvLimits* limits);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t clut_x, uint32_t clut_y,
                       uint32_t tpage, int semi);
extern uint8_t s_depth_used, s_depth_need_clear;
extern int s_depth_need_reason;
extern uint64_t s_depth_tris, s_depth_clears, s_depth_clear_reason[5], s_seam_tris;
void depth_before_tri();
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int vertex_count);
float pgxp_depth_near();
float pgxp_depth_tol();
float pgxp_seam_px();
int seam_expand(float xs[3], float ys[3], float width, float bary[9]);
void seam_attr(const float bary[9], float* attr, int stride_floats, int count, const float weights[3]);
void depth_request_clear(int reason);
extern uint64_t s_scene_prims_tex;
extern GLuint s_selected_bank_tex;
extern int s_selected_bank_live_clut;

// ---- gl_coherence.cpp: authority, dirty state, ring, present cells --------------------------------------------------
struct GlDirtyRect {
    int32_t x0, y0, x1, y1, any;
};
extern GlDirtyRect s_cpu_dirty, s_pack_dirty, s_stencil_stale;
extern int s_gpu_dirty;
extern int s_cpu_auth_dual, s_hd_native_authority, s_depth24_skip_up, s_hd_authority_pending;
extern int s_rth_a0_open, s_rth_on, s_fg_broken;
extern int s_pass_active, s_fg_drawing;
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks, s_probe_swap, s_probe_skip;
extern int s_force_present_remaining;
// A present setting changed (gamma, post effects): the next two presents are drawn even when the frame is
// unchanged, so the window shows the change and both buffers hold it.
void present_setting_changed();
extern int s_last_present_path;
extern uint64_t s_scene_prims, s_bdg_prims;
extern int s_ptrace_n;
bool gpu_authority();
void rect_add(GlDirtyRect* r, int x0, int y0, int x1, int y1);
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);
void coh_record(int reason, int x0, int y0, int x1, int y1);
void mark_prim_dirty(const int xs[3], const int ys[3], int nverts);
void ensure_cpu();
// Blending keeps fractions of a 5-bit step in the 8-bit surface, where the console keeps five bits after every
// draw. At scale 1 the box of blended pixels is noted, and a blend, copy or read over it first rounds it back
// to five bits (pack and upload again).
void blend_box_note(int x0, int y0, int x1, int y1);
void blend_box_settle(int x0, int y0, int x1, int y1);
void blend_box_forget();
// A rectangle drawn as two triangles is settled and noted once for its whole box (its halves never overlap).
void blend_group_begin(int x, int y, int w, int h, int semi);
void blend_group_end();
void coherence_reset();
// Mark every present-dirty cell and forget the last present path.
void present_dirty_all();

// ---- gl_upload.cpp: uploads, pack, 24-bit display policy ---------------------------------------------------------------
extern GlDirtyRect s_up_rects[16];
// Set when textured draws that sample the 1x integer surface were issued since the last upload flush.
extern bool s_raw_read_queued;
extern int s_up_nrects;
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void up_reset();
void flush_cpu_upload();
void pack_flush();
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void depth24_upload_policy();
void depth24_mark_scanout_band();
void depth24_forget_band();
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride_bytes, int capacity_pixels,
                         uint32_t* out_w, uint32_t* out_h);
void blit_rect_two_pass(GLuint prog_pass_loc, int x0, int y0, int x1, int y1);
void upload_vertices(GLuint vbo, const void* data, size_t bytes);
// Binds the scaled surface for a blit-program draw from `source` on unit 0 (scissor on, blending off).
void begin_blit_into_hr(GLuint source);

// ---- gl_fill_copy.cpp: fill, copy, scratch growth and mask-bit stencil upkeep -----------------------------------------
extern int s_stencil_valid;
extern int s_scratch_refused_logged, s_hiw_scratch_refused_logged;
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
int stage_tex_grow(GLuint tex, int* w, int* h, int need_w, int need_h, const char* label, int* logged);
void rebuild_mask_stencils();
void rebuild_target_stencil(GLuint fbo, int w, int h);
void rebuild_target_stencil_tiled(GLuint fbo, int target_w, int target_h, int x, int y, int w, int h);
// Stencil passes of a copy: pass 1 for source texels without the mask bit, pass 2 for those with it.
void copy_mask_passes(GLint pass_loc, int vertex_count);

// ---- gl_rth.cpp: the render thread at the renderer's level ----------------------------------------------------------
// Takes the render thread (parks it, the GL context comes to the caller) unless it is off, this is the render
// thread or it is already held. Every synchronous operation calls it first with its own reason.
void gl_rth_acquire(const char* reason);
bool on_render_thread();
int gl_rth_ctx(void* user, int make_current);
extern uint16_t* s_rth_vram_pub;   // the emulation side's image (the GPU front end's VRAM)
extern uint16_t* s_rth_vram_priv;  // the render side's copy
extern std::atomic<uint64_t> s_rth_presents, s_rth_presents_stale;
extern int s_pt_want, s_pt_slots;
// Points the back end, the software rasteriser and the HD-texture session at one image.
void rth_bind_image(uint16_t* image);
// 1 when one of the states the render thread cannot run in holds.
int rth_ineligible();

// ---- gl_rth_backend.cpp: recording back end ----------------------------------------------------------------------
// 1 when the caller must record instead of drawing (the render thread is on, not held, and this is not it).
int rth_record_mode();
// The render side's wide surfaces as recorded so far: 1 when one starts at `base` and the wide width is set.
int rth_recorded_wide_base(int base);
// Reserves, fills and commits one command; false when the ring refused it (the caller then takes the render
// thread and runs the operation directly).
bool rth_record(RthOp op, uint16_t flags, const void* payload, uint32_t bytes);
// A command the ring refused: logged once per opcode, then the render thread is taken for the direct operation.
void rth_refused(RthOp op, uint64_t bytes);
// The widescreen tag of the primitive being decoded, for a draw command's flags.
uint16_t rth_tag_flags();
// An HD-texture note (fill, upload, copy) applied to the HD-texture session.
void hd_note_exec(int kind, int x, int y, int w, int h, int src_x, int src_y);
void rthm_seed(bool reset_ws_cache);
// Records a present (of the VRAM display or of a native-wide surface) with the overlay images of this frame.
int rth_record_present(RthOp op, int nargs, const int32_t* args);

// ---- gl_rth_exec.cpp: command executor ---------------------------------------------------------------------------
void gl_rth_exec(void* user, const RtRecordHeader* header, const void* payload);
// The executing command's widescreen tag and the render side's widescreen snapshot.
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;
extern std::atomic<int> s_rthf_want;
extern uint64_t s_rthf_swap_ns;
extern std::atomic<uint64_t> s_rthf_cpu_ns, s_rthf_gpu_ns, s_rthf_cost_ns, s_rthf_frames, s_rthf_gpu_frames,
    s_rthf_dropped;
// The context is released on the render thread: a timed frame that is open is dropped.
void rthf_taint_open_frame();
void rthf_context_lost();
// The overlay images of the present command being executed (null set when none is).
struct RthOverlaySet {
    int active, needs;
    const uint32_t* image[4];
    int w[4], h[4];
    float slide;
    int has_cycle;         // a VRAM present recorded with its guest cycle (arguments 6 and 7)
    uint64_t guest_cycle;  // the guest cycle counter when that present was recorded
};
extern RthOverlaySet s_rth_ov;
// Makes a present command's on-screen images the ones the swap draws; answers the command's length in bytes.
size_t rth_publish_overlays(const uint8_t* payload);
int rth_present_payload(uint16_t opcode, const uint8_t* payload);

// ---- gl_rth_present.cpp: present thread's GL side -----------------------------------------------------------------
// Starts the present thread when wanted (prints why not otherwise).
void pt_try_start();
// Stops the present thread and frees the slot targets and the shared context.
void pt_end();
GLuint pt_target_fbo_internal();
// Makes the main context current on the calling thread: without a surface while the present thread owns the
// window's, else on the window.
int pt_make_main_current();
// Forgets the slot targets' names (their context is gone).
void pt_forget_slots();
// Hands the drawn slot to the present thread (fence, submit, wait for the returned fence).
void pt_swap();
// One high-resolution-window tile: displayed VRAM columns [x0, x1) at the output scale.
struct HiwTile {
    int x0, x1;
    GLuint tex, fbo, rb;
};
struct GlDirtyRect;

// ---- gl_wide.cpp: the widescreen engine's answers the draws ask for (the render side's copies on the render
// thread).
int gl_ws_in_backdrop();
int gl_ws_tagged();
int gl_ws_flat_backdrop();
int gl_ws_viewport_width();
int gl_ws_background_full();

// ---- gl_hiwin.cpp: the high-resolution window's tiles and replay queue ----------------------------------------------
extern HiwTile s_hiw_t[4];
void hiw_flush_queue();
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// The tile covering the displayed columns [x0, x1), made or grown when needed; null when none can be had.
const HiwTile* hiw_ensure(int x0, int x1);
struct WideBatch;
// Records a flushed batch for the tiles (and, with `wide`, for the current wide target); false when the queue
// cannot grow.
bool hiw_enqueue_batch(const WideBatch& b, bool wide);
bool hiw_area_overlaps_tile();
// Uploaded rects (inclusive) written into the tiles at K.
void hiw_upload_rects(const GlDirtyRect* rects, int n);
// A copy's 1x source kept before the copy writes the 1x surface, then the copy repeated in the tiles.
// The 1x source of one piece goes to (cap_x, cap_y) of the capture.
bool hiw_copy_capture_1x(int src_x, int src_y, int cap_x, int cap_y, int w, int h);
void hiw_mirror_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h, int cap_x, int cap_y);
void hiw_rebuild_stale_stencils(const GlDirtyRect& r);
void hiw_free_all();

// ---- gl_projected.cpp --------------------------------------------------------------------------------------------
// Deletes every bank texture (shutdown).
void banks_free_all();

// ---- gl_wide.cpp: native-wide surfaces ---------------------------------------------------------------------------
struct WideSlot {
    GLuint fbo = 0, tex = 0, rb = 0;
    int base = -1, scale = 0;
    int dyn_y0 = 0, dyn_y1 = 0;                   // rows kept by dynamic resolution
    int wst_x0 = 0, wst_y0 = 0, wst_x1 = 0, wst_y1 = 0;  // where the stencil may lag the alpha (half-open)
};
extern WideSlot s_wide[4];
extern GLuint g_wide_cur;
extern int g_wide_w, g_wide_off, g_wide_cur_base;
extern int s_wide_suppress;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;
extern uint32_t s_ws_ablate;
extern int s_bd_gate;
// Backdrop stretches: this frame's (the present publishes and restarts it) and every one since the start.
extern uint64_t s_bdg_applied, s_bdg_applied_total;
// One batch drawn again into the current wide surface.
struct WideBatch {
    bool textured = false, lines = false;
    int n = 0;
    const float* verts = nullptr;  // n vertices of 27 (textured) or 6 floats
    bool upload = false;           // upload `verts` first (the bound buffer holds something else)
    const int* int_xs = nullptr;   // integer end points of an immediate line, for the inside test
    const float* note_verts = nullptr;  // the vertices whose box the stencil region takes, when not `verts`
    uint32_t note_n = 0;
    int semi = -1, set_mask = 0, depth = 0, b3d = 0, gate = 0;
    GLuint vram_tex = 0, palette_tex = 0, hd_tex = 0;  // textured: the sources the flush bound
    float xscale = 1.0f, xcenter = 0.0f;              // backdrop stretch, filled by the pass
};
void wide_batch_pass(const WideBatch& b);
int bd_prim_gate(const int xs[], int n, int no_flat);
// The backdrop is decided by the draw phase: asked of the renderer, or by the game's native-wide settings.
bool bd_phase_mode();
void wide_reset_all();
void wide_free_all();
GLuint wide_fbo_for(int base);
int wide_alloc_surface(uint32_t scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void wide_target_begin(int xoff, GLint loc_xoff, GLint loc_xhalf);
// The fast path composes the centre of a wide picture from the VRAM surface (colour only; with the window tiles
// also the stencil) instead of drawing what lies wholly inside it into the wide surface.
bool wide_centre_composed();
void wide_blit_center(GLuint wide_fbo, int base);
bool wide_full_width_rect(int x, int y, int w, int h, uint16_t colour, int semi);
void wst_add(uint32_t slot, int x0, int y0, int x1, int y1);
void wst_note_draw(GLuint fbo, const float* verts, uint32_t nverts, uint32_t stride, int xoff, float xscale,
                   float xcenter, int skip);
void wst_rebuild(int slot, uint32_t allow_defer);
void wide_stencil_ready();
// The wide surfaces' share of a mask-stencil rebuild at output scale K.
void wide_rebuild_stencils(int K);

// ---- gl_present.cpp: image rectangle, the drawing step of every picture, the swap ------------------------------
// The centred num:den rectangle inside W x H (bottom-left origin); a forced output aspect replaces num:den and
// fill screen gives the whole window.
void letterbox_rect_aspect(int W, int H, int num, int den, int* x, int* y, int* w, int* h);
// The window's drawable size (0 x 0 without a window).
void drawable_size(int* w, int* h);
// The image rectangle of a present: the display aspect, or 4:3 when the picture asks for it.
void image_rect(int W, int H, int fixed_4_3, int* x, int* y, int* w, int* h);
// Binds the window's framebuffer with no scissor and, when asked, clears the whole window to black.
void clear_window_black(bool whole_window);
// Draws source units (src_x, src_y, src_w, src_h) of a texture tex_w x tex_h units large (scale texels per unit)
// into the default framebuffer's rectangle; vram_rows puts texture row 0 at the top.
void present_target_quad(GLuint texture, float tex_w, float tex_h, int src_x, int src_y, int src_w, int src_h,
                         int smooth, int dst_x, int dst_y, int dst_w, int dst_h, int vram_rows, int apply_gamma,
                         int scale);
// Draws a whole texture (rows top first), opaque, into the window rectangle (x, y, w, h) in bottom-left window
// coordinates with the present program and no gamma.
void draw_whole_texture(GLuint texture, int x, int y, int w, int h);
// Draws one BGRA image (rows top first) scaled to dest_w x dest_h at (x, y) in top-left window coordinates,
// opaque, cut at the window's right and bottom edges.
void gl_draw_osd_image(const uint32_t* pixels, int image_w, int image_h, int dest_w, int dest_h, int x, int y,
                       int window_w, int window_h);
// Where on-screen image k (0 text, 1 volume, 2 rewind overlay, 3 savestate menu) of w x h pixels goes in a W x H
// window: top-left corner in top-left window coordinates and drawn size (before the cut at the window's edges).
struct OsdPlace {
    int x, y, w, h;
};
OsdPlace osd_place(int k, int W, int H, int w, int h, double slide);
// Draws the on-screen images over the picture and swaps.
void gl_swap_with_osd();
void gl_swap_now();
extern GLuint s_osd_tex;  // one texture serves every on-screen image in turn
extern int s_osd_w, s_osd_h;
// Read by diagnostics on other threads.
extern std::atomic<uint64_t> s_swaps_total;
// The held copies: the window as just drawn (kind 1), or the game picture (x, y, w, h) in source units of a
// surface at the output scale (kind 2); the hold texture is made or re-sized to w x h (each at least 1).
void hold_ensure_tex(int w, int h);
void hold_capture_drawable();
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int fixed_4_3, int smooth);
// The widescreen diagnostic snapshot published by every drawn VRAM or wide present.
extern std::atomic<int> g_bdg_applied, g_bdg_prims, g_bdg_clearx, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
// Writes the present ring (and says ZORVANE_PRESENT when the path or the rectangle changed).
void pres_record(int path, int src_x, int src_y, int src_w, int src_h, int rect_x, int rect_y, int rect_w,
                 int rect_h);

// ---- gl_present_ring.cpp: the present ring -----------------------------------------------------------------------
void present_ring_push(const GlPresentRecord& r);
// PSX_GL_PRESENT_PROBE, read once: the ring also keeps the window pixel at the picture's centre.
bool present_probe_on();

// ---- gl_bezel.cpp: the artwork around the picture ------------------------------------------------------------------
extern GLuint s_bezel_tex;
// Draws the bezel over the whole window unless the image rectangle covers it.
void present_bezel(int window_w, int window_h, int x, int y, int w, int h);

// ---- gl_shot.cpp: present shots and bursts -------------------------------------------------------------------------
// Takes a requested shot, or the next frame of a burst, from the picture about to be swapped.
void present_shots_before_swap(int window_w, int window_h);
// Forgets a burst in progress (the context is going).
void present_shots_forget();

extern "C" void gl_renderer_hiw_capture_size(int w, int h, int fixed_aspect, int* out_w, int* out_h);

// ---- gl_dynres.cpp: dynamic resolution's scale change ---------------------------------------------------------------
extern std::atomic<int> s_dyn_on;
extern std::atomic<int> s_dyn_pending;
// Test hook of the context (gl_context.cpp): scaled surfaces above this scale fail to allocate (0 = none).
extern int s_alloc_fail_above;
// Changes the internal scale in place on the thread that owns the context; 1 when the scale is now in effect.
int dyn_apply(int scale);
// Draws the VRAM rect (x, y, w, h) into dst_fbo at new_scale from src_tex at old_scale, offset (src_x, src_y).
void dyn_rescale_rect(GLuint src_tex, int src_x, int src_y, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale);
// A new context: forgets the old one's objects and prepares again when dynamic resolution is asked for.
void dyn_context_started();
// The render thread's side of a recorded scale step.
void dyn_exec_step(const uint8_t* payload);
// Host-time ledger: 0 idle, 1 pass, 2 interpolated present, 3 swap ticks, 4 interpolated presents, 5 swaps.
void dyn_ledger_add(int field, uint64_t amount);
// The ledger clock's reading (the per-VBlank driver's clock).
uint64_t dyn_ledger_now();
// After every swap: notes its time and applies a scale waiting for the present.
void dyn_after_swap(uint64_t swap_start_ticks);
// A waiting scale change, applied at the end of a present that skipped its swap (an unchanged frame).
void dyn_apply_pending();

// ---- gl_stereo.cpp: stereo pairs and the native-surface copy as the present path asks for them ----------------------
// The published pair when it may be shown for a VRAM present of w x h: published with stereo presentation on,
// fresh, no render pass running, captured from a rectangle of that size at the current scale, output available.
bool stereo_pair_to_show(int w, int h, GlStereoPair* out);
// 0 without an active XR desktop mirror, else its mode (1 left eye, 3 right eye, others both side by side).
int stereo_desktop_mirror();
void stereo_note_presented();
void stereo_drop_pair();
// The native-surface copy is on: no present may be skipped, and every game picture is copied at its swap.
bool native_surface_enabled();
// The present ring's writer notes the picture of a present (paths 0 to 3 are copied, others are not).
void native_surface_note_present(int path, int x, int y, int w, int h);
// The swap's first step: the pending copy of the picture just drawn, before the on-screen images.
void native_surface_copy_at_swap(int window_w, int window_h, uint64_t frame);
// The published pair whatever the present would show: what a headset copies its eyes from.
bool stereo_published(GlStereoPair* out);

// ---- gl_openxr_copy.cpp ----
// The colour-copy program and the kept native texture: deleted while the context lives, forgotten once it is gone.
void openxr_copy_free();
void openxr_copy_context_lost();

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
    return (s_pass_active & 1) && pass_refuse_write(kind, x, y, w, h);
}

}  // namespace glr
