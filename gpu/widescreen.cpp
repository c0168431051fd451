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

void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}

}  // extern "C"

// ---- The projection-mode interface transforms: until the UI prepass finds items they leave vertices alone ----

extern "C" {

void ws_auto_ui_transform_part(int*, int*, int) {}
void ws_auto_ui_transform_quad(int*, int*) {}
int ws_auto_ui_transform_rect(int*, int*, int*, int*) { return 0; }

// Four vertices in strip order form an axis-aligned rectangle: the top pair and the bottom pair share their
// y, the left pair and the right pair share their x.
int ws_axis_aligned_quad(const int* xs, const int* ys) {
    return xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
}

}  // extern "C"
