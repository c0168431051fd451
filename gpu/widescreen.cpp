#include "gpu/widescreen.h"

#include "psx_runtime.h"

// The part of game-code widening not built yet, 2D background streaming, has only its host buffer here.

extern "C" {

uint32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;
int g_psx_ws_interp_sites_live = 0;
// The 2D background host buffer (none configured yet).
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_generation = 0;

}  // extern "C"
