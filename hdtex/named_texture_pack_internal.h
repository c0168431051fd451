// Helpers shared by the name-keyed pack's sources.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hdtex/gpu_hd_textures.h"
#include "hdtex/named_texture_pack.h"
#include "hdtex/texture_image.h"

namespace named_texture {

// A whole field as an unsigned number in base 10 or 16: digits only (no sign, no prefix, no spaces), leading
// zeros allowed, and a value that does not fit T refused.
template <typename T>
bool number(const std::string& text, T& out, int base) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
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
constexpr uint64_t kVramWords = 524288;

// A VRAM rectangle: x and w in 16-bit words (0..1024), y and h in rows (0..512).
struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Each starts before the other ends on both axes; touching edges do not overlap.
inline bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
inline bool contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}
Rect intersection(const Rect& a, const Rect& b);

// One recorded use of a source by textured draws; the area is relative to the source's rect.
struct Observation {
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
    uint16_t palette[256] = {};
    uint64_t palette_hash = 0;
    uint16_t palette_count = 0;
    uint16_t clut_x = 0, clut_y = 0;
    uint16_t page_x = 0, page_y = 0;
    uint8_t depth = 0;
    uint8_t semitransparent = 0;
};

enum SourceKind : uint8_t { kUploadSource = 0, kPageSource = 1 };

// A private snapshot of VRAM words that arrived as one piece (or a texture page captured for dumping).
struct Source {
    Rect rect;
    uint64_t hash = 0;
    std::vector<uint16_t> pixels;
    std::vector<Observation> observations;
    const NamedTexturePack* owner = nullptr;
    uint8_t kind = kUploadSource;
    uint8_t used = 0;
    uint8_t dump_pending = 0;
    uint64_t mark = 0;  // reference walks of the tracking stamp the sources they reach
};

// The part of VRAM that still holds a source's data.
struct Upload {
    std::shared_ptr<Source> source;
    Rect rect;
    uint32_t splits = 0;
};

struct PageSource {
    std::shared_ptr<Source> source;
    uint8_t depth = 0;
    uint16_t clut_x = 0, clut_y = 0;
};

struct RectHash {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint64_t hash = 0;
    const uint16_t* vram = nullptr;
};

struct MatchCache {
    HdTextureDrawQuery query{};
    uint32_t semitransparent = 0;
    int32_t result = 0;
    std::vector<NamedTextureMatch> matches;
};

struct CopyUpdate {
    Rect source_rect;
    Rect upload_rect;
    uint32_t splits = 0;
};

// Canonical names already handed to the worker; packs reloaded from the same root share one.
struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

using Image = DecodedTextureImage;

struct Dump {
    std::filesystem::path path;
    std::shared_ptr<const Image> image;
};

using DecodeState = TextureDecodeState;
using Decode = TextureDecode;

// The pack's background thread: it decodes replacement images and writes dumped textures.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<uint64_t, Decode> decodes;
    std::deque<uint64_t> decode_queue;
    std::deque<Dump> dump_queue;
    std::thread thread;
    uint64_t budget = 67108864;
    uint64_t decoded_bytes = 0;
    uint64_t pending_dump_bytes = 0;
    uint64_t use_clock = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
    bool stop = false;
    bool busy = false;
    bool decoding = false;  // a decode job runs outside the lock (the idle wait of tests looks at it)
    std::string error;

    ~Worker();
    // Starts the thread when it is not running; call with `mutex` held.
    void start_locked();
};

}  // namespace named_texture

struct NamedTexturePack {
    std::string root;
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<named_texture::Entry> entries;                             // entry id = index + 1
    std::unordered_map<uint64_t, std::vector<uint64_t>> upload_index[3];   // per format: texture hash -> entries
    std::unordered_map<uint64_t, named_texture::PageGroup> page_index[3];  // per format: packed used rect -> group
    std::unordered_map<std::string, uint64_t> name_index;                  // canonical name -> entry index
    NamedTexturePackConfig config = named_texture::default_config();
    uint64_t hash_cache_bytes_limit = 67108864;
    uint64_t hash_cache_entries_limit = 256;
    uint64_t decode_budget = 67108864;
    uint64_t revision = 1;
    std::string dump_error;
    uint64_t note_count = 0;
    uint64_t duplicate_count = 0;

    // Upload tracking.
    std::vector<named_texture::Upload> uploads;
    std::vector<named_texture::PageSource> page_sources;
    std::deque<std::shared_ptr<named_texture::Source>> sources;
    uint64_t source_bytes = 0;
    uint64_t palette_record_count = 0;
    std::vector<named_texture::RectHash> rect_hashes;
    std::vector<named_texture::MatchCache> match_cache;
    bool budget_noted = false;
    std::vector<named_texture::CopyUpdate> copy_updates;
    bool copy_pending = false;
    uint64_t mark_clock = 0;

    // Dumping.
    std::shared_ptr<named_texture::DumpHistory> dump_history = std::make_shared<named_texture::DumpHistory>();
    uint64_t dumps_queued = 0;
    uint32_t dump_tick = 0;
    std::chrono::steady_clock::time_point next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);

    // Declared last so it is destroyed first: its thread stops before anything else of the pack goes.
    named_texture::Worker worker;
};

namespace named_texture {

void note(NamedTexturePack& pack, const std::string& text);
// Indexes one replacement; a name already indexed makes that entry ambiguous instead. Throws past the entry limit.
void add_entry(NamedTexturePack& pack, const NamedTextureKey& key, const std::filesystem::path& file);

// ---- named_texture_pack_tracking.cpp ----------------------------------------------------------------------------
// Snapshots rect of vram (which must lie inside VRAM) as a new source, evicting the oldest sources to make room;
// null when it cannot.
std::shared_ptr<Source> capture_source(NamedTexturePack& pack, Rect rect, const uint16_t* vram, uint8_t kind);
// Finalises and forgets every source no upload or page source refers to.
void retire_unused(NamedTexturePack& pack);

// ---- named_texture_pack_dump.cpp --------------------------------------------------------------------------------
// Queues a dump of every pending use of the source; false when the worker reported an error. Without keep, the
// uses are forgotten once dumped. Allocation failures leave as exceptions.
bool finalize_source(NamedTexturePack& pack, Source& source, bool keep);

// ---- named_texture_pack_match.cpp -------------------------------------------------------------------------------
// The VRAM rectangle a draw samples; false for a query that names none (or a page past the VRAM edge).
bool query_rect(const HdTextureDrawQuery& query, Rect& out);

// Copies text into a caller's buffer (truncated, terminated); nothing for a null buffer or a size of 0.
void error_text(char* buffer, size_t size, const std::string& text);

}  // namespace named_texture
