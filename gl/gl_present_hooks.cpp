#include "gl/gl_present_hooks.h"

// Constant-initialised, so every member is null before any room is installed.
GlPresentHooks g_gl_present_hooks = {};
