// Settings that plug-ins own for the length of a launch: load acceleration, disc speed, controller modes and
// policies, texture filter, internal resolution, the render-pass session (the texture banks' resolver and batching
// are in psx_mod_plugin.h). The host shell puts each back to "unset" before plug-ins activate and reads what
// they chose afterwards; until a plug-in sets one through its host setter, each stays at its neutral value.
#pragma once

#include <cstdint>

extern "C" {

// Load acceleration: wall-clock multiplier (0 uncapped) and release frames; -1 when no mod chose.
extern int32_t g_mod_load_wall_multiplier, g_mod_load_release_frames;
// Disc speed divisor (0 with an instant budget in sectors per frame); -1 when no mod chose.
extern int32_t g_mod_disc_speed_divisor, g_mod_disc_instant_rate;
// The controller-mode override and the controller-presentation policy belong to the input code: sio/host_input.h.
// Texture filter a mod chose (0 to 2), -1 for none.
extern int32_t g_mod_texfilter;
// Bezel artwork a mod chose, "" for none.
const char* psx_mod_bezel_artwork(void);
void psx_mod_bezel_artwork_reset(void);

// The internal-resolution request of a mod: 0 none.
void psx_mod_internal_resolution_reset(void);
int psx_mod_internal_resolution_request(void);

}  // extern "C"
