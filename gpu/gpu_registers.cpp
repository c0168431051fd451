// GPU registers and VRAM: reset, GPUSTAT, GPUREAD and the GP1 control port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_timeline.h"
#include "gpu/neighbours.h"
#include "gpu/renderer.h"
#include "gpu/wide_hooks.h"
#include "platform/env.h"
#include "timing/timing.h"

extern "C" {
// Keeps the GPU's registers and VRAM in globals and serves the guest's status reads, data reads
// and GP1 control writes. GP1 writes change g_regs, and gpu_peek_gpustat packs the status word
// from it afresh at each call, so no second copy can go stale. GPUREAD has two sources: a running
// VRAM-to-CPU transfer, or a latch that GP1 queries and finished transfers leave behind. A reset
// returns the registers to their defaults but touches VRAM only on request.
uint64_t g_pollhack_vblank_count = 0;
}

namespace gpu {

GpuRegisters g_regs;
alignas(64) uint16_t vram[1024 * 512];
uint32_t gpustat_poll_count = 0;
int s_power_on_video_mode = 0;
// Holds up to four distinct display-start X positions, oldest first; ws_fb_n says how many entries
// are valid.
int ws_fb_base[4] = {};
int ws_fb_n = 0;

namespace {
int s_pollhack_env = -1;  // -1 until read

// Reads the environment once and caches the answer, so a later change is unseen until
// gpu_pollhack_reload_env_for_test sets the cache back to -1. Only the first character is tested.
bool pollhack_on() {
    if (s_pollhack_env < 0) {
        const char* v = platform_env_string("PSX_POLLHACK_VBLANK");
        s_pollhack_env = v && v[0] == '1' ? 1 : 0;
    }
    return s_pollhack_env == 1;
}

void note_display_base(int x) {
    if (is_recent_display_base(x)) return;
    // A full list drops its oldest entry: 0, 256, 320, 512 followed by 640 becomes 256, 320, 512,
    // 640. A position already listed returned above and keeps its place.
    if (ws_fb_n == 4) {
        std::memmove(ws_fb_base, ws_fb_base + 1, 3 * sizeof(int));
        ws_fb_n = 3;
    }
    ws_fb_base[ws_fb_n++] = x;
}

}  // namespace

bool is_recent_display_base(int x) {
    for (int i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == x) return true;
    return false;
}

}  // namespace gpu

using namespace gpu;

extern "C" {

void gpu_init(void) {
    gpu_reset_state(1);
    // Must follow the reset, which forces video_mode and the timing to 0 and would otherwise
    // discard the configured mode.
    g_regs.video_mode = uint32_t(s_power_on_video_mode);
    psx_video_timing_set_pal(s_power_on_video_mode);
}

void gpu_set_power_on_video_mode(int pal) {
    s_power_on_video_mode = pal != 0;
    g_regs.video_mode = uint32_t(s_power_on_video_mode);
    psx_video_timing_set_pal(s_power_on_video_mode);
}

void gpu_reset_state(int clear_vram) {
    GpuRegisters& r = g_regs;
    g_gpu_wide_hooks.ws_reset_frame_state();
    // GP1 00h passes 0 here and so keeps the picture; gpu_init passes 1.
    if (clear_vram) {
        std::memset(vram, 0, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram);
    // GP0 command, polyline and transfer state.
    gp0_port_reset();
    // Draw mode, mask, area, offset and window.
    r.texpage_x = r.texpage_y = r.semi_transparency = r.texpage_colors = 0;
    r.dither_enabled = r.draw_to_display = 0;
    gr_set_dither(0);
    r.set_mask_bit = r.check_mask_bit = 0;
    r.interlace_field = 0;
    r.reverse_flag = 0;
    r.texture_disable = 0;
    r.texture_disable_allowed = 0;
    r.texture_rect_flip_x = r.texture_rect_flip_y = 0;
    r.draw_area_left = r.draw_area_top = r.draw_area_right = r.draw_area_bottom = 0;
    split_trace_reset();
    r.draw_offset_x = r.draw_offset_y = 0;
    r.texture_window_value = 0;
    // Display mode.
    r.hres1 = r.hres2 = r.vres = 0;
    r.video_mode = 0;
    psx_video_timing_set_pal(0);
    r.display_depth = 0;
    r.vertical_interlace = 0;
    r.display_disabled = 1;
    r.irq1_flag = 0;
    r.dma_direction = 0;
    r.lcf = 0;
    r.display_area_x = r.display_area_y = 0;
    // The default ranges are not empty: vertically 0x100 - 0x10 gives 240 lines.
    r.h_display_x1 = 0x200;
    r.h_display_x2 = 0xC00;
    r.v_display_y1 = 0x10;
    r.v_display_y2 = 0x100;
    r.gpuread_latch = 0;
    gpustat_poll_count = 0;
    r.s_d24_upload_x1 = 0;
    r.s_d24_present_hold = 0;
    r.s_d24_prev_disp_h = 0;
}

uint32_t gpu_read_gpustat(void) {
    GpuRegisters& r = g_regs;
    // The count wraps to 0 at the thousandth read even with the poll hack off, so it stays within
    // 0 to 999. With the hack on, that read also raises VBlank and flips lcf before the status is
    // packed, so the returned word already shows the new bit 31.
    if (++gpustat_poll_count >= 1000) {
        gpustat_poll_count = 0;
        if (pollhack_on()) {
            ++g_pollhack_vblank_count;
            r.lcf ^= 1;
            psx_irq_raise(IRQ_VBLANK, 0);
            event_ring_record_aux(10, 16, -1);
        }
    }
    return gpu_peek_gpustat();
}

// Asks whether the next status read would raise the interrupt, without counting as a read: true at
// a count of 999.
int gpu_gpustat_read_raises(void) { return pollhack_on() && gpustat_poll_count + 1 >= 1000; }

// Number of reads that can still be made quietly: 999 at a count of 0, none at 999. The clamp
// keeps the unsigned subtraction from wrapping, and UINT64_MAX means that no read ever raises.
uint64_t gpu_gpustat_reads_before_raise(void) {
    return pollhack_on() ? uint64_t(999u - (gpustat_poll_count < 999u ? gpustat_poll_count : 999u)) : UINT64_MAX;
}

// Accounts for n skipped reads in one step, e.g. 990 plus 2025 leaves 15. It raises nothing
// itself, so n must not exceed gpu_gpustat_reads_before_raise when the hack is on.
void gpu_gpustat_reads_made(uint64_t n) {
    // Only the count moves while no read raises: it comes back to 0 at every thousandth read.
    gpustat_poll_count = uint32_t((gpustat_poll_count + n % 1000u) % 1000u);
}

// Has no side effects, unlike gpu_read_gpustat. Each field is masked to its width so that a stray
// high bit cannot spill into its neighbour.
uint32_t gpu_peek_gpustat(void) {
    const GpuRegisters& r = g_regs;
    uint32_t s = 0;
    s |= (r.texpage_x & 0xF);
    s |= (r.texpage_y & 1) << 4;
    s |= (r.semi_transparency & 3) << 5;
    s |= (r.texpage_colors & 3) << 7;
    s |= (r.dither_enabled & 1) << 9;
    s |= (r.draw_to_display & 1) << 10;
    s |= (r.set_mask_bit & 1) << 11;
    s |= (r.check_mask_bit & 1) << 12;
    s |= (r.interlace_field & 1) << 13;
    s |= (r.reverse_flag & 1) << 14;
    s |= (r.texture_disable & 1) << 15;
    s |= (r.hres2 & 1) << 16;
    s |= (r.hres1 & 3) << 17;
    s |= (r.vres & 1) << 19;
    s |= (r.video_mode & 1) << 20;
    s |= (r.display_depth & 1) << 21;
    s |= (r.vertical_interlace & 1) << 22;
    s |= (r.display_disabled & 1) << 23;
    s |= (r.irq1_flag & 1) << 24;
    s |= uint32_t((r.dma_direction & 3) != 0) << 25;
    // Bits 26 and 28 are constant, so a guest that polls them for readiness never waits.
    s |= 1u << 26;
    s |= (r.vram_read_active & 1) << 27;
    s |= 1u << 28;
    s |= (r.dma_direction & 3) << 29;
    s |= (r.lcf & 1) << 31;
    return s;
}

uint32_t gpu_read_gpuread(void) {
    GpuRegisters& r = g_regs;
    if (!r.vram_read_active) return r.gpuread_latch;
    uint32_t word = 0;
    bool ended = false;
    // Packs two pixels per word, the first in the low half, and a word may span two rows. A 3x1
    // transfer takes two words, the second with a zero upper half because the loop stops at the
    // end.
    for (int half = 0; half < 2 && !ended; ++half) {
        // Coordinates wrap at the VRAM edges: column 6 of a transfer at x 1020 reads x 2.
        const uint16_t p =
            gr_vram_read((r.vram_read_x + r.vram_read_col) & 0x3FF, (r.vram_read_y + r.vram_read_row) & 0x1FF);
        word |= uint32_t(p) << (16 * half);
        if (++r.vram_read_col >= r.vram_read_w) {
            r.vram_read_col = 0;
            if (++r.vram_read_row >= r.vram_read_h) {
                r.vram_read_active = 0;
                ended = true;
            }
        }
    }
    diag_c0_word(word, ended);
    r.gpuread_latch = word;
    return word;
}

void gpu_write_gp1(uint32_t word) {
    GpuRegisters& r = g_regs;
    // Six bits are kept, so 45h acts as 05h.
    const uint32_t command = (word >> 24) & 0x3F;
    switch (command) {
    case 0x00: gpu_reset_state(0); break;
    case 0x01:
        // Needs the old state, so it comes before the port returns to Command; an upload cut short
        // must still be closed in the renderer.
        if (r.gp0_state == Gp0State::CpuToVram) gr_vram_upload_set_open(0);
        r.gp0_state = Gp0State::Command;
        r.gp0_words_collected = 0;
        r.gp0_words_needed = 0;
        r.vram_write_remaining = 0;
        break;
    case 0x02: r.irq1_flag = 0; break;
    case 0x03: {
        const uint32_t off = word & 1;
        // Acts only on the change from on to off, which is why display_disabled is updated
        // afterwards.
        if (off && !r.display_disabled && ws_clear_reveal && ws_mode == 2 && ws_fb_n > 0)
            for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
        r.display_disabled = off;
        break;
    }
    case 0x04: r.dma_direction = word & 3; break;
    case 0x05:
        r.display_area_x = word & 0x3FF;
        r.display_area_y = (word >> 10) & 0x1FF;
        note_display_base(int(r.display_area_x));
        gpu_timeline_note(2, r.display_area_x, r.display_area_y);
        break;
    case 0x06:
        r.h_display_x1 = word & 0xFFF;
        r.h_display_x2 = (word >> 12) & 0xFFF;
        break;
    case 0x07: {
        const uint32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
        // A reversed range counts as height 0 instead of wrapping to a huge value.
        const uint32_t height = y2 < y1 ? 0 : y2 - y1;
        if (r.display_depth && r.s_d24_prev_disp_h != 0 && r.s_d24_prev_disp_h != height) {
            r.s_d24_upload_x1 = 0;
            r.s_d24_present_hold = 3;
        }
        r.v_display_y1 = y1;
        r.v_display_y2 = y2;
        // Empty ranges are not remembered: going from 240 lines to none and back to 240 compares
        // equal on the return and starts no new hold.
        if (y1 < y2) r.s_d24_prev_disp_h = height;
        break;
    }
    case 0x08: {
        r.hres1 = word & 3;
        r.vres = (word >> 2) & 1;
        r.video_mode = (word >> 3) & 1;
        psx_video_timing_set_pal(int(r.video_mode));
        const uint32_t depth = (word >> 4) & 1;
        // Compared before the new depth is stored; rewriting the same depth keeps the upload
        // extent.
        if (depth != r.display_depth) r.s_d24_upload_x1 = 0;
        r.display_depth = depth;
        r.vertical_interlace = (word >> 5) & 1;
        if (!r.vertical_interlace) r.interlace_field = 0;
        r.hres2 = (word >> 6) & 1;
        r.reverse_flag = (word >> 7) & 1;
        break;
    }
    case 0x09:
        // Bit 0 allows the texture-disable bit of the draw mode and of polygon pages.
        r.texture_disable_allowed = word & 1;
        break;
    default:
        if (command >= 0x10 && command <= 0x1F) {
            // Queries only load the latch, which gpu_read_gpuread returns when no transfer is
            // active. Selectors not listed leave the previous value in place.
            switch (word & 0xF) {
            case 2: r.gpuread_latch = r.texture_window_value; break;
            case 3: r.gpuread_latch = r.draw_area_top << 10 | r.draw_area_left; break;
            case 4: r.gpuread_latch = r.draw_area_bottom << 10 | r.draw_area_right; break;
            case 5:
                // Both offsets are packed as 11-bit two's complement: x -1 and y 2 give 0x17FF.
                r.gpuread_latch = ((uint32_t(r.draw_offset_y) << 11) & 0x3FF800) | (uint32_t(r.draw_offset_x) & 0x7FF);
                break;
            case 7: r.gpuread_latch = 2; break;
            case 8: r.gpuread_latch = 0; break;
            default: break;
            }
            break;
        }
        note_ignored_command(1, command, word, "unknown");
    }
}

uint16_t* gpu_get_vram(void) { return vram; }

// The caller's array must have room for six values.
void gpu_get_draw_area(int32_t* rec) {
    rec[0] = int32_t(g_regs.draw_area_left);
    rec[1] = int32_t(g_regs.draw_area_top);
    rec[2] = int32_t(g_regs.draw_area_right);
    rec[3] = int32_t(g_regs.draw_area_bottom);
    rec[4] = g_regs.draw_offset_x;
    rec[5] = g_regs.draw_offset_y;
}

// Coordinates outside VRAM read as 0 here rather than wrapping.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y) { return x < 1024 && y < 512 ? gr_vram_read(int(x), int(y)) : 0; }

void gpu_pollhack_reload_env_for_test(void) { s_pollhack_env = -1; }

}  // extern "C"
