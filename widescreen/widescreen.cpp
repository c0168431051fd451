#include "widescreen/widescreen.h"

#include "psx_runtime.h"

// Globals of game-code widening that the interpreter and the GP0 path read.

extern "C" {

uint32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;
int g_psx_ws_interp_sites_live = 0;
uint32_t g_psx_ws_site_pages[64] = {};
int g_psx_ws_site_pages_all = 0;

}  // extern "C"
