// The dynamic-resolution check on a real OpenGL context (Mesa's llvmpipe through SDL's offscreen driver): the
// steps leave VRAM as it was and the check always returns to the scale it found.
#include "debug/debug_cmd_internal.h"
#include "gl/dynres_records.h"
#include "tests/debug/cmds_devices_support.h"
#include "tests/gl/dynres_scene.h"
#include "tests/gl/gl_test_util.h"

namespace {

class GlCmds : public ::testing::Test {
protected:
    void SetUp() override { debug_state_reset_for_test(); }
    void TearDown() override {
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        gl_renderer_set_dynamic_resolution(0);
        if (window) SDL_DestroyWindow(window);
        debug_state_reset_for_test();
    }
    SDL_Window* window = nullptr;
};

int scale_now() {
    DynresStats s{};
    gl_renderer_dynres_stats(&s);
    return s.scale;
}

TEST_F(GlCmds, DynresCheckStepsAndAlwaysReturns) {
    ASSERT_TRUE(gltest::start_gl(3, &window));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"dynres_check\",\"id\":1}"), error_reply(1, "need seq"));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"dynres_check\",\"id\":1,\"seq\":\"2,1\"}"),
              error_reply(1, "runtime scale steps are not available"));  // dynamic resolution off
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
    dynres_scene::show_display(64, 32, true);
    std::vector<uint16_t> words(size_t(320) * 240);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 2654435761u >> 17) & 0x7FFF;
    gr_vram_transfer_in(64, 32, 320, 240, words.data());

    const std::string two = debug_reply_to("{\"cmd\":\"dynres_check\",\"id\":2,\"seq\":\"2,1\"}");
    EXPECT_NE(two.find("\"mismatches\":0,\"restored\":3,\"steps\":[{\"to\":2,\"ok\":1,\"level\":2,\"same\":1,"),
              std::string::npos)
        << two;
    EXPECT_NE(two.find("},{\"to\":1,\"ok\":1,\"level\":1,\"same\":1,"), std::string::npos) << two;
    EXPECT_EQ(two.substr(two.size() - 4), "}]}\n");
    EXPECT_EQ(scale_now(), 3);

    // A step past the ceiling is held at 3x; the check still ends where it began.
    const std::string held = debug_reply_to("{\"cmd\":\"dynres_check\",\"id\":3,\"seq\":\"1,9\"}");
    EXPECT_NE(held.find("\"mismatches\":0,\"restored\":3,\"steps\":[{\"to\":1,\"ok\":1,\"level\":1,"),
              std::string::npos)
        << held;
    EXPECT_NE(held.find("},{\"to\":9,\"ok\":1,\"level\":3,\"same\":1,"), std::string::npos) << held;
    EXPECT_EQ(scale_now(), 3);
}

}  // namespace
