// The execution core's code bitmaps as the capture tests set and read them: one bit per RAM word.
#pragma once

#include <cstdint>
#include <cstring>

#include "bus/bus.h"

inline void set_bit(uint32_t* bitmap, uint32_t offset) { bitmap[offset >> 7] |= 1u << ((offset >> 2) & 31); }
inline bool has_bit(const uint32_t* bitmap, uint32_t offset) {
    return (bitmap[offset >> 7] >> ((offset >> 2) & 31)) & 1u;
}

inline void clear_code_bitmaps() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
}
