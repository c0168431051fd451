/*
 * Holds the hook tables, constant-initialised so that their pointers are null before any start-up
 * code runs, and the empty profile text.
 */
#include "diag/debug_hooks.h"

#include <cstring>

constinit DebugHooks g_debug_hooks{};
constinit DebugServerHooks g_debug_server_hooks{};
extern "C" {
uint8_t g_debug_dispatch_watch_armed = 0;
}

int debug_hooks_ce_profile_empty_json(char* buffer, int size) {
    static const char kEmpty[] =
        "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
        "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
    int n = int(sizeof kEmpty - 1);
    if (buffer && size > 0) {
        int copy = n < size - 1 ? n : size - 1;
        std::memcpy(buffer, kEmpty, size_t(copy));
        buffer[copy] = '\0';
    }
    // The full length, even when the copy was cut or skipped.
    return n;
}
