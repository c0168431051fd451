// The renderer interface's HD-texture bookkeeping, observed through an active HD session stand-in. This suite
// is its own program: the session functions below (all of them, so the build's own session is not linked in)
// replace the build's "no session" answers.
#include <string>
#include <vector>

#include "gpu_test_util.h"

using namespace gputest;

namespace {
std::vector<std::string> g_events;
std::vector<int> g_last_uv;
}  // namespace

extern "C" {
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
int gpu_hd_textures_active(void) { return 1; }
int gpu_hd_textures_dump_enabled(void) { return 1; }
void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    g_events.push_back("invalidate " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                       std::to_string(h));
}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) { g_events.push_back("begin_copy"); }
void gpu_hd_textures_end_copy(void) { g_events.push_back("end_copy"); }
void gpu_hd_textures_observe_draw(int, int, int, const int* uv, uint32_t, int) {
    g_last_uv.assign(uv, uv + 4);
    g_events.push_back("observe");
}
}

namespace {

gr_backend_ops g_copy_recorder;

class HdTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        g_events.clear();
    }
    void TearDown() override { gr_install_backend_for_test(nullptr, 0); }
};

TEST_F(HdTest, CopyIsBracketedByTheSession) {
    g_copy_recorder = SW_BACKEND;
    g_copy_recorder.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) {
        g_events.push_back("copy");
        sw_copy_rect(sx, sy, dx, dy, w, h);
    };
    gr_install_backend_for_test(&g_copy_recorder, 0);
    gp0({0x80000000u, xy(0, 0), xy(100, 0), xy(8, 8)});
    EXPECT_EQ(g_events, (std::vector<std::string>{"begin_copy", "copy", "end_copy"}));
}

TEST_F(HdTest, TexturedRectangleObservation) {
    struct Case {
        int u, w;
        std::vector<int> want;
    } cases[] = {{200, 100, {0, 0, 255, 255}}, {16, 16, {16, 0, 31, 15}}};
    for (const Case& k : cases) {
        g_last_uv.clear();
        gr_draw_textured_rect(0, 0, k.w, 16, k.u, 0, 0, 0, 0);
        EXPECT_EQ(g_last_uv, k.want) << k.u;
    }
}

TEST_F(HdTest, DrawsInvalidateWhatTheyCover) {
    gr_draw_flat_rect(10, 10, 0, 5, 1);  // width 0: nothing
    EXPECT_TRUE(g_events.empty());
    gr_draw_flat_rect(10, 20, 4, 2, 1);
    gr_fill_rect(32, 0, 16, 3, 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"invalidate 10 20 4 2", "invalidate 32 0 16 3"}));
    // Through GP0 with a drawing offset: the invalidated box is where the pixels went, moved once.
    g_events.clear();
    gp0({0xE5000000u | 50u | (60u << 11), 0x60FFFFFFu, xy(0, 0), xy(4, 2)});
    EXPECT_EQ(g_events, (std::vector<std::string>{"invalidate 50 60 4 2"}));
    EXPECT_EQ(count_not(50, 60, 4, 2, 0x7FFF), 0);
}

}  // namespace
