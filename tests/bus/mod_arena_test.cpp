#include <gtest/gtest.h>

#include <vector>

#include "mods/mod_runtime.h"
#include "tests/support/core_fixture.h"

namespace {

// The arenas are bump allocators that never free: each case starts from empty arenas, and the allocation
// steps that build on each other live in one case.
class ModArenas : public ::testing::Test {
protected:
    void SetUp() override { mod_arenas_reset_for_test(); }
    void TearDown() override { mod_arenas_reset_for_test(); }
};

TEST_F(ModArenas, AllocationKeysSnapshotAndRenderPassUndo) {
    psx_ram_reset_size_request();
    static const std::string bios = write_temp_file("arena_bios.bin", patterned_bios());
    memory_init(bios.c_str());

    // Before anything is allocated the window reads all ones and keys name RAM words.
    EXPECT_EQ(psx_read_word(0x1F000100u), 0xFFFFFFFFu);
    EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x000010u);
    EXPECT_EQ(psx_read_word(0x80800000u), 0u);

    // Bad arguments.
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(16, 3), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(16, 8192), 0u);

    // Mod arena: alignment 0 counts as 1, the next allocation is aligned up.
    EXPECT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 64), 0x9F000040u);
    EXPECT_EQ(psx_mod_memory_alloc(0x100000, 1), 0u);  // does not fit

    // The used part is mapped; a word must fit entirely inside it.
    psx_write_word(0x9F000040u, 0x600DF00Du);
    EXPECT_EQ(psx_read_word(0x1F000040u), 0x600DF00Du);
    EXPECT_EQ(psx_read_word(0x1F000042u), 0xFFFFFFFFu);  // offset = used - 2: falls through

    // GPU-DMA arena.
    uint32_t dma = psx_mod_gpu_dma_memory_alloc(8, 4);
    EXPECT_EQ(dma, 0x80800000u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800008u), 0x000008u);  // arena offset 8 is not used yet
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x18, 4), 0x80800008u);
    EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x800010u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800008u), 0x800008u);
    EXPECT_TRUE(psx_mod_gpu_dma_memory_contains(0x80800000u, 0x20));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80800000u, 0x21));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80800000u, 0));
    psx_write_word(0x80800010u, 0xA5A5A5A5u);
    EXPECT_EQ(psx_read_word(0x00800010u), 0xA5A5A5A5u);

    // Snapshot round trip: header, both used parts, and a refused mismatching size.
    uint32_t size = psx_mod_memory_snapshot_bytes();
    ASSERT_EQ(size, 0x44u + 0x20u + 16u);
    std::vector<uint8_t> snap(size);
    psx_mod_memory_snapshot_write(snap.data());
    EXPECT_EQ(snap[0], 1);
    EXPECT_EQ(snap[6], 0x80);
    EXPECT_EQ(snap[8], 0x44);
    EXPECT_EQ(snap[12], 0x20);
    EXPECT_NE(psx_mod_memory_layout_cookie(), 0u);
    psx_write_word(0x9F000040u, 0);
    psx_write_word(0x80800010u, 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), size - 1), 0);
    std::vector<uint8_t> bad = snap;
    bad[0] = 2;
    EXPECT_EQ(psx_mod_memory_snapshot_read(bad.data(), size), 0);
    EXPECT_EQ(psx_read_word(0x9F000040u), 0u);  // nothing applied from a refused section
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), size), 1);
    EXPECT_EQ(psx_read_word(0x9F000040u), 0x600DF00Du);
    EXPECT_EQ(psx_read_word(0x80800010u), 0xA5A5A5A5u);

    // Render pass: arena stores are logged per page and rolled back.
    uint32_t big = psx_mod_gpu_dma_memory_alloc(0x2000, 4096);
    ASSERT_EQ(big, 0x80801000u);
    uint64_t pages = g_render_pass_mod_pages;
    uint64_t before_hash = render_pass_mod_arenas_hash();
    g_psx_render_pass_active = 1;
    psx_write_word(0x80801FFEu, 0x11223344u);  // straddles two pages: both are logged once
    EXPECT_EQ(g_render_pass_mod_pages, pages + 2);
    psx_write_word(0x80802010u, 0x55u);  // second page again: nothing new
    EXPECT_EQ(g_render_pass_mod_pages, pages + 2);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_half(0x80802000u), 0x1122u);
    EXPECT_NE(render_pass_mod_arenas_hash(), before_hash);
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(psx_read_word(0x80802010u), 0u);
    EXPECT_EQ(render_pass_mod_arenas_hash(), before_hash);
}

TEST_F(ModArenas, GpuDmaArenaFillsUp) {
    ASSERT_EQ(mod_gpu_dma_memory_used_bytes_for_test(), 0u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x800000, 1), 0x80800000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 1), 0u);
}

}  // namespace
