// GP0 port: assembles words into commands, streams polylines and CPU-to-VRAM data, and starts the two VRAM
// transfers for the decoder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_internal.h"
#include "gpu/neighbours.h"
#include "gpu/renderer.h"
#include "gpu/wide_hooks.h"

namespace gpu {

namespace {
// Every GP0 word enters through gpu_write_gp0, which dispatches on gp0_state in the shared g_regs
// record. In Command state the top byte gives a word count: one-word commands run at once, longer
// ones gather in gp0_cmd_buf until gp0_execute_command runs, and a negative count opens a
// polyline. The transfer starters read their rectangle from words 1 and 2 of that buffer, so those
// words must be collected first. An upload then takes the following words as pixels until its
// commit returns the port to Command; a readback only prepares the vram_read fields.
uint64_t gp0_write_count = 0;
uint32_t s_list_node_address = 0xFFFFFFFFu;
uint32_t s_list_node_words = 0;
// Holds one committed upload, packed w pixels to a row. The starter limits w to 1024 and h to 512,
// so the largest rectangle just fits.
uint16_t vram_write_pixels[1024 * 512];

// Only the top four bits of each halfword count: 0x55555555 and 0x5ABC5123 both end a line.
bool is_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

void polyline_vertex(uint32_t word, int* x, int* y) {
    parse_vertex(word, x, y);
    *x += g_regs.draw_offset_x;
    *y += g_regs.draw_offset_y;
}

bool segment_drawable(int x0, int y0, int x1, int y1) { return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511; }

// Reads the rectangle back from VRAM instead of keeping the incoming words, so pixels the mask
// check held back are handed on as they really stand. Rows and columns wrap: with x = 1020 and w =
// 8, k = 4 reads column 0.
void gp0_commit_cpu_to_vram() {
    GpuRegisters& r = g_regs;
    const int x = r.vram_write_x, y = r.vram_write_y, w = r.vram_write_w, h = r.vram_write_h;
    for (int j = 0; j < h; ++j) {
        const uint16_t* row = vram + size_t((y + j) & 511) * 1024;
        for (int k = 0; k < w; ++k) vram_write_pixels[size_t(j) * size_t(w) + size_t(k)] = row[(x + k) & 1023];
    }
    gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
    // Uploads at least 256 wide push the right edge outwards and never pull it back here. The edge
    // is clamped, not wrapped: x = 900 with w = 200 gives 1024.
    if (r.display_depth && w >= 256 && r.s_d24_present_hold == 0) {
        const uint32_t right = uint32_t(x + w < 1024 ? x + w : 1024);
        if (right > r.s_d24_upload_x1) r.s_d24_upload_x1 = right;
    }
    r.gp0_state = Gp0State::Command;
    // When the last pixel ends the upload, cpu_to_vram_word returns before its own decrement, so
    // the count still stands at 1 and has to be cleared here.
    r.vram_write_remaining = 0;
    diag_a0_close();
    if (const auto xlate_vram_upload = g_xlate_hooks.vram_upload) xlate_vram_upload(x, y, w, h);
}

// Writes one uploaded pixel; returns true when the rectangle is complete (and committed).
bool upload_pixel(uint16_t value) {
    GpuRegisters& r = g_regs;
    const int px = (r.vram_write_x + r.vram_write_col) & 0x3FF;
    const int py = (r.vram_write_y + r.vram_write_row) & 0x1FF;
    // A protected pixel is skipped, but the position below still advances, so later pixels keep
    // their places.
    if (!(r.check_mask_bit && (gr_vram_read(px, py) & 0x8000))) {
        vram[size_t(py) * 1024 + size_t(px)] = r.set_mask_bit ? uint16_t(value | 0x8000) : value;
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(uint32_t(py));
    }
    if (++r.vram_write_col >= r.vram_write_w) {
        r.vram_write_col = 0;
        if (++r.vram_write_row >= r.vram_write_h) {
            gp0_commit_cpu_to_vram();
            return true;
        }
    }
    return false;
}

void cpu_to_vram_word(uint32_t word) {
    GpuRegisters& r = g_regs;
    diag_a0_word(word);
    // The low halfword is the left pixel. If it completes the rectangle, as in the second word of
    // a 3x1 upload, the high halfword is padding and must not be written.
    if (upload_pixel(uint16_t(word))) return;
    if (upload_pixel(uint16_t(word >> 16))) return;
    if (r.vram_write_remaining > 0 && --r.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

// The polyline colours are 24-bit; the register record keeps their blue bytes apart.
uint32_t polyline_colour(const GpuRegisters& r) { return r.polyline_color | uint32_t(r.polyline_color_hi) << 16; }
uint32_t polyline_prev_colour(const GpuRegisters& r) {
    return r.polyline_prev_c | uint32_t(r.polyline_prev_c_hi) << 16;
}
void set_polyline_colour(GpuRegisters& r, uint32_t word) {
    r.polyline_color = uint16_t(word & 0xFFFF);
    r.polyline_color_hi = uint8_t((word >> 16) & 0xFF);
}
void keep_polyline_colour(GpuRegisters& r) {
    r.polyline_prev_c = r.polyline_color;
    r.polyline_prev_c_hi = r.polyline_color_hi;
}

// polyline_has_prev counts vertices and stops at 2. Until then a word that looks like a terminator
// is taken as a vertex, so a line has at least two.
void mono_polyline_word(uint32_t word) {
    GpuRegisters& r = g_regs;
    if (is_terminator(word) && r.polyline_has_prev >= 2) {
        r.gp0_state = Gp0State::Command;
        return;
    }
    int x, y;
    polyline_vertex(word, &x, &y);
    if (r.polyline_has_prev > 0 && segment_drawable(r.polyline_prev_x, r.polyline_prev_y, x, y))
        gr_draw_line(r.polyline_prev_x, r.polyline_prev_y, x, y, polyline_colour(r));
    // The vertex becomes the next start point even when its segment was too long to draw.
    r.polyline_prev_x = x;
    r.polyline_prev_y = y;
    if (r.polyline_has_prev < 2) ++r.polyline_has_prev;
}

// polyline_has_prev is the step here: 0 takes the first vertex, whose colour came with the command
// word, 1 a colour, 2 a vertex that draws a segment, and 3 either a colour or the terminator.
// Terminators are tested only where a colour is due, so a vertex with the same bits cannot end the
// line.
void shaded_polyline_word(uint32_t word) {
    GpuRegisters& r = g_regs;
    int x, y;
    switch (r.polyline_has_prev) {
    case 0:
        polyline_vertex(word, &x, &y);
        r.polyline_prev_x = x;
        r.polyline_prev_y = y;
        keep_polyline_colour(r);
        r.polyline_has_prev = 1;
        break;
    case 1:
        set_polyline_colour(r, word);
        r.polyline_has_prev = 2;
        break;
    case 2:
        polyline_vertex(word, &x, &y);
        if (segment_drawable(r.polyline_prev_x, r.polyline_prev_y, x, y))
            gr_draw_shaded_line(r.polyline_prev_x, r.polyline_prev_y, polyline_prev_colour(r), x, y,
                                polyline_colour(r));
        r.polyline_prev_x = x;
        r.polyline_prev_y = y;
        // The end colour of this segment is the start colour of the next, so it must be kept
        // before another colour word replaces it.
        keep_polyline_colour(r);
        r.polyline_has_prev = 3;
        break;
    default:
        if (is_terminator(word)) {
            r.gp0_state = Gp0State::Command;
            return;
        }
        set_polyline_colour(r, word);
        r.polyline_has_prev = 2;
        break;
    }
}

// The count includes the command word itself. -1 marks a polyline, whose length is open, and 0 an
// opcode that is ignored, such as 0xF0 to 0xFE.
int command_word_count(uint32_t op) {
    op &= 0xFF;
    if (op == 0x02) return 3;
    if (op < 0x20) return 1;
    if (op < 0x40) {
        static const int kPoly[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        // Bits 2 to 4 pick the entry and the lowest two do not matter: 0x24 to 0x27 all give index
        // 1, seven words.
        return kPoly[(op - 0x20) >> 2];
    }
    if (op < 0x48) return 3;
    if (op < 0x50) return -1;
    if (op < 0x58) return 4;
    if (op < 0x60) return -1;
    if (op < 0x80) {
        const bool textured = op & 4;
        // The variable size costs one extra word: 0x64 takes four, while the fixed-size 0x74 takes
        // three.
        if ((op & 0x18) == 0) return textured ? 4 : 3;  // variable size
        return textured ? 3 : 2;
    }
    if (op < 0xA0) return 4;
    if (op < 0xE0) return 3;
    if (op < 0xF0) return 1;
    if (op == 0xFF) return 1;
    return 0;
}

}  // namespace

// Y is always cut to 11 bits. X keeps its full signed halfword when the wide conditions hold, so
// 0x0500 stays 1280 where the 11-bit reading gives -768.
void parse_vertex(uint32_t word, int* x, int* y) {
    *y = sext11(word >> 16);
    bool wide = false;
    if (g_bg2d_host_size != 0)
        wide = ws_bg2d_host_packet() != 0 || (ws_mode == 2 && !g_gpu_wide_hooks.gpu_ws_present_native_43() &&
                                              g_gpu_wide_hooks.ws_tagged_world_primitive());
    *x = wide ? int(int16_t(word & 0xFFFF)) : sext11(word);
}

// Drops a half-collected command, an open upload, a polyline or a readback. Only the register
// record is touched: gp0_write_count and the list-node values survive.
void gp0_port_reset() {
    GpuRegisters& r = g_regs;
    r.gp0_state = Gp0State::Command;
    r.gp0_words_collected = 0;
    r.gp0_words_needed = 0;
    std::memset(r.gp0_cmd_buf, 0, sizeof r.gp0_cmd_buf);
    r.gp0_next_source_addr = 0xFFFFFFFFu;
    r.gp0_cmd_source_addr = 0xFFFFFFFFu;
    r.polyline_color = r.polyline_prev_c = 0;
    r.polyline_color_hi = r.polyline_prev_c_hi = 0;
    r.polyline_prev_x = r.polyline_prev_y = 0;
    r.polyline_semi_trans = 0;
    r.polyline_has_prev = 0;
    r.vram_write_x = r.vram_write_y = r.vram_write_w = r.vram_write_h = 0;
    r.vram_write_col = r.vram_write_row = 0;
    r.vram_write_remaining = 0;
    r.vram_read_active = 0;
    r.vram_read_x = r.vram_read_y = r.vram_read_w = r.vram_read_h = 0;
    r.vram_read_col = r.vram_read_row = 0;
}

void gp0_start_cpu_to_vram() {
    GpuRegisters& r = g_regs;
    const uint32_t w1 = r.gp0_cmd_buf[1], w2 = r.gp0_cmd_buf[2];
    const int x = int(w1 & 0x3FF), y = int((w1 >> 16) & 0x1FF);
    int w = int(w2 & 0x3FF), h = int((w2 >> 16) & 0x1FF);
    // A full-size field masks to zero, so zero means the maximum: a width of 0x400 arrives as 0
    // and becomes 1024.
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
    r.vram_write_x = uint16_t(x), r.vram_write_y = uint16_t(y);
    r.vram_write_w = uint16_t(w), r.vram_write_h = uint16_t(h);
    gr_vram_upload_begin(x, y, w, h);
    diag_open_a0_slot(x, y, w, h);
    r.vram_write_col = r.vram_write_row = 0;
    // Two pixels travel in each word and an odd last one still needs its own: 3x3 is 9 pixels, so
    // 5 words.
    r.vram_write_remaining = uint32_t(w * h + 1) / 2;
    if (w * h != 0) r.gp0_state = Gp0State::CpuToVram;
}

// Leaves gp0_state alone, so the port goes on accepting commands while vram_read_active is set.
void gp0_start_vram_to_cpu() {
    GpuRegisters& r = g_regs;
    const uint32_t w1 = r.gp0_cmd_buf[1], w2 = r.gp0_cmd_buf[2];
    int w = int(w2 & 0x3FF), h = int((w2 >> 16) & 0x1FF);
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
    r.vram_read_x = uint16_t(w1 & 0x3FF);
    r.vram_read_y = uint16_t((w1 >> 16) & 0x1FF);
    r.vram_read_w = uint16_t(w);
    r.vram_read_h = uint16_t(h);
    diag_open_c0_slot(r.vram_read_x, r.vram_read_y, w, h);
    r.vram_read_col = r.vram_read_row = 0;
    r.vram_read_active = 1;
}

}  // namespace gpu

using namespace gpu;

extern "C" {

int gpu_gp0_command_word_count(uint32_t opcode) { return command_word_count(opcode); }

// Leaves the outputs untouched when it returns 0. The count comes from the write position, so row
// 2, column 3 of a 16-wide upload gives 35, including pixels the mask check skipped.
int gpu_open_upload(int* x, int* y, int* w, int* h, int* written) {
    const GpuRegisters& r = g_regs;
    if (r.gp0_state != Gp0State::CpuToVram) return 0;
    *x = r.vram_write_x, *y = r.vram_write_y, *w = r.vram_write_w, *h = r.vram_write_h;
    *written = int(r.vram_write_row) * int(r.vram_write_w) + int(r.vram_write_col);
    return 1;
}

// Must be called before the command's first word, because gpu_write_gp0 copies the address when
// that word arrives.
void gpu_set_gp0_source(uint32_t source) { g_regs.gp0_next_source_addr = source; }

void gpu_set_gp0_linked_list_node(uint32_t node_address, uint32_t word_count) {
    s_list_node_address = node_address;
    s_list_node_words = word_count;
    if (word_count == 0) ++ws::gp0_ot_rank;  // an ordering-table entry: the next rank begins
}

void gpu_write_gp0(uint32_t word) {
    GpuRegisters& r = g_regs;
    // Restored at the end of the function, so each case has to leave by break; a return would keep
    // the port's phase in force.
    const ExecPhase saved_phase = g_exec_phase;
    g_exec_phase = ExecPhase::GpuPort;
    ++gp0_write_count;
    switch (r.gp0_state) {
    case Gp0State::Command: {
        const int n = command_word_count(word >> 24);
        if (n == 0) {
            // Consumed as one word and otherwise ignored: no guest word may end the runtime.
            note_ignored_command(0, word >> 24, word, "unknown");
            break;
        }
        if (n < 0) {
            r.polyline_semi_trans = (word >> 25) & 1;
            set_polyline_colour(r, word);
            // The command word carries the first vertex's colour, so it is stored as the previous
            // colour too.
            keep_polyline_colour(r);
            r.polyline_has_prev = 0;
            gr_set_semi_transparency(int(r.polyline_semi_trans), int(r.semi_transparency));
            // Bit 28 is bit 4 of the opcode: clear in 0x48, set in 0x58.
            r.gp0_state = (word >> 28) & 1 ? Gp0State::ShadedPolyline : Gp0State::MonoPolyline;
            gp0_count_draw();
            gp0_count_opcode(word >> 24);
            break;
        }
        r.gp0_cmd_buf[0] = word;
        r.gp0_cmd_source_addr = r.gp0_next_source_addr;
        if (n == 1) {
            r.gp0_words_collected = r.gp0_words_needed = 1;
            gp0_execute_command();
        } else {
            r.gp0_state = Gp0State::Collect;
            r.gp0_words_collected = 1;
            r.gp0_words_needed = uint32_t(n);
        }
        break;
    }
    case Gp0State::Collect:
        // The snapshot reader refuses counts beyond the buffer, so the index is always inside it.
        r.gp0_cmd_buf[r.gp0_words_collected & 15] = word;
        if (++r.gp0_words_collected >= r.gp0_words_needed) {
            // The state goes back to Command before the command runs, because running it may
            // choose another state, as gp0_start_cpu_to_vram does. Resetting afterwards would lose
            // the upload.
            r.gp0_state = Gp0State::Command;
            gp0_execute_command();
        }
        break;
    case Gp0State::CpuToVram: cpu_to_vram_word(word); break;
    case Gp0State::MonoPolyline: mono_polyline_word(word); break;
    case Gp0State::ShadedPolyline: shaded_polyline_word(word); break;
    }
    g_exec_phase = saved_phase;
}

// The GP0 capture ring exists only as this interface in this build.
void gpu_gp0_ring_set_frozen(int) {}
uint32_t gpu_gp0_ring_total(void) { return 0; }
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
int gpu_gp0_ring_dump_frame(uint32_t, char*, int) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
    if (first) *first = 0;
    if (last) *last = 0;
}
uint32_t gpu_gp0_ring_max_words(void) { return 12; }

// Counts every word written, pixel data and ignored commands included.
uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

}  // extern "C"
