// The capture store: CD-ROM DMA transfers after the game started, snapshots of RAM with the execution core's
// code bitmaps, preservation of executed code that a transfer is about to overwrite, and the preserve writer
// thread that commits those snapshots.
#include "overlay/overlay_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "diag/diag.h"
#include "diag/hash.h"
#include "overlay/overlay_autocapture.h"
#include "platform/file_read.h"

namespace {

// The cap holds back new destinations alone: with 4096 windows stored, a transfer to a known
// destination still refreshes its window, and one to a new destination is dropped.
constexpr uint32_t kWindowCap = 4096;
// One bit per 4-byte instruction word: 65536 * 32 bits stand for 2097152 words, which is 8 MiB of
// RAM.
constexpr uint32_t kBitmapWords = 65536;

// The latest transfer to one destination. The store holds one window per destination, but windows
// with different destinations may overlap. length must stay equal to bytes.size().
struct Window {
    uint32_t destination;
    uint32_t length;
    std::vector<uint8_t> bytes;
};

struct Store {
    std::string path;
    bool enabled = false;
    // Latched by the first enabled transfer after the game has started; until then
    // overlay_capture_before_dma and overlay_capture_write_current do nothing.
    bool started = false;
    std::vector<Window> windows;
} s_store;

// The number is drawn when the state is captured, not when it reaches the disk, so a snapshot
// retried after newer ones still carries its older number.
std::atomic<uint64_t> s_snapshot_seq{0};
std::mutex s_commit_mutex;

// The preserve writer.
struct Preserve {
    // Guards the queue, its count and both flags. The writer releases it during file writes, so a
    // DMA that enqueues a snapshot does not wait for the disk.
    std::mutex mutex;
    std::condition_variable cond;
    std::thread thread;
    bool running = false;
    bool stop = false;
    OverlayCaptureSnapshot* head = nullptr;
    OverlayCaptureSnapshot* tail = nullptr;
    uint32_t queued = 0;
} s_preserve;

// Size of a bitmap with one bit per 4 KiB page, rounded up to whole 32-bit words: 2 MiB of RAM is
// 512 pages, so 16 words.
uint32_t word_count_for_ram() { return ((g_psx_ram_size >> 12) + 31) / 32; }

// The range is half-open and counts bits, whose unit the caller picks: instruction words for the
// PC bitmaps, 4 KiB pages for the page bitmap.
void clear_bits(uint32_t* bitmap, uint32_t first_word, uint32_t end_word) {
    for (uint32_t w = first_word; w < end_word && w < kBitmapWords * 32; ++w) bitmap[w >> 5] &= ~(1u << (w & 31));
}

// Appends at the queue's tail; the caller holds the mutex.
void queue_push_locked(OverlayCaptureSnapshot* s) {
    s->next = nullptr;
    if (s_preserve.tail)
        s_preserve.tail->next = s;
    else
        s_preserve.head = s;
    s_preserve.tail = s;
    ++s_preserve.queued;
}

// Takes snapshots from the head and owns each one until it is written or given up; a failed one
// goes back to the tail. A stop request does not end the loop while snapshots wait, so shutdown
// drains the queue first.
void preserve_thread_main() {
    std::unique_lock<std::mutex> lock(s_preserve.mutex);
    for (;;) {
        s_preserve.cond.wait(lock, [] { return s_preserve.head || s_preserve.stop; });
        if (!s_preserve.head) break;  // stop with an empty queue
        OverlayCaptureSnapshot* s = s_preserve.head;
        s_preserve.head = s->next;
        if (!s_preserve.head) s_preserve.tail = nullptr;
        --s_preserve.queued;
        s->next = nullptr;
        lock.unlock();
        s->result = write_and_commit_snapshot(s->word_count, s->page_bitmap, s->dispatch, s->segments, s->executed,
                                              s->ram, "preserve-outgoing", s->sequence);
        if (s->result) {
            capture_snapshot_free(s);
            lock.lock();
            continue;
        }
        ++s->preserve_failures;
        lock.lock();
        // Failures from before the stop request count too. From the fifth on, a stopping writer
        // gives the snapshot up, so a disk that stays broken cannot keep the join in
        // overlay_capture_wait_pending waiting forever.
        if (s_preserve.stop && s->preserve_failures > 4) {
            lock.unlock();
            std::fprintf(stderr, "kelvardin: ERROR: outgoing overlay snapshot could not be retained after shutdown "
                                 "retries\n");
            capture_snapshot_free(s);
            lock.lock();
            continue;
        }
        queue_push_locked(s);  // back at the tail; the others are written in between
        const uint32_t f = s->preserve_failures;
        // Waits 100, 200 and 300 ms after the first three failures of a snapshot, then 1000 ms.
        // The predicate looks at stop alone: a new snapshot does not cut the pause short, and
        // during shutdown there is no pause.
        const auto pause = std::chrono::milliseconds(f >= 4 ? 1000 : 100 * f);
        s_preserve.cond.wait_for(lock, pause, [] { return s_preserve.stop; });
    }
}

}  // namespace

std::string overlay_capture_path() {
    return s_store.path.empty() ? std::string("overlay_captures.json") : s_store.path;
}
std::mutex& overlay_capture_commit_mutex() { return s_commit_mutex; }

extern "C" {

// Null or an empty string selects the default name. The stored path changes after every check has
// passed, so a refused path leaves the earlier one in force.
int overlay_capture_set_path(const char* path) {
    const char* p = path && *path ? path : "overlay_captures.json";
    const size_t n = std::strlen(p);
    if (n >= 768) {
        std::fprintf(stderr, "kelvardin: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    // Something that is there but is no regular file (a FIFO, a device, a folder) would hold the writers or
    // swallow every capture: it is refused with what it is.
    if (const char* kind = platform_path_kind(p); *kind) {
        std::fprintf(stderr, "kelvardin: cannot write overlay captures to %s: it is %s, not a regular file\n", p, kind);
        return 0;
    }
    // A folder that is missing or not writable would lose every capture of the run without a word: it is
    // refused now, naming the file and the reason, with a real file made and removed there as the test.
    std::string probe = p;
    probe += ".probe." + std::to_string(long(::getpid())) + ".tmp";
    // O_EXCL and O_NOFOLLOW make the open fail if the probe name already exists, so the test
    // cannot truncate or later remove a file it did not make.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "kelvardin: cannot write overlay captures to %s: %s\n", p, std::strerror(errno));
        return 0;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    s_store.path = p;
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_enabled(int on) { s_store.enabled = on != 0; }
int overlay_capture_started(void) { return s_store.started ? 1 : 0; }

// Records what a transfer brings in. An identical repeat returns before any allocation; changed
// bytes for the same destination replace the old ones.
void overlay_capture_on_dma(uint32_t offset, uint32_t length, const uint8_t* bytes) {
    if (length == 0 || !s_store.enabled || !bytes) return;
    if (!s_store.started) {
        if (!fntrace_is_game_started()) return;
        s_store.started = true;
    }
    for (Window& w : s_store.windows) {
        if (w.destination != offset) continue;
        if (w.length == length && std::memcmp(w.bytes.data(), bytes, length) == 0) return;
        try {
            // The copy is made before the window is touched: if memory runs out, the old bytes and
            // the old length remain and still match.
            std::vector<uint8_t> copy(bytes, bytes + length);
            w.bytes.swap(copy);
            w.length = length;
        } catch (const std::bad_alloc&) {
        }
        return;
    }
    if (s_store.windows.size() >= kWindowCap) return;
    try {
        s_store.windows.push_back(Window{offset, length, std::vector<uint8_t>(bytes, bytes + length)});
    } catch (const std::bad_alloc&) {
    }
}

// Must run before the transfer writes RAM, because the snapshot copies the outgoing code as it
// stands now. A transfer that runs past the end of RAM is cut there, not wrapped.
void overlay_capture_before_dma(uint32_t ram_offset, uint32_t length) {
    if (length == 0 || !s_store.enabled || !s_store.started) return;
    const uint32_t ram = g_psx_ram_size;
    const uint32_t offset = ram_offset & g_psx_ram_mask & 0x7FFFFFu;
    if (offset >= ram) return;
    const uint64_t sum = uint64_t(offset) + length;
    const uint32_t last = uint32_t(std::min<uint64_t>(sum, ram)) - 1;
    // Widened to whole pages: offset 0x12345 with length 0x1000 ends at 0x13344, giving the span
    // 0x12000 to 0x14000.
    const uint32_t span_start = (offset >> 12) * 4096u, span_end = ((last >> 12) + 1) * 4096u;
    bool executed = false;
    // A bitmap word covers 32 instructions, or 128 bytes, hence the shift by 7: the span 0x12000
    // to 0x14000 is words 0x240 to 0x27F.
    for (uint32_t w = span_start >> 7; w < span_end >> 7 && !executed; ++w)
        executed = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!executed) return;
    OverlayCaptureSnapshot* s = preserve_writer_start() ? capture_snapshot_create(span_start, span_end) : nullptr;
    // A refused enqueue leaves the snapshot with this function, which frees it and writes the live
    // state on the calling thread instead.
    if (!s || !preserve_enqueue(s)) {
        capture_snapshot_free(s);
        if (overlay_capture_write_current("preserve-sync-fallback", span_start, span_end, 1) == 0)
            std::fprintf(stderr, "kelvardin: ERROR: could not preserve outgoing overlay evidence; discarding stale "
                                 "epoch\n");
    }
    // Cleared even if preserving failed: the marks describe the outgoing code and would otherwise
    // be credited to the new bytes. This has to follow the snapshot, which copies these bitmaps.
    clear_bits(g_dirty_ram_exec_pc_bitmap, span_start >> 2, span_end >> 2);
    clear_bits(g_dirty_ram_dispatch_pc_bitmap, span_start >> 2, span_end >> 2);
    for (auto& plane : g_dirty_ram_dispatch_seg_bitmap) clear_bits(plane, span_start >> 2, span_end >> 2);
    clear_bits(g_dirty_ram_exec_page_bitmap, span_start >> 12, span_end >> 12);
}

// Sets a bit for each page of the span that holds an executed instruction. With widen, the
// neighbouring page on either side is examined too, within RAM: 0x12000 to 0x14000 checks pages
// 0x11 to 0x14. An empty span yields an all-zero bitmap.
void capture_executed_pages(uint32_t* out, uint32_t word_count, const uint32_t* executed, uint32_t start, uint32_t end,
                            int widen) {
    std::memset(out, 0, size_t(word_count) * 4);
    const uint32_t ram = g_psx_ram_size;
    if (end > ram) end = ram;
    if (start >= end) return;
    uint32_t last = (end - 1) >> 12, first = start >> 12;
    if (widen && last + 1 < ram / 4096u) ++last;
    if (widen && start > 4095) --first;
    for (uint32_t p = first; p <= last; ++p) {
        bool any = false;
        for (uint32_t w = p * 32u; w < p * 32u + 32u && !any; ++w) any = executed[w] != 0;
        if (any && p / 32 < word_count) out[p / 32] |= 1u << (p & 31);
    }
}

// Copies all of RAM and the full bitmaps, so the writer can work later while the guest runs on;
// start and end affect the page bitmap alone. Returns null when memory runs out.
OverlayCaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
    OverlayCaptureSnapshot* s = new (std::nothrow) OverlayCaptureSnapshot;
    if (!s) return nullptr;
    const uint32_t words = word_count_for_ram();
    s->ram = new (std::nothrow) uint8_t[g_psx_ram_size];
    s->dispatch = new (std::nothrow) uint32_t[kBitmapWords];
    s->segments = new (std::nothrow) uint32_t[3 * kBitmapWords];
    s->executed = new (std::nothrow) uint32_t[kBitmapWords];
    s->page_bitmap = new (std::nothrow) uint32_t[words];
    // Tested after all five allocations, so each pointer is either a block or null when
    // capture_snapshot_free deletes them.
    if (!s->ram || !s->dispatch || !s->segments || !s->executed || !s->page_bitmap) {
        capture_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, memory_get_ram_ptr(), g_psx_ram_size);
    std::memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kBitmapWords * 4);
    std::memcpy(s->segments, g_dirty_ram_dispatch_seg_bitmap, 3 * kBitmapWords * 4);
    std::memcpy(s->executed, g_dirty_ram_exec_pc_bitmap, kBitmapWords * 4);
    capture_executed_pages(s->page_bitmap, words, s->executed, start, end, 1);
    s->word_count = words;
    s->result = 0;
    s->sequence = ++s_snapshot_seq;
    return s;
}

void capture_snapshot_free(OverlayCaptureSnapshot* s) {
    if (!s) return;
    delete[] s->ram;
    delete[] s->dispatch;
    delete[] s->segments;
    delete[] s->executed;
    delete[] s->page_bitmap;
    delete s;
}

// Writes from live RAM and bitmaps on the calling thread, without a snapshot copy. Returns 0 if
// capture has not started or the page bitmap cannot be allocated.
uint64_t overlay_capture_write_current(const char* reason, uint32_t start, uint32_t end, int widen) {
    if (!s_store.started) return 0;
    const uint32_t words = word_count_for_ram();
    std::vector<uint32_t> pages;
    try {
        pages.resize(words);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, start, end, widen);
    return write_and_commit_snapshot(words, pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                     &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                     memory_get_ram_ptr(), reason, ++s_snapshot_seq);
}

uint64_t overlay_capture_write_json(void) {
    return overlay_capture_write_current("shutdown-or-manual", 0, g_psx_ram_size, 0);
}

uint32_t overlay_capture_count(void) { return uint32_t(s_store.windows.size()); }

// Lays the windows over a zeroed buffer, so gaps count as zeros and the later entry in the store
// wins an overlap. A window that starts below offset is left out even if it reaches into the
// region.
uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t size) {
    std::vector<uint8_t> buf;
    try {
        buf.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const Window& w : s_store.windows) {
        if (w.destination < offset || w.destination - offset >= size) continue;
        const uint32_t at = w.destination - offset;
        // Cuts a window at the region's end: with offset 0x10000 and size 0x800, a window of 0x400
        // bytes at 0x10600 contributes 0x200.
        std::memcpy(buf.data() + at, w.bytes.data(), std::min<uint32_t>(w.length, size - at));
    }
    return crc32_compute(buf.data(), buf.size());
}

// Harmless to repeat while the writer runs, and able to start it again after a shutdown. The new
// thread blocks on the mutex until running is set.
int preserve_writer_start(void) {
    std::lock_guard<std::mutex> lock(s_preserve.mutex);
    if (s_preserve.running) return 1;
    s_preserve.stop = false;
    try {
        s_preserve.thread = std::thread(preserve_thread_main);
    } catch (const std::exception&) {
        return 0;
    }
    s_preserve.running = true;
    return 1;
}

// On 1 the queue owns the snapshot; on 0 the caller still does and must free it or handle it
// otherwise.
int preserve_enqueue(OverlayCaptureSnapshot* s) {
    OverlayCaptureSnapshot* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_preserve.mutex);
        if (!s_preserve.running) return 0;
        // A writer that cannot keep up (a full disk) must not grow memory without bound: the oldest waiting
        // snapshot gives way.
        if (s_preserve.queued >= kPreserveQueueLimit && !s_preserve.stop && s_preserve.head) {
            dropped = s_preserve.head;
            s_preserve.head = dropped->next;
            if (!s_preserve.head) s_preserve.tail = nullptr;
            --s_preserve.queued;
        }
        queue_push_locked(s);
        s_preserve.cond.notify_one();
    }
    if (dropped) {
        std::fprintf(stderr, "kelvardin: ERROR: could not preserve outgoing overlay evidence; discarding stale "
                             "epoch\n");
        capture_snapshot_free(dropped);
    }
    return 1;
}

// A failed autocapture write still waiting for its retry gets a last try on the preserve writer; then the
// preserve writer drains its queue and ends.
void overlay_capture_wait_pending(void) {
    // Comes before the stop request, since preserve_enqueue refuses once running is false.
    if (OverlayCaptureSnapshot* job = overlay_autocapture_take_pending_job()) {
        if (job->result) {
            capture_snapshot_free(job);
        } else if (!preserve_writer_start() || !preserve_enqueue(job)) {
            std::fprintf(stderr, "kelvardin: ERROR: periodic overlay snapshot could not be queued for shutdown "
                                 "retry\n");
            capture_snapshot_free(job);
        }
    }
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(s_preserve.mutex);
        if (!s_preserve.running) return;
        s_preserve.stop = true;
        s_preserve.cond.notify_all();
        // The thread is moved out so that the join happens without the mutex, which the writer
        // needs to drain its queue.
        t = std::move(s_preserve.thread);
        s_preserve.running = false;
    }
    t.join();
}

void overlay_capture_reset_for_test(void) {
    // Joins the writer first, so no queued snapshot is still being written while the path and
    // sequence are reset.
    overlay_capture_wait_pending();
    s_store.path.clear();
    s_store.enabled = false;
    s_store.started = false;
    s_store.windows.clear();
    s_snapshot_seq = 0;
}

}  // extern "C"
