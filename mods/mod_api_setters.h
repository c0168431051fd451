// The host settings a plug-in may take over for its game: texture filter, display aspect, guest frame pacing,
// presentation-only blending, bezel artwork, FMV skipping, load acceleration, disc speed, gamepad shortcuts, host
// rumble and the savestate and rewind blocks. Each setter checks the request, stores it and logs the decision;
// a refusal leaves the previous value as it was. Results are 1 for accepted and 0 for refused unless stated.
// Main thread only: plug-in callbacks and the host shell's start-up. (The controller-mode override and the
// controller-presentation policy are in sio/host_input.h.)
#pragma once

#include <cstdint>

extern "C" {

// 0 to 2, forwarded to the renderer; anything else is ignored without a word.
void psx_mod_set_texture_filter(uint32_t filter);
// Lets gamepad shortcut 0 (rewind), 1 (savestate menu), 2 (fast-forward hold) or 3 (fast-forward toggle) fire
// as a single button, without the modifier button.
int psx_mod_allow_direct_shortcut(uint32_t shortcut);
// The title's rewind and savestate blocks; each returns the block now in force.
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);
// Host rumble for player 0 or 1: small motor on or off, large motor strength (capped at 255). A request lasts
// 8 VBlanks, so a plug-in renews it every few frames to keep a motor running.
int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength);
// 0 the game's own HUD size, 1 proportional to the widened picture.
int psx_mod_set_widescreen_hud_size(uint32_t size);
// A fixed display aspect w:h, each 1 to 99 and at least 4:3 wide.
int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h);
// Adaptive display aspect up to w:h (as the fixed aspect), or 0:0 to fit the window without a limit.
int psx_mod_set_adaptive_display_aspect(uint32_t w, uint32_t h);
// Guest VBlank pacing at fps (60 to 1000), or 0 for uncapped.
int psx_mod_set_native_vblank_rate(uint32_t fps);
// Presentation-only blending at this many presents per second (60 to 1000), or 0 for the display refresh.
int psx_mod_set_frame_interpolation(uint32_t presents_per_second);
// 0 linear crossfade, 1 motion-adaptive clarity, 2 hold (render passes supply in-between frames).
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
// 0 every guest VBlank, 1 the guest's frame flips.
int psx_mod_set_frame_interpolation_source(uint32_t source);
// Automatic FMV skipping, 0 or 1.
int psx_mod_set_auto_skip_fmv(uint32_t skip);
// Bezel artwork (a non-empty path); selects the OpenGL renderer.
int psx_mod_set_bezel_artwork(const char* path);
// Load acceleration: wall-clock multiplier up to 1024 (0 uncapped) and up to 60 release frames.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
// Disc speed: divisor 1 to 1024 (the budget is ignored), or divisor 0 with an instant-read budget of 1 to 256
// sectors per frame.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
// The internal resolution a plug-in asks for, in output lines (120 to 8192), used in place of the configured one
// unless the user chose one explicitly; 0 withdraws the request.
int psx_mod_set_internal_resolution(uint32_t lines);

// Nonzero while presentation fast-forwards the current frame.
int psx_presentation_fast_forward(void);

// The FMV-skip settings as the debug server reports them: the automatic-skip switch, the game configuration's
// movie-total table and movie-id addresses and its no-XA hold, and the configuration file in use ("(null)" when
// none). Each non-null out-pointer is filled.
void debug_get_fmv_config(int* auto_skip, int* total_table, int* movie_id, int* no_xa_hold, const char** config_path);
// Where the configuration file in use is asked for: the host shell installs its own record at start-up. Without
// one (or with an empty path) there is none.
void psx_mod_set_config_path_source(const char* (*source)(void));

}  // extern "C"
