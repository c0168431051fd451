// The GPU surfaces against the CPU image: upload conversion and the mask bit, the pack, fills with wrap,
// present-dirty cells, the coherence probes and the read-back refusals.
#include <string>
#include <vector>

#include "gl_test_util.h"

namespace {

class GlSurface : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gltest::start_gl(1)); }
    void TearDown() override {
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
    static uint16_t peek(int x, int y) {
        uint16_t w = 0xDEAD;
        EXPECT_EQ(gl_renderer_fbo_peek(x, y, 1, 1, &w), 1);
        return w;
    }
};

TEST_F(GlSurface, UploadedWordsComeBackExactlyWithTheirMaskBit) {
    const uint16_t words[] = {0x8000, 0x7FFF, 0x0001, 0xFFFF, 0x4210, 0x0000};
    gr_vram_transfer_in(100, 50, 6, 1, words);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(peek(100 + i, 50), words[i]) << i;
}

TEST_F(GlSurface, MaskBitOfUploadsGuardsLaterDraws) {
    const uint16_t words[] = {0x8000, 0x7FFF};
    gr_vram_transfer_in(10, 10, 2, 1, words);
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(8, 8, 8, 8, 0x001F);
    gr_set_mask_bits(0, 0);
    EXPECT_EQ(peek(10, 10), 0x8000);  // kept: its mask bit is set
    EXPECT_EQ(peek(11, 10), 0x001F);  // overwritten
}

TEST_F(GlSurface, FillWrapsAtBothEdgesAndMarksOnlyItsFirstSegment) {
    gl_renderer_flush_cpu_uploads();  // the start's whole-VRAM upload marks every cell
    gl_renderer_present_done_rect(0, 0, 1024, 512);
    gr_fill_rect(1020, 510, 8, 4, 0x1234);
    struct {
        int x, y;
        uint16_t want;
    } const cases[] = {{1020, 510, 0x1234}, {1023, 511, 0x1234}, {0, 510, 0x1234}, {3, 511, 0x1234}, {1020, 0, 0x1234},
                       {3, 1, 0x1234},      {4, 1, 0},           {1019, 510, 0},   {1020, 2, 0},     {0, 2, 0}};
    for (const auto& c : cases) EXPECT_EQ(peek(c.x, c.y), c.want) << c.x << "," << c.y;
    EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 510, 4, 2), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 4, 2), 0);
}

TEST_F(GlSurface, PresentCellsFollowWritesAndPresents) {
    gl_renderer_flush_cpu_uploads();
    gl_renderer_present_done_rect(0, 0, 1024, 512);
    gl_renderer_present_probe_reset();
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 0);
    gr_draw_flat_rect(3, 3, 2, 2, 0x7FFF);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(16, 0, 16, 16), 0);
    gl_renderer_present_done_rect(0, 0, 16, 16);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 0);
    gr_draw_flat_rect(1016, 0, 2, 1, 0x7FFF);
    EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 0, 100, 1), 1);  // only column cell 63 is looked at
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 16), 0);
    uint64_t skips = 9, swaps = 0, marks = 0;
    int32_t force = -1;
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &force);
    EXPECT_EQ(skips, 0u);
    EXPECT_EQ(swaps, 1u);  // one present of the cell since the reset
    EXPECT_GE(marks, 2u);
    gl_renderer_present_probe_take(nullptr, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 0u);
}

TEST_F(GlSurface, SeventeenthPokeFlushesTheFirstSixteen) {
    gl_renderer_flush_cpu_uploads();
    for (int i = 0; i < 17; ++i) gr_vram_write(i * 10, i * 3, uint16_t(0x100 + i));
    GlPendingUploadDiag d{};
    gl_renderer_diag(nullptr, &d, nullptr);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.x0, 160);
    EXPECT_EQ(d.y0, 48);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(peek(i * 10, i * 3), 0x100 + i);
}

TEST_F(GlSurface, DrawOutsideTheAreaLeavesNoRectButAFullReadBack) {
    gl_renderer_sync_cpu();
    gr_set_draw_area(0, 0, 99, 99);
    gr_draw_flat_triangle(200, 200, 250, 200, 200, 250, 0x7FFF);
    int32_t gpu_dirty = 0;
    gl_renderer_diag(&gpu_dirty, nullptr, nullptr);
    EXPECT_EQ(gpu_dirty, 1);
    const uint64_t before = gl_renderer_coh_total();
    gl_renderer_sync_cpu();
    GlCoherenceRecord r{};
    ASSERT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &r), 1);
    EXPECT_GT(gl_renderer_coh_total(), before);
    EXPECT_EQ(r.reason, 7);  // "ensure"
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 1023);
    EXPECT_EQ(r.y1, 511);
    EXPECT_EQ(gpu_get_vram()[200 * 1024 + 200], 0);  // clipped away
}

TEST_F(GlSurface, VramDiffCountsAndSamplesDifferences) {
    gl_renderer_sync_cpu();
    uint32_t count = 99;
    int32_t box[4] = {};
    int32_t xy[8][2] = {};
    uint16_t val[8][2] = {};
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, xy, val), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[1], 512);
    EXPECT_EQ(box[2], -1);
    EXPECT_EQ(box[3], -1);
    struct {
        int differing, samples;
    } const cases[] = {{20, 1}, {2000, 3}};
    for (const auto& c : cases) {
        uint16_t* cpu = gpu_get_vram();
        gl_renderer_sync_cpu();
        for (int i = 0; i < c.differing; ++i) cpu[size_t(1024 * 10 + i)] ^= 0x0421;  // the renderer is not told
        EXPECT_EQ(gl_renderer_vram_diff(&count, box, xy, val), c.samples + 1) << c.differing;
        EXPECT_EQ(count, uint32_t(c.differing));
        EXPECT_EQ(xy[0][0], 0);
        EXPECT_EQ(xy[0][1], 10);
        EXPECT_EQ(val[0][1], val[0][0] ^ 0x0421);
        for (int i = 0; i < c.differing; ++i) cpu[size_t(1024 * 10 + i)] ^= 0x0421;
    }
}

TEST_F(GlSurface, ReadBackRefusals) {
    uint16_t w[32] = {};
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 25, 1, w), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 1, 1, w), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, w), 0);
    std::vector<uint32_t> px(64 * 64);
    int ow = 0, oh = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 16, 16, px.data(), 16 * 16 - 1, &ow, &oh), 0);
    gr_fill_rect(0, 0, 16, 16, 0x001F);
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 16, 16, px.data(), 16 * 16, &ow, &oh), 256);
    EXPECT_EQ(ow, 16);
    EXPECT_EQ(px[0], 0xFFF80000u);  // red 31 as 8-bit 248, opaque
}

TEST_F(GlSurface, FillRecordsItsRectAndCopyRecordsBoth) {
    const uint64_t before = gl_renderer_coh_total();
    gr_fill_rect(1030, 10, 16, 4, 1);  // x masked to 6
    gr_copy_rect(0, 0, 100, 100, 8, 8);
    GlCoherenceRecord r{};
    std::vector<GlCoherenceRecord> recs;
    for (uint64_t i = before; i < gl_renderer_coh_total(); ++i)
        if (gl_renderer_coh_get(i, &r) && (r.reason == 2 || r.reason == 3 || r.reason == 4)) recs.push_back(r);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].reason, 2);
    EXPECT_EQ(recs[0].x0, 6);
    EXPECT_EQ(recs[0].x1, 21);
    EXPECT_EQ(recs[1].reason, 3);
    EXPECT_EQ(recs[2].reason, 4);
    EXPECT_EQ(recs[2].x0, 100);
    EXPECT_EQ(recs[2].y1, 107);
}

}  // namespace

namespace {

class GlBatching : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::start_gl(1));
        gl_renderer_flush_cpu_uploads();
        gl_renderer_batch_diag(&base_);
        gr_set_color_modulation(128, 128, 128, 0);
    }
    void TearDown() override {
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
    void sprite(int x) { gr_draw_textured_rect(x, 0, 8, 8, 0, 0, 0, 480, 10); }
    GlBatchDiag since() const {
        GlBatchDiag now{};
        gl_renderer_batch_diag(&now);
        now.total -= base_.total;
        for (int i = 0; i < 8; ++i) now.reasons[i] -= base_.reasons[i];
        return now;
    }
    // Batches of either kind drawn so far: the textured ones and every flush of the untextured batch.
    uint64_t batches_drawn() const {
        int ids[128];
        uint64_t counts[128];
        const int n = gl_renderer_batch_sites(1, ids, counts, 128);
        uint64_t total = since().total;
        for (int i = 0; i < n; ++i) total += counts[i];
        return total;
    }
    GlBatchDiag base_{};
};

TEST_F(GlBatching, TexturedBatchBreaksAreCountedByReason) {
    struct Step {
        const char* what;
        void (*change)();
        int reason;  // -1: the sprite joins the batch
    };
    const Step steps[] = {
        {"same key", [] {}, -1},
        {"texture window", [] { gr_set_texture_window(0x21); }, 5},
        {"set-mask", [] { gr_set_mask_bits(1, 0); }, 2},
        // Semi-transparent triangles are drawn one by one: the first ends the batch before it, those after it
        // find the batch already drawn.
        {"semi-transparent sprite", [] { gr_set_semi_transparency(1, 1); }, 0},
        {"another semi-transparent sprite", [] {}, -1},
    };
    sprite(0);
    int x = 8;
    for (const Step& s : steps) {
        const GlBatchDiag before = since();
        s.change();
        sprite(x += 8);
        const GlBatchDiag after = since();
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(after.reasons[r] - before.reasons[r], r == s.reason ? 1u : 0u) << s.what << " reason " << r;
    }
    gl_renderer_flush_cpu_uploads();
}

// Untextured and textured primitives in turn share one batch each while none touches a pixel of the other kind;
// one that does draws the other kind's batch first, and mask checking keeps strict turns. At every scale an
// opaque untextured triangle is drawn in the textured batch itself, so overlapping no longer splits the batches.
TEST_F(GlBatching, PrimitivesInTurnShareBatchesUnlessTheyOverlapTheOtherKind) {
    auto batches = [this] {
        uint16_t w = 0;
        gl_renderer_fbo_peek(0, 0, 1, 1, &w);  // draws what is pending
        return batches_drawn();
    };
    const struct {
        const char* what;
        int scale;
        int y_step;      // rows between a triangle and the sprite after it (0: the sprite lies on the triangle)
        int check_mask;  // mask checking on
        uint64_t batches;
    } cases[] = {{"apart", 2, 40, 0, 1},
                 {"overlapping", 2, 0, 0, 1},
                 // with mask checking each textured triangle is a batch of its own: a sprite is two
                 {"apart, mask checked", 2, 40, 1, 60},
                 {"apart, native scale", 1, 40, 0, 1},
                 {"overlapping, native scale", 1, 0, 0, 1},
                 {"apart, mask checked, native scale", 1, 40, 1, 60}};
    for (const auto& c : cases) {
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        ASSERT_TRUE(gltest::start_gl(c.scale));
        gl_renderer_flush_cpu_uploads();
        gr_set_color_modulation(128, 128, 128, 0);
        const uint64_t before = batches();
        gr_set_mask_bits(0, c.check_mask);
        for (int i = 0; i < 20; ++i) {
            const int x = 100 + i * 12;
            gr_draw_gouraud_triangle(x, 100, 0x0000FF, x + 8, 100, 0x00FF00, x, 108, 0xFF0000);
            gr_draw_textured_rect(x, 100 + c.y_step, 8, 8, 0, 0, 0, 480, 10);
        }
        gr_set_mask_bits(0, 0);
        EXPECT_EQ(batches() - before, c.batches) << c.what;
    }
}

// A textured batch is drawn by a program holding only the branches of the kinds of primitive in it, made once per
// set of kinds (a rasteriser on the CPU runs every branch of a program for every pixel).
TEST_F(GlBatching, TexturedBatchesDrawWithAProgramMadeForTheirKinds) {
    auto flushed = [] {
        uint16_t w = 0;
        gl_renderer_fbo_peek(0, 0, 1, 1, &w);  // draws what is pending
        return gl_renderer_textured_kind_programs_for_test();
    };
    const struct {
        const char* what;
        void (*draw)();
        int programs;  // made in the context so far
    } cases[] = {
        {"4-bit sprites",
         [] {
             for (int i = 0; i < 4; ++i) gr_draw_textured_rect(i * 10, 0, 8, 8, 0, 0, 0, 480, 10);
         },
         1},
        {"4-bit triangles", [] { gr_draw_textured_triangle(0, 20, 0, 0, 30, 20, 30, 0, 0, 50, 0, 30, 0, 480, 10); }, 2},
        {"4-bit sprites again", [] { gr_draw_textured_rect(50, 0, 8, 8, 0, 0, 0, 480, 10); }, 2},
        {"15-bit sprites", [] { gr_draw_textured_rect(60, 0, 8, 8, 0, 0, 0, 480, 10 | 2 << 7); }, 3},
    };
    EXPECT_EQ(flushed(), 0);
    for (const auto& c : cases) {
        c.draw();
        EXPECT_EQ(flushed(), c.programs) << c.what;
    }
}

// Above native scale a batch is drawn by a program that leaves out what none of its primitives needs (dithering,
// perspective, raw texels, texture windows): a primitive that needs one of them must still get it. Each case draws
// the same primitive with and without what it needs, each in a batch of its own; the two must differ.
TEST_F(GlBatching, ScaledBatchesKeepWhatTheirPrimitivesNeed) {
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
    ASSERT_TRUE(gltest::start_gl(2));
    gl_renderer_set_dithering(1);
    constexpr uint32_t kPage15 = 10 | 2 << 7;  // a 15-bit page at column 640
    std::vector<uint16_t> page(64 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) page[size_t(v) * 64 + size_t(u)] = uint16_t(((u * 5 + v * 3) & 31) * 0x421 | 1);
    gr_vram_transfer_in(640, 0, 64, 64, page.data());
    const struct {
        const char* what;
        void (*need)(int on);  // asks for it, or not
        void (*draw)(int x);
    } cases[] = {
        {"dithered shaded triangle", [](int on) { gr_set_dither(on); },
         [](int x) { gr_draw_gouraud_triangle(x, 0, 0x102030, x + 48, 0, 0x80A0C0, x, 48, 0xF0E0D0); }},
        {"dithered shaded texture", [](int on) { gr_set_dither(on); },
         [](int x) {
             gr_draw_shaded_textured_triangle(x, 0, 0, 0, 0x405060, x + 48, 0, 48, 0, 0x8090A0, x, 48, 0, 48, 0x607080,
                                              0, 0, int(kPage15), 0);
         }},
        {"texture window", [](int on) { gr_set_texture_window(on ? 0x3FFu : 0u); },
         [](int x) { gr_draw_textured_rect(x, 0, 48, 48, 0, 0, 0, 0, int(kPage15)); }},
        {"raw texels", [](int on) { gr_set_color_modulation(64, 64, 64, on); },
         [](int x) { gr_draw_textured_rect(x, 0, 48, 48, 0, 0, 0, 0, int(kPage15)); }},
        {"perspective texture",
         [](int on) { gr_set_perspective_triangle(on, 1.0f, on ? 0.125f : 1.0f, on ? 0.125f : 1.0f); },
         [](int x) { gr_draw_textured_triangle(x, 0, 0, 0, x + 48, 0, 48, 0, x, 48, 0, 48, 0, 0, int(kPage15)); }},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> with(48 * 48), without(48 * 48);
        c.need(1);
        c.draw(0);
        ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 48, 48, with.data()), 1);  // draws the batch
        c.need(0);
        c.draw(100);
        ASSERT_EQ(gl_renderer_fbo_peek(100, 0, 48, 48, without.data()), 1);
        int differing = 0;
        for (size_t i = 0; i < with.size(); ++i) differing += with[i] != without[i];
        EXPECT_GT(differing, 48) << c.what;
    }
}

// Above native scale an opaque untextured triangle drawn in the textured batch looks as the untextured program
// draws it: shaded and flat, dithered or not, beside and over textured triangles. The untextured program draws the
// same scene with mask checking on (nothing in it carries the mask bit, so the check passes everywhere), which
// keeps the kinds in batches of their own.
TEST_F(GlBatching, ScaledUntexturedTrianglesInTheTexturedBatchLookAsTheUntexturedProgramDrawsThem) {
    auto draw_scene = [] {
        gr_set_color_modulation(128, 128, 128, 0);
        gltest::Rng rng{7};
        for (int i = 0; i < 60; ++i) {
            const int x = rng.in(0, 150), y = rng.in(0, 100), s = rng.in(6, 40);
            gr_set_dither(i % 3 != 0);
            if (i % 2) {
                gr_draw_textured_triangle(x, y, 0, 0, x + s, y + 3, 40, 0, x + 2, y + s, 0, 40, 0, 480, 10);
            } else if (i % 4 == 0) {
                gr_draw_gouraud_triangle(x, y, uint32_t(rng.next() & 0xFFFFFF), x + s, y + s / 2,
                                         uint32_t(rng.next() & 0xFFFFFF), x + s / 3, y + s,
                                         uint32_t(rng.next() & 0xFFFFFF));
            } else {
                gr_draw_flat_triangle(x, y, x + s, y + 1, x + 1, y + s, uint16_t(rng.next() & 0x7FFF));
            }
        }
        gr_set_dither(0);
    };
    for (const int scale : {2, 4}) {
        SCOPED_TRACE(scale);
        std::vector<uint32_t> picture[2];
        uint64_t drawn[2] = {};
        for (int check = 0; check < 2; ++check) {
            gr_install_backend_for_test(nullptr, 0);
            gl_renderer_shutdown();
            ASSERT_TRUE(gltest::start_gl(scale));
            gl_renderer_set_dithering(1);
            std::vector<uint16_t> clut(16);
            for (int i = 0; i < 16; ++i) clut[size_t(i)] = uint16_t(i ? (i * 0x0843) & 0x7FFF : 0);
            gr_vram_transfer_in(0, 480, 16, 1, clut.data());
            std::vector<uint16_t> page(64 * 64);
            for (size_t i = 0; i < page.size(); ++i) page[i] = uint16_t(0x1234 * (i + 1));
            gr_vram_transfer_in(640, 0, 64, 64, page.data());
            gl_renderer_flush_cpu_uploads();
            const uint64_t before = batches_drawn();
            gr_set_mask_bits(0, check);
            draw_scene();
            gr_set_mask_bits(0, 0);
            picture[check].resize(size_t(200 * scale) * size_t(150 * scale));
            int w = 0, h = 0;
            ASSERT_GT(gl_renderer_read_display_hires(0, 0, 200, 150, picture[check].data(), int(picture[check].size()),
                                                     &w, &h),
                      0);
            drawn[check] = batches_drawn() - before;
        }
        EXPECT_EQ(drawn[0], 1u) << "one textured batch holds the whole scene";
        EXPECT_GT(drawn[1], 20u) << "the reference keeps the kinds apart";
        size_t differing = 0, drawn_pixels = 0;
        for (size_t i = 0; i < picture[0].size(); ++i) {
            differing += picture[0][i] != picture[1][i];
            drawn_pixels += picture[0][i] != picture[0].back();
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(drawn_pixels, picture[0].size() / 4);
    }
}

TEST_F(GlBatching, OnlyAChangeOfCheckMaskDrawsThePendingBatches) {
    // (At native scale the opaque rectangle is drawn in the textured batch.)
    gr_draw_flat_rect(0, 0, 4, 4, 0x1F);
    const uint64_t before = batches_drawn();
    gr_set_mask_bits(1, 0);
    gr_set_mask_bits(1, 0);
    EXPECT_EQ(batches_drawn(), before);
    gr_set_mask_bits(1, 1);
    EXPECT_EQ(batches_drawn(), before + 1);
    gr_set_mask_bits(0, 0);
}

}  // namespace

namespace {

// While the display shows 24-bit colour, uploads of frames over the scan-out band stay in the CPU image; when
// the display leaves 24-bit colour the band goes up to the GPU, so VRAM keeps the frame on both sides.
TEST(GlDepth24, ScanOutFramesAreHeldBackFromTheGpu) {
    ASSERT_TRUE(gltest::start_gl(1));
    gl_renderer_flush_cpu_uploads();
    gpu_write_gp1(0x05000000u);                 // display start (0, 0)
    gpu_write_gp1(0x08000000u | 1u | 1u << 4);  // 320 wide, 24-bit colour
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));  // 240 lines
    ASSERT_EQ(gpu_display_is_depth24(), 1);
    std::vector<uint16_t> frame(480 * 240, 0x1234), tile(16 * 16, 0x4321);
    gr_vram_transfer_in(0, 0, 480, 240, frame.data());
    gr_vram_transfer_in(700, 300, 16, 16, tile.data());
    GlPendingUploadDiag d{};
    gl_renderer_diag(nullptr, &d, nullptr);
    EXPECT_EQ(d.count, 1);  // only the tile away from the scan-out
    EXPECT_EQ(d.x0, 700);
    EXPECT_EQ(gr_vram_read(5, 5), 0x1234);  // the CPU image has the frame
    gpu_write_gp1(0x08000000u | 1u);        // back to 15-bit colour
    EXPECT_EQ(gr_vram_read(6, 6), 0x1234);  // the next back-end operation notices and sends the band up
    uint16_t w = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(5, 5, 1, 1, &w), 1);
    EXPECT_EQ(w, 0x1234);
    gr_draw_flat_rect(0, 0, 1, 1, 0x7FFF);
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[5 * 1024 + 5], 0x1234);
    ASSERT_EQ(gl_renderer_fbo_peek(705, 305, 1, 1, &w), 1);
    EXPECT_EQ(w, 0x4321);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
}

}  // namespace
