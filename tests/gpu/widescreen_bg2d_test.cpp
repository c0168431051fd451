// 2D background column streaming on synthetic guest RAM: two layers (the second following the first) over a
// tile map of 256-pixel pages; every tile entry is (tile page << 8 | tile row << 4 | column), so a ring entry
// names where it came from.
#include <string>

#include "bus/bus_peek.h"
#include "widescreen/widescreen_internal.h"
#include "gpu_test_util.h"
#include "tests/support/guest_boot.h"
#include "widescreen_test_util.h"

using namespace gputest;

extern "C" uint64_t s_frame_count;

namespace {

constexpr uint32_t kLayers = 0x80100000u, kRings = 0x80110000u, kMapSize = 0x80120000u, kLayerStride = 0x80120004u;
constexpr uint32_t kPageMap = 0x80130000u, kTiles = 0x80140000u;
constexpr uint32_t kStride = 84, kCols = 64;

uint16_t tile(uint32_t page, uint32_t row, uint32_t column) { return uint16_t(page << 8 | row << 4 | column); }

class WidescreenBg2d : public GpuTest {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        GpuTest::SetUp();
        gpu_ws_reset_for_test();
        wstest::display_320();
        s_frame_count = 10;
        ASSERT_EQ(gpu_ws_bg2d_configure(kLayers, kRings, kMapSize, kLayerStride, kCols, 2, kStride, 500), 1);
        psx_write_byte(kMapSize, 4);
        psx_write_half(kLayerStride, 0x40);
        psx_write_word(0x1F800004u, kPageMap);
        psx_write_word(0x1F800008u, kTiles);
        for (uint32_t layer = 0; layer < 2; ++layer)
            for (uint32_t p = 0; p < 4; ++p) {
                psx_write_byte(kPageMap + layer * 0x40 + p, 1 + p + 20 * layer);       // rows 0-255
                psx_write_byte(kPageMap + layer * 0x40 + 4 + p, 10 + p + 20 * layer);  // rows 256-511
            }
        for (uint32_t t = 0; t < 40; ++t)
            for (uint32_t r = 0; r < 16; ++r)
                for (uint32_t c = 0; c < 16; ++c) psx_write_half(kTiles + c * 2 + r * 32 + t * 512, tile(t, r, c));
        layer(0, 40, 16, 0, 3, 0x80);  // drawn, no parent
        layer(1, 16, 0, 0, 3, 0x00);   // follows layer 0
        for (uint32_t i = 0; i < 2 * kCols * 32; ++i) psx_write_half(kRings + 2 * i, 0xFFFF);
    }
    void TearDown() override { gpu_ws_reset_for_test(); }
    static void layer(uint32_t i, int sx, int sy, int first, int last, uint32_t flags) {
        const uint32_t r = kLayers + i * kStride;
        psx_write_half(r + 10, uint16_t(sx));
        psx_write_half(r + 14, uint16_t(sy));
        psx_write_byte(r + 77, uint32_t(first));
        psx_write_byte(r + 78, uint32_t(last));
        psx_write_byte(r + 82, flags);
    }
    static uint32_t ring(uint32_t layer, uint32_t column, uint32_t row) {
        return psx_peek_half_or_zero(kRings + layer * kCols * 64 + (column + kCols * row) * 2);
    }
    static void native_wide() {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    }
    static void next_frame() { ++s_frame_count; }
};

TEST_F(WidescreenBg2d, ExtraColumnsOnlyWhileNativeWide) {
    struct Case {
        const char* what;
        int mode;  // 0 off, 1 projection, 2 native-wide
        int cols, startcol, kvo2_startcol, startx, stream_left, stream_right, under_600, kvo2_under_999;
    };
    const Case cases[] = {
        {"off", 0, 21, 2, 2, 0, 0, 320, 1, 1},
        {"projection", 1, 21, 2, 2, 0, 0, 320, 1, 1},
        // 53 revealed pixels a side: 4 columns each; the packet cap becomes the configured 500.
        {"native-wide 16:9", 2, 29, (2 - 4) & 0x7F, 62, -64, -64, 384, 0, 0},
    };
    for (const Case& c : cases) {
        gpu_ws_configure(c.mode ? 16 : 4, c.mode ? 9 : 3, 0, 0, c.mode);
        gpu_ws_set_full_2d(1);
        next_frame();
        EXPECT_EQ(psx_ws_bg2d_cols(21), c.cols) << c.what;
        EXPECT_EQ(psx_ws_kvo2_bg_cols(21), c.cols) << c.what;
        EXPECT_EQ(psx_ws_bg2d_startcol(2, 0x7F), c.startcol) << c.what;
        EXPECT_EQ(psx_ws_kvo2_bg_startcol(2), c.kvo2_startcol) << c.what;
        EXPECT_EQ(psx_ws_bg2d_startx(0), c.startx) << c.what;
        EXPECT_EQ(psx_ws_kvo2_bg_stream_left(0), c.stream_left) << c.what;
        EXPECT_EQ(psx_ws_kvo2_bg_stream_right(320), c.stream_right) << c.what;
        EXPECT_EQ(psx_ws_bg2d_undercap(600, 1000), c.under_600) << c.what;
        EXPECT_EQ(psx_ws_kvo2_bg_undercap(999), c.kvo2_under_999) << c.what;
        EXPECT_EQ(psx_ws_kvo2_bg_bufbase(0x800A0000u), 0x800A0000u) << c.what;
    }
    EXPECT_EQ(g_bg2d_native_cols, 21);
    // A host arena draws the background itself: no extra columns.
    gpu_ws_bg2d_set_host_arena(0x80180000u, 4096);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    gpu_ws_bg2d_set_host_arena(0x80180004u, 4096);  // not 32-byte aligned: no arena
    EXPECT_EQ(g_bg2d_host_size, 0u);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
}

TEST_F(WidescreenBg2d, RefillRewritesTheWidenedRingOncePerFrame) {
    native_wide();
    next_frame();
    psx_ws_bg2d_cols(21);
    // Layer 0 at (40, 16): columns x = 40 + 16j for j = -4 .. 24, from tile rows 0 (y = 16 - 16) down 18 rows.
    struct Column {
        int x;
        bool cleared;
    };
    for (const Column c :
         {Column{-24, true}, Column{-8, true}, Column{8, false}, Column{40, false}, Column{424, false}}) {
        const uint32_t column = (uint32_t(c.x) & 1023u) / 16;
        for (uint32_t row = 0; row < 18; ++row) {
            const uint32_t page = uint32_t(c.x < 0 ? 0 : c.x / 256);
            const uint32_t want = c.cleared ? 0 : tile(row < 16 ? 1 + page : 10 + page, row % 16, column & 15);
            ASSERT_EQ(ring(0, column, row), want) << "x " << c.x << " row " << row;
        }
        EXPECT_EQ(ring(0, column, 18), 0xFFFFu) << "x " << c.x;  // 18 rows only
    }
    EXPECT_EQ(ring(0, (440u & 1023u) / 16, 0), 0xFFFFu);  // beyond the right reveal
    // Layer 1 follows layer 0: at (56, 16) its first native column is x = 56 in its own pages.
    EXPECT_EQ(ring(1, 56 / 16, 0), tile(21, 0, 3));
    EXPECT_EQ(gpu_ws_kvo2_refill_cols(), 2 * 29 - 3);  // two cleared columns in layer 0, one in layer 1
    int mismatches = -1;
    EXPECT_EQ(gpu_ws_kvo2_validate(&mismatches), 2 * 21 * 18);
    EXPECT_EQ(mismatches, 0);
    // Within the frame the ring is not rewritten; the next frame's first call rewrites it.
    psx_write_half(kRings + (40 / 16) * 2, 0x1234);
    psx_ws_bg2d_startcol(2, 0x3F);
    gpu_ws_kvo2_validate(&mismatches);
    EXPECT_EQ(mismatches, 1);
    next_frame();
    psx_ws_bg2d_startcol(2, 0x3F);
    gpu_ws_kvo2_validate(&mismatches);
    EXPECT_EQ(mismatches, 0);
    // The refresh fix switched off: no rewrite.
    gpu_ws_kvo2_set_freshfix(0);
    EXPECT_EQ(gpu_ws_kvo2_freshfix_get(), 0);
    psx_write_half(kRings + (40 / 16) * 2, 0x1234);
    next_frame();
    psx_ws_bg2d_cols(21);
    gpu_ws_kvo2_validate(&mismatches);
    EXPECT_EQ(mismatches, 1);
}

TEST_F(WidescreenBg2d, PagesBeyondTheLastWrapUnlessTheLayerIsPastItsEnd) {
    native_wide();
    gpu_ws_bg2d_configure(kLayers, kRings, kMapSize, kLayerStride, kCols, 1, kStride, 500);
    struct Case {
        const char* what;
        int sx;
        uint32_t want;  // the ring entry of x = 524 (page 2), row 0
    };
    const Case cases[] = {
        {"wraps to page 0", 300, tile(1, 0, 0)},
        {"scrolled past the last page: outside", 524, 0xFFFFu},
    };
    for (const Case& c : cases) {
        layer(0, c.sx, 16, 0, 1, 0x80);
        psx_write_half(kRings + (524 / 16) * 2, 0xFFFF);
        next_frame();
        psx_ws_bg2d_cols(21);
        EXPECT_EQ(ring(0, 524 / 16, 0), c.want) << c.what;
    }
}

TEST_F(WidescreenBg2d, GuestDataThatCannotBeReadLeavesTheColumn) {
    native_wide();
    psx_write_word(0x1F800008u, 0x1F801000u);  // tile pixels "in" the device registers
    next_frame();
    psx_ws_bg2d_cols(21);
    EXPECT_EQ(ring(0, 40 / 16, 0), 0xFFFFu);
    EXPECT_EQ(gpu_ws_kvo2_refill_cols(), 0);
    int mismatches = 0;
    EXPECT_EQ(gpu_ws_kvo2_validate(&mismatches), 0);
}

TEST_F(WidescreenBg2d, RingsOutsideRamAreRefused) {
    struct Case {
        const char* what;
        uint32_t base, cols, layers;
    };
    const Case cases[] = {
        {"past the end of RAM", 0x801FF000u, 64, 3},
        {"in the scratchpad", 0x1F800000u, 4, 1},
        {"in the ROM", 0xBFC00000u, 64, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, c.base, kMapSize, kLayerStride, c.cols, c.layers, kStride, 500), 0)
            << c.what;
        EXPECT_EQ(g_bg2d_ring_base, kRings) << c.what;
    }
    EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, 0x801FD000u, kMapSize, kLayerStride, 64, 3, kStride, 500), 1);
}

TEST_F(WidescreenBg2d, StageInitStartsOneVoidGenerationPerFrame) {
    native_wide();
    const uint32_t g = g_kvo2_void_generation;
    psx_ws_kvo2_bg_stage_init();
    EXPECT_EQ(g_kvo2_void_generation, g);  // margins are not cleared at stage start unless configured
    gpu_ws_set_clear_reveal(1);
    psx_ws_kvo2_bg_stage_init();
    psx_ws_kvo2_bg_stage_init();
    EXPECT_EQ(g_kvo2_void_generation, g + 1);
    next_frame();
    psx_ws_kvo2_bg_stage_init();
    EXPECT_EQ(g_kvo2_void_generation, g + 2);
    gpu_ws_configure(16, 9, 0, 0, 1);  // projection: nothing to clear
    next_frame();
    psx_ws_kvo2_bg_stage_init();
    EXPECT_EQ(g_kvo2_void_generation, g + 2);
}

}  // namespace
