// What tagged packets do to the native-wide picture (and, in projection mode, to VRAM): screen masks cover the
// margins they leave open, reveal-clear rectangles clear the margins of their rows, a repeat rectangle fills the
// margins with copies, the split-screen divider stays out of the wide surface, and a tiled strip is squeezed
// tile by tile.
#include <vector>

#include "psx_runtime.h"
#include "widescreen/widescreen_internal.h"
#include "gpu_test_util.h"
#include "widescreen_test_util.h"
#include "tests/support/guest_boot.h"

using namespace gputest;
using namespace wstest;

extern "C" {
extern uint64_t s_frame_count;
}

namespace {

constexpr int kOff = 53, kWideW = 426;
constexpr uint32_t kNode = 0x00020000u;
constexpr uint16_t kGrey = 0x2108;  // 0x404040

// The wide surface of the display at VRAM x 0 as 15-bit colours (screen x -53 is column 0).
struct Wide {
    std::vector<uint32_t> argb = std::vector<uint32_t>(size_t(kWideW) * 240);
    Wide() { gr_render_wide_display(argb.data(), kWideW * 4, 0, 0, 240); }
    uint16_t at(int screen_x, int y) const {
        const uint32_t p = argb[size_t(y) * kWideW + size_t(screen_x + kOff)];
        return uint16_t(((p >> 19) & 0x1F) | ((p >> 11) & 0x1F) << 5 | ((p >> 3) & 0x1F) << 10);
    }
};

class WidescreenDraw : public GpuTest {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        s_frame_count = 3000;
        GpuTest::SetUp();
        gpu_ws_reset_for_test();
        display_320();
        gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});  // re-selects the wide target
        // A grey full-screen rectangle: over the whole wide width.
        gp0({0x60000000u | 0x404040u, xy(0, 0), xy(320, 240)});
    }
    void TearDown() override {
        gpu_ws_reset_for_test();
        sw_wide_configure(0, 0);
        s_frame_count = 0;
    }
};

}  // namespace

TEST_F(WidescreenDraw, FullScreenRectangleCoversTheMargins) {
    const Wide w;
    for (int x : {-53, -1, 0, 319, 320, 372}) EXPECT_EQ(w.at(x, 10), kGrey) << x;
}

TEST_F(WidescreenDraw, ScreenMaskBandCoversTheOpenMarginsOnlyWhenTagged) {
    const std::vector<uint32_t> band = {0x28000000u, xy(0, 100), xy(320, 100), xy(0, 140), xy(320, 140)};
    put_packet(kNode, band);
    feed(kNode, band);
    Wide before;
    EXPECT_EQ(before.at(100, 120), 0);
    EXPECT_EQ(before.at(-10, 120), kGrey);  // untagged: the margins keep what was there
    EXPECT_EQ(before.at(330, 120), kGrey);
    ASSERT_EQ(gpu_ws_tag_screen_mask_quad(kNode), 1);
    gp0({0x60000000u | 0x404040u, xy(0, 0), xy(320, 240)});
    feed(kNode, band);
    const Wide after;
    for (int x : {-53, -10, 100, 330, 372}) EXPECT_EQ(after.at(x, 120), 0) << x;
    EXPECT_EQ(after.at(-10, 99), kGrey);
    EXPECT_EQ(after.at(-10, 140), kGrey);
}

TEST_F(WidescreenDraw, RevealClearRectangleClearsTheMarginsOfItsRows) {
    const std::vector<uint32_t> rect = {0x65000000u, xy(100, 50), 0, xy(8, 10)};
    put_packet(kNode, rect);
    ASSERT_EQ(gpu_ws_tag_black_reveal_rect(kNode), 1);
    feed(kNode, rect);
    const Wide w;
    for (int y : {50, 59}) {
        EXPECT_EQ(w.at(-53, y), 0) << y;
        EXPECT_EQ(w.at(-1, y), 0) << y;
        EXPECT_EQ(w.at(320, y), 0) << y;
        EXPECT_EQ(w.at(0, y), kGrey) << y;
    }
    EXPECT_EQ(w.at(-1, 49), kGrey);
    EXPECT_EQ(w.at(-1, 60), kGrey);
}

// A 16 x 16 texture of one colour in a 15-bit page at VRAM x 512.
uint16_t texture_page() {
    const uint16_t red = 0x001F;
    gp0({0x02000000u | 0x0000F8u, xy(512, 0), xy(16, 16)});
    gp0({0xE1000000u | 8u | 2u << 7});
    return red;
}

TEST_F(WidescreenDraw, RepeatRectangleFillsTheMarginsEverySpacing) {
    const uint16_t red = texture_page();
    const std::vector<uint32_t> rect = {0x65000000u, xy(0, 30), 0, xy(16, 8)};
    put_packet(kNode, rect);
    ASSERT_EQ(gpu_ws_tag_repeat_rect(kNode, 40), 1);
    feed(kNode, rect);
    const Wide w;
    // Tiles every 40 pixels: -40..-24 in the left margin, 320..336 and 360..373 in the right one.
    struct Case {
        int x;
        bool red;
    } cases[] = {{-41, false}, {-40, true},  {-25, true}, {-24, false}, {0, true},    {15, true},  {16, false},
                 {40, false},  {319, false}, {320, true}, {335, true},  {336, false}, {360, true}, {372, true}};
    for (const Case& c : cases) EXPECT_EQ(w.at(c.x, 33) == red, c.red) << c.x;
}

TEST_F(WidescreenDraw, SplitScreenDividerStaysOutOfTheWidePicture) {
    gpu_ws_set_netplay_local_viewport(1, 0);
    gp0({0xE3000000u, 0xE4000000u | 159u | 239u << 10});
    gp0({0xE3000000u | 160u, 0xE4000000u | 319u | 239u << 10});
    gpu_vblank_tick();
    gp0({0xE3000000u, 0xE4000000u | 319u | 239u << 10});
    ASSERT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
    // Slot 0's wide picture: 426 columns, the left half's 160 shifted by its offset of 133.
    std::vector<uint32_t> before(426 * 240), after(426 * 240);
    gr_render_wide_display(before.data(), 426 * 4, 0, 0, 240);
    gp0({0x60000000u, xy(159, 0), xy(2, 240)});  // black, opaque, at the centre, full height
    gr_render_wide_display(after.data(), 426 * 4, 0, 0, 240);
    EXPECT_EQ(before, after);
    EXPECT_EQ(px(159, 100), 0);  // VRAM has it
    EXPECT_EQ(px(160, 100), 0);
    // The same bar off the centre is drawn into the wide surface too.
    gp0({0x60000000u, xy(100, 0), xy(2, 240)});
    gr_render_wide_display(after.data(), 426 * 4, 0, 0, 240);
    EXPECT_NE(before, after);
}

TEST_F(WidescreenDraw, TiledStripIsSqueezedTileByTileInProjectionMode) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    const uint16_t red = texture_page();
    const std::vector<uint32_t> rect = {0x65000000u, xy(0, 50), 0, xy(16, 8)};
    put_packet(kNode, rect);
    ASSERT_EQ(gpu_ws_tag_tiled_strip(kNode, 0, 32, 16), 1);
    feed(kNode, rect);
    // Tile k covers 32k .. 32k + 16 before the squeeze, 24k .. 24k + 12 after it.
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(px(24 * k, 52), red) << k;
        EXPECT_EQ(px(24 * k + 11, 52), red) << k;
        EXPECT_EQ(px(24 * k + 12, 52), kGrey) << k;  // the gap between tiles
    }
}
