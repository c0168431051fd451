#include "gpu/wide_hooks.h"

extern "C" {

int ws_mode = 0;
int ws_xnum = 1;
int ws_xden = 1;
int ws_clear_reveal = 0;
int ws_hud_sprt = 0;
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_generation = 0;
uint32_t ws_view_camera_addr = 0;

}  // extern "C"

namespace ws {

int ws_local_viewport_cfg = 0;
int ws_shared_ui_copy = -1;
uint16_t gp0_ot_rank = 0xFFFF;

}  // namespace ws

namespace {

// Until the engine is installed every question is answered as by a build without it: nothing tagged, nothing
// transformed, nothing to note; a render pass's checkpoint has nothing of the engine's to keep.
template <class R, class... A>
R absent(A...) {
    return R();
}
int saved() { return 1; }

}  // namespace

// Constant-initialised: a program that never installs the engine (widescreen_install_hooks) still runs.
GpuWideHooks g_gpu_wide_hooks = {
    .ws_bg_phase_note = absent,
    .ws_command_view_setup = absent,
    .ws_note_draw = absent,
    .ws_shared_ui_item = absent,
    .ws_dispatch_begin = absent,
    .ws_dispatch_end = absent,
    .gpu_ws_present_native_43 = absent,
    .ws_nw_configured_offset = absent,
    .ws_disp_w = absent,
    .ws_local_viewport_layout = absent,
    .ws_nw_sync_target = absent,
    .ws_view_packet = absent,
    .split_trace_note_draw_area = absent,
    .anchor_lookup = absent,
    .repeat_rect_lookup = absent,
    .ws_tagged_world_primitive = absent,
    .psx_ws_prim_is_tagged = absent,
    .psx_ws_prim_in_backdrop = absent,
    .ws_tagged_anchor = absent,
    .ws_screen_tag = absent,
    .native_wide_projective_draw = absent,
    .ws_nw_hud_shift = absent,
    .ws_nw_hud_shift_vertices = absent,
    .ws_nw_radial_mask_transform = absent,
    .ws_nw_backdrop_stretch_quad = absent,
    .ws_expand_fullscreen_rect = absent,
    .ws_screen_transform_quad = absent,
    .ws_sprt_fixed_transform = absent,
    .ws_auto_ui_transform_part = absent,
    .ws_auto_ui_transform_quad = absent,
    .ws_auto_ui_transform_rect = absent,
    .ws_split_trace_vblank = absent,
    .ws_split_trace_reset = absent,
    .ws_reset_frame_state = absent,
    .ws_pass_checkpoint_save = saved,
    .ws_pass_checkpoint_restore = absent,
    .gpu_ws_precise_nclip_configured = absent,
    .gpu_ws_begin_linked_list = absent,
    .gpu_ws_end_linked_list = absent,
    .gpu_ws_prepass_linked_list = absent,
    .gpu_ws_restore_linked_list_rank = absent,
    .gpu_ws_validate_linked_list_header = absent,
    .gpu_ws_validate_linked_list_node = absent,
};
