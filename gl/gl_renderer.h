// OpenGL back end of the renderer interface: its table, its context, its settings and its diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/settings_records.h"
#include "gpu/gpu_hooks.h"

struct gr_backend_ops;
struct SDL_Window;

extern "C" {

// ---- gl_backend.cpp: the back-end tables ------------------------------------------------------------------------
// The direct table while the pipeline is ready, else null (the front end then keeps the software rasteriser).
const gr_backend_ops* gl_backend_get(void);
extern const gr_backend_ops GL_BACKEND;
// The recording table the front end sees while the render thread runs.
extern const gr_backend_ops GL_RT_BACKEND;

// ---- gl_context.cpp ---------------------------------------------------------------------------------------------------
// Creates the context on the window, builds the programs and surfaces; 1 when ready, 0 (context gone) otherwise.
int gl_renderer_init_context(SDL_Window* window);
// The device the context draws on as the driver names it (GL_RENDERER); "" before a context started.
const char* gl_renderer_device_name(void);
void gl_renderer_shutdown(void);
void gl_renderer_set_swap_interval(int interval);
int gl_renderer_get_swap_interval(void);
// 1 while the pipeline is ready.
int gl_renderer_ready(void);

// ---- gl_present.cpp: putting a frame into the window -------------------------------------------------------------
// Each draws into the window's default framebuffer and swaps; nothing happens without a context.
// The displayed VRAM area (x, y, width, height in VRAM pixels) from the scaled surface; native_43 keeps 4:3.
void gl_renderer_present_vram(int x, int y, int width, int height, int aa, int native_43);
// A CPU-made picture: width x height words, rows top first, bytes B, G, R, A; the last argument is the crop
// width (0 none: only that many left columns are shown).
void gl_renderer_present(const uint32_t* pixels, int width, int height, int aa, int fixed_43, int flags);
// A native-wide surface present; 0 (none is built), so the caller takes the CPU picture instead.
int gl_renderer_present_wide_fbo(int x, int y, int height, int aa);
// A black window.
void gl_renderer_present_blank(void);
// Shows the picture of the last present again (its window copy, fitted to the window as it is now) and swaps; 0
// when nothing is held (no present yet, or none since the context started).
int gl_renderer_present_hold_last(void);

// ---- gl_scale.cpp -------------------------------------------------------------------------------------------------------
struct GlScaleInfo {
    int32_t requested_scale, effective_scale, gl_max_scale, gl_max_dim, gl_clamp_reason, gl_alloc_retries,
        gl_budget_mib, fbo_w, fbo_h, drawable_w, drawable_h, hr_scale, windowed, hires_window_x, hires_window_w,
        hires_fbo_w, hires_fbo_h, hires_window_grows, hires_window_tiles, hires_window_mib, alloc_scale;
};
int gl_renderer_scale_info(GlScaleInfo* info);
int gl_renderer_fit_wide_aspect(uint32_t display_width, int* num, int* den);
// The largest scale the limit L and the budget B allow (the report's gl_max_scale).
int gl_renderer_max_scale_for(int limit, uint64_t budget);
// What init decides for a request and the GPU's reported limits, under the current environment (it also logs
// as init does). For tests and diagnostics; it changes the renderer's scale state as init would.
struct GlScaleDecision {
    int32_t out_scale, hr_scale, windowed, clamp_reason, max_dim;
    uint64_t budget;
};
void gl_renderer_decide_scale_for_test(int requested, int max_texture, int max_renderbuffer, int max_viewport_w,
                                       int max_viewport_h, GlScaleDecision* out);

// ---- gl_settings.cpp ------------------------------------------------------------------------------------------------
struct GlRuntimeDiag {
    uint64_t flushes, rects, pixels, conv_ticks, upload_ticks, blit_ticks;
};
struct GlCoherenceRecord {
    uint32_t frame;
    uint8_t reason;
    uint8_t reserved0;
    int16_t x0, y0, x1, y1;
    uint8_t reserved1[2];
};
static_assert(sizeof(GlCoherenceRecord) == 16, "coherence record layout");
// One present as the present ring keeps it; the probe fields stay 0 while PSX_GL_PRESENT_PROBE is off.
struct GlPresentRecord {
    uint32_t frame;
    uint32_t host_ms;
    uint8_t path;  // 0 VRAM, 1 wide, 2 CPU picture, 3 blank, 4 blended pair, 5 stereo
    uint8_t probe_r, probe_g, probe_b;
    uint16_t gl_error;
    int16_t src_x, src_y, src_w, src_h;
    int16_t rect_x, rect_y, rect_w, rect_h;
    uint8_t vram_r, vram_g, vram_b, vram_valid;
};
static_assert(sizeof(GlPresentRecord) == 36, "present record layout");
void gl_renderer_runtime_diag(GlRuntimeDiag* out);
uint64_t gl_renderer_wide_triangle_recovery_count(void);
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t index, GlCoherenceRecord* out);
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t index, GlPresentRecord* out);
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
uint64_t gl_renderer_post_aa_gpu_us(void);
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
int gl_renderer_pgxp_render_wanted(void);
void gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth(void);
void gl_renderer_set_pgxp_color_perspective(int on);
void gl_renderer_set_pgxp_seam(int level);
int gl_renderer_get_pgxp_seam_for_test(void);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
void gl_renderer_clear_hd_texture_cache(void);
int gl_renderer_batch_sites(int flat, int ids[], uint64_t counts[], int max);
void gl_renderer_set_texture_lod(int on, int anisotropy);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
int gl_renderer_note_present_depth24(int on);
void gl_renderer_set_fmv_filter(unsigned mode);
int gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines_for_test(float* strength);
void gl_renderer_set_post_gamma_for_test(float gamma);
float gl_renderer_get_post_gamma_for_test(void);
// The start-up's one hand-over of the renderer's settings (each still has its own setter for the menus and
// the debug server).
void gl_renderer_apply_settings(const KelvardinV4::RendererSettings* settings);
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity_pixels, int* out_w,
                                   int* out_h);
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height);

// ---- gl_batch.cpp -------------------------------------------------------------------------------------------------
struct GlBatchDiag {
    uint64_t total;
    uint64_t reasons[8];
};
int gl_renderer_set_texture_window_batching(int on);
uint32_t gl_renderer_get_texture_window_batching(void);
uint64_t gl_renderer_batch_diag(GlBatchDiag* out);
// Textured programs made in this context for batches holding only some kinds of primitive.
int gl_renderer_textured_kind_programs_for_test(void);
const char* gl_batch_policy_name(void);
// The batch policies: class -1 opaque, 0..3 a semi mode, 4 the single-pass class.
void gl_batch_policy_lle(int semi, int mask_check, int batchable, int* cls, uint32_t* unbatchable);
void gl_batch_policy_hle(int semi, int mask_check, int batchable, int* cls, uint32_t* unbatchable);

// ---- gl_coherence.cpp ----------------------------------------------------------------------------------------------
int gl_renderer_restage_vram_after_savestate(void);
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_hd_texture_mode(int on);
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_sync_cpu(void);
void gl_renderer_invalidate_present(void);

struct GlPendingUploadDiag {
    int32_t count, x0, y0, x1, y1;
};
struct GlPackDiag {
    int32_t any, x0, y0, x1, y1;
};
struct GlPerfAggregate {
    uint8_t bytes[144];
};
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks, int32_t* force_remaining);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst);
int gl_renderer_vram_diff(uint32_t* count, int32_t bbox[4], int32_t sample_xy[8][2], uint16_t sample_val[8][2]);
void gl_renderer_diag(int32_t* gpu_dirty, GlPendingUploadDiag* uploads, GlPackDiag* pack);
uint64_t gl_renderer_perf_prim_split(double* textured_share);
int gl_renderer_perf_aggregate(int ignored, GlPerfAggregate* out);
// Clears the present-dirty cells of a displayed rect as the present side does after a present.
void gl_renderer_present_done_rect(int x, int y, int w, int h);

// ---- gl_rth.cpp: the render thread -----------------------------------------------------------------------------------
// The render thread finishes its recorded work and hands the context over to the caller.
void gl_renderer_render_thread_sync(const char* reason);
// Moves the OpenGL work to a render thread with up to max_frames frames in flight (1..8); 1 on (or already
// on), 0 refused.
int gl_renderer_render_thread_start(int max_frames);
void gl_renderer_render_thread_stop(void);
// Ends a guest frame on the render-thread path (once per VBlank).
void gl_renderer_render_thread_frame_boundary(void);
int gl_renderer_render_thread_active(void);
// Statistics as a JSON fragment without braces; answers the length it needed (>= size: truncated).
int gl_renderer_render_thread_json(char* buf, size_t size);
// The present thread: wanted and its slot count (below 3 gives 2, above 3 gives 4), taken at the next start.
void gl_renderer_set_present_thread(int want, int slots);
int gl_renderer_present_thread_active(void);
int gl_renderer_present_thread_json(char* buf, size_t size);
// The frame-cost probe switch (answers the previous value) and its six counters: frames, cost ns, CPU ns,
// GPU ns, GPU-timed frames, dropped.
int gl_renderer_render_thread_measure(int on);
void gl_renderer_render_thread_costs(uint64_t out[6]);
// Test hook: the render thread waits before its next command while paused.
void gl_renderer_render_thread_pause_for_test(int paused);
// Test hook: every frame the render thread times costs this many nanoseconds times the internal scale squared
// more (0: nothing added), a simulated load that follows the scale.
void gl_renderer_render_thread_frame_cost_for_test(uint64_t ns_per_scale_squared);
// Test hook: the ring size of the next start (0: the normal 32 MiB).
void gl_renderer_set_render_thread_ring_bytes_for_test(uint64_t bytes);

// ---- gl_wide.cpp: native-wide surfaces ------------------------------------------------------------------------------
// Widescreen ablation for diagnostics: 0 normal, 1 no native-wide rendering, 2 wide bookkeeping without drawing,
// 3 wide draws go to the framebuffer already bound. Values above 3 store 0.
uint32_t gl_renderer_set_ws_ablate(uint32_t mode);
uint32_t gl_renderer_get_ws_ablate(void);
struct GlWideCounters {
    uint32_t fbo_creates, configures, set_targets, clears;
    double ms;
    uint64_t stencil_rebuilds, stencil_px, stencil_deferred, backdrop_stretches;
};
void gl_renderer_wide_counters_for_test(GlWideCounters* out);
// Test hooks: the widescreen engine's per-primitive answers (backdrop class, tag, flat backdrop) and its backdrop
// settings as the engine would give them; a slot's base, scale and stencil region (answers whether it has a
// surface); a stencil-region add (op 0) or rebuild (op 1, x0 = deferral allowed).
void gl_renderer_set_ws_answers_for_test(int on, int in_backdrop, int tagged, int flat_backdrop);
void gl_renderer_set_ws_backdrop_settings_for_test(int phase_mode, int phase_thresh, int tex_edge_pct);
int gl_renderer_wide_slot_for_test(int slot, int* base, int* scale, int region[4]);
void gl_renderer_wide_stencil_for_test(int op, int slot, int x0, int y0, int x1, int y1);

// ---- gl_projected.cpp: mod texture banks and projected triangles --------------------------------------------------
// 1 when banks can be drawn (pipeline ready, no HD-texture authority, no dual raster unless mod netplay needs them).
int gl_renderer_texture_banks_supported(void);
// Selects a bank (low 16 bits; 0 = VRAM, always 1) for the following textured primitives; 0 when refused.
int gl_renderer_select_texture_bank(int bank);
// The same, with CLUT entries read from live VRAM.
int gl_renderer_select_texture_bank_live_clut(int bank);
// Bank textures uploaded so far.
uint64_t gl_renderer_bank_uploads_for_test(void);
// ProjectedVertex, one homogeneous vertex, is the GPU's (gpu/gpu_hooks.h).
int gl_renderer_projective_supported(void);
// Draws one projected textured triangle (semi -1 = opaque) clipped against the near plane and the drawing area
// joined with the current wide surface's span.
void gl_renderer_draw_projected_triangle(const ProjectedVertex* v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y,
                                         int raw, int semi, int perspective);
// The clip region (left, right, top, bottom in native pixels) and the clipper, for tests: answers the vertex count.
void gl_projected_region(double out[4]);
int gl_projected_clip(const ProjectedVertex in[3], const double region[4], ProjectedVertex out[9]);

// ---- gl_postfx.cpp: post effects over the presented picture -----------------------------------------------------
// The user preset: the first call that finds PSX_POST_SHADER set takes that path for the whole run; otherwise
// the argument (null or empty: none). The preset loads at once; a bad one only turns itself off.
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded_for_test(void);
// Bloom strength 0..2 (0 off); a non-empty PSX_BLOOM replaces the argument.
void gl_renderer_set_bloom(float strength);
struct GlBloomDebug {
    float strength, threshold;
    uint64_t passes, timed;
    double us_mean;
    uint64_t gen_timed;
    double gen_us_mean;
    uint64_t reused;
};
// Stores a strength within 0..2 and a threshold above 0 (the frame count is not used) and reports.
void gl_renderer_bloom_debug(float strength, float threshold, uint32_t timed_frames, GlBloomDebug* out);

// ---- gl_blend.cpp: temporal blending of captured frames at the display rate ------------------------------------
// mode 0 linear blend, 1 change-adaptive blend, 2 hold with in-between frames from render passes.
void gl_renderer_set_interpolation(int on, double host_hz, int requested_rate, double guest_fps, int mode);
int gl_renderer_set_interpolation_blend(int mode);
void gl_renderer_set_interpolation_suspended(int suspended);
// 1 follows the guest's frame flips; anything else takes every captured frame.
void gl_renderer_set_interpolation_source(int source);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_interpolation_source_diag(int* source, uint32_t* cadence, uint64_t* captures, uint64_t* duplicates);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps);

// ---- gl_bezel.cpp: artwork behind the picture --------------------------------------------------------------------
// Replaces the bezel with an RGBA8 picture (rows top first); no pixels or no size leaves none (1). 0 when the back
// end is not ready, the picture is larger than one GPU texture, or no texture could be made.
int gl_renderer_set_bezel(const uint8_t* rgba8_pixels, int width, int height);
int gl_renderer_has_bezel_for_test(void);

// ---- gl_shot.cpp: present shots --------------------------------------------------------------------------------------
// PSX_PRESENT_SHOT_BURST's value: the frames of a burst, 0 (single shots) to 240.
int present_shot_burst_length(const char* text);
// Test hook: ends a burst in progress and reads the shot switches again at the next swap.
void gl_renderer_present_shot_rearm_for_test(void);

// ---- gl_present.cpp: the widescreen diagnostic snapshot ---------------------------------------------------------------
// The backdrop stretch as the last drawn VRAM or wide present left it, for diagnostics on other threads: the
// primitives that were stretched and the primitives drawn during that frame, the wide target current at the present
// (1/0) with its base, the wide width and offset, and the clear column (-999999: none).
struct GlBackdropSnapshot {
    int applied, prims, clearx, cur, base, w, off;
};
void gl_renderer_backdrop_snapshot(GlBackdropSnapshot* out);
// The backdrop stretch's phase split: the mode (0 off) and its threshold.
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;

// ---- gl_stereo.cpp: what the present path asks of the stereo-pair owner and of the VR interface --------------------
// A published stereo pair as the present path shows it: both eye textures (RGBA8, rows as the VRAM surface keeps
// them) with their size in texels, the size of the VRAM rectangle they show and the guest cycle it was published at.
struct GlStereoPair {
    unsigned eye_tex[2];
    int eye_w[2], eye_h[2];
    int w, h;
    uint64_t guest_cycle;
};
// The answers of the stereo pairs' owner and of the XR desktop mirror; a null member answers "nothing there".
struct GlStereoSource {
    int (*published)(GlStereoPair* out);  // 1: a pair is published and stereo presentation is on
    int (*unavailable)(void);             // non-zero: stereo output cannot be shown now
    int (*mirror)(void);                  // 0 without an active desktop mirror, else its mode (1 left, 3 right)
    void (*presented)(void);              // a present showed the pair
    void (*drop)(void);                   // forget the published pair (a state load, a front-end change)
};
// The native-surface (XR) copy: whether it is on (with its distance and width in metres) and its steps at the swap.
struct GlNativeSurfaceSink {
    int (*enabled)(double* distance, double* width);
    int (*begin)(int drawable_w, int drawable_h);
    int (*quad)(double distance, double width, int rect_w, int rect_h);
    int (*copy)(int x, int y, int w, int h);  // reads the presented picture at the image rectangle
    void (*metadata)(uint64_t frame);
    int (*end)(void);
};
// Test hooks standing in for those owners (null restores the render-pass layer's stereo pairs, and no native
// surface).
void gl_renderer_set_stereo_source_for_test(const GlStereoSource* source);
void gl_renderer_set_native_surface_for_test(const GlNativeSurfaceSink* sink);
// The VR interface's sink and desktop mirror (0 without one, else the mode the present path shows), installed at
// start-up; null answers "none". Installing the sink drops a pending copy, as does clear_pending.
void gl_renderer_set_native_surface_sink(const GlNativeSurfaceSink* sink);
void gl_renderer_set_desktop_mirror(int (*mirror)(void));
void gl_renderer_native_surface_clear_pending(void);

// ---- gl_openxr_copy.cpp: filling a headset's swapchain images ----------------------------------------------------
// Each fills a GL texture of width x height (the swapchain image) and answers 1, restoring the bindings and
// switches it changed; 0 when there is nothing to copy or the texture cannot be drawn to.
// One eye (0 left, 1 right) of the published stereo pair, the right way up: a plain linear blit into an
// SRGB8_ALPHA8 texture at gamma 1.0; otherwise drawn with the present gamma and, for a texture that is not
// SRGB8_ALPHA8, converted to linear light.
int openxr_copy_eye(int eye, uint32_t texture, int width, int height);
// The presented picture at the rectangle the last copy step named (openxr_native_set_rect), read from the
// framebuffer the present drew into; 0 also when GL reported an error.
int openxr_copy_native(int layer, uint32_t texture, int width, int height);
void openxr_native_set_rect(int x, int y, int w, int h);
// Draws `texture` over the whole of the bound draw framebuffer's (0, 0, width, height): flip 1 turns rows kept top
// first the right way up, gamma other than 1 applies pow(rgb, 1 / gamma), linear non-zero then converts sRGB
// to linear light. 0 when the program or the present vertex array is missing.
int openxr_color_draw(uint32_t texture, int width, int height, int flip, float gamma, int linear);

// ---- gl_dynres.cpp: dynamic resolution's internal-scale change -------------------------------------------------------
// The records are gl/dynres_records.h's.
struct DynresStats;
struct DynresLedger;
struct DynresRtCosts;
// Records the request; with a context, on prepares and makes the current scale the ceiling, off schedules the
// return to the ceiling. Answers the ceiling (0 refused), or the request as 0/1 before the context exists.
int gl_renderer_set_dynamic_resolution(int on);
// The ceiling while dynamic resolution is on and the back end usable, else 0.
int gl_renderer_dynamic_resolution_ceiling(void);
// A scale applied now (or recorded for the render thread); 1 when made or recorded.
int gl_renderer_step_internal_scale_now(int scale);
void gl_renderer_dynres_stats(DynresStats* out);
void gl_renderer_host_ledger(DynresLedger* out);
// The clock the renderer takes its times with: the ledger's, the render thread's frame costs and the main
// thread's waits for it (null: SDL's performance counter). The presentation hands over its own.
void gl_renderer_set_host_clock(uint64_t (*counter)(void), uint64_t (*frequency)(void));
void gl_renderer_render_thread_cost_totals(DynresRtCosts* out);
// Both waits of the main thread for the render thread (frames ahead, ring full), in ns.
uint64_t gl_renderer_render_thread_wait_ns(void);
// Test hook: reads or writes the high-resolution surface (slot -1) or a native-wide surface (0..3) whole, RGBA.
int gl_renderer_surface_io_for_test(int slot, int write, uint32_t* pixels);

// ---- gl_settings.cpp, fg/fg_tick.cpp, fg/fg_capture.cpp: entry points the GPU's renderer hooks reach -----------------
void gl_renderer_note_wide_triangle_recovery(int flag);
int gl_renderer_frame_generation(void);
void gl_renderer_fg_source(const uint32_t* hashes, const int32_t (*positions)[3], const uint32_t* distances,
                           const int* xs, const int* ys);

}  // extern "C"
