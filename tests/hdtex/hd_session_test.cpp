// The texture-pack session without a GL context: opening and closing, reloads that carry the upload tracking,
// the dump switch, the diagnostics, the VRAM change tracking, the residency block and draw acquisition.
#include <cstdlib>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "hd_pack_test_util.h"
#include "hdtex/gpu_hd_textures.h"
#include "hdtex/hd_texture_pack.h"
#include "hdtex/renderer_hooks.h"

namespace {

namespace fs = std::filesystem;
using hdtest::TempFolder;

constexpr int k15 = 2 << 7;  // texpage: page (0, 0), 15-bit direct colour

class HdSession : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        vram_.assign(524288, 0);
        for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = uint16_t(i * 40503u + (i >> 10));
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(vram_.data());
    }
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(nullptr);
        TempFolder::TearDown();
    }
    std::vector<uint16_t> words(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < h; ++i)
            for (uint32_t j = 0; j < w; ++j) out.push_back(vram_[size_t((y + i) & 511) * 1024 + ((x + j) & 1023)]);
        return out;
    }
    uint32_t crc(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
        const std::vector<uint16_t> v = words(x, y, w, h);
        return packbuild::words_crc(v.data(), v.size());
    }
    // A pack folder with a 15-bit replacement for the words of each rect, at 2x.
    fs::path pack_for(const std::vector<std::array<uint32_t, 4>>& rects, const std::string& name = "pack") {
        const fs::path d = dir_ / name;
        for (const auto& r : rects)
            packbuild::write_file(d / packbuild::key_name(crc(r[0], r[1], r[2], r[3]), 0),
                                  packbuild::png(packbuild::image(r[2] * 2, r[3] * 2, hdtest::solid)));
        if (rects.empty()) packbuild::write_file(d / "1-1.png", packbuild::png(packbuild::image(1, 1, hdtest::solid)));
        return d;
    }
    int configure(const fs::path& d, int replacements = 1, int dump = 0) {
        err_[0] = 0;
        return gpu_hd_textures_configure(d.string().c_str(), replacements, dump, err_, sizeof err_);
    }
    // Acquires a 15-bit draw at page (0, 0) over the inclusive box; waits for the decode once when asked.
    int draw(int u0, int v0, int u1, int v1, GpuHdTextureImage* img, bool wait = true, int window = 0) {
        const int box[4] = {u0, v0, u1, v1};
        int r = gpu_hd_textures_acquire_gl_draw(k15, 0, 0, box, window, 0, img);
        if (r || !wait) return r;
        wait_decodes();
        return gpu_hd_textures_acquire_gl_draw(k15, 0, 0, box, window, 0, img);
    }
    bool matches(int u0, int v0, int u1, int v1) {
        GpuHdTextureImage img;
        const int r = draw(u0, v0, u1, v1, &img);
        gpu_hd_textures_release_image(&img);
        return r == 1;
    }
    static void wait_decodes() { gpu_hd_textures_wait_decodes_for_test(); }
    GpuHdTexturesDiag diag() {
        GpuHdTexturesDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }
    std::vector<uint16_t> vram_;
    char err_[512];
};

TEST_F(HdSession, OpeningAndClosing) {
    // Closing without a session is fine, with a null or an empty directory.
    EXPECT_EQ(gpu_hd_textures_configure(nullptr, 0, 0, err_, sizeof err_), 1);
    EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, err_, sizeof err_), 1);
    const fs::path d = pack_for({{0, 0, 8, 8}});
    ASSERT_EQ(configure(d), 1) << err_;
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    // No directory with a switch on: refused, the open session stays.
    EXPECT_EQ(gpu_hd_textures_configure("", 1, 0, err_, sizeof err_), 0);
    EXPECT_STREQ(err_, "Select an external texture-pack directory.");
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_STREQ(diag().root, d.string().c_str());
    // A directory with both switches off opens an inactive session.
    ASSERT_EQ(configure(d, 0, 0), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    EXPECT_EQ(diag().format, 1);
    EXPECT_EQ(diag().replacement_count, 1u);
    gpu_hd_textures_shutdown();
    EXPECT_STREQ(diag().root, "");
    EXPECT_EQ(diag().format, 0);
    char buf[8];
    EXPECT_EQ(gpu_hd_textures_reload(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "No text");
}

TEST_F(HdSession, FormatChoiceAndFailures) {
    packbuild::write_file(dir_ / "Foo-texture-replacements" / "1-2.png",
                          packbuild::png(packbuild::image(1, 1, hdtest::solid)));
    EXPECT_EQ(configure(dir_ / "Foo-texture-replacements"), 1) << err_;
    // A folder whose parent holds Hashes.ini is a Hashes.ini pack: its failure is the pack's sentence.
    fs::create_directories(dir_ / "withparent" / "inner");
    packbuild::write_text(dir_ / "withparent" / "Hashes.ini", "");
    EXPECT_EQ(configure(dir_ / "withparent" / "inner"), 0);
    EXPECT_STREQ(err_, "no numeric PNGs or Hashes.ini + replacement directory found");
    // Not chosen by name (the suffix is case-sensitive) and not openable as one: a name-keyed session.
    fs::create_directories(dir_ / "foo-Texture-Replacements");
    EXPECT_EQ(configure(dir_ / "foo-Texture-Replacements"), 1) << err_;
    EXPECT_EQ(diag().format, 2);
    EXPECT_FALSE(fs::exists(dir_ / "foo-Texture-Replacements" / "dumps")) << "opening creates no folder";
    // A file is no pack of either kind, and the session that was open stays.
    packbuild::write_text(dir_ / "plain", "x");
    EXPECT_EQ(configure(dir_ / "plain"), 0);
    EXPECT_STREQ(err_, "texture pack root is not a directory");
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_EQ(fs::path(diag().root).filename(), "foo-Texture-Replacements");
}

// A mistyped pack path opens an empty session (dumps would make the folder), and the log says that nothing will be
// replaced; an existing folder says nothing of the kind.
TEST_F(HdSession, AMistypedPackPathIsSaidInTheLog) {
    struct Case {
        fs::path dir;
        int replacements, dump;
        bool said;
    } cases[] = {
        {dir_ / "no-such-pack", 1, 0, true},
        {dir_ / "no-such-pack", 0, 1, false},
        {pack_for({{0, 0, 8, 8}}), 1, 0, false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(configure(c.dir, c.replacements, c.dump), 1) << err_;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("kelvardin: texture pack: '" + c.dir.string() +
                           "' is not a folder; no texture is replaced\n") != std::string::npos,
                  c.said)
            << c.dir << "\n"
            << log;
    }
    gpu_hd_textures_shutdown();
}

TEST_F(HdSession, ReloadCarriesTrackingOnlyForTheSameRootString) {
    const fs::path d = pack_for({{0, 0, 8, 8}});
    ASSERT_EQ(configure(d), 1) << err_;
    gpu_hd_textures_track_upload(0, 0, 8, 8, nullptr);
    ASSERT_TRUE(matches(0, 0, 7, 7));
    ASSERT_EQ(gpu_hd_textures_reload(err_, sizeof err_), 1) << err_;
    EXPECT_TRUE(matches(0, 0, 7, 7)) << "reload of the same root keeps the tracking";
    ASSERT_EQ(configure(d.string() + "/"), 1) << err_;
    EXPECT_FALSE(matches(0, 0, 7, 7)) << "another spelling starts afresh";
    gpu_hd_textures_track_upload(0, 0, 8, 8, nullptr);
    ASSERT_TRUE(matches(0, 0, 7, 7));
    ASSERT_EQ(configure(d.string() + "/", 0, 0), 1);  // inactive now
    ASSERT_EQ(configure(d.string() + "/", 1, 0), 1);
    EXPECT_FALSE(matches(0, 0, 7, 7)) << "an inactive session carries nothing";
}

TEST_F(HdSession, DumpSwitchAndDiagnostics) {
    const fs::path d = pack_for({{0, 0, 8, 8}});
    ASSERT_EQ(configure(d, 0, 0), 1);
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_EQ(diag().dump, 1);
    EXPECT_EQ(diag().active, 1);
    // Dumping on, replacements off: a draw is counted and answered with nothing.
    gpu_hd_textures_track_upload(0, 0, 8, 8, nullptr);
    GpuHdTextureImage img;
    EXPECT_EQ(draw(0, 0, 7, 7, &img), 0);
    EXPECT_GE(diag().draw_queries, 1u);
    EXPECT_EQ(diag().matched_draws, 0u);
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    const GpuHdTexturesDiag a = diag(), b = diag();
    EXPECT_EQ(a.diagnostic, b.diagnostic) << "an unchanged text keeps its pointer";
    EXPECT_STREQ(a.diagnostic, "");
}

// Without the renderer's table (a build without the OpenGL renderer) a session opens, matches, switches its
// dumps, reports, reloads and closes as it does with one.
TEST_F(HdSession, WithoutTheRendererTable) {
    struct Restore {
        HdtexRendererHooks saved = g_hdtex_renderer_hooks;
        ~Restore() { g_hdtex_renderer_hooks = saved; }
    } restore;
    g_hdtex_renderer_hooks = {};
    const fs::path d = pack_for({{0, 0, 8, 8}});
    ASSERT_EQ(configure(d), 1) << err_;
    gpu_hd_textures_track_upload(0, 0, 8, 8, nullptr);
    EXPECT_TRUE(matches(0, 0, 7, 7));
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(diag().dump, 1);
    ASSERT_EQ(gpu_hd_textures_reload(err_, sizeof err_), 1) << err_;
    EXPECT_TRUE(matches(0, 0, 7, 7));
    gpu_hd_textures_shutdown();
    EXPECT_EQ(diag().format, 0);
}

TEST_F(HdSession, DrawQueriesRefusedWithoutTouchingThePacks) {
    const fs::path d = pack_for({{0, 0, 8, 8}});
    ASSERT_EQ(configure(d), 1) << err_;
    gpu_hd_textures_track_upload(0, 0, 8, 8, nullptr);
    const struct {
        int texpage;
        int box[4];
    } refused[] = {{3 << 7, {0, 0, 7, 7}}, {k15, {5, 0, 4, 7}}, {k15, {0, 0, 7, 256}}, {k15, {-1, 0, 7, 7}}};
    const uint64_t before = diag().draw_queries;
    for (const auto& c : refused) {
        GpuHdTextureImage img;
        std::memset(&img, 0xAB, sizeof img);
        EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(c.texpage, 0, 0, c.box, 0, 0, &img), 0);
        EXPECT_EQ(img.lease, nullptr);
        EXPECT_EQ(img.kind, 0);
    }
    EXPECT_EQ(diag().draw_queries, before + 4);
    EXPECT_EQ(diag().matched_draws, 0u);
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(k15, 0, 0, nullptr, 0, 0, nullptr), 0);
}

TEST_F(HdSession, AMatchIsPendingThenReadyWithItsPlacement) {
    const fs::path d = pack_for({{64, 10, 16, 8}});  // page texels 64..79 x 10..17 of the 15-bit page
    ASSERT_EQ(configure(d), 1) << err_;
    gpu_hd_textures_track_upload(64, 10, 16, 8, nullptr);
    GpuHdTextureImage img;
    // The decode worker runs on its own thread: usually the first draw finds it pending, but on a loaded machine it
    // may finish between the request and the look-up. Either way the match is counted, and ready only when it is.
    const int first = draw(66, 12, 70, 15, &img, false);
    ASSERT_TRUE(first == 0 || first == 1);
    EXPECT_EQ(diag().matched_draws, 1u);
    EXPECT_EQ(diag().ready_draws, uint64_t(first));
    if (first) gpu_hd_textures_release_image(&img);
    ASSERT_EQ(draw(66, 12, 70, 15, &img), 1);
    EXPECT_EQ(img.kind, 1);
    EXPECT_EQ(img.width, 32);
    EXPECT_EQ(img.height, 16);
    EXPECT_EQ(img.stride, 128);
    EXPECT_EQ(img.x, 64);
    EXPECT_EQ(img.y, 10);
    EXPECT_EQ(img.w, 16);
    EXPECT_EQ(img.h, 8);
    EXPECT_EQ(img.key, uint64_t(crc(64, 10, 16, 8)) << 32);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.pixels[0], 0x99);
    const uint64_t gen = img.generation;
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(img.lease, nullptr);
    gpu_hd_textures_release_image(&img);  // the first release zeroed it
    EXPECT_EQ(diag().ready_draws, 1u + uint64_t(first));
    // Every install and close advances the generation.
    gpu_hd_textures_shutdown();
    ASSERT_EQ(configure(d), 1);
    gpu_hd_textures_track_upload(64, 10, 16, 8, nullptr);
    ASSERT_EQ(draw(66, 12, 70, 15, &img), 1);
    EXPECT_EQ(img.generation, gen + 2);
    gpu_hd_textures_release_image(&img);
}

TEST_F(HdSession, TheTextureWindowFoldsTheBox) {
    // u 0..15 under mask 1 (8 texels), offset 0 samples u 0..7 only: the 8-word upload covers it.
    const fs::path d = pack_for({{0, 0, 8, 4}});
    ASSERT_EQ(configure(d), 1) << err_;
    gpu_hd_textures_track_upload(0, 0, 8, 4, nullptr);
    GpuHdTextureImage img;
    EXPECT_EQ(draw(0, 0, 15, 3, &img), 0);
    ASSERT_EQ(draw(0, 0, 15, 3, &img, true, 1), 1);
    EXPECT_EQ(img.x, 0);
    gpu_hd_textures_release_image(&img);
    // Offset 1 with mask 1 moves u 0..15 onto 8..15: outside the upload.
    EXPECT_EQ(draw(0, 0, 15, 3, &img, true, 1 | 1 << 10), 0);
}

TEST_F(HdSession, UploadTrackingAndItsResets) {
    const fs::path d = pack_for({{1020, 20, 8, 4}, {0, 0, 1024, 511}});
    ASSERT_EQ(configure(d), 1) << err_;
    // The wrapped upload hashes words 1020..1023 then 0..3 of each row.
    gpu_hd_textures_track_upload(1020, 20, 8, 4, nullptr);
    EXPECT_TRUE(matches(0, 20, 3, 23));  // texels of the wrapped part, at page (0, 0)
    // Changed words stop the match; the whole of VRAM uploaded resets everything; 1024 x 511 is tracked.
    gpu_hd_textures_invalidate(1, 21, 1, 1);
    EXPECT_FALSE(matches(0, 20, 3, 23));
    gpu_hd_textures_track_upload(1020, 20, 8, 4, nullptr);
    gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr);
    EXPECT_FALSE(matches(0, 20, 3, 23));
    gpu_hd_textures_track_upload(0, 0, 1024, 511, nullptr);
    EXPECT_TRUE(matches(0, 0, 63, 63));
    gpu_hd_textures_invalidate(0, 0, 1025, 1);  // larger than VRAM: full reset
    EXPECT_FALSE(matches(0, 0, 63, 63));
    gpu_hd_textures_track_upload(0, 0, 1024, 511, nullptr);
    gpu_hd_textures_begin_copy(0, 0, 8, 8, 2, 2);  // the destination stops matching
    EXPECT_FALSE(matches(0, 0, 63, 63));
    gpu_hd_textures_end_copy();
}

TEST_F(HdSession, RestageKeepsRememberedRectsWithinTheirLimits) {
    // 257 one-word uploads of one value: each is remembered; the oldest is dropped. Rows 100..499 repeat
    // every 100 rows, so the rects (0, 100) and (0, 200) of 1024 x 300 hold the same words.
    for (int i = 0; i < 257; ++i) vram_[size_t(i)] = 0x7777;
    for (size_t i = 200 * 1024; i < 500 * 1024; ++i) vram_[i] = vram_[i - 100 * 1024];
    const fs::path d = pack_for({{0, 0, 1, 1}, {0, 100, 1024, 300}});
    ASSERT_EQ(configure(d), 1) << err_;
    for (int i = 0; i < 257; ++i) gpu_hd_textures_track_upload(i, 0, 1, 1, nullptr);
    gpu_hd_textures_track_upload(5, 0, 1, 1, nullptr);  // already remembered: keeps its place
    gpu_hd_textures_restage();
    EXPECT_FALSE(matches(0, 0, 0, 0)) << "the oldest of 257 was dropped";
    EXPECT_TRUE(matches(1, 0, 1, 0));
    EXPECT_TRUE(matches(5, 0, 5, 0));
    // Only rects whose words still carry a known texture come back.
    vram_[1] = 0x1234;
    gpu_hd_textures_restage();
    EXPECT_FALSE(matches(1, 0, 1, 0));
    EXPECT_TRUE(matches(2, 0, 2, 0));
    // Two rects of 1024 x 300 (614,400 words): the older one is dropped.
    gpu_hd_textures_track_upload(0, 100, 1024, 300, nullptr);
    gpu_hd_textures_track_upload(0, 200, 1024, 300, nullptr);
    gpu_hd_textures_restage();
    EXPECT_TRUE(matches(0, 200, 15, 215));
    EXPECT_FALSE(matches(2, 0, 2, 0)) << "the one-word rects went first";
}

TEST_F(HdSession, ResidencyBlockTiesTrackingToPackAndVram) {
    const fs::path d = pack_for({{0, 0, 8, 8}});
    void* block = reinterpret_cast<void*>(1);
    size_t size = 7;
    EXPECT_EQ(gpu_hd_textures_residency_save(&block, &size), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(configure(d), 1) << err_;
    gpu_hd_textures_track_upload(0, 0, 8, 8, nullptr);
    ASSERT_EQ(gpu_hd_textures_residency_save(&block, &size), 1);
    std::vector<uint8_t> saved(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    EXPECT_EQ(std::memcmp(saved.data(), "PHDR\x02\0\0\0", 8), 0);
    EXPECT_EQ(saved.size(), 16u + 24 + 20 + 12);
    // Reopened from the same unchanged folder: accepted, and the draw matches without an upload.
    gpu_hd_textures_shutdown();
    ASSERT_EQ(configure(d), 1);
    EXPECT_FALSE(matches(0, 0, 7, 7));
    auto version = [&](uint8_t v) {
        std::vector<uint8_t> b = saved;
        b[4] = v;
        return b;
    };
    std::vector<uint8_t> other_pack = saved;
    other_pack[12] ^= 1;
    const struct {
        const char* what;
        std::vector<uint8_t> block;
    } refused[] = {{"version 1", version(1)},
                   {"version 3", version(3)},
                   {"other pack", other_pack},
                   {"header only", std::vector<uint8_t>(saved.begin(), saved.begin() + 16)},
                   {"short", std::vector<uint8_t>(saved.begin(), saved.begin() + 15)}};
    for (const auto& c : refused)
        EXPECT_EQ(gpu_hd_textures_residency_load(c.block.data(), c.block.size()), 0) << c.what;
    EXPECT_EQ(gpu_hd_textures_residency_load(nullptr, 100), 0);
    vram_[500000] ^= 1;
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0) << "VRAM changed";
    vram_[500000] ^= 1;
    ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
    EXPECT_TRUE(matches(0, 0, 7, 7));
}

}  // namespace
