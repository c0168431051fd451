#include "gpu/gpu_hooks.h"

// Constant-initialised, so every member is null before any room is installed.
GpuRendererHooks g_gpu_renderer_hooks = {};
GpuHdtexHooks g_gpu_hdtex_hooks = {};
