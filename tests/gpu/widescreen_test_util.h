// What the widescreen tests share: packets placed in guest RAM as linked-list nodes and fed to GP0 from there.
#pragma once

#include <cstdint>
#include <vector>

#include "bus/bus.h"
#include "gpu/gpu.h"

namespace wstest {

// A 320 x 240 NTSC display at VRAM (0, 0), switched on.
inline void display_320() {
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
}

// Places a packet at `node` (header word, then the packet) in guest RAM.
inline void put_packet(uint32_t node, const std::vector<uint32_t>& words) {
    psx_write_word(node, 0x00FFFFFFu | uint32_t(words.size()) << 24);
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(node + 4 + 4 * uint32_t(i), words[i]);
}

// Feeds the packet at `node` to GP0 as the linked-list walker does.
inline void feed(uint32_t node, const std::vector<uint32_t>& words) {
    gpu_set_gp0_linked_list_node(node, uint32_t(words.size()));
    for (size_t i = 0; i < words.size(); ++i) {
        gpu_set_gp0_source(node + 4 + 4 * uint32_t(i));
        gpu_write_gp0(words[i]);
    }
}

}  // namespace wstest
