// Present shots: the picture as it is swapped, on-screen images included, written as PNG. A single shot takes the
// frame of the request; a burst (PSX_PRESENT_SHOT_BURST frames) takes that frame and the following ones while the
// window keeps its size, then writes them all. Every file goes through a temporary name and a rename, and the
// request is reported written only when every file of it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gl/fg/fg.h"
#include "gl/gl_context.h"
#include "gl/gl_functions.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "platform/env.h"

namespace glr {

namespace {

struct BurstFrame {
    std::vector<uint8_t> rgb;  // rows top first
    char kind;                 // 'g' generated, 'r' real
    uint64_t flips;
};

struct ShotState {
    bool switches_read = false;
    bool generated_only = false;
    int burst = 0;
    // The burst in progress (size 0 when none).
    std::vector<BurstFrame> frames;
    int w = 0, h = 0;
    char base[512] = {};
};
ShotState s_shot;

void read_switches() {
    if (s_shot.switches_read) return;
    s_shot.switches_read = true;
    s_shot.generated_only = platform_env_flag("PSX_PRESENT_SHOT_GENERATED");
    s_shot.burst = present_shot_burst_length(platform_env_string("PSX_PRESENT_SHOT_BURST"));
}

// Frame generation tells which presented frames it made and how many flips it has followed.
bool generated_now() { return gl_renderer_fg_presenting_generated() != 0; }

// The requests and the files are the presentation's; without it none is asked for and none is written.
bool shot_take(char* path, int size) {
    const auto take = g_gl_present_hooks.shot_take;
    return take && take(path, size) != 0;
}
void shot_done(int ok) {
    if (const auto done = g_gl_present_hooks.shot_done) done(ok);
}
bool write_png(const char* path, const uint8_t* rgb, int width, int height) {
    const auto write = g_gl_present_hooks.write_png_file;
    return write && write(path, rgb, width, height) != 0;
}

// The picture about to be swapped, as RGB rows top first; false when the buffer cannot be had.
bool read_picture(int W, int H, std::vector<uint8_t>* out) {
    const size_t row = size_t(W) * 3;
    std::vector<uint8_t> up;
    try {
        up.resize(row * size_t(H));
        out->resize(row * size_t(H));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // With the present thread the picture is in its slot, which framebuffer 0 stands for.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(context_state().pt_on.load() ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, up.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < H; ++y) std::memcpy(out->data() + size_t(y) * row, up.data() + size_t(H - 1 - y) * row, row);
    return true;
}

// Writes every held frame of the burst and reports the request; ok is false when a frame could not be held.
void burst_finish(bool ok) {
    for (size_t i = 0; i < s_shot.frames.size(); ++i) {
        const BurstFrame& f = s_shot.frames[i];
        char path[600];
        const int n = std::snprintf(path, sizeof path, "%s_%02d_%c_f%llu.png", s_shot.base, int(i), f.kind,
                                    static_cast<unsigned long long>(f.flips));
        if (n < 0 || size_t(n) >= sizeof path || !write_png(path, f.rgb.data(), s_shot.w, s_shot.h)) ok = false;
    }
    s_shot.frames.clear();
    s_shot.frames.shrink_to_fit();
    shot_done(ok ? 1 : 0);
}

bool burst_capture(int W, int H) {
    BurstFrame f;
    f.kind = generated_now() ? 'g' : 'r';
    f.flips = gl_renderer_fg_flip_count();
    if (!read_picture(W, H, &f.rgb)) return false;
    try {
        s_shot.frames.push_back(std::move(f));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

void present_shots_before_swap(int W, int H) {
    read_switches();
    if (W <= 0 || H <= 0) return;
    if (s_shot.burst > 0 && !s_shot.frames.empty()) {
        // A burst follows the same picture size; a new size ends it with what it holds.
        if (W != s_shot.w || H != s_shot.h) {
            burst_finish(true);
        } else {
            const bool held = burst_capture(W, H);
            if (!held || int(s_shot.frames.size()) >= s_shot.burst) burst_finish(held);
            return;
        }
    }
    if (s_shot.generated_only && s_shot.burst == 0 && !generated_now()) return;
    char path[512];
    if (!shot_take(path, sizeof path)) return;
    if (s_shot.burst > 0) {
        std::snprintf(s_shot.base, sizeof s_shot.base, "%s", path);
        s_shot.w = W, s_shot.h = H;
        const bool held = burst_capture(W, H);
        if (!held || int(s_shot.frames.size()) >= s_shot.burst) burst_finish(held);
        return;
    }
    std::vector<uint8_t> rgb;
    const bool ok = read_picture(W, H, &rgb) && write_png(path, rgb.data(), W, H);
    shot_done(ok ? 1 : 0);
}

void present_shots_forget() {
    if (!s_shot.frames.empty()) burst_finish(false);
}

}  // namespace glr

extern "C" {

int present_shot_burst_length(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text) return 0;
    return v < 0 ? 0 : (v > 240 ? 240 : int(v));
}

void gl_renderer_present_shot_rearm_for_test(void) {
    glr::present_shots_forget();
    glr::s_shot.switches_read = false;
}

}  // extern "C"
