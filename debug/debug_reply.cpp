// The reply being collected and the request parsing every command uses.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "debug/debug_protocol.h"

namespace {
std::string s_reply;
bool s_in_command = false;
}  // namespace

void debug_server_run_command_line(const char* line) {
    s_reply.clear();
    if (!line || !*line) return;
    s_in_command = true;
    debug_server_send_line("{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}");
    s_in_command = false;
}

const char* debug_server_reply_data(size_t* size) {
    if (size) *size = s_reply.size();
    return s_reply.data();
}

extern "C" {

void debug_server_send_line(const char* text) {
    if (!s_in_command || !text) return;
    s_reply += text;
    s_reply += '\n';
}

void debug_server_send_fmt(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n >= 0) debug_server_send_line(buf);
}

const char* json_get_str(const char*, const char*, char* out, size_t size) {
    if (out && size) *out = 0;
    return nullptr;
}

}  // extern "C"
