// The render thread's command ring and the thread that empties it. The emulation thread reserves a record,
// fills it in place and commits it; the render thread executes records in order, in place, and publishes how
// far it got. Positions are byte counts that only grow, so "full" and "empty" never need a flag. The emulation
// thread can park the render thread to take the GL context for synchronous work and hand it back at a frame
// boundary.
#include "gl/gl_rth_ring.h"

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZP_CPU_PAUSE() _mm_pause()
#else
#define ZP_CPU_PAUSE() std::this_thread::yield()
#endif

namespace {

constexpr uint64_t kMinRing = 1ull << 20;
// Record lengths are 32-bit fields; a block of at most 1 GiB keeps every pad and record length representable.
constexpr uint64_t kMaxRing = 1ull << 30;
// A sleeping render thread is left asleep until 128 KiB or 256 records have gathered since the
// last wake, so small commits do not each pay for a lock and a notify. Frame ends, drains and
// full-ring waits wake it sooner.
constexpr uint64_t kWakeBytes = 0x20000;
constexpr uint64_t kWakeRecords = 256;
constexpr uint64_t kFrameEndWord = 0x8000000000000010ull;
// Polls of the write position before the render thread sleeps; a record arriving meanwhile runs
// without the lock being taken.
constexpr int kSpinPolls = 4096;
constexpr int kAcquireEvents = 64;

using U64 = std::atomic<uint64_t>;

struct Ring {
    uint8_t* memory = nullptr;
    uint64_t size = 0, mask = 0;
    int32_t limit = 1;
    RtExecFn exec = nullptr;
    RtCtxFn ctx = nullptr;
    void* user = nullptr;
    RtTickFn tick = nullptr;
    uint64_t tick_deadline = 0;  // render thread only
    // While the thread runs, only the emulation thread moves write_pos and only the render thread
    // moves read_pos. Their difference is the bytes in use and must not exceed size.
    U64 write_pos{0}, read_pos{0};
    U64 frames_produced{0}, frames_consumed{0};
    std::atomic<int> consumer_sleeping{0}, producer_waiting{0}, running{0};
    std::mutex lock;
    // work wakes the render thread, progress wakes the emulation thread; both wait on the one
    // lock.
    std::condition_variable work, progress;
    int park_request = 0, stop_request = 0, parked = 0;  // under the lock
    // The record between rt_cmd_begin and rt_cmd_commit, which the render thread cannot see yet.
    uint64_t open_start = 0, open_length = 0;
    int record_open = 0;
    uint64_t bytes_since_wake = 0, records_since_wake = 0;
    uint32_t next_sequence = 0;
    std::atomic<int> held{0};
    U64 records{0}, bytes{0}, acquires{0}, releases{0}, oversize{0}, frames_ahead_waits{0}, ring_full_waits{0},
        frames_ahead_wait_ns{0}, ring_full_wait_ns{0}, acquire_wait_ns{0}, high_water{0}, busy_ns{0}, idle_ns{0};
    U64 backpressure{0};
    RtAcquireEvent recent[kAcquireEvents] = {};
    uint64_t acquire_count = 0;  // emulation thread only
    std::thread thread;
};

// Never destroyed: an exit that cannot stop the render thread first (one called on the render thread itself)
// must not destroy a running thread's handle, lock and conditions under it; the process ends with it.
Ring& R = *new Ring;
thread_local int t_on_render_thread = 0;
// The installed clock; the counter is published last, so whoever sees it also sees its frequency.
std::atomic<uint64_t (*)(void)> s_clock_counter{nullptr}, s_clock_frequency{nullptr};

// Leaves the block, its size and the thread handle alone. It runs at the next start and not at a
// stop, so the counters of a finished run stay readable in between.
void clear_state() {
    R.limit = 1;
    R.exec = nullptr, R.ctx = nullptr, R.user = nullptr, R.tick = nullptr;
    R.tick_deadline = 0;
    R.write_pos = 0, R.read_pos = 0, R.frames_produced = 0, R.frames_consumed = 0;
    R.consumer_sleeping = 0, R.producer_waiting = 0, R.running = 0;
    R.park_request = R.stop_request = R.parked = 0;
    R.open_start = R.open_length = 0, R.record_open = 0;
    R.bytes_since_wake = R.records_since_wake = 0;
    R.next_sequence = 0;
    R.held = 0;
    for (U64* c : {&R.records, &R.bytes, &R.acquires, &R.releases, &R.oversize, &R.frames_ahead_waits,
                   &R.ring_full_waits, &R.frames_ahead_wait_ns, &R.ring_full_wait_ns, &R.acquire_wait_ns, &R.high_water,
                   &R.busy_ns, &R.idle_ns, &R.backpressure})
        *c = 0;
    std::memset(R.recent, 0, sizeof(R.recent));
    R.acquire_count = 0;
}

RtRecordHeader* header_at(uint64_t pos) { return reinterpret_cast<RtRecordHeader*>(R.memory + (pos & R.mask)); }

// The consumer sets its sleeping flag under the lock and tests the ring again before sleeping; a producer
// that published first and reads the flag afterwards therefore never misses it.
void wake_consumer() {
    R.bytes_since_wake = R.records_since_wake = 0;
    if (R.consumer_sleeping.load()) {
        std::lock_guard<std::mutex> g(R.lock);
        R.work.notify_all();
    }
}

// Sleeps until done() holds. Callers call wake_consumer first, because a render thread asleep
// below the wake thresholds would make no progress to wait for. The flag is set before done() is
// tested, and execute_one publishes its progress before reading the flag, so one side always
// notices the other.
template <typename Pred>
void producer_wait(Pred done) {
    std::unique_lock<std::mutex> g(R.lock);
    R.producer_waiting = 1;
    R.progress.wait(g, done);
    R.producer_waiting = 0;
}

// True if writing up to end would overwrite bytes not yet executed: with a 1 MiB ring and read_pos
// 4096, an end of 1052672 still fits and 1052688 does not.
bool full_for(uint64_t end) { return end - R.read_pos.load() > R.size; }

void wait_for_space(uint64_t end) {
    const uint64_t t0 = rt_now_ns();
    ++R.ring_full_waits;
    if (full_for(end)) {
        wake_consumer();
        producer_wait([end] { return !full_for(end); });
    }
    R.ring_full_wait_ns += rt_now_ns() - t0;
    ++R.backpressure;
}

// With a limit of 1, five frames ended and three executed give 2 > 1, so the emulation thread
// waits until the fourth is done.
bool over_limit() { return int64_t(R.frames_produced.load() - R.frames_consumed.load()) > int64_t(R.limit); }

// Opcode 0 never reaches exec: with flag 0x8000 it ends a frame, without it it is a pad to step
// over.
void execute_one(uint64_t pos) {
    const uint64_t t0 = rt_now_ns();
    const RtRecordHeader* h = header_at(pos);
    const uint32_t length = h->length;
    if (h->opcode != 0)
        R.exec(R.user, h, reinterpret_cast<const uint8_t*>(h) + sizeof(RtRecordHeader));
    else if (h->flags & 0x8000)
        ++R.frames_consumed;
    // Published only after exec returns, since the payload is read in place and the emulation
    // thread may reuse the bytes at once. The frame count goes first, so a waiter woken here sees
    // both.
    R.read_pos.exchange(pos + length);
    R.busy_ns += rt_now_ns() - t0;
    if (R.producer_waiting.load()) {
        std::lock_guard<std::mutex> g(R.lock);
        R.progress.notify_all();
    }
}

void run_tick() {
    if (!R.tick || R.tick_deadline == 0) return;
    const uint64_t now = rt_now_ns();
    if (R.tick_deadline > now) return;
    // Disarmed before the call so that the callback can arm a new deadline through rt_tick_at; the
    // returned time is then merged with it and the earlier one stays.
    R.tick_deadline = 0;
    const uint64_t next = R.tick(R.user, now);
    // With nothing armed, 0 - 1 wraps to the largest value and a nonzero time is taken; with 500
    // armed, 400 replaces it and 600 does not.
    if (next != 0 && next <= R.tick_deadline - 1) R.tick_deadline = next;
    R.busy_ns += rt_now_ns() - now;
}

void render_loop() {
    t_on_render_thread = 1;
    int own_context = 1;
    R.ctx(R.user, 1);
    for (;;) {
        // Tested before each record, so a due tick also runs while the ring stays busy.
        run_tick();
        const uint64_t pos = R.read_pos.load();
        if (R.write_pos.load() != pos) {
            execute_one(pos);
            continue;
        }
        bool more = false;
        for (int i = 0; i < kSpinPolls && !more; ++i) {
            more = R.write_pos.load() != pos;
            if (!more) ZP_CPU_PAUSE();
        }
        if (more) continue;

        const uint64_t t0 = rt_now_ns();
        std::unique_lock<std::mutex> g(R.lock);
        R.consumer_sleeping = 1;
        auto empty = [pos] { return R.write_pos.load() == pos; };
        while (empty() && !R.stop_request && !R.park_request) {
            if (!R.tick || R.tick_deadline == 0) {
                R.work.wait(g);
                continue;
            }
            const uint64_t now = rt_now_ns();
            if (R.tick_deadline <= now) break;
            // Rounded up so the sleep does not end just short of the deadline and spin: 2000001 ns
            // left gives 3 ms.
            uint64_t ms = (R.tick_deadline - now + 999999) / 1000000;
            if (ms < 1) ms = 1;
            R.work.wait_for(g, std::chrono::milliseconds(ms));
            if (rt_now_ns() >= R.tick_deadline) break;
        }
        R.consumer_sleeping = 0;
        // Parks only on an empty ring, so records already committed run before the context changes
        // hands.
        if (R.park_request && empty()) {
            g.unlock();
            R.ctx(R.user, 0);
            g.lock();
            // Set only after the context is released, because rt_acquire makes it current as soon
            // as it sees this. The lock is dropped around the callback so that it does not block
            // the emulation thread.
            R.parked = 1;
            R.progress.notify_all();
            R.work.wait(g, [] { return !R.park_request || R.stop_request; });
            R.parked = 0;
            if (!R.stop_request) {
                g.unlock();
                R.ctx(R.user, 1);
                g.lock();
            } else {
                own_context = 0;  // the thread that parked it keeps the context
            }
        }
        // A stop request does not discard records; the loop goes on until the ring is empty.
        const bool leave = R.stop_request && empty();
        g.unlock();
        R.idle_ns += rt_now_ns() - t0;
        if (leave) break;
    }
    if (own_context) R.ctx(R.user, 0);
    t_on_render_thread = 0;
}

}  // namespace

extern "C" {

// The 16-byte header plus the payload rounded up to 16: a payload of 20 bytes gives 48, an empty
// one 16. Positions therefore stay multiples of 16.
uint64_t rt_record_length(uint64_t payload_bytes) { return (payload_bytes + 31) & ~uint64_t(15); }

void rt_set_clock(uint64_t (*counter)(void), uint64_t (*frequency)(void)) {
    // Hiding the counter first makes readers fall back to SDL's clock while the pair changes, so a
    // new counter is not combined with the old frequency. A null argument leaves SDL's clock in
    // use.
    s_clock_counter.store(nullptr);
    if (!counter || !frequency) return;
    s_clock_frequency.store(frequency);
    s_clock_counter.store(counter);
}

int rt_clock_is_real(void) { return s_clock_counter.load(std::memory_order_relaxed) == nullptr; }

uint64_t rt_clock_ticks(void) {
    uint64_t (*counter)(void) = s_clock_counter.load(std::memory_order_acquire);
    return counter ? counter() : SDL_GetPerformanceCounter();
}

uint64_t rt_now_ns(void) {
    uint64_t (*counter)(void) = s_clock_counter.load(std::memory_order_acquire);
    if (!counter) return uint64_t(double(SDL_GetPerformanceCounter()) * 1e9 / double(SDL_GetPerformanceFrequency()));
    return uint64_t(double(counter()) * 1e9 / double(s_clock_frequency.load(std::memory_order_relaxed)()));
}

// Returns the payload to fill in place, or null if nothing was reserved; nothing is to be
// committed then. One record may be open at a time, and opcode 0 is reserved for pads and frame
// ends.
uint8_t* rt_cmd_begin(uint16_t opcode, uint16_t flags, uint32_t payload_bytes) {
    if (opcode == 0 || !R.running.load() || R.record_open) return nullptr;
    const uint64_t length = rt_record_length(payload_bytes);
    // A pad is always shorter than the record that needs it, so with this cap pad and record
    // together fit an empty ring and the wait for space can end.
    if (length > R.size / 2) {
        ++R.oversize;
        return nullptr;
    }
    const uint64_t wpos = R.write_pos.load();
    const uint64_t offset = wpos & R.mask;
    // Records do not wrap. In a 1 MiB ring, 48 bytes at offset 1048544 would cross the end, so a
    // 32-byte pad fills the rest and the record starts at offset 0.
    const uint64_t pad = offset + length > R.size ? R.size - offset : 0;
    const uint64_t start = wpos + pad;
    if (full_for(start + length)) wait_for_space(start + length);
    if (pad > 0) *header_at(wpos) = RtRecordHeader{uint32_t(pad), 0, 0, 0, 0};
    RtRecordHeader* h = header_at(start);
    *h = RtRecordHeader{uint32_t(length), opcode, flags, payload_bytes, R.next_sequence++};
    R.open_start = start, R.open_length = length, R.record_open = 1;
    return reinterpret_cast<uint8_t*>(h) + sizeof(RtRecordHeader);
}

void rt_cmd_commit(void) {
    if (!R.record_open) return;
    R.record_open = 0;
    const uint64_t end = R.open_start + R.open_length;
    // Moves past the pad and the record in one step, so the render thread sees both complete or
    // neither.
    R.write_pos.exchange(end);
    ++R.records;
    R.bytes += R.open_length;
    const uint64_t fill = end - R.read_pos.load();
    if (fill > R.high_water.load(std::memory_order_relaxed)) R.high_water = fill;
    R.bytes_since_wake += R.open_length;
    ++R.records_since_wake;
    if (R.bytes_since_wake >= kWakeBytes || R.records_since_wake >= kWakeRecords) wake_consumer();
}

// Must not be called with a record open, since the marker goes to the unmoved write position. It
// needs no pad: 16 bytes fit at every multiple of 16.
void rt_frame_end(void) {
    if (!R.running.load()) return;
    ++R.frames_produced;
    if (R.held.load()) {
        ++R.frames_consumed;  // nothing is written while the emulation thread owns the context
        return;
    }
    const uint64_t wpos = R.write_pos.load();
    const uint64_t end = wpos + 16;
    if (full_for(end)) {
        wake_consumer();
        producer_wait([end] { return !full_for(end); });
    }
    *header_at(wpos) = RtRecordHeader{16, 0, 0x8000, 0, R.next_sequence++};
    R.write_pos.exchange(end);
    wake_consumer();
    if (over_limit()) {
        const uint64_t t0 = rt_now_ns();
        ++R.frames_ahead_waits;
        if (over_limit()) {
            wake_consumer();
            producer_wait([] { return !over_limit(); });
        }
        R.frames_ahead_wait_ns += rt_now_ns() - t0;
        ++R.backpressure;
    }
}

// For the emulation thread only; the render thread would wait for itself. While the context is
// held it returns at once, because a parked thread executes nothing.
void rt_drain(void) {
    if (!R.running.load() || R.held.load()) return;
    const uint64_t target = R.write_pos.load();
    if (R.read_pos.load() == target) return;
    wake_consumer();
    producer_wait([target] { return R.read_pos.load() == target; });
}

// Leaves out the frame ended last: five ended and three executed give 1.
int64_t rt_frames_ahead(void) {
    const int64_t d = int64_t(R.frames_produced.load() - R.frames_consumed.load()) - 1;
    return d > 0 ? d : 0;
}

uint64_t rt_backpressure_events(void) { return R.backpressure.load(); }

// Each counter is loaded separately, so values read while the thread runs need not belong to one
// moment.
void rt_get_stats(RtStats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    out->records = R.records, out->bytes = R.bytes;
    out->frames_produced = R.frames_produced, out->frames_consumed = R.frames_consumed;
    out->acquires = R.acquires, out->releases = R.releases, out->oversize = R.oversize;
    out->frames_ahead_waits = R.frames_ahead_waits, out->ring_full_waits = R.ring_full_waits;
    out->frames_ahead_wait_ns = R.frames_ahead_wait_ns, out->ring_full_wait_ns = R.ring_full_wait_ns;
    out->acquire_wait_ns = R.acquire_wait_ns, out->render_busy_ns = R.busy_ns, out->render_idle_ns = R.idle_ns;
    out->high_water = R.high_water;
    out->max_frames = R.limit, out->running = R.running, out->held = R.held;
}

uint64_t rt_render_idle_ns(void) { return R.idle_ns.load(); }
int rt_held(void) { return R.held.load(); }
int rt_on_render_thread(void) { return t_on_render_thread; }

int rt_start(const RtConfig* c) {
    if (!c || R.running.load() || !c->exec || !c->ctx) return 0;
    // The size must be a power of two because positions become offsets by masking.
    if (c->ring_bytes < kMinRing || c->ring_bytes > kMaxRing || (c->ring_bytes & (c->ring_bytes - 1))) return 0;
    uint8_t* block = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(c->ring_bytes)));
    if (!block) return 0;
    clear_state();
    R.memory = block, R.size = c->ring_bytes, R.mask = c->ring_bytes - 1;
    R.limit = c->max_frames < 2 ? 1 : c->max_frames;
    R.exec = c->exec, R.ctx = c->ctx, R.user = c->user, R.tick = c->tick;
    // A GL context can be current on one thread only, so the caller gives it up before the render
    // thread takes it; a failed thread start takes it back.
    R.ctx(R.user, 0);
    R.running = 1;
    try {
        R.thread = std::thread(render_loop);
    } catch (...) {
        R.running = 0;
        R.ctx(R.user, 1);
        std::free(R.memory);
        R.memory = nullptr;
        return 0;
    }
    return 1;
}

void rt_stop(void) {
    if (!R.running.load()) return;
    const int held0 = R.held.load();
    if (!held0) rt_drain();
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.park_request = 0;
        R.stop_request = 1;
        R.work.notify_all();
    }
    if (R.thread.joinable()) R.thread.join();
    R.running = 0;
    R.held = 0;
    // If the context was held, the caller already has it and the parked thread exited without
    // touching it.
    if (!held0) R.ctx(R.user, 1);
    std::free(R.memory);
    R.memory = nullptr;
}

// Order matters: drain, ask for the park, wait until the render thread has let go, then make the
// context current here. Does nothing if already held.
void rt_acquire(const char* reason) {
    if (!R.running.load() || R.held.load()) return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.park_request = 1;
        R.work.notify_all();
    }
    bool parked;
    {
        std::lock_guard<std::mutex> g(R.lock);
        // After a quick release and acquire the render thread may still be parked without having
        // noticed the release; it stays so and no wait is needed.
        parked = R.parked;
    }
    if (!parked) {
        wake_consumer();
        producer_wait([] { return R.parked != 0; });
    }
    R.ctx(R.user, 1);
    R.held = 1;
    ++R.acquires;
    const uint64_t wait = rt_now_ns() - t0;
    R.acquire_wait_ns += wait;
    RtAcquireEvent& e = R.recent[R.acquire_count % kAcquireEvents];
    e.frame = R.frames_produced.load();
    e.wait_ns = wait;
    std::snprintf(e.reason, sizeof(e.reason), "%s", reason ? reason : "?");
    ++R.acquire_count;
}

void rt_release(void) {
    if (!R.running.load() || !R.held.load()) return;
    // Let go before the park request is cleared, since the render thread takes the context as soon
    // as it sees that.
    R.ctx(R.user, 0);
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.park_request = 0;
        R.work.notify_all();
    }
    R.held = 0;
    ++R.releases;
}

int rt_acquire_events(RtAcquireEvent* out, int max) {
    if (!out || max <= 0) return 0;
    const uint64_t have = R.acquire_count < kAcquireEvents ? R.acquire_count : kAcquireEvents;
    const int n = int(have < uint64_t(max) ? have : uint64_t(max));
    // Newest first: after 70 acquires, entry 0 comes from slot 69 % 64 = 5, and the six oldest
    // events are overwritten.
    for (int i = 0; i < n; ++i) out[i] = R.recent[(R.acquire_count - 1 - uint64_t(i)) % kAcquireEvents];
    return n;
}

// Keeps the earlier deadline and ignores 0. Call it on the render thread: the field has no lock
// and a sleeping loop is not woken.
void rt_tick_at(uint64_t deadline_ns) {
    if (deadline_ns != 0 && deadline_ns <= R.tick_deadline - 1) R.tick_deadline = deadline_ns;
}

}  // extern "C"
