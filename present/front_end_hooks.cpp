// Front-end hooks: savestate notices and loads, rollback snapshot loads, the session reset, mod frame hooks,
// 60 FPS smoothing and scanlines. Each resets the presentation state that a load or a new session makes stale.
#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "devices/audio_output.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "present/neighbours.h"
#include "present/dynres.h"
#include "present/present_internal.h"
#include "sio/host_input.h"

extern "C" {

// Both guard times are written together on a successful load, in milliseconds of the present clock
// cut to 32 bits. A load at 10000 gives 10090 here and 10700 for the maximum.
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;

void mod_register_frame_hook(void (*hook)(void)) {
    // A null hook is dropped, so the list holds pointers that can be called. Registering the same
    // hook twice stores it twice.
    if (hook) mod_frame_hooks().push_back(hook);
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    const char* format;
    if (ok && !is_load) {
        ZP_CALL(g_present_feature_hooks.savestate_menu_note_slots_changed);
        format = "Saved slot %d";
    } else if (ok) {
        // Only a load that succeeded resets the mouse and starts the input guard. A failed load
        // leaves both as they were and just reports.
        psx_local_mouse_reset();
        const uint32_t now = uint32_t(present_clock_ticks_ms());
        g_savestate_input_guard_min_until = now + 90;
        g_savestate_input_guard_max_until = now + 700;
        format = "Loaded slot %d";
    } else {
        format = is_load ? "Load failed slot %d" : "Save failed slot %d";
    }
    char text[64];
    std::snprintf(text, sizeof text, format, slot);
    host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* text) { host_osd_push(text, 3000); }

void psx_frontend_on_savestate_loaded(void) {
    ZP_CALL(g_present_feature_hooks.projection_reset_session);
    psx_local_mouse_reset();
    ZP_CALL(g_present_feature_hooks.mod_on_savestate_loaded);
    present_flags_after_load();
    present_smoothing_reset();
    present_pacer_reset();
    present_fps_readout_reset(0);
    g_audio_cycle_resync = 1;
    g_dynres.pending_hold_s = 2.0;  // dynamic resolution holds its level while the loaded scene settles
    gpu_depth24_on_savestate_loaded();
    // The colour depth is asked for after the GPU's own load hook has run, so the state follows
    // the loaded display.
    present_depth24_state_set(0, gpu_display_is_depth24() ? 1 : 0);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    // -1 means the variable has not been read yet. It is read at the first load and kept for the
    // process, and a first character of '1' turns the probe on.
    static int s_probe = -1;
    if (s_probe < 0) {
        const char* v = platform_env_string("PSX_POST_LOAD_PROBE");
        s_probe = v && v[0] == '1' ? 1 : 0;
    }
    if (s_probe)
        post_load_probe_arm();
    else
        post_load_probe_disarm();
}

// Lighter than a full savestate load: pacing, smoothing, the frame-rate readout, the mouse and the
// mod hooks are left alone.
void psx_frontend_on_rb_snap_loaded(void) {
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    const bool d24 = gpu_display_is_depth24() != 0;
    // A 15-bit display with recent MDEC work sets the state to (0, 1), XA streaming alone sets (0,
    // 0), and no sign of a movie sets (1, 0).
    const bool movie = d24 || mdec_recently_active(8) || cdrom_xa_stream_active();
    if (movie)
        present_depth24_state_set(0, d24 ? 1 : (mdec_recently_active(8) ? 1 : 0));
    else
        present_depth24_state_set(1, 0);
    present_flags_after_load();
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

void present_session_reset(void) {
    present_reset_present_state(0);
    present_sw_hold_clear();
    present_fps_readout_reset(1);
    present_pacer_reset();
    present_turbo_session_reset();
    present_depth24_state_set(0, 0);
    sdl_audio_fadein_left = 0;
    gpu_vblank_clear_deferred_present();
    present_smoothing_reset();
}

void psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0;
    // A strength outside 0..1 keeps the stored one while the on/off switch still takes effect, and
    // the renderer is then given the stored pair.
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;  // NaN fails both tests
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int psx_video_get_scanlines(float* out) {
    if (out) *out = g_video_scanline_strength;
    return g_video_scanlines;
}

}  // extern "C"
