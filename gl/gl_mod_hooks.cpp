#include "gl/gl_mod_hooks.h"

// Constant-initialised, so every member is null before the mod runtime is installed.
GlModHooks g_gl_mod_hooks = {};
