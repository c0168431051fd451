#include "gpu/widescreen.h"

#include "psx_runtime.h"

// The parts of game-code widening not built yet: 2D background streaming and the aspect cone answer "not a
// site" and leave every value unchanged.

extern "C" {

uint32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;
int g_psx_ws_interp_sites_live = 0;
// The 2D background host buffer (none configured yet).
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_generation = 0;

int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, int, int*) { return 0; }

}  // extern "C"
