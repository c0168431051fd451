// Widescreen engine: how the game's scenes are widened, what the GTE and the interpreter ask of it. Until
// widescreen is configured every query answers "off" (identity).
#pragma once

#include <cstdint>

#include "gpu/wide_hooks.h"
#include "psx_mod_plugin.h"

extern "C" {

extern int g_psx_draw_distance_clamp_live;
extern uint32_t g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;
// The backdrop preload margin: 0 none, -2 adaptive, p > 0 widens by p columns, other negatives take whole rows.
extern int32_t g_ws_bd_margin;
// Nonzero while the engine has anything to ask the interpreter about (configured sites, automatic cull or
// backdrop detection); the interpreter skips every site question while it is 0.
extern int g_psx_ws_interp_sites_live;
// While sites are live: one bit per 4 KiB page of RAM (8 MiB) that holds a listed site, and whether automatic
// detection makes any instruction a possible site. The interpreter asks nothing in other pages.
extern uint32_t g_psx_ws_site_pages[64];
extern int g_psx_ws_site_pages_all;

struct PSXDrawDistanceClampSite {
    uint32_t pc;
    uint32_t instruction;
    uint32_t reg;
    int32_t max;
};

int gpu_ws_present_native_43(void);  // this frame is presented at native 4:3
int gpu_ws_precise_nclip_enabled(void);
int gpu_ws_precise_nclip_configured(void);  // the switch alone, whatever the margin
void psx_ws_note_gte_project(int vertices);
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);

// draw_distance.cpp: draw-distance clamp sites (sorted by address, 256 at most) and the mod switch.
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int n);
const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t instruction);
void psx_mod_set_draw_distance_clamp(int on);
int psx_ws_angle_site(uint32_t pc, uint32_t instruction, int* value);
int psx_ws_auto_cull_on(void);
int psx_ws_backdrop_preload(void);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int step, int base, int result, int count, int camera_x, int byte,
                               uint32_t r20, uint32_t r16);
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
int psx_ws_is_local_viewport_width_site_count(void);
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

// ---- Engine state, geometry and the per-packet hooks of the GPU front end -------------------------------------

// Tag statistics (one record for HUD anchor tags, one for background tags).
struct GpuWsTagStats {
    uint64_t calls;
    uint64_t refused;
    uint64_t hits;
    uint64_t stale;
    uint64_t mismatches;
    uint32_t last_tag_frame;
    uint32_t last_hit_frame;
};

// The engine's state for diagnostics, read once per presented frame.
struct GpuWsDebug {
    int32_t configured;
    int32_t active;
    int32_t game_mode;
    int32_t present_native_43;
    int32_t x_margin;
    int32_t activation_margin;
    int32_t squash[2];
    int32_t mode;
    int32_t nw_extra;
    int32_t view_anchor;
    int32_t view_left, view_right, view_shift, view_padding[2];
    uint64_t cur_frame;
    uint32_t bg2d_generations;
    int32_t last_tag_frame;
    int32_t last_3d_frame;
    int32_t gte_verts;
    int32_t last_world3d_frame;
    int32_t ovh_prims;
    int32_t last_ovh_frame;
    int32_t auto_ui_configured, auto_ui_in_place, auto_ui_dense;
    int32_t auto_ui_ot_rank;
    uint64_t auto_ui_candidates, auto_ui_transforms;
    uint64_t aspect_cone[8];
    uint32_t aspect_cone_queue_highwater[3];
    uint64_t terrain_angle_calls, terrain_angle_identity_43;
    uint32_t terrain_angle_max_vanilla, terrain_angle_max_widened;
    int32_t backdrop_veto;
    int32_t backdrop_eval_frame, backdrop_rects, backdrop_last_short, backdrop_full, backdrop_short;
    int32_t backdrop_x[2];
    int32_t backdrop_reveal, backdrop_canon_pct, backdrop_left_pct, backdrop_right_pct;
    uint64_t backdrop_evaluations, backdrop_short_frames;
};
void gpu_ws_get_debug(GpuWsDebug* out);

extern int g_ws_tex_edge_pct;

// widescreen_state.cpp: switches, gates, predicates, the X margin and the native 4:3 decision.
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
int gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const int32_t* values, int count);
void psx_mod_set_world_scene_predicate(int (*fn)(void));
void gpu_ws_set_native_scene_predicate(int (*fn)(void));
void psx_mod_set_retained_scene_predicate(int (*fn)(void));
void gpu_ws_set_margin_override(int px);
void gpu_ws_set_cull_guard_pixels(int px);
void gpu_ws_set_activation_guard_pixels(int px);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);
int psx_mod_set_native_wide_projection_correction(int on);
void psx_mod_set_native_wide_near_clip(void);
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
int ws_native_wide_active(void);
// Around the decoding of one drawing command: the native 4:3 decision and the native-wide offset are taken once
// and answered from then until the end.
void ws_dispatch_begin(void);
void ws_dispatch_end(void);
int ws_dispatch_offset(void);
int ws_game_mode(void);
int gpu_ws_local_view_only(void);
int gpu_ws_native_wide_projection_correction(uint64_t* out);
// Render-pass checkpoint of the tag tables, the split trace and the frame state; restoring with
// frame_group_only copies back the frame state alone. The tag tables keep only what the pass overwrites.
int ws_pass_checkpoint_save(void);
void ws_pass_checkpoint_restore(int frame_group_only);
// Test hooks: the engine (and each of its parts) back to its start-up state.
void gpu_ws_reset_for_test(void);
void ws_reset_tables_for_test(void);
// A digest of every tag table's bytes and of their in-use flags.
uint64_t ws_tags_digest_for_test(void);
// Makes `words` the packet being decoded, fed from `source` (0xFFFFFFFF: unknown), without executing it.
void gpu_load_packet_for_test(uint32_t source, const uint32_t* words, uint32_t n);
void ws_reset_geometry_for_test(void);
void ws_reset_backdrop_for_test(void);
// Resets the engine's per-frame bookkeeping and guarded tag tables (GPU reset, savestate load).
void ws_reset_frame_state(void);

// widescreen_geometry.cpp: native-wide offset, local viewport, render target, view anchor, split screen.
int ws_nw_configured_offset(void);
int gpu_ws_configured_x_reveal(void);
int ws_nw_extra(void);
int ws_nw_present_width(void);
int ws_disp_w(void);
int ws_disp_x(void);
int gpu_ws_display_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);
int ws_local_viewport_layout(int* base_x, int* half, int* present_w, int* offset);
int ws_vertical_split_active(void);
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);
void gpu_ws_set_netplay_local_viewport(int on, int slot);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int count);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addrs, int n);
void ws_nw_sync_target(void);
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
void ws_view_sample(void);
void ws_view_current(WsViewState* view);
void split_trace_note_draw_area(void);
void ws_split_trace_vblank(void);
void ws_split_trace_reset(void);
// Read by the render thread without a lock.
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_background_requires_full_composite(void);

// widescreen_tags.cpp: primitive tags.
int ws_hud_command_words(uint32_t address, uint32_t* words, uint32_t* n);
void psx_ws_sprite_tag(struct CPUState* ctx);
int ws_tag_screen_packet(uint32_t address, int a, int b, int c);
int gpu_ws_tag_screen_prim(uint32_t address, int a);
int gpu_ws_tag_stretched_prim(uint32_t address, int x0, int x1, int left_anchor, int right_anchor);
int gpu_ws_tag_tiled_strip(uint32_t address, int a, int total, int tile);
void gpu_ws_tag_hud_primitive(uint32_t address, int side);
void gpu_ws_tag_world_primitive(uint32_t address, int wide);
int gpu_ws_tag_hud_prim(uint32_t address, int side);
int gpu_ws_tag_background_prim(uint32_t address);
int gpu_ws_tag_black_reveal_rect(uint32_t address);
int gpu_ws_tag_screen_mask_quad(uint32_t address);
int gpu_ws_tag_radial_screen_mask_quad(uint32_t address, float factor);
int gpu_ws_tag_repeat_rect(uint32_t address, int count);
int ws_explicit_hud_anchor(int* side);
int ws_tagged_world_primitive(void);
int psx_ws_prim_is_tagged(void);
int ws_tagged_anchor(int* anchor);
int ws_screen_tag(int* anchor, int* total_width, int* tile_width);
int ws_screen_tag_entry(int* a, int* b, int* c, int* stretch);
void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background);

// widescreen_backdrop.cpp: backdrop classification, native-wide switches, the coverage grid.
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
int gpu_ws_nw_flat_backdrop_enabled(void);
int gpu_ws_nw_phase_backdrop_enabled(void);
void gpu_ws_set_debug_gate(int mode, uint32_t lo, uint32_t hi, uint32_t clut);
// The debug gate's settings and the match counts of the last present (what the debug server reports).
struct GpuWsDebugGate {
    int mode;
    uint32_t lo, hi, clut;
    uint32_t matched, matched_tagged;
};
void gpu_ws_get_debug_gate(GpuWsDebugGate* out);
// The smallest and largest packet source address the backdrop query saw in the current frame.
void gpu_ws_backdrop_source_range(uint32_t* lo, uint32_t* hi);
int psx_ws_dbg_gate_frame_snapshot(void);
void ws_bg_phase_note(uint32_t opcode);
int psx_ws_prim_in_backdrop(void);
void ws_bdx_rect(int x0, int y0, int x1, int y1);
void ws_bdx_evaluate(void);

// widescreen_draw.cpp: native-wide drawing and the screen-tag transforms.
int native_wide_projective_draw(void);
int ws_nw_hud_shift(int x, int w);
void ws_nw_hud_shift_vertices(int* xs, int n);
int ws_nw_radial_mask_transform(int* xs, int* ys);
void ws_nw_backdrop_stretch_quad(int* xs, int* ys);
void ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h);
void ws_view_packet(WsViewState* view);
void ws_screen_transform_quad(int* xs);
int ws_sprt_fixed_transform(int* x, int* y, int size, int* h);

// widescreen_sites.cpp: cull-site tables, value functions and the field-of-view functions.
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                    int nr);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int n);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int n);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int n);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int n);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int n);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int n);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int n);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int n1, const uint32_t* bgez, int n2, const uint32_t* keep,
                                  int n3);
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int n, int width);
int gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks, int n);
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const int32_t* results, int n);
void gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const int32_t* operands,
                                 const int32_t* half_extents, int n);
void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int n);
uint64_t gpu_ws_native_wide_nclip_rescues(void);  // branch outcomes the NCLIP sites changed
void ws_reset_sites_for_test(void);

// widescreen_auto.cpp: screen-cull immediates, automatic detection switches, backdrop sites and their ring.
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh);
void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop);
void psx_ws_set_backdrop_sites(const uint32_t* addrs, int n);
int gpu_ws_set_adaptive_backdrop_preload(int on);
int psx_ws_backdrop_ring_json(char* buf, int size);

// widescreen_cone.cpp: aspect-cone sites, their keep cache and queue guard.
struct GpuWsAspectConeSiteDebug {
    uint32_t address;      // bit 31 set
    uint64_t counters[8];  // calls, 4:3 identity, vanilla, visible, guard, hysteresis keeps, outside, queue rejects
};
void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const uint32_t* cosines,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int n, uint32_t forward_addr,
                            uint32_t object_type_offset, int hysteresis_pixels, int queue_reserve,
                            const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks);
int ws_aspect_cone_site_count(void);
int psx_ws_aspect_cone_result(uint32_t pc, int game_result, uint32_t key, int x, int z, int y);
int gpu_ws_get_aspect_cone_site_debug(uint32_t addr, GpuWsAspectConeSiteDebug* out);
int psx_ws_masked_reject(uint32_t reject, uint32_t mask);
int psx_ws_cull_keep_result(int orig, int forced);
int psx_ws_cull_scale(int v, int half);
int psx_ws_widen_angle_q12(int angle, int m);
int psx_ws_aspect_cone_contains(int px, int py, int pz, int fx, int fy, int fz, int cos_q10, int m);
int psx_ws_angle_widen(int angle);
void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened);

// widescreen_layers.cpp: the views of a 2D background's layers.
extern uint32_t g_bg2d_layer_base;
extern uint32_t g_bg2d_layer_struct_stride;
void gpu_ws_bg2d_begin_view_layer(int index, uint32_t packet_address, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int index, uint32_t end_address);

// widescreen_bg2d.cpp: 2D background column streaming (the kvo2 forms carry one engine's constants: a ring of
// 64 columns, a packet cap of 1000).
extern uint32_t g_bg2d_ring_base, g_bg2d_map_size_addr, g_bg2d_layer_stride_addr, g_bg2d_ring_cols, g_bg2d_layer_count,
    g_bg2d_packet_cap;
extern int g_bg2d_parent_links, g_bg2d_native_cols;
extern int g_kvo2_freshfix, g_kvo2_refill_cols, g_kvo2_refill_frame;
extern uint32_t g_kvo2_void_generation;
// Refuses (one "kelvardin: " line, the previous layout kept, 0) rings that do not lie wholly in RAM.
int gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                          uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
int gpu_ws_bg2d_set_host_arena(uint32_t addr, uint32_t size);
int psx_ws_bg2d_cols(int n);
int psx_ws_bg2d_startcol(int col, int mask);
int psx_ws_bg2d_startx(int x);
int psx_ws_bg2d_stream_left(int x);
int psx_ws_bg2d_stream_right(int x);
int psx_ws_bg2d_undercap(int count, int cap);
int psx_ws_kvo2_bg_cols(int n);
int psx_ws_kvo2_bg_startcol(int col);
int psx_ws_kvo2_bg_stream_left(int x);
int psx_ws_kvo2_bg_stream_right(int x);
int psx_ws_kvo2_bg_undercap(int count);
uint32_t psx_ws_kvo2_bg_bufbase(uint32_t addr);
void psx_ws_kvo2_bg_stage_init(void);
void gpu_ws_kvo2_set_freshfix(int on);
int gpu_ws_kvo2_freshfix_get(void);
int gpu_ws_kvo2_refill_cols(void);
// Checks the native columns of every layer's ring against the tile map: entries checked; mismatches out.
int gpu_ws_kvo2_validate(int* out_mismatches);

// widescreen_ui.cpp: the linked-list UI prepass and the projection-mode interface transforms.
// One interface item found by the prepass (the grouping reads the first seven fields).
struct WsUiItem {
    uint32_t key;  // texture, screen band and family of the item
    int32_t x;     // relative to the view's left edge
    int32_t width;
    int32_t y;
    int32_t height;
    int32_t anchor_x;  // set by grouping
    int32_t root;      // group root index (the item's own index until grouping)
    uint32_t packet_key;
    uint16_t rank;
    int32_t y2, height2;
    uint8_t opcode;
    uint8_t spans_display;  // the drawing area was at least as wide as the display
    uint8_t centre;         // a split screen's shared item, drawn once in each half
    uint8_t not_rect;       // a triangle or a quad that is not axis-aligned
    int32_t anchor_y;
    uint32_t words;
    uint64_t hash;
};
struct WsUiNode {
    uint32_t key;
    uint32_t header;
    uint32_t words;
    uint64_t hash;
};
struct WsUiRankDrop {
    int32_t x, y, width, height;
    uint16_t rank;
    uint8_t opcode;
};
struct GpuWsUiPrepass {
    uint32_t item_count, node_count;
    uint16_t rank;  // 0xFFFF when no rank was kept
    uint32_t generation;
    // opcode, not_axis, degenerate, too_big, cap, rank, stale, backing_panels, enclosed_parts
    uint32_t reject[9];
    // item words changed at draw time, node not found, header changed, word count changed, words changed
    uint32_t stale_why[5];
    uint32_t stale_addr;
    uint32_t rankdrop_count;
    WsUiRankDrop rankdrop[8];
    const WsUiItem* items;
    const WsUiNode* nodes;
};
void gpu_ws_get_ui_prepass_for_test(GpuWsUiPrepass* out);
uint16_t gpu_ws_ot_rank_for_test(void);
int psx_ws_ui_groups_json(char* buf, int size);
const WsUiItem* ws_auto_ui_item(void);
void ws_ui_group_assign(WsUiItem* records, int n, int view_width, int dense, int in_place);
int ws_ui_anchor_for_bounds(int x, int width, int view_width);
double ws_auto_ui_size(void);
int ws_ui_x(int x, int a, double s);
int ws_shared_ui_delta(void);
int ws_projection_hud_anchor(int* a);
int ws_auto_ui_transform_part(int* xs, int* ys, int n);
void ws_auto_ui_transform_quad(int* xs, int* ys);
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h);

}  // extern "C"

// The GPU's hook table pointed at the engine (gpu/wide_hooks.h); called once at start-up, before the machine runs.
void widescreen_install_hooks(void);
