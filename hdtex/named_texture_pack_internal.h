// Helpers shared by the name-keyed pack's sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "hdtex/named_texture_pack.h"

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

namespace named_texture {

struct Entry {
    NamedTextureKey key{};
    std::string path;  // UTF-8 full path of the image file
    bool ambiguous = false;
};

// The "texpage" entries of one used rectangle, by texture hash.
struct PageGroup {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    std::unordered_map<uint64_t, std::vector<uint64_t>> by_hash;
};

constexpr uint64_t kEntryLimit = 262144;

}  // namespace named_texture

struct NamedTexturePack {
    std::string root;
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<named_texture::Entry> entries;  // entry id = index + 1
    std::unordered_map<uint64_t, std::vector<uint64_t>> upload_index[3];  // per format: texture hash -> entries
    std::unordered_map<uint64_t, named_texture::PageGroup> page_index[3];  // per format: packed used rect -> group
    std::unordered_map<std::string, uint64_t> name_index;                 // canonical name -> entry index
    NamedTexturePackConfig config = named_texture::default_config();
    uint64_t hash_cache_bytes_limit = 67108864;
    uint64_t hash_cache_entries_limit = 256;
    uint64_t decode_budget = 67108864;
    uint64_t revision = 1;
    std::string dump_error;
    uint64_t note_count = 0;
    uint64_t duplicate_count = 0;
};

namespace named_texture {

void note(NamedTexturePack& pack, const std::string& text);
// Indexes one replacement; a name already indexed makes that entry ambiguous instead. Throws past the entry limit.
void add_entry(NamedTexturePack& pack, const NamedTextureKey& key, const std::filesystem::path& file);

}  // namespace named_texture
