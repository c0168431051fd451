// The renderer interface: back-end selection and the forwarding rules, observed through a recording table.
#include <cstdio>
#include <string>
#include <vector>

#include "gpu_test_util.h"

using namespace gputest;

namespace {

// Log shared by the table's functions and the tests, one entry per call in call order.
// InterfaceTest clears it before each test, and a test that checks two commands separately clears
// it in between.
std::vector<std::string> g_calls;

// A table that forwards to the software one and records the calls this test cares about.
gr_backend_ops make_recording_table() {
    // Slots not replaced below, such as fills, copies and lines, keep the software functions: they
    // still draw but leave no entry, so an exact match on g_calls says nothing about them.
    gr_backend_ops t = SW_BACKEND;
    t.name = "recording";
    t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) {
        g_calls.push_back("flat_rect " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                          std::to_string(h));
        sw_draw_flat_rect(x, y, w, h, c);
    };
    t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
        g_calls.push_back("flat_triangle");
        sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    };
    // Records only: unlike the other drawing slots it does not pass the call on, so textured
    // triangles leave VRAM unchanged under this table.
    t.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, int, int, int) {
        g_calls.push_back("textured_triangle");
    };
    t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, int cx, int cy, int tp) {
        g_calls.push_back("textured_rect");
        sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
    };
    t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                     int tp) {
        // Only the horizontal texture range is logged.
        g_calls.push_back("textured_rect_scaled " + std::to_string(u0) + " " + std::to_string(u1));
        sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
    };
    t.draw_gouraud_triangle = [](int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                 uint32_t c2) {
        // Even three full 32-bit values in hex need just 35 bytes with the terminator, so the text
        // is not cut.
        char buf[64];
        std::snprintf(buf, sizeof buf, "gouraud %06x %06x %06x", unsigned(c0), unsigned(c1), unsigned(c2));
        g_calls.push_back(buf);
        sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    };
    // Nothing to forward to: this slot is null in the software table.
    t.vram_upload_open = [](int open) { g_calls.push_back(open ? "open" : "close"); };
    t.vram_transfer_in = [](int x, int y, int w, int h, const uint16_t* p) {
        g_calls.push_back("transfer_in");
        sw_vram_transfer_in(x, y, w, h, p);
    };
    return t;
}

// Runs each test with the recording table in place of the software one, on a GPU reset to an open
// drawing area.
class InterfaceTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        table_ = make_recording_table();
        // Must follow the base SetUp, whose reset installs a null table and would undo this one.
        // Clearing the log last leaves each test an empty list.
        gr_install_backend_for_test(&table_, 0);
        g_calls.clear();
    }
    // Uninstalls the table before the fixture that holds it is destroyed.
    void TearDown() override { gr_install_backend_for_test(nullptr, 0); }
    gr_backend_ops table_{};
};

// Needs no recording table, so it uses no fixture. Kind 0 is software itself and must print
// nothing.
TEST(RendererSelection, UnavailableBackEndsFallBackToSoftware) {
    struct Case {
        int kind;
        const char* line;
    } cases[] = {
        {2, "kelvardin: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"},
        {1, "kelvardin: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n"},
        {0, ""},
    };
    for (const Case& k : cases) {
        ::testing::internal::CaptureStdout();
        gr_set_backend(k.kind);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), k.line);
        EXPECT_EQ(gr_backend(), 0);
        EXPECT_STREQ(gr_current_ops_for_test()->name, "software");
    }
    // The software table has no depth, HD-note or upload-window slots; calling them does nothing.
    EXPECT_NE(SW_BACKEND.set_dither, nullptr);
    EXPECT_EQ(SW_BACKEND.vram_upload_open, nullptr);
    gr_set_dither(1);
    gr_set_depth_triangle(1, 1, 1, 1);
    gr_vram_upload_set_open(1);
    EXPECT_EQ(gr_wide_supported(), 1);
}

// The two commands differ only in the semi-transparency bit (0x2A against 0x28). The blended quad
// becomes a rectangle of 30 - 10 = 20 by 20 - 10 = 10, while the opaque one stays two triangles.
TEST_F(InterfaceTest, SemiTransparentAxisAlignedQuadIsOneRectangle) {
    gp0({0x2A000000u | c24(31, 0, 0), xy(10, 10), xy(30, 10), xy(10, 20), xy(30, 20)});
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "flat_rect 10 10 20 10");
    g_calls.clear();
    gp0({0x28000000u | c24(31, 0, 0), xy(10, 10), xy(30, 10), xy(10, 20), xy(30, 20)});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"flat_triangle", "flat_triangle"}));
}

TEST_F(InterfaceTest, SpriteQuadsBecomeRectangles) {
    // 1:1 texels -> textured rectangle; mirrored or stretched -> the quad's two triangles, whose fixed-point
    // texture steps are the console's.
    gp0({0x2C808080u, xy(0, 0), 0u, xy(16, 0), 16u, xy(0, 16), 16u << 8, xy(16, 16), 16u | 16u << 8});
    // Here u runs from 16 down to 0 as x rises, which is the mirrored case.
    gp0({0x2C808080u, xy(0, 0), 16u, xy(16, 0), 0u, xy(0, 16), 16u | 16u << 8, xy(16, 16), 16u << 8});
    // One texel stretched over three pixels. With the mirrored quad this gives the four triangle
    // entries after the single rectangle.
    gp0({0x2C808080u, xy(0, 0), 0u, xy(3, 0), 1u, xy(0, 1), 1u << 8, xy(3, 1), 1u | 1u << 8});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"textured_rect", "textured_triangle", "textured_triangle",
                                                 "textured_triangle", "textured_triangle"}));
}

TEST_F(InterfaceTest, GouraudColoursReachTheBackEndWithAllEightBits) {
    // Shading interpolates at 8 bits per channel, so the low bits of each vertex colour must arrive too.
    gp0({0x300000FFu, xy(0, 0), 0x00FF07u, xy(10, 0), 0xFF0000u, xy(0, 10)});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"gouraud 0000ff 00ff07 ff0000"}));
}

TEST_F(InterfaceTest, UploadWindowBracketsTheTransfer) {
    // Two 16-bit pixels fill one data word, so the transfer completes at once.
    gp0({0xA0000000u, xy(0, 0), xy(2, 1), 0x00020001u});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"open", "transfer_in", "close"}));
    g_calls.clear();
    // Sixteen pixels need eight data words and none is sent. The reset must still close the
    // window, without a transfer_in.
    gp0({0xA0000000u, xy(0, 0), xy(4, 4)});
    gpu_write_gp1(0x01000000u);  // abandoned
    EXPECT_EQ(g_calls, (std::vector<std::string>{"open", "close"}));
}

TEST_F(InterfaceTest, TexturedRectanglesOutsideTheAreaStillReachTheBackEnd) {
    // Moves the left edge to x = 500, so both primitives at (5, 5) lie outside the area.
    gp0({0xE3000000u | 500u});
    gp0({0x6C808080u, xy(5, 5), 0u});  // 1 x 1 textured: never culled
    gp0({0x68000000u, xy(5, 5)});      // 1 x 1 flat: culled
    EXPECT_EQ(g_calls, (std::vector<std::string>{"textured_rect"}));
}

// The drawing work counted for the time the GPU spends: rectangles and fills by area, triangles by half their
// bounding box, lines by their longer axis, each whatever the drawing area later clips.
TEST_F(InterfaceTest, DrawingWorkCountsEachCommandsSize) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t pixels;
    };
    // Triangle: corners 0 to 10 inclusive give 11 x 11 = 121, and half of that rounds up to 61.
    // Line: x 0 to 9 counts both ends, so 10.
    const std::vector<Case> cases = {
        {"fill 16 x 8", {0x02000000u, xy(0, 0), xy(16, 8)}, 128},
        {"flat rectangle 20 x 10", {0x60000000u, xy(10, 10), xy(20, 10)}, 200},
        {"16 x 16 sprite", {0x7C808080u, xy(0, 0), 0u}, 256},
        {"triangle in an 11 x 11 box", {0x20000000u, xy(0, 0), xy(10, 0), xy(0, 10)}, 61},
        {"line 9 across, 3 down", {0x40000000u, xy(0, 0), xy(9, 3)}, 10},
        {"copy 4 x 2", {0x80000000u, xy(0, 0), xy(100, 100), xy(4, 2)}, 8},
        {"upload (not drawing)", {0xA0000000u, xy(0, 0), xy(2, 1), 0x00020001u}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter keeps running across commands, so each case compares the difference.
        const uint64_t before = gr_draw_work();
        gp0(c.words);
        EXPECT_EQ(gr_draw_work() - before, c.pixels);
    }
}

}  // namespace
