// A name-keyed session without a GL context: single and composed answers, the composition cache, dumping through
// the session (pausing on a failure, resuming), reloads, and VRAM copies that count as writes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "named_pack_test_util.h"

namespace {

namespace fs = std::filesystem;

// Drives the process-wide gpu_hd_textures session from plain VRAM words and checks the returned
// pixels, counters and dump files. A typical test writes words into vram_, names a replacement
// file after the hash of those words, configures the session on the pack folder, uploads again so
// that the session tracks the rect, and then asks for draws. Because the session outlives a single
// test, the fixture shuts it down before and after each one and lends it vram_ in between. Images
// are inspected before they are released.
constexpr int k15 = 2 << 7;  // texpage: page (0, 0), 15-bit direct colour

// Packed with red in the low byte and alpha in the high one, as rgba() unpacks it. Each pixel of a
// 64 x 64 image gets its own colour, so a shifted or swapped sample shows up: (5, 7) gives red 20,
// green 28, blue 64. Coordinates must stay below 64, or x * 4 spills into the next channel.
uint32_t left_colour(uint32_t x, uint32_t y) { return 0xFF000000u | (x * 4) | (y * 4) << 8 | 0x400000; }
uint32_t right_colour(uint32_t x, uint32_t y) { return 0xFF000000u | (255 - x * 4) | (y * 4) << 16; }

// Works on the global session rather than on the base class's pack_, which stays null here because
// open() is not called; session_upload() therefore stands in for the base upload().
class NamedSession : public namedtest::NamedPackTest {
protected:
    void SetUp() override {
        namedtest::NamedPackTest::SetUp();
        // A varied background instead of zeros, so that a base texel taken from the wrong place is
        // likely to differ from the expected one.
        for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = uint16_t((i * 40503u) >> 3);
        gpu_hd_textures_shutdown();
        // Bound only after the base SetUp has sized vram_; the session works on this pointer, so
        // the vector must not be resized while it is bound.
        gpu_hd_textures_bind_vram(vram_.data());
    }
    void TearDown() override {
        // The session goes first and the binding second, so neither refers to vram_ once the
        // fixture is destroyed.
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(nullptr);
        namedtest::NamedPackTest::TearDown();
    }
    int configure(const fs::path& d, int replacements = 1, int dump = 0) {
        // Cleared so that a failed assertion prints the message of this call and not an earlier
        // one.
        err_[0] = 0;
        return gpu_hd_textures_configure(d.string().c_str(), replacements, dump, err_, sizeof err_);
    }
    // Fills a VRAM rect with f and reports it as an upload.
    template <typename F>
    void session_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, F f) {
        // The words must be in VRAM before the session is told of the upload, since the calls
        // below pass only the rect and no pixel data.
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) word(x + c, y + r) = uint16_t(f(c, r));
        gpu_hd_textures_begin_upload(int(x), int(y), int(w), int(h));
        gpu_hd_textures_track_upload(int(x), int(y), int(w), int(h), nullptr);
    }
    // Hashes what VRAM holds at the time of the call, so the words have to be written first.
    uint64_t rect_words_hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return named_texture_hash_rect(vram_.data(), vram_.size(), uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h));
    }
    // A 15-bit texupload replacement of the whole upload at (x, y, w, h) as it is in VRAM now.
    void replacement(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const packbuild::Rgba& img, bool st = false,
                     const char* ext = ".png") {
        // At 15 bits one word is one texel, so the rect in words and the rect in texels have the
        // same size, and there is no palette hash or palette range. The 2 is the depth code for
        // 15-bit colour.
        NamedTextureKey key{rect_words_hash(x, y, w, h),
                            0,
                            uint16_t(w),
                            uint16_t(h),
                            0,
                            0,
                            uint16_t(w),
                            uint16_t(h),
                            0,
                            2,
                            uint8_t(st),
                            0,
                            0};
        // Any extension other than ".png" gets WebP bytes.
        const std::vector<uint8_t> bytes =
            std::string(ext) == ".png" ? packbuild::png(img) : packbuild::webp_lossless(img);
        packbuild::write_file(root() / "replacements" / (name(key) + ext), bytes);
    }
    // Acquires a 15-bit draw on page (0, 0) over the inclusive box; asks twice when the decode was pending.
    int draw(int u0, int v0, int u1, int v1, GpuHdTextureImage* img, int semi = 0) {
        // A 0 from the first call can simply mean that the replacement is still being decoded.
        // Only the 0 of the second call, after the wait, means that there is no image for this
        // draw.
        const int box[4] = {u0, v0, u1, v1};
        if (gpu_hd_textures_acquire_gl_draw(k15, 0, 0, box, 0, semi, img)) return 1;
        gpu_hd_textures_wait_decodes_for_test();
        return gpu_hd_textures_acquire_gl_draw(k15, 0, 0, box, 0, semi, img);
    }
    GpuHdTexturesDiag diag() {
        GpuHdTexturesDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }
    // The base texel of a composition: the VRAM word's colour with alpha 0, 128 or 255.
    std::vector<uint8_t> base(uint32_t u, uint32_t v) {
        // Page (0, 0) starts at the VRAM origin, so for 15-bit colour u and v are VRAM
        // coordinates. Bit 15 gives alpha 128 here whatever the draw's mode, unlike the 143 of the
        // dump colours.
        const uint16_t c = word(u, v);
        return {namedtest::expand5(c & 31), namedtest::expand5(c >> 5 & 31), namedtest::expand5(c >> 10 & 31),
                uint8_t(c == 0         ? 0
                        : (c & 0x8000) ? 128
                                       : 255)};
    }
    static std::vector<uint8_t> at(const GpuHdTextureImage& img, int x, int y) {
        // Rows are stride bytes apart. The bytes are copied out, so the result stays valid after
        // the image is released.
        const uint8_t* p = img.pixels + size_t(y) * img.stride + size_t(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    static std::vector<uint8_t> rgba(uint32_t c) {
        return {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
    }
    char err_[512];
};

TEST_F(NamedSession, SingleAndComposedAnswers) {
    // Puts the words into VRAM so that replacement() can hash them. The offset 0x8200 sets bit 15
    // in every word of the second upload, which matters when its own texels are shown further
    // down.
    session_upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x100 + c + r * 32; });
    session_upload(16, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x8200 + c + r * 32; });
    replacement(0, 0, 16, 16, packbuild::image(64, 64, left_colour));
    replacement(16, 0, 16, 16, packbuild::image(64, 64, right_colour), true);
    ASSERT_EQ(configure(root()), 1) << err_;
    EXPECT_EQ(diag().format, 2);
    // The uploads were made before the session: upload again now that it tracks.
    session_upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x100 + c + r * 32; });
    session_upload(16, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x8200 + c + r * 32; });
    GpuHdTextureImage img{};
    ASSERT_EQ(draw(2, 3, 9, 12, &img), 1);
    EXPECT_EQ(img.kind, 2);
    EXPECT_EQ(std::vector<int>({img.x, img.y, img.w, img.h, img.width, img.height}),
              std::vector<int>({0, 0, 16, 16, 64, 64}))
        << "a single part answers with its own rect, not the box";
    // Image pixel (5, 7) counts from the corner of the upload's rect and not from the box corner
    // (2, 3).
    EXPECT_EQ(at(img, 5, 7), rgba(left_colour(5, 7)));
    gpu_hd_textures_release_image(&img);
    ASSERT_EQ(draw(16, 0, 31, 15, &img, 1), 1);
    EXPECT_EQ(img.kind, 3);
    EXPECT_EQ(img.x, 16);
    gpu_hd_textures_release_image(&img);
    // A box over both uploads: one image of 128 x 64, each half from its replacement.
    ASSERT_EQ(draw(0, 0, 31, 15, &img), 1);
    ASSERT_EQ(img.kind, 4);
    EXPECT_EQ(std::vector<int>({img.x, img.y, img.w, img.h, img.width, img.height}),
              std::vector<int>({0, 0, 32, 16, 128, 64}));
    // Composed answers are told apart by the top bit of their key.
    EXPECT_NE(img.key >> 63, 0u);
    // Columns 63 and 64 lie on either side of the seam. Column 100 is column 36 of the right
    // image, so its red is 255 - 144 = 111.
    for (int y : {0, 33, 63})
        for (int x : {0, 17, 63, 64, 100, 127}) {
            const std::vector<uint8_t> expected = x < 64 ? rgba(left_colour(uint32_t(x), uint32_t(y)))
                                                         : rgba(right_colour(uint32_t(x - 64), uint32_t(y)));
            EXPECT_EQ(at(img, x, y), expected) << x << "," << y;
        }
    const uint64_t builds = diag().composition_builds;
    gpu_hd_textures_release_image(&img);
    ASSERT_EQ(draw(0, 0, 31, 15, &img), 1);
    // The second request for the same box must come from the cache: one more hit and no new build.
    EXPECT_EQ(diag().composition_builds, builds);
    EXPECT_EQ(diag().composition_hits, 1u);
    gpu_hd_textures_release_image(&img);
    // Releasing an image a second time, or passing null, has to be harmless.
    gpu_hd_textures_release_image(&img);
    gpu_hd_textures_release_image(nullptr);

    // One replacement that cannot be decoded: its half keeps the game's texels, enlarged.
    fs::remove_all(root() / "replacements");
    replacement(0, 0, 16, 16, packbuild::image(64, 64, left_colour));
    NamedTextureKey broken{rect_words_hash(16, 0, 16, 16), 0, 16, 16, 0, 0, 16, 16, 0, 2, 0, 0, 0};
    packbuild::write_text(root() / "replacements" / (name(broken) + ".png"), "not an image");
    // No upload follows, because configuring the same root string again keeps the tracked uploads.
    ASSERT_EQ(configure(root()), 1) << err_;
    ASSERT_EQ(draw(0, 0, 31, 15, &img), 1);
    ASSERT_EQ(img.kind, 4);
    EXPECT_EQ(img.width, 128);
    for (int y : {0, 9, 63})
        for (int x : {3, 64, 65, 99, 127}) {
            // The left replacement still sets the scale to 4, so each VRAM texel covers 4 x 4
            // pixels: columns 64 and 65 both show texel 16, and (99, 9) shows texel (24, 2).
            const std::vector<uint8_t> expected =
                x < 64 ? rgba(left_colour(uint32_t(x), uint32_t(y))) : base(uint32_t(x / 4), uint32_t(y / 4));
            EXPECT_EQ(at(img, x, y), expected) << x << "," << y;
        }
    gpu_hd_textures_release_image(&img);
}

TEST_F(NamedSession, ReplacementAlphaDecidesTheComposedPixel) {
    // Row 0 of each 8 x 1 replacement holds the cases; the box is wider than the part, so the answer is composed.
    static const uint32_t kTexels[8] = {0xC81E140Au, 0xFA000000u, 0xFA050505u, 0x00000000u,
                                        0x64FFFFFFu, 0xF3000001u, 0xF2000000u, 0xFF102030u};
    struct Case {
        bool st;
        std::vector<uint8_t> expected[8];
    } cases[] = {
        {true,
         {{10, 20, 30, 128},
          {0, 0, 0, 0},
          {5, 5, 5, 255},
          {0, 0, 0, 0},
          {255, 255, 255, 128},
          {1, 0, 0, 255},
          {0, 0, 0, 128},
          {0x30, 0x20, 0x10, 255}}},
        {false,
         {{10, 20, 30, 255},
          {0, 0, 0, 255},
          {5, 5, 5, 255},
          {0, 0, 0, 0},
          {0, 0, 0, 0},
          {1, 0, 0, 255},
          {0, 0, 0, 255},
          {0x30, 0x20, 0x10, 255}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(root());
        // Written once so that the file name can be hashed, and again after configure() so that
        // the new session tracks it.
        session_upload(0, 0, 8, 1, [](uint32_t col, uint32_t) { return 0x1000 + col; });
        replacement(0, 0, 8, 1, packbuild::image(8, 1, [](uint32_t x, uint32_t) { return kTexels[x]; }), c.st);
        ASSERT_EQ(configure(root()), 1) << err_;
        session_upload(0, 0, 8, 1, [](uint32_t col, uint32_t) { return 0x1000 + col; });
        GpuHdTextureImage img{};
        ASSERT_EQ(draw(0, 0, 11, 0, &img, c.st ? 1 : 0), 1);
        ASSERT_EQ(img.kind, 4);
        // The replacement has one pixel per texel, so the 12-texel box composes to 12 pixels: 0 to
        // 7 from the replacement, 8 to 11 from VRAM.
        ASSERT_EQ(img.width, 12);
        for (int x = 0; x < 8; ++x) {
            std::vector<uint8_t> e = c.expected[x];
            if (e[3] == 0) e = {0, 0, 0, 0};
            EXPECT_EQ(at(img, x, 0), e) << (c.st ? "flagged " : "plain ") << x;
        }
        EXPECT_EQ(at(img, 10, 0), base(10, 0)) << "past the part: the game's texel";
        gpu_hd_textures_release_image(&img);
    }
    // The base image's alpha classes.
    word(8, 0) = 0, word(9, 0) = 0x8000, word(10, 0) = 0x7FFF;
    // The words were changed directly in vram_, and the same box has just been composed from the
    // old ones, so the session must be told before it is asked again.
    gpu_hd_textures_invalidate(8, 0, 3, 1);
    GpuHdTextureImage img{};
    ASSERT_EQ(draw(0, 0, 11, 0, &img), 1);
    EXPECT_EQ(at(img, 8, 0), std::vector<uint8_t>({0, 0, 0, 0}));
    EXPECT_EQ(at(img, 9, 0), std::vector<uint8_t>({0, 0, 0, 128}));
    EXPECT_EQ(at(img, 10, 0), std::vector<uint8_t>({255, 255, 255, 255}));
    gpu_hd_textures_release_image(&img);
}

TEST_F(NamedSession, LinearFilteringBlendsOnlyTexelsOfOneClass) {
    // A (2 texels, 4x, white) and B (2 texels, only 2x: red, blue, transparent, green) side by side: the composed
    // image is 4x, so B's pixels fall between its texels.
    static const uint32_t kB[4] = {0xFF0000FFu, 0xFFFF0000u, 0x00000000u, 0xFF00FF00u};
    // One pixel of B spans two output pixels, so output pixel 9 lies a quarter of the way from red
    // to blue: 255 * 3/4 gives 191 and 255 / 4 gives 64. Pixel 11 lies between blue and the
    // transparent pixel; the classes differ, so it takes the nearer one, blue, unblended.
    const std::vector<uint8_t> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255}, none{0, 0, 0, 0};
    struct Case {
        const char* config;
        std::vector<uint8_t> expected[8];  // output pixels 8..15
    } cases[] = {
        {"ReplacementScaleLinearFilter: true\n",
         {red, {191, 0, 64, 255}, {64, 0, 191, 255}, blue, none, none, green, green}},
        {"", {red, red, blue, blue, none, none, green, green}},
    };
    for (const Case& c : cases) {
        // Removes the previous case's config.yaml too; the second case writes none and expects
        // each pixel of B simply doubled.
        fs::remove_all(root());
        fs::create_directories(root());
        if (c.config[0]) packbuild::write_text(root() / "config.yaml", c.config);
        session_upload(0, 0, 2, 1, [](uint32_t col, uint32_t) { return 0x1000 + col; });
        session_upload(2, 0, 2, 1, [](uint32_t col, uint32_t) { return 0x2000 + col; });
        replacement(0, 0, 2, 1, packbuild::image(8, 1, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }));
        replacement(2, 0, 2, 1, packbuild::image(4, 1, [](uint32_t x, uint32_t) { return kB[x]; }));
        ASSERT_EQ(configure(root()), 1) << err_;
        session_upload(0, 0, 2, 1, [](uint32_t col, uint32_t) { return 0x1000 + col; });
        session_upload(2, 0, 2, 1, [](uint32_t col, uint32_t) { return 0x2000 + col; });
        GpuHdTextureImage img{};
        ASSERT_EQ(draw(0, 0, 3, 0, &img), 1);
        ASSERT_EQ(img.kind, 4);
        ASSERT_EQ(img.width, 16);
        for (int x = 8; x < 16; ++x) EXPECT_EQ(at(img, x, 0), c.expected[x - 8]) << c.config << " pixel " << x;
        EXPECT_EQ(at(img, 3, 0), std::vector<uint8_t>({255, 255, 255, 255}));
        gpu_hd_textures_release_image(&img);
    }
}

TEST_F(NamedSession, TheCompositionCacheEvictsTheLeastRecentlyUsed) {
    session_upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x100 + c + r * 32; });
    replacement(0, 0, 16, 16, packbuild::image(64, 64, left_colour));
    ASSERT_EQ(configure(root()), 1) << err_;
    session_upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x100 + c + r * 32; });
    GpuHdTextureImage img{};
    // The box has to reach past the 16-texel upload, otherwise the single replacement would answer
    // and nothing would be composed. The kind is read before the release.
    auto composed = [&](int u1, int v1) {
        const int r = draw(0, 0, u1, v1, &img);
        const int kind = img.kind;
        gpu_hd_textures_release_image(&img);
        return r == 1 && kind == 4;
    };
    // By count: 257 boxes; the first one is rebuilt afterwards, the last one is still there.
    for (int v = 0; v < 256; ++v) ASSERT_TRUE(composed(19, v)) << v;
    // The 257th box pushes out the one asked for longest ago, (19, 0).
    ASSERT_TRUE(composed(18, 0));
    uint64_t builds = diag().composition_builds;
    ASSERT_TRUE(composed(18, 0));
    EXPECT_EQ(diag().composition_builds, builds);
    ASSERT_TRUE(composed(19, 0));
    EXPECT_EQ(diag().composition_builds, builds + 1);
    // By bytes: boxes of 256 x h texels at 4x are 16,384 h bytes; h = 241..256 fit in 64 MiB, h = 240 does not.
    // A whole-VRAM upload, as the GPU reports one, resets every tracked upload and composition.
    gpu_hd_textures_begin_upload(0, 0, 1024, 512);
    gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr);
    // The reset dropped the tracked upload, so it is reported again; without it no replacement
    // would match and nothing would be composed.
    session_upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x100 + c + r * 32; });
    // Heights 256 down to 241 add up to 3,976 rows, or 65,142,784 bytes, below the 67,108,864 of
    // 64 MiB. Height 240 adds 3,932,160 and goes over, and dropping the oldest box, height 256, is
    // enough to fit again.
    for (int h = 256; h >= 240; --h) ASSERT_TRUE(composed(255, h - 1)) << h;
    builds = diag().composition_builds;
    ASSERT_TRUE(composed(255, 239));
    EXPECT_EQ(diag().composition_builds, builds) << "the newest is still cached";
    ASSERT_TRUE(composed(255, 255));
    EXPECT_EQ(diag().composition_builds, builds + 1) << "the oldest went to make room";
}

TEST_F(NamedSession, DumpFailuresPauseUntilSwitchedOffAndOn) {
    fs::create_directories(root());
    packbuild::write_text(root() / "config.yaml", "DumpC16Textures: true\n");
    // A plain file where the dumps folder belongs makes creating the folder fail.
    packbuild::write_text(dumps(), "in the way");
    ASSERT_EQ(configure(root(), 0, 1), 1) << err_;
    session_upload(0, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x100 + c + r * 32; });
    GpuHdTextureImage img{};
    // The draw gets no image but is still recorded as a use, which gives the flush below something
    // to write.
    EXPECT_EQ(draw(0, 0, 15, 15, &img), 0) << "dumping only: no image";
    testing::internal::CaptureStderr();
    // Switching off flushes the recorded uses, and that is where the failure appears.
    gpu_hd_textures_set_dump_enabled(0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("kelvardin: texture dumping paused: cannot create texture dump directory: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1) << "the first failed flush leaves the switch on";
    // Two separate states: the switch still reads 1, while the diagnostics report dumping as
    // inactive.
    EXPECT_EQ(diag().dump, 0);
    const char* text = diag().diagnostic;
    EXPECT_NE(std::string(text).find("cannot create texture dump directory: "), std::string::npos) << text;
    // With two const char pointers EXPECT_EQ compares the addresses, not the characters.
    EXPECT_EQ(diag().diagnostic, text) << "the same text, the same pointer";
    // Paused: draws are not recorded.
    const uint64_t queued = diag().dumped_textures;
    session_upload(64, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x300 + c + r * 32; });
    const int box[4] = {0, 0, 15, 15};
    // Page 1 starts at VRAM x = 64, so this box covers exactly the upload made just above.
    gpu_hd_textures_observe_draw(k15 | 1, 0, 0, box, 0, 0);
    EXPECT_EQ(diag().dumped_textures, queued);
    // Off and on again resumes, once the folder can be made.
    fs::remove(dumps());
    testing::internal::CaptureStderr();
    // This time the switch really goes off, and with no new message, before it is turned on again.
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(diag().dump, 1);
    session_upload(64, 0, 16, 16, [](uint32_t c, uint32_t r) { return 0x300 + c + r * 32; });
    gpu_hd_textures_observe_draw(k15 | 1, 0, 0, box, 0, 0);
    gpu_hd_textures_set_dump_enabled(0);
    // Two different textures were drawn in the course of the test, yet a single file is expected
    // after resuming.
    EXPECT_EQ(dumped().size(), 1u);
    EXPECT_EQ(std::string(diag().diagnostic), "");
}

TEST_F(NamedSession, ReloadsKeepTrackingAndHistoryForTheSameRootString) {
    fs::create_directories(root());
    packbuild::write_text(root() / "config.yaml", "DumpC16Textures: true\n");
    auto words = [](uint32_t c, uint32_t r) { return 0x100 + c + r * 32; };
    session_upload(0, 0, 16, 16, words);
    replacement(0, 0, 16, 16, packbuild::image(64, 64, left_colour));
    // Replacements and dumping are both on, so the draw below gets an image and is also recorded
    // for dumping.
    ASSERT_EQ(configure(root(), 1, 1), 1) << err_;
    session_upload(0, 0, 16, 16, words);
    GpuHdTextureImage img{};
    ASSERT_EQ(draw(0, 0, 15, 15, &img), 1);
    gpu_hd_textures_release_image(&img);
    ASSERT_EQ(gpu_hd_textures_reload(err_, sizeof err_), 1) << err_;
    EXPECT_EQ(dumped().size(), 1u) << "the old session's uses were dumped before the new one took over";
    // With the earlier file gone, any file found after the next reload would be a repeated dump.
    fs::remove_all(dumps());
    ASSERT_EQ(draw(0, 0, 15, 15, &img), 1) << "tracked without a new upload";
    EXPECT_EQ(img.kind, 2);
    gpu_hd_textures_release_image(&img);
    ASSERT_EQ(gpu_hd_textures_reload(err_, sizeof err_), 1) << err_;
    EXPECT_TRUE(dumped().empty()) << "the history came along: nothing is dumped twice";
    // Another spelling of the same folder starts afresh: no tracking, no history.
    ASSERT_EQ(configure(root().string() + "/", 1, 1), 1) << err_;
    EXPECT_EQ(draw(0, 0, 15, 15, &img), 0);
    session_upload(0, 0, 16, 16, words);
    ASSERT_EQ(draw(0, 0, 15, 15, &img), 1);
    gpu_hd_textures_release_image(&img);
    gpu_hd_textures_set_dump_enabled(0);
    // The same texture is written once more, because the fresh session has no record of the
    // earlier dump.
    EXPECT_EQ(dumped().size(), 1u);
}

TEST_F(NamedSession, CopiesIntoAnUploadCanKeepItRecognised) {
    auto words = [](uint32_t c, uint32_t r) { return 0x100 + c + r * 32; };
    for (bool convert : {true, false}) {
        fs::remove_all(root());
        fs::create_directories(root());
        if (convert) packbuild::write_text(root() / "config.yaml", "ConvertCopiesToWrites: true\n");
        session_upload(0, 0, 16, 16, words);
        // Carries out the copy in VRAM ahead of time, only so that replacement() hashes the
        // texture as it will look afterwards. The source at (500, 300) lies outside the upload and
        // keeps its background words.
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c) word(4 + c, 4 + r) = word(500 + c, 300 + r);
        replacement(0, 0, 16, 16, packbuild::image(64, 64, left_colour));  // the texture after the copy
        ASSERT_EQ(configure(root()), 1) << err_;
        // Puts the original words back and has the session track them, so the replacement's name
        // does not match yet.
        session_upload(0, 0, 16, 16, words);
        gpu_hd_textures_begin_copy(500, 300, 4, 4, 4, 4);
        // The session does not move the words itself; the test does so between begin and end, so
        // that end_copy finds the new contents in VRAM.
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c) word(4 + c, 4 + r) = word(500 + c, 300 + r);
        gpu_hd_textures_end_copy();
        GpuHdTextureImage img{};
        // With the option on, the copy counts as a write into the tracked upload, which then
        // matches the replacement's name; with it off, the draw gets no image.
        EXPECT_EQ(draw(0, 0, 15, 15, &img), convert ? 1 : 0) << convert;
        gpu_hd_textures_release_image(&img);
    }
}

}  // namespace
