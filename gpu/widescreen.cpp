#include "gpu/widescreen.h"

#include "psx_runtime.h"

// No widescreen sites are configured yet: the margin is 0, every site query answers "not a site" and every
// bound is returned unchanged, so the game runs at its native 4:3.

extern "C" {

int g_psx_draw_distance_clamp_live = 0;
uint32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;
int g_psx_ws_interp_sites_live = 0;
// The 2D background host buffer (none configured yet).
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_generation = 0;

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t, uint32_t) { return nullptr; }
int psx_ws_angle_site(uint32_t, uint32_t, int*) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }
int psx_ws_backdrop_preload(void) { return 0; }
void psx_ws_backdrop_ring_note(uint32_t, int, int, int, int, int, int, int, uint32_t, uint32_t) {}
uint32_t psx_ws_backdrop_value(int base, int, int) {
    return base < 0 ? 0u : (base > 0x7FFF ? 0x7FFFu : uint32_t(base));
}
int psx_ws_backdrop_x(int x) { return x; }
int psx_ws_clip_edge_width(void) { return 320; }
int psx_ws_clip_edge_x(int x, int) { return x; }
int psx_ws_cull_bgez(int x) { return x >= 0; }
int psx_ws_cull_bltz(int x) { return x < 0; }
int psx_ws_cull_bltz_at(const uint32_t*, int, int) { return 0; }
int psx_ws_cull_keep_site(uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_cull_scale_site(uint32_t, uint32_t, int, int, int*) { return 0; }
int psx_ws_cull_slti(int x, uint32_t imm16) { return x < int(int16_t(imm16)); }
int psx_ws_cull_slti_lower(int x, uint32_t imm16) { return x < int(int16_t(imm16)); }
int psx_ws_cull_sltiu(int x, uint32_t imm16) { return uint32_t(x) < uint32_t(int32_t(int16_t(imm16))); }
int psx_ws_cull_vxrange(int x, uint32_t imm16) { return uint32_t(x) < uint32_t(int32_t(int16_t(imm16))); }
int psx_ws_depth_bound(int value) { return value; }
int psx_ws_func_has_screen_cull(const uint32_t*, int) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
int psx_ws_is_cull_bltz_site(uint32_t) { return 0; }
int psx_ws_is_cull_bgez_site(uint32_t) { return 0; }
int psx_ws_is_cull_branch_keep_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
int psx_ws_is_cull_range_site(uint32_t) { return 0; }
int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t) { return 0; }
int psx_ws_is_cull_w_imm(uint32_t) { return 0; }
int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
int psx_ws_masked_reject_site(uint32_t, uint32_t, int, int taken) { return taken; }
int psx_ws_nclip_branch(uint32_t, uint32_t, int, int taken) { return taken; }
int psx_ws_plane_nx(int nx) { return nx; }
int psx_ws_player_x_bound(int value) { return value; }
int psx_ws_screen_x_bound(int value) { return value; }
int psx_ws_xclip_bound(int bound) { return bound; }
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
