// What every configuration file shares: the project root below which relative paths are taken, the hex
// field converter, the checks every TOML text passes before parsing, and the output stem of a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace KelvardinV4 {

// The folder that relative paths of a configuration file are taken below.
std::filesystem::path find_project_root(const std::filesystem::path& file);
// The one converter of hex-string fields; label names the field in the error message.
uint32_t parse_hex(const std::string& text, const std::string& label);
// The byte offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and values past U+10FFFF count as ill-formed), or npos when the whole text is UTF-8. Every TOML
// text is checked with it before parsing.
size_t utf8_invalid_offset(std::string_view text);
// The deepest nesting of arrays and inline tables ('[' and '{' outside strings and comments; table headers
// count too), where each further part of a dotted key or header counts as one more level. The parser recurses once per
// level, so every TOML text is refused past kTomlNestingMax before parsing.
size_t toml_nesting_depth(std::string_view text);
inline constexpr size_t kTomlNestingMax = 128;
// The file name without a ".bin" or ".exe" ending (any case).
std::string derive_out_stem(const std::string& file_name);

}  // namespace KelvardinV4
