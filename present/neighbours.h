// Services of other subsystems that the presentation calls but that not every build contains (the OpenGL
// back end's present operations, the CD-ROM's load diagnostics, the savestate menus). They are weak references:
// the presentation calls one only when the build links it, and otherwise takes the answer the service gives when
// its feature is off.
#pragma once

#include <SDL.h>

#include <cstdint>

extern "C" {

#define ZP_WEAK __attribute__((weak))

// CD-ROM.
ZP_WEAK int cdrom_savestate_cd_wait_active(void);
ZP_WEAK int cdrom_data_read_active(void);
ZP_WEAK int cdrom_xa_stream_active(void);
ZP_WEAK void cdrom_savestate_boost_vblank(void);

// The host shell's netplay glue.
ZP_WEAK void netplay_note_present(void);
ZP_WEAK int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int height);

// OpenGL renderer.
ZP_WEAK void gl_renderer_set_swap_interval(int interval);
ZP_WEAK void gl_renderer_present_blank(void);
ZP_WEAK void gl_renderer_present(const uint32_t* pixels, int width, int height, int aa, int fixed_43, int flags);
ZP_WEAK int gl_renderer_present_wide_fbo(int x, int y, int height, int aa);
ZP_WEAK void gl_renderer_present_vram(int x, int y, int width, int height, int aa, int native_43);
ZP_WEAK void gl_renderer_sync_cpu(void);
ZP_WEAK void gl_renderer_flush_cpu_uploads(void);
ZP_WEAK void gl_renderer_set_interpolation_suspended(int suspended);
ZP_WEAK int gl_renderer_interpolation_owns_cadence(void);
ZP_WEAK void gl_renderer_set_interpolation(int mode, double display_hz, int target_fps, double guest_hz, int blend);
ZP_WEAK void gl_renderer_set_fmv_filter(unsigned mode);
ZP_WEAK int gl_renderer_note_present_depth24(int on);
ZP_WEAK int gl_renderer_set_display_aspect(int num, int den);
ZP_WEAK int gl_renderer_fit_wide_aspect(uint32_t display_width, int* num, int* den);
ZP_WEAK int gl_renderer_set_scanlines(int on, float strength);
ZP_WEAK int gl_renderer_restage_vram_after_savestate(void);
ZP_WEAK void gl_renderer_invalidate_present(void);
ZP_WEAK void gl_renderer_set_present_thread(int on, int slots);
ZP_WEAK int gl_renderer_render_thread_start(int frames_in_flight);
ZP_WEAK void gl_renderer_render_thread_frame_boundary(void);
ZP_WEAK void gl_renderer_set_frame_generation_method(int method);
ZP_WEAK void gl_renderer_set_frame_generation(int on);
ZP_WEAK void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);

// Mods and the savestate menu.
ZP_WEAK int psx_mod_internal_resolution_request(void);
ZP_WEAK int psx_mod_set_adaptive_display_aspect(uint32_t w, uint32_t h);
ZP_WEAK void mod_runtime_on_savestate_loaded(void);
ZP_WEAK void psx_projection_reset_session(void);
ZP_WEAK void psx_savestate_menu_note_slots_changed(void);
ZP_WEAK int psx_savestate_menu_set_state(int open, int slot);
ZP_WEAK int psx_savestate_menu_needs_present(void);
ZP_WEAK int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);

}  // extern "C"

// Calls a weak service when linked, else gives the fallback.
#define ZP_CALL_OR(fn, fallback, ...) ((fn) ? (fn)(__VA_ARGS__) : (fallback))
#define ZP_CALL(fn, ...)   \
    do {                   \
        if (fn) fn(__VA_ARGS__); \
    } while (0)
