// Host input notions that SDL3 has and SDL2 lacks: nanosecond time stamps (now and of an event) and relative
// mouse mode for one window.
#pragma once

#include <SDL.h>

#include <cstdint>

// Nanoseconds on the input clock; event stamps are on the same clock.
uint64_t platform_input_now_ns(void);
uint64_t platform_event_time_ns(const SDL_Event& event);

// Relative mouse mode for the window (SDL2 has one process-wide mode; it is tied to the window here).
// Turning it off always succeeds; turning it on fails without a window.
bool platform_window_relative_mouse(SDL_Window* window, bool on);
