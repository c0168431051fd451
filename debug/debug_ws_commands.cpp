// Widescreen commands of the debug server: each builds its whole reply line from the engine's diagnostics.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "debug/debug_server.h"
#include "gpu/widescreen.h"

std::string debug_cmd_ws_backdrop_ring(int id) {
    constexpr int kSize = 65536;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
    char head[64];
    if (!buf) {
        std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":false,\"error\":\"alloc failed\"}", id);
        return head;
    }
    const int pos = std::snprintf(buf.get(), kSize, "{\"id\":%d,\"ok\":true,", id);
    // The ring's members go into the rest of the buffer less room for the closing brace.
    const int n = psx_ws_backdrop_ring_json(buf.get() + pos, kSize - pos - 4);
    std::string reply(buf.get(), size_t(pos + n));
    reply += '}';
    return reply;
}
