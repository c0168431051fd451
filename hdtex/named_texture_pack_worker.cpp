// The name-keyed pack's worker: one background thread per pack decodes the replacement images draws ask for
// (within a byte budget, least recently used out first) and writes dumped textures as PNG files, each under a
// temporary name first and then published without replacing a file that is already there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "hdtex/named_texture_pack.h"
#include "hdtex/named_texture_pack_internal.h"
#include "hdtex/png_writer.h"

namespace fs = std::filesystem;

namespace named_texture {

namespace {

// While the queue is full, a request answers 0 and leaves no record behind, so the caller has to
// ask again later.
constexpr size_t kDecodeQueueLimit = 32;
// Failed records hold no pixels and so escape the byte budget. This cap is what keeps their
// number, and the length of the map scans, bounded.
constexpr size_t kDecodeRecordLimit = 512;

// Temporary dump names are unique within the process by this counter, and across runs by its starting value.
std::atomic<uint64_t> s_dump_sequence{uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};
// One PNG file is written at a time in the whole process, also when two packs' workers run (a reload).
std::mutex s_png_writer_mutex;

std::atomic<void (*)(const char*, void*)> s_publish_hook{nullptr};
std::atomic<void*> s_publish_hook_user{nullptr};

uint64_t image_bytes(const Image& image) { return image.pixels.size(); }

// Removes the ready record used longest ago; false when there is none.
bool evict_oldest_ready(Worker& w) {
    // A plain scan is enough because the map stays near kDecodeRecordLimit entries. Queued and
    // Decoding records are passed over, since the worker still has to find them by id.
    auto oldest = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it)
        if (it->second.state == DecodeState::Ready &&
            (oldest == w.decodes.end() || it->second.last_use < oldest->second.last_use))
            oldest = it;
    if (oldest == w.decodes.end()) return false;
    // The size is taken off before the erase, because erasing drops the record's reference to the
    // image. The caller holds the mutex, which keeps decoded_bytes equal to the sum over the Ready
    // records.
    w.decoded_bytes -= image_bytes(*oldest->second.image);
    w.decodes.erase(oldest);
    ++w.decode_evictions;
    return true;
}

// Called without the mutex. Reading and decoding run unlocked so that requests and acquires do not
// wait for them, and the lock is taken only to store the result. The budget passed in is a
// snapshot, so the current one is checked again before storing.
void run_decode(Worker& w, uint64_t id, const std::string& path, uint64_t budget) {
    std::shared_ptr<Image> image;
    std::vector<uint8_t> data;
    if (texture_image_read_file(path, data)) {
        // The budget bounds the decoded size before any pixel is allocated.
        const size_t rgba_budget =
            budget > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : size_t(budget);
        DecodedTextureImage decoded;
        std::string ignored;
        if (texture_image_decode(data.data(), data.size(), rgba_budget, decoded, ignored)) {
            // Running out of memory here leaves the image null, which marks the record Failed
            // instead of ending the worker thread with an exception.
            try {
                image = std::make_shared<Image>(std::move(decoded));
            } catch (const std::bad_alloc&) {
                image.reset();
            }
        }
    }
    std::lock_guard<std::mutex> lock(w.mutex);
    // Cleared ahead of every early return below, otherwise named_texture_pack_decode_wait_idle
    // would never see the worker idle.
    w.decoding = false;
    auto it = w.decodes.find(id);
    if (it == w.decodes.end()) return;
    if (!image) {
        it->second.state = DecodeState::Failed;
        return;
    }
    const uint64_t bytes = image_bytes(*image);
    // Makes room oldest first. With a budget of 64 MiB and four 2048x2048 images of 16 MiB each, a
    // fifth gives 80 > 64, so one is evicted and 48 + 16 = 64 fits.
    while (w.decoded_bytes + bytes > w.budget)
        if (!evict_oldest_ready(w)) break;
    // Evicting walks the map, not this record (it is decoding), so the iterator may still be stale: find it again.
    it = w.decodes.find(id);
    // Reached when the budget was lowered during the decode and evicting every ready image still
    // left too little room.
    if (w.decoded_bytes + bytes > w.budget) {
        it->second.state = DecodeState::Failed;
        return;
    }
    w.decoded_bytes += bytes;
    it->second.bytes = bytes;
    it->second.image = std::move(image);
    it->second.state = DecodeState::Ready;
    ++w.decoded_images;
    // The new image gets the highest clock value, so the next eviction does not pick it while
    // older images remain.
    it->second.last_use = ++w.use_clock;
}

// Publishes tmp as path unless path exists; true when path now holds a dump (ours or one already there).
bool publish(const fs::path& tmp, const fs::path& path) {
    // The kernel checks for the target and renames in one step, so a file that appears after
    // run_dump's own exists test is not overwritten either.
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return true;
    // These four errors can mean that the flag or the call is unsupported here, and only they go
    // on to the link fallback. Others, such as a full disk, are reported as failures.
    if (errno != EINVAL && errno != ENOSYS && errno != EPERM && errno != ENOTSUP) return false;
    // A file system that refuses the no-replace rename still refuses to link over an existing name.
    if (link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST) return true;
    return false;
}

// Writes one dump job; returns the failure sentence, empty on success.
std::string run_dump(const Dump& job) {
    // Declared outside the try block, together with created, so that the catch handlers can remove
    // a half-written file.
    fs::path tmp;
    bool created = false;
    try {
        std::error_code ec;
        fs::create_directories(job.path.parent_path(), ec);
        if (ec) return "cannot create texture dump directory: " + ec.message();
        // Saves encoding a picture that is already on disk. It is only a shortcut, and publish
        // still decides about a file that appears later.
        if (fs::exists(job.path, ec)) return std::string();
        tmp = job.path;
        // The suffix goes after the full name, as in a.png.partial-7, which keeps the temporary
        // file in the target's directory and therefore on the same file system, as rename and link
        // both need.
        tmp += ".partial-" + std::to_string(++s_dump_sequence);
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return "cannot create temporary texture dump PNG";
        created = true;
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            // When fdopen fails the descriptor still belongs to this function. Once it succeeds,
            // fclose closes both.
            close(fd);
            unlink(tmp.c_str());
            return "cannot create temporary texture dump PNG";
        }
        int written;
        {
            std::lock_guard<std::mutex> png_lock(s_png_writer_mutex);
            written = png_write_channels(file, job.image->pixels.data(), job.image->width, job.image->height, 4);
        }
        // fclose flushes the last buffered bytes and can fail even if each earlier write
        // succeeded, so its result counts too. It runs before the test so that the file is closed
        // on both paths.
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            unlink(tmp.c_str());
            return "cannot write texture dump PNG";
        }
        // Runs when the temporary file is complete but not yet visible under its final name, which
        // is the moment at which a test can create a competing file.
        if (auto hook = s_publish_hook.load()) hook(job.path.c_str(), s_publish_hook_user.load());
        const bool published = publish(tmp, job.path);
        // Needed after the link fallback, which leaves the temporary name as a second link, and
        // when the target already existed. After a successful rename the name is gone and this
        // call does nothing.
        unlink(tmp.c_str());
        return published ? std::string() : "cannot publish texture dump PNG";
    } catch (const std::exception& e) {
        if (created) unlink(tmp.c_str());
        // An empty string means success to the caller, so an exception without text must be given
        // a sentence.
        return e.what()[0] ? e.what() : "texture dump allocation failed";
    } catch (...) {
        if (created) unlink(tmp.c_str());
        return "texture dump allocation failed";
    }
}

void worker_main(Worker* w) {
    texture_worker_lower_priority();
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->wake.wait(lock, [w] { return w->stop || !w->dump_queue.empty() || !w->decode_queue.empty(); });
        // A stop still lets every queued dump be written first, while decodes still waiting in
        // their queue are dropped.
        if (w->dump_queue.empty() && w->stop) return;
        // Dumps go before decodes, so a decode starts only when no dump is waiting.
        if (!w->dump_queue.empty()) {
            Dump job = std::move(w->dump_queue.front());
            w->dump_queue.pop_front();
            // The job has left the queue but is not on disk yet. Without this flag a flush would
            // see an empty queue and return too early.
            w->busy = true;
            w->wake.notify_all();
            lock.unlock();
            std::string failure = run_dump(job);
            lock.lock();
            // A later failure replaces an earlier one. The flush reads this text without clearing
            // it.
            if (!failure.empty()) w->error = std::move(failure);
            w->pending_dump_bytes -= image_bytes(*job.image);
            w->busy = false;
            w->wake.notify_all();
            continue;
        }
        const uint64_t id = w->decode_queue.front();
        w->decode_queue.pop_front();
        Decode& record = w->decodes.at(id);
        record.state = DecodeState::Decoding;
        // Path and budget are copied because other threads may change the map and the budget once
        // the lock is released.
        const std::string path = record.path;
        const uint64_t budget = w->budget;
        w->decoding = true;
        lock.unlock();
        run_decode(*w, id, path, budget);
        w->wake.notify_all();
        lock.lock();
    }
}

}  // namespace

void Worker::start_locked() {
    // The thread starts with the first work, and its first step in worker_main waits for the mutex
    // the caller holds. The joinable test matters because assigning to a running std::thread
    // terminates the program.
    if (!thread.joinable()) thread = std::thread(worker_main, this);
}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so that the worker cannot test its wait condition, miss the change
        // and then sleep through the notification.
        stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

}  // namespace named_texture

using named_texture::Decode;
using named_texture::DecodeState;
using named_texture::Worker;

extern "C" {

// Answers 1 when the image is ready, 0 while it is pending or could not be queued yet, and -1 when
// it cannot be had. Ids count from 1, so id 3 is entries[2].
int named_texture_pack_request_decode(NamedTexturePack* pack, uint64_t id) {
    if (!pack || id == 0 || id > pack->entries.size() || pack->entries[size_t(id - 1)].ambiguous) return -1;
    try {
        Worker& w = pack->worker;
        std::lock_guard<std::mutex> lock(w.mutex);
        auto it = w.decodes.find(id);
        if (it != w.decodes.end()) {
            // Asking again counts as a use, so an image that draws keep requesting stays in the
            // cache.
            it->second.last_use = ++w.use_clock;
            if (it->second.state == DecodeState::Ready) return 1;
            // A failed image is not tried again until its record has been dropped to make room.
            return it->second.state == DecodeState::Failed ? -1 : 0;
        }
        if (w.budget == 0) return -1;
        if (w.decode_queue.size() >= named_texture::kDecodeQueueLimit) return 0;
        if (w.decodes.size() >= named_texture::kDecodeRecordLimit) {
            auto victim = w.decodes.end();
            for (auto r = w.decodes.begin(); r != w.decodes.end(); ++r) {
                // Only finished records may go. The worker looks up a queued id with at(), which
                // throws when the record is missing.
                const bool finished = r->second.state == DecodeState::Ready || r->second.state == DecodeState::Failed;
                if (finished && (victim == w.decodes.end() || r->second.last_use < victim->second.last_use)) victim = r;
            }
            if (victim == w.decodes.end()) return 0;
            if (victim->second.image) w.decoded_bytes -= victim->second.image->pixels.size();
            w.decodes.erase(victim);
        }
        // Started before the record is added, so a thread that cannot be created leaves no Queued
        // record that nothing would ever decode.
        w.start_locked();
        Decode record;
        record.path = pack->entries[size_t(id - 1)].path;
        w.decodes.emplace(id, std::move(record));
        w.decode_queue.push_back(id);
        w.wake.notify_one();
        return 0;
    } catch (...) {
        return -1;
    }
}

int named_texture_pack_acquire_decoded(NamedTexturePack* pack, uint64_t id, NamedTexturePixels* out) {
    // Cleared before any check, so a refused call never leaves an old lease or pixel pointer in
    // the caller's struct.
    if (out) *out = NamedTexturePixels{};
    if (!out || !pack) return -1;
    Worker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.decodes.find(id);
    if (it == w.decodes.end()) return 0;
    if (it->second.state == DecodeState::Failed) return -1;
    if (it->second.state != DecodeState::Ready) return 0;
    // The lease shares ownership, so a later eviction does not free these pixels. An evicted image
    // that is still leased no longer counts in decoded_bytes.
    out->lease = texture_image_lend(it->second.image, &out->pixels, &out->width, &out->height, &out->stride);
    if (!out->lease) {
        *out = NamedTexturePixels{};
        // The record stays Ready, so a later acquire can still succeed.
        return -1;
    }
    it->second.last_use = ++w.use_clock;
    return 1;
}

void named_texture_pixels_release(NamedTexturePixels* pixels) {
    if (!pixels) return;
    texture_image_lease_release(pixels->lease);
    *pixels = NamedTexturePixels{};
}

void named_texture_pack_set_decode_budget(NamedTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    Worker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    w.budget = bytes;
    // A lower budget takes effect at once, and 0 drops every ready image. A decode already running
    // compares its result with the new value when it stores it.
    while (w.decoded_bytes > w.budget)
        if (!named_texture::evict_oldest_ready(w)) break;
}

int named_texture_pack_flush_dumps(NamedTexturePack* pack, char* error, size_t error_size) {
    if (!pack) return -1;
    bool finalised = true;
    try {
        // Finalisation may evict nothing, but it may append to the history; walk a copy of the references.
        const auto sources = pack->sources;
        // The call stands left of &&, so every source is finalised even after one has failed.
        for (const auto& source : sources)
            finalised = named_texture::finalize_source(*pack, *source, false) && finalised;
    } catch (const std::exception& e) {
        named_texture::error_text(error, error_size,
                                  e.what()[0] ? e.what() : "texture dump finalization allocation failed");
        return -1;
    } catch (...) {
        named_texture::error_text(error, error_size, "texture dump finalization allocation failed");
        return -1;
    }
    Worker& w = pack->worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    // Waits even when a source failed, so the dumps already queued still reach the disk before the
    // error is returned.
    w.wake.wait(lock, [&w] { return w.dump_queue.empty() && !w.busy; });
    if (!w.error.empty()) {
        named_texture::error_text(error, error_size, w.error);
        return -1;
    }
    if (!finalised) {
        named_texture::error_text(error, error_size, pack->dump_error);
        return -1;
    }
    return 1;
}

void named_texture_pack_decode_wait_idle(NamedTexturePack* pack) {
    if (!pack) return;
    Worker& w = pack->worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    // The flag covers the image already taken from the queue but not yet stored.
    w.wake.wait(lock, [&w] { return w.decode_queue.empty() && !w.decoding; });
}

void named_texture_pack_set_dump_publish_hook_for_test(void (*hook)(const char* path, void* user), void* user) {
    // The user pointer is stored first and run_dump loads the hook first, so a worker that sees
    // the new hook also sees its pointer.
    named_texture::s_publish_hook_user.store(user);
    named_texture::s_publish_hook.store(hook);
}

}  // extern "C"
