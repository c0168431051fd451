// The widescreen set-up of each GP0 command, asked for by the command processor before it decodes one: the view
// the renderer draws it in, the frame's overhang and backdrop bookkeeping, and whether a split screen's shared
// interface item is drawn once in each half.
#include "gpu/gpu_internal.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen_internal.h"

namespace ws {
namespace {

using gpu::g_regs;
using gpu::is_recent_display_base;
using gpu::parse_vertex;
using gpu::prim_sx_extent;
using gpu::ws_bg2d_host_packet;

// Per-row stamps of the margin clear, indexed by the drawing area's top row.
uint32_t clear_frame[512];
uint32_t clear_generation[512];

int view_width_or_320() {
    int half = 0;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width ? info.width : 320;
}

bool camera_view_configured() { return ws_view_camera_addr != 0 && ws::view_anchor_configured(); }

// Tells the renderer which widescreen view the command is drawn in, clearing the margins of a scrolled
// layer's rows once per frame (or host-buffer generation).
void view_setup(bool drawing, uint32_t frame) {
    if (g_bg2d_host_size == 0 && ws_view_camera_addr == 0) return;
    WsViewState view{};
    ws_view_current(&view);
    const bool nw = ws_mode == 2 && !gpu_ws_present_native_43();
    const int width = view_width_or_320();
    if (drawing) {
        const bool applies =
            (camera_view_configured() && nw && width < 385) || (g_bg2d_host_size && nw && width <= 384);
        const GpuRegisters& r = g_regs;
        if (applies && (g_bg2d_host_size || view.pad_left || view.pad_right) && r.draw_area_top < 512) {
            const uint32_t row = r.draw_area_top;
            const bool stale =
                g_bg2d_host_size ? clear_generation[row] != g_bg2d_host_generation : clear_frame[row] != frame + 1;
            if (stale && is_recent_display_base(int(r.draw_area_left))) {
                clear_frame[row] = frame + 1;
                clear_generation[row] = g_bg2d_host_generation;
                gr_wide_clear_margins(int(r.draw_area_left), int(r.draw_area_top),
                                      int(r.draw_area_bottom) - int(r.draw_area_top) + 1, 0, 3);
            }
        }
    }
    ws_view_packet(&view);
    if (nw && g_regs.gp0_cmd_source_addr != 0xFFFFFFFFu) {
        const uint32_t src = g_regs.gp0_cmd_source_addr & 0x1FFFFFFFu;
        const bool left_hud = ws::ws_nw_left_hud_packet_lo < ws::ws_nw_left_hud_packet_hi &&
                              src >= ws::ws_nw_left_hud_packet_lo && src < ws::ws_nw_left_hud_packet_hi;
        if (left_hud || ((!g_bg2d_host_size || !ws_tagged_world_primitive()) && ws_explicit_hud_anchor(nullptr)))
            view.shift = view.pad_left = view.pad_right = 0;
    }
    gr_wide_set_view(camera_view_configured() && nw && width < 385, view.shift, view.pad_left, view.pad_right);
}

// Untagged polygons reaching well beyond the view's sides: four in one frame mark it as a 3D frame.
void note_overhang(uint32_t opcode, uint32_t frame) {
    if (opcode < 0x20 || opcode > 0x3F || psx_ws_prim_is_tagged()) return;
    int xmin, xmax;
    prim_sx_extent(opcode, &xmin, &xmax);
    if (!(xmin < -24 || xmax > view_width_or_320() + 24)) return;
    ws::FrameState& fs = ws::g_fs;
    if (fs.ovh_frame != frame) {
        fs.ovh_prev = frame == fs.ovh_frame + 1 ? fs.ovh_count : 0;
        fs.ovh_frame = frame;
        fs.ovh_count = 1;
    } else {
        ++fs.ovh_count;
    }
    if (fs.ovh_count == 4) {
        if (fs.last_ovh_stamp == frame - 1) fs.sust_ovh_stamp = frame;
        fs.last_ovh_stamp = frame;
    }
}

// The backdrop coverage grid collects the textured rectangles a frame draws before its first polygon or line.
void note_backdrop_extent(uint32_t opcode, uint32_t frame) {
    if (ws_mode != 2 || ws_nw_configured_offset() <= 0) return;
    ws::BackdropExtent& b = ws::g_fs.bdx;
    if (!b.enabled || b.frame != frame) ws::bdx_restart(frame);
    if (opcode >= 0x64 && (opcode & 4)) {
        if (psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() || ws_bg2d_host_packet()) return;
        int x, y;
        parse_vertex(g_regs.gp0_cmd_buf[1], &x, &y);
        int w, h;
        if (opcode <= 0x67) {
            w = int(g_regs.gp0_cmd_buf[3] & 0x3FF), h = int((g_regs.gp0_cmd_buf[3] >> 16) & 0x1FF);
        } else {
            const int size_code = (opcode >> 3) & 3;
            w = h = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
        }
        ws_bdx_rect(x, y, x + w, y + h);
    } else if (opcode < 0x60 && b.armed) {
        b.armed = 0;
        ws_bdx_evaluate();
    }
}

// In a vertical split screen outside native-wide mode, an interface item both players share is drawn once
// in each half.
bool shared_ui_item(uint32_t opcode) {
    const bool rect_or_quad = opcode >= 0x60 || (opcode >= 0x28 && (opcode & 8));
    if (!rect_or_quad || !ws::ws_local_viewport_cfg || ws_mode == 2 || !ws::vertical_split_recent() ||
        !ws::local_viewport_gate_matches())
        return false;
    if (psx_ws_prim_is_tagged()) return false;
    const WsUiItem* item = ws_auto_ui_item();
    return item && item->centre;
}

}  // namespace
}  // namespace ws

extern "C" {

void ws_command_view_setup(int drawing, uint32_t frame) { ws::view_setup(drawing != 0, frame); }

void ws_note_draw(uint32_t opcode, uint32_t frame) {
    ws::note_overhang(opcode, frame);
    ws::note_backdrop_extent(opcode, frame);
}

int ws_shared_ui_item(uint32_t opcode) { return ws::shared_ui_item(opcode) ? 1 : 0; }

}  // extern "C"
