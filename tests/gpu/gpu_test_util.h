// Helpers for driving the GPU front end by GP0/GP1 words and reading VRAM back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"

namespace gputest {

constexpr uint32_t kPort = 0x1F801810u;

// Feeds words to GP0 as a CPU store to the port would.
inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(kPort);
        gpu_write_gp0(w);
    }
}
inline void gp0(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(kPort);
        gpu_write_gp0(w);
    }
}

// Feeds a display list as the DMA controller's linked-list walker does: each node's header names the next
// node (0xFFFFFF ends the list) and its word count; every packet word is fed with its own guest address.
struct ListNode {
    std::vector<uint32_t> words;
};
inline void dma_linked_list(const std::vector<ListNode>& nodes, uint32_t base = 0x00100000u) {
    uint32_t address = base;
    for (const ListNode& n : nodes) {
        gpu_set_gp0_linked_list_node(address, uint32_t(n.words.size()));
        for (size_t i = 0; i < n.words.size(); ++i) {
            gpu_set_gp0_source(address + 4 + 4 * uint32_t(i));
            gpu_write_gp0(n.words[i]);
        }
        address += 4 + 4 * uint32_t(n.words.size()) + 16;
    }
}

inline uint16_t px(int x, int y) { return gpu_get_vram()[size_t(y & 511) * 1024 + size_t(x & 1023)]; }
inline void set_px(int x, int y, uint16_t v) { gpu_get_vram()[size_t(y & 511) * 1024 + size_t(x & 1023)] = v; }

inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
// GP0 24-bit colour from 5-bit channels (each channel in the top five bits of its byte).
inline uint32_t c24(int r5, int g5, int b5) { return uint32_t(r5 << 3 | g5 << 11 | b5 << 19); }
inline uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// Resets the GPU with cleared VRAM and opens the drawing area over the whole VRAM.
inline void reset_full_area() {
    gr_install_backend_for_test(nullptr, 0);
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    gpu_reset_state(1);
    gp0({0xE3000000u, 0xE4000000u | 1023u | (511u << 10)});
}

// Counts the pixels of a rectangle that differ from `value`.
inline int count_not(int x0, int y0, int w, int h, uint16_t value) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) n += px(x, y) != value;
    return n;
}

// Every pixel of VRAM is either inside [x0, x0+w) x [y0, y0+h) with `inside`, or outside with `outside`.
inline ::testing::AssertionResult vram_is_rect(int x0, int y0, int w, int h, uint16_t inside, uint16_t outside = 0) {
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            const uint16_t want = in ? inside : outside;
            if (px(x, y) != want)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is 0x" << std::hex << px(x, y) << ", expected 0x" << want;
        }
    return ::testing::AssertionSuccess();
}

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override { reset_full_area(); }
};

}  // namespace gputest
