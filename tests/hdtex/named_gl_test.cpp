// The name-keyed round trip under Mesa's llvmpipe: GP0 streams upload 4-, 8- and 15-bit textures and draw them;
// with dumping on, dumps/ receives each texture under its canonical name; the test redraws every dump at 4x with a
// pattern, puts it into replacements/ under the same name and reloads; the same draws then show the pattern, as
// single replacements and as a composition for the sprite that spans two uploads. The software back end's dump
// path writes the same files for the same scene.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "hd_gl_test_util.h"
#include "named_pack_test_util.h"

namespace {

namespace fs = std::filesystem;
using hdgl::gp0;
using hdgl::upload;
using hdgl::xy;

// The textures: 15-bit A (32 x 32 words at (640, 0)), two 15-bit halves B1, B2 (16 x 32 at (672, 0) and
// (688, 0)), 8-bit (16 x 32 words at (704, 0), CLUT (0, 480)), 4-bit (8 x 32 words at (768, 0), CLUT (0, 481)).
constexpr int kClut8Y = 480, kClut4Y = 481;
constexpr int kAreaX = 0, kAreaY = 100, kAreaW = 180, kAreaH = 32;

struct Texture {
    int x, w;  // VRAM words
    uint8_t depth;
    int clut_y;  // -1 for 15-bit
    std::vector<uint16_t> words;
};

std::vector<uint16_t> words15(int salt, int first, int count) {
    std::vector<uint16_t> w;
    for (int v = 0; v < 32; ++v)
        for (int u = first; u < first + count; ++u)
            w.push_back(uint16_t(((u | v << 5 | salt << 10) & 0x7FFF) | 0x0400));
    return w;
}
// CLUT colours: never 0; every third one carries bit 15, so a semi-transparent use dumps alpha 143 there.
std::vector<uint16_t> clut(int n) {
    std::vector<uint16_t> c;
    for (int i = 0; i < n; ++i)
        c.push_back(uint16_t((((i * 7 + 3) & 31) | ((i * 13 + 1) & 31) << 5 | ((i + 9) & 31) << 10 | 1) |
                             (i % 3 == 0 ? 0x8000 : 0)));
    return c;
}

const std::vector<Texture>& textures() {
    static const std::vector<Texture> t = {{640, 32, 2, -1, words15(1, 0, 32)},
                                           {672, 16, 2, -1, words15(5, 0, 16)},
                                           {688, 16, 2, -1, words15(5, 16, 16)},
                                           {704, 16, 1, kClut8Y, hdgl::tex8()},
                                           {768, 8, 0, kClut4Y, hdgl::tex4()}};
    return t;
}

void upload_all() {
    for (const Texture& t : textures()) upload(t.x, 0, t.w, 32, t.words);
    upload(0, kClut8Y, 256, 1, clut(256));
    upload(0, kClut4Y, 16, 1, clut(16));
}

// The sprites: A opaque, 8-bit opaque, 4-bit semi-transparent, and one over B1 and B2 (page 10, u 32..63).
struct Sprite {
    int x;
    int texpage;
    int clut_y;
    int u;
    bool semi;
};
const Sprite kSprites[] = {{10, 10 | 2 << 7, 0, 0, false},
                           {50, 11 | 1 << 7, kClut8Y, 0, false},
                           {90, 12, kClut4Y, 0, true},
                           {130, 10 | 2 << 7, 0, 32, false}};

void scene() {
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE2000000u});
    gp0({0x02102030u, xy(kAreaX, kAreaY), xy(kAreaW, kAreaH)});
    for (const Sprite& s : kSprites) {
        gp0({0xE1000000u | uint32_t(s.texpage)});
        gp0({s.semi ? 0x67808080u : 0x65808080u, xy(s.x, kAreaY), uint32_t(s.clut_y << 6) << 16 | uint32_t(s.u),
             xy(32, 32)});
    }
}

// The pattern of every redrawn replacement, per texel of the image's own grid: each channel all or nothing, never
// black (an opaque black texel of a semi-transparent name is not drawn, like the console's colour 0).
uint32_t pattern(uint32_t tu, uint32_t tv) {
    const uint32_t r = ((tu ^ tv) & 1) ? 255 : 0, g = (tu & 2) ? 255 : 0, b = (tv & 4) || !(r | g) ? 255 : 0;
    return 0xFF000000u | b << 16 | g << 8 | r;
}
uint16_t pattern15(uint32_t tu, uint32_t tv) {
    const uint32_t c = pattern(tu, tv);
    return uint16_t((c & 0xFF) >> 3 | ((c >> 8) & 0xFF) >> 3 << 5 | ((c >> 16) & 0xFF) >> 3 << 10);
}
// A 4x image of the dump's texel grid, each texel a 4 x 4 block of its pattern colour.
packbuild::Rgba redrawn(uint32_t texels_w, uint32_t texels_h) {
    packbuild::Rgba img{texels_w * 4, texels_h * 4, std::vector<uint8_t>(size_t(texels_w) * texels_h * 64)};
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint32_t c = pattern(x / 4, y / 4);
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = uint8_t(c >> 24);
        }
    return img;
}

class NamedGl : public namedtest::NamedPackTest {
protected:
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        namedtest::NamedPackTest::TearDown();
    }
    void configure(int replacements, int dump) {
        char err[512];
        ASSERT_EQ(gpu_hd_textures_configure(root().string().c_str(), replacements, dump, err, sizeof err), 1) << err;
    }
    // The canonical name the dump of a whole texture used by one draw gets, computed here from its words.
    std::string expected_name(const Texture& t, bool st) {
        const uint32_t texels = t.depth == 0 ? 4 : t.depth == 1 ? 2 : 1;
        NamedTextureKey key{hash(t.words.data(), t.words.size()),
                            0,
                            uint16_t(t.w),
                            32,
                            0,
                            0,
                            uint16_t(t.w * texels),
                            32,
                            0,
                            t.depth,
                            uint8_t(st),
                            0,
                            0};
        if (t.depth < 2) {
            uint32_t lo = 255, hi = 0;
            for (uint16_t w : t.words)
                for (uint32_t k = 0; k < texels; ++k) {
                    const uint32_t i = t.depth == 0 ? (w >> (4 * k)) & 15 : (w >> (8 * k)) & 255;
                    lo = std::min(lo, i), hi = std::max(hi, i);
                }
            const std::vector<uint16_t> c = clut(t.depth == 0 ? 16 : 256);
            key.palette_hash = hash(c.data(), hi - lo + 1);
            key.palette_min = uint8_t(lo), key.palette_max = uint8_t(hi);
        }
        return name(key) + ".png";
    }
    // The dump's RGBA, computed here from the words and the CLUT.
    std::vector<uint8_t> expected_rgba(const Texture& t, bool st) {
        const std::vector<uint16_t> c = clut(t.depth == 0 ? 16 : 256);
        const uint32_t texels = t.depth == 0 ? 4 : t.depth == 1 ? 2 : 1;
        std::vector<uint8_t> out;
        for (int v = 0; v < 32; ++v)
            for (uint32_t u = 0; u < uint32_t(t.w) * texels; ++u) {
                const uint16_t w = t.words[size_t(v) * t.w + u / texels];
                const uint16_t colour = t.depth == 2   ? w
                                        : t.depth == 1 ? c[(w >> (u % 2 * 8)) & 255]
                                                       : c[(w >> (u % 4 * 4)) & 15];
                uint8_t px[4];
                namedtest::rgba_of(colour, st, px);
                out.insert(out.end(), px, px + 4);
            }
        return out;
    }
    // Runs the scene with dumping on (and replacements off) and flushes; the names found in dumps/.
    std::vector<std::string> dump_scene() {
        configure(0, 1);
        upload_all();
        scene();
        gpu_hd_textures_set_dump_enabled(0);
        return dumped();
    }
    // Replaces every dump by its 4x pattern image under the same name in replacements/ (in the given format).
    void redraw_dumps(const char* ext = ".png") {
        for (const std::string& f : dumped()) {
            const namedtest::Rgba8 png = namedtest::read_png(dumps() / f);
            ASSERT_GT(png.width, 0u) << f;
            const packbuild::Rgba img = redrawn(png.width, png.height);
            const std::string stem = f.substr(0, f.size() - 4);
            const std::string e = ext;
            packbuild::write_file(root() / "replacements" / (stem + e), e == ".png"    ? packbuild::png(img)
                                                                        : e == ".webp" ? packbuild::webp_lossless(img)
                                                                                       : packbuild::jpeg(img, 100));
        }
        fs::remove_all(dumps());
    }
    // Draws the scene with replacements (twice: the first draws queue the decodes) and reads it back.
    std::vector<uint16_t> replaced_scene() {
        configure(1, 0);
        upload_all();
        scene();
        gpu_hd_textures_wait_decodes_for_test();
        scene();
        gpu_hd_textures_wait_decodes_for_test();
        scene();
        return hdgl::peek(kAreaX, kAreaY, kAreaW, kAreaH);
    }
    // What the pattern images make of each sprite: texel (u, v) of sprite s shows texel (grid_u(s, u), v) of its
    // replacement's grid.
    static std::vector<uint16_t> expected_picture(int (*grid_u)(int sprite, int u)) {
        std::vector<uint16_t> out(size_t(kAreaW) * kAreaH, 0);
        for (int s = 0; s < 4; ++s)
            for (int v = 0; v < 32; ++v)
                for (int u = 0; u < 32; ++u)
                    out[size_t(v) * kAreaW + size_t(kSprites[s].x + u)] =
                        pattern15(uint32_t(grid_u(s, u)), uint32_t(v));
        return out;
    }
    static std::string compare(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got) {
        std::string o;
        int n = 0;
        for (int s = 0; s < 4; ++s)
            for (int v = 0; v < 32; ++v)
                for (int u = 0; u < 32; ++u) {
                    const size_t i = size_t(v) * kAreaW + size_t(kSprites[s].x + u);
                    if (want[i] != got[i] && ++n <= 6)
                        o += " sprite " + std::to_string(s) + " (" + std::to_string(u) + "," + std::to_string(v) +
                             ") got " + std::to_string(got[i]) + " want " + std::to_string(want[i]);
                }
        return n == 0 ? std::string() : std::to_string(n) + " differ:" + o;
    }
    int kind_of(const Sprite& s) {
        const int box[4] = {s.u, 0, s.u + 31, 31};
        GpuHdTextureImage img{};
        const int r = gpu_hd_textures_acquire_gl_draw(s.texpage, 0, s.clut_y, box, 0, s.semi ? 1 : 0, &img);
        const int kind = r ? img.kind : 0;
        gpu_hd_textures_release_image(&img);
        return kind;
    }
};

int upload_grid(int s, int u) { return s == 3 ? u % 16 : u; }  // the spanning sprite: B1 then B2
int page_grid(int s, int u) { return s == 3 ? 32 + u : u; }    // page 10's dump holds A and the halves

TEST_F(NamedGl, DumpedTexturesRoundTripAtScales1And4) {
    open("DumpC16Textures: true\n");
    for (int scale : {1, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        fs::remove_all(root() / "replacements");
        ASSERT_TRUE(gltest::start_gl(scale));
        const std::vector<std::string> names = dump_scene();
        const std::vector<Texture>& t = textures();
        const bool semi[5] = {false, false, false, false, true};
        std::vector<std::string> want;
        for (size_t i = 0; i < t.size(); ++i) want.push_back(expected_name(t[i], semi[i]));
        std::sort(want.begin(), want.end());
        ASSERT_EQ(names, want);
        for (size_t i = 0; i < t.size(); ++i) {
            const namedtest::Rgba8 png = namedtest::read_png(dumps() / expected_name(t[i], semi[i]));
            EXPECT_EQ(png.pixels, expected_rgba(t[i], semi[i])) << names[i];
        }
        redraw_dumps();
        const std::vector<uint16_t> got = replaced_scene();
        EXPECT_EQ(compare(expected_picture(upload_grid), got), "");
        const int kinds[4] = {kind_of(kSprites[0]), kind_of(kSprites[1]), kind_of(kSprites[2]), kind_of(kSprites[3])};
        EXPECT_EQ(std::vector<int>(kinds, kinds + 4), (std::vector<int>{2, 2, 3, 4}));
        gpu_hd_textures_shutdown();
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
}

TEST_F(NamedGl, TexturePagesRoundTripTheSameWay) {
    open("DumpC16Textures: true\nDumpTexturePages: true\n");
    ASSERT_TRUE(gltest::start_gl(4));
    const std::vector<std::string> names = dump_scene();
    ASSERT_EQ(names.size(), 3u) << "one dump per page: A and the halves share page 10";
    for (const std::string& f : names) {
        NamedTextureKey key{};
        ASSERT_TRUE(named_texture_parse_name(f.substr(0, f.size() - 4).c_str(), &key)) << f;
        EXPECT_EQ(key.texpage, 1) << f;
    }
    redraw_dumps();
    EXPECT_EQ(compare(expected_picture(page_grid), replaced_scene()), "");
}

TEST_F(NamedGl, WebPAndJpegCopiesDrawLikeThePng) {
    open("DumpC16Textures: true\n");
    ASSERT_TRUE(gltest::start_gl(1));
    dump_scene();
    // Every replacement as lossless WebP: exactly the PNG's picture.
    redraw_dumps(".webp");
    EXPECT_EQ(compare(expected_picture(upload_grid), replaced_scene()), "");
    // As JPEG (quality 100): each 5-bit channel within 2 steps of the pattern.
    fs::remove_all(root() / "replacements");
    gpu_hd_textures_shutdown();
    dump_scene();
    redraw_dumps(".jpg");
    const std::vector<uint16_t> got = replaced_scene();
    const std::vector<uint16_t> want = expected_picture(upload_grid);
    int off = 0;
    for (int s = 0; s < 4; ++s)
        for (int v = 0; v < 32; ++v)
            for (int u = 0; u < 32; ++u) {
                const size_t i = size_t(v) * kAreaW + size_t(kSprites[s].x + u);
                for (int shift : {0, 5, 10}) {
                    const int a = (want[i] >> shift) & 31, b = (got[i] >> shift) & 31;
                    off += std::abs(a - b) > 2;
                }
            }
    EXPECT_EQ(off, 0);
}

TEST_F(NamedGl, TheSoftwareBackEndDumpsTheSameFiles) {
    open("DumpC16Textures: true\n");
    ASSERT_TRUE(gltest::start_gl(1));
    const std::vector<std::string> gl_names = dump_scene();
    std::map<std::string, std::vector<uint8_t>> gl_files;
    for (const std::string& f : gl_names) {
        std::ifstream in(dumps() / f, std::ios::binary);
        gl_files[f] = std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    gpu_hd_textures_shutdown();
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
    fs::remove_all(dumps());

    gpu_reset_state(1);
    gpu_hd_textures_set_vram(gpu_get_vram());
    configure(0, 1);
    upload_all();
    scene();
    gpu_hd_textures_set_dump_enabled(0);
    ASSERT_EQ(dumped(), gl_names);
    for (const std::string& f : gl_names) {
        std::ifstream in(dumps() / f, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, gl_files[f]) << f;
    }
}

}  // namespace
