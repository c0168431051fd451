// Frame generation fed by the GPU front end on the render thread: each triangle's projection sources reach the
// capture with the positions the triangle is drawn at.
#include <gtest/gtest.h>

#include <cstdint>

#include "gl/gl_fg.h"
#include "gl_test_util.h"
#include "gte/gte_internal.h"
#include "gte/pgxp.h"

namespace {

// The GPU front end hands each triangle's projection sources over with the positions it draws the triangle at: in
// the second display buffer, under a drawing offset of (0, 256), the capture still finds the triangle's sources.
TEST(GlFrameGenSources, ATriangleDrawnUnderADrawingOffsetKeepsItsSources) {
    gl_renderer_shutdown();
    SDL_Window* window = gltest::make_window();
    ASSERT_TRUE(gltest::start_gl_on(window, 1));
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_fg_reset_for_test();
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();  // switching on took the render thread; this hands it back

    // Three projections noted at the screen positions the packet carries.
    gte_fg_source_set(1);
    Kelvardin::GTE::GTEState g{};
    g.rt[0] = g.rt[4] = g.rt[8] = 0x1000;
    g.h = 200;
    const int xs[3] = {50, 90, 50}, ys[3] = {60, 60, 100};
    uint32_t words[3];
    for (int k = 0; k < 3; ++k) {
        words[k] = uint32_t(ys[k]) << 16 | uint32_t(xs[k]);
        g.v[0][0] = int16_t(10 * k), g.v[0][1] = int16_t(-20), g.v[0][2] = int16_t(400 + k);
        Kelvardin::GTE::fgsrc_note(g, words[k], 0x80010000u, 0);
    }
    gpu_write_gp0(0xE3000000u | 256u << 10);            // drawing area (0, 256)
    gpu_write_gp0(0xE4000000u | 319u | 495u << 10);    // to (319, 495)
    gpu_write_gp0(0xE5000000u | 256u << 11);            // offset (0, 256)
    gpu_write_gp0(0x200000F8u);
    for (uint32_t w : words) gpu_write_gp0(w);
    gl_renderer_render_thread_sync("test");

    uint32_t ident[3] = {};
    float sx[3] = {}, sy[3] = {};
    ASSERT_EQ(gl_renderer_fg_raw_for_test(0, ident, sx, sy), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sx[k], float(xs[k])) << k;
        EXPECT_EQ(sy[k], float(ys[k] + 256)) << k;
        EXPECT_NE(ident[k], 0u) << "vertex " << k << " lost its source";
    }
    gl_renderer_set_frame_generation(0);
    gl_renderer_render_thread_stop();
    gte_fg_source_set(0);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
}

}  // namespace
