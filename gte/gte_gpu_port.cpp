#include "gte/gte.h"

extern "C" {
// Constant-initialised, so every member is null until the machine's rooms are installed.
struct GteGpuPort g_gte_gpu_port = {};
}
