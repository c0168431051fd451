// The GPU's table of the engine's functions, pointed at this room. Called once at start-up, before the machine
// runs.
#include "widescreen/widescreen.h"
#include "widescreen/widescreen_internal.h"

// Fills g_gpu_wide_hooks, the table through which the GPU code calls the widescreen engine, with
// plain function pointers. The table is a global reached by reference, so each assignment takes
// effect at once and nothing has to be committed at the end. The order of the assignments has no
// effect, and a second call would store the same pointers again.
void widescreen_install_hooks(void) {
    GpuWideHooks& h = g_gpu_wide_hooks;
    h.ws_bg_phase_note = ws_bg_phase_note;
    // This function and the next two are thin wrappers in widescreen_packet.cpp. The first two
    // change renderer or per-frame state, while ws_shared_ui_item answers 0 or 1.
    h.ws_command_view_setup = ws_command_view_setup;
    h.ws_note_draw = ws_note_draw;
    h.ws_shared_ui_item = ws_shared_ui_item;
    h.ws_dispatch_begin = ws_dispatch_begin;
    h.ws_dispatch_end = ws_dispatch_end;
    h.gpu_ws_present_native_43 = gpu_ws_present_native_43;
    h.ws_nw_configured_offset = ws_nw_configured_offset;
    h.ws_disp_w = ws_disp_w;
    h.ws_local_viewport_layout = ws_local_viewport_layout;
    h.ws_nw_sync_target = ws_nw_sync_target;
    h.ws_view_packet = ws_view_packet;
    h.split_trace_note_draw_area = split_trace_note_draw_area;
    // This and the next function are declared inside namespace ws, and there is no using-directive
    // here, so they need the qualifier. As with every hook, the signature has to fit the field's
    // pointer type or the line does not compile.
    h.anchor_lookup = ws::anchor_lookup;
    h.repeat_rect_lookup = ws::repeat_rect_lookup;
    h.ws_tagged_world_primitive = ws_tagged_world_primitive;
    h.psx_ws_prim_is_tagged = psx_ws_prim_is_tagged;
    h.psx_ws_prim_in_backdrop = psx_ws_prim_in_backdrop;
    h.ws_tagged_anchor = ws_tagged_anchor;
    h.ws_screen_tag = ws_screen_tag;
    h.native_wide_projective_draw = native_wide_projective_draw;
    h.ws_nw_hud_shift = ws_nw_hud_shift;
    h.ws_nw_hud_shift_vertices = ws_nw_hud_shift_vertices;
    h.ws_nw_radial_mask_transform = ws_nw_radial_mask_transform;
    h.ws_nw_backdrop_stretch_quad = ws_nw_backdrop_stretch_quad;
    h.ws_expand_fullscreen_rect = ws_expand_fullscreen_rect;
    h.ws_screen_transform_quad = ws_screen_transform_quad;
    h.ws_sprt_fixed_transform = ws_sprt_fixed_transform;
    h.ws_auto_ui_transform_part = ws_auto_ui_transform_part;
    h.ws_auto_ui_transform_quad = ws_auto_ui_transform_quad;
    h.ws_auto_ui_transform_rect = ws_auto_ui_transform_rect;
    h.ws_split_trace_vblank = ws_split_trace_vblank;
    h.ws_split_trace_reset = ws_split_trace_reset;
    h.ws_reset_frame_state = ws_reset_frame_state;
    h.ws_pass_checkpoint_save = ws_pass_checkpoint_save;
    h.ws_pass_checkpoint_restore = ws_pass_checkpoint_restore;
    h.gpu_ws_precise_nclip_configured = gpu_ws_precise_nclip_configured;
    h.gpu_ws_begin_linked_list = gpu_ws_begin_linked_list;
    h.gpu_ws_end_linked_list = gpu_ws_end_linked_list;
    h.gpu_ws_prepass_linked_list = gpu_ws_prepass_linked_list;
    h.gpu_ws_restore_linked_list_rank = gpu_ws_restore_linked_list_rank;
    h.gpu_ws_validate_linked_list_header = gpu_ws_validate_linked_list_header;
    h.gpu_ws_validate_linked_list_node = gpu_ws_validate_linked_list_node;
}
