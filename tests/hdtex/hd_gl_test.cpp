// Replacements drawn by the OpenGL renderer under Mesa's llvmpipe: GP0 streams upload 4-, 8- and 15-bit textures
// with their CLUTs through the GPU front end and draw them; a pack holds 4x images with a pattern the VRAM
// textures lack. The first frame shows the VRAM texture (decode pending), the next the replacement.
#include <functional>
#include <sstream>
#include <vector>

#include "hd_gl_test_util.h"
#include "hd_pack_test_util.h"
#include "hdtex/gpu_hd_textures.h"

namespace {

namespace fs = std::filesystem;
using hdgl::gp0;
using hdgl::tex4;
using hdgl::tex8;
using hdgl::upload;
using hdgl::xy;

// The textures: 15-bit 32 x 32 words at (640, 0), every word distinct, none 0, none with bit 15; 8-bit 16 x 32
// words at (704, 0) with its CLUT at (0, 480); 4-bit 8 x 32 words at (768, 0) with its CLUT at (0, 481).
constexpr int kTex15X = 640, kTex8X = 704, kTex4X = 768, kClut8Y = 480, kClut4Y = 481;

uint16_t word15(int u, int v, int salt) { return uint16_t((u | v << 5 | salt << 10) & 0x7FFF) | 0x0400; }
std::vector<uint16_t> tex15(int salt) {
    std::vector<uint16_t> w;
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u) w.push_back(word15(u, v, salt));
    return w;
}
std::vector<uint16_t> clut(int n) {
    std::vector<uint16_t> c;
    for (int i = 0; i < n; ++i)
        c.push_back(uint16_t(((i * 7 + 3) & 31) | ((i * 13 + 1) & 31) << 5 | ((i + 9) & 31) << 10) | 1);
    return c;
}

// The pattern of every replacement image, per texel of its upload: each channel all or nothing.
uint32_t pattern(uint32_t tu, uint32_t tv) {
    const uint32_t r = ((tu ^ tv) & 1) ? 255 : 0, g = (tu & 2) ? 255 : 0, b = (tv & 4) ? 255 : 64 * 0;
    return 0xFF000000u | b << 16 | g << 8 | r;
}
uint16_t pattern15(uint32_t tu, uint32_t tv) {
    const uint32_t c = pattern(tu, tv);
    return uint16_t(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
}
// A 4x image of texels_w x texels_h texels, each texel a 4 x 4 block of its pattern colour.
std::vector<uint8_t> replacement(uint32_t texels_w, uint32_t texels_h) {
    packbuild::Rgba img{texels_w * 4, texels_h * 4, std::vector<uint8_t>(size_t(texels_w) * texels_h * 64)};
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint32_t c = pattern(x / 4, y / 4);
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = 255;
        }
    return packbuild::png(img);
}

constexpr int kAreaX = 0, kAreaY = 100, kAreaW = 300, kAreaH = 40;

class HdGl : public hdtest::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        const std::vector<uint16_t> c8 = clut(256), c4 = clut(16);
        pack_ = dir_ / "pack";
        const std::vector<uint16_t> t15 = tex15(0), t8 = tex8(), t4 = tex4();
        packbuild::write_file(pack_ / packbuild::key_name(packbuild::words_crc(t15.data(), t15.size()), 0),
                              replacement(32, 32));
        packbuild::write_file(pack_ / packbuild::key_name(packbuild::words_crc(t8.data(), t8.size()),
                                                          packbuild::words_crc(c8.data(), c8.size())),
                              replacement(32, 32));
        packbuild::write_file(pack_ / packbuild::key_name(packbuild::words_crc(t4.data(), t4.size()),
                                                          packbuild::words_crc(c4.data(), c4.size())),
                              replacement(32, 32));
    }
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        TempFolder::TearDown();
    }
    void upload_all(int salt15 = 0) {
        upload(kTex15X, 0, 32, 32, tex15(salt15));
        upload(kTex8X, 0, 16, 32, tex8());
        upload(kTex4X, 0, 8, 32, tex4());
        upload(0, kClut8Y, 256, 1, clut(256));
        upload(0, kClut4Y, 16, 1, clut(16));
    }
    // The scene: each draw in its own column of the area over a plain background.
    static void scene() {
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE2000000u});
        gp0({0x02102030u, xy(kAreaX, kAreaY), xy(kAreaW, kAreaH)});
        const uint32_t clut8 = uint32_t(kClut8Y) << 6, clut4 = uint32_t(kClut4Y) << 6;
        gp0({0xE1000000u | 10u | 2u << 7});
        gp0({0x65808080u, xy(10, 100), 0, xy(32, 32)});  // 15-bit sprite
        gp0({0xE1000000u | 10u | 2u << 7 | 1u << 12});
        gp0({0x65808080u, xy(210, 100), 30, xy(32, 32)});  // flipped in x: column k shows texel 31 - k
        gp0({0xE1000000u | 11u | 1u << 7});
        gp0({0x65808080u, xy(50, 100), clut8 << 16, xy(32, 32)});  // 8-bit sprite
        gp0({0xE1000000u | 12u});
        gp0({0x65808080u, xy(90, 100), clut4 << 16, xy(32, 32)});  // 4-bit sprite
        gp0({0xE1000000u | 10u | 2u << 7});
        gp0({0x67808080u, xy(130, 100), 0, xy(32, 32)});  // semi-transparent (no STP texels)
        gp0({0x25808080u, xy(170, 100), 0, xy(202, 100), uint32_t(10 | 2 << 7) << 16 | 32, xy(170, 132), 32u << 8});
        gp0({0xE2000000u | 1u});  // window: 8-texel mask in u
        gp0({0x65808080u, xy(250, 100), 0, xy(32, 32)});
        gp0({0xE2000000u});
    }
    // The drawn picture of the area from the scaled surface, as 15-bit colours (without the mask bit) per VRAM
    // pixel; a pixel whose scale x scale block is not of one colour reads 0xFFFF.
    static void scene_first_draws() {
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE2000000u});
        gp0({0x02102030u, xy(kAreaX, kAreaY), xy(kAreaW, kAreaH)});
        gp0({0xE1000000u | 10u | 2u << 7});
        gp0({0x65808080u, xy(10, 100), 0, xy(32, 32)});
        gp0({0xE1000000u | 11u | 1u << 7});
        gp0({0x65808080u, xy(50, 100), (uint32_t(kClut8Y) << 6) << 16, xy(32, 32)});
        gp0({0xE1000000u | 12u});
        gp0({0x65808080u, xy(90, 100), (uint32_t(kClut4Y) << 6) << 16, xy(32, 32)});
    }
    static std::vector<uint16_t> peek() { return hdgl::peek(kAreaX, kAreaY, kAreaW, kAreaH); }
    // What the replacements make of the VRAM-texture picture: each pixel a draw covered (it differs from the
    // background there) takes the pattern colour of the texel the draw maps it to; the background stays.
    static std::vector<uint16_t> replaced(const std::vector<uint16_t>& native) {
        struct Column {
            int x0;
            int (*u)(int i);
        };
        const Column columns[] = {{10, [](int i) { return i; }},      {210, [](int i) { return 31 - i; }},
                                  {50, [](int i) { return i; }},      {90, [](int i) { return i; }},
                                  {130, [](int i) { return i; }},     {170, [](int i) { return i; }},
                                  {250, [](int i) { return i & ~8; }}};
        std::vector<uint16_t> out = native;
        const uint16_t background = native[0];
        for (const Column& c : columns)
            for (int y = 0; y < 32; ++y)
                for (int i = 0; i < 32; ++i) {
                    uint16_t& p = out[size_t(y) * kAreaW + size_t(c.x0 + i)];
                    // A block the triangle's edge cuts is mixed in both pictures.
                    if (p != background && p != 0xFFFF) p = pattern15(uint32_t(c.u(i)), uint32_t(y));
                }
        return out;
    }
    static std::string diff(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got) {
        std::ostringstream o;
        int n = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (want[i] != got[i] && ++n <= 6)
                o << " (" << i % kAreaW << "," << kAreaY + i / kAreaW << ") got 0x" << std::hex << got[i] << " want 0x"
                  << want[i] << std::dec;
        return std::to_string(n) + " differ:" + o.str();
    }
    fs::path pack_;
};

TEST_F(HdGl, ReplacementsAreDrawnOnceDecodedAtScales1And4) {
    for (int scale : {1, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // The VRAM-texture picture, without a session.
        ASSERT_TRUE(gltest::start_gl(scale));
        upload_all();
        scene();
        const std::vector<uint16_t> native = peek();
        gl_renderer_shutdown();

        ASSERT_TRUE(gltest::start_gl(scale));
        char err[512];
        ASSERT_EQ(gpu_hd_textures_configure(pack_.string().c_str(), 1, 0, err, sizeof err), 1) << err;
        upload_all();
        // The first draw of each texture queues its decode and shows the VRAM texture. The decodes run on
        // their own thread: one that ends between two draws is used by the later one, so each sprite is either
        // the VRAM texture or the replacement, whole.
        scene_first_draws();
        const std::vector<uint16_t> pending = peek();
        const std::vector<uint16_t> want = replaced(native);
        for (int x0 : {10, 50, 90}) {
            bool as_native = true, as_replaced = true;
            for (int y = 0; y < 32; ++y)
                for (int x = x0; x < x0 + 32; ++x) {
                    const size_t i = size_t(y) * kAreaW + size_t(x);
                    as_native = as_native && pending[i] == native[i];
                    as_replaced = as_replaced && pending[i] == want[i];
                }
            EXPECT_TRUE(as_native || as_replaced) << "the sprite at x " << x0 << ": " << diff(native, pending);
        }
        gpu_hd_textures_wait_decodes_for_test();
        scene();
        const std::vector<uint16_t> got = peek();
        EXPECT_EQ(got, want) << diff(want, got);
        GpuHdTexturesDiag d;
        gpu_hd_textures_get_diag(&d);
        EXPECT_EQ(d.gl_uploads, 3u);
        EXPECT_EQ(d.gl_evictions, 0u);
        EXPECT_GT(d.applied_draws, 0u);
        EXPECT_EQ(d.applied_draws, d.ready_draws);

        // Other words uploaded over the 15-bit texture: its draws show the new VRAM texture.
        upload(kTex15X, 0, 32, 32, tex15(3));
        scene();
        const std::vector<uint16_t> reuploaded = peek();
        EXPECT_EQ(reuploaded[size_t(5) * kAreaW + 15], word15(5, 5, 3));
        EXPECT_EQ(reuploaded[size_t(5) * kAreaW + 55], want[size_t(5) * kAreaW + 55]) << "the 8-bit one stays";
        // A closed session: the VRAM textures again.
        gpu_hd_textures_shutdown();
        upload_all();
        scene();
        EXPECT_EQ(peek(), native);
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
}

// 257 one-word textures, each with a replacement of its own colour, drawn as 1 x 1 sprites: once all are decoded,
// the 257th GL upload evicts the least recently used texture (drawing the pending batches first) and every
// sprite still shows its own replacement.
TEST_F(HdGl, The257thReplacementEvictsAndThePictureStays) {
    constexpr int kCount = 257;
    auto colour = [](int i) { return uint16_t((i & 1 ? 31 : 0) | (i & 2 ? 31 << 5 : 0) | (i & 4 ? 31 << 10 : 0)); };
    auto word = [](int i) { return uint16_t(0x0400 | i); };
    const fs::path d = dir_ / "many";
    for (int i = 0; i < kCount; ++i) {
        const uint16_t w = word(i), c = colour(i);
        packbuild::Rgba img{4, 4, std::vector<uint8_t>(64)};
        for (int k = 0; k < 16; ++k) {
            img.pixels[size_t(k) * 4] = (c & 31) ? 255 : 0;
            img.pixels[size_t(k) * 4 + 1] = ((c >> 5) & 31) ? 255 : 0;
            img.pixels[size_t(k) * 4 + 2] = ((c >> 10) & 31) ? 255 : 0;
            img.pixels[size_t(k) * 4 + 3] = 255;
        }
        packbuild::write_file(d / packbuild::key_name(packbuild::words_crc(&w, 1), 0), packbuild::png(img));
    }
    ASSERT_TRUE(gltest::start_gl(1));
    char err[512];
    ASSERT_EQ(gpu_hd_textures_configure(d.string().c_str(), 1, 0, err, sizeof err), 1) << err;
    for (int i = 0; i < kCount; ++i) upload(640 + i % 64, 256 + i / 64, 1, 1, {word(i)});
    auto draw = [&](int first, int last) {
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE2000000u});
        gp0({0x02102030u, xy(kAreaX, kAreaY), xy(kAreaW, kAreaH)});
        gp0({0xE1000000u | 10u | 1u << 4 | 2u << 7});
        for (int i = first; i <= last; ++i)
            gp0({0x65808080u, xy(2 * (i % 64), 100 + 2 * (i / 64)), uint32_t(i % 64 | (i / 64) << 8), xy(1, 1)});
    };
    // The decode queue takes 32 keys at a time: draw until the images are decoded and in the GL cache.
    GpuHdTexturesDiag diag{};
    auto until_uploads = [&](int first, int last, uint64_t uploads) {
        for (int pass = 0; pass < 20 && diag.gl_uploads < uploads; ++pass) {
            draw(first, last);
            gpu_hd_textures_wait_decodes_for_test();
            gpu_hd_textures_get_diag(&diag);
        }
    };
    until_uploads(0, 255, 256);
    ASSERT_EQ(diag.gl_uploads, 256u);
    EXPECT_EQ(diag.gl_evictions, 0u);
    until_uploads(1, 256, 257);  // the 257th evicts sprite 0's texture, the least recently used
    ASSERT_EQ(diag.gl_uploads, 257u);
    EXPECT_EQ(diag.gl_evictions, 1u);
    draw(1, 256);
    const std::vector<uint16_t> got = peek();
    for (int i = 1; i < kCount; ++i) {
        const int x = 2 * (i % 64), y = 2 * (i / 64);
        EXPECT_EQ(got[size_t(y) * kAreaW + size_t(x)], colour(i)) << "sprite " << i;
    }
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.gl_evictions, 1u);
    EXPECT_EQ(diag.gl_uploads, 257u);
}

// A replacement larger than the GPU size limit is not uploaded: the draw shows the VRAM texture.
TEST_F(HdGl, AnImageAboveTheSizeLimitShowsTheVramTexture) {
    const std::vector<uint16_t> t15 = tex15(0);
    const fs::path d = dir_ / "large";
    packbuild::write_file(d / packbuild::key_name(packbuild::words_crc(t15.data(), t15.size()), 0),
                          packbuild::png(packbuild::image(1280, 1280, hdtest::solid)));
    setenv("PSX_GL_MAX_DIM", "1024", 1);
    const bool started = gltest::start_gl(1);
    unsetenv("PSX_GL_MAX_DIM");
    ASSERT_TRUE(started);
    char err[512];
    ASSERT_EQ(gpu_hd_textures_configure(d.string().c_str(), 1, 0, err, sizeof err), 1) << err;
    upload_all();
    scene_first_draws();
    gpu_hd_textures_wait_decodes_for_test();
    scene_first_draws();
    const std::vector<uint16_t> got = peek();
    EXPECT_EQ(got[size_t(5) * kAreaW + 15], word15(5, 5, 0));
    GpuHdTexturesDiag diag;
    gpu_hd_textures_get_diag(&diag);
    EXPECT_GT(diag.ready_draws, 0u);
    EXPECT_EQ(diag.gl_uploads, 0u);
    EXPECT_EQ(diag.applied_draws, 0u);
}

// At internal scale 1 a screen pixel covers a whole texel, that is a whole 4 x 4 block of the replacement: it
// shows the block's centre, not its top-left pixel (here a grey that marks each block's corner). At scale 4 the
// block is drawn pixel for pixel, corner included.
TEST_F(HdGl, AtScale1EachPixelShowsItsBlocksCentre) {
    const std::vector<uint16_t> t15 = tex15(0);
    const fs::path d = dir_ / "cornered";
    packbuild::Rgba img{128, 128, std::vector<uint8_t>(size_t(128) * 128 * 4)};
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            const bool corner = x % 4 == 0 && y % 4 == 0;
            const uint32_t c = corner ? 0xFF404040u : pattern(x / 4, y / 4);
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = 255;
        }
    packbuild::write_file(d / packbuild::key_name(packbuild::words_crc(t15.data(), t15.size()), 0),
                          packbuild::png(img));
    for (int scale : {1, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        ASSERT_TRUE(gltest::start_gl(scale));
        char err[512];
        ASSERT_EQ(gpu_hd_textures_configure(d.string().c_str(), 1, 0, err, sizeof err), 1) << err;
        upload_all();
        scene_first_draws();
        gpu_hd_textures_wait_decodes_for_test();
        scene_first_draws();
        const std::vector<uint16_t> got = peek();
        for (int y = 0; y < 32; ++y)
            for (int i = 0; i < 32; ++i)
                // At scale 4 the block is drawn whole, its grey corner with it: not of one colour.
                ASSERT_EQ(got[size_t(y) * kAreaW + size_t(10 + i)],
                          scale == 1 ? pattern15(uint32_t(i), uint32_t(y)) : uint16_t(0xFFFF))
                    << "texel " << i << "," << y;
        gpu_hd_textures_shutdown();
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
}

}  // namespace
