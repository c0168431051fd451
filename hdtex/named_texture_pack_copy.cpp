// VRAM copies and reloads: a copy overwrites its destination (with ConvertCopiesToWrites an upload that holds the
// whole destination is captured again afterwards, so the texture stays recognised), and a reloaded pack takes
// over what the old one tracked.
#include <algorithm>
#include <map>

#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"

using named_texture::CopyUpdate;
using named_texture::Rect;
using named_texture::Source;
using named_texture::Upload;

extern "C" {

// First half of a copy. A return of 1 sets copy_pending and lets named_texture_pack_end_copy do
// its part; after 0 that call does nothing. The pixels in vram are not read here, only the
// buffer's presence and size are checked.
int named_texture_pack_begin_copy(NamedTexturePack* pack, unsigned src_x, unsigned src_y, unsigned dst_x,
                                  unsigned dst_y, unsigned w, unsigned h, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !vram || vram_words < named_texture::kVramWords) return 0;
    // With each value below 65536, the sums in the range test cannot wrap around.
    src_x &= 0xFFFF, src_y &= 0xFFFF, dst_x &= 0xFFFF, dst_y &= 0xFFFF, w &= 0xFFFF, h &= 0xFFFF;
    // Drops what a copy that was begun but never ended left behind.
    pack->copy_updates.clear();
    pack->copy_pending = false;
    // A copy past the VRAM edge is not converted: x 1000 with width 64 ends at 1064, beyond 1024.
    // Its destination is only invalidated.
    if (w == 0 || h == 0 || src_x + w > 1024 || src_y + h > 512 || dst_x + w > 1024 || dst_y + h > 512) {
        named_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
        return 0;
    }
    const Rect d{dst_x, dst_y, w, h};
    if (pack->config.ConvertCopiesToWrites) {
        try {
            // Finalising never changes the upload list, so the walk can hold references into it.
            for (const Upload& u : pack->uploads) {
                if (!named_texture::overlaps(u.rect, d)) continue;
                // The recorded uses belong to the old pixels, so they are dumped before the copy
                // replaces the upload.
                if (!named_texture::finalize_source(*pack, *u.source, false)) {
                    pack->copy_updates.clear();
                    return 0;
                }
                // Keeps both the rectangle first captured and the part still live. An upload that
                // only partly overlaps the destination is not recorded and is left to the
                // invalidation.
                if (named_texture::contains(u.rect, d))
                    pack->copy_updates.push_back(CopyUpdate{u.source->rect, u.rect, u.splits});
            }
            // Done after the walk, which holds references into the vector, and before the
            // invalidation, which then no longer meets these uploads.
            pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                               [&d](const Upload& u) { return named_texture::contains(u.rect, d); }),
                                pack->uploads.end());
        } catch (...) {
            pack->copy_updates.clear();
            return 0;
        }
    }
    named_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
    pack->copy_pending = true;
    return 1;
}

// Second half of a copy: vram must already hold the copied pixels, because the new sources are
// captured from it.
int named_texture_pack_end_copy(NamedTexturePack* pack, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !vram || vram_words < named_texture::kVramWords || !pack->copy_pending) return 0;
    pack->copy_pending = false;
    try {
        for (const CopyUpdate& c : pack->copy_updates) {
            // Captures the full original rectangle, not just the copied area: a 16x16 copy into a
            // 64x64 upload yields a new 64x64 source, while the live part stays upload_rect.
            auto source = named_texture::capture_source(*pack, c.source_rect, vram, named_texture::kUploadSource);
            if (!source) {
                pack->copy_updates.clear();
                return 0;
            }
            pack->uploads.push_back(Upload{std::move(source), c.upload_rect, c.splits});
        }
    } catch (...) {
        pack->copy_updates.clear();
        return 0;
    }
    pack->copy_updates.clear();
    // Cached matches were found with the old uploads.
    pack->match_cache.clear();
    ++pack->revision;
    return 1;
}

// Builds the new state in local copies and moves it into the pack only after the checks, so a
// refusal leaves the uploads and sources of from unchanged. Both packs own separate sources
// afterwards.
int named_texture_pack_copy_tracking(NamedTexturePack* to, NamedTexturePack* from) {
    if (!to || !from) return 0;
    if (to == from) return 1;
    try {
        std::vector<Upload> uploads = from->uploads;
        std::vector<named_texture::PageSource> page_sources = from->page_sources;
        std::map<const Source*, std::shared_ptr<Source>> clones;
        std::deque<std::shared_ptr<Source>> order;
        uint64_t bytes = 0, observations = 0;
        const bool same_root = to->root == from->root;
        // Clones each source once, keyed by its old address, so uploads and pages that shared a
        // source still share one. Bytes are therefore counted once too: 64x64 words add 8192.
        auto clone = [&](std::shared_ptr<Source>& ref) {
            auto found = clones.find(ref.get());
            if (found == clones.end()) {
                auto copy = std::make_shared<Source>(*ref);
                // finalize_source skips sources owned by another pack, so without this the clones
                // would never be dumped.
                copy->owner = to;
                // Another root has its own dump history, so uses already dumped for the old pack
                // become pending again.
                if (!same_root && !copy->observations.empty()) copy->dump_pending = 1;
                bytes += uint64_t(copy->rect.w) * copy->rect.h * 2;
                observations += copy->observations.size();
                order.push_back(copy);
                found = clones.emplace(ref.get(), std::move(copy)).first;
            }
            ref = found->second;
        };
        for (Upload& u : uploads) clone(u.source);
        for (auto& p : page_sources) clone(p.source);
        // The clones are taken over whole or not at all; none are dropped to fit the new pack's
        // budget.
        if (bytes > to->hash_cache_bytes_limit) return 0;
        if (named_texture_pack_flush_dumps(to, nullptr, 0) < 0) return 0;
        to->uploads = std::move(uploads);
        to->page_sources = std::move(page_sources);
        to->sources = std::move(order);
        to->source_bytes = bytes;
        to->palette_record_count = observations;
    } catch (...) {
        return 0;
    }
    // Shares the pointer, not a copy: names either pack queues from now on are known to both.
    if (to->root == from->root) to->dump_history = from->dump_history;
    to->rect_hashes.clear();
    to->copy_updates.clear();
    to->match_cache.clear();
    to->copy_pending = false;
    ++to->revision;
    return 1;
}

}  // extern "C"
