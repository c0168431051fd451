// The present path's side of stereo pairs and of the XR native-surface copy, with stand-ins for their owners: a
// published pair replaces the VRAM picture only when every condition holds, side by side in twice the display
// aspect or as the one eye a desktop mirror shows; the native-surface copy takes every game picture at its swap,
// before the on-screen images, and keeps unchanged frames from being skipped. Without the owners nothing changes.
#include <SDL.h>
#include <SDL_opengl.h>

#include <string>
#include <vector>

#include "diag/mod_hooks.h"
#include "gl/gl_functions.h"
#include "gl/gl_renderer.h"
#include "gl/gl_window.h"
#include "gl_test_util.h"
#include "savestate/savestate_slots.h"
#include "timing/timing.h"

namespace {

constexpr int kW = 640, kH = 360;
constexpr uint32_t kEyeQuad[2][4] = {{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00},   // left eye: quadrants TL TR BL BR
                                     {0x00FFFF, 0xFF00FF, 0xFFFFFF, 0x808000}};  // right eye
constexpr uint32_t kGrey = 0x808080;  // the VRAM picture (0x4210 as the surface keeps it)

// The stereo pair's owner as the present path sees it.
struct FakeStereo {
    bool published = true;
    GlStereoPair pair{};
    int unavailable = 0;
    int mirror = 0;
    int presented = 0, drops = 0;
};
FakeStereo g_stereo;

const GlStereoSource kStereoSource = {
    [](GlStereoPair* out) -> int {
        if (!g_stereo.published) return 0;
        *out = g_stereo.pair;
        return 1;
    },
    [] { return g_stereo.unavailable; },
    [] { return g_stereo.mirror; },
    [] { ++g_stereo.presented; },
    [] { ++g_stereo.drops; },
};

// The native-surface copy's owner: what each step was called with, in order, and what the copy read.
struct FakeNative {
    bool enabled = true;
    std::vector<std::string> calls;
    uint32_t copied_centre = 0;
};
FakeNative g_native;

std::string join(const char* name, std::initializer_list<long long> args) {
    std::string s = name;
    for (long long a : args) s += " " + std::to_string(a);
    return s;
}

const GlNativeSurfaceSink kNativeSink = {
    [](double* distance, double* width) -> int {
        *distance = 2.5, *width = 1.5;
        return g_native.enabled ? 1 : 0;
    },
    [](int w, int h) {
        g_native.calls.push_back(join("begin", {w, h}));
        return 1;
    },
    [](double distance, double width, int w, int h) {
        g_native.calls.push_back(join("quad", {(long long)(distance * 10), (long long)(width * 10), w, h}));
        return 1;
    },
    [](int x, int y, int w, int h) {
        g_native.calls.push_back(join("copy", {x, y, w, h}));
        uint8_t px[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x + w / 2, y + h / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        g_native.copied_centre = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        return 1;
    },
    [](uint64_t) { g_native.calls.push_back("metadata"); },
    [] {
        g_native.calls.push_back("end");
        return 1;
    },
};

class GlPresentStereo : public ::testing::Test {
protected:
    SDL_Window* window_ = nullptr;
    GLuint eyes_[2] = {};

    void SetUp() override {
        SDL_Window* probe = gltest::make_window();
        ASSERT_NE(probe, nullptr);
        SDL_DestroyWindow(probe);
        window_ = SDL_CreateWindow("gl stereo test", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(gltest::start_gl_on(window_, 1));
        gl_renderer_set_display_aspect(4, 3);
        std::vector<uint16_t> grey(size_t(320) * 240, 0x4210);
        gr_vram_transfer_in(0, 0, 320, 240, grey.data());
        for (int e = 0; e < 2; ++e) eyes_[e] = make_eye(kEyeQuad[e]);
        psx_cycle_count = 100ull * g_psx_vblank_cycles;
        g_stereo = FakeStereo{};
        g_stereo.pair = GlStereoPair{{eyes_[0], eyes_[1]}, {320, 320}, {240, 240}, 320, 240, psx_cycle_count};
        g_native = FakeNative{};
    }
    void TearDown() override {
        gl_renderer_set_stereo_source_for_test(nullptr);
        gl_renderer_set_native_surface_for_test(nullptr);
        g_psx_render_pass_active = 0;
        psx_cycle_count = 0;
        psx_savestate_menu_set_state(0, 0);
        if (glr::window_state().ctx.load()) glDeleteTextures(2, eyes_);
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        if (window_) SDL_DestroyWindow(window_);
    }

    // An eye texture of 320 x 240 in four quadrants, row 0 first (the top, as VRAM keeps it).
    static GLuint make_eye(const uint32_t quad[4]) {
        std::vector<uint8_t> rgba(size_t(320) * 240 * 4);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint32_t c = quad[(x >= 160) + 2 * (y >= 120)];
                uint8_t* p = &rgba[(size_t(y) * 320 + x) * 4];
                p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c), p[3] = 255;
            }
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 320, 240, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        return t;
    }

    static std::vector<uint32_t> window_pixels() { return gltest::read_window(kW, kH); }

    // One present of the VRAM picture: whether it was swapped (1) or skipped (0).
    static int present_swapped() {
        uint64_t skips = 0, swaps = 0;
        gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
        EXPECT_EQ(swaps + skips, 1u);
        return int(swaps);
    }

    static GlPresentRecord last_record() {
        GlPresentRecord r{};
        EXPECT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r));
        return r;
    }
};

struct Box {
    int x, y, w, h;  // window pixels, top-left origin
};

// Each quadrant of an eye lands in its quarter of the box, and everything outside the boxes is black.
void expect_eyes(const std::vector<uint32_t>& px, const std::vector<std::pair<int, Box>>& shown,
                 const std::string& what) {
    for (const auto& [eye, b] : shown)
        for (int q = 0; q < 4; ++q) {
            const int x = b.x + b.w / 4 + (q & 1) * (b.w / 2), y = b.y + b.h / 4 + (q >> 1) * (b.h / 2);
            EXPECT_EQ(px[size_t(y) * kW + x], kEyeQuad[eye][q]) << what << ": eye " << eye << " quadrant " << q;
        }
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            bool inside = false;
            for (const auto& s : shown)
                inside |=
                    x >= s.second.x && x < s.second.x + s.second.w && y >= s.second.y && y < s.second.y + s.second.h;
            if (!inside && px[size_t(y) * kW + x] != 0 && wrong++ < 3)
                ADD_FAILURE() << what << ": bar pixel " << x << "," << y << " is " << std::hex
                              << px[size_t(y) * kW + x];
        }
}

// Both eyes side by side fill a box twice as wide as the display aspect (8:3 in 640 x 360: rows 60..299); the
// present ring says path 5 with the VRAM rectangle, and the next plain present of the same, unchanged rectangle
// is drawn, not skipped.
TEST_F(GlPresentStereo, PairIsShownSideBySideInTwiceTheDisplayAspect) {
    gl_renderer_set_stereo_source_for_test(&kStereoSource);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const std::vector<uint32_t> px = window_pixels();
    expect_eyes(px, {{0, {0, 60, 320, 240}}, {1, {320, 60, 320, 240}}}, "side by side");
    EXPECT_EQ(px[size_t(60) * kW + 319], kEyeQuad[0][1]) << "the left eye ends at the middle";
    EXPECT_EQ(px[size_t(60) * kW + 320], kEyeQuad[1][0]) << "the right eye starts there";
    EXPECT_EQ(px[size_t(299) * kW + 0], kEyeQuad[0][2]) << "bottom row";
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.path, 5);
    EXPECT_EQ(r.src_w, 320);
    EXPECT_EQ(r.src_h, 240);
    EXPECT_EQ(r.rect_x, 0);
    EXPECT_EQ(r.rect_y, 60);
    EXPECT_EQ(r.rect_w, 640);
    EXPECT_EQ(r.rect_h, 240);
    EXPECT_EQ(g_stereo.presented, 1);

    gl_renderer_set_stereo_source_for_test(nullptr);
    EXPECT_EQ(present_swapped(), 1);
    EXPECT_EQ(last_record().path, 0);
    EXPECT_EQ(window_pixels()[size_t(180) * kW + 320], kGrey);

    // An invalidation (a state load) drops the published pair.
    gl_renderer_set_stereo_source_for_test(&kStereoSource);
    gl_renderer_invalidate_present();
    EXPECT_EQ(g_stereo.drops, 1);
}

// The pair is shown only when every condition holds; a desktop mirror of one eye shows that eye alone in its own
// aspect (4:3: 480 x 360 at x 80).
TEST_F(GlPresentStereo, PairIsShownOnlyWhenEveryConditionHolds) {
    const uint64_t vb = g_psx_vblank_cycles, now = psx_cycle_count;
    const Box both[2] = {{0, 60, 320, 240}, {320, 60, 320, 240}}, single = {80, 0, 480, 360};
    struct Case {
        const char* what;
        void (*change)(uint64_t now, uint64_t vb);
        int want_path;  // 5 with the eyes below, 0 with the plain picture
        int mirrored;   // -1 both eyes, else the one eye shown
    } const cases[] = {
        {"every condition holds", [](uint64_t, uint64_t) {}, 5, -1},
        {"stereo presentation off", [](uint64_t, uint64_t) { g_stereo.published = false; }, 0, -1},
        {"published 24 VBlanks ago", [](uint64_t n, uint64_t v) { g_stereo.pair.guest_cycle = n - 24 * v; }, 5, -1},
        {"published a cycle earlier still", [](uint64_t n, uint64_t v) { g_stereo.pair.guest_cycle = n - 24 * v - 1; },
         0, -1},
        {"published after now", [](uint64_t n, uint64_t) { g_stereo.pair.guest_cycle = n + 1; }, 0, -1},
        {"a render pass runs", [](uint64_t, uint64_t) { g_psx_render_pass_active = 1; }, 0, -1},
        {"captured from fewer lines", [](uint64_t, uint64_t) { g_stereo.pair.h = 224; }, 0, -1},
        {"captured at another scale", [](uint64_t, uint64_t) { g_stereo.pair.eye_w[0] = 640; }, 0, -1},
        {"stereo output unavailable", [](uint64_t, uint64_t) { g_stereo.unavailable = 2; }, 0, -1},
        {"mirror shows the left eye", [](uint64_t, uint64_t) { g_stereo.mirror = 1; }, 5, 0},
        {"mirror shows the right eye", [](uint64_t, uint64_t) { g_stereo.mirror = 3; }, 5, 1},
        {"mirror shows both eyes", [](uint64_t, uint64_t) { g_stereo.mirror = 2; }, 5, -1},
        {"the VR interface's mirror answers before the pair's owner",
         [](uint64_t, uint64_t) {
             g_stereo.mirror = 1;
             gl_renderer_set_desktop_mirror([] { return 3; });
         },
         5, 1},
        {"an inactive VR mirror shows both eyes",
         [](uint64_t, uint64_t) {
             g_stereo.mirror = 3;
             gl_renderer_set_desktop_mirror([] { return 0; });
         },
         5, -1},
    };
    gl_renderer_set_stereo_source_for_test(&kStereoSource);
    for (const Case& c : cases) {
        const GlStereoPair pair = g_stereo.pair;
        c.change(now, vb);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        const std::vector<uint32_t> px = window_pixels();
        EXPECT_EQ(last_record().path, c.want_path) << c.what;
        if (c.want_path == 0) {
            EXPECT_EQ(px[size_t(180) * kW + 320], kGrey) << c.what;
            EXPECT_EQ(px[size_t(180) * kW + 20], 0u) << c.what << ": the 4:3 picture's bar";
        } else if (c.mirrored < 0) {
            expect_eyes(px, {{0, both[0]}, {1, both[1]}}, c.what);
        } else {
            expect_eyes(px, {{c.mirrored, single}}, c.what);
        }
        g_stereo = FakeStereo{};
        g_stereo.pair = pair;
        g_psx_render_pass_active = 0;
        gl_renderer_set_desktop_mirror(nullptr);
    }
}

// With the render thread on, the guest runs ahead of the present it recorded: a pair is judged by its age at the
// present, not at the moment the render thread gets to it (here 30 VBlanks later).
TEST_F(GlPresentStereo, WithTheRenderThreadAPairsAgeIsJudgedAtThePresent) {
    gl_renderer_set_stereo_source_for_test(&kStereoSource);
    const uint64_t vb = g_psx_vblank_cycles;
    struct Case {
        const char* what;
        int64_t published;  // the pair's guest cycle relative to the recorded present
        int want_path;
    } const cases[] = {
        {"published at the present", 0, 5},
        {"published 24 VBlanks before it", -24 * int64_t(vb), 5},
        {"published after the present", 1, 0},
    };
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    for (const Case& c : cases) {
        const uint64_t at_present = psx_cycle_count;
        g_stereo.pair.guest_cycle = uint64_t(int64_t(at_present) + c.published);
        gl_renderer_render_thread_pause_for_test(1);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        psx_cycle_count = at_present + 30 * vb;  // the guest runs on before the render thread takes the present
        gl_renderer_render_thread_pause_for_test(0);
        gl_renderer_render_thread_sync("stereo test");
        EXPECT_EQ(last_record().path, c.want_path) << c.what;
        if (c.want_path == 5) expect_eyes(window_pixels(), {{0, {0, 60, 320, 240}}, {1, {320, 60, 320, 240}}}, c.what);
    }
    gl_renderer_render_thread_stop();
}

// Without the owners, or with owners that answer "nothing", presents behave as they always did: an unchanged
// frame is skipped and nothing is asked to copy it.
TEST_F(GlPresentStereo, OwnersThatAnswerNothingChangeNothing) {
    struct Case {
        const char* what;
        const GlStereoSource* stereo;
        const GlNativeSurfaceSink* native;
        bool native_on;
        bool stereo_on;
    } const cases[] = {
        {"no owners", nullptr, nullptr, false, false},
        {"owners answering none", &kStereoSource, &kNativeSink, false, false},
    };
    for (const Case& c : cases) {
        gl_renderer_set_stereo_source_for_test(c.stereo);
        gl_renderer_set_native_surface_for_test(c.native);
        g_stereo.published = c.stereo_on;
        g_native.enabled = c.native_on;
        gl_renderer_invalidate_present();
        for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // the forced presents
        EXPECT_EQ(present_swapped(), 0) << c.what;
        EXPECT_EQ(last_record().path, 0) << c.what;
        EXPECT_EQ(window_pixels()[size_t(180) * kW + 320], kGrey) << c.what;
        EXPECT_TRUE(g_native.calls.empty()) << c.what;
        EXPECT_EQ(g_stereo.presented, 0) << c.what;
    }
}

// With the native-surface copy on, every game picture (VRAM, CPU, blank) is copied at its swap from the image
// rectangle, before the on-screen images are drawn over it; an unchanged frame is no longer skipped; a held
// picture shown again and a stereo pair are not copied.
TEST_F(GlPresentStereo, NativeSurfaceCopiesEveryGamePictureBeforeTheOnScreenImages) {
    gl_renderer_set_native_surface_for_test(&kNativeSink);
    const std::vector<std::string> vram_steps = {"begin 640 360", "quad 25 15 480 360", "copy 80 0 480 360", "metadata",
                                                 "end"};
    for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    g_native.calls.clear();
    EXPECT_EQ(present_swapped(), 1) << "an unchanged frame is still presented for the copy";
    EXPECT_EQ(g_native.calls, vram_steps);
    EXPECT_EQ(g_native.copied_centre, kGrey);

    // The savestate menu covers the window at the swap; the copy took the picture under it.
    psx_savestate_menu_set_state(1, 0);
    g_native.calls.clear();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_native.calls, vram_steps);
    EXPECT_EQ(g_native.copied_centre, kGrey);
    EXPECT_NE(window_pixels()[size_t(180) * kW + 320], kGrey) << "the menu is drawn over the window";
    psx_savestate_menu_set_state(0, 0);

    g_native.calls.clear();
    gl_renderer_present_blank();
    EXPECT_EQ(g_native.calls,
              (std::vector<std::string>{"begin 640 360", "quad 25 15 640 360", "copy 0 0 640 360", "metadata", "end"}));
    EXPECT_EQ(g_native.copied_centre, 0u);

    const std::vector<uint32_t> pic(size_t(32) * 240, 0xFF204060u);
    g_native.calls.clear();
    gl_renderer_present(pic.data(), 32, 240, 0, 1, 0);
    ASSERT_EQ(g_native.calls.size(), 5u);
    EXPECT_EQ(g_native.calls[2], "copy 80 0 480 360");
    EXPECT_EQ(g_native.copied_centre, 0x204060u);

    g_native.calls.clear();
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_TRUE(g_native.calls.empty()) << "a held picture was copied when it was presented";

    gl_renderer_set_stereo_source_for_test(&kStereoSource);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(last_record().path, 5);
    EXPECT_TRUE(g_native.calls.empty()) << "a stereo pair is not the native surface's picture";
}

}  // namespace
