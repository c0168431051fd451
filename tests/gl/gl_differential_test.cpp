// Random GP0 streams drawn by the software rasteriser and by the OpenGL back end at scale 1 must leave VRAM
// equal word for word. A stream mixes every primitive kind (flat, shaded and textured triangles and quads in
// 4-bit, 8-bit and 15-bit pages, lines and polylines, rectangles of every size with both flip bits), all four
// blend modes, texture windows, mask set and check, drawing areas and offsets, fills, copies, uploads, and
// read-backs between them (GP0 C0 through GPUREAD, and single words read in the middle of an upload). Each seed
// runs with dithering off and on.
//
// The textures and CLUTs live in the right half of VRAM and nothing is ever written there: fills, copies and
// uploads target the left half and the drawing area never reaches column 512. Streams that draw into the page
// they sample are left out on purpose, since which texels such a draw reads depends on drawing order inside a
// primitive, which neither back end promises to share.
//
// The same streams go through the OpenGL back end with its render thread on a 1 MiB ring, with a frame end
// every few steps: commands are recorded and drawn on the render thread, reads take it, a frame end hands it
// back, and uploads larger than half the ring are refused and drawn directly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gl_test_util.h"

namespace {

using gltest::vram;

using gltest::Rng;

uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// One step of a stream: GP0 words, a GP0 C0 read-back of `read_words` words, or one renderer word read.
struct Op {
    enum Kind { kWords, kReadBack, kPeek } kind;
    std::vector<uint32_t> words;
    int read_words = 0;
    int x = 0, y = 0;
};

// Texture pages: 4-bit at page 8 (x 512), 8-bit at page 10 (x 640), 15-bit at page 12 (x 768); CLUTs at
// (512, 480) and (512, 481).
constexpr int kPages[3] = {8, 10, 12};
constexpr uint32_t kClutWord[2] = {(480u << 6 | 512u >> 4) << 16, (481u << 6 | 512u >> 4) << 16};

void upload(std::vector<Op>& ops, int x, int y, int w, int h, Rng& r, bool textures) {
    Op op{Op::kWords, {0xA0000000u, xy(x, y), xy(w, h)}};
    const int n = (w * h + 1) / 2;
    for (int i = 0; i < n; ++i) {
        uint32_t word = r.next();
        if (textures) {
            if (r.chance(10)) word &= 0xFFFF0000u;  // a transparent texel or entry
            if (r.chance(60)) word &= 0x7FFF7FFFu;  // fewer semi-transparent ones
        }
        op.words.push_back(word);
    }
    ops.push_back(op);
}

std::vector<Op> make_stream(uint32_t seed, bool dither) {
    Rng r{seed * 2654435761u + 12345u};
    std::vector<Op> ops;
    upload(ops, 512, 0, 128, 256, r, true);
    upload(ops, 640, 0, 128, 256, r, true);
    upload(ops, 768, 0, 128, 256, r, true);
    upload(ops, 512, 480, 16, 1, r, true);
    upload(ops, 512, 481, 256, 1, r, true);
    upload(ops, 0, 0, 512, 512 / 8, r, false);  // a background for blending and mask checks
    const uint32_t dither_bit = dither ? 1u << 9 : 0u;
    int depth = 2;
    auto words = [&](std::vector<uint32_t> w) { ops.push_back(Op{Op::kWords, std::move(w)}); };
    auto vertex = [&] { return xy(r.in(-40, 560), r.in(-40, 540)); };
    auto colour = [&] { return r.next() & 0xFFFFFF; };
    auto uv = [&] { return uint32_t(r.in(0, 255) | r.in(0, 255) << 8); };
    auto page_word = [&] {
        depth = r.in(0, 2);
        return uint32_t(kPages[depth] | r.in(0, 3) << 5 | depth << 7) << 16;
    };
    words({0xE1000000u | dither_bit | uint32_t(kPages[2] | 2 << 7), 0xE3000000u, 0xE4000000u | 511u | 511u << 10});
    const int count = r.in(30, 60);
    for (int i = 0; i < count; ++i) {
        const int what = r.in(0, 99);
        if (what < 30) {  // polygons of every kind
            const uint32_t op = uint32_t(r.in(0x20, 0x3F));
            const bool textured = op & 4, quad = op & 8, shaded = op & 0x10;
            std::vector<uint32_t> w = {op << 24 | colour()};
            for (int v = 0; v < (quad ? 4 : 3); ++v) {
                if (shaded && v > 0) w.push_back(colour());
                w.push_back(vertex());
                if (textured) {
                    uint32_t t = uv();
                    if (v == 0) t |= kClutWord[r.in(0, 1)];
                    if (v == 1) t |= page_word();
                    w.push_back(t);
                }
            }
            words(w);
        } else if (what < 42) {  // lines and polylines
            const uint32_t op =
                uint32_t(r.in(0, 1) ? 0x40 : 0x50) | uint32_t(r.in(0, 1) << 3) | uint32_t(r.in(0, 1) << 1);
            const bool shaded = op & 0x10, poly = op & 8;
            std::vector<uint32_t> w = {op << 24 | colour(), vertex()};
            const int n = poly ? r.in(2, 5) : 1;
            for (int k = 0; k < n; ++k) {
                if (shaded) w.push_back(colour());
                w.push_back(vertex());
            }
            if (poly) w.push_back(0x55555555u);
            words(w);
        } else if (what < 62) {  // rectangles: variable, 1x1, 8x8, 16x16, flat and textured
            if (r.chance(40)) {
                depth = r.in(0, 2);
                words({0xE1000000u | dither_bit | uint32_t(kPages[depth] | r.in(0, 3) << 5 | depth << 7) |
                       uint32_t(r.in(0, 3)) << 12});
            }
            const uint32_t op = uint32_t(r.in(0x60, 0x7F));
            const bool textured = op & 4;
            std::vector<uint32_t> w = {op << 24 | colour(), xy(r.in(-20, 520), r.in(-20, 520))};
            if (textured) w.push_back(uv() | kClutWord[r.in(0, 1)]);
            if (((op >> 3) & 3) == 0) w.push_back(xy(r.in(0, 80), r.in(0, 80)));
            words(w);
        } else if (what < 67) {  // texture window
            words({0xE2000000u | (r.chance(50) ? 0u : (r.next() & 0xFFFFF))});
        } else if (what < 72) {  // mask bits
            words({0xE6000000u | uint32_t(r.in(0, 3))});
        } else if (what < 76) {  // drawing area and offset
            const int l = r.in(0, 200), t = r.in(0, 200);
            words({0xE3000000u | uint32_t(l | t << 10), 0xE4000000u | uint32_t(r.in(l, 511) | r.in(t, 511) << 10),
                   0xE5000000u | (uint32_t(r.in(-16, 16)) & 0x7FF) | (uint32_t(r.in(-16, 16)) & 0x7FF) << 11});
        } else if (what < 80) {  // fill
            const int x = r.in(0, 29) * 16, y = r.in(0, 500), w = r.in(1, 512 - x), h = r.in(1, 40);
            words({0x02000000u | colour(), xy(x, y), xy(w, h)});
        } else if (what < 85) {  // copy from anywhere into the left half
            const int w = r.in(1, 100), h = r.in(1, 100);
            words({0x80000000u, xy(r.in(0, 1023), r.in(0, 511)), xy(r.in(0, 512 - w), r.in(0, 511)), xy(w, h)});
        } else if (what < 92) {  // upload, now and then read in the middle
            const int w = r.in(1, 40), h = r.in(1, 20), x = r.in(0, 512 - w), y = r.in(0, 511);
            upload(ops, x, y, w, h, r, false);
            if (r.chance(50) && ops.back().words.size() > 4) {
                Op rest{Op::kWords, {}};
                const size_t cut = 3 + (ops.back().words.size() - 3) / 2;
                rest.words.assign(ops.back().words.begin() + long(cut), ops.back().words.end());
                ops.back().words.resize(cut);
                ops.push_back(Op{Op::kPeek, {}, 0, r.in(0, 1023), r.in(0, 511)});
                ops.push_back(rest);
            }
        } else if (what < 96) {  // GP0 C0 read-back
            const int w = r.in(1, 64), h = r.in(1, 16);
            Op op{Op::kReadBack, {0xC0000000u, xy(r.in(0, 1023), r.in(0, 511)), xy(w, h)}};
            op.read_words = (w * h + 1) / 2;
            ops.push_back(op);
        } else {
            ops.push_back(Op{Op::kPeek, {}, 0, r.in(0, 1023), r.in(0, 511)});
        }
    }
    return ops;
}

void run(const std::vector<Op>& ops, bool frame_ends = false) {
    int step = 0;
    for (const Op& op : ops) {
        if (frame_ends && ++step % 7 == 0) gl_renderer_render_thread_frame_boundary();
        for (uint32_t w : op.words) {
            gpu_set_gp0_source(0x1F801810u);
            gpu_write_gp0(w);
        }
        if (op.kind == Op::kReadBack)
            for (int i = 0; i < op.read_words; ++i) gpu_read_gpuread();
        if (op.kind == Op::kPeek) gr_vram_read(op.x, op.y);
    }
}

std::string differences(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got) {
    std::ostringstream o;
    int n = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == got[i]) continue;
        if (++n <= 6)
            o << " (" << i % 1024 << "," << i / 1024 << ") gl=0x" << std::hex << got[i] << " sw=0x" << want[i]
              << std::dec;
    }
    return std::to_string(n) + " words differ:" + o.str();
}

class GlDifferential : public ::testing::Test {
protected:
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
    }
};

void compare_streams(uint32_t first_seed, uint32_t last_seed, bool render_thread) {
    ASSERT_TRUE(gltest::start_gl(1));
    int failures = 0;
    for (uint32_t seed = first_seed; seed <= last_seed && failures < 3; ++seed)
        for (int dither = 0; dither < 2; ++dither) {
            const std::vector<Op> ops = make_stream(seed, dither != 0);
            gr_install_backend_for_test(nullptr, 0);
            sw_renderer_set_scale(1);
            gpu_reset_state(1);
            run(ops);
            const std::vector<uint16_t> want(vram(), vram() + 1024 * 512);
            gr_install_backend_for_test(&GL_BACKEND, 1);
            if (render_thread) {
                gl_renderer_set_render_thread_ring_bytes_for_test(1u << 20);
                ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
                ASSERT_EQ(gr_current_ops_for_test(), &GL_RT_BACKEND);
            }
            gpu_reset_state(1);
            const std::vector<uint16_t> zeros(1024 * 512, 0);
            gr_vram_transfer_in(0, 0, 1024, 512, zeros.data());
            run(ops, render_thread);
            gl_renderer_sync_cpu();
            if (render_thread) {
                gl_renderer_render_thread_frame_boundary();
                gl_renderer_render_thread_stop();
                ASSERT_EQ(gr_current_ops_for_test(), &GL_BACKEND);
            }
            const std::vector<uint16_t> got(vram(), vram() + 1024 * 512);
            if (got != want) {
                ++failures;
                ADD_FAILURE() << "seed " << seed << (dither ? " dithered" : "") << ": " << differences(want, got);
            }
        }
    gl_renderer_set_render_thread_ring_bytes_for_test(0);
}

// ZP_GL_DIFFERENTIAL_SEEDS runs that many seeds instead of the fixed set (scripts/gl-differential.sh).
uint32_t last_seed(uint32_t fixed) {
    const char* e = std::getenv("ZP_GL_DIFFERENTIAL_SEEDS");
    const long n = e ? std::strtol(e, nullptr, 10) : 0;
    return n > 0 ? uint32_t(n) : fixed;
}

TEST_F(GlDifferential, RandomStreamsLeaveTheSameVramInBothBackEnds) { compare_streams(1, last_seed(20), false); }

// Seeds the wider runs found failing once, kept after the mend: 185 draws a long sliver whose interpolated
// positions fell a few hundredths of a pixel short, past the pixel's edge, on a row of its pixels.
TEST_F(GlDifferential, SeedsThatOnceFailedLeaveTheSameVram) {
    for (const uint32_t seed : {185u}) compare_streams(seed, seed, false);
}

TEST_F(GlDifferential, RandomStreamsThroughTheRenderThreadLeaveTheSameVram) { compare_streams(1, last_seed(12), true); }

}  // namespace
