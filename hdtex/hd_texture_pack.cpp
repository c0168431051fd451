// The Hashes.ini pack's layout, replacement index, identity and hashes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "diag/hash.h"
#include "hdtex/hd_texture_pack_internal.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Opens a folder of PNGs named by two hex hashes and answers lookups in the resulting index.
// hd_texture_pack_create calls create_pack, which finds the layout, reads Hashes.ini and files
// each PNG under its texture and CLUT hash by name alone, without opening the image. Failures come
// back as a sentence, cut to the caller's buffer by write_error. The lookup functions then only
// read the index, and the last two functions hash VRAM words and palettes.
void write_error(char* error, uint64_t error_size, const char* message) {
    if (!error || error_size == 0) return;
    std::snprintf(error, size_t(error_size), "%s", message);
}

// Takes 1 to 8 hex digits with no prefix or sign, so v cannot overflow. Leading zeros are
// accepted, so 1a and 001A are the same number.
bool parse_hex_half(const std::string& s, uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v << 4 | uint32_t(d);
    }
    out = v;
    return true;
}

// Needs exactly one dash, texture hash first. The outputs count only on true: texture_hash may
// already be set when the CLUT half fails.
bool parse_key_text(const std::string& text, uint32_t& texture_hash, uint32_t& clut_hash) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
    return parse_hex_half(text.substr(0, dash), texture_hash) && parse_hex_half(text.substr(dash + 1), clut_hash);
}

// 1A2B-3C.PNG gives texture hash 0x1A2B and CLUT hash 0x3C; the extension may be in either case.
bool parse_png_filename(const fs::path& path, uint32_t& texture_hash, uint32_t& clut_hash) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".png") return false;
    return parse_key_text(path.stem().string(), texture_hash, clut_hash);
}

bool is_regular(const fs::path& p) {
    // The error code turns a failing file query into a plain no instead of an exception.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Hashes.ini is read only as a regular file of at most this size (a pack's index, not its images): a FIFO or a
// device named Hashes.ini must not hold start-up, nor a huge file stall it.
constexpr size_t kHashesIniMaxBytes = size_t(16) << 20;

const char* read_fault_text(FileReadFault why) {
    switch (why) {
    case FileReadFault::not_regular: return "not a regular file";
    case FileReadFault::too_large: return "larger than 16 MiB";
    case FileReadFault::unreadable: return "cannot be read";
    default: return "cannot be opened";
    }
}

// Hashes.ini: key = value lines; '#' and '[' lines are skipped, the last line for a key wins. A file that is
// there but refused is said once on stderr; the pack opens without its entries.
std::map<uint64_t, std::string> read_hashes_ini(const fs::path& path) {
    std::map<uint64_t, std::string> values;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present and is
    // reported below, while a missing file is silently an empty table.
    if (!fs::exists(fs::symlink_status(path, ec))) return values;
    std::string text;
    FileReadFault why = FileReadFault::none;
    if (!platform_read_regular_file(path, kHashesIniMaxBytes, text, &why)) {
        std::fprintf(stderr, "kelvardin: texture pack: %s not read: %s\n", path.string().c_str(), read_fault_text(why));
        return values;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline; at then passes the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = text_trim(line);
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        // Splits at the first equals sign, so the value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint32_t t = 0, c = 0;
        if (!parse_key_text(text_trim(line.substr(0, eq)), t, c)) continue;
        std::string value = text_trim(line.substr(eq + 1));
        // An empty value is skipped and does not erase an earlier line for the same key.
        if (value.empty()) continue;
        values[hdpack::entry_key(t, c)] = std::move(value);
    }
    return values;
}

bool ends_with_texture_replacements(const std::string& name) {
    static const char kSuffix[] = "-texture-replacements";
    // Leaves out the terminating zero. A name that is nothing but the suffix also matches.
    const size_t n = sizeof(kSuffix) - 1;
    if (name.size() < n) return false;
    std::string tail = name.substr(name.size() - n);
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == kSuffix;
}

// An FNV-1a hash over the sorted keys, each taken as eight bytes from the lowest up. Sorting makes
// it independent of the order of entries. Paths, ini values and image contents do not enter, so
// replacing a PNG under the same name keeps the identity.
uint32_t compute_identity(const HdTexturePack& pack) {
    std::vector<uint64_t> keys;
    keys.reserve(pack.entries.size());
    for (const auto& e : pack.entries) keys.push_back(e.first);
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) {
            h ^= uint32_t(k >> (8 * i)) & 0xFF;
            h *= 0x01000193u;
        }
    // Zero is what hd_texture_pack_identity returns for a null pack, so a real pack never reports
    // it.
    return h ? h : 1;
}

// Goes through the destroy function so that the decode cache is stopped also when create_pack
// gives up halfway.
struct PackDeleter {
    void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};

// 1 opened, else the failure's sentence in `failure`.
int create_pack(const char* root_arg, std::unique_ptr<HdTexturePack, PackDeleter>& out, std::string& failure) {
    // The argument wins over the environment variable, which is consulted only when the argument
    // is null or empty.
    std::string root_text = root_arg ? root_arg : "";
    if (root_text.empty()) {
        const char* env = platform_env_string("KELVARDIN_HD_TEXTURE_ROOT");
        root_text = env ? env : "";
    }
    if (root_text.empty()) {
        failure = "HD asset root is unset (KELVARDIN_HD_TEXTURE_ROOT)";
        return 0;
    }
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec || !fs::is_directory(root, ec) || ec) {
        failure = "HD asset root is not a directory";
        return 0;
    }
    root = root.lexically_normal();
    // A trailing separator leaves an empty last component; the folder is the same.
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();

    // One regular PNG with a valid name directly in the root makes the layout flat, even if a
    // *-texture-replacements folder lies beside it.
    bool flat = false;
    {
        fs::directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            uint32_t t, c;
            if (parse_png_filename(it->path(), t, c) && is_regular(it->path())) {
                flat = true;
                break;
            }
        }
    }
    fs::path image_dir, ini_path;
    if (flat) {
        image_dir = root;
        // Here Hashes.ini is optional: the root's own copy is preferred, then the one in the
        // parent folder, and if neither exists the table is empty. The other layout requires the
        // file in the root.
        ini_path = is_regular(root / "Hashes.ini") ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
    } else {
        if (!is_regular(root / "Hashes.ini")) {
            // A Hashes.ini that is there but is no regular file is named for what it is.
            std::error_code sec;
            if (fs::exists(fs::symlink_status(root / "Hashes.ini", sec)))
                failure = "Hashes.ini " + platform_regular_file_problem(root / "Hashes.ini", kHashesIniMaxBytes);
            else
                failure = "no numeric PNGs or Hashes.ini + replacement directory found";
            return 0;
        }
        // One too large to be read is refused before the folders are looked at: the pack would have no entries.
        if (const std::string problem = platform_regular_file_problem(root / "Hashes.ini", kHashesIniMaxBytes);
            !problem.empty()) {
            failure = "Hashes.ini " + problem;
            return 0;
        }
        std::vector<fs::path> candidates;
        fs::directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            if (ends_with_texture_replacements(it->path().filename().string()) && fs::is_directory(it->path(), dec))
                candidates.push_back(it->path());
        }
        std::sort(candidates.begin(), candidates.end());
        // None and several are both refused, since choosing among several folders would be
        // arbitrary.
        if (candidates.size() != 1) {
            failure = "pack root must contain exactly one *-texture-replacements directory";
            return 0;
        }
        image_dir = candidates[0];
        ini_path = root / "Hashes.ini";
    }

    std::unique_ptr<HdTexturePack, PackDeleter> pack(new HdTexturePack);
    pack->root = root.string();
    pack->image_dir = image_dir.lexically_normal().string();
    const std::map<uint64_t, std::string> ini = read_hashes_ini(ini_path);
    // Counts the keys in the ini, whether or not a PNG exists for them.
    pack->ini_entries = ini.size();

    std::vector<fs::path> files;
    {
        fs::directory_iterator it(image_dir, ec), end;
        if (ec) {
            failure = "failed to scan replacement directory";
            return 0;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            uint32_t t, c;
            if (parse_png_filename(it->path(), t, c) && is_regular(it->path())) files.push_back(it->path());
        }
        // A failing increment ends the loop with ec still set, because is_regular uses its own
        // error code. A partly read folder is refused instead of opening with entries missing.
        if (ec) {
            failure = "failed to scan replacement directory";
            return 0;
        }
    }
    if (files.empty()) {
        failure = "replacement directory has no numeric PNGs";
        return 0;
    }
    // Directory order is unspecified; sorting makes the first file of a duplicated key, whose path
    // is kept, the same on each run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        uint32_t t = 0, c = 0;
        parse_png_filename(f, t, c);
        ++pack->png_files;
        const uint64_t key = hdpack::entry_key(t, c);
        auto found = pack->entries.find(key);
        if (found != pack->entries.end()) {
            // Counts keys and not files. With 1-2.png, 01-2.png and 001-2.png, png_files is 3 and
            // ambiguous_count 1, and the key yields no replacement.
            if (!found->second.ambiguous) ++pack->ambiguous_count;
            found->second.ambiguous = true;
            continue;
        }
        hdpack::EntryRecord rec;
        rec.texture_hash = t;
        rec.clut_hash = c;
        rec.path = f.lexically_normal().string();
        auto v = ini.find(key);
        if (v != ini.end()) rec.ini_value = v->second;
        pack->entries.emplace(key, std::move(rec));
        // The hash stays in the set even if its key later turns ambiguous, so has_texture can say
        // 1 where the lookup says 2.
        pack->texture_hashes.insert(t);
    }
    pack->identity = compute_identity(*pack);
    out = std::move(pack);
    return 1;
}

}  // namespace

extern "C" {

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, uint64_t error_size) {
    if (error && error_size) error[0] = 0;
    // Cleared before the work starts, so the caller holds null after every failure.
    if (out_pack) *out_pack = nullptr;
    if (!out_pack) {
        write_error(error, error_size, "out_pack is null");
        return 0;
    }
    // Filesystem and allocation exceptions become an error text here, so they do not pass through
    // the C interface.
    try {
        std::unique_ptr<HdTexturePack, PackDeleter> pack;
        std::string failure;
        if (!create_pack(root, pack, failure)) {
            write_error(error, error_size, failure.c_str());
            return 0;
        }
        *out_pack = pack.release();
        return 1;
    } catch (const std::exception& e) {
        write_error(error, error_size, e.what());
        return 0;
    }
}

void hd_texture_pack_destroy(HdTexturePack* pack) {
    if (!pack) return;
    // Must come before delete, while the pack that owns the cache still exists.
    hdpack::decode_cache_stop(pack->decode);
    delete pack;
}

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out) {
    if (!out) return;
    *out = HdTexturePackInfo{};
    if (!pack) return;
    // These strings belong to the pack and are valid only until it is destroyed; for a null pack,
    // out stays zeroed.
    out->root = pack->root.c_str();
    out->image_dir = pack->image_dir.c_str();
    out->png_files = pack->png_files;
    // Ambiguous keys remain in entries, so they are taken off to leave the usable ones.
    out->replacements = pack->entries.size() - pack->ambiguous_count;
    out->ambiguous = pack->ambiguous_count;
    out->ini_entries = pack->ini_entries;
}

// Returns -1 for no pack, 0 for an unknown key, 2 for an ambiguous one and 1 for a hit. Only a hit
// fills out, with strings owned by the pack.
int hd_texture_pack_lookup_for_test(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTextureEntryInfo* out) {
    if (out) *out = HdTextureEntryInfo{};
    if (!pack) return -1;
    auto it = pack->entries.find(hdpack::entry_key(texture_hash, clut_hash));
    if (it == pack->entries.end()) return 0;
    if (it->second.ambiguous) return 2;
    if (out) {
        out->texture_hash = texture_hash;
        out->clut_hash = clut_hash;
        out->path = it->second.path.c_str();
        out->ini_value = it->second.ini_value.c_str();
    }
    return 1;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash) {
    return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}

// Feeds each word low byte first on every host: 0x1234 goes in as 34, 12. Words pass through in
// blocks of 512, with the complement taken only after the last. Null or empty input gives 0.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, uint64_t count) {
    if (!words || count == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t chunk[1024];
    uint64_t done = 0;
    while (done < count) {
        const uint64_t n = std::min<uint64_t>(count - done, sizeof(chunk) / 2);
        for (uint64_t i = 0; i < n; ++i) {
            chunk[2 * i] = uint8_t(words[done + i]);
            chunk[2 * i + 1] = uint8_t(words[done + i] >> 8);
        }
        crc = crc32_update(crc, chunk, size_t(n * 2));
        done += n;
    }
    return ~crc;
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y,
                              uint8_t depth) {
    // The size check covers all rows reached below. A depth above 1 has no CLUT and hashes to 0.
    if (!vram || vram_words < 524288 || depth > 1) return 0;
    const int count = depth == 0 ? 16 : 256;
    uint16_t entries[256];
    const uint16_t* row = vram + size_t(clut_y & 511) * 1024;
    // Wraps within the row: 16 entries from clut_x 1020 are columns 1020 to 1023, then 0 to 11.
    for (int i = 0; i < count; ++i) entries[i] = row[(clut_x + uint32_t(i)) & 1023];
    return hd_texture_crc32_words_le(entries, uint64_t(count));
}

}  // extern "C"
