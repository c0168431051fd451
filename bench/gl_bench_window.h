// A hidden window with an OpenGL 3.3 core context from Mesa's llvmpipe through SDL's offscreen (EGL) driver, made
// once per benchmark program (the first call's size holds).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

inline SDL_Window* gl_bench_window(int width = 320, int height = 240) {
    static SDL_Window* w = [width, height] {
        setenv("SDL_VIDEO_DRIVER", "offscreen", 1);  // the GL-capable headless driver
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        return SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    }();
    return w;
}

// Installs the OpenGL back-end over fresh GPU state and fills VRAM's top-left 640 x 480 with noise, each word
// masked by `mask`: the display area the present benchmarks show.
inline void gl_bench_install_noise(uint16_t mask) {
    gpu_reset_state(1);
    gr_install_backend_for_test(&GL_BACKEND, 1);
    gr_init(gpu_get_vram());
    gr_set_draw_area(0, 0, 1023, 511);
    std::vector<uint16_t> words(size_t(640) * 480);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 2654435761u >> 17) & mask;
    gr_vram_transfer_in(0, 0, 640, 480, words.data());
}
