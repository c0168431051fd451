// The window and its GL context (gl_context.cpp): the only state of the back end that needs SDL.
#pragma once

#include <SDL.h>

#include <atomic>

namespace glr {

// ---- gl_context.cpp: the window and the context -------------------------------------------------------------
extern SDL_Window* s_win;
extern std::atomic<SDL_GLContext> s_ctx;

}  // namespace glr
