// The name-keyed pack's config.yaml: a small, line-based subset of YAML (one "key: value" a line and an "Aliases"
// mapping). Whatever the reader does not understand becomes a note of the pack; nothing here fails the open.
#include <cstdio>
#include <sstream>
#include <system_error>

#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"
#include "platform/file_read.h"
#include "platform/text.h"

namespace named_texture {

namespace fs = std::filesystem;

namespace {

// The reader refuses a config.yaml above this size as a whole, so no option of such a file takes
// effect.
constexpr size_t kFileLimit = 1048576;
constexpr size_t kLineLimit = 4096;
// Cache limits above these caps are clamped, not refused: an entry count of 100000 becomes 4096.
constexpr uint32_t kEntriesCap = 4096;
constexpr uint64_t kMiB = 1048576, kMiBCap = 64;

// Pairs a key with a pointer to the config field it sets, so one loop can parse, range-check and
// store every 16-bit option.
struct U16Option {
    const char* key;
    uint16_t NamedTexturePackConfig::*field;
};
struct BoolOption {
    const char* key;
    bool NamedTexturePackConfig::*field;
};
// Keys are compared exactly, case included. Values go through number() as uint16_t, so 70000 is
// noted as invalid and the field keeps what it had.
const U16Option kU16Options[] = {
    {"MaxVRAMWriteSplits", &NamedTexturePackConfig::MaxVRAMWriteSplits},
    {"MaxVRAMWriteCoalesceWidth", &NamedTexturePackConfig::MaxVRAMWriteCoalesceWidth},
    {"MaxVRAMWriteCoalesceHeight", &NamedTexturePackConfig::MaxVRAMWriteCoalesceHeight},
    {"DumpTextureWidthThreshold", &NamedTexturePackConfig::DumpTextureWidthThreshold},
    {"DumpTextureHeightThreshold", &NamedTexturePackConfig::DumpTextureHeightThreshold},
    {"DumpVRAMWriteWidthThreshold", &NamedTexturePackConfig::DumpVRAMWriteWidthThreshold},
    {"DumpVRAMWriteHeightThreshold", &NamedTexturePackConfig::DumpVRAMWriteHeightThreshold},
};
const BoolOption kBoolOptions[] = {
    {"DumpTexturePages", &NamedTexturePackConfig::DumpTexturePages},
    {"DumpFullTexturePages", &NamedTexturePackConfig::DumpFullTexturePages},
    {"DumpTextureForceAlphaChannel", &NamedTexturePackConfig::DumpTextureForceAlphaChannel},
    {"DumpVRAMWriteForceAlphaChannel", &NamedTexturePackConfig::DumpVRAMWriteForceAlphaChannel},
    {"DumpC16Textures", &NamedTexturePackConfig::DumpC16Textures},
    {"ReducePaletteRange", &NamedTexturePackConfig::ReducePaletteRange},
    {"ConvertCopiesToWrites", &NamedTexturePackConfig::ConvertCopiesToWrites},
    {"ReplacementScaleLinearFilter", &NamedTexturePackConfig::ReplacementScaleLinearFilter},
};

// Takes its text by value because it lowercases it in place (ASCII letters only). On false, out is
// untouched.
bool parse_bool(std::string v, bool& out) {
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (v == "1" || v == "true" || v == "yes" || v == "on") {
        out = true;
        return true;
    }
    if (v == "0" || v == "false" || v == "no" || v == "off") {
        out = false;
        return true;
    }
    return false;
}

// Only these four headers announce a path on the following line; anything else is taken as the
// path itself.
bool is_block_scalar(const std::string& v) { return v == "|" || v == "|-" || v == ">" || v == ">-"; }

// One alias line of the "Aliases" block; `next_line` reads the line a block scalar puts the path on.
template <typename NextLine>
void alias(const std::string& key, const std::string& value, const fs::path& replacements_dir, ConfigSink& sink,
           NextLine next_line) {
    NamedTextureKey parsed{};
    if (!named_texture_parse_name(key.c_str(), &parsed)) {
        sink.note("invalid alias key");
        return;
    }
    std::string path_text = value;
    if (is_block_scalar(value)) {
        std::string line;
        // Reads from the same stream as the main loop, so the path line is consumed here and not
        // parsed again as an option.
        if (!next_line(line)) {
            sink.note("unsupported alias block");
            return;
        }
        // The path line needs at least four leading blanks, a tab counting as one. A blank line
        // passes this test but leaves the path empty, which the checks below refuse.
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && first < 4) {
            sink.note("unsupported alias block");
            return;
        }
        // Only trimmed: unlike an inline value, a block scalar's quotes and " #" are part of the
        // path.
        path_text = text_trim(line, " \t\r\n");
    }
    const fs::path path = fs::path(path_text);
    // A drive letter ("C:") roots a path as much as a leading separator does.
    const bool drive = path_text.size() >= 2 && path_text[1] == ':' &&
                       ((path_text[0] >= 'A' && path_text[0] <= 'Z') || (path_text[0] >= 'a' && path_text[0] <= 'z'));
    // Joining a rooted path with operator/ can discard the left side, so rooted forms must be
    // refused before the target is built. The drive test is made on the text because only Windows
    // paths parse "C:" as a root name.
    bool ok = !path_text.empty() && !drive && !path.is_absolute() && !path.has_root_name() &&
              !path.has_root_directory() && image_extension(path);
    // Compares whole components, so "a/../b.png" is refused although it would stay inside the
    // folder, while "a..b.png" is allowed.
    for (const fs::path& part : path)
        if (part == "..") ok = false;
    if (!ok) {
        sink.note("unsupported alias path");
        return;
    }
    const fs::path target = replacements_dir / path;
    std::error_code ec;
    // The error_code overload keeps a filesystem failure from throwing; it is reported like a
    // missing file.
    if (!fs::is_regular_file(target, ec) || ec) {
        sink.note("alias target missing");
        return;
    }
    if (sink.has_name(stem(parsed))) return;  // scanned files, and the first alias of a name, win
    sink.add_alias(parsed, target);
}

}  // namespace

NamedTexturePackConfig default_config() {
    NamedTexturePackConfig c{};
    // finalize_source compares this with a width in texels, not VRAM words: a 4-bit use 3 words
    // wide has 12 texels and is skipped, one of 4 words has 16 and is dumped.
    c.DumpTextureWidthThreshold = 16;
    c.DumpTextureHeightThreshold = 16;
    c.DumpVRAMWriteWidthThreshold = 128;
    c.DumpVRAMWriteHeightThreshold = 128;
    c.DumpVRAMWriteForceAlphaChannel = true;
    c.ReducePaletteRange = true;
    return c;
}

// Text within matching quotes is returned as it stands, without escape handling: "a #b.png" in
// quotes keeps its #, while a.png # note becomes a.png.
std::string unquote(std::string text) {
    text = text_trim(text, " \t\r\n");
    if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
        return text.substr(1, text.size() - 2);
    // The space is required, so an unquoted a#1.png stays whole.
    const size_t comment = text.find(" #");
    if (comment != std::string::npos) return text_trim(text.substr(0, comment), " \t\r\n");
    return text;
}

void read_config_yaml(const fs::path& root, const fs::path& replacements_dir, NamedTexturePackConfig& config,
                      CacheLimits& limits, ConfigSink& sink) {
    const fs::path file = root / "config.yaml";
    std::error_code ec;
    // A pack need not have a config.yaml: its absence leaves config and limits as the caller set
    // them and adds no note.
    if (!fs::exists(file, ec) || ec) return;
    // Read like every file a pack brings: without blocking, a regular file only, at most 1 MiB.
    std::string bytes;
    FileReadError error;
    if (!platform_read_regular_file(file, kFileLimit, bytes, &error)) {
        sink.note(error.fault == FileReadFault::too_large ? std::string("config.yaml exceeds 1 MiB")
                                                          : "config.yaml " + platform_file_read_problem(error));
        return;
    }
    std::istringstream in(bytes);
    bool in_aliases = false;
    std::string raw;
    // Lets alias() pull the line after a block scalar header from the stream this loop walks.
    auto next_line = [&](std::string& line) { return bool(std::getline(in, line)); };
    while (std::getline(in, raw)) {
        const std::string text = text_trim(raw, " \t\r\n");
        // Tested before the length limit and the indentation, so a long comment causes no note,
        // and blank or comment lines do not end the Aliases block.
        if (text.empty() || text[0] == '#') continue;
        if (raw.size() > kLineLimit) {
            sink.note("oversized config.yaml line");
            continue;
        }
        // Splits at the first colon; later ones stay in the value.
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            sink.note("unsupported config.yaml syntax");
            continue;
        }
        const std::string key = unquote(text.substr(0, colon)), value = unquote(text.substr(colon + 1));
        // Looks at raw because text has already lost the indentation that marks a nested line.
        if (raw[0] == ' ' || raw[0] == '\t') {
            if (in_aliases)
                alias(key, value, replacements_dir, sink, next_line);
            else
                sink.note("unsupported nested config.yaml option: " + key);
            continue;
        }
        // Any unindented key ends the block, even an unknown one.
        in_aliases = false;
        if (key == "Aliases") {
            in_aliases = true;
            continue;
        }
        bool known = false;
        for (const U16Option& o : kU16Options)
            if (key == o.key) {
                known = true;
                uint16_t v = 0;
                // Stored only after a full parse, so a bad value keeps the default or an earlier
                // line's setting. When a key is repeated, the last valid value wins.
                if (number(value, v, 10))
                    config.*o.field = v;
                else
                    sink.note("invalid config.yaml integer: " + key);
            }
        for (const BoolOption& o : kBoolOptions)
            if (key == o.key) {
                known = true;
                bool v = false;
                if (parse_bool(value, v))
                    config.*o.field = v;
                else
                    sink.note("invalid config.yaml boolean: " + key);
            }
        if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
            known = true;
            uint32_t v = 0;
            // A value beyond 32 bits, such as 5000000000, is refused with a note; one that fits
            // but passes the cap is clamped.
            if (!number(value, v, 10)) {
                sink.note("invalid config.yaml cache limit: " + key);
            } else if (key == "MaxHashCacheEntries") {
                limits.hash_cache_entries = v < kEntriesCap ? v : kEntriesCap;
            } else {
                // Both memory keys count in MiB, with or without MB in their name. Clamping comes
                // before the multiplication: 100 becomes 64, then 67108864 bytes.
                const uint64_t bytes = (v < kMiBCap ? v : kMiBCap) * kMiB;
                (key == "MaxHashCacheVRAMUsageMB" ? limits.hash_cache_bytes : limits.decode_budget) = bytes;
            }
        }
        if (!known) sink.note("unsupported config.yaml option: " + key);
    }
}

}  // namespace named_texture
