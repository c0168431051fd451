// Helpers shared by the name-keyed pack's sources.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace named_texture {

// A whole field as an unsigned number in base 10 or 16: digits only (no sign, no prefix, no spaces), leading
// zeros allowed, and a value that does not fit T refused.
template <typename T>
bool number(const std::string& text, T& out, int base) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        if (v > (std::numeric_limits<T>::max() - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    out = T(v);
    return true;
}

}  // namespace named_texture
