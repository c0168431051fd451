// GP0 command execution: statistics, the per-command widescreen view set-up and the primitive census, then
// the decoder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/guest_bus_port.h"
#include "platform/atomic_file.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer.h"
#include "gpu/widescreen_internal.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace gpu {

namespace {

uint32_t gp0_opcode_count[256];
uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;

struct CensusRecord {
    uint32_t frame;
    uint32_t source;
    int16_t cam_x, cam_y;
    int16_t x, y;
    int16_t xmin, xmax;
    int16_t base_x;
    uint8_t opcode;
    uint8_t tagged;
};
static_assert(sizeof(CensusRecord) == 24, "census records are 24 bytes");
constexpr uint32_t kCensusSize = 2097152;
CensusRecord* ws_census = nullptr;
int ws_census_on = 1;
uint64_t ws_census_seq = 0;

uint32_t frame_now() { return uint32_t(s_frame_count); }

void census_note(uint32_t opcode) {
    if (!ws_census) {
        ws_census = static_cast<CensusRecord*>(std::calloc(kCensusSize, sizeof(CensusRecord)));
        if (!ws_census) {
            ws_census_on = 0;
            return;
        }
    }
    int x, y, xmin, xmax;
    parse_vertex(g_regs.gp0_cmd_buf[1], &x, &y);
    prim_sx_extent(opcode, &xmin, &xmax);
    CensusRecord& c = ws_census[ws_census_seq & (kCensusSize - 1)];
    c.frame = frame_now();
    c.source = g_regs.gp0_cmd_source_addr;
    c.cam_x = int16_t(guest_bus_read_half(0x1F800176u));
    c.cam_y = int16_t(guest_bus_read_half(0x1F800186u));
    c.x = int16_t(x), c.y = int16_t(y);
    c.xmin = int16_t(xmin), c.xmax = int16_t(xmax);
    c.base_x = int16_t(g_regs.draw_area_left);
    c.opcode = uint8_t(opcode);
    c.tagged = uint8_t(psx_ws_prim_is_tagged() != 0);
    ++ws_census_seq;
}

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

void gp0_counters_reset() {
    std::memset(gp0_opcode_count, 0, sizeof gp0_opcode_count);
    gp0_nop_count = gp0_fill_count = gp0_draw_count = gp0_env_count = gp0_copy_count = 0;
}

void gp0_count_opcode(uint32_t opcode) { ++gp0_opcode_count[opcode & 0xFF]; }
void gp0_count_draw() { ++gp0_draw_count; }

void gp0_execute_command() {
    const uint32_t word = g_regs.gp0_cmd_buf[0];
    const uint32_t opcode = word >> 24;
    gp0_count_opcode(opcode);
    const uint32_t frame = frame_now();
    ws_bg_phase_note(opcode);
    const bool drawing = opcode >= 0x20 && opcode <= 0x7F;
    view_setup(drawing, frame);
    if (!drawing) {
        if (word < 0x02000000u)
            ++gp0_nop_count;
        else if (opcode == 0x02)
            ++gp0_fill_count;
        else if (opcode >= 0x80 && opcode <= 0xDF)
            ++gp0_copy_count;
        else if (opcode >= 0xE1 && opcode <= 0xE6)
            ++gp0_env_count;
        gp0_dispatch_command(opcode);
        return;
    }
    if (ws_census_on) census_note(opcode);
    note_overhang(opcode, frame);
    note_backdrop_extent(opcode, frame);
    ++gp0_draw_count;
    if (ws_mode != 0) ws_dispatch_begin();
    if (shared_ui_item(opcode)) {
        for (int copy = 0; copy < 2; ++copy) {
            ws::ws_shared_ui_copy = copy;
            gp0_dispatch_command(opcode);
        }
        ws::ws_shared_ui_copy = -1;
    } else {
        gp0_dispatch_command(opcode);
    }
    if (ws_mode != 0) ws_dispatch_end();
}

}  // namespace gpu

using namespace gpu;

extern "C" {

uint32_t gpu_get_opcode_count(uint32_t op) { return gp0_opcode_count[op & 0xFF]; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    if (nop) *nop = gp0_nop_count;
    if (fill) *fill = gp0_fill_count;
    if (draw) *draw = gp0_draw_count;
    if (env) *env = gp0_env_count;
    if (copy) *copy = gp0_copy_count;
}

int gpu_ws_census_set(int on) {
    ws_census_on = on != 0;
    return ws_census_on;
}

uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path) {
    if (!ws_census) return 0;
    if (!path) return -1;
    // Crash-safe and never through a planted link: a reader sees the old dump or the whole new one.
    struct CensusJob {
        uint32_t first, last;
        int lines;
    } job{first, last, 0};
    auto write_census = [](FILE* f, void* user) {
        CensusJob& j = *static_cast<CensusJob*>(user);
        std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
        const uint64_t held = ws_census_seq < kCensusSize ? ws_census_seq : kCensusSize;
        for (uint64_t i = ws_census_seq - held; i < ws_census_seq; ++i) {
            const CensusRecord& c = ws_census[i & (kCensusSize - 1)];
            if (c.frame < j.first || c.frame > j.last) continue;
            std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", c.frame, c.source, c.cam_x, c.cam_y, c.x, c.y,
                         c.xmin, c.xmax, c.base_x, c.opcode, unsigned(c.tagged));
            ++j.lines;
        }
        return true;
    };
    if (!platform_write_file_atomic_with(path, write_census, &job, nullptr, false)) return -1;
    return job.lines;
}

}  // extern "C"
