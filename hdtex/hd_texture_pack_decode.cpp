// The Hashes.ini pack's decode cache: one worker thread per pack decodes the images draws ask for, within a
// byte budget, least recently used first out; leases keep pixels alive past eviction and the pack itself.
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "hdtex/hd_texture_pack_internal.h"
#include "hdtex/texture_image.h"

namespace {

using hdpack::DecodeCache;
using hdpack::DecodedImage;
using hdpack::DecodeItem;
using hdpack::DecodeState;

// With 32 keys waiting, a new request gets 0 and leaves no item behind, so a later draw can simply
// ask again.
constexpr size_t kQueueLimit = 32;

// Makes room by erasing the Ready items with the smallest last_use; the caller holds the mutex.
// With the default budget of 67108864, sixteen 1024x1024 images of 4194304 bytes each fit exactly,
// and a seventeenth pushes one out.
void evict_decode_cache(DecodeCache& c, uint64_t incoming) {
    while (c.used_bytes + incoming > c.budget) {
        auto oldest = c.items.end();
        for (auto it = c.items.begin(); it != c.items.end(); ++it)
            if (it->second.state == DecodeState::Ready &&
                (oldest == c.items.end() || it->second.last_use < oldest->second.last_use))
                oldest = it;
        // Only Ready items count towards used_bytes, so with none left there is nothing more to
        // free.
        if (oldest == c.items.end()) return;
        c.used_bytes -= oldest->second.bytes;
        c.items.erase(oldest);
    }
}

void finish_item(DecodeCache& cache, uint64_t key, std::shared_ptr<DecodedImage> image);

// Takes keys in request order and holds the mutex only to pick up an item and to store its result;
// reading and decoding run unlocked, so draws do not wait for them.
void decode_worker(DecodeCache* c) {
    texture_worker_lower_priority();
    for (;;) {
        uint64_t key;
        std::string path;
        uint64_t budget;
        {
            std::unique_lock<std::mutex> lock(c->mutex);
            c->wake.wait(lock, [c] { return c->stop || !c->queue.empty(); });
            // Tested before the queue is read, so a stop abandons the keys still waiting.
            if (c->stop) return;
            key = c->queue.front();
            c->queue.pop_front();
            auto it = c->items.find(key);
            if (it == c->items.end()) continue;
            it->second.state = DecodeState::Decoding;
            // Set under the same lock that popped the key; otherwise
            // hd_texture_pack_decode_wait_idle could see an empty queue and return while this item
            // is in hand.
            c->decoding = true;
            // Path and budget are copied because the map and the budget may change once the lock
            // is dropped.
            path = it->second.path;
            budget = c->budget;
        }
        std::shared_ptr<DecodedImage> image;
        std::vector<uint8_t> data;
        bool have_data = false;
        have_data = texture_image_read_file(path, data);
        std::string refusal = have_data ? "" : "cannot be read";
        if (have_data) {
            // The budget bounds the decoded size before any pixel is allocated: a header that declares a
            // huge image is refused by its header alone.
            DecodedTextureImage decoded;
            std::string error;
            // Clamps the 64-bit budget where size_t is narrower; a plain cast could turn a huge
            // budget into a tiny one.
            const size_t rgba_budget =
                budget > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : size_t(budget);
            if (texture_image_decode(data.data(), data.size(), rgba_budget, decoded, error)) {
                // An exception leaving the thread function would end the process, so running out
                // of memory here becomes a refusal like a bad file.
                try {
                    image = std::make_shared<DecodedImage>();
                    image->width = decoded.width;
                    image->height = decoded.height;
                    image->pixels = std::move(decoded.pixels);
                } catch (const std::bad_alloc&) {
                    image.reset();
                    refusal = "out of memory";
                }
            } else {
                refusal = error.empty() ? "cannot be decoded" : error;
            }
        }
        // A refused image is drawn with the original texture from now on: the log says which and why, once.
        if (!refusal.empty())
            std::fprintf(stderr, "kelvardin: texture pack: replacement %s refused: %s\n", path.c_str(),
                         refusal.c_str());
        std::unique_lock<std::mutex> lock(c->mutex);
        finish_item(*c, key, std::move(image));
        c->decoding = false;
        lock.unlock();
        c->idle.notify_all();
    }
}

// Stores the worker's result with the mutex held. A null image, or one larger than the whole
// budget, turns the item Failed; eviction skips Failed items, so later requests get -1 without
// another attempt.
void finish_item(DecodeCache& cache, uint64_t key, std::shared_ptr<DecodedImage> image) {
    DecodeCache* c = &cache;
    {
        auto it = c->items.find(key);
        if (it == c->items.end()) return;
        const uint64_t bytes = image ? uint64_t(image->width) * image->height * 4 : 0;
        // The budget may have shrunk since the worker copied it. Testing the size first also keeps
        // an image that cannot fit from evicting the others.
        if (image && bytes <= c->budget) {
            evict_decode_cache(*c, bytes);
            // The eviction may have walked the map; find the item again.
            it = c->items.find(key);
            if (it != c->items.end() && c->used_bytes + bytes <= c->budget) {
                it->second.state = DecodeState::Ready;
                it->second.image = std::move(image);
                it->second.bytes = bytes;
                it->second.last_use = ++c->use_clock;
                c->used_bytes += bytes;
                return;
            }
            if (it == c->items.end()) return;
        }
        it->second.state = DecodeState::Failed;
        it->second.image.reset();
    }
}

const hdpack::EntryRecord* usable_entry(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash) {
    if (!pack) return nullptr;
    auto it = pack->entries.find(hdpack::entry_key(texture_hash, clut_hash));
    if (it == pack->entries.end() || it->second.ambiguous) return nullptr;
    return &it->second;
}

}  // namespace

namespace hdpack {

// The flag is set under the mutex so the worker cannot miss it between testing its condition and
// going to sleep. The join comes after the lock is released, because a worker in the middle of a
// decode needs the mutex to finish.
void decode_cache_stop(DecodeCache& c) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.stop = true;
    }
    c.wake.notify_all();
    c.idle.notify_all();
    if (c.started && c.thread.joinable()) c.thread.join();
}

}  // namespace hdpack

extern "C" {

int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash) {
    const hdpack::EntryRecord* entry = usable_entry(pack, texture_hash, clut_hash);
    if (!entry) return -1;
    DecodeCache& c = pack->decode;
    const uint64_t key = hdpack::entry_key(texture_hash, clut_hash);
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.items.find(key);
    if (it != c.items.end()) {
        switch (it->second.state) {
        case DecodeState::Failed: return -1;
        case DecodeState::Ready: it->second.last_use = ++c.use_clock; return 1;
        default: return 0;
        }
    }
    // No item is recorded, so the same image can be requested again once the budget is raised.
    if (c.budget == 0) return -1;
    if (c.queue.size() >= kQueueLimit) return 0;
    DecodeItem item;
    item.path = entry->path;
    c.items.emplace(key, std::move(item));
    c.queue.push_back(key);
    // The thread starts with the first queued decode and blocks on the mutex until this call
    // returns.
    if (!c.started) {
        c.thread = std::thread(decode_worker, &c);
        c.started = true;
    }
    c.wake.notify_one();
    return 0;
}

// Lends an image that is already Ready and does not queue one: an unknown key gives 0, so
// hd_texture_pack_request_decode has to come first.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTexturePixels* out) {
    if (!out) return -1;
    *out = HdTexturePixels{};
    if (!pack) return -1;
    DecodeCache& c = pack->decode;
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.items.find(hdpack::entry_key(texture_hash, clut_hash));
    if (it == c.items.end()) return 0;
    if (it->second.state == DecodeState::Failed) return -1;
    if (it->second.state != DecodeState::Ready || !it->second.image) return 0;
    out->lease = texture_image_lend(it->second.image, &out->pixels, &out->width, &out->height, &out->stride);
    if (!out->lease) {
        *out = HdTexturePixels{};
        return -1;
    }
    it->second.last_use = ++c.use_clock;
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
    if (!pixels) return;
    texture_image_lease_release(pixels->lease);
    *pixels = HdTexturePixels{};
}

void hd_texture_pack_decode_wait_idle(HdTexturePack* pack) {
    if (!pack) return;
    DecodeCache& c = pack->decode;
    std::unique_lock<std::mutex> lock(c.mutex);
    if (!c.started) return;
    // A stop ends the wait even if keys are still queued, since the worker will not take them.
    c.idle.wait(lock, [&c] { return c.stop || (c.queue.empty() && !c.decoding); });
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    pack->decode.budget = bytes;
    // A lower budget takes effect at once; 0 drops every Ready image, and new keys are then
    // refused.
    evict_decode_cache(pack->decode, 0);
}

}  // extern "C"
