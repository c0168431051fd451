// Bookkeeping that needs no GL context: upload coalescing, the coherence ring and the settings' ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/renderer.h"

namespace {

// Stands in for the whole of VRAM, 1024 x 512 words of 16 bits. The tests hand its raw pointer to
// GL_BACKEND.init, so it lives at namespace scope and must not be resized between them.
std::vector<uint16_t> g_vram(1024 * 512);

struct Upload {
    int x, y, w, h;
};

// One row of the table: the uploads are made in order, and `want` is the diagnostic afterwards.
// Its box spans all the pending rectangles together and its corners are inclusive, so two single
// pixels at columns 10 and 11 give x0 = 10 and x1 = 11.
struct CoalesceCase {
    const char* name;
    std::vector<Upload> uploads;
    GlPendingUploadDiag want;
};

// Two rectangles become one when their union is itself a rectangle or one contains the other; a
// shared corner or a one-pixel gap leaves two. Uploads past an edge wrap and are split: 1000 + 100
// covers columns 1000 to 1023 and 0 to 75, so the box spans the full row although only 100 pixels
// are pending. With 500 + 20 rows as well, rows 500 to 511 and 0 to 7 double that to four.
const CoalesceCase kCoalesce[] = {
    {"TouchingOnARowMerge", {{10, 5, 1, 1}, {11, 5, 1, 1}}, {1, 10, 5, 11, 5}},
    {"OverlappingOnARowMerge", {{10, 5, 8, 1}, {12, 5, 10, 1}}, {1, 10, 5, 21, 5}},
    {"TouchingOnAColumnMerge", {{10, 5, 4, 2}, {10, 7, 4, 3}}, {1, 10, 5, 13, 9}},
    {"CornerTouchStaysApart", {{10, 5, 1, 1}, {11, 6, 1, 1}}, {2, 10, 5, 11, 6}},
    {"GapStaysApart", {{10, 5, 1, 1}, {12, 5, 1, 1}}, {2, 10, 5, 12, 5}},
    {"ContainedIsDropped", {{0, 0, 16, 16}, {4, 4, 2, 2}}, {1, 0, 0, 15, 15}},
    {"ContainingReplaces", {{4, 4, 2, 2}, {0, 0, 16, 16}}, {1, 0, 0, 15, 15}},
    {"RightEdgeWrapsIntoTwo", {{1000, 0, 100, 1}}, {2, 0, 0, 1023, 0}},
    {"BothEdgesWrapIntoFour", {{1000, 500, 100, 20}}, {4, 0, 0, 1023, 511}},
    {"SizeIsCutToVram", {{0, 0, 4000, 9000}}, {1, 0, 0, 1023, 511}},
};

class UploadCoalescing : public ::testing::TestWithParam<CoalesceCase> {
protected:
    void SetUp() override {
        gl_renderer_shutdown();  // no context: the queue starts empty
        GL_BACKEND.init(g_vram.data());
    }
};

TEST_P(UploadCoalescing, QueuesTheExpectedRects) {
    const CoalesceCase& c = GetParam();
    for (const Upload& u : c.uploads) {
        // The buffer must hold every word the transfer below reads, so both use the same cut size:
        // 4000 x 9000 becomes 1024 x 512 here and in the call.
        std::vector<uint16_t> px(size_t(u.w > 1024 ? 1024 : u.w) * size_t(u.h > 512 ? 512 : u.h), 0x1234);
        // Single pixels take the one-word path and larger rectangles the block path, which shows
        // that both feed the same queue.
        if (u.w == 1 && u.h == 1)
            GL_BACKEND.vram_write(u.x, u.y, 0x1234);
        else
            GL_BACKEND.vram_transfer_in(u.x, u.y, u.w > 1024 ? 1024 : u.w, u.h > 512 ? 512 : u.h, px.data());
    }
    GlPendingUploadDiag d{};
    // Only the pending-upload part is asked for; the other two outputs are passed as null.
    gl_renderer_diag(nullptr, &d, nullptr);
    EXPECT_EQ(d.count, c.want.count);
    EXPECT_EQ(d.x0, c.want.x0);
    EXPECT_EQ(d.y0, c.want.y0);
    EXPECT_EQ(d.x1, c.want.x1);
    EXPECT_EQ(d.y1, c.want.y1);
}

INSTANTIATE_TEST_SUITE_P(Table, UploadCoalescing, ::testing::ValuesIn(kCoalesce),
                         [](const ::testing::TestParamInfo<CoalesceCase>& i) { return std::string(i.param.name); });

// Each write lies ten columns and three rows from the one before, so no two can merge and the list
// reaches its limit of sixteen. The last write, i = 16, lands on (160, 48), which is the far
// corner of the box that replaces the list.
TEST(UploadCoalescingWithoutPipeline, SeventeenthRectCollapsesTheListIntoItsBoundingBox) {
    gl_renderer_shutdown();
    GL_BACKEND.init(g_vram.data());
    for (int i = 0; i < 17; ++i) GL_BACKEND.vram_write(i * 10, i * 3, 1);
    GlPendingUploadDiag d{};
    gl_renderer_diag(nullptr, &d, nullptr);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.x1, 160);
    EXPECT_EQ(d.y1, 48);
}

// Writes 70000 single-word uploads, more than the ring's 65536 places, so the first 4464 records
// must have been overwritten by the end.
TEST(CoherenceRing, KeepsTheLast65536RecordsAndRefusesOlderOnes) {
    gl_renderer_shutdown();
    GL_BACKEND.init(g_vram.data());
    // The total is a running count that the shutdown is not relied on to clear, so the number of
    // new records is taken as a difference.
    const uint64_t before = gl_renderer_coh_total();
    const uint16_t word = 7;
    for (int i = 0; i < 70000; ++i) GL_BACKEND.vram_transfer_in(i % 1000, (i / 1000) % 500, 1, 1, &word);
    const uint64_t total = gl_renderer_coh_total();
    ASSERT_EQ(total - before, 70000u);
    GlCoherenceRecord r{};
    // Records are addressed by their absolute number, not by their place in the ring. The readable
    // range runs from total - 65536 to total - 1; the rows test both ends and the first number
    // outside each.
    struct {
        uint64_t index;
        int found;
    } const cases[] = {{total, 0}, {total + 5, 0}, {total - 65537, 0}, {total - 65536, 1}, {total - 1, 1}};
    for (const auto& c : cases) EXPECT_EQ(gl_renderer_coh_get(c.index, &r), c.found) << c.index;
    ASSERT_EQ(gl_renderer_coh_get(total - 1, &r), 1);
    EXPECT_EQ(r.reason, 9);  // "upload"
    // The loop's last index maps to column 69999 % 1000 = 999 and row 69999 / 1000 = 69, so the
    // newest record must hold that pixel. A width of one makes x1 equal x0.
    const int last = 69999;
    EXPECT_EQ(r.x0, last % 1000);
    EXPECT_EQ(r.y0, (last / 1000) % 500);
    EXPECT_EQ(r.x1, r.x0);
    // A valid index still answers 0 when there is nowhere to write the record.
    EXPECT_EQ(gl_renderer_coh_get(total - 1, nullptr), 0);
}

// The setters treat bad input in two ways: a mode number outside its list is replaced by a fixed
// value, while a quantity is moved to the nearest end of its range. A new setting should be tested
// for the rule it follows.
TEST(Settings, OutOfRangeValuesAreReplacedOrClamped) {
    EXPECT_EQ(gl_renderer_set_post_aa(2), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 2);
    // 3 turns into 0 and not into the highest mode, 2, so this one is replaced and not clamped.
    gl_renderer_set_post_aa(3);
    EXPECT_EQ(gl_renderer_post_aa(), 0);

    struct {
        int asked, stored;
    } const aniso[] = {{0, 1}, {1, 1}, {2, 2}, {16, 16}, {40, 16}};
    // Anisotropy is held between 1 and 16: 0 rises to 1 and 40 falls to 16. The lod switch passed
    // in the same call must stay on throughout.
    for (const auto& a : aniso) {
        gl_renderer_set_texture_lod(1, a.asked);
        EXPECT_EQ(gl_renderer_anisotropy(), a.stored) << a.asked;
    }
    EXPECT_EQ(gl_renderer_texture_lod(), 1);

    struct {
        int asked, stored;
    } const dither[] = {{1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    // Dithering has the values 0 to 2, and anything else is stored as 0, from above as well as
    // from below.
    for (const auto& d : dither) {
        gl_renderer_set_dithering(d.asked);
        EXPECT_EQ(gl_renderer_dithering(), d.stored) << d.asked;
    }

    // Depth and colour perspective go off first, so the seam setting alone decides whether PGXP
    // rendering is wanted: 5 is stored as 2 and turns it on, -1 is stored as 0 and turns it off.
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_color_perspective(0);
    gl_renderer_set_pgxp_seam(5);
    EXPECT_EQ(gl_renderer_get_pgxp_seam_for_test(), 2);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    gl_renderer_set_pgxp_seam(-1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam_for_test(), 0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);

    // A zero denominator is not taken over: the call answers 4, where the valid 16:9 answers 16.
    EXPECT_EQ(gl_renderer_set_display_aspect(16, 0), 4);
    EXPECT_EQ(gl_renderer_set_display_aspect(16, 9), 16);
    // Starts at a value the setter cannot store, so a getter that left it unwritten would be
    // noticed.
    float strength = -1.0f;
    EXPECT_EQ(gl_renderer_set_scanlines(5, 3.0f), 1);
    EXPECT_EQ(gl_renderer_get_scanlines_for_test(&strength), 1);
    EXPECT_EQ(strength, 1.0f);
    EXPECT_EQ(gl_renderer_set_wide_fast(7), 1);
}

// The start-up's record reaches every switch it carries, through the same rules as each setter.
TEST(Settings, StartUpRecordReachesEverySwitch) {
    // Seam 5 and anisotropy 40 are out of range on purpose. They must come back as 2 and 16, which
    // shows that the record does not bypass the setters' limits.
    const KelvardinV4::RendererSettings s{.pgxp_depth = true,
                                          .pgxp_color_perspective = true,
                                          .pgxp_seam = 5,
                                          .pgxp_depth_threshold = 100.0f,
                                          .fmv_chroma_smoothing = true,
                                          .texture_lod = 1,
                                          .anisotropy = 40,
                                          .accurate_blending = false,
                                          .dithering = 2,
                                          .scanlines = true,
                                          .scanline_strength = 0.25f,
                                          .aspect_num = 16,
                                          .aspect_den = 9,
                                          .texture_window_batching = true};
    gl_renderer_apply_settings(&s);
    EXPECT_EQ(gl_renderer_get_texture_window_batching(), 1u);
    EXPECT_EQ(gl_renderer_get_pgxp_depth(), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam_for_test(), 2);
    EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), 1);
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    EXPECT_EQ(gl_renderer_accurate_blending(), 0);
    EXPECT_EQ(gl_renderer_dithering(), 2);
    float strength = 0;
    EXPECT_EQ(gl_renderer_get_scanlines_for_test(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.25f);
    // Settings outlive a test, so a default record is applied last. It also proves that applying a
    // record switches things off again, and that dithering defaults to 1 and not to 0.
    const KelvardinV4::RendererSettings defaults{};
    gl_renderer_apply_settings(&defaults);
    EXPECT_EQ(gl_renderer_get_pgxp_depth(), 0);
    EXPECT_EQ(gl_renderer_dithering(), 1);
    EXPECT_EQ(gl_renderer_get_scanlines_for_test(nullptr), 0);
    EXPECT_EQ(gl_renderer_get_texture_window_batching(), 0u);
}

// Finite values are clamped to 0.5 to 3.0, and one very near 1 becomes exactly 1. Infinity gives
// 1.0 and not the upper limit, so the finite check has to come before the clamp. The comparison is
// exact, and a stored NaN would fail it because NaN equals nothing.
TEST(Settings, GammaSnapsClampsAndReplacesNonFinite) {
    struct {
        float asked, stored;
    } const cases[] = {{1.004f, 1.0f}, {0.1f, 0.5f}, {7.0f, 3.0f}, {NAN, 1.0f}, {INFINITY, 1.0f}, {2.2f, 2.2f}};
    for (const auto& c : cases) {
        gl_renderer_set_post_gamma_for_test(c.asked);
        EXPECT_EQ(gl_renderer_get_post_gamma_for_test(), c.stored) << c.asked;
    }
}

TEST(Settings, SwapIntervalIsUnknownWithoutAContext) {
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
}

// With semi at -1 the class is -1 and nothing counts as unbatchable, whatever the other inputs.
// From 0 upwards the unbatchable flag is set in the rows whose batchable input is 0. Modes 1 and 2
// keep their own number as class here, while 0 and 3 give 4.
TEST(BatchPolicy, ClassesOfTheInForcePolicy) {
    struct {
        int semi, check, batchable, cls;
        uint32_t unbatchable;
    } const cases[] = {
        {-1, 0, 0, -1, 0}, {0, 0, 1, 4, 0}, {2, 0, 0, 2, 1}, {1, 1, 1, 1, 0}, {3, 0, 0, 4, 1}, {-1, 1, 1, -1, 0},
    };
    for (const auto& c : cases) {
        // No row expects 99, so an output the policy forgets to write fails the comparison.
        int cls = 99;
        uint32_t unb = 99;
        gl_batch_policy_lle(c.semi, c.check, c.batchable, &cls, &unb);
        EXPECT_EQ(cls, c.cls) << c.semi << " " << c.check << " " << c.batchable;
        EXPECT_EQ(unb, c.unbatchable) << c.semi << " " << c.check << " " << c.batchable;
    }
    // The starting values differ from the expected 4 and 0 for the same reason. Unlike the LLE
    // rows, a draw that is not batchable is not counted here.
    int cls = 0;
    uint32_t unb = 1;
    gl_batch_policy_hle(1, 0, 0, &cls, &unb);
    EXPECT_EQ(cls, 4);
    EXPECT_EQ(unb, 0u);
    EXPECT_STREQ(gl_batch_policy_name(), "LLE");
}

}  // namespace
