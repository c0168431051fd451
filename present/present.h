// Presentation: one guest VBlank becomes one host frame. The per-VBlank driver and its frame body, the
// cadence against the host display, load turbo, movie skip, audio gating and fast forward, the SDL present
// path, the window, internal resolution and display aspect, the OSD interface, front-end hooks, per-frame
// diagnostics, the diagnostic rings, screenshots and the post-load probe.
//
// The host shell calls, in this order: present_set_host_services (its event drain, pause loops, input guard,
// fast-forward toggle, &g_manual_turbo_latched, &g_headless); configure_core_gl_context_attributes (before an
// OpenGL window); clamp_window_aspect (window size); after creating the window present_set_window, then for
// the software path present_set_sdl_renderer(psx_sdl_create_renderer(window, vsync ? 3 : 1)) (or nothing: the
// present path creates one on demand), psx_apply_window_icon, psx_window_fullscreen_set (configured mode);
// sync_guest_cadence_to_video_standard,
// refresh_host_display_cadence(1, 1), log_present_cadence; present_session_reset; and last
// gpu_set_vblank_callback(sdl_vblank_present). Headless: the services (headless set), present_session_reset
// and the callback only. At shutdown: present_release_sdl_resources and present_set_window(null) before the
// window is destroyed.
#pragma once

#include <cstdint>
#include <vector>

#include "diag/present_hooks.h"
#include "gl/frame_pacer.h"

struct GpuDisplayInfo;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;

// Settings the host shell copies from the configuration at start and the presentation reads (and a few it
// writes back, as the display aspect). Defined with their start-up values in present/settings_defaults.cpp;
// the shell only sets them.
extern int g_video_renderer, g_video_scale, g_video_internal_res, g_video_aa, g_video_fmv_filter, g_video_scanlines,
    g_auto_skip_fmv, g_video_aspect_num, g_video_aspect_den, g_video_ref_lines, g_video_ss_milli,
    g_video_internal_res_env, g_video_requested_scale, g_rewind_enabled, g_hotkey_pad_rewind,
    g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward, g_hotkey_pad_fast_forward_toggle, g_low_latency_input,
    g_render_thread, g_present_thread, g_frame_generation, g_frame_generation_method, g_video_vsync,
    g_frame_interpolation, g_frame_interpolation_fps, g_smooth_60fps, g_render_thread_frames, g_present_thread_slots,
    g_ws_engaged, g_ws_native_wide, savestate_menu_slot;
extern float g_video_scanline_strength;
// Dynamic resolution: the request (the environment's when 0 or more) and the floor in lines (the environment's when
// non-zero).
extern int g_video_dynres, g_video_dynres_env, g_video_dynres_min, g_video_dynres_min_env;
extern double g_fov_scale;
extern bool g_turbo_loads_enabled, savestate_menu_open;
extern uint32_t g_ws_anchor_addr;
extern uint8_t g_ws_hud_sprt;

// The VBlank callback the shell installs with gpu_set_vblank_callback, and the frame body it runs. The shell's
// own header declares the callback the same way.
struct VblankPresentResult;
void sdl_vblank_present();
// The host shell's per-tick admit barrier, which the VBlank present path runs after each tick of a netplay session.
void present_set_netplay_barrier(void (*barrier)(int forced_buttons));
void sdl_vblank_present_body(VblankPresentResult* result);
// Test hook: the next VBlank with the render thread asked for tries to start it again, as the first one does.
void present_render_thread_retry_for_test(void);

extern "C" {

// ---- present_driver.cpp: the per-VBlank driver and its frame body --------------------------------------
struct VblankPresentResult {
    uint32_t netplay_frame;
    uint32_t present_skipped;
    int32_t sim_tick;
};

// What the host shell lends the frame body. Every member may be null (then: events drained, nothing open).
struct PresentHostServices {
    bool (*drain_host_events)(void);
    void (*savestate_menu_host_pause_loop)(void);
    void (*rewind_host_pause_loop)(void);
    int (*savestate_input_guard_active)(void);
    void (*fast_forward_toggle_flip)(void);
    const int* manual_turbo_latched;  // g_manual_turbo_latched
    const bool* headless;             // g_headless
};
void present_set_host_services(const PresentHostServices* services);
int present_headless(void);

// The frame body's steps, in their order; each returns false to end the body early. Installable so that a
// test can record the order (present_set_frame_steps_for_test(null) restores the real steps).
struct PresentFrameSteps {
    bool (*begin)(VblankPresentResult* r);
    bool (*local_mouse)(VblankPresentResult* r);
    bool (*diagnostics)(VblankPresentResult* r);
    bool (*autocapture)(VblankPresentResult* r);
    bool (*host_input)(VblankPresentResult* r);
    bool (*pads)(VblankPresentResult* r);
    bool (*rumble)(VblankPresentResult* r);
    bool (*latency_begin)(VblankPresentResult* r);
    bool (*load_turbo)(VblankPresentResult* r);
    bool (*movie_skip)(VblankPresentResult* r);
    bool (*audio)(VblankPresentResult* r);
    bool (*publish_fast_forward)(VblankPresentResult* r);
    bool (*frame_hooks)(VblankPresentResult* r);
    bool (*aspect)(VblankPresentResult* r);
    bool (*headless_exit)(VblankPresentResult* r);
    bool (*cadence_and_thinning)(VblankPresentResult* r);
    bool (*wall_pacing)(VblankPresentResult* r);
    bool (*depth24_hold)(VblankPresentResult* r);
    bool (*netplay_hold)(VblankPresentResult* r);
    bool (*present)(VblankPresentResult* r);
    void (*end)(VblankPresentResult* r, int turbo, int presented);
};
const PresentFrameSteps* present_default_frame_steps_for_test(void);
void present_set_frame_steps_for_test(const PresentFrameSteps* steps);

}  // extern "C"

// The plug-ins' per-frame hooks: a C++ list, so it stays out of the C interface.
std::vector<void (*)(void)>& mod_frame_hooks(void);

extern "C" {

extern FramePacer s_frame_pacer;
extern int32_t s_presentation_fast_forward;

// ---- present_cadence.cpp: cadence and host display rate ----------------------------------------------
extern double g_guest_frame_period_ms;
extern double g_frame_period_ms;
extern double g_host_refresh_hz;
extern double g_host_refresh_max_hz;
extern int32_t g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int32_t g_video_timing_generation_seen;
extern uint8_t g_mod_native_vblank_rate;

extern int32_t g_frame_interpolation_blend;
// What blending follows: 0 every guest VBlank, 1 the guest's frame flips.
extern int32_t g_frame_interpolation_source;
extern uint8_t g_netplay_vsync_forced_off;
void sync_guest_cadence_to_video_standard(void);
void refresh_host_display_cadence(int force_apply, int force_probe);
void apply_present_cadence(void);
int present_effective_swap_interval(void);
int psx_present_vsync_owns_cadence(void);
int present_should_wall_pace(void);
void log_present_cadence(void);
// Test hook: the panel rates the probe reads (null: SDL's display modes). Returns false when unknown.
void present_set_refresh_probe_for_test(bool (*probe)(int display, double* current_hz, double* max_hz));

// ---- present_turbo.cpp: load turbo, movie skip, audio gating, fast forward ----------------------------
struct LoadTransitionRecord {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t load_run;
    uint8_t reading, loading, turbo;
};
struct LoadTurboState {
    int32_t load_run;
    int32_t release_run;
};
// One frame of the load-turbo rule; returns whether the turbo is engaged (before the boot turbo).
int load_turbo_update(LoadTurboState* state, int loading, int enabled, int release_frames);
struct MovieSkipState {
    uint32_t last_decodes;
    int32_t hold;
};
// One frame of the movie-skip rule; returns 1 when the skip acts this frame.
int movie_skip_update(MovieSkipState* state, uint32_t decodes, int xa, int skip_no_xa, int no_xa_hold);
// PSX_FAST_FORWARD_SPEED's reading: -1 unlimited, 2..16, else 4.
int fast_forward_multiplier_parse(const char* text);
// Advances the fast-forward thinning counter; 1 when this frame's present is skipped.
int fast_forward_skip_step(uint32_t* counter, int multiplier);
extern uint64_t g_turbo_loads_frames;
extern int32_t g_turbo_load_release_frames, g_turbo_load_wall_multiplier;
extern int32_t g_fmv_skip_no_xa, g_fmv_skip_no_xa_hold;
extern uint32_t g_fmv_skip_total_table, g_fmv_skip_movie_id;
extern uint16_t g_fmv_skip_end_total;
extern int32_t g_turbo_audio_sink_active, g_turbo_audio_sink_enabled, s_audio_gate;
extern int32_t g_turbo_audio_sink_config_enabled;
uint64_t load_transition_total(void);
int load_transition_get(uint64_t seq, LoadTransitionRecord* out);

// ---- present_sdl.cpp: present step, CPU image, SDL present -------------------------------------------
struct PresentRingRecord {
    uint32_t frame;
    uint16_t width, height, present_width, nw_extra;
    uint8_t path, fallback, ws_game_mode, ws_native_43;
    int32_t tag_age;
    uint16_t gte_verts, ovh_prev;
    uint8_t backdrop;
};
enum PresentRingPath : uint8_t {
    PRESENT_PATH_BLANK = 0,
    PRESENT_PATH_NATIVE43 = 1,
    PRESENT_PATH_WIDE = 2,
    PRESENT_PATH_CANONICAL = 3
};
PresentRingRecord* present_ring_commit(uint8_t path, uint16_t width, uint16_t height, uint16_t present_width);
uint64_t present_ring_total(void);
int present_ring_get(uint64_t seq, PresentRingRecord* out);
void depth24_cutover_tick(int depth24);
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* dst, uint32_t width);
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool allow);
void present_frame_step(void);
void present_reset_present_state(int after_load);
// The destination rectangle of the SDL path in output pixels for an image of present height H.
void present_sdl_fit_rect(int out_w, int out_h, int fixed_43, int present_height, SDL_Rect* out);

extern int32_t g_video_depth24_trailing_margin;

extern int32_t g_gl_fbo_present;  // the OpenGL back end presents from the CPU copy

// ---- present_window.cpp: window, full screen, icon, SDL renderer resources ----------------------------
struct PsxWindowFullscreen {
    int32_t mode;
    int32_t saved_x, saved_y, saved_w, saved_h;
    uint8_t maximized, bordered, resizable, cursor_visible;
};
extern PsxWindowFullscreen s_window_fullscreen;
void present_set_window(SDL_Window* window);
SDL_Window* present_window(void);
void present_set_sdl_renderer(SDL_Renderer* renderer);
SDL_Renderer* present_sdl_renderer(void);
void configure_core_gl_context_attributes(void);
void clamp_window_aspect(int* width_in_out, int* height_out, int aspect_w, int aspect_h);
int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode);
int psx_debug_window_size(int width, int height);
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, uint32_t vsync_mode);
bool ensure_sdl_pixel_buf_capacity(uint64_t count);
int ensure_sdl_present_texture(int width, int height);
// The SDL software present path: renderer (SDL's OpenGL driver preferred), texture and staging buffer, each made
// when missing; 0 when ready, -1 (with a line on standard error) when any of them cannot be made.
int ensure_sw_sdl_present(void);
// Shows the last picture of the SDL path again (black around it, the overlay on top); 0 when there is none.
int present_sdl_hold_redraw(void);
// Frees the staging pixel buffer of the SDL path.
void present_release_pixel_buffer(void);
// A netplay session's renderer choice: locked, presented through OpenGL over a CPU-authoritative raster, simulated
// at scale 1.
extern uint8_t s_netplay_sw_gpu_locked, s_netplay_gl_present, s_netplay_sim_native_scale;
uint32_t* present_pixel_buffer(void);
uint64_t present_pixel_buffer_capacity(void);
SDL_Texture* present_sdl_texture(int* width, int* height);
const char* psx_window_icon_path(const char* argv0);
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
void present_release_sdl_resources(void);

// ---- internal_resolution.cpp ----------------------------------------------------------------------------

extern uint8_t g_video_hidpi_window;
int psx_ir_parse(const char* text, int* out_lines);
const char* psx_ir_label_for(int lines);
void apply_internal_resolution(int display_pixel_height);
// The scale of the CPU image and of the SDL present: the software back end's own scale (1..4), so the image the
// renderer draws, the buffer that holds it and the texture it is shown from always agree.
int present_cpu_scale(void);
int psx_resolve_internal_scale_ss(int request_lines, int reference_lines, int display_pixel_height, int max_scale,
                                  int ss_milli);
int psx_sdl_display_pixel_height(SDL_Window* window);
void psx_video_resolution_info(int* out_request, int* out_reference_lines, int* out_requested_scale, int* out_hidpi,
                               int* out_window_w, int* out_window_h, int* out_window_w_px, int* out_window_h_px);

// ---- widescreen_projection.cpp --------------------------------------------------------------------------

extern uint8_t g_ws_adaptive_view;
extern int32_t g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;
extern int32_t g_netplay_local_viewport, g_netplay_local_viewport_projection;
extern int32_t g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern int32_t g_logical_w;
void refresh_widescreen_projection(void);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
// Keeps a fixed display aspect (w:h, from 1:1 to 99:99 and no narrower than 4:3) with its line; 0 with the
// refusal's line. The window and the projection follow when they next read it.
int present_set_fixed_display_aspect(uint32_t w, uint32_t h);
int psx_debug_display_aspect(uint32_t w, uint32_t h, int adaptive);
// The adaptive aspect for a window of w x h (body step of the driver), narrowed with native-wide drawing to what
// the OpenGL back end's largest surface holds; returns false when no window size.
bool present_adaptive_aspect(int w, int h, int* num, int* den);

// ---- host_osd.cpp: OSD and host volume --------------------------------------------------------------
void host_osd_push(const char* text, int duration_ms);
void host_osd_set_status(const char* text);
void host_osd_present_done(void);
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int host_osd_needs_present(void);
void host_osd_draw_sdl(SDL_Renderer* renderer);
void sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** slot, int* slot_w, int* slot_h, const uint32_t* pixels, int w,
                   int h, int y, int dw, int dh);
int32_t host_volume_get(void);
void host_volume_set(int32_t volume);
void host_volume_adjust(int32_t step);

// ---- front_end_hooks.cpp ----------------------------------------------------------------------------
extern uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

void mod_register_frame_hook(void (*hook)(void));
// Savestate notices, declared as the savestate code calls them.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* text);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
void present_session_reset(void);
void psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float* strength_out);

// ---- present_input.cpp: hotkey claim, host events, pads, rumble --------------------------------------
extern uint32_t g_p1_claim_latched;
extern int32_t g_direct_shortcut_allowed;

extern uint32_t g_rumble_vblank;
struct ModRumble {
    uint8_t small, large, active;
    uint32_t stamp;
};
extern ModRumble g_mod_rumble[2];
// The claimed-button set for these shortcut codes (bits of SDL gamepad buttons).
uint32_t present_hotkey_claim(const int32_t codes[4], int32_t allowed, int rewind_usable);
void present_claim_p1_buttons(void);
bool present_host_input_step(void);
void present_offline_pads_step(void);
// The debug server's pad overrides on top of the frame's pads (part of the pad step; nothing without the server).
void present_debug_pad_step(void);
void present_rumble_step(void);

// ---- present_diagnostics.cpp ------------------------------------------------------------------------
extern uint64_t g_frame_report_wait_ticks;
void present_diagnostics_step(void);
void present_diagnostics_frame_end(void);
void present_fps_readout_reset(int clear_title);
// The frame-rate readout's switch: first read from PSX_FPS_TELEMETRY, then set by the host's hotkey.
int present_fps_readout_enabled(void);
void present_fps_readout_set_enabled(int on);
// The window's title changed for good (a stop or a refused disc named in it): the frame-rate readout, which
// rewrites the title every second, builds on this one from now on.
void present_fps_readout_set_title(const char* title);
// Test hook: forget the cached environment switches and the diagnostics state.
void present_diagnostics_reload_env_for_test(void);
uint32_t present_stack_used_kb(void);

// ---- present_rings.cpp: latency ring, stack profile, image ring ----------------------------------------
struct LatencyRingEntry {
    uint64_t input, paced, swap_begin, swap_end, frame;
};
uint64_t latency_ring_frame_begin(void);
void latency_ring_mark(int kind);
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char* buffer, int size, int n);
int latency_ring_dump_json(char* buffer, int size, int n);
extern uint32_t g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, g_stack_prof_seq;
void stack_profile_note(uint64_t frame, uint32_t used_kb);
int stack_profile_json(char* buffer, int size);
int present_image_ring_thumb_w(int w, int h);
int present_image_ring_accepting(void);
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int width, int stride, int flip);
void present_image_ring_push_argb(uint32_t frame, const uint32_t* pixels, int width, int height, int stride);
void present_image_ring_set_frozen(int on);
int present_image_ring_frozen(void);
int present_image_ring_span(uint32_t* min_frame, uint32_t* max_frame, int* count);
uint32_t present_image_ring_sequence_span(uint32_t* min_seq, uint32_t* max_seq);
// The caller frees *pixels (w x 120 RGB bytes).
int present_image_ring_get_rgb(uint32_t frame, uint8_t** pixels, int* w, int* h);
int present_image_ring_get_sequence_rgb(uint32_t seq, uint8_t** pixels, int* w, int* h, uint32_t* frame);

// ---- present_shot.cpp: screenshot request slot ------------------------------------------------------
int present_shot_request(const char* path);
int present_shot_take(char* buffer, int size);
void present_shot_done(int ok);
int present_shot_seq(void);
int present_shot_ok(void);
// Writes an RGB picture as a PNG at path through a temporary file, fsync and rename. 1 when complete.
int present_write_png_file(const char* path, const uint8_t* rgb, int width, int height);
// The same without a message: why it failed goes to error (error_size bytes, terminated).
int present_write_png_file_quiet(const char* path, const uint8_t* rgb, int width, int height, char* error,
                                 int error_size);
int psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst);

// ---- post_load_probe.cpp ----------------------------------------------------------------------------
void post_load_probe_arm(void);
void post_load_probe_disarm(void);
void post_load_probe_step(int turbo, int reached);
void post_load_probe_stall_pc_dump(const char* label);
void post_load_probe_live_pc_dump(const char* label);

}  // extern "C"
