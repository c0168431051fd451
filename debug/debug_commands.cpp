// The command table: rows searched in order, exact and case-sensitive; the first match wins.
#include <cstring>

#include "debug/debug_protocol.h"

namespace {
constexpr DebugCommand s_commands[] = {
    {nullptr, nullptr},
};
}  // namespace

DebugCommandHandler debug_command_find(const char* name) {
    for (const DebugCommand* row = s_commands; row->name; ++row)
        if (std::strcmp(row->name, name) == 0) return row->handler;
    return nullptr;
}
