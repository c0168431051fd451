// The translation tables: TOML files in the project's "translations" folder, read in ascending byte order of
// their names, each holding string entries, glyph labels, VRAM patches and message separators. A file that
// cannot be used (unreadable, not UTF-8, a syntax error, an array element that is not a table) is skipped
// whole with one line naming it, so a reload always leaves consistent tables.
#include <toml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "config/config_common.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "xlate/text_xlate.h"
#include "xlate/text_xlate_internal.h"
#include "xlate/xlate_install.h"

namespace xlate {

namespace detail {
State g_state;
}  // namespace detail

namespace {

namespace fs = std::filesystem;

constexpr size_t kTableFileMax = size_t{8} << 20;

// The records of one file, kept apart until the whole file has been read.
struct FileRecords {
    struct Entry {
        std::vector<uint8_t> src;
        TableEntry entry;
        uint32_t ram_addr = 0;
    };
    std::vector<Entry> entries;
    std::vector<GlyphLabel> glyphs;
    std::vector<VramPatch> patches;
    std::vector<NulSep> seps;
};

// A key of a record table: absent, or present with another TOML type, gives nothing.
const std::string* string_key(const toml::table& t, const std::string& key) {
    const auto it = t.find(key);
    if (it == t.end() || !it->second.is_string()) return nullptr;
    return &it->second.as_string().str;
}

std::optional<uint32_t> int_key(const toml::table& t, const std::string& key) {
    const auto it = t.find(key);
    if (it == t.end() || !it->second.is_integer()) return std::nullopt;
    return uint32_t(uint64_t(it->second.as_integer()));
}

// A guest address: an integer, or a hex string as game.toml writes them ("0x80012340" or "80012340"). A string
// that is no address is told (the record and the file named) and the record refused: *refused is set.
std::optional<uint32_t> address_key(const toml::table& t, const std::string& key, const char* kind,
                                    const fs::path& path, bool* refused) {
    *refused = false;
    const auto it = t.find(key);
    if (it == t.end() || !it->second.is_string()) return int_key(t, key);
    const std::string& text = it->second.as_string().str;
    const size_t start = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 2 : 0;
    uint32_t value = 0;
    bool ok = text.size() > start && text.size() - start <= 8;
    for (size_t i = start; ok && i < text.size(); ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        ok = d >= 0;
        value = value << 4 | uint32_t(d & 15);
    }
    if (ok) return value;
    std::fprintf(stderr, "[xlate] refused a record of \"%s\" in %s: \"%s\" is not a hex address\n", kind,
                 path.string().c_str(), key.c_str());
    *refused = true;
    return std::nullopt;
}

// The translation for the language: its own key, else "en", else none.
std::string pick_text(const toml::table& t) {
    if (const std::string* s = string_key(t, state().lang)) return *s;
    if (const std::string* s = string_key(t, "en")) return *s;
    return {};
}

uint32_t term_kind(const toml::table& t) {
    const std::string* s = string_key(t, "term");
    if (!s) return kTermNul;
    if (*s == "ffff" || *s == "FFFF") return kTermFfff;
    if (*s == "none") return kTermNone;
    return kTermNul;
}

// The tables of one of the four arrays; an element that is not a table makes the whole file unusable.
std::vector<const toml::table*> records(const toml::table& root, const char* name) {
    std::vector<const toml::table*> out;
    const auto it = root.find(name);
    if (it == root.end() || !it->second.is_array()) return out;
    for (const toml::value& e : it->second.as_array()) {
        if (!e.is_table()) throw std::runtime_error(std::string("an element of \"") + name + "\" is not a table");
        out.push_back(&e.as_table());
    }
    return out;
}

void read_entries(const toml::table& root, FileRecords& f, const fs::path& path) {
    for (const toml::table* t : records(root, "entry")) {
        const std::string* hex = string_key(*t, "src_hex");
        if (!hex) continue;
        std::vector<uint8_t> src = hex_to_bytes(*hex);
        if (src.empty()) continue;
        std::string text = pick_text(*t);
        if (text.empty()) continue;
        bool refused = false;
        const uint32_t ram_addr = address_key(*t, "ram_addr", "entry", path, &refused).value_or(0);
        if (refused) continue;
        f.entries.push_back({std::move(src), {std::move(text), term_kind(*t)}, ram_addr});
    }
}

// Whether the bytes [addr, addr + width) lie in one copy of guest RAM, the end counted in 64 bits so a wide
// label cannot wrap back to the bottom of RAM: the patch writes the whole width.
bool label_inside_ram(uint32_t addr, uint32_t width) {
    const uint64_t physical = addr & 0x1FFFFFFFu;
    const uint64_t ram_size = uint64_t(g_psx_ram_mask) + 1;
    return physical + width <= 0x800000u && (physical & g_psx_ram_mask) + width <= ram_size;
}

void read_glyph_labels(const toml::table& root, FileRecords& f, const fs::path& path) {
    for (const toml::table* t : records(root, "glyph_label")) {
        bool refused = false;
        const std::optional<uint32_t> addr = address_key(*t, "addr", "glyph_label", path, &refused);
        const std::string* hex = string_key(*t, "src_hex");
        if (!addr || !hex || *addr == 0) continue;
        std::vector<uint8_t> src = hex_to_bytes(*hex);
        std::string text = pick_text(*t);
        const uint32_t width = int_key(*t, "width").value_or(uint32_t(src.size()));
        if (src.empty() || text.empty() || width == 0 || width < src.size()) continue;
        if (!label_inside_ram(*addr, width)) {
            std::fprintf(stderr, "[xlate] skipped glyph label at 0x%08X in %s: its %u bytes run past guest RAM\n",
                         *addr, path.string().c_str(), width);
            continue;
        }
        f.glyphs.push_back({*addr, width, std::move(src), std::move(text), false});
    }
}

void read_vram_patches(const toml::table& root, FileRecords& f) {
    for (const toml::table* t : records(root, "vram_patch")) {
        const std::string* src_hex = string_key(*t, "src_hex");
        const int64_t x = int32_t(int_key(*t, "x").value_or(uint32_t(-1)));
        const int64_t y = int32_t(int_key(*t, "y").value_or(uint32_t(-1)));
        const int64_t w = int32_t(int_key(*t, "w").value_or(0));
        const int64_t h = int32_t(int_key(*t, "h").value_or(0));
        if (!src_hex || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) continue;
        const std::string* rep_hex = string_key(*t, state().lang + "_hex");
        if (!rep_hex) rep_hex = string_key(*t, "en_hex");
        if (!rep_hex) continue;
        VramPatch p{
            int32_t(x), int32_t(y), int32_t(w), int32_t(h), hex_to_halfwords(*src_hex), hex_to_halfwords(*rep_hex), 0};
        const size_t n = size_t(w) * size_t(h);
        if (p.src.size() != n || p.rep.size() != n) continue;
        f.patches.push_back(std::move(p));
    }
}

void read_msg_seps(const toml::table& root, FileRecords& f, const fs::path& path) {
    for (const toml::table* t : records(root, "msg_sep")) {
        bool refused = false;
        const std::optional<uint32_t> addr = address_key(*t, "addr", "msg_sep", path, &refused);
        if (!addr || *addr == 0) continue;
        f.seps.push_back({*addr, false});
    }
}

// Reads one table file; throws with the reason when the file cannot be used.
FileRecords read_table_file(const fs::path& path, bool apply) {
    // Tables are text a translator writes: tens of KiB. One of tens of MiB would hold start-up for half a
    // minute and take hundreds of MiB.
    // Opened without blocking: a FIFO among the tables is named, not waited on.
    std::string bytes;
    FileReadError error;
    if (!platform_read_regular_file(path, kTableFileMax, bytes, &error)) {
        if (error.fault == FileReadFault::too_large)
            throw std::runtime_error("the file is larger than " + std::to_string(kTableFileMax >> 20) + " MiB");
        throw std::runtime_error("the file " + platform_file_read_problem(error));
    }
    // The TOML parser reads past its buffer on a UTF-8 sequence cut short, and recurses on nesting.
    if (KelvardinV4::utf8_invalid_offset(bytes) != std::string_view::npos)
        throw std::runtime_error("the text is not UTF-8");
    if (KelvardinV4::toml_nesting_depth(bytes) > KelvardinV4::kTomlNestingMax)
        throw std::runtime_error("values nested too deeply");
    std::istringstream text(bytes);
    const toml::value root = toml::parse(text, path.filename().string());
    FileRecords f;
    if (!root.is_table()) return f;
    const toml::table& t = root.as_table();
    read_entries(t, f, path);
    if (apply) {
        read_glyph_labels(t, f, path);
        read_vram_patches(t, f);
        read_msg_seps(t, f, path);
    }
    return f;
}

// The table files: the entries named *.toml directly in the folder that are not folders, in ascending byte order
// of their names (one that is no regular file, such as a FIFO, is then refused with its reason).
std::vector<fs::path> table_files(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "[xlate] cannot read the tables in %s: not a directory\n", dir.string().c_str());
        return files;
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->path().extension() != ".toml" || it->is_directory(kind)) continue;
        files.push_back(it->path());
    }
    if (ec)
        std::fprintf(stderr, "[xlate] cannot read the tables in %s: %s\n", dir.string().c_str(), ec.message().c_str());
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool no_apply_language(const std::string& lang) { return lang.empty() || lang == "off" || lang == "jp"; }

}  // namespace

std::vector<uint8_t> hex_to_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::vector<uint16_t> hex_to_halfwords(const std::string& text) {
    const std::vector<uint8_t> bytes = hex_to_bytes(text);
    if (bytes.size() % 2) return {};
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

void load_tables_locked() {
    state().table.clear();
    state().glyph_labels.clear();
    state().vram_patches.clear();
    state().msg_inplace.clear();
    state().msg_seps.clear();
    state().glyph_pending = 0;
    state().vram_patch_n = 0;
    state().msg_inplace_pending = 0;
    state().msg_sep_pending = 0;
    uint64_t lengths[8] = {};
    for (std::atomic<uint64_t>& bits : state().src_lengths) bits = 0;
    state().table.max_load_factor(1.0f);
    state().inv.max_load_factor(1.0f);
    for (auto& kv : state().inv) kv.second.translated = false;

    std::error_code ec;
    if (state().dir.empty() || !fs::exists(fs::path(state().dir), ec)) {
        state().apply_armed = false;
        xlate_sync_dispatch_hook();
        return;
    }
    const bool apply = !no_apply_language(state().lang);
    size_t entries = 0, glyphs = 0, patches = 0, files = 0;
    for (const fs::path& path : table_files(fs::path(state().dir))) {
        FileRecords f;
        try {
            f = read_table_file(path, apply);
        } catch (const std::exception& e) {
            // The parser's messages run over several lines (the offending line quoted); the first says what.
            const std::string reason = e.what();
            std::fprintf(stderr, "[xlate] skipped %s: %s\n", path.string().c_str(),
                         reason.substr(0, reason.find('\n')).c_str());
            continue;
        }
        for (FileRecords::Entry& e : f.entries) {
            if (e.ram_addr) state().msg_inplace.push_back({e.ram_addr, e.src, e.entry.text, e.entry.term, false});
            if (e.src.size() < 512) lengths[e.src.size() >> 6] |= uint64_t(1) << (e.src.size() & 63);
            state().table.insert_or_assign(text_hash(e.src.data(), e.src.size()), std::move(e.entry));
            ++entries;
        }
        glyphs += f.glyphs.size();
        patches += f.patches.size();
        std::move(f.glyphs.begin(), f.glyphs.end(), std::back_inserter(state().glyph_labels));
        std::move(f.patches.begin(), f.patches.end(), std::back_inserter(state().vram_patches));
        std::move(f.seps.begin(), f.seps.end(), std::back_inserter(state().msg_seps));
        ++files;
    }
    for (int i = 0; i < 8; ++i) state().src_lengths[i] = lengths[i];
    state().glyph_pending = int32_t(state().glyph_labels.size());
    state().vram_patch_n = int32_t(state().vram_patches.size());
    state().msg_inplace_pending = int32_t(state().msg_inplace.size());
    state().msg_sep_pending = int32_t(state().msg_seps.size());
    state().apply_armed =
        apply && !(state().table.empty() && state().glyph_labels.empty() && state().vram_patches.empty() &&
                   state().msg_inplace.empty() && state().msg_seps.empty());
    xlate_sync_dispatch_hook();
    for (auto& kv : state().inv) kv.second.translated = state().table.count(kv.first) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 entries, glyphs, patches, state().msg_inplace.size(), files, state().dir.c_str(), state().lang.c_str(),
                 state().apply_armed ? "on" : "off");
}

}  // namespace xlate

using namespace xlate;

extern "C" {

void text_xlate_init(const char* folder, const char* language) {
    std::lock_guard<std::mutex> lock(state().mtx);
    const char* env = platform_env_string("PSX_LANG");
    if (env && *env)
        state().lang = env;
    else if (language && *language)
        state().lang = language;
    if (folder && *folder) state().dir = (std::filesystem::path(folder) / "translations").string();
    if (const char* capture = platform_env_string("PSX_XLATE_CAPTURE")) {
        if (capture[0] == '0') state().capture_on = false;
        if (capture[0] == '1') state().capture_on = true;
    }
    load_tables_locked();
}

void text_xlate_set_language(const char* language) {
    const char* env = platform_env_string("PSX_LANG");
    const std::string code = env && *env ? env : language ? language : "";
    std::lock_guard<std::mutex> lock(state().mtx);
    if (code == state().lang) return;
    state().lang = code;
    load_tables_locked();
}

}  // extern "C"
