// game_options.toml reader and the persistence store of game options: guest-RAM values that the game keeps
// only in memory, saved to "<game id>.options" at exit and read back at the next start.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config_common.h"
#include "config/config_internal.h"
#include "config/game_options.h"
#include "platform/file_read.h"
#include "platform/text.h"

namespace KelvardinV4 {

// Reads option descriptions from TOML and, separately, keeps a fixed table of up to 32 options
// whose guest values carry over from run to run. game_options_configure fills the table and loads
// the saved text file, psx_game_option_store hands out the loaded values, and
// game_options_save_now reads guest memory and rewrites the file. They work on shared file-scope
// variables, so restoring has no effect before configuring, and saving also needs a guest reader
// to be set.
GameOptions::~GameOptions() = default;

// result is local, so a throw partway leaves the caller with nothing partial. An empty path and a
// file without an "option" key also give an empty list.
GameOptions load_game_options(const std::filesystem::path& path) {
    using namespace cfg;
    GameOptions result;
    if (path.empty()) return result;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return result;
    const toml::value root = parse_toml_file(path);
    if (!has(root, "option")) return result;
    for (const toml::value& e : at(root, "option").as_array()) {
        GameOption o;
        o.name = str(at(e, "name"));
        o.addr = parse_hex(str(at(e, "addr")), fmt::format("game_options [[option]] '{}' addr", o.name));
        const int64_t size = integer(at(e, "size"));
        if (size != 1 && size != 2)
            fail(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = static_cast<int32_t>(size);
        if (has(e, "init_store_pc"))
            o.init_store_pc =
                parse_hex(str(at(e, "init_store_pc")), fmt::format("game_options '{}' init_store_pc", o.name));
        // A max alone implies a min of 0, so max = 3 gives 0 to 3, and max = -1 fails the check
        // below. A min without a max is ignored.
        if (has(e, "max")) {
            o.max = integer(at(e, "max"));
            o.min = has(e, "min") ? integer(at(e, "min")) : 0;
            if (o.max < o.min) fail(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
            o.has_range = true;
        }
        result.options.push_back(std::move(o));
    }
    return result;
}

}  // namespace KelvardinV4

namespace {

constexpr int kMaxOptions = 32;
constexpr int kFormatVersion = 1;

int g_count = 0;
char g_path[1024] = {};
// This and the other kMaxOptions arrays are parallel: index i is the same option in all of them,
// and entries from g_count upwards are stale or unused.
uint32_t g_addr[kMaxOptions] = {};
uint8_t g_size[kMaxOptions] = {};
char g_name[kMaxOptions][32] = {};
int32_t g_vmin[kMaxOptions] = {};
int32_t g_vmax[kMaxOptions] = {};
bool g_loaded_valid[kMaxOptions] = {};
int32_t g_loaded[kMaxOptions] = {};
// True only after at least one saved value was accepted; a file that yields none leaves it false.
bool g_have_file = false;
bool g_dbg_fopen = false;
int g_dbg_matched = 0;
int g_dbg_rejected = 0;
bool g_dbg_ver_bad = false;
uint32_t (*g_guest_reader)(uint32_t) = nullptr;

// A C integer literal with automatic base, as a signed 32-bit value; out-of-range values saturate.
int32_t parse_value(const char* text) {
    errno = 0;
    // Base 0 reads 0x10 as 16 and 010 as 8, and text without digits as 0. Parsing stops at the
    // first character that does not fit, so the carriage return of a CRLF line does not change the
    // value.
    const long long v = std::strtoll(text, nullptr, 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Builds the value from byte reads, low byte first: 0x34 at the address and 0x12 after it give
// 0x1234. g_guest_reader must not be null here; both callers check it first.
uint32_t current_value(int i) {
    uint32_t v = g_guest_reader(g_addr[i]) & 0xFFu;
    if (g_size[i] == 2) v |= (g_guest_reader(g_addr[i] + 1) & 0xFFu) << 8;
    return v;
}

// The options file is a few lines: it is read only as a regular file of at most this size, opened without
// blocking (a FIFO in the writable-state folder must not hold start-up or the exit).
constexpr size_t kOptionsFileMaxBytes = size_t(1) << 20;
// The file was there but is no regular file or too large: its values are not used, and it is not replaced.
bool g_file_refused = false;

// Calls line(name, value text) for each "name=value" line of the file's text.
template <typename Line>
void for_each_setting(const std::string& text, Line line) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(at, end - at);
        at = end + 1;
        if (raw.empty() || raw[0] == '\r' || raw[0] == '#') continue;
        const size_t eq = raw.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first '=' and nothing is trimmed, so "a =1" has a name that ends in
        // a space. The value pointer lies inside raw and is valid only during this call.
        if (!line(raw.substr(0, eq), raw.c_str() + eq + 1)) return;
    }
}

// True when the options file on disk declares a format newer than this build writes.
bool file_declares_newer_format(const char* path) {
    std::string text;
    if (!platform_read_regular_file(path, kOptionsFileMaxBytes, text)) return false;
    bool newer = false;
    for_each_setting(text, [&](const std::string& name, const char* value) {
        newer = name == "format_version" && parse_value(value) > kFormatVersion;
        // Stopping at the first newer version matters, because the assignment above would let a
        // later line set newer back to false.
        return !newer;
    });
    return newer;
}

}  // namespace

extern "C" void game_options_set_guest_reader(uint32_t (*reader)(uint32_t address)) { g_guest_reader = reader; }

extern "C" void game_options_configure(const char* options_file, const uint32_t* addresses, const uint8_t* widths,
                                       const char* const* names, const int32_t* minimums, const int32_t* maximums,
                                       int count) {
    // Cleared first, so that refused arguments or a refused path leave a store that neither
    // restores nor saves.
    g_count = 0;
    if (options_file == nullptr || addresses == nullptr || widths == nullptr || count <= 0) return;
    const size_t len = std::strlen(options_file);
    if (len >= sizeof g_path) {
        // A shortened path would name some other file; persistence stays off instead.
        std::fprintf(stderr,
                     "kelvardin: game options file path is %zu bytes long (at most %zu fit); game options will not be "
                     "saved\n",
                     len, sizeof g_path - 1);
        g_path[0] = '\0';
        return;
    }
    std::memcpy(g_path, options_file, len + 1);
    const int n = count < kMaxOptions ? count : kMaxOptions;
    for (int i = 0; i < n; ++i) {
        g_addr[i] = addresses[i];
        g_size[i] = widths[i] == 2 ? 2 : 1;
        const char* name = names && names[i] ? names[i] : "f";
        // Cuts the name to 31 characters. Saving writes the cut name too, so a long name still
        // matches on the next run.
        std::snprintf(g_name[i], sizeof g_name[i], "%s", name);
        g_vmin[i] = minimums ? minimums[i] : INT32_MIN;
        g_vmax[i] = maximums ? maximums[i] : INT32_MAX;
        g_loaded_valid[i] = false;
        g_loaded[i] = 0;
    }
    g_count = n;
    g_have_file = false;
    g_dbg_fopen = false;
    g_dbg_matched = 0;
    g_dbg_rejected = 0;
    g_dbg_ver_bad = false;

    g_file_refused = false;
    std::string text;
    FileReadError error;
    if (!platform_read_regular_file(g_path, kOptionsFileMaxBytes, text, &error)) {
        // A missing file is the ordinary first run and stays silent. Other failures set the flag
        // that keeps the exit handler from replacing the file.
        if (error.fault != FileReadFault::cannot_open || error.os_error != ENOENT) {
            g_file_refused = true;
            std::fprintf(stderr, "kelvardin: game options file %s %s; its values are not used or saved\n", g_path,
                         platform_file_read_problem(error).c_str());
        }
        return;
    }
    g_dbg_fopen = true;
    int accepted = 0;
    for_each_setting(text, [&](const std::string& name, const char* text_value) {
        const int32_t value = parse_value(text_value);
        if (name == "format_version") {
            if (value > kFormatVersion) {
                g_dbg_ver_bad = true;
                return false;
            }
            return true;
        }
        for (int i = 0; i < g_count; ++i) {
            if (name != g_name[i]) continue;
            // An out-of-range value is dropped, not clamped, and an earlier accepted line of the
            // same name stays in force.
            if (value < g_vmin[i] || value > g_vmax[i]) {
                ++g_dbg_rejected;
            } else {
                g_loaded[i] = value;
                g_loaded_valid[i] = true;
                ++accepted;
            }
            break;
        }
        return true;
    });
    // Returning before g_have_file is set matters: values on lines above the version line may
    // already be in g_loaded, and this keeps them from being restored.
    if (g_dbg_ver_bad) return;
    g_dbg_matched = accepted;
    g_have_file = accepted > 0;
}

extern "C" uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
    if (!g_have_file) return value;
    for (int i = 0; i < g_count; ++i) {
        // Compares physical addresses, so 0x80012345 and 0xA0012345 are the same option. The first
        // match decides, even when it has no loaded value.
        if ((g_addr[i] & 0x1FFFFFFFu) != (addr & 0x1FFFFFFFu)) continue;
        return g_loaded_valid[i] ? static_cast<uint32_t>(g_loaded[i]) : value;
    }
    return value;
}

extern "C" void game_options_save_now(void) {
    if (g_count <= 0 || g_guest_reader == nullptr) return;
    // A file written by a newer build keeps its values; this build cannot say what they mean.
    if (g_dbg_ver_bad || g_file_refused || file_declares_newer_format(g_path)) return;
    uint32_t values[kMaxOptions];
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
        values[i] = current_value(i);
        any = any || values[i] != 0;
    }
    // With nothing loaded and only zeros in guest memory, no file is created. Once values were
    // loaded, zeros are written too, so an option set back to 0 is remembered.
    if (!any && !g_have_file) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += fmt::format("format_version={}\n", kFormatVersion);
    for (int i = 0; i < g_count; ++i) text += fmt::format("{}={}\n", g_name[i], values[i]);
    (void)KelvardinV4::cfg::write_file_atomic(g_path, text);
}

extern "C" int game_options_debug_json(char* buf, int cap) {
    std::string path = g_path;
    for (char& c : path)
        if (c == '\\') c = '/';
    std::string out = fmt::format(R"({{"count":{},"have_file":{},"fopen":{},"matched":{},"rejected":{},)"
                                  R"("version_rejected":{},"format_version":{},"path":)",
                                  g_count, g_have_file ? 1 : 0, g_dbg_fopen ? 1 : 0, g_dbg_matched, g_dbg_rejected,
                                  g_dbg_ver_bad ? 1 : 0, kFormatVersion);
    out += json_quoted(path);
    out += ",\"fields\":[";
    const size_t budget = cap > 0 ? static_cast<size_t>(cap) : 0;
    for (int i = 0; i < g_count && out.size() < budget; ++i) {
        if (i) out += ',';
        out += "{\"name\":";
        out += json_quoted(g_name[i]);
        out += fmt::format(R"(,"addr":"0x{:08X}","size":{},"min":{},"max":{},"loaded":{},"valid":{},"cur":{}}})",
                           g_addr[i], static_cast<int>(g_size[i]), g_vmin[i], g_vmax[i],
                           static_cast<uint32_t>(g_loaded[i]), g_loaded_valid[i] ? 1 : 0,
                           g_guest_reader ? current_value(i) : 0u);
    }
    out += "]}";
    if (buf && budget > 0) {
        // One byte is kept for the terminator: with a cap of 100, a report of 250 characters
        // copies 99, and so does one of exactly 100.
        const size_t n = out.size() < budget ? out.size() : budget - 1;
        std::memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int>(out.size());
}
