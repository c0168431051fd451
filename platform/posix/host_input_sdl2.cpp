// SDL2 stands in for SDL3's nanosecond stamps and per-window relative mouse mode.
#include "platform/host_input.h"

namespace {
uint64_t (*s_clock)(void) = nullptr;
}

uint64_t platform_input_now_ns(void) {
    if (s_clock) return s_clock();
    const uint64_t ticks = SDL_GetTicks64();
    return ticks * 1000000ull;
}

// SDL2 stamps events in milliseconds since its start, the same origin as SDL_GetTicks64.
uint64_t platform_event_time_ns(const SDL_Event& event) { return uint64_t(event.common.timestamp) * 1000000ull; }

bool platform_window_relative_mouse(SDL_Window* window, bool on) {
    if (!on) {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        return true;
    }
    if (window == nullptr) return false;
    return SDL_SetRelativeMouseMode(SDL_TRUE) == 0;
}
