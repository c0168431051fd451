// Texture dumping of the name-keyed pack: draws are recorded as uses (observations) of the sources they sample;
// finalising a source turns each use into an RGBA image named by its canonical name and hands it to the worker,
// which writes it into the pack's dumps/ folder. Names already handed over are remembered and not dumped again.
#include <algorithm>
#include <cstring>
#include <exception>

#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"

namespace named_texture {

namespace {

// Once this many names are remembered the oldest is forgotten, so that texture can be dumped again
// if it is used later.
constexpr size_t kHistoryLimit = 8192;
constexpr uint64_t kPaletteRecordLimit = 8192;
// A job is admitted while the queue holds at most this many, so up to 8 can wait.
constexpr size_t kDumpQueueRoom = 7;
// Even a full-VRAM 4-bit image fits: 4096 x 512 texels x 4 bytes is 8388608, so a drained queue
// has room for any job.
constexpr uint64_t kDumpQueueBytes = 33554432;

// Scales 0..31 to 0..255 with rounding: 16 gives 4095 / 31 = 132, and 31 gives 255.
uint8_t expand5(uint32_t c5) { return uint8_t((c5 * 255 + 15) / 31); }

// Log2 of the texels in a 16-bit word: 4 at depth 0, 2 at depth 1, otherwise 1. Shifting a word
// count left by it gives texels.
uint32_t depth_shift(uint8_t depth) { return depth == 0 ? 2 : depth == 1 ? 1 : 0; }

// The RGBA texels of the area (x, y, w words, h rows) of the source as the observation's draws saw them.
std::shared_ptr<Image> dump_image(const Source& source, const Observation& o, uint32_t x, uint32_t y, uint32_t w,
                                  uint32_t h, bool semitransparent, bool force_alpha) {
    const uint32_t s = depth_shift(o.depth);
    const uint32_t tw = w << s;
    auto image = std::make_shared<Image>();
    image->width = tw;
    image->height = h;
    image->pixels.resize(size_t(tw) * h * 4);
    uint8_t* out = image->pixels.data();
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < tw; ++c, out += 4) {
            // The word is found from the texel column. At depth 0, column 6 reads word 1 (6 >> 2)
            // and its third nibble, bits 8 to 11, as the lowest bits hold the leftmost texel.
            const uint16_t word = source.pixels[size_t(y + r) * source.rect.w + x + (c >> s)];
            uint16_t colour = word;
            if (o.depth == 0)
                colour = o.palette[(word >> ((c & 3) * 4)) & 15];
            else if (o.depth == 1)
                colour = o.palette[(word >> ((c & 1) * 8)) & 255];
            out[0] = expand5(colour & 31);
            out[1] = expand5((colour >> 5) & 31);
            out[2] = expand5((colour >> 10) & 31);
            // The order of the tests matters: forced alpha beats all, then colour 0 is fully
            // transparent, then bit 15 gives 0x8F for semi-transparent uses only. Everything else
            // is opaque.
            out[3] = force_alpha ? 255 : colour == 0 ? 0 : (colour & 0x8000) && semitransparent ? 0x8F : 255;
        }
    return image;
}

// Queues one dump job under the worker's lock, waiting for room; false when the worker reported an error.
bool queue_dump(NamedTexturePack& pack, const std::string& name, std::shared_ptr<Image> image) {
    Worker& w = pack.worker;
    const uint64_t bytes = image->pixels.size();
    std::unique_lock<std::mutex> lock(w.mutex);
    // Must come before the wait, since only a running worker can make room in the queue.
    w.start_locked();
    // The wait releases the mutex, so the worker can take jobs meanwhile. An error also ends it,
    // as the room might then never come.
    w.wake.wait(lock, [&] {
        return !w.error.empty() ||
               (w.dump_queue.size() <= kDumpQueueRoom && w.pending_dump_bytes + bytes <= kDumpQueueBytes);
    });
    // Copied into the pack so callers can report it without taking the worker's lock.
    if (!w.error.empty()) {
        pack.dump_error = w.error;
        return false;
    }
    DumpHistory& history = *pack.dump_history;
    // The set and the deque must change together: the deque alone knows which name is oldest.
    // finalize_source asks the set first, so a name is not entered twice.
    if (history.names.size() >= kHistoryLimit) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    history.names.insert(name);
    history.order.push_back(name);
    // Counted under the same lock as the push, so the room test of the next caller sees both.
    w.pending_dump_bytes += bytes;
    w.dump_queue.push_back(Dump{pack.dumps_dir / (name + ".png"), std::move(image)});
    ++pack.dumps_queued;
    w.wake.notify_one();
    return true;
}

// Adds a use of source by the draw; true when it is new, wider, or newly semi-transparent.
bool record_usage(NamedTexturePack& pack, Source& source, Rect rect, const HdTextureDrawQuery& query, bool st) {
    // Set even when the use is then refused for its palette position.
    source.used = 1;
    Observation n;
    n.x = int32_t(rect.x) - int32_t(source.rect.x);
    n.y = int32_t(rect.y) - int32_t(source.rect.y);
    n.w = rect.w;
    n.h = rect.h;
    n.page_x = query.page_x, n.page_y = query.page_y;
    n.depth = query.depth;
    n.clut_x = query.clut_x, n.clut_y = query.clut_y;
    n.semitransparent = st ? 1 : 0;
    Observation* e = nullptr;
    if (n.depth < 2) {
        // A palette must start at a multiple of 16 and inside VRAM; a draw with any other is not
        // recorded.
        if (n.clut_x % 16 != 0 || n.clut_x >= 1024 || n.clut_y >= 512) return false;
        // The palette stops at the end of its VRAM row: at depth 1 with clut_x 896 only 128
        // entries are read. The rest stay zero from Observation's initialiser, which lets the
        // memcmp below compare whole arrays.
        n.palette_count = uint16_t(std::min(n.depth == 0 ? 16u : 256u, 1024u - n.clut_x));
        std::copy_n(query.vram + size_t(n.clut_y) * 1024 + n.clut_x, n.palette_count, n.palette);
        n.palette_hash = named_texture_hash_words_le(n.palette, n.palette_count);
        // The hash is a quick filter and the memcmp settles it. The same colours at another CLUT
        // position count as a separate use.
        for (Observation& o : source.observations)
            if (o.depth == n.depth && o.palette_hash == n.palette_hash && o.clut_x == n.clut_x &&
                o.clut_y == n.clut_y && std::memcmp(o.palette, n.palette, sizeof n.palette) == 0) {
                e = &o;
                break;
            }
    } else {
        // Direct-colour uses have no palette to tell them apart, so a source holds just one, which
        // grows to cover them all.
        for (Observation& o : source.observations)
            if (o.depth == 2) {
                e = &o;
                break;
            }
    }
    if (e) {
        // Grows the recorded area to the bounding box of both: columns 0..16 and 48..64 become
        // 0..64, gap included. An empty recorded area adds nothing to the box.
        int32_t x0 = n.x, y0 = n.y, x1 = n.x + int32_t(n.w), y1 = n.y + int32_t(n.h);
        if (e->w != 0 && e->h != 0) {
            x0 = std::min(x0, e->x), y0 = std::min(y0, e->y);
            x1 = std::max(x1, e->x + int32_t(e->w)), y1 = std::max(y1, e->y + int32_t(e->h));
        }
        const bool widened = x0 != e->x || y0 != e->y || uint32_t(x1 - x0) != e->w || uint32_t(y1 - y0) != e->h;
        const bool result = widened || (st && !e->semitransparent);
        e->x = x0, e->y = y0, e->w = uint32_t(x1 - x0), e->h = uint32_t(y1 - y0);
        e->semitransparent |= n.semitransparent;
        // Only ever raised here; a draw that adds nothing must not cancel a dump still owed.
        source.dump_pending |= result ? 1 : 0;
        return result;
    }
    // At the limit, room is made by dumping and forgetting the uses of sources in list order until
    // the count falls below it. This may clear the observations of source itself, which is fine
    // here because e is null.
    if (pack.palette_record_count >= kPaletteRecordLimit) {
        // Walk a copy: finalising never removes sources, but keeps the walk independent of the deque.
        const auto sources = pack.sources;
        for (const auto& s : sources) {
            if (pack.palette_record_count < kPaletteRecordLimit) break;
            if (s->owner != &pack || s->observations.empty()) continue;
            if (!finalize_source(pack, *s, false)) return false;
        }
        if (pack.palette_record_count >= kPaletteRecordLimit) {
            pack.dump_error = "palette record budget exhausted";
            return false;
        }
    }
    // The push and the counter belong together; finalize_source subtracts the number of
    // observations it clears.
    source.observations.push_back(n);
    ++pack.palette_record_count;
    source.dump_pending = 1;
    return true;
}

}  // namespace

// With keep, the uses stay so later draws can still widen them, and the dump history prevents
// repeats. A source of another pack is left alone and counts as success.
bool finalize_source(NamedTexturePack& pack, Source& source, bool keep) {
    if (source.owner != &pack) return true;
    const NamedTexturePackConfig& cfg = pack.config;
    bool ok = true;
    for (const Observation& o : source.observations) {
        // Uses skipped here or by the size thresholds count as handled: they do not hold back the
        // clearing at the end.
        if (o.depth == 2 && !cfg.DumpC16Textures) continue;
        uint32_t x = uint32_t(o.x), y = uint32_t(o.y), w = o.w, h = o.h;
        if (source.kind == kPageSource && cfg.DumpFullTexturePages) x = 0, y = 0, w = source.rect.w, h = source.rect.h;
        const uint32_t s = depth_shift(o.depth);
        const uint32_t tw = w << s;
        // The width is compared in texels and the height in rows.
        if (tw < cfg.DumpTextureWidthThreshold || h < cfg.DumpTextureHeightThreshold) continue;
        NamedTextureKey key{};
        if (source.kind == kPageSource) {
            // A page is hashed over the dumped area only, so its rows are first packed together
            // without the gaps between them. An upload instead uses the hash of its whole source,
            // whatever part was drawn.
            std::vector<uint16_t> area(size_t(w) * h);
            for (uint32_t r = 0; r < h; ++r)
                std::copy_n(source.pixels.begin() + size_t(y + r) * source.rect.w + x, w, area.begin() + size_t(r) * w);
            key.texture_hash = named_texture_hash_words_le(area.data(), area.size());
        } else {
            key.texture_hash = source.hash;
        }
        // Width and height are the source's size in words and rows, while x and rect_width are in
        // texels: an area 8 words in at depth 0 gets x = 32.
        key.width = uint16_t(source.rect.w);
        key.height = uint16_t(source.rect.h);
        key.x = uint16_t(x << s);
        key.y = uint16_t(y);
        key.rect_width = uint16_t(tw);
        key.rect_height = uint16_t(h);
        key.texpage = source.kind;
        key.format = o.depth;
        // With forced alpha both kinds of draw give the same image, so they share one name.
        key.semitransparent = cfg.DumpTextureForceAlphaChannel ? 0 : o.semitransparent;
        if (o.depth < 2) {
            const uint32_t n = o.depth == 0 ? 16 : 256;
            if (!cfg.ReducePaletteRange) {
                key.palette_hash = o.palette_hash;
                key.palette_min = 0;
                key.palette_max = uint8_t(n - 1);
            } else {
                // Finds the lowest and highest palette index used in the area, starting from an
                // inverted range. Indexes 3 to 9 give palette_min 3, palette_max 9 and a hash over
                // 7 words.
                uint32_t lo = n - 1, hi = 0;
                for (uint32_t r = 0; r < h; ++r)
                    for (uint32_t c = 0; c < w; ++c) {
                        const uint16_t word = source.pixels[size_t(y + r) * source.rect.w + x + c];
                        for (uint32_t t = 0; t < (1u << s); ++t) {
                            const uint32_t index = (word >> (t * (o.depth == 0 ? 4 : 8))) & (n - 1);
                            lo = std::min(lo, index), hi = std::max(hi, index);
                        }
                    }
                // A palette cut short at the VRAM edge has no entries past last, so the range is
                // pulled back to what was read: index 200 of a 128-entry palette becomes 127.
                const uint32_t last = o.palette_count == 0 ? 0 : o.palette_count - 1u;
                lo = std::min(lo, last), hi = std::min(hi, last);
                // The same words the draw matching hashes: the first n entries of the CLUT, from its start.
                key.palette_hash = lo > hi + 1 ? 0 : named_texture_hash_words_le(o.palette, hi - lo + 1);
                key.palette_min = uint8_t(lo);
                key.palette_max = uint8_t(hi);
            }
        }
        char buffer[192];
        if (!named_texture_format_name(&key, buffer, sizeof buffer) || !buffer[0]) continue;
        const std::string name = buffer;
        // Different uses can yield the same name, so this is checked for each one and before the
        // costlier image is built.
        if (pack.dump_history->names.count(name)) continue;
        auto image = dump_image(source, o, x, y, w, h, key.semitransparent != 0, cfg.DumpTextureForceAlphaChannel);
        // A failure does not stop the loop, but it keeps dump_pending and the observations, so a
        // later call can try again.
        if (!queue_dump(pack, name, std::move(image))) ok = false;
    }
    if (!ok) return false;
    source.dump_pending = 0;
    if (!keep) {
        // Must run before the clear, which sets the size to 0.
        pack.palette_record_count -= source.observations.size();
        source.observations.clear();
    }
    return true;
}

}  // namespace named_texture

using named_texture::PageSource;
using named_texture::Rect;

extern "C" {

// Returns 1 when the draw added something to dump, 0 when it did not, and -1 on an error, with its
// text in err.
int named_texture_pack_dump_draw(NamedTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                 char* err, size_t err_size) {
    if (!pack || !query) return -1;
    Rect rect;
    if (!named_texture::query_rect(*query, rect)) return 0;
    {
        // The lock ends with this block: recording can reach queue_dump, which locks the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        if (!pack->worker.error.empty()) {
            named_texture::error_text(err, err_size, pack->worker.error);
            return -1;
        }
    }
    try {
        // Comes before the depth test so that uploads sampled by 16-bit draws are marked as used
        // even when those are not dumped.
        for (auto& u : pack->uploads)
            if (named_texture::overlaps(u.rect, rect)) u.source->used = 1;
        if (query->depth == 2 && !pack->config.DumpC16Textures) return 0;
        const bool st = semitransparent != 0;
        bool r = false;
        if (pack->config.DumpTexturePages) {
            std::shared_ptr<named_texture::Source> source;
            // Reuses the page captured earlier for the same position and depth. The CLUT position
            // counts only for depths with a palette.
            for (const PageSource& p : pack->page_sources)
                if (p.depth == query->depth && p.source->rect.x == query->page_x && p.source->rect.y == query->page_y &&
                    (query->depth == 2 || (p.clut_x == query->clut_x && p.clut_y == query->clut_y))) {
                    source = p.source;
                    break;
                }
            if (!source) {
                // A page is 256 texels wide: 64 words of 4 texels, 128 of 2 or 256 of 1.
                const uint32_t width = query->depth == 0 ? 64 : query->depth == 1 ? 128 : 256;
                source = named_texture::capture_source(*pack, Rect{query->page_x, query->page_y, width, 256},
                                                       query->vram, named_texture::kPageSource);
                if (source)
                    pack->page_sources.push_back(PageSource{source, query->depth, query->clut_x, query->clut_y});
            }
            if (source) r = named_texture::record_usage(*pack, *source, rect, *query, st);
        } else {
            // Record into a copy of the list: making room for a palette may finalise but never drops uploads.
            const auto uploads = pack->uploads;
            // A draw can span several uploads, and each records just its own share of the
            // rectangle. The call stands left of || so it still runs once r is true.
            for (const auto& u : uploads)
                if (named_texture::overlaps(u.rect, rect))
                    r = named_texture::record_usage(*pack, *u.source, named_texture::intersection(rect, u.rect), *query,
                                                    st) ||
                        r;
        }
        if (!pack->dump_error.empty()) {
            named_texture::error_text(err, err_size, pack->dump_error);
            return -1;
        }
        ++pack->dump_tick;
        const auto now = std::chrono::steady_clock::now();
        // Checkpoints are considered on every 256th counted draw and then only when the last one
        // is at least a second old, which keeps their cost away from most draws.
        if ((pack->dump_tick & 0xFF) == 0 && now >= pack->next_checkpoint) {
            if (named_texture_pack_checkpoint_dumps(pack, err, err_size) < 0) return -1;
            pack->next_checkpoint = now + std::chrono::seconds(1);
        }
        return r ? 1 : 0;
    } catch (const std::exception& e) {
        named_texture::error_text(err, err_size, e.what());
        return -1;
    } catch (...) {
        named_texture::error_text(err, err_size, "texture dump allocation failed");
        return -1;
    }
}

int named_texture_pack_checkpoint_dumps(NamedTexturePack* pack, char* err, size_t err_size) {
    if (!pack) return -1;
    if (pack->sources.empty()) return 1;
    try {
        bool ok = true;
        const auto sources = pack->sources;
        // Finalising stands left of && so one failure does not skip the remaining sources. Uses
        // are kept, so later draws can still extend them.
        for (const auto& s : sources)
            if (s->dump_pending) ok = named_texture::finalize_source(*pack, *s, true) && ok;
        if (ok) return 1;
        named_texture::error_text(err, err_size, pack->dump_error);
        return -1;
    } catch (const std::exception& e) {
        named_texture::error_text(err, err_size, e.what());
        return -1;
    } catch (...) {
        named_texture::error_text(err, err_size, "texture dump checkpoint allocation failed");
        return -1;
    }
}

void named_texture_pack_reset_dump(NamedTexturePack* pack) {
    if (!pack) return;
    // Runs first, while the old history and the error state are still in place.
    named_texture_pack_flush_dumps(pack, nullptr, 0);
    // Replaces the object instead of emptying it, because a pack reloaded from the same root may
    // share the old one.
    pack->dump_history = std::make_shared<named_texture::DumpHistory>();
    pack->dump_error.clear();
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.error.clear();
}

}  // extern "C"
