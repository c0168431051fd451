// The render thread's command ring and the present thread's slot queue, on real threads with fake callbacks
// (no GL). Waits are on the code's own counters, never on time. scripts/tsan-rth.sh builds this file with
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_rth_ring.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The running flag as the ring's statistics report it.
int ring_running() {
    RtStats st{};
    rt_get_stats(&st);
    return st.running;
}

// A gate the fake callbacks block on until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Open from the start, so the fakes run freely unless a test closes the gate.
    bool open = true;
    void close() {
        std::lock_guard<std::mutex> g(m);
        open = false;
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> g(m);
        // The condition is checked under the lock, so a release that comes before the wait is not
        // lost and a spurious wakeup does not let a callback through.
        cv.wait(g, [this] { return open; });
    }
};

// Yields between checks and has no timeout, so a counter that never gets there shows as a test
// that hangs.
template <typename Pred>
void spin_until(Pred p) {
    while (!p()) std::this_thread::yield();
}

// What the fake executor saw: records in order, with where each header lay relative to the first one.
struct Seen {
    // Guards the three vectors and base, which the render thread writes. The counters below are
    // atomic and can be read without it.
    std::mutex m;
    std::vector<uint32_t> sequences;
    std::vector<int64_t> offsets;
    std::vector<uint16_t> opcodes;
    // Set by the first record executed. That record lies at the start of the ring after a fresh
    // start, so the offsets are also offsets into the ring.
    const uint8_t* base = nullptr;
    std::atomic<uint64_t> count{0};
    std::atomic<int> bad_payload{0};
    Gate gate;
};
// The callbacks are given a null user pointer and find the current fixture here instead, so it
// must be set while the render thread runs.
Seen* g_seen = nullptr;

// Context ownership: exactly one thread may hold it at a time.
std::atomic<int> g_ctx_holders{0};
// Raised when a thread takes the context while it is still held; the fixture's teardown requires
// it to be 0.
std::atomic<int> g_ctx_faults{0};
std::atomic<std::thread::id> g_ctx_owner{};

// Stands in for making a context current. A take expects no holder: if the render thread took it
// before the starting thread let go, it would find a count of 1 and record a fault. A release by a
// thread that is not the owner changes nothing.
int fake_ctx(void*, int make_current) {
    if (make_current) {
        if (g_ctx_holders.fetch_add(1) != 0) ++g_ctx_faults;
        g_ctx_owner = std::this_thread::get_id();
    } else {
        if (g_ctx_owner.load() == std::this_thread::get_id()) {
            // The owner is cleared before the count drops. The other way round, a thread taking
            // the context at once could have its own id wiped out here.
            g_ctx_owner = std::thread::id{};
            g_ctx_holders.fetch_sub(1);
        }
    }
    return 1;
}

void fake_exec(void*, const RtRecordHeader* h, const void* payload) {
    Seen& s = *g_seen;
    // Waits before anything is recorded, so with the gate closed the counters stand still and the
    // record remains unfinished.
    s.gate.pass();
    {
        std::lock_guard<std::mutex> g(s.m);
        const uint8_t* at = reinterpret_cast<const uint8_t*>(h);
        if (!s.base) s.base = at;
        s.sequences.push_back(h->sequence);
        s.offsets.push_back(at - s.base);
        s.opcodes.push_back(h->opcode);
    }
    // Payload bytes carry the low byte of the sequence number, so a record read before it was written shows.
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    // Compares modulo 256: in record 300 the byte at index 2 must be 46. The loop ends at the
    // first mismatch, so a damaged record counts once.
    for (uint32_t i = 0; i < h->payload_bytes; ++i)
        if (p[i] != uint8_t(h->sequence + i)) {
            ++s.bad_payload;
            break;
        }
    // Counted last, after the record has been stored and its payload checked.
    ++s.count;
}

// Writes one whole record and returns false if the reservation is refused, in which case there is
// nothing to commit. The pointer returned is to the payload; the 16-byte header just before it
// already holds the sequence number, from which the payload pattern is made.
bool put(uint16_t op, uint32_t bytes) {
    uint8_t* p = rt_cmd_begin(op, 0, bytes);
    if (!p) return false;
    const uint32_t seq = reinterpret_cast<RtRecordHeader*>(p - 16)->sequence;
    for (uint32_t i = 0; i < bytes; ++i) p[i] = uint8_t(seq + i);
    rt_cmd_commit();
    return true;
}

class Ring : public ::testing::Test {
protected:
    Seen seen;
    void SetUp() override {
        g_seen = &seen;
        g_ctx_holders = 1;  // the test thread holds the context before the start
        g_ctx_owner = std::this_thread::get_id();
        g_ctx_faults = 0;
    }
    // The order matters. The gate opens first, or a render thread blocked in fake_exec could not
    // finish and the stop would wait for it; g_seen is cleared after the stop, because the
    // executor uses it until then.
    void TearDown() override {
        seen.gate.release();
        rt_stop();
        rt_set_clock(nullptr, nullptr);
        g_seen = nullptr;
        EXPECT_EQ(g_ctx_faults.load(), 0);
    }
    void start(uint64_t bytes, int limit) {
        // The two null pointers are the user pointer and the tick callback.
        RtConfig c{bytes, limit, fake_exec, fake_ctx, nullptr, nullptr};
        ASSERT_EQ(rt_start(&c), 1);
    }
};

TEST(RingLengths, AreSixteenPlusThePayloadRoundedUpAndNeverWrap) {
    const struct {
        // A payload of 17 rounds up to 32 and gives 48 with the header. The last case rounds up to
        // 0x100000000, so the length must be computed in 64 bits.
        uint64_t payload, length;
    } cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {80, 96}, {32848 - 16, 32848}, {0xFFFFFFFFull, 0x100000010ull}};
    for (const auto& c : cases) EXPECT_EQ(rt_record_length(c.payload), c.length) << c.payload;
}

TEST_F(Ring, StartRefusesBadConfigurationsAndLimitsBelowTwoBecomeOne) {
    // Each row has one thing wrong. Half a MiB is a power of two but too small, and 3 MiB is large
    // enough but not a power of two.
    struct {
        bool null_config;
        uint64_t bytes;
        bool exec, ctx;
    } refused[] = {{true, kMiB, true, true},
                   {false, kMiB, false, true},
                   {false, kMiB, true, false},
                   {false, kMiB / 2, true, true},
                   {false, 3 * kMiB, true, true}};
    for (const auto& r : refused) {
        RtConfig c{r.bytes, 2, r.exec ? fake_exec : nullptr, r.ctx ? fake_ctx : nullptr, nullptr, nullptr};
        EXPECT_EQ(rt_start(r.null_config ? nullptr : &c), 0) << r.bytes;
        EXPECT_EQ(ring_running(), 0);
    }
    // Each round starts the ring again after a stop, so this also covers restarting in the same
    // process.
    for (int limit : {-3, 0, 1, 2, 5}) {
        start(kMiB, limit);
        RtStats st;
        rt_get_stats(&st);
        EXPECT_EQ(st.max_frames, limit < 2 ? 1 : limit);
        EXPECT_EQ(st.running, 1);
        EXPECT_NE(g_ctx_owner.load(), std::this_thread::get_id()) << "the render thread owns the context";
        rt_stop();
        EXPECT_EQ(g_ctx_owner.load(), std::this_thread::get_id()) << "a stop gives it back";
    }
}

TEST_F(Ring, ReservationsAreRefusedAndCountedAsThePartsSay) {
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "not running";
    start(kMiB, 2);
    const uint32_t half = uint32_t(kMiB / 2);
    // The count of oversize refusals adds up over the rows, and a refusal for opcode 0 must not
    // raise it. With the header, a payload of half - 16 takes 524288 bytes, while half - 15 rounds
    // up to 524304.
    struct {
        uint16_t op;
        uint32_t payload;
        bool accepted;
        uint64_t oversize_after;
    } cases[] = {
        {0, 4, false, 0},             // opcode 0 is never a command
        {7, half - 16, true, 0},      // exactly half the ring
        {7, half - 15, false, 1},     // one byte more
        {19, 0xFFFFFFF0u, false, 2},  // a length that would wrap 32 bits
        {1, 0, true, 2},
    };
    for (const auto& c : cases) {
        const bool ok = put(c.op, c.payload);
        EXPECT_EQ(ok, c.accepted) << c.payload;
        RtStats st;
        rt_get_stats(&st);
        EXPECT_EQ(st.oversize, c.oversize_after) << c.payload;
    }
    uint8_t* open = rt_cmd_begin(3, 0, 4);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(rt_cmd_begin(3, 0, 4), nullptr) << "a second reservation before the commit";
    const uint32_t seq = reinterpret_cast<RtRecordHeader*>(open - 16)->sequence;
    // The usual pattern is written by hand here, since the executor checks this record like the
    // others.
    for (uint32_t i = 0; i < 4; ++i) open[i] = uint8_t(seq + i);
    rt_cmd_commit();
    rt_cmd_commit();  // nothing open: nothing happens
    rt_drain();
    RtStats st;
    rt_get_stats(&st);
    // The half-ring record, the empty one and this last one; refused reservations leave no record.
    EXPECT_EQ(st.records, 3u);
    EXPECT_EQ(seen.count.load(), 3u);
    EXPECT_EQ(seen.bad_payload.load(), 0);
}

TEST_F(Ring, RecordsReachingTheEndNeedNoPadAndCrossingOnesGoToTheStart) {
    start(kMiB, 2);
    // Fifteen 64 KiB records and a filler bring the write position to `gap` bytes before the end of the block.
    auto fill_to_gap = [](uint64_t from, uint64_t gap) {
        for (int i = 0; i < 15; ++i) ASSERT_TRUE(put(2, 65536 - 16));
        // In the first call the filler takes 1048576 - 983040 - 48 = 65488 bytes, header included,
        // so the write position ends 48 bytes before the end.
        ASSERT_TRUE(put(3, uint32_t(kMiB - from - 15 * 65536 - gap - 16)));
    };
    fill_to_gap(0, 48);
    ASSERT_TRUE(put(4, 32));  // 48 bytes: reaches the end exactly, no pad
    ASSERT_TRUE(put(5, 16));  // 32 bytes at offset 0
    fill_to_gap(32, 32);
    ASSERT_TRUE(put(7, 32));  // 48 bytes would cross the end: a pad fills the rest, the record goes to 0
    rt_drain();
    std::lock_guard<std::mutex> g(seen.m);
    // Sixteen records from the first fill, two in between, sixteen from the second fill and the
    // last one. The pad does not reach the executor.
    ASSERT_EQ(seen.offsets.size(), 35u);
    EXPECT_EQ(seen.offsets[16], int64_t(kMiB - 48));
    EXPECT_EQ(seen.offsets[17], 0);
    EXPECT_EQ(seen.offsets[18], 32);
    EXPECT_EQ(seen.offsets[33], int64_t(kMiB - 32 - (kMiB - 32 - 15 * 65536 - 32)));
    EXPECT_EQ(seen.offsets[34], 0);
    // The numbers run on without a gap across the wrap, so the pad takes no sequence number.
    for (size_t i = 1; i < seen.sequences.size(); ++i) EXPECT_EQ(seen.sequences[i], seen.sequences[i - 1] + 1);
    EXPECT_EQ(seen.bad_payload.load(), 0);
    RtStats st;
    rt_get_stats(&st);
    // The first lap fills the whole MiB; the second has 1 MiB - 32 bytes of records before the pad
    // and 48 after it.
    EXPECT_EQ(st.bytes, 2 * kMiB + 16) << "pads are not counted as record bytes";
}

TEST_F(Ring, FrameEndsWaitForTheLimitAndFramesAheadCountsFramesInFlight) {
    start(kMiB, 2);
    EXPECT_EQ(rt_frames_ahead(), 0);
    // With the first command held up, the frame markers behind it cannot be consumed, so the
    // frames in flight stay at a known number.
    seen.gate.close();  // the render thread stops on the first command
    ASSERT_TRUE(put(1, 8));
    rt_frame_end();
    EXPECT_EQ(rt_frames_ahead(), 0) << "one frame in flight";
    rt_frame_end();
    // The value is one less than the frames in flight and does not go below 0: two frames give 1.
    EXPECT_EQ(rt_frames_ahead(), 1);
    std::atomic<bool> third_done{false};
    std::thread producer([&] {
        rt_frame_end();
        third_done = true;
    });
    RtStats st;
    // Once the wait has been counted, the third frame end is known to be blocked, so the check
    // after this does not depend on timing.
    spin_until([&] {
        rt_get_stats(&st);
        return st.frames_ahead_waits == 1;
    });
    EXPECT_FALSE(third_done.load()) << "the third frame end waits for a marker";
    // Must come before the join, because the producer cannot finish until a marker has been
    // consumed.
    seen.gate.release();
    producer.join();
    rt_drain();
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_produced, 3u);
    EXPECT_EQ(st.frames_consumed, 3u);
    EXPECT_EQ(rt_backpressure_events(), 1u);
    EXPECT_EQ(rt_frames_ahead(), 0);
}

// A clock that stands still until the test moves it, in microseconds.
std::atomic<uint64_t> g_still_clock{0};

TEST_F(Ring, WaitsAreTimedOnTheInstalledClockAndRemovingItReturnsToSdls) {
    g_still_clock = 1000;
    // The first function gives the ticks and the second the ticks per second: 1000 ticks at
    // 1000000 a second are 1 ms, or 1000000 ns.
    rt_set_clock([] { return g_still_clock.load(); }, [] { return uint64_t(1000000); });
    EXPECT_EQ(rt_clock_is_real(), 0);
    EXPECT_EQ(rt_now_ns(), 1000000u);
    EXPECT_EQ(rt_clock_ticks(), 1000u);
    start(kMiB, 2);
    seen.gate.close();
    ASSERT_TRUE(put(1, 8));
    rt_frame_end();
    rt_frame_end();
    std::thread producer([] { rt_frame_end(); });
    RtStats st;
    // The clock may move only after the wait has begun. Moved earlier, it could give the wait a
    // start time of 6000 and a length of 0.
    spin_until([&] {
        rt_get_stats(&st);
        return st.frames_ahead_waits == 1;
    });
    // However long the wait lasts in real time, it lasts what the clock says: 5 ms.
    g_still_clock = 6000;
    // Released after the clock has moved, so the wait ends at 6000: 5000 microseconds, or 5000000
    // ns.
    seen.gate.release();
    producer.join();
    rt_drain();
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_ahead_wait_ns, 5000000u);

    rt_set_clock(nullptr, nullptr);
    EXPECT_EQ(rt_clock_is_real(), 1);
    // Read before rt_now_ns, so the ring's time cannot be the earlier one if both use the same
    // counter. The upper limit of one second leaves room for a slow machine.
    const uint64_t sdl = uint64_t(double(SDL_GetPerformanceCounter()) * 1e9 / double(SDL_GetPerformanceFrequency()));
    const uint64_t now = rt_now_ns();
    EXPECT_GE(now, sdl);
    EXPECT_LT(now - sdl, 1000000000u);
}

TEST_F(Ring, ManyWrapsKeepEveryRecordInOrderAndIntact) {
    start(kMiB, 3);
    uint32_t x = 12345;
    const int records = 60000;
    for (int i = 0; i < records; ++i) {
        // A xorshift generator with a fixed seed, so each run produces the same records.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // About one record in eight has 20000 to 79999 bytes and the others 0 to 299, so both
        // large and tiny records meet the end of the ring. The opcodes below run from 1 to 41,
        // since 0 is refused.
        const uint32_t bytes = (x % 8 == 0) ? 20000 + x % 60000 : x % 300;
        ASSERT_TRUE(put(uint16_t(1 + x % 41), bytes));
        if (i % 97 == 0) rt_frame_end();
    }
    rt_drain();
    RtStats st;
    rt_get_stats(&st);
    // Frame markers are not counted as records, though they are written to the ring as well.
    EXPECT_EQ(st.records, uint64_t(records));
    EXPECT_GT(st.bytes, 20 * kMiB) << "the stream wraps the ring many times";
    EXPECT_LE(st.high_water, kMiB);
    EXPECT_EQ(st.frames_consumed, st.frames_produced);
    std::lock_guard<std::mutex> g(seen.m);
    ASSERT_EQ(seen.sequences.size(), size_t(records));
    // Frame-end markers take sequence numbers too, so commands only grow.
    for (size_t i = 1; i < seen.sequences.size(); ++i) ASSERT_GT(seen.sequences[i], seen.sequences[i - 1]) << i;
    EXPECT_EQ(seen.bad_payload.load(), 0);
}

TEST_F(Ring, AcquisitionParksTheRenderThreadAndHandsTheContextOver) {
    start(kMiB, 2);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(put(1, 8));
    rt_acquire("first");
    EXPECT_EQ(seen.count.load(), 100u) << "a take drains what was recorded";
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(g_ctx_owner.load(), std::this_thread::get_id());
    rt_acquire("again");  // already held: nothing
    RtAcquireEvent ev[16];
    // The second take left no event, so there is just the one.
    ASSERT_EQ(rt_acquire_events(ev, 16), 1);

    // While held a frame end counts a frame both ways and writes nothing.
    RtStats before, after;
    rt_get_stats(&before);
    rt_frame_end();
    rt_get_stats(&after);
    EXPECT_EQ(after.frames_produced, before.frames_produced + 1);
    EXPECT_EQ(after.frames_consumed, before.frames_consumed + 1);
    rt_release();
    EXPECT_EQ(rt_held(), 0);
    ASSERT_TRUE(put(1, 8));
    rt_drain();
    EXPECT_EQ(seen.count.load(), 101u);
    EXPECT_NE(g_ctx_owner.load(), std::this_thread::get_id());

    for (int i = 0; i < 66; ++i) {
        const std::string reason = "take" + std::to_string(i);
        // The string is destroyed at the end of each round, so the events read later must hold
        // their own copy of the text.
        rt_acquire(reason.c_str());
        rt_frame_end();
        rt_release();
    }
    ASSERT_EQ(rt_acquire_events(ev, 3), 3);
    // Events come newest first: entry k holds take number 65 - k, so entry 63 is take2.
    EXPECT_STREQ(ev[0].reason, "take65");
    EXPECT_STREQ(ev[2].reason, "take63");
    RtAcquireEvent all[64];
    ASSERT_EQ(rt_acquire_events(all, 64), 64);
    EXPECT_STREQ(all[63].reason, "take2") << "the oldest two were overwritten";
    RtStats st;
    rt_get_stats(&st);
    // The first take and the 66 in the loop; the take made while already held is not counted.
    EXPECT_EQ(st.acquires, 67u);
    EXPECT_EQ(st.releases, 67u);
}

TEST_F(Ring, StopWhileHeldLeavesTheContextWithTheThreadThatHoldsIt) {
    start(kMiB, 2);
    ASSERT_TRUE(put(1, 8));
    rt_acquire(nullptr);
    RtAcquireEvent ev[1];
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "?");
    // The render thread has given the context up and must not take it again on its way out. The
    // teardown calls rt_stop once more, on a ring that is already stopped.
    rt_stop();
    EXPECT_EQ(ring_running(), 0);
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(g_ctx_owner.load(), std::this_thread::get_id());
    EXPECT_EQ(g_ctx_holders.load(), 1);
}

std::atomic<int> g_ticks{0};
std::atomic<bool> g_tick_on_render{false};

TEST_F(Ring, TicksRunOnTheRenderThreadAtTheirDeadline) {
    g_ticks = 0;
    // The executor asks for the first tick from the render thread; each tick asks for the next 0.3 ms later.
    RtConfig c{kMiB,
               2,
               [](void*, const RtRecordHeader*, const void*) { rt_tick_at(rt_now_ns()); },
               fake_ctx,
               nullptr,
               [](void*, uint64_t) -> uint64_t {
                   // Stored before the tick count goes up, so a test thread that sees three ticks
                   // also sees this flag.
                   g_tick_on_render = rt_on_render_thread() != 0;
                   // The return value is the next deadline, and 0 asks for no more, so the ticks
                   // end at three.
                   return ++g_ticks < 3 ? rt_now_ns() + 300000 : 0;
               }};
    ASSERT_EQ(rt_start(&c), 1);
    ASSERT_TRUE(put(1, 0));
    rt_frame_end();
    spin_until([] { return g_ticks.load() >= 3; });
    EXPECT_TRUE(g_tick_on_render.load());
    EXPECT_EQ(rt_on_render_thread(), 0);
}

// ---- Present slots ----------------------------------------------------------------------------------------------

struct FakePresenter {
    Gate gate;
    std::atomic<int> presents{0};
    std::atomic<int> ctx_ok{1};
    std::atomic<int> disposed{0};
    std::atomic<uint64_t> last_sync{0};
};
FakePresenter* g_fp = nullptr;

// Fails only when taking the context while ctx_ok is 0; giving it up always succeeds.
int fp_ctx(void*, int make_current) { return make_current ? g_fp->ctx_ok.load() : 1; }
uint64_t fp_present(void*, int slot, uint64_t sync) {
    g_fp->gate.pass();
    g_fp->last_sync = sync;
    // Returns a made-up fence that is never 0: the first present gives 1001, the second 1002, so a
    // test can tell which present a result came from.
    return uint64_t(1000 + ++g_fp->presents);
}
void fp_dispose(void*, uint64_t) { ++g_fp->disposed; }

class PresentSlots : public ::testing::Test {
protected:
    FakePresenter fp;
    void SetUp() override { g_fp = &fp; }
    // The gate opens before the stop, as the present thread may be blocked in fp_present, and g_fp
    // is cleared once that thread can no longer use it.
    void TearDown() override {
        fp.gate.release();
        pt_stop();
        g_fp = nullptr;
    }
    // Returns the result instead of asserting it, because some tests expect the start to be
    // refused.
    int start(int slots) {
        PtConfig c{slots, fp_ctx, fp_present, fp_dispose, nullptr};
        return pt_start(&c);
    }
};

TEST_F(PresentSlots, StartAcceptsTwoToFourSlotsAndAWorkingContext) {
    for (int slots : {0, 1, 5}) EXPECT_EQ(start(slots), 0) << slots;
    PtConfig no_present{2, fp_ctx, nullptr, fp_dispose, nullptr};
    EXPECT_EQ(pt_start(&no_present), 0);
    fp.ctx_ok = 0;
    EXPECT_EQ(start(2), 0) << "a context that cannot be made current";
    EXPECT_EQ(pt_current(), -1);
    // A failed start must leave nothing behind that hinders the next one.
    fp.ctx_ok = 1;
    for (int slots : {2, 3, 4}) {
        ASSERT_EQ(start(slots), 1);
        EXPECT_EQ(pt_current(), 0);
        pt_stop();
    }
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(5, nullptr, nullptr), -1);
}

TEST_F(PresentSlots, AStuckPresentBlocksTheSecondOfTwoSubmits) {
    ASSERT_EQ(start(2), 1);
    fp.gate.close();
    // Set to 99 so that the zeros checked below must have been written by the submit. Slot 1 has
    // not been presented yet and has no fence to hand back.
    uint64_t prev = 99, wait = 99;
    EXPECT_EQ(pt_submit(11, &prev, &wait), 1);
    EXPECT_EQ(prev, 0u);
    EXPECT_EQ(wait, 0u);
    // Waits until the first present is under way (state 3). If the second submit came earlier, two
    // slots could be queued at once and queue_high would be 2.
    spin_until([] { return pt_slot_state_for_test(0) == 3; });
    // Starts at -2, which no submit in these tests returns, since they give a slot number or -1.
    std::atomic<int> second{-2};
    std::thread t([&] { second = pt_submit(12, nullptr, nullptr); });
    PtStats st;
    spin_until([&] {
        pt_get_stats(&st);
        return st.waits == 1;
    });
    EXPECT_EQ(second.load(), -2) << "no slot is free";
    EXPECT_EQ(pt_slot_state_for_test(0), 3);
    EXPECT_EQ(pt_slot_state_for_test(1), 2);
    // Opened before the join, because the second submit returns only when slot 0 has been
    // presented.
    fp.gate.release();
    t.join();
    EXPECT_EQ(second.load(), 0);
    pt_drain_for_test();
    EXPECT_EQ(fp.presents.load(), 2);
    EXPECT_EQ(fp.last_sync.load(), 12u);
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 2u);
    EXPECT_EQ(st.queue_high, 1);
    EXPECT_GT(st.wait_ns, 0u);
}

TEST_F(PresentSlots, ResultsComeBackWithTheirSlotAndStopPresentsWhatIsQueued) {
    ASSERT_EQ(start(3), 1);
    uint64_t prev = 0;
    // prev is overwritten each time, so the check below sees the value from the third submit,
    // which moves on to slot 0.
    for (int i = 0; i < 3; ++i) pt_submit(uint64_t(i + 1), &prev, nullptr);
    pt_drain_for_test();
    // Slot 0 comes round again: its present's fence is handed back to the submitter.
    EXPECT_EQ(pt_current(), 0);
    // Of the five fences made in this test, 1001 to 1005, this one goes to the submitter, which
    // leaves four to be disposed.
    EXPECT_EQ(prev, 1001u);
    fp.gate.close();
    // The drain left the other slots free, so these two submits return although the gate is
    // closed.
    pt_submit(4, nullptr, nullptr);
    pt_submit(5, nullptr, nullptr);
    // The stop waits for the queued presents, which are held at the gate. Called on this thread,
    // it would never get to the release.
    std::thread stopper([] { pt_stop(); });
    fp.gate.release();
    stopper.join();
    EXPECT_EQ(fp.presents.load(), 5);
    EXPECT_EQ(pt_current(), -1);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.presents, 5u) << "statistics survive the stop";
    EXPECT_EQ(st.slots, 3);
    // Results left in slots when the thread ends are disposed; one was disposed by the submit without out_prev.
    EXPECT_EQ(fp.disposed.load(), 4);
}

}  // namespace
