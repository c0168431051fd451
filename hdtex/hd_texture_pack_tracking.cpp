// The Hashes.ini pack's upload tracking: which upload each VRAM word still comes from, the "HDT1" stream that
// carries it across savestates and reloads, and the draw matcher that reads it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <unordered_set>
#include <vector>

#include "hdtex/hd_texture_pack_internal.h"

namespace hdpack {

// Splits a rect where it wraps to column or row 0; src_x and src_y tell where each piece lies in
// the unsplit rect. For 64x32 at (1000,500) the pieces are 24x12 at (1000,500), 40x12 at (0,500)
// with src_x 24, 24x20 at (1000,0) with src_y 12, and 40x20 at (0,0) with both offsets.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Fragment> out;
    // With these caps a rect wraps at most once per axis, so four pieces are enough and none of
    // them overlap.
    if (h < 1 || h > 512 || w < 1 || w > 1024) return out;
    // The masks also place negative coordinates passed as unsigned: -8 becomes column 1016.
    const uint32_t x0 = x & 1023, y0 = y & 511;
    const uint32_t w1 = std::min(1024 - x0, w), h1 = std::min(512 - y0, h);
    out.push_back({x0, y0, w1, h1, 0, 0});
    if (w > w1) out.push_back({0, y0, w - w1, h1, w1, 0});
    if (h > h1) out.push_back({x0, 0, w1, h - h1, 0, h1});
    if (w > w1 && h > h1) out.push_back({0, 0, w - w1, h - h1, w1, h1});
    return out;
}

Rect rect_union(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const uint32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool rects_overlap(const Rect& a, const Rect& b) {
    if (a.empty() || b.empty()) return false;
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace hdpack

namespace {

using hdpack::Fragment;
using hdpack::Rect;
using hdpack::Upload;

Rect rect_of(const Fragment& f) { return {f.x, f.y, f.w, f.h}; }

// The box can span words that no fragment holds: an upload wrapping from column 1000 to column 0
// gets a box 1024 wide. Overlap with it is a hint that the fragments must confirm.
Rect fragments_bounds(const std::vector<Fragment>& fs) {
    Rect r;
    for (const Fragment& f : fs) r = hdpack::rect_union(r, rect_of(f));
    return r;
}

// Fragment minus rect: up to four pieces (top, bottom, left, right), each keeping its source offset.
void subtract_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>& out) {
    if (!hdpack::rects_overlap(rect_of(f), r)) {
        out.push_back(f);
        return;
    }
    // The part to cut out. Taking 16x16 at (16,16) from a 64x64 fragment at (0,0) gives columns 16
    // to 32 and rows 16 to 32, ends exclusive, and leaves 64x16 above, 64x32 below, 16x16 on the
    // left and 32x16 on the right.
    const uint32_t ix0 = std::max(f.x, r.x), ix1 = std::min(f.x + f.w, r.x + r.w);
    const uint32_t iy0 = std::max(f.y, r.y), iy1 = std::min(f.y + f.h, r.y + r.h);
    if (f.y < r.y) out.push_back({f.x, f.y, f.w, iy0 - f.y, f.src_x, f.src_y});
    if (iy1 < f.y + f.h) out.push_back({f.x, iy1, f.w, f.y + f.h - iy1, f.src_x, f.src_y + iy1 - f.y});
    if (ix0 > f.x) out.push_back({f.x, iy0, ix0 - f.x, iy1 - iy0, f.src_x, f.src_y + iy0 - f.y});
    if (ix1 < f.x + f.w)
        out.push_back({ix1, iy0, f.x + f.w - ix1, iy1 - iy0, f.src_x + ix1 - f.x, f.src_y + iy0 - f.y});
}

// Calls fn for each 32x32 grid cell the rect touches. Columns 60 to 69 give cells 60 / 32 = 1 to
// 69 / 32 = 2; the -1 keeps a rect that ends on a cell edge out of the next cell, and the clamps
// keep the index below 512.
template <typename Fn>
void covered_cells(const Rect& r, Fn fn) {
    if (r.empty()) return;
    const uint32_t cx0 = r.x / 32, cx1 = std::min((r.x + r.w - 1) / 32, 31u);
    const uint32_t cy0 = r.y / 32, cy1 = std::min((r.y + r.h - 1) / 32, 15u);
    for (uint32_t cy = cy0; cy <= cy1; ++cy)
        for (uint32_t cx = cx0; cx <= cx1; ++cx) fn(uint16_t(cx + cy * 32));
}

// Registers the upload by its bounding box, so a cell may list an upload that holds none of its
// words. It appends to both lists, so an indexed upload has to be removed before it is added
// again.
void upload_index_add(HdTexturePack& p, size_t index) {
    Upload& u = p.uploads[index];
    if (u.fragments.empty() || u.bounds.empty()) return;
    p.upload_by_id[u.id] = index;
    covered_cells(u.bounds, [&](uint16_t c) {
        p.cells[c].push_back(u.id);
        u.cells.push_back(c);
    });
}

// Works from the cells recorded in u.cells, not from the bounds, so it still finds them after the
// bounds have changed.
void upload_index_remove(HdTexturePack& p, Upload& u) {
    for (uint16_t c : u.cells) {
        std::vector<uint64_t>& list = p.cells[c];
        list.erase(std::remove(list.begin(), list.end(), u.id), list.end());
    }
    u.cells.clear();
    p.upload_by_id.erase(u.id);
}

void upload_index_rebuild(HdTexturePack& p) {
    ++p.index_rebuilds;
    for (auto& list : p.cells) list.clear();
    p.upload_by_id.clear();
    p.bounds = Rect{};
    for (Upload& u : p.uploads) u.cells.clear();
    for (size_t i = 0; i < p.uploads.size(); ++i) {
        upload_index_add(p, i);
        p.bounds = hdpack::rect_union(p.bounds, p.uploads[i].bounds);
    }
}

// Erases the uploads left without fragments, the others keeping their order. They are already out of the cells
// (which hold ids), so only the positions after the first erased one move in the id map: a game streaming into the
// same VRAM slots empties an upload at nearly every re-upload, and the grid is not rebuilt for it.
void remove_emptied_uploads(HdTexturePack& p) {
    auto first = std::find_if(p.uploads.begin(), p.uploads.end(), [](const Upload& u) { return u.fragments.empty(); });
    if (first == p.uploads.end()) return;
    const size_t from = size_t(first - p.uploads.begin());
    p.uploads.erase(std::remove_if(first, p.uploads.end(), [](const Upload& u) { return u.fragments.empty(); }),
                    p.uploads.end());
    // With ids 5, 6 and 7 and 6 emptied, 7 moves from position 2 to 1 and the map has to follow.
    for (size_t i = from; i < p.uploads.size(); ++i) p.upload_by_id[p.uploads[i].id] = i;
    // Otherwise the bounds are not shrunk: they may exceed what the uploads still hold, which
    // costs invalidation a wasted lookup but cannot hide an upload.
    if (p.uploads.empty()) p.bounds = Rect{};
}

// An upload that touches several cells turns up several times; sorting and unique leave it once.
// The result is a copy, so the caller may change the grid while walking it.
std::vector<uint64_t> upload_index_collect(const HdTexturePack& p, const std::vector<Rect>& rects) {
    std::vector<uint64_t> ids;
    for (const Rect& r : rects)
        covered_cells(r, [&](uint16_t c) { ids.insert(ids.end(), p.cells[c].begin(), p.cells[c].end()); });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Rect> out;
    for (const Fragment& f : hdpack::physical_fragments(x, y, w, h)) out.push_back(rect_of(f));
    return out;
}

// ---- the stream -----------------------------------------------------------------------------------------------
constexpr uint32_t kStreamTag = 0x31544448u;  // "HDT1"
// Saving and parsing share these limits. Even at both count caps a stream takes 24 + 8192 * 20 +
// 262144 * 12 = 3309592 bytes, well below kStreamMax.
constexpr uint64_t kStreamMax = 8388608, kMaxUploads = 8192, kMaxFragments = 262144;

void append_u32_le(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void append_u16_le(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void append_u64_le(std::vector<uint8_t>& out, uint64_t v) {
    append_u32_le(out, uint32_t(v));
    append_u32_le(out, uint32_t(v >> 32));
}

uint64_t get_le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The order of the tests matters: x and y are bounded before 1024 - x and 512 - y, which would
// wrap for larger values. A fragment must lie inside VRAM and inside its upload's image.
bool fragment_in_limits(const Fragment& f, uint32_t width, uint32_t height) {
    return f.x <= 1023 && f.y <= 511 && f.w >= 1 && f.w <= 1024 - f.x && f.h >= 1 && f.h <= 512 - f.y &&
           f.src_x < width && f.src_x + f.w <= width && f.src_y < height && f.src_y + f.h <= height;
}

// Whether any two of the fragments overlap: a sweep over rows with the open column spans kept in order, so a
// forged record with a quarter of a million fragments is judged in n log n.
bool fragments_overlap(const std::vector<Fragment>& fs) {
    if (fs.size() < 2) return false;
    struct Event {
        uint32_t y;
        int kind;  // 0 closes, 1 opens: at one row the spans that end are gone before new ones start
        uint32_t index;
    };
    std::vector<Event> events;
    events.reserve(fs.size() * 2);
    for (uint32_t i = 0; i < fs.size(); ++i) {
        events.push_back({fs[i].y, 1, i});
        // The end row is exclusive: a fragment over rows 0 to 9 closes at 10, ahead of one that
        // opens at 10. Heights of at least 1, checked by the caller, keep each close after its own
        // open.
        events.push_back({fs[i].y + fs[i].h, 0, i});
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.y != b.y ? a.y < b.y : a.kind < b.kind; });
    std::map<uint32_t, uint32_t> open;  // x0 -> x1 of the spans crossing the current row, none overlapping
    for (const Event& e : events) {
        const Fragment& f = fs[e.index];
        if (e.kind == 0) {
            open.erase(f.x);
            continue;
        }
        // The open spans are disjoint and ordered by x0, so two neighbours are enough to check:
        // the next must start at or after the new end, and the previous must end at or before the
        // new start.
        auto next = open.lower_bound(f.x);
        if (next != open.end() && next->first < f.x + f.w) return true;
        if (next != open.begin() && std::prev(next)->second > f.x) return true;
        open.emplace(f.x, f.x + f.w);
    }
    return false;
}

// Judges the whole stream and fills the outputs only at the end, so a refused one changes nothing.
// A 24-byte header holds the tag, a 1, the next id, the upload count and a zero; each upload then
// takes 20 bytes plus 12 per fragment. Either output may be null.
bool parse_tracking_state(const uint8_t* data, uint64_t size, uint64_t* out_next, std::vector<Upload>* out_uploads) {
    if (!data || size < 24 || size > kStreamMax) return false;
    if (get_le(data, 4) != kStreamTag || get_le(data + 4, 4) != 1) return false;
    const uint64_t next_id = get_le(data + 8, 8);
    const uint64_t count = get_le(data + 16, 4);
    if (next_id == 0 || get_le(data + 20, 4) != 0 || count > kMaxUploads) return false;
    uint64_t at = 24, fragments_total = 0, largest = 0;
    std::vector<Upload> uploads;
    std::unordered_set<uint64_t> ids;
    for (uint64_t n = 0; n < count; ++n) {
        if (size - at < 20) return false;
        Upload u;
        u.id = get_le(data + at, 8);
        u.texture_hash = uint32_t(get_le(data + at + 8, 4));
        const uint32_t width = uint32_t(get_le(data + at + 12, 2)), height = uint32_t(get_le(data + at + 14, 2));
        const uint64_t frag_count = get_le(data + at + 16, 4);
        at += 20;
        if (u.id == 0 || width == 0 || height == 0 || width > 1024 || height > 512 || frag_count == 0 ||
            fragments_total + frag_count > kMaxFragments)
            return false;
        fragments_total += frag_count;
        // Proves the fragments are present before the reserve, so a short stream with a large
        // count cannot cause a large allocation.
        if ((size - at) / 12 < frag_count) return false;
        u.width = uint16_t(width);
        u.height = uint16_t(height);
        u.fragments.reserve(size_t(frag_count));
        for (uint64_t k = 0; k < frag_count; ++k, at += 12) {
            const uint8_t* r = data + at;
            Fragment f{uint32_t(get_le(r, 2)),     uint32_t(get_le(r + 2, 2)), uint32_t(get_le(r + 4, 2)),
                       uint32_t(get_le(r + 6, 2)), uint32_t(get_le(r + 8, 2)), uint32_t(get_le(r + 10, 2))};
            if (!fragment_in_limits(f, width, height)) return false;
            u.fragments.push_back(f);
        }
        if (fragments_overlap(u.fragments)) return false;
        if (!ids.insert(u.id).second) return false;
        largest = std::max(largest, u.id);
        u.bounds = fragments_bounds(u.fragments);
        if (out_uploads) uploads.push_back(std::move(u));
    }
    if (at != size) return false;
    // The next id must lie above every loaded id, or a later upload could reuse one and
    // upload_by_id would confuse the two.
    if (count > 0 && largest >= next_id) return false;
    if (out_next) *out_next = next_id;
    if (out_uploads) *out_uploads = std::move(uploads);
    return true;
}

}  // namespace

extern "C" {

// Hashes the words as given, before any wrapping, and records where they land. Rejected input
// returns 0 and leaves the tracking as it was.
int hd_texture_pack_track_upload(HdTexturePack* pack, int32_t x, int32_t y, uint32_t w32, uint32_t h32,
                                 const uint16_t* words, uint64_t word_count, uint32_t* out_crc) {
    if (out_crc) *out_crc = 0;
    const uint32_t w = uint16_t(w32), h = uint16_t(h32);
    if (!pack || !words || w < 1 || w > 1024 || h < 1 || h > 512 || word_count < uint64_t(w) * h) return 0;
    const uint32_t crc = hd_texture_crc32_words_le(words, uint64_t(w) * h);
    // Runs before the new upload is appended; afterwards it would cut away the new fragments too.
    // Older uploads lose the words written here, so uploads tracked this way do not share a word.
    hd_texture_pack_invalidate(pack, uint32_t(x), uint32_t(y), w, h);
    Upload u;
    u.id = pack->next_upload_id++;
    u.texture_hash = crc;
    u.width = uint16_t(w);
    u.height = uint16_t(h);
    u.fragments = hdpack::physical_fragments(uint32_t(x), uint32_t(y), w, h);
    u.bounds = fragments_bounds(u.fragments);
    pack->uploads.push_back(std::move(u));
    // Indices of the older uploads are unchanged by the append, so the new upload joins the index alone; the
    // index then holds what a full rebuild would give.
    upload_index_add(*pack, pack->uploads.size() - 1);
    pack->bounds = hdpack::rect_union(pack->bounds, pack->uploads.back().bounds);
    if (out_crc) *out_crc = crc;
    return 1;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t w32, uint32_t h32) {
    const uint32_t w = uint16_t(w32), h = uint16_t(h32);
    if (!pack || w == 0 || h == 0 || w > 1024 || h > 512 || pack->bounds.empty()) return;
    const uint32_t x16 = uint16_t(x), y16 = uint16_t(y);
    // The early exit is only for a rect that does not wrap; one that runs past an edge also
    // touches the opposite side, which this plain comparison would miss.
    if (x16 + w <= 1024 && y16 + h <= 512 && !hdpack::rects_overlap(Rect{x16, y16, w, h}, pack->bounds)) return;
    const std::vector<Rect> pieces = physical_rects(x, y, w, h);
    bool emptied = false;
    for (uint64_t id : upload_index_collect(*pack, pieces)) {
        auto found = pack->upload_by_id.find(id);
        if (found == pack->upload_by_id.end()) continue;
        // The reference holds through the loop because emptied uploads are erased only after it;
        // erasing here would shift the positions stored in upload_by_id.
        Upload& u = pack->uploads[found->second];
        for (const Rect& piece : pieces) {
            if (!hdpack::rects_overlap(piece, u.bounds)) continue;
            std::vector<Fragment> next;
            for (const Fragment& f : u.fragments) {
                if (hdpack::rects_overlap(rect_of(f), piece))
                    subtract_fragment(f, piece, next);
                else
                    next.push_back(f);
            }
            u.fragments.swap(next);
            if (u.fragments.empty()) {
                u.bounds = Rect{};
                upload_index_remove(*pack, u);
                emptied = true;
                break;
            }
            u.bounds = fragments_bounds(u.fragments);
            const size_t index = found->second;
            upload_index_remove(*pack, u);
            upload_index_add(*pack, index);
        }
    }
    if (emptied) remove_emptied_uploads(*pack);
}

// next_upload_id is left alone, so uploads after the reset do not reuse ids from before it.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    pack->uploads.clear();
    for (auto& list : pack->cells) list.clear();
    pack->upload_by_id.clear();
    pack->bounds = Rect{};
}

uint64_t hd_texture_pack_tracking_upload_count_for_test(const HdTexturePack* pack) {
    return pack ? pack->uploads.size() : 0;
}
uint64_t hd_texture_pack_index_rebuilds_for_test(const HdTexturePack* pack) { return pack ? pack->index_rebuilds : 0; }

// A null pack yields a valid stream: the 24-byte header alone, with next id 1 and no uploads. On
// success the caller owns a malloc block; on a later failure the outputs stay null and zero.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_data, uint64_t* out_size) {
    if (!out_data || !out_size) return 0;
    *out_data = nullptr;
    *out_size = 0;
    const uint64_t next_id = pack ? pack->next_upload_id : 1;
    uint64_t total = 24;
    if (pack) {
        if (next_id == 0 || pack->uploads.size() > kMaxUploads) return 0;
        uint64_t fragments = 0;
        for (const Upload& u : pack->uploads) {
            // Applies the parser's own ranges before writing, so no value is truncated by the
            // 16-bit fields or saved only to be refused on load.
            if (u.id < 1 || u.id >= next_id || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512 ||
                u.fragments.empty())
                return 0;
            fragments += u.fragments.size();
            if (fragments > kMaxFragments) return 0;
            for (const Fragment& f : u.fragments)
                if (!fragment_in_limits(f, u.width, u.height)) return 0;
            total += 20 + 12 * uint64_t(u.fragments.size());
        }
    }
    if (total > kStreamMax) return 0;
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(size_t(total));
        append_u32_le(bytes, kStreamTag);
        append_u32_le(bytes, 1);
        append_u64_le(bytes, next_id);
        append_u32_le(bytes, pack ? uint32_t(pack->uploads.size()) : 0);
        append_u32_le(bytes, 0);
        if (pack)
            for (const Upload& u : pack->uploads) {
                append_u64_le(bytes, u.id);
                append_u32_le(bytes, u.texture_hash);
                append_u16_le(bytes, u.width);
                append_u16_le(bytes, u.height);
                append_u32_le(bytes, uint32_t(u.fragments.size()));
                for (const Fragment& f : u.fragments) {
                    append_u16_le(bytes, f.x);
                    append_u16_le(bytes, f.y);
                    append_u16_le(bytes, f.w);
                    append_u16_le(bytes, f.h);
                    append_u16_le(bytes, f.src_x);
                    append_u16_le(bytes, f.src_y);
                }
            }
    } catch (const std::exception&) {
        return 0;
    }
    if (bytes.size() != total) return 0;
    auto* block = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!block) return 0;
    std::memcpy(block, bytes.data(), bytes.size());
    *out_data = block;
    *out_size = bytes.size();
    return 1;
}

int hd_texture_pack_tracking_state_check(const uint8_t* data, uint64_t size) {
    try {
        return parse_tracking_state(data, size, nullptr, nullptr) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, uint64_t size) {
    try {
        uint64_t next_id = 0;
        std::vector<Upload> uploads;
        // Parsing goes into locals, so a refused stream leaves the pack unchanged; with a null
        // pack the call only validates.
        if (!parse_tracking_state(data, size, &next_id, pack ? &uploads : nullptr)) return 0;
        if (!pack) return 1;
        pack->next_upload_id = next_id;
        pack->uploads = std::move(uploads);
        // The grid, the id map and the overall bounds are not in the stream and have to be derived
        // from the loaded uploads.
        upload_index_rebuild(*pack);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// Finds the one upload that still holds every VRAM word the draw samples and whose hash, paired
// with the draw's CLUT hash, has an entry. A draw that reaches overwritten words or spans two
// uploads does not match.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* q, HdTexturePackMatch* out) {
    if (out) *out = HdTexturePackMatch{};
    if (!pack || !q || q->depth > 2 || !q->vram || q->vram_words < 524288) return -1;
    // Texels per 16-bit word as a shift: 4 at depth 0, 2 at depth 1, 1 at depth 2.
    const int shift = 2 - q->depth;
    struct Range {
        uint32_t lo, hi;
    };
    std::vector<Range> us, vs;
    // A maximum below the minimum means the range wraps past 255: u from 250 to 5 becomes 250 to
    // 255 and 0 to 5.
    if (q->u_max < q->u_min)
        us = {{q->u_min, 255}, {0, q->u_max}};
    else
        us = {{q->u_min, q->u_max}};
    if (q->v_max < q->v_min)
        vs = {{q->v_min, 255}, {0, q->v_max}};
    else
        vs = {{q->v_min, q->v_max}};
    std::vector<Rect> footprint;
    for (const Range& v : vs)
        for (const Range& u : us) {
            const uint32_t x = q->page_x + (u.lo >> shift), y = q->page_y + v.lo;
            // Both ends are shifted before subtracting because a range may begin or end inside a
            // word: at depth 0, u 6 to 13 touches words 1 to 3, so w is 3.
            const uint32_t w = (u.hi >> shift) - (u.lo >> shift) + 1, h = v.hi - v.lo + 1;
            for (const Rect& r : physical_rects(x, y, w, h)) footprint.push_back(r);
        }
    if (footprint.empty()) return -1;
    // Depth 2 reads colours directly without a CLUT, so its entries are looked up with a CLUT hash
    // of 0.
    const uint32_t clut_hash =
        q->depth == 2 ? 0 : hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->depth);
    const Upload* chosen = nullptr;
    const hdpack::EntryRecord* chosen_entry = nullptr;
    std::vector<Fragment> remaining, next;
    for (uint64_t id : upload_index_collect(*pack, footprint)) {
        auto found = pack->upload_by_id.find(id);
        if (found == pack->upload_by_id.end()) continue;
        const Upload& u = pack->uploads[found->second];
        auto entry = pack->entries.find(hdpack::entry_key(u.texture_hash, clut_hash));
        if (entry == pack->entries.end()) continue;
        bool covered = true;
        for (const Rect& r : footprint) {
            // Starts with the whole rect and takes away each fragment of this one upload; nothing
            // left means covered. An upload that was cut into pieces can thus still cover the
            // draw. The source offsets play no part here.
            remaining.assign(1, Fragment{r.x, r.y, r.w, r.h, 0, 0});
            for (const Fragment& f : u.fragments) {
                next.clear();
                for (const Fragment& piece : remaining) subtract_fragment(piece, rect_of(f), next);
                remaining.swap(next);
                if (remaining.empty()) break;
            }
            if (!remaining.empty()) {
                covered = false;
                break;
            }
        }
        if (!covered) continue;
        // Ambiguity counts only once coverage is proved, so an ambiguous entry whose upload no
        // longer covers the draw does not block a match.
        if (entry->second.ambiguous) return 2;
        // Uploads tracked live share no words, but a loaded stream is checked for overlap only
        // within each upload, so two of them may cover the same draw.
        if (chosen) return 2;
        chosen = &u;
        chosen_entry = &entry->second;
    }
    if (!chosen) return 0;
    if (out) {
        out->texture_hash = chosen_entry->texture_hash;
        out->clut_hash = chosen_entry->clut_hash;
        // These point into the pack's own strings, so they must not outlive the pack.
        out->path = chosen_entry->path.c_str();
        out->ini_value = chosen_entry->ini_value.c_str();
        out->upload_id = chosen->id;
        out->upload_width = chosen->width;
        out->upload_height = chosen->height;
        // The word holding the first texel, wrapped as the footprint was; coverage guarantees that
        // a fragment contains it. An upload 64 wide at column 1000 has a fragment at column 0 with
        // src_x 24, so wx 10 gives origin_x 10 - 0 + 24 = 34.
        const uint32_t wx = ((uint32_t(q->u_min) >> shift) + q->page_x) & 1023,
                       wy = (q->v_min + uint32_t(q->page_y)) & 511;
        for (const Fragment& f : chosen->fragments)
            if (f.x <= wx && wx < f.x + f.w && f.y <= wy && wy < f.y + f.h) {
                out->origin_x = uint16_t(wx - f.x + f.src_x);
                out->origin_y = uint16_t(wy - f.y + f.src_y);
                break;
            }
    }
    return 1;
}

}  // extern "C"
