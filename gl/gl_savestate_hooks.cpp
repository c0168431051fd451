#include "gl/gl_savestate_hooks.h"

// Constant-initialised, so the member is null before the savestate room is installed.
GlSavestateHooks g_gl_savestate_hooks = {};
