// Opening a name-keyed pack: the replacements folder is walked (to 16 levels), every file named like a
// replacement is indexed by its canonical name, texture hash and used rectangle, config.yaml is read, and
// whatever is skipped becomes a note.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace named_texture {

namespace {

constexpr uint64_t kVisitLimit = 1048576;
constexpr uint64_t kCandidateLimit = 262144;
constexpr int kDepthLimit = 16;
// The length is tested before a note is added, so a text of exactly 2047 characters still takes
// one more whole note and can end up longer than this.
constexpr size_t kNotesLimit = 2047;

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Only ASCII letters change, whatever the locale, so the bytes of a UTF-8 name pass through
// intact.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Walks the replacements folder and collects the candidate files; throws with the open's failure sentence.
std::vector<fs::path> scan(NamedTexturePack& pack) {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::file_status st = fs::status(pack.replacements_dir, ec);
    // A missing folder is not a failure: the scan returns no files and the pack opens with no
    // replacement files.
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
    if (!fs::is_directory(st)) return out;
    uint64_t visited = 0;
    fs::recursive_directory_iterator it(pack.replacements_dir, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    // An error in increment can leave the iterator at the end, which stops the loop before the
    // check inside it runs; the check after the loop catches that case.
    for (; it != end; it.increment(ec)) {
        if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
        if (visited >= kVisitLimit) throw std::runtime_error("texture replacement directory scan limit exceeded");
        // Direct children of the folder have depth 0. A directory met at depth 16 is not entered,
        // which bounds the walk.
        if (it.depth() >= kDepthLimit) {
            note(pack, "replacement nesting exceeds 16 levels");
            std::error_code dec;
            if (it->is_directory(dec)) it.disable_recursion_pending();
        }
        ++visited;
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        const std::string name = it->path().filename().string();
        // Unrelated files are passed over without a note; a file with one of these prefixes that
        // cannot be used does leave one.
        if (!starts_with(name, "texupload-") && !starts_with(name, "texpage-") && !starts_with(name, "vram-write-"))
            continue;
        if (!image_extension(it->path())) {
            note(pack, "unsupported replacement image format");
            continue;
        }
        if (out.size() >= kCandidateLimit) throw std::runtime_error("texture replacement file limit (262144) exceeded");
        out.push_back(it->path());
    }
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    return out;
}

// The pack's notes and the config.yaml reader's aliases go into the pack under construction.
struct PackSink : ConfigSink {
    NamedTexturePack& pack;
    explicit PackSink(NamedTexturePack& p) : pack(p) {}
    void note(const std::string& text) override { named_texture::note(pack, text); }
    bool has_name(const std::string& canonical) override { return pack.name_index.count(canonical) != 0; }
    // Aliases take the same path as files, so an alias whose name is already indexed marks that
    // entry ambiguous instead of replacing it.
    void add_alias(const NamedTextureKey& key, const fs::path& target) override { add_entry(pack, key, target); }
};

// Fills a freshly made pack and reports failure by throwing; the caller then deletes the
// half-built pack.
void open(const char* directory, NamedTexturePack& pack) {
    std::error_code ec;
    fs::path dir = fs::absolute(fs::path(directory), ec);
    if (ec) throw std::runtime_error("texture pack root is not a directory");
    dir = dir.lexically_normal();
    const fs::file_status st = fs::status(dir, ec);
    // Only an existing non-directory is refused here. A root that does not exist yet is accepted.
    if (!ec && fs::exists(st) && !fs::is_directory(st))
        throw std::runtime_error("texture pack root is not a directory");
    // A trailing separator leaves an empty last component: such a path is a root.
    fs::path root = dir;
    // Either folder may be given: "/packs/a" and "/packs/a/replacements" both yield the root
    // "/packs/a". The comparison ignores ASCII case, and the replacements path keeps the spelling
    // it was given.
    if (lower(dir.filename().string()) == "replacements") {
        root = dir.parent_path();
        pack.replacements_dir = dir;
    } else {
        pack.replacements_dir = dir / "replacements";
    }
    pack.root = root.string();
    pack.dumps_dir = root / "dumps";
    std::vector<fs::path> files = scan(pack);
    // Directory order is unspecified; sorting makes the entry indices, and which of two duplicates
    // keeps its path, the same on every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        NamedTextureKey key{};
        if (named_texture_parse_name(f.filename().string().c_str(), &key))
            add_entry(pack, key, f);
        else
            note(pack, "invalid or unsupported replacement filename");
    }
    // The limits start from the pack's present values because the reader changes only those it is
    // given, so the copy back keeps the rest.
    CacheLimits limits{uint32_t(pack.hash_cache_entries_limit), pack.hash_cache_bytes_limit, pack.decode_budget};
    PackSink sink(pack);
    // Must follow the indexing of the files, since the sink answers has_name from the name index.
    read_config_yaml(root, pack.replacements_dir, pack.config, limits, sink);
    pack.hash_cache_entries_limit = limits.hash_cache_entries;
    pack.hash_cache_bytes_limit = limits.hash_cache_bytes;
    pack.decode_budget = limits.decode_budget;
    // The worker holds its own copy of the budget, which has to follow the value just read.
    pack.worker.budget = pack.decode_budget;
}

}  // namespace

void error_text(char* buffer, size_t size, const std::string& text) {
    if (buffer && size > 0) std::snprintf(buffer, size, "%s", text.c_str());
}

void note(NamedTexturePack& pack, const std::string& text) {
    // Counted before the length test, so the total includes notes whose text is dropped.
    ++pack.note_count;
    if (pack.notes.size() > kNotesLimit) return;
    if (!pack.notes.empty()) pack.notes += "; ";
    pack.notes += text;
}

void add_entry(NamedTexturePack& pack, const NamedTextureKey& key, const fs::path& file) {
    const std::string name = stem(key);
    auto found = pack.name_index.find(name);
    if (found != pack.name_index.end()) {
        Entry& e = pack.entries[size_t(found->second)];
        // Counts names, not files: three files with one canonical name add 1. The first file's
        // path stays in the entry, now flagged ambiguous.
        if (!e.ambiguous) ++pack.duplicate_count;
        e.ambiguous = true;
        return;
    }
    if (pack.entries.size() >= kEntryLimit)
        throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    // The position the entry will take at the end of this function. The indexes store it, so
    // entries must not be reordered or removed.
    const uint64_t index = pack.entries.size();
    pack.name_index.emplace(name, index);
    if (key.texpage) {
        // Four 16-bit fields side by side, so different rectangles never share a key: x 1, y 2,
        // width 16, height 32 gives 0x0001000200100020. The casts widen each value before its
        // shift.
        const uint64_t packed =
            uint64_t(key.x) << 48 | uint64_t(key.y) << 32 | uint64_t(key.rect_width) << 16 | key.rect_height;
        auto group = pack.page_index[key.format].find(packed);
        if (group == pack.page_index[key.format].end()) {
            PageGroup g;
            g.x = key.x, g.y = key.y, g.w = key.rect_width, g.h = key.rect_height;
            group = pack.page_index[key.format].emplace(packed, std::move(g)).first;
        }
        // One hash can hold several entries, for instance the same texture with different
        // palettes.
        group->second.by_hash[key.texture_hash].push_back(index);
    } else {
        pack.upload_index[key.format][key.texture_hash].push_back(index);
    }
    pack.entries.push_back(Entry{key, file.string(), false});
}

}  // namespace named_texture

extern "C" {

// Exceptions derived from std::exception become a 0 result with a message, and *out stays null on
// failure.
int named_texture_pack_create(const char* directory, NamedTexturePack** out, char* error, size_t error_size) {
    if (out) *out = nullptr;
    if (!out || !directory || !directory[0]) {
        named_texture::error_text(error, error_size, "texture pack root is unset");
        return 0;
    }
    NamedTexturePack* pack = nullptr;
    try {
        pack = new NamedTexturePack;
        named_texture::open(directory, *pack);
    } catch (const std::exception& e) {
        // If the allocation itself threw, the pointer is still null and the delete does nothing.
        delete pack;
        named_texture::error_text(error, error_size, e.what()[0] ? e.what() : "texture pack allocation failed");
        return 0;
    }
    *out = pack;
    return 1;
}

void named_texture_pack_destroy(NamedTexturePack* pack) {
    if (!pack) return;
    // Uses recorded but not yet dumped are written before the pack goes; the worker drains its queue on stop.
    named_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}

void named_texture_pack_get_info(NamedTexturePack* pack, NamedTexturePackInfo* info) {
    if (!info) return;
    *info = NamedTexturePackInfo{};
    if (!pack) return;
    // The text is rebuilt in a string owned by the pack, which is why an earlier call's pointer
    // does not outlast this one.
    pack->info_text = pack->notes;
    if (!pack->dump_error.empty()) pack->info_text += "; " + pack->dump_error;
    info->root = pack->root.c_str();
    info->text = pack->info_text.c_str();
    info->entry_count = pack->entries.size();
    info->duplicate_count = pack->duplicate_count;
    info->note_count = pack->note_count;
    info->dumps_queued = pack->dumps_queued;
    for (const auto& source : pack->sources) {
        if (source->dump_pending) ++info->pending_dump_sources;
        info->pending_observations += source->observations.size();
    }
    info->source_bytes = pack->source_bytes;
    // The decode counters are shared with the worker, so they are read together under its mutex.
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    info->decoded_images = pack->worker.decoded_images;
    info->decode_evictions = pack->worker.decode_evictions;
    info->decoded_bytes = pack->worker.decoded_bytes;
}

uint64_t named_texture_pack_revision_for_test(const NamedTexturePack* pack) { return pack ? pack->revision : 0; }

// A null pack yields an all-zero configuration, not the one default_config returns.
void named_texture_pack_get_config_for_test(const NamedTexturePack* pack, NamedTexturePackConfig* out) {
    if (!out) return;
    *out = pack ? pack->config : NamedTexturePackConfig{};
}

int named_texture_pack_linear_filter(const NamedTexturePack* pack) {
    return pack && pack->config.ReplacementScaleLinearFilter ? 1 : 0;
}

}  // extern "C"
