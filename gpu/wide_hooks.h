// What the GPU's command processor, its software renderer and the DMA walker ask of the widescreen engine
// (widescreen/, the room above): tags, views, transforms and the per-frame bookkeeping of each command. The
// engine fills the table at start-up (widescreen/widescreen_install.cpp), before the machine runs.
//
// The engine's switches that every command reads live here, in the GPU, so that reading them costs no call; the
// engine sets them when it is configured. Until the engine is installed the table answers as a build without it
// would (gpu/wide_hooks.cpp): nothing tagged, nothing transformed.
#pragma once

#include <cstdint>

extern "C" {

extern int ws_mode;          // 0 off, 1 projection, 2 native-wide
extern int ws_xnum;          // X ratio numerator
extern int ws_xden;          // X ratio denominator
extern int ws_clear_reveal;  // clear the margins when the display is switched off
extern int ws_hud_sprt;      // HUD sprite scaling
// The 2D background host arena (none until configured).
extern uint32_t g_bg2d_host_size;
extern uint32_t g_bg2d_host_base;
extern uint32_t g_bg2d_host_generation;
extern uint32_t ws_view_camera_addr;

// The view a command is drawn in: the margins it reveals, its shift and its padding.
struct WsViewState {
    int left_reveal;
    int right_reveal;
    int shift;
    int pad_left;
    int pad_right;
};

// The four vertices are the four corners of an axis-aligned rectangle, in any order (gp0_polygons.cpp).
int ws_axis_aligned_quad(const int* xs, const int* ys);

}  // extern "C"

namespace ws {

extern int ws_local_viewport_cfg;  // a local (split-screen) viewport is configured
extern int ws_shared_ui_copy;      // which half a shared interface item is being drawn in, -1 none
extern uint16_t gp0_ot_rank;       // ordering-table rank of the list being executed, 0xFFFF outside a transfer

// The tag tables a packet is looked up in.
enum AnchorTable { kHudAnchorTags, kBackgroundTags, kRevealClearTags, kScreenMaskTags };

}  // namespace ws

struct GpuWideHooks {
    // ---- per command: the set-up before decoding, the native 4:3 decision and the native-wide offset ----------
    void (*ws_bg_phase_note)(uint32_t opcode);
    void (*ws_command_view_setup)(int drawing, uint32_t frame);
    void (*ws_note_draw)(uint32_t opcode, uint32_t frame);
    int (*ws_shared_ui_item)(uint32_t opcode);
    void (*ws_dispatch_begin)(void);
    void (*ws_dispatch_end)(void);
    int (*gpu_ws_present_native_43)(void);
    int (*ws_nw_configured_offset)(void);
    int (*ws_disp_w)(void);
    int (*ws_local_viewport_layout)(int* base_x, int* half, int* present_w, int* offset);
    void (*ws_nw_sync_target)(void);
    void (*ws_view_packet)(WsViewState* view);
    void (*split_trace_note_draw_area)(void);

    // ---- tags of the packet being decoded ------------------------------------------------------------------
    int (*anchor_lookup)(ws::AnchorTable table, uint32_t key, uint32_t n, uint32_t frame, int* side);
    int (*repeat_rect_lookup)(uint32_t source, uint32_t n, uint32_t* count);
    int (*ws_tagged_world_primitive)(void);
    int (*psx_ws_prim_is_tagged)(void);
    int (*psx_ws_prim_in_backdrop)(void);
    int (*ws_tagged_anchor)(int* anchor);
    int (*ws_screen_tag)(int* anchor, int* total_width, int* tile_width);

    // ---- transforms of the vertices and rectangles drawn ----------------------------------------------------
    int (*native_wide_projective_draw)(void);
    int (*ws_nw_hud_shift)(int x, int w);
    void (*ws_nw_hud_shift_vertices)(int* xs, int n);
    int (*ws_nw_radial_mask_transform)(int* xs, int* ys);
    void (*ws_nw_backdrop_stretch_quad)(int* xs, int* ys);
    void (*ws_expand_fullscreen_rect)(int* x, int* y, int* w, int* h);
    void (*ws_screen_transform_quad)(int* xs);
    int (*ws_sprt_fixed_transform)(int* x, int* y, int size, int* h);
    int (*ws_auto_ui_transform_part)(int* xs, int* ys, int n);
    void (*ws_auto_ui_transform_quad)(int* xs, int* ys);
    int (*ws_auto_ui_transform_rect)(int* x, int* y, int* w, int* h);

    // ---- frames, savestates and render passes -----------------------------------------------------------------
    void (*ws_split_trace_vblank)(void);
    void (*ws_split_trace_reset)(void);
    void (*ws_reset_frame_state)(void);
    int (*ws_pass_checkpoint_save)(void);
    void (*ws_pass_checkpoint_restore)(int frame_group_only);
    int (*gpu_ws_precise_nclip_configured)(void);

    // ---- the DMA walker's linked lists ------------------------------------------------------------------------
    void (*gpu_ws_begin_linked_list)(void);
    void (*gpu_ws_end_linked_list)(void);
    void (*gpu_ws_prepass_linked_list)(uint32_t start_address);
    void (*gpu_ws_restore_linked_list_rank)(int32_t rank);
    void (*gpu_ws_validate_linked_list_header)(uint32_t node_address, uint32_t header);
    void (*gpu_ws_validate_linked_list_node)(uint32_t node_address, uint32_t word_count);
};
extern GpuWideHooks g_gpu_wide_hooks;
