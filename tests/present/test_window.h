// A window with a software renderer handed to the presentation, and taken back again.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include "present/present.h"

// Opens a window with a software renderer, registers both with the presentation, and undoes this
// in reverse. A failed open leaves whatever it had created for close, which skips null handles.
struct TestWindow {
    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;

    ::testing::AssertionResult open(uint32_t flags, int w = 640, int h = 480) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return ::testing::AssertionFailure() << SDL_GetError();
        win = SDL_CreateWindow("present", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
        if (!win) return ::testing::AssertionFailure() << SDL_GetError();
        ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
        if (!ren) return ::testing::AssertionFailure() << SDL_GetError();
        present_set_window(win);
        present_set_sdl_renderer(ren);
        return ::testing::AssertionSuccess();
    }
    void close() {
        // The presentation gives up the renderer and its SDL resources while the renderer still
        // exists, since destroying a renderer also frees its textures.
        present_set_sdl_renderer(nullptr);
        present_release_sdl_resources();
        if (ren) SDL_DestroyRenderer(ren);
        present_set_window(nullptr);
        if (win) SDL_DestroyWindow(win);
        ren = nullptr, win = nullptr;
    }
};
