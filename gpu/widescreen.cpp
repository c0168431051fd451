#include "gpu/widescreen.h"

#include "psx_runtime.h"

// The parts of game-code widening not built yet: automatic cull detection, backdrop sites, 2D background
// streaming and the aspect cone answer "not a site" and leave every value unchanged.

extern "C" {

uint32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;
int g_psx_ws_interp_sites_live = 0;
// The 2D background host buffer (none configured yet).
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_generation = 0;

int psx_ws_auto_cull_on(void) { return 0; }
int psx_ws_backdrop_preload(void) { return 0; }
void psx_ws_backdrop_ring_note(uint32_t, int, int, int, int, int, int, int, uint32_t, uint32_t) {}
uint32_t psx_ws_backdrop_value(int base, int, int) {
    return base < 0 ? 0u : (base > 0x7FFF ? 0x7FFFu : uint32_t(base));
}
int psx_ws_backdrop_x(int x) { return x; }
int psx_ws_cull_bltz_at(const uint32_t*, int, int) { return 0; }
int psx_ws_func_has_screen_cull(const uint32_t*, int) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
int psx_ws_is_cull_w_imm(uint32_t) { return 0; }
int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, int, int*) { return 0; }

}  // extern "C"
