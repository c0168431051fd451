// What the frame-generation tests share: the capture, layer and report queries, a drawn frame, and the
// fixtures that start a renderer with frame generation on (and with jobs forced on a frozen clock).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "gl/fg/fg.h"
#include "gl/fg/fg_internal.h"
#include "gl/gl_rth_ring.h"
#include "present/present.h"
#include "gl_fg_scene.h"
#include "gl_png.h"
#include "gl_test_util.h"

namespace fgtest {

using namespace fgscene;

inline FgCaptureInfo capture() {
    FgCaptureInfo c;
    gl_renderer_fg_capture_for_test(&c);
    return c;
}

inline FgLayerInfo layer(int i) {
    FgLayerInfo l{};
    gl_renderer_fg_layer_for_test(i, &l);
    return l;
}

inline std::string report() {
    std::vector<char> buf(8192);
    const int n = gl_renderer_frame_gen_json(buf.data(), buf.size());
    return n > 0 && size_t(n) < buf.size() ? std::string(buf.data(), size_t(n)) : std::string();
}

inline double number(const std::string& j, const std::string& name) {
    const size_t at = j.find("\"" + name + "\":");
    return at == std::string::npos ? -1e9 : std::atof(j.c_str() + at + name.size() + 3);
}

inline std::string text(const std::string& j, const std::string& name) {
    const size_t at = j.find("\"" + name + "\":\"");
    if (at == std::string::npos) return "?";
    const size_t from = at + name.size() + 4;
    return j.substr(from, j.find('"', from) - from);
}

inline bool parses(const std::string& fragment) { return gltest::json_members_parse(fragment); }

// A frame drawn into the buffer at (0, y): a background fill and a triangle.
inline void draw_frame(int y, int shift = 0) {
    area(0, y, 319, y + 239);
    fill(0, y, 320, 240, 0x0010);
    flat(40 + shift, y + 40, 120 + shift, y + 40, 40 + shift, y + 120, 0x7C00);
}

class GlFrameGen : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;
    void SetUp() override {
        unsetenv("PSX_FRAME_GEN_FORCE");
        ASSERT_TRUE(gltest::start_gl(1, &window));
        gl_renderer_fg_reset_for_test();
        gl_renderer_fg_clock_for_test(0);
        gl_renderer_fg_pressure_for_test(-1, -1);
        gl_renderer_frame_gen_configure(120.0, 59.94);
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
    }
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        gl_renderer_fg_clock_for_test(0);
        gl_renderer_fg_capture_cap_for_test(0);
        gl_renderer_fg_pressure_for_test(-1, -1);
        unsetenv("PSX_FRAME_GEN_FORCE");
        gr_install_backend_for_test(nullptr, 0);
        gl_renderer_shutdown();
        rt_set_clock(nullptr, nullptr);
        if (window) SDL_DestroyWindow(window);
    }
    // Both double buffers known: (0, 0) and (0, 256), shown last at (0, 256).
    void two_buffers() {
        present(0, 0, 320, 240);
        present(0, 256, 320, 240);
    }
};

// Forced jobs on a frozen clock, so that only the present's own tick runs.
class GlFrameGenForced : public GlFrameGen {
protected:
    const uint64_t t = 1000000000000ull;
    void SetUp() override {
        GlFrameGen::SetUp();
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        gl_renderer_set_frame_generation(1);
        gl_renderer_fg_clock_for_test(t);
    }
};

}  // namespace fgtest
