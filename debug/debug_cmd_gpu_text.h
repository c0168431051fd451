// What the GPU, geometry and picture commands share beside the common handler pieces: whole-entry appends to a
// text buffer, so that a cut list still closes.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "debug/debug_cmd_internal.h"

// Appends the formatted entry only when it fits whole with `keep` bytes left over for what closes the text;
// false (nothing appended) otherwise.
inline bool debug_text_add_whole(DebugText& text, size_t keep, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
inline bool debug_text_add_whole(DebugText& text, size_t keep, const char* format, ...) {
    if (!text.data || text.length + 1 >= text.capacity) return false;
    const size_t room = text.capacity - text.length;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text.data + text.length, room, format, ap);
    va_end(ap);
    if (n < 0 || size_t(n) + keep >= room) {
        text.data[text.length] = '\0';
        return false;
    }
    text.length += size_t(n);
    return true;
}
