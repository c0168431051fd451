/*
 * Exercises fibers that hand control to each other by explicit switches on one thread. A thread
 * must be converted before it can take part, and the fixture does this around each of its tests
 * and undoes it afterwards. Entry functions get a pointer to a state struct on the test's stack,
 * leave their results there and switch back to the main fiber instead of returning, because a
 * returning entry stops the process. The last tests cover the conversion rules and the faults that
 * end the process.
 */
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Converts the test's thread for the length of a test and undoes it afterwards.
class PlatformFiberTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A conversion left over from an earlier test would show up here, before it could affect
        // this one.
        ASSERT_EQ(platform_fiber_current(), nullptr);
        main_ = platform_fiber_convert_thread();
        ASSERT_NE(main_, nullptr);
    }
    void TearDown() override { EXPECT_TRUE(platform_fiber_convert_to_thread_for_test()); }

    PlatformFiber* main_ = nullptr;
};

constexpr int kRoundTrips = 100000;

struct PingPong {
    PlatformFiber* main = nullptr;
    PlatformFiber* ping = nullptr;
    PlatformFiber* pong = nullptr;
    int turn = 0;  // whose move: 0 ping, 1 pong
    bool out_of_turn = false;
    uint64_t ping_hash = 0;
    uint64_t pong_hash = 0;
    int ping_count = 0;
    int pong_count = 0;
};

// Each side keeps its running state in locals, which live in registers or on its own stack across every
// switch; a switch that lost either would change the final hash.
void ping_entry(void* arg) {
    auto* s = static_cast<PingPong*>(arg);
    uint64_t hash = 1469598103934665603ull;
    int count = 0;
    double drift = 0.5;
    for (int i = 0; i < kRoundTrips; ++i) {
        // The turn is set just before each switch, so a wrong value here means that control came
        // from somewhere other than the partner's last step.
        if (s->turn != 0) s->out_of_turn = true;
        hash = (hash ^ static_cast<uint64_t>(i)) * 1099511628211ull;
        drift = drift * 1.0000001 + 1.0;
        ++count;
        s->turn = 1;
        platform_fiber_switch(s->pong);
    }
    s->ping_hash = hash ^ static_cast<uint64_t>(drift);
    s->ping_count = count;
    // Ping gets here first: pong's switch in its final round resumes ping after its own last
    // switch, and ping's loop then ends.
    platform_fiber_switch(s->main);
}

void pong_entry(void* arg) {
    auto* s = static_cast<PingPong*>(arg);
    uint64_t hash = 7;
    int count = 0;
    for (int i = 0; i < kRoundTrips; ++i) {
        if (s->turn != 1) s->out_of_turn = true;
        hash = hash * 31 + static_cast<uint64_t>(i) * 3;
        ++count;
        s->turn = 0;
        platform_fiber_switch(s->ping);
    }
    // Reached only when the main fiber switches to pong a second time, since pong was left
    // suspended inside the last switch of its loop.
    s->pong_hash = hash;
    s->pong_count = count;
    platform_fiber_switch(s->main);
}

TEST_F(PlatformFiberTest, TwoFibersKeepTheirStateOverManySwitches) {
    PingPong s;
    s.main = main_;
    s.ping = platform_fiber_create(64 * 1024, ping_entry, &s);
    s.pong = platform_fiber_create(64 * 1024, pong_entry, &s);
    ASSERT_NE(s.ping, nullptr);
    ASSERT_NE(s.pong, nullptr);

    const uint64_t main_marker = 0x0123456789ABCDEFull;
    platform_fiber_switch(s.ping);  // ping ends first and returns here
    EXPECT_EQ(platform_fiber_current(), main_);
    EXPECT_EQ(main_marker, 0x0123456789ABCDEFull);
    EXPECT_FALSE(s.out_of_turn);
    EXPECT_EQ(s.ping_count, kRoundTrips);

    platform_fiber_switch(s.pong);  // pong's last switch to ping is answered; let pong finish
    EXPECT_EQ(s.pong_count, kRoundTrips);

    // The same sums run here without any switch, as the reference. The steps on drift must match
    // those in ping_entry exactly, or rounding could make the hashes differ.
    uint64_t ping_hash = 1469598103934665603ull;
    uint64_t pong_hash = 7;
    double drift = 0.5;
    for (int i = 0; i < kRoundTrips; ++i) {
        ping_hash = (ping_hash ^ static_cast<uint64_t>(i)) * 1099511628211ull;
        drift = drift * 1.0000001 + 1.0;
        pong_hash = pong_hash * 31 + static_cast<uint64_t>(i) * 3;
    }
    EXPECT_EQ(s.ping_hash, ping_hash ^ static_cast<uint64_t>(drift));
    EXPECT_EQ(s.pong_hash, pong_hash);

    platform_fiber_delete(s.ping);
    platform_fiber_delete(s.pong);
}

struct RoundRobin {
    PlatformFiber* main = nullptr;
    std::vector<PlatformFiber*> fibers;
    std::vector<int> order;
};

struct Worker {
    RoundRobin* rr;
    int index;
};

void worker_entry(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    // The loop has no end, so the fiber is still suspended in its switch when the test deletes it.
    // The round counter lives on the fiber's stack and proves that it resumed rather than
    // restarted.
    for (int round = 0;; ++round) {
        // Worker 3 in round 12 records 3012; the values stay distinct as long as there are fewer
        // than 1000 rounds.
        w->rr->order.push_back(w->index * 1000 + round);
        platform_fiber_switch(w->rr->main);
    }
}

TEST_F(PlatformFiberTest, EachFiberResumesWhereItLeft) {
    RoundRobin rr;
    rr.main = main_;
    // Sized up front because each fiber keeps a pointer to its element; growing the vector later
    // would leave those pointers dangling.
    std::vector<Worker> workers(8);
    for (int i = 0; i < 8; ++i) {
        workers[i] = {&rr, i};
        // Sizes below the minimum (and 0, the default) still give a working stack.
        size_t size = (i % 3 == 0) ? 0 : (i % 3 == 1 ? 1 : 200 * 1024 + 1);
        rr.fibers.push_back(platform_fiber_create(size, worker_entry, &workers[i]));
        ASSERT_NE(rr.fibers.back(), nullptr);
    }
    std::vector<int> expected;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 8; ++i) {
            expected.push_back(i * 1000 + round);
            platform_fiber_switch(rr.fibers[i]);
        }
    }
    EXPECT_EQ(rr.order, expected);
    for (PlatformFiber* f : rr.fibers) platform_fiber_delete(f);
}

struct StackUse {
    PlatformFiber* main;
    // Must not exceed the size of the block in stack_use_entry, which is indexed up to this bound.
    size_t bytes;
    unsigned sum = 0;
};

void stack_use_entry(void* arg) {
    auto* s = static_cast<StackUse*>(arg);
    // A large frame on the fiber's own stack.
    volatile unsigned char block[900 * 1024];
    // One write every 512 bytes reaches down the whole frame, and volatile keeps the compiler from
    // dropping it. For 900 KiB that is 1800 writes of 0 to 255 repeating: seven full cycles of
    // 32640 plus 0 to 7 give a sum of 228508.
    for (size_t i = 0; i < s->bytes; i += 512) block[i] = static_cast<unsigned char>(i >> 9);
    for (size_t i = 0; i < s->bytes; i += 512) s->sum += block[i];
    platform_fiber_switch(s->main);
}

TEST_F(PlatformFiberTest, DefaultStackHoldsALargeFrame) {
    StackUse s{main_, 900 * 1024};
    PlatformFiber* f = platform_fiber_create(0, stack_use_entry, &s);
    ASSERT_NE(f, nullptr);
    platform_fiber_switch(f);
    unsigned expected = 0;
    for (size_t i = 0; i < s.bytes; i += 512) expected += static_cast<unsigned char>(i >> 9);
    EXPECT_EQ(s.sum, expected);
    platform_fiber_delete(f);
}

struct JumpState {
    PlatformFiber* main;
    std::jmp_buf point;
    int landed = 0;
    int depth_reached = 0;
};

// Kept out of line so that the recursion builds real frames, 41 of them for depths 0 to 40, for
// the jump to unwind.
[[gnu::noinline]] void dig(JumpState* s, int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    s->depth_reached = depth + frame[0] * 0;
    if (depth == 40) std::longjmp(s->point, depth);
    if (depth < 40) dig(s, depth + 1);
}

void jump_entry(void* arg) {
    auto* s = static_cast<JumpState*>(arg);
    // Gives 0 when the point is armed and 40 when dig jumps back. This frame is still live at that
    // moment, as longjmp requires, because dig was called from it.
    int value = setjmp(s->point);
    if (value == 0) {
        dig(s, 0);
    } else {
        s->landed = value;
    }
    platform_fiber_switch(s->main);
}

// A jump from deep frames to a point armed on the same fiber passes the fortified longjmp check.
TEST_F(PlatformFiberTest, LongjmpWithinOneFiberStack) {
    JumpState s{main_, {}};
    PlatformFiber* f = platform_fiber_create(128 * 1024, jump_entry, &s);
    ASSERT_NE(f, nullptr);
    platform_fiber_switch(f);
    EXPECT_EQ(s.landed, 40);
    EXPECT_EQ(s.depth_reached, 40);
    platform_fiber_delete(f);
}

TEST(PlatformFiber, ConversionRules) {
    EXPECT_EQ(platform_fiber_current(), nullptr);
    EXPECT_FALSE(platform_fiber_convert_to_thread_for_test());
    platform_fiber_delete(nullptr);

    PlatformFiber* main = platform_fiber_convert_thread();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(platform_fiber_current(), main);
    // Converting a thread twice is allowed and gives back the same fiber.
    EXPECT_EQ(platform_fiber_convert_thread(), main);
    platform_fiber_switch(main);  // to itself: nothing happens
    EXPECT_EQ(platform_fiber_current(), main);
    EXPECT_EQ(platform_fiber_create(4096, nullptr, nullptr), nullptr);

    EXPECT_TRUE(platform_fiber_convert_to_thread_for_test());
    EXPECT_EQ(platform_fiber_current(), nullptr);
}

void returning_entry(void*) {}

void self_delete_entry(void*) { platform_fiber_delete(platform_fiber_current()); }

// Volatile, so the compiler cannot work out whether the recursion ends; the limit is far deeper
// than the stack can hold.
volatile int g_overflow_limit = 1 << 30;

[[gnu::noinline]] int overflow(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth > g_overflow_limit) return 0;
    // Adding frame[0] after the call leaves work to do on return, which keeps the recursion from
    // becoming a loop that uses no more stack. At 4 KiB or more per call, 64 KiB holds at most
    // sixteen frames.
    return overflow(depth + 1) + frame[0];
}

void overflow_entry(void*) { overflow(0); }

void run_on_new_fiber(size_t stack, PlatformFiberEntry entry) {
    // Runs in the child process of a death test, so the conversion does not reach the parent's
    // thread.
    platform_fiber_convert_thread();
    platform_fiber_switch(platform_fiber_create(stack, entry, nullptr));
}

TEST(PlatformFiberDeathTest, FaultsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_on_new_fiber(0, returning_entry), "entry function returned");
    EXPECT_DEATH(run_on_new_fiber(0, self_delete_entry), "running fiber cannot be deleted");
    EXPECT_DEATH(platform_fiber_switch(nullptr), "not a fiber");
    // The guard page below the stack turns an overflow into a fault.
    EXPECT_EXIT(run_on_new_fiber(64 * 1024, overflow_entry), ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
