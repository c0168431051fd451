#include "hdtex/renderer_hooks.h"

// Constant-initialised, so every member is null before any room is installed.
HdtexRendererHooks g_hdtex_renderer_hooks = {};
