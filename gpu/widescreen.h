// Widescreen engine: how the game's scenes are widened, what the GTE and the interpreter ask of it. Until
// widescreen is configured every query answers "off" (identity).
#pragma once

#include <cstdint>

extern "C" {

extern int g_psx_draw_distance_clamp_live;
extern uint32_t g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;
// Nonzero while the engine has anything to ask the interpreter about (configured sites, automatic cull or
// backdrop detection); the interpreter skips every site question while it is 0.
extern int g_psx_ws_interp_sites_live;

struct PSXDrawDistanceClampSite {
    uint32_t pc;
    uint32_t instruction;
    uint32_t reg;
    int32_t max;
};

int gpu_ws_present_native_43(void);
int gpu_ws_precise_nclip_enabled(void);
void psx_ws_note_gte_project(int vertices);
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t instruction);
int psx_ws_angle_site(uint32_t pc, uint32_t instruction, int* value);
int psx_ws_auto_cull_on(void);
int psx_ws_backdrop_preload(void);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int step, int base, int result, int count, int camera_x,
                               int byte, uint32_t r20, uint32_t r16);
uint32_t psx_ws_backdrop_value(int base, int kind_is_2, int step);
int psx_ws_backdrop_x(int x);
int psx_ws_clip_edge_width(void);
int psx_ws_clip_edge_x(int x, int width);
int psx_ws_cull_bgez(int x);
int psx_ws_cull_bltz(int x);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t instruction, int default_value, int* result);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t instruction, int rs_value, int rt_value, int* result);
int psx_ws_cull_slti(int x, uint32_t imm16);
int psx_ws_cull_slti_lower(int x, uint32_t imm16);
int psx_ws_cull_sltiu(int x, uint32_t imm16);
int psx_ws_cull_vxrange(int x, uint32_t imm16);
int psx_ws_depth_bound(int value);
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_cull_w_imm(uint32_t imm16);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instruction);
int psx_ws_local_viewport_width(int width);
int psx_ws_masked_reject_site(uint32_t pc, uint32_t instruction, int rs_value, int taken);
int psx_ws_nclip_branch(uint32_t pc, uint32_t instruction, int rs_value, int taken);
int psx_ws_plane_nx(int nx);
int psx_ws_player_x_bound(int value);
int psx_ws_screen_x_bound(int value);
int psx_ws_xclip_bound(int bound);
int psx_ws_aspect_cone_site(struct CPUState* ctx, uint32_t pc, uint32_t instruction, int default_value, int* result);

void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t start_address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count);

// ---- Hooks the GPU front end calls on every packet. Until the widescreen issue they give the "off"
// answers: nothing is tagged, nothing moves, no view or host buffer is configured. -----------------------
struct WsViewState {
    int left_reveal;
    int right_reveal;
    int shift;
    int pad_left;
    int pad_right;
};

extern int ws_mode;          // 0 off, 1 projection, 2 native-wide
extern int ws_xnum;          // X ratio numerator
extern int ws_xden;          // X ratio denominator
extern int ws_clear_reveal;  // clear the margins when the display is switched off
extern int ws_hud_sprt;      // HUD sprite scaling
extern uint32_t g_bg2d_host_size;
extern uint32_t g_bg2d_host_base;
extern uint32_t g_bg2d_host_generation;
extern uint32_t ws_view_camera_addr;

// Resets the engine's per-frame bookkeeping and tag tables (GPU reset, savestate load).
void ws_reset_frame_state(void);
int native_wide_projective_draw(void);
void ws_auto_ui_transform_part(int* xs, int* ys, int n);
void ws_auto_ui_transform_quad(int* xs, int* ys);
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h);
void ws_nw_hud_shift_vertices(int* xs, int n);
int ws_nw_hud_shift(int x, int w);
int ws_nw_radial_mask_transform(int* xs, int* ys);
void ws_screen_transform_quad(int* xs);
void ws_nw_backdrop_stretch_quad(int* xs, int* ys);
int ws_tagged_anchor(int* anchor);
int ws_axis_aligned_quad(const int* xs, const int* ys);
int ws_local_viewport_layout(int* base_x, int* width);
int ws_sprt_fixed_transform(int* x, int* y, int size, int* h);
void ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h);
int ws_screen_tag(int* anchor, int* total_width, int* tile_width);
void ws_nw_sync_target(void);
void split_trace_note_draw_area(void);
void ws_view_current(WsViewState* view);
void ws_view_packet(WsViewState* view);
int ws_nw_configured_offset(void);
int ws_tagged_world_primitive(void);
int ws_explicit_hud_anchor(void);
int psx_ws_prim_in_backdrop(void);
int psx_ws_prim_is_tagged(void);
// Read by the render thread without a lock.
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_background_requires_full_composite(void);

}  // extern "C"
