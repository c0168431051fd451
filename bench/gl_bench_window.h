// A hidden window with an OpenGL 3.3 core context from Mesa's llvmpipe through SDL's offscreen (EGL) driver, made
// once per benchmark program (the first call's size holds).
#pragma once

#include <SDL.h>

#include <cstdlib>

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
