// Value readers shared by every configuration loader: the hex converter, project-root search, output stem,
// TOML file parsing and the crash-safe file write.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "config/config_common.h"
#include "config/config_internal.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/host_paths.h"

namespace KelvardinV4 {

uint32_t parse_hex(const std::string& text, const std::string& label) {
    // strtoul with base 16: leading blanks, an optional sign, an optional 0x prefix, then hex digits up to
    // the first other character. The magnitude must fit in 32 bits; a minus negates modulo 2^32.
    const char* reason = nullptr;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    auto hex_digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex_digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    bool overflow = false;
    for (; i < n && hex_digit(text[i]) >= 0; ++i, ++digits) {
        value = value * 16 + static_cast<uint64_t>(hex_digit(text[i]));
        if (value > 0xFFFFFFFFull) overflow = true;
        if (overflow) value = 0x100000000ull;  // keep it saturated while the digits run out
    }
    if (digits == 0)
        reason = "stoul: no hexadecimal digits";
    else if (overflow)
        reason = "stoul: value does not fit in 32 bits";
    if (reason) cfg::fail(fmt::format("config field '{}': expected hex string, got '{}' ({})", label, text, reason));
    uint32_t v = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

std::string derive_out_stem(const std::string& name) {
    if (name.size() >= 4) {
        std::string tail = cfg::lower_ascii(name.substr(name.size() - 4));
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

std::filesystem::path find_project_root(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    const fs::path dir = cfg::make_absolute(file).parent_path();
    std::error_code ec;
    if (fs::exists(dir / "licenses" / "kelvardin-LICENSE", ec)) return dir;
    fs::path cur = dir;
    for (int level = 0; level < 8; ++level) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
            std::error_code mec;
            if (fs::exists(cur / marker, mec)) return cur;
        }
        fs::path parent = cur.parent_path();
        if (parent.empty() || parent == cur) break;
        cur = parent;
    }
    return dir;
}

size_t utf8_invalid_offset(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
        } else {
            return i;
        }
        if (n - i < len) return i;
        if (p[i + 1] < lo || p[i + 1] > hi) return i;
        for (size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return i;
        i += len;
    }
    return std::string_view::npos;
}

size_t toml_nesting_depth(std::string_view text) {
    const size_t n = text.size();
    // parts counts the dots of the dotted key (or header) being read: each part is one more table level
    // to the parser, which builds them by recursion too. A value ends the key at '=', a line or a
    // separator; a dot in a number only adds one level, which is harmless.
    size_t depth = 0, deepest = 0, parts = 0, i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '.') {
            deepest = std::max(deepest, depth + ++parts);
            ++i;
            continue;
        }
        if (c == '=' || c == ',' || c == '\n' || c == '[' || c == '{' || c == ']' || c == '}') parts = 0;
        if (c == '#') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const bool basic = c == '"';
            const std::string_view fence = basic ? "\"\"\"" : "'''";
            if (text.substr(i, 3) == fence) {
                for (i += 3; i < n; ++i) {
                    if (basic && text[i] == '\\') {
                        ++i;
                    } else if (text.substr(i, 3) == fence) {
                        i += 3;
                        break;
                    }
                }
            } else {
                // A one-line string ends at its quote or, unterminated, at the end of its line.
                for (++i; i < n && text[i] != c && text[i] != '\n'; ++i)
                    if (basic && text[i] == '\\' && i + 1 < n && text[i + 1] != '\n') ++i;
                if (i < n && text[i] == c) ++i;
            }
        } else {
            if (c == '[' || c == '{') {
                deepest = std::max(deepest, ++depth);
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            ++i;
        }
    }
    return deepest;
}

namespace cfg {

std::filesystem::path make_absolute(const std::filesystem::path& p) {
    if (host_path_is_absolute(p)) return p;
    return std::filesystem::absolute(p);
}

bool read_file_bytes(const std::filesystem::path& path, std::string& out) {
    return read_file_problem(path, out).empty();
}

std::string read_file_problem(const std::filesystem::path& path, std::string& out) {
    FileReadError error;
    if (platform_read_regular_file(path, kConfigFileMaxBytes, out, &error)) return {};
    return platform_file_read_problem(error);
}

toml::value parse_toml_file(const std::filesystem::path& path) {
    std::string bytes;
    // A folder, a FIFO or a device is refused before anything reads it (a FIFO would hold start-up), and so is
    // a file above the cap (the parser would take minutes over it).
    if (const std::string problem = read_file_problem(path, bytes); !problem.empty())
        fail(fmt::format("{}: {}", path_text(path), problem));
    return parse_toml_text(bytes, path);
}

toml::value parse_toml_text(const std::string& bytes, const std::filesystem::path& path) {
    // TOML text is UTF-8, and the parser reads past its buffer on a sequence cut short inside a string.
    if (const size_t bad = utf8_invalid_offset(bytes); bad != std::string_view::npos)
        fail(fmt::format("TOML syntax error in {}: the text is not UTF-8 (byte offset {})", path_text(path), bad));
    if (toml_nesting_depth(bytes) > kTomlNestingMax)
        fail(fmt::format("TOML syntax error in {}: values nested deeper than {} levels", path_text(path),
                         kTomlNestingMax));
    std::istringstream in(bytes);
    try {
        return toml::parse(in, path_text(path));
    } catch (const toml::syntax_error& e) {
        fail(fmt::format("TOML syntax error in {}: {}", path_text(path), e.what()));
    }
}

std::vector<uint32_t> hex_list(const toml::value& array, const std::string& label) {
    std::vector<uint32_t> out;
    for (const toml::value& e : array.as_array()) out.push_back(parse_hex(str(e), label));
    return out;
}

void opt_hex_list(const toml::value& t, const char* key, const std::string& label, std::vector<uint32_t>& out) {
    if (has(t, key)) out = hex_list(at(t, key), label);
}

std::vector<std::string> string_list(const toml::value& array) {
    std::vector<std::string> out;
    for (const toml::value& e : array.as_array()) out.push_back(str(e));
    return out;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
    return platform_write_file_atomic(path, bytes.data(), bytes.size(), error);
}

}  // namespace cfg
}  // namespace KelvardinV4
