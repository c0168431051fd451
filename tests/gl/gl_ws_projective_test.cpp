// Native-wide drawing on the OpenGL back end: a textured polygon that the GTE clamped at the screen limit is
// redrawn from its vertices' precise projections as projected triangles; without every projection, or on the
// software back end, it keeps the normal path.
#include <vector>

#include "bus/bus.h"
#include "gl_test_util.h"
#include "widescreen/widescreen.h"
#include "gte/pgxp.h"
#include "tests/support/guest_boot.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace {

uint32_t kNode = 0x00030000u;  // each case its own packet, so no record of another case is met

uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// A raw textured quad (0x2D) with its first vertex clamped at x = -1024 when `clamped`.
std::vector<uint32_t> textured_quad(bool clamped) {
    const uint32_t page = 10u | 2u << 7;
    return {0x2D808080u,
            xy(clamped ? -1024 : 100, 100),
            0,
            xy(140, 100),
            page << 16 | 40u,
            xy(100, 130),
            30u << 8,
            xy(140, 130),
            40u | 30u << 8};
}

// The precise projection of each vertex word as the GTE's stores would leave it (w 1, half distance 0.5),
// placing the quad at 100..140 x 100..130; `missing` leaves one vertex without a record.
void record_projections(const std::vector<uint32_t>& words, int missing) {
    const float xs[4] = {100, 140, 100, 140}, ys[4] = {100, 100, 130, 130};
    for (int k = 0; k < 4; ++k) {
        if (k == missing) continue;
        const uint32_t index = 1 + 2 * uint32_t(k);
        pgxp_seed_gte_sxy_for_test(2, words[index], int32_t(xs[k]) << 16, int32_t(ys[k]) << 16, 1, 1);
        const PGXPProjection p{xs[k], ys[k], 1.0f, 0.5f};
        pgxp_gte_set_projection(&p);
        pgxp_store_gte_reg(kNode + 4 + 4 * index, 14);
    }
}

uint64_t textured_prims() {
    double share = 0;
    const uint64_t prims = gl_renderer_perf_prim_split(&share);
    return uint64_t(std::llround(share * double(prims)));
}

void send(const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        psx_write_word(kNode + 4 + 4 * uint32_t(i), words[i]);
        gpu_set_gp0_source(kNode + 4 + 4 * uint32_t(i));
        gpu_write_gp0(words[i]);
    }
}

class GlWsProjective : public ::testing::Test {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        s_frame_count = 2000;
        ASSERT_TRUE(gltest::start_gl(1));
        gpu_ws_reset_for_test();
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x03000000u);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        gpu_set_gp0_source(0x1F801810u);
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 319u | 239u << 10);  // selects the wide target
        pgxp_set_enabled(1);
        psx_mod_set_native_wide_projection_correction(1);
    }
    void TearDown() override {
        psx_mod_set_native_wide_projection_correction(0);
        pgxp_set_enabled(0);
        gpu_ws_reset_for_test();
        gl_renderer_shutdown();
        s_frame_count = 0;
    }
};

TEST_F(GlWsProjective, ClampedTexturedQuadIsRedrawnFromItsProjectionsOnlyWithEveryProjection) {
    ASSERT_EQ(gl_renderer_projective_supported(), 1);
    struct Case {
        const char* what;
        int missing;
        uint64_t prims;  // textured triangles drawn: the normal path rejects the one reaching x = -1024 as too wide
    } cases[] = {{"every projection", -1, 2}, {"one projection missing", 3, 1}};
    for (const Case& c : cases) {
        kNode += 0x100;
        const std::vector<uint32_t> words = textured_quad(true);
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(kNode + 4 + 4 * uint32_t(i), words[i]);
        record_projections(words, c.missing);
        const uint64_t before = textured_prims();
        send(words);
        EXPECT_EQ(textured_prims() - before, c.prims) << c.what;
    }
}

TEST_F(GlWsProjective, SwitchesAndBackEndKeepTheNormalPath) {
    const std::vector<uint32_t> clamped = textured_quad(true);
    for (size_t i = 0; i < clamped.size(); ++i) psx_write_word(kNode + 4 + 4 * uint32_t(i), clamped[i]);
    record_projections(clamped, -1);
    std::vector<uint32_t> buf = clamped;
    gpu_load_packet_for_test(kNode + 4, buf.data(), uint32_t(buf.size()));
    EXPECT_EQ(native_wide_projective_draw(), 1);
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_EQ(native_wide_projective_draw(), 0);
    psx_mod_set_native_wide_projection_correction(1);
    gpu_load_packet_for_test(0xFFFFFFFFu, buf.data(), uint32_t(buf.size()));
    EXPECT_EQ(native_wide_projective_draw(), 0);  // unknown source
    gpu_load_packet_for_test(kNode + 4, buf.data(), uint32_t(buf.size()));
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(native_wide_projective_draw(), 0);  // not native-wide
    gpu_ws_configure(16, 9, 0, 0, 2);
    gr_install_backend_for_test(nullptr, 0);
    EXPECT_EQ(native_wide_projective_draw(), 0);  // the software back end
}

}  // namespace
