// Precise-geometry depth: which triangles are depth-tested, when the depth buffer is cleared and why, and the
// seam widening of 3D triangles.
#include <cmath>

#include "gl/gl_renderer.h"
#include "gl/gl_submit.h"
#include "gl_test_util.h"

namespace {

void precise_depth_triangle(float z0, float z1, float z2, int semi_enabled = 0) {
    gr_set_semi_transparency(semi_enabled, 0);
    gr_set_precise_triangle(1, 10 << 16, 10 << 16, 60 << 16, 10 << 16, 10 << 16, 60 << 16);
    gr_set_depth_triangle(1, z0, z1, z2);
    gr_draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x7FFF);
}

class GlDepth : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::start_gl(2));
        gl_renderer_set_pgxp_depth(1);
        gl_renderer_set_pgxp_depth_threshold(4096.0f);
        gl_renderer_pgxp_depth_clear_reasons(base_);  // the counters live for the whole run
    }
    void TearDown() override {
        gl_renderer_set_pgxp_depth(0);
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
    static uint64_t tested() {
        uint64_t t = 0;
        gl_renderer_pgxp_render_stats(&t, nullptr, nullptr);
        return t;
    }
    uint64_t reason(int r) const {
        uint64_t reasons[5] = {};
        gl_renderer_pgxp_depth_clear_reasons(reasons);
        return reasons[r] - base_[r];
    }
    uint64_t base_[5] = {};
};

TEST_F(GlDepth, OnlyOpaqueTrianglesBeyondTheNearDepthAreTested) {
    struct {
        float z0, z1, z2;
        int semi;
        uint64_t tested;
    } const cases[] = {
        {2000, 2100, 2200, 0, 1},  // opaque, every vertex beyond 1024
        {1000, 3000, 3000, 0, 0},  // the nearest vertex is at 1000
        {2000, 2100, 2200, 1, 0},  // semi-transparent
        {0, 2100, 2200, 0, 0},     // a zero depth makes the data invalid
    };
    for (const auto& c : cases) {
        const uint64_t before = tested();
        precise_depth_triangle(c.z0, c.z1, c.z2, c.semi);
        EXPECT_EQ(tested() - before, c.tested) << c.z0 << " " << c.semi;
    }
}

TEST_F(GlDepth, ClearsOnFirstUseOnAJumpAndAfterAFill) {
    precise_depth_triangle(2000, 2000, 2000);
    EXPECT_EQ(reason(0), 1u);  // the switch left a clear due
    precise_depth_triangle(2100, 2100, 2100);
    EXPECT_EQ(reason(3), 0u);
    precise_depth_triangle(7200, 7200, 7200);  // 5100 beyond the last average
    EXPECT_EQ(reason(3), 1u);
    gr_fill_rect(0, 0, 16, 16, 0);
    precise_depth_triangle(7200, 7200, 7200);
    EXPECT_EQ(reason(2), 1u);
    gr_set_draw_area(0, 0, 500, 400);
    precise_depth_triangle(7200, 7200, 7200);
    EXPECT_EQ(reason(1), 1u);
    gl_renderer_set_pgxp_depth_threshold(0.0f);
    precise_depth_triangle(60000, 60000, 60000);  // a threshold of 0 never clears for a jump
    EXPECT_EQ(reason(3), 1u);
}

TEST(SeamWidening, EquilateralTriangleMovesEachVertexTwiceTheWidth) {
    const float h = std::sqrt(3.0f) * 50.0f;
    float xs[3] = {0.0f, 100.0f, 50.0f}, ys[3] = {0.0f, 0.0f, h};
    const float cx = 50.0f, cy = h / 3.0f;
    float before[3];
    for (int i = 0; i < 3; ++i) before[i] = std::hypot(xs[i] - cx, ys[i] - cy);
    float bary[9];
    ASSERT_EQ(glr::seam_expand(xs, ys, 0.5f, bary), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::hypot(xs[i] - cx, ys[i] - cy) - before[i], 1.0f, 1e-3f) << i;
    // Each new vertex's barycentric coordinates sum to one.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bary[3 * i] + bary[3 * i + 1] + bary[3 * i + 2], 1.0f, 1e-4f);
}

TEST(SeamWidening, RefusesDegenerateTrianglesAndNoWidth) {
    struct {
        float xs[3], ys[3], width;
    } const cases[] = {
        {{0, 10, 20}, {0, 0, 0}, 1.0f},        // no area
        {{0, 10, 0}, {0, 0, 10}, 0.0f},        // no width
        {{0, 10, 0}, {0, 0, 10}, -2.0f},       // negative width
        {{0, 0.000001f, 5}, {0, 0, 5}, 1.0f},  // an edge too short
    };
    for (const auto& c : cases) {
        float xs[3] = {c.xs[0], c.xs[1], c.xs[2]}, ys[3] = {c.ys[0], c.ys[1], c.ys[2]}, bary[9];
        EXPECT_EQ(glr::seam_expand(xs, ys, c.width, bary), 0);
        EXPECT_EQ(xs[1], c.xs[1]);
    }
}

TEST(SeamWidening, AttributesFollowTheWidenedVertices) {
    // New vertex 0 sits on old vertex 1, new 1 halfway along 1-2, new 2 on old 0.
    const float bary[9] = {0, 1, 0, 0, 0.5f, 0.5f, 1, 0, 0};
    float attr[6] = {10, 100, 20, 200, 40, 400};  // two floats per vertex
    glr::seam_attr(bary, attr, 2, 2, nullptr);
    const float want[6] = {20, 200, 30, 300, 10, 100};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(attr[i], want[i]) << i;
    float weighted[3] = {0, 20, 40};
    const float w[3] = {1.0f, 1.0f, 3.0f};
    glr::seam_attr(bary, weighted, 1, 1, w);
    EXPECT_FLOAT_EQ(weighted[1], (0.5f * 20 + 0.5f * 3 * 40) / 2.0f);
}

}  // namespace
