// GP1 commands, GPUSTAT, GPUREAD, display information, VBlank and 24-bit scanout.
#include <cstdlib>

#include "bus/bus.h"
#include "timing/timing.h"
#include "gpu_test_util.h"

using namespace gputest;

namespace {
int s_callbacks = 0;
void count_callback() { ++s_callbacks; }
}  // namespace

TEST_F(GpuTest, ResetStatusWord) {
    // Display off, ready bits, everything else zero.
    EXPECT_EQ(gpu_read_gpustat() & 0x7FFFFFFFu, 1u << 23 | 1u << 26 | 1u << 28);
}

TEST_F(GpuTest, StatusBitsFollowTheirCommands) {
    struct Case {
        uint32_t port;  // 0 = GP0, 1 = GP1
        uint32_t word;
        uint32_t mask;
        uint32_t want;
        uint32_t first;  // a GP1 word sent before, or 0
    } cases[] = {
        {0, 0xE1000000u | 0x7FFu, 0x87FFu, 0x07FFu, 0},     // draw mode bits 0-10
        {0, 0xE1000FFFu, 0x87FFu, 0x07FFu, 0x09000000u},    // texture disable not allowed
        {0, 0xE1000FFFu, 0x87FFu, 0x87FFu, 0x09000001u},    // texture disable allowed by GP1 09h
        {0, 0x2D000000u, 1u << 15, 1u << 15, 0x09000001u},  // and by a polygon's page (below)
        {0, 0x2D000000u, 1u << 15, 0, 0x09000000u},
        {0, 0xE6000003u, 3u << 11, 3u << 11, 0},  // mask bits
        {1, 0x08000000u | 0x7Fu, 0x7F4000u | (1u << 16),
         1u << 16 | 3u << 17 | 1u << 19 | 1u << 20 | 1u << 21 | 1u << 22, 0},
        {1, 0x08000080u, 1u << 14, 1u << 14, 0},  // reverse flag
        {1, 0x03000000u, 1u << 23, 0, 0},         // display on
        {1, 0x04000002u, 3u << 29 | 1u << 25, 2u << 29 | 1u << 25, 0},
        {1, 0x04000000u, 3u << 29 | 1u << 25, 0, 0},
    };
    for (const Case& k : cases) {
        reset_full_area();
        if (k.first) gpu_write_gp1(k.first);
        if (k.word >> 24 == 0x2D)  // a raw textured quad whose page word has bit 11 set
            gp0({k.word, xy(0, 0), 0u, xy(4, 0), 0x0800u << 16, xy(0, 4), 0u, xy(4, 4), 0u});
        else if (k.port == 0)
            gp0({k.word});
        else
            gpu_write_gp1(k.word);
        EXPECT_EQ(gpu_read_gpustat() & k.mask, k.want) << std::hex << k.word << " after " << k.first;
    }
}

TEST_F(GpuTest, GpuInfoAnswers) {
    gp0({0xE2000000u | 0xABCDEu, 0xE3000000u | 5u | (6u << 10), 0xE4000000u | 300u | (200u << 10),
         0xE5000000u | (0x7FFu) | (0x400u << 11)});
    struct Case {
        uint32_t word;
        uint32_t want;
    } cases[] = {
        {0x10000002u, 0xABCDEu},
        {0x10000003u, 6u << 10 | 5u},
        {0x10000004u, 200u << 10 | 300u},
        {0x10000005u, (0x400u << 11) | 0x7FFu},
        {0x10000007u, 2u},
        {0x17000007u, 2u},  // any of 0x10-0x1F
        {0x10000008u, 0u},
    };
    for (const Case& k : cases) {
        gpu_write_gp1(k.word);
        EXPECT_EQ(gpu_read_gpuread(), k.want) << std::hex << k.word;
    }
    // 0x10 and 0x16 leave the latch as it was.
    gpu_write_gp1(0x10000007u);
    gpu_write_gp1(0x10000000u);
    gpu_write_gp1(0x10000006u);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST_F(GpuTest, DrawOffsetSignExtension) {
    int32_t rec[6];
    gp0({0xE50007FFu});
    gpu_get_draw_area(rec);
    EXPECT_EQ(rec[4], -1);
    EXPECT_EQ(rec[5], 0);
    gp0({0xE5200000u});
    gpu_get_draw_area(rec);
    EXPECT_EQ(rec[4], 0);
    EXPECT_EQ(rec[5], -1024);
}

TEST_F(GpuTest, Gp1ResetKeepsVramAndIgnoresHighBits) {
    set_px(7, 7, 0x1234);
    gp0({0xE1000010u});
    gpu_write_gp1(0x08000008u);  // PAL
    gpu_write_gp1(0x40000000u);  // only bits 24-29 select the command: this is GP1 0x00
    EXPECT_EQ(px(7, 7), 0x1234);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 4 | 1u << 20), 0u);
}

TEST_F(GpuTest, CommandResetAbandonsATransfer) {
    gp0({0xA0000000u, xy(0, 0), xy(4, 4), 0x00010001u});
    gpu_write_gp1(0x01000000u);
    gp0({0x02000000u | c24(31, 0, 0), xy(16, 0), xy(16, 1)});  // taken as a command, not as pixel data
    EXPECT_EQ(px(16, 0), rgb15(31, 0, 0));
    EXPECT_EQ(px(2, 0), 0);
}

TEST_F(GpuTest, DisplayInformation) {
    struct Case {
        const char* name;
        std::vector<uint32_t> gp1;
        int width, height, frame_height, top_line, screen_offset_y;
    } cases[] = {
        {"reset NTSC 320", {0x08000001u}, 320, 240, 240, 0, 0},
        {"640 interlaced 480", {0x08000027u, 0x07000000u | 16u | (256u << 10)}, 640, 480, 480, 0, 0},
        {"PAL 24-bit centred", {0x08000019u, 0x07000000u | 0x23u | (0x123u << 10)}, 320, 256, 288, 15, 0},
        {"y2 <= y1 gives 240 even in PAL", {0x08000009u, 0x07000000u | 100u | (50u << 10)}, 320, 240, 240, 0, 0},
        {"368 mode default width", {0x08000040u, 0x06000000u | 0x200u | (0x100u << 12)}, 368, 240, 240, 0, 0},
        {"368 mode measured", {0x08000040u, 0x06000000u | 0x260u | (0xC60u << 12)}, 364, 240, 240, 0, 0},
        {"tiny range", {0x08000001u, 0x06000000u | 0x200u | (0x201u << 12)}, 4, 240, 240, 0, 0},
    };
    for (const Case& k : cases) {
        reset_full_area();
        for (uint32_t w : k.gp1) gpu_write_gp1(w);
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        EXPECT_EQ(info.width, k.width) << k.name;
        EXPECT_EQ(info.height, k.height) << k.name;
        EXPECT_EQ(info.frame_height, k.frame_height) << k.name;
        EXPECT_EQ(info.top_line, k.top_line) << k.name;
        EXPECT_EQ(info.screen_offset_y, k.screen_offset_y) << k.name;
    }
}

TEST_F(GpuTest, DisplayBasesAndTimeline) {
    gpu_write_gp1(0x05000000u | 64u | (20u << 10));
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(info.display_x, 64);
    EXPECT_EQ(info.display_y, 20);
    EXPECT_EQ(gpu_display_is_depth24(), 0);
}

TEST_F(GpuTest, FifteenBitDisplayPixels) {
    gpu_write_gp1(0x05000000u | 100u | (10u << 10));
    set_px(103, 12, rgb15(31, 1, 16));
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 3, 2), 0xFFF80880u);
}

TEST_F(GpuTest, TwentyFourBitScanout) {
    // Display x 2 (byte 4 of each row): bytes 4, 5, 6 of row 0 are the first pixel's R, G, B.
    gpu_write_gp1(0x08000011u);
    gpu_write_gp1(0x05000002u);
    set_px(2, 0, 0x2211);  // bytes 4, 5
    set_px(3, 0, 0x4433);  // bytes 6, 7
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 0x11);
    EXPECT_EQ(g, 0x22);
    EXPECT_EQ(b, 0x33);
    uint32_t row[4];
    EXPECT_EQ(gpu_depth24_present_row(&info, 0, row, 4), 4);
    EXPECT_EQ(row[0], 0xFF112233u);
    EXPECT_EQ(row[1] >> 24, 0xFFu);
    // A row starting at display X 1023 yields only opaque black.
    gpu_write_gp1(0x050003FFu);
    gpu_get_display_info(&info);
    gpu_depth24_present_row(&info, 0, row, 4);
    for (uint32_t p : row) EXPECT_EQ(p, 0xFF000000u);
}

TEST_F(GpuTest, TwentyFourBitUploadSpanLimitsRows) {
    gpu_write_gp1(0x08000011u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 0);  // nothing uploaded yet
    // A 480-pixel-wide upload (a 320-pixel 24-bit movie frame) at x 0, one row.
    gp0({0xA0000000u, xy(0, 0), xy(480, 1)});
    for (int i = 0; i < 240; ++i) gp0({0});
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 320);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 100);
    EXPECT_EQ(gpu_depth24_rgb_limit(480, 100), 0);
    // A change of the vertical range height arms a 3-frame hold and forgets the span.
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x07000000u | 16u | (200u << 10));
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 0);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    // 15-bit display: the limit is the count.
    gpu_write_gp1(0x08000001u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 77), 77);
}

TEST_F(GpuTest, VblankTogglesLineFlagAndCallsTheHost) {
    const uint32_t before = gpu_read_gpustat() >> 31;
    s_callbacks = 0;
    gpu_set_vblank_callback(count_callback);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_read_gpustat() >> 31, before ^ 1u);
    EXPECT_EQ(s_callbacks, 1);
    EXPECT_NE(psx_irq_get_stat() & 1u, 0u);
    // Nothing is owed afterwards.
    gpu_vblank_flush_present();
    EXPECT_EQ(s_callbacks, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    // An owed present runs once from the flush.
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_callbacks, 2);
    gpu_set_vblank_callback(nullptr);
}

TEST_F(GpuTest, InterlaceFieldFollowsLineFlag) {
    gpu_write_gp1(0x08000020u);
    for (int i = 0; i < 4; ++i) {
        gpu_vblank_tick();
        const uint32_t s = gpu_read_gpustat();
        EXPECT_EQ((s >> 13) & 1, ((s >> 31) & 1) ^ 1u);
    }
}

TEST_F(GpuTest, PollHackFiresOnThousandthRead) {
    for (int pass = 0; pass < 2; ++pass) {
        const bool on = pass == 1;
        if (on)
            setenv("PSX_POLLHACK_VBLANK", "1", 1);
        else
            unsetenv("PSX_POLLHACK_VBLANK");
        gpu_pollhack_reload_env_for_test();
        gpu_vblank_tick();  // resets the poll counter
        const uint32_t lcf = gpu_read_gpustat() >> 31;
        for (int i = 0; i < 998; ++i) gpu_read_gpustat();
        const uint32_t after = gpu_read_gpustat() >> 31;  // the 1000th read since the tick
        EXPECT_EQ(after, on ? lcf ^ 1u : lcf) << "hack " << on;
    }
    unsetenv("PSX_POLLHACK_VBLANK");
    gpu_pollhack_reload_env_for_test();
}

TEST_F(GpuTest, VramDirtyRows) {
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    gpu_vram_dirty_mark_rows(510, 4);
    const uint64_t* m = gpu_vram_dirty_mask();
    EXPECT_EQ(m[7] >> 62, 3u);
    EXPECT_EQ(m[0] & 3u, 3u);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    // Drawing, uploads and fills mark their rows.
    gpu_vram_dirty_clear();
    gp0({0x60000000u | c24(1, 1, 1), xy(0, 100), xy(4, 2)});
    gp0({0xA0000000u, xy(0, 200), xy(2, 1), 0x00010001u});
    gp0({0x02000000u, xy(0, 300), xy(16, 3)});
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2 + 1 + 3);
    gpu_vram_dirty_mark_rect(0, 0, 1, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_set_tracking(0);
}
