// GP0 command execution: statistics, the widescreen engine's per-command set-up (through gpu/wide_hooks.h) and the
// primitive census, then the decoder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/guest_bus_port.h"
#include "platform/atomic_file.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer.h"
#include "gpu/wide_hooks.h"

extern "C" {
// Wider than the frame number the rest of this unit uses: frame_now() keeps the low 32 bits, and
// that is what the census stores and the dump filters on.
extern uint64_t s_frame_count;
}

namespace gpu {

namespace {

uint32_t gp0_opcode_count[256];
uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;

// Two 32-bit fields, seven 16-bit fields and two bytes come to 4+4+14+2 = 24 with no padding. A
// new field changes the size of the whole ring as well as tripping the assert below.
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
// Must stay a power of two, because slots are picked with a mask of size minus one. At 24 bytes a
// record the ring takes 48 MiB.
constexpr uint32_t kCensusSize = 2097152;
CensusRecord* ws_census = nullptr;
int ws_census_on = 1;
// Counts records ever written and does not wrap with the ring. Record 2097152 lands in slot 0 and
// overwrites the oldest one.
uint64_t ws_census_seq = 0;

uint32_t frame_now() { return uint32_t(s_frame_count); }

// The ring is allocated on the first drawing command noted. If that fails the census switches
// itself off, so later draws do not retry the allocation until gpu_ws_census_set turns it on
// again.
void census_note(uint32_t opcode) {
    if (!ws_census) {
        ws_census = static_cast<CensusRecord*>(std::calloc(kCensusSize, sizeof(CensusRecord)));
        if (!ws_census) {
            ws_census_on = 0;
            return;
        }
    }
    int x, y, xmin, xmax;
    // Runs before dispatch, so this is the first vertex as the packet gave it, without the drawing
    // offset.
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
    c.tagged = uint8_t(g_gpu_wide_hooks.psx_ws_prim_is_tagged() != 0);
    ++ws_census_seq;
}

}  // namespace

// Clears the command statistics but leaves the census ring and its sequence number alone.
void gp0_counters_reset_for_test() {
    std::memset(gp0_opcode_count, 0, sizeof gp0_opcode_count);
    gp0_nop_count = gp0_fill_count = gp0_draw_count = gp0_env_count = gp0_copy_count = 0;
}

void gp0_count_opcode(uint32_t opcode) { ++gp0_opcode_count[opcode & 0xFF]; }
void gp0_count_draw() { ++gp0_draw_count; }

// Counts the command, lets the wide hooks prepare, then dispatches. Opcodes 0x20-0x7F take the
// drawing path; the others are sorted into a category and dispatched without the draw hooks.
void gp0_execute_command() {
    const uint32_t word = g_regs.gp0_cmd_buf[0];
    const uint32_t opcode = word >> 24;
    gp0_count_opcode(opcode);
    const uint32_t frame = frame_now();
    g_gpu_wide_hooks.ws_bg_phase_note(opcode);
    const bool drawing = opcode >= 0x20 && opcode <= 0x7F;
    g_gpu_wide_hooks.ws_command_view_setup(drawing, frame);
    if (!drawing) {
        // Covers opcodes 0x00 and 0x01. Opcodes that match no branch here, such as 0x03 or 0xE0,
        // still appear in the per-opcode table.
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
    g_gpu_wide_hooks.ws_note_draw(opcode, frame);
    ++gp0_draw_count;
    if (ws_mode != 0) g_gpu_wide_hooks.ws_dispatch_begin();
    // A shared item is dispatched twice, with the copy index telling the passes apart. It counts
    // as one draw and one census record, and the index returns to -1 so that later commands are
    // not taken for a copy.
    if (g_gpu_wide_hooks.ws_shared_ui_item(opcode)) {
        for (int copy = 0; copy < 2; ++copy) {
            ws::ws_shared_ui_copy = copy;
            gp0_dispatch_command(opcode);
        }
        ws::ws_shared_ui_copy = -1;
    } else {
        gp0_dispatch_command(opcode);
    }
    if (ws_mode != 0) g_gpu_wide_hooks.ws_dispatch_end();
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

// Switching off stops new records but keeps the old ones, which can still be dumped.
int gpu_ws_census_set(int on) {
    ws_census_on = on != 0;
    return ws_census_on;
}

uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

// Writes the held records whose frame lies in first..last inclusive. Returns the number of rows, 0
// if no ring was ever allocated (no file is written then), or -1 without a path or when the write
// fails.
int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path) {
    if (!ws_census) return 0;
    if (!path) return -1;
    // Crash-safe and never through a planted link: a reader sees the old dump or the whole new one.
    struct CensusJob {
        uint32_t first, last;
        int lines;
    } job{first, last, 0};
    // Captures nothing, so the frame range and the row count travel through the user pointer.
    auto write_census = [](FILE* f, void* user) {
        CensusJob& j = *static_cast<CensusJob*>(user);
        std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
        // Starts at the oldest surviving record: after 2097155 records the loop begins at 3, since
        // 0 to 2 have been overwritten.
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
