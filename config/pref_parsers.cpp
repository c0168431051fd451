// Preference value parsers shared by game.toml and settings.toml: internal-resolution names and line counts,
// TOML numbers, aspect ratios; and the pad-mode names.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "config/config_internal.h"
#include "config/pref_parsers.h"

namespace KelvardinV4 {

// Turns preference text and TOML values into the numbers the configuration records hold.
// psx_ir_parse tries the names in this table before it reads plain digits, and the aspect-ratio
// parser relies on whole_int for its two halves. Bad text is mostly reported through the result,
// as false, 0 or the caller's fallback, and output pointers are written only on success. The
// exceptions are pad_mode_from_string, which calls cfg::fail for "hybrid", and toml_number, which
// lets toml11's errors through.
const PsxIrPreset k_psx_ir_presets[8] = {
    {"native", "Native", 1}, {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},      {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

namespace {

bool equal_ignore_ascii_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    // True only when both strings ended together, so "4" does not match "4k".
    return *a == *b;
}

// The standard string-to-int conversion in base 10, which must consume the whole text.
bool whole_int(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    // Rejects trailing text, and also a zero byte inside the string, where strtoll stops early.
    if (static_cast<size_t>(end - begin) != text.size()) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool psx_ir_parse(const char* text, int32_t* out) {
    if (text == nullptr || *text == '\0') return false;
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (equal_ignore_ascii_case(text, p.key)) {
            *out = p.value;
            return true;
        }
    }
    int32_t value = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + (*c - '0');
        // Checked inside the loop, so value never exceeds 86409 and a long digit string cannot
        // overflow it.
        if (value > 8640) return false;
    }
    // A plain 1 is refused; the result 1 can only come from the name "native".
    if (c == text || *c != '\0' || value < 2) return false;
    *out = value;
    return true;
}

double toml_number(const toml::value& table, const char* key) {
    const toml::value& v = toml::find(table, key);
    // as_floating throws on a TOML integer, so this branch lets a setting be written as 1 as well
    // as 1.0.
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

bool parse_aspect_ratio(const std::string& text, int32_t* w, int32_t* h) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    int32_t W = 0, H = 0;
    if (!whole_int(text.substr(0, colon), &W) || !whole_int(text.substr(colon + 1), &H)) return false;
    if (W < 1 || W > 99 || H < 1 || H > 99) return false;
    // Keeps the ratio between 4:3 and 32:9 without dividing: 16:9 passes with 48 >= 36 and 288 >=
    // 144, while 5:4 fails with 15 < 16.
    if (3 * W < 4 * H || 32 * H < 9 * W) return false;
    *w = W;
    *h = H;
    return true;
}

int pad_mode_from_string(const std::string& text, int fallback) {
    const std::string t = cfg::lower_ascii(text);
    if (t == "digital") return 2;
    if (t == "analog") return 1;
    if (t == "hybrid")
        cfg::fail("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                  "game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

int pad_mode_from_settings_string(const std::string& text, int fallback) {
    const std::string t = cfg::lower_ascii(text);
    if (t == "digital") return 2;
    // Unlike in pad_mode_from_string, "hybrid" is accepted here and becomes analog.
    if (t == "analog" || t == "hybrid") return 1;
    return fallback;
}

const char* pad_mode_to_string(int mode) { return mode == 2 ? "digital" : "analog"; }

int32_t psx_ss_parse_milli(const char* text) {
    if (!text || *text < '0' || *text > '9') return 0;
    const char* c = text;
    int32_t integer = 0;
    while (*c >= '0' && *c <= '9') {
        integer = integer * 10 + (*c++ - '0');
        if (integer > 100) return 0;
    }
    int32_t fraction = 0, digits = 0;
    if (*c == '.') {
        ++c;
        while (*c >= '0' && *c <= '9') {
            // Digits after the third are read but dropped, so 1.2345 counts as 1.234.
            if (digits < 3) fraction = fraction * 10 + (*c - '0'), ++digits;
            ++c;
        }
    }
    while (digits < 3) fraction *= 10, ++digits;
    if (*c == 'x' || *c == 'X') ++c;
    if (*c) return 0;
    const int32_t milli = integer * 1000 + fraction;
    // "1.5x" gives 1 * 1000 + 500 = 1500, while "4.001" gives 4001 and is refused. 0 lies outside
    // the accepted range, so it can signal failure.
    return milli >= 1000 && milli <= 4000 ? milli : 0;
}

}  // namespace KelvardinV4
