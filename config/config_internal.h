// Helpers shared by the configuration loaders: TOML value readers, the file parser, error throwing and the
// crash-safe file write.
#pragma once

#include <toml.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/game_config.h"
#include "config/config_common.h"

namespace KelvardinV4 {

// A TOML integer or float as a double; toml11's type error for any other type or a missing key.
double toml_number(const toml::value& table, const char* key);
namespace cfg {

[[noreturn]] inline void fail(const std::string& message) { throw std::runtime_error(message); }

// The path text used at the head of messages.
inline std::string path_text(const std::filesystem::path& p) { return p.string(); }

// Absolute by the host rule, else the platform's absolute form.
std::filesystem::path make_absolute(const std::filesystem::path& p);

// Parses a whole TOML file. Only a syntax error is turned into "TOML syntax error in {path}: {toml11}";
// a file that cannot be opened or is not a regular file throws a message naming the path.
toml::value parse_toml_file(const std::filesystem::path& path);
// The same over bytes already read from path (named in the messages).
toml::value parse_toml_text(const std::string& bytes, const std::filesystem::path& path);

// Presence test on a table value; toml11's type error when the value is not a table.
inline bool has(const toml::value& table, const char* key) { return table.contains(key); }
inline const toml::value& at(const toml::value& table, const char* key) { return toml::find(table, key); }

inline const std::string& str(const toml::value& v) { return v.as_string().str; }
inline int64_t integer(const toml::value& v) { return v.as_integer(); }
inline bool boolean(const toml::value& v) { return v.as_boolean(); }
inline int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline uint32_t low32u(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
// True when the value, taken as unsigned 64 bits, lies in lo..hi (so a negative value fails).
inline bool in_range_u(int64_t v, uint64_t lo, uint64_t hi) {
    const uint64_t u = static_cast<uint64_t>(v);
    return u >= lo && u <= hi;
}

// Optional readers: leave out untouched when the key is absent; type errors propagate.
inline void opt_str(const toml::value& t, const char* key, std::string& out) {
    if (has(t, key)) out = str(at(t, key));
}
inline void opt_bool(const toml::value& t, const char* key, bool& out) {
    if (has(t, key)) out = boolean(at(t, key));
}
inline void opt_i32(const toml::value& t, const char* key, int32_t& out) {
    if (has(t, key)) out = low32(integer(at(t, key)));
}
inline void opt_hex(const toml::value& t, const char* key, const std::string& label, uint32_t& out) {
    if (has(t, key)) out = parse_hex(str(at(t, key)), label);
}

// An array of hex strings, each converted with the list's label, in file order.
std::vector<uint32_t> hex_list(const toml::value& array, const std::string& label);
// Replaces out by the list when the key is present.
void opt_hex_list(const toml::value& t, const char* key, const std::string& label, std::vector<uint32_t>& out);
std::vector<std::string> string_list(const toml::value& array);

// settings.toml keys of the five controller ports.
inline constexpr const char* kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
inline constexpr const char* kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
inline constexpr const char* kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
inline constexpr const char* kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

// Each byte through tolower in the "C" locale.
std::string lower_ascii(std::string s);

// MIPS instruction fields.
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t shamt_of(uint32_t w) { return (w >> 6) & 31u; }
inline uint32_t funct_of(uint32_t w) { return w & 63u; }
inline int32_t simm_of(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// Writes the bytes to a temporary file beside path, flushes it to disk and renames it over path. On failure
// nothing at path changes, the temporary file is removed and *error (when given) says why.
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

// Settings, game and state files are read only as regular files of at most this size (the largest real one is
// a few hundred KiB): a FIFO must not hold start-up, nor a huge file keep the parser busy for minutes.
inline constexpr size_t kConfigFileMaxBytes = size_t(16) << 20;
// Reads a whole file as bytes under that cap; false when it cannot be opened, is no regular file, is too large
// or cannot be read.
bool read_file_bytes(const std::filesystem::path& path, std::string& out);
// The same; empty on success, else why ("is a FIFO, not a regular file", "is ... bytes long, more than ...").
std::string read_file_problem(const std::filesystem::path& path, std::string& out);

// The blocks of game.toml read by the widescreen and draw-distance readers.
void read_widescreen_blocks(const toml::value& root, const std::string& path, GameConfig& cfg);
void read_draw_distance_block(const toml::value& root, const std::string& path, GameConfig& cfg);

// The preference blocks of game.toml.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

// The PS-X EXE header values the game loader falls back on; false when the file is not a usable executable.
struct ExeHeaderValues {
    uint32_t initial_pc = 0;
    uint32_t load_address = 0;
    uint32_t payload_size = 0;
    uint32_t stack_base = 0;
};
bool read_exe_header(const std::filesystem::path& path, ExeHeaderValues& out);

}  // namespace cfg
}  // namespace KelvardinV4
