// Upload tracking of the name-keyed pack: every CPU-to-VRAM upload becomes a source (a private snapshot of its words
// with their hash) and an upload (the part of VRAM that still holds the snapshot). Overwrites cut or drop uploads;
// sources nothing refers to any more have their recorded uses dumped and are forgotten.
#include <algorithm>
#include <exception>
#include <new>

#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"

namespace named_texture {

namespace {

// Bounds the upload list and the source list separately.
constexpr size_t kTrackLimit = 8192;

uint64_t rect_bytes(const Rect& r) { return uint64_t(r.w) * r.h * 2; }

// Drops the uploads and page sources that point at a source. The caller still has to take it out
// of pack.sources and correct source_bytes.
void remove_source_references(NamedTexturePack& pack, const Source* source) {
    pack.uploads.erase(std::remove_if(pack.uploads.begin(), pack.uploads.end(),
                                      [source](const Upload& u) { return u.source.get() == source; }),
                       pack.uploads.end());
    pack.page_sources.erase(std::remove_if(pack.page_sources.begin(), pack.page_sources.end(),
                                           [source](const PageSource& p) { return p.source.get() == source; }),
                            pack.page_sources.end());
}

// Whether an observation's palette row (depth 0 or 1) lies in piece p.
bool palette_in(uint32_t clut_x, uint32_t clut_y, uint32_t count, const Rect& p) {
    return clut_x < p.x + p.w && p.x < clut_x + count && p.y <= clut_y && clut_y < p.y + p.h;
}

// Words a palette really covers before VRAM's right edge: at depth 1, clut_x 900 leaves 124 of
// 256. A clut_x beyond the edge gives 0 instead of wrapping.
uint32_t palette_span(uint8_t depth, uint32_t clut_x) {
    const uint32_t n = depth == 0 ? 16 : 256;
    return std::min(n, 1024 - std::min(clut_x, 1024u));
}

// Removes what a write to p makes stale: the overwritten part of uploads, page sources, rectangle
// hashes and cached answers. p must not wrap around VRAM. If an allocation throws midway, the
// lists may be half moved, which is why the caller clears them.
void invalidate_piece(NamedTexturePack& pack, const Rect& p) {
    std::vector<Upload> kept;
    kept.reserve(pack.uploads.size() + 4);
    for (Upload& u : pack.uploads) {
        if (!overlaps(u.rect, p)) {
            if (kept.size() <= kTrackLimit - 1) kept.push_back(std::move(u));
            continue;
        }
        // The upload is dropped whole if it is fully covered, has been cut too often, or the list
        // has no room for the four pieces a cut can leave. Losing the remainder costs a match but
        // does not claim overwritten texels.
        if (u.splits >= pack.config.MaxVRAMWriteSplits || contains(p, u.rect) || kept.size() > kTrackLimit - 4)
            continue;
        const Rect i = intersection(u.rect, p);
        const Rect r = u.rect;
        const uint32_t splits = u.splits + 1;
        auto piece = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
            // Pieces share the source, so they are still found by the hash of the whole original
            // upload.
            kept.push_back(Upload{u.source, {x, y, w, h}, splits});
        };
        // Strips above and below take the full width, those left and right only the height of the
        // cut, so pieces do not overlap. A 64 x 64 upload at 0,0 cut by 32 x 32 at 16,16 leaves
        // two of 64 x 16 and two of 16 x 32.
        if (r.y < p.y) piece(r.x, r.y, r.w, i.y - r.y);
        if (r.y + r.h > i.y + i.h) piece(r.x, i.y + i.h, r.w, r.y + r.h - i.y - i.h);
        if (r.x < p.x) piece(r.x, i.y, i.x - r.x, i.h);
        if (r.x + r.w > i.x + i.w) piece(i.x + i.w, i.y, r.x + r.w - i.x - i.w, i.h);
    }
    pack.uploads = std::move(kept);
    pack.page_sources.erase(std::remove_if(pack.page_sources.begin(), pack.page_sources.end(),
                                           [&p](const PageSource& ps) {
                                               // A page source is not cut: a write to its texels or
                                               // to a palette it was observed with removes it.
                                               if (overlaps(ps.source->rect, p)) return true;
                                               for (const Observation& o : ps.source->observations)
                                                   if (o.depth < 2 &&
                                                       palette_in(o.clut_x, o.clut_y, o.palette_count, p))
                                                       return true;
                                               return false;
                                           }),
                            pack.page_sources.end());
    pack.rect_hashes.erase(std::remove_if(pack.rect_hashes.begin(), pack.rect_hashes.end(),
                                          [&p](const RectHash& h) {
                                              return overlaps(Rect{h.x, h.y, h.w, h.h}, p);
                                          }),
                           pack.rect_hashes.end());
    pack.match_cache.erase(std::remove_if(pack.match_cache.begin(), pack.match_cache.end(),
                                          [&p](const MatchCache& m) {
                                              const HdTextureDrawQuery& q = m.query;
                                              // The whole page counts, not just the sampled
                                              // window, because an answer can rest on the hash of
                                              // a page rectangle that reaches beyond the window.
                                              const uint32_t width = q.depth == 0 ? 64 : q.depth == 1 ? 128 : 256;
                                              if (overlaps(Rect{q.page_x, q.page_y, width, 256}, p)) return true;
                                              return q.depth < 2 &&
                                                     palette_in(q.clut_x, q.clut_y, palette_span(q.depth, q.clut_x), p);
                                          }),
                           pack.match_cache.end());
}

}  // namespace

// An empty overlap comes back with zero width and height; testing first keeps the unsigned
// subtraction from wrapping.
Rect intersection(const Rect& a, const Rect& b) {
    const uint32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const uint32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return Rect{x0, y0, 0, 0};
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Copies the rectangle out of VRAM, hashes it and registers it as the newest source, evicting the
// oldest ones to make room. Null means nothing was added, though older sources may already be
// gone.
std::shared_ptr<Source> capture_source(NamedTexturePack& pack, Rect rect, const uint16_t* vram, uint8_t kind) {
    // Every VRAM read of the pack stays inside the 1024 x 512 image, whoever asks.
    if (!vram || rect.x + rect.w > 1024 || rect.y + rect.h > 512) return nullptr;
    const uint64_t bytes = rect_bytes(rect);
    // Refused up front, since evicting everything else would still not make it fit.
    if (bytes > pack.hash_cache_bytes_limit) {
        pack.dump_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    while (pack.source_bytes + bytes > pack.hash_cache_bytes_limit || pack.uploads.size() >= kTrackLimit ||
           pack.sources.size() >= kTrackLimit) {
        if (pack.sources.empty()) return nullptr;
        std::shared_ptr<Source> oldest = pack.sources.front();
        // The oldest source is finalized while its snapshot still exists. If that fails it stays,
        // and the new source is refused.
        if (!finalize_source(pack, *oldest, false)) return nullptr;
        remove_source_references(pack, oldest.get());
        pack.source_bytes -= rect_bytes(oldest->rect);
        pack.sources.pop_front();
        // Cached answers may rest on the uploads just removed.
        pack.match_cache.clear();
    }
    auto source = std::make_shared<Source>();
    source->rect = rect;
    source->kind = kind;
    source->owner = &pack;
    source->pixels.resize(size_t(rect.w) * rect.h);
    // Rows are packed without gaps, so the snapshot's stride is rect.w and its hash can be
    // compared with those in names.
    for (uint32_t row = 0; row < rect.h; ++row)
        std::copy_n(vram + size_t(rect.y + row) * 1024 + rect.x, rect.w, source->pixels.begin() + size_t(row) * rect.w);
    source->hash = named_texture_hash_words_le(source->pixels.data(), source->pixels.size());
    pack.sources.push_back(source);
    // Must change together with pack.sources: the eviction loop relies on source_bytes being the
    // sum over the listed sources.
    pack.source_bytes += bytes;
    return source;
}

// Mark and sweep over the sources. A fresh mark value per call means old marks need no clearing.
// Sources not reached from an upload or page source are finalized and forgotten.
void retire_unused(NamedTexturePack& pack) {
    const uint64_t mark = ++pack.mark_clock;
    for (const Upload& u : pack.uploads) u.source->mark = mark;
    for (const PageSource& p : pack.page_sources) p.source->mark = mark;
    for (auto it = pack.sources.begin(); it != pack.sources.end();) {
        if ((*it)->mark == mark) {
            ++it;
            continue;
        }
        if (finalize_source(pack, **it, false)) {
            pack.source_bytes -= rect_bytes((*it)->rect);
            it = pack.sources.erase(it);
        } else {
            // The source stays listed and is tried again on the next call; an earlier error
            // message is kept.
            if (pack.dump_error.empty()) pack.dump_error = "texture dump could not be finalized";
            ++it;
        }
    }
}

}  // namespace named_texture

using named_texture::Rect;
using named_texture::Upload;

extern "C" {

// Records an upload whose words are already in vram, since the snapshot is read from there.
// Returns 1 if it is now tracked. The area is invalidated even when the upload itself cannot be
// tracked.
int named_texture_pack_track_upload(NamedTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h,
                                    const uint16_t* vram, uint64_t vram_words) {
    if (!pack) return 0;
    x &= 0xFFFF, y &= 0xFFFF, w &= 0xFFFF, h &= 0xFFFF;
    // Must come before the new upload is added, or the upload would be erased by its own write.
    named_texture_pack_invalidate(pack, x, y, w, h);
    // An upload that wraps around VRAM's edge is invalidated above but not tracked.
    if (!vram || vram_words < named_texture::kVramWords || w == 0 || h == 0 || x + w > 1024 || y + h > 512) return 0;
    try {
        Rect rect{x, y, w, h};
        if (!pack->uploads.empty()) {
            const Upload& last = pack->uploads.back();
            const Rect s = last.source->rect;
            // Strips that continue the last upload downwards or to the right are joined, so an
            // image sent in parts gets one hash. A 64 x 16 strip at y 0 followed by one at y 16
            // becomes 64 x 32.
            const bool below = s.x == x && s.w == w && h <= pack->config.MaxVRAMWriteCoalesceHeight && s.y + s.h == y;
            const bool right = s.y == y && s.h == h && w <= pack->config.MaxVRAMWriteCoalesceWidth && s.x + s.w == x;
            // Joining needs the previous upload uncut, so that VRAM still holds its words to read
            // again, and not yet sampled by a draw.
            if (last.splits == 0 && last.source->used == 0 && (below || right)) {
                if (s.w != 0 && s.h != 0) {
                    const uint32_t x0 = std::min(s.x, rect.x), y0 = std::min(s.y, rect.y);
                    rect = Rect{x0, y0, std::max(s.x + s.w, x + w) - x0, std::max(s.y + s.h, y + h) - y0};
                }
                // The old strip goes first, so that its snapshot can be released before the joined
                // one needs room. This also ends the reference last; s is a copy.
                pack->uploads.pop_back();
                named_texture::retire_unused(*pack);
            }
        }
        auto source = named_texture::capture_source(*pack, rect, vram, named_texture::kUploadSource);
        if (!source) return 0;
        pack->uploads.push_back(Upload{std::move(source), rect, 0});
        // A joined rectangle is larger than the area invalidated above, so answers about the
        // earlier strip must go as well.
        pack->match_cache.clear();
        return 1;
    } catch (...) {
        return 0;
    }
}

// Call for writes to VRAM that are not tracked uploads too. Coordinates wrap around at the edges,
// and an area larger than VRAM resets the tracking altogether.
void named_texture_pack_invalidate(NamedTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h) {
    x &= 0xFFFF, y &= 0xFFFF, w &= 0xFFFF, h &= 0xFFFF;
    if (!pack || w == 0 || h == 0) return;
    if (w > 1024 || h > 512) {
        named_texture_pack_reset_tracking(pack);
        return;
    }
    x &= 1023, y &= 511;
    const unsigned w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    // Splits a wrapping area into up to four plain ones. With x 1000 and w 48, 24 words lie at the
    // right edge and 24 start at column 0. Pieces that are not needed have a zero side and are
    // skipped.
    const Rect pieces[4] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
    ++pack->revision;
    try {
        for (const Rect& p : pieces)
            if (p.w != 0 && p.h != 0) named_texture::invalidate_piece(*pack, p);
        // Runs once after the last piece, when it is settled which sources are still referred to.
        named_texture::retire_unused(*pack);
    } catch (...) {
        // Without room to cut, nothing tracked can be trusted; the sources stay so their uses can still be dumped.
        pack->uploads.clear();
        pack->page_sources.clear();
        pack->rect_hashes.clear();
        pack->match_cache.clear();
    }
}

// Forgets tracked VRAM state. Pending dumps are flushed first because they need the snapshots.
void named_texture_pack_reset_tracking(NamedTexturePack* pack) {
    if (!pack) return;
    const int r = named_texture_pack_flush_dumps(pack, nullptr, 0);
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->copy_updates.clear();
    pack->copy_pending = false;
    // After a failed flush the sources stay with their byte count. Nothing refers to them any
    // more, so the next retire_unused tries to finalize them again.
    if (r >= 0) {
        pack->sources.clear();
        pack->source_bytes = 0;
        pack->palette_record_count = 0;
    }
    pack->rect_hashes.clear();
    pack->match_cache.clear();
    ++pack->revision;
}

// Copies up to capacity records but returns the full number, so a caller can ask for the size with
// a null out.
size_t named_texture_pack_tracked_uploads_for_test(const NamedTexturePack* pack, NamedTextureTrackedUpload* out,
                                                   size_t capacity, size_t* page_sources) {
    if (page_sources) *page_sources = pack ? pack->page_sources.size() : 0;
    if (!pack) return 0;
    for (size_t i = 0; i < pack->uploads.size() && i < capacity && out; ++i) {
        const Upload& u = pack->uploads[i];
        const auto& s = *u.source;
        // The source is reported by its position in pack.sources, so pieces cut from one upload
        // show the same number. That position shifts when older sources are removed.
        const auto at = std::find_if(pack->sources.begin(), pack->sources.end(),
                                     [&u](const std::shared_ptr<named_texture::Source>& p) { return p == u.source; });
        out[i] = NamedTextureTrackedUpload{u.rect.x,
                                           u.rect.y,
                                           u.rect.w,
                                           u.rect.h,
                                           u.splits,
                                           s.rect.x,
                                           s.rect.y,
                                           s.rect.w,
                                           s.rect.h,
                                           s.hash,
                                           uint32_t(at - pack->sources.begin()),
                                           s.used};
    }
    return pack->uploads.size();
}

}  // extern "C"
