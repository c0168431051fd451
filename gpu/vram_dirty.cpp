// VRAM dirty-row tracking: one bit per VRAM row, so savestates can store only the rows that changed.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "platform/env.h"

extern "C" {
// Records which VRAM rows were written since the last gpu_vram_dirty_clear. Switching tracking on
// starts with every row dirty, because no baseline exists yet; only a clear makes the mask exact,
// and the mark functions then add rows to it. While tracking is off or no baseline exists, the
// queries answer that everything is dirty.
int g_psx_vram_dirty_tracking = 0;
}

namespace {
uint64_t s_mask[8];
int s_all = 1;  // 1: the mask is an exact baseline; 0: every row counts as dirty
int s_verify = -1;

void set_rows(int first, int count) {
    for (int i = 0; i < count; ++i) {
        // Rows wrap at the bottom of VRAM: first 510 with count 4 marks 510, 511, 0 and 1. Row 70
        // is bit 6 of word 1.
        const int row = (first + i) & 511;
        s_mask[row >> 6] |= uint64_t(1) << (row & 63);
    }
}
}  // namespace

extern "C" {

int gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        std::memset(s_mask, 0xFF, sizeof s_mask);
        g_psx_vram_dirty_tracking = 1;
        s_all = 0;
    } else {
        std::memset(s_mask, 0, sizeof s_mask);
        g_psx_vram_dirty_tracking = 0;
        s_all = 1;
    }
    return on != 0;
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking; }

// Does not test the tracking flag, unlike gpu_vram_dirty_mark_rows.
void gpu_vram_dirty_mark_row_impl(uint32_t row) {
    row &= 511;
    s_mask[row >> 6] |= uint64_t(1) << (row & 63);
}

void gpu_vram_dirty_mark_rows(int first, int count) {
    if (count <= 0 || !g_psx_vram_dirty_tracking) return;
    if (count >= 512) {
        gpu_vram_dirty_mark_all();
        return;
    }
    set_rows(first, count);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    // Tracking is per row, so the width matters only for rejecting an empty rectangle and x not at
    // all.
    if (w <= 0) return;
    gpu_vram_dirty_mark_rows(y, h);
}

void gpu_vram_dirty_mark_all(void) {
    if (!g_psx_vram_dirty_tracking) return;
    std::memset(s_mask, 0xFF, sizeof s_mask);
    s_all = 0;
}

void gpu_vram_dirty_clear(void) {
    if (!g_psx_vram_dirty_tracking) return;
    std::memset(s_mask, 0, sizeof s_mask);
    s_all = 1;
}

int gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || !s_all) return 1;
    for (uint64_t m : s_mask)
        if (m) return 1;
    return 0;
}

int gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || !s_all) return 512;
    int n = 0;
    for (uint64_t m : s_mask) n += __builtin_popcountll(m);
    return n;
}

// These are the raw bits: switching tracking off zeroes them, while gpu_vram_dirty_row_count then
// reports 512.
const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

int gpu_vram_dirty_verify_enabled(void) {
    if (s_verify < 0) {
        s_verify = platform_env_flag("PSX_NET_VRAM_DIRTY_VERIFY") ? 1 : 0;
    }
    return s_verify;
}

}  // extern "C"
