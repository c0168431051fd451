// The debug toggle keys: this build has no debug tools behind them, so every key answers that they are absent.
#include "shell/debug_keys.h"

#include <cstdio>

extern "C" int psx_debug_toggle_key(int, char* state, int size) {
    if (state && size > 0) std::snprintf(state, size_t(size), "%s", "unavailable (debug tools not built)");
    return 0;
}
