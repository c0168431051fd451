// The window and its GL context (gl_context.cpp): the only state of the back end that needs SDL.
#pragma once

#include <SDL.h>

#include <atomic>

namespace glr {

// ---- gl_context.cpp: the window and the context -------------------------------------------------------------
// The state gl_context.cpp keeps for the files of its facility: one record, reached through window_state().
struct WindowState {
    SDL_Window* win = nullptr;
    std::atomic<SDL_GLContext> ctx{nullptr};
};
namespace detail {
extern WindowState g_window_state;
}  // namespace detail
inline WindowState& window_state() { return detail::g_window_state; }

}  // namespace glr
