// A hidden SDL window with an OpenGL 3.3 core context from Mesa's software driver, made through SDL's offscreen
// (EGL) video driver so no display server is needed; and the back-end set-up the GL tests share.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"

extern "C" {
void gl_renderer_set_proc_hidden_for_test(const char* name);
void gl_renderer_set_alloc_fail_above_for_test(int scale);
}

namespace gltest {

inline SDL_Window* make_window(int width = 320, int height = 240) {
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);  // the GL-capable headless driver
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    return SDL_CreateWindow("gl test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

// Starts the GPU front end on the OpenGL back end at `scale`; answers false when the context cannot start.
// Starts the GPU front end on the OpenGL back end at `scale` on the given window.
inline bool start_gl_on(SDL_Window* w, int scale) {
    GL_BACKEND.set_scale(scale);
    if (!w || !gl_renderer_init_context(w)) return false;
    gpu_reset_state(1);
    gr_install_backend_for_test(&GL_BACKEND, 1);
    gr_init(gpu_get_vram());
    gr_set_draw_area(0, 0, 1023, 511);
    return true;
}

inline bool start_gl(int scale, SDL_Window** window_out = nullptr) {
    SDL_Window* w = make_window();
    if (!w) return false;
    if (window_out) *window_out = w;
    return start_gl_on(w, scale);
}

// Stops the OpenGL back end and closes `window` (when there is one), first putting the present's aspect, forced
// output aspect and fill settings back to their defaults.
inline void stop_present(SDL_Window*& window) {
    unsetenv("PS1_ZORVANE_OUTPUT_ASPECT");
    unsetenv("PS1_ZORVANE_FILL_SCREEN");
    gl_renderer_set_display_aspect(4, 3);
    gr_install_backend_for_test(nullptr, 0);
    gl_renderer_shutdown();
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
}

inline uint16_t* vram() { return gpu_get_vram(); }

// A small seeded generator (xorshift): the random scenes are the same on every run.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int in(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }  // inclusive
    bool chance(int percent) { return int(next() % 100) < percent; }
};

// The current framebuffer's w x h pixels, rows top first, as 0x00RRGGBB. The offscreen driver's surface keeps
// what was drawn across the swap, so after a present the back buffer still holds the presented picture.
inline std::vector<uint32_t> read_window(int w, int h) {
    std::vector<uint32_t> up(size_t(w) * h), out(size_t(w) * h);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, up.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = up[size_t(h - 1 - y) * w + x] & 0xFFFFFFu;
    return out;
}

// Whether a report's members are valid JSON once wrapped in braces (Python's parser is the judge).
inline bool json_members_parse(const std::string& fragment) {
    const std::string cmd = std::string(ZP_PYTHON) + " -c \"import json,sys; json.loads('{'+sys.stdin.read()+'}')\"";
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) return false;
    std::fwrite(fragment.data(), 1, fragment.size(), p);
    return pclose(p) == 0;
}

}  // namespace gltest
