// The Hashes.ini pack's object, shared by its index, tracking and decode sources.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hdtex/hd_texture_pack.h"
#include "hdtex/texture_image.h"

namespace hdpack {

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w == 0 || h == 0; }
};

struct Fragment {
    uint32_t x, y, w, h;
    uint32_t src_x, src_y;
};

struct Upload {
    uint64_t id = 0;
    uint32_t texture_hash = 0;
    uint16_t width = 0, height = 0;
    Rect bounds;
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cells;
};

struct EntryRecord {
    uint32_t texture_hash = 0, clut_hash = 0;
    std::string path;
    std::string ini_value;
    bool ambiguous = false;
};

using DecodedImage = DecodedTextureImage;

using DecodeState = TextureDecodeState;
using DecodeItem = TextureDecode;

constexpr uint64_t kDefaultDecodeBudget = 67108864;

struct DecodeCache {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;  // signalled whenever the worker finishes an item
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    std::thread thread;
    uint64_t budget = kDefaultDecodeBudget;
    uint64_t used_bytes = 0;
    uint64_t use_clock = 0;
    bool started = false;
    bool stop = false;
    bool decoding = false;  // the worker holds an item outside the lock
};

constexpr int kGridColumns = 32, kGridRows = 16, kGridCells = kGridColumns * kGridRows;

}  // namespace hdpack

struct HdTexturePack {
    std::string root;
    std::string image_dir;
    std::unordered_map<uint64_t, hdpack::EntryRecord> entries;
    std::unordered_set<uint32_t> texture_hashes;
    uint32_t identity = 0;
    uint64_t png_files = 0;
    uint64_t ambiguous_count = 0;
    uint64_t ini_entries = 0;
    uint64_t next_upload_id = 1;
    std::vector<hdpack::Upload> uploads;
    std::vector<uint64_t> cells[hdpack::kGridCells];
    // Upload id to its index in `uploads`: indices survive an append, so a new upload joins the index alone.
    std::unordered_map<uint64_t, size_t> upload_by_id;
    hdpack::Rect bounds;
    uint64_t index_rebuilds = 0;  // whole-grid rebuilds (a stream load); invalidations update the grid in place
    hdpack::DecodeCache decode;
};

namespace hdpack {

inline uint64_t entry_key(uint32_t texture_hash, uint32_t clut_hash) {
    return uint64_t(texture_hash) << 32 | clut_hash;
}

// The pieces of a rect that may run past the right and bottom VRAM edges; empty for sizes outside VRAM.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Bounding box of two rects (an empty one takes the other).
Rect rect_union(const Rect& a, const Rect& b);
bool rects_overlap(const Rect& a, const Rect& b);
// Stops and joins the worker; called by the pack's destruction before anything is freed.
void decode_cache_stop(DecodeCache& cache);

}  // namespace hdpack
