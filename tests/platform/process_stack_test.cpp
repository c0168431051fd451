// Child processes from an argument vector, and the stack and memory facilities the crash paths use.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/stack_walk.h"

namespace {

// Appends by length, so a chunk needs no terminating NUL and output delivered in several calls is
// joined in order.
void collect(void* user, const char* data, size_t length) { static_cast<std::string*>(user)->append(data, length); }

// The "sh" after the script becomes $0 and the rest become "$@". printf repeats its format for
// each argument, so "a b" must give "a b|", while a split would show as "a|b|". A child ended by
// SIGTERM counts as 128 + 15 = 143.
TEST(RunCapture, ArgumentsArriveWholeAndTheEndIsReported) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int result;
        std::string output;
    } cases[] = {
        {"quotes, blanks and shell words stay one argument",
         {"/bin/sh", "-c", "printf '%s|' \"$@\"; echo", "sh", "a b", "\"q\"", "$HOME", ";", "x'y"},
         0,
         "a b|\"q\"|$HOME|;|x'y|\n"},
        {"standard error joins standard output", {"/bin/sh", "-c", "echo out; echo err >&2; exit 7"}, 7, "out\nerr\n"},
        {"a signal ends the child", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
        {"no such program", {"/no/such/program"}, -1, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv;
        for (const std::string& a : c.argv) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::string output;
        EXPECT_EQ(platform_run_capture(argv.data(), collect, &output), c.result) << c.what;
        EXPECT_EQ(output, c.output) << c.what;
    }
}

TEST(MemoryReadable, AsksTheKernelInsteadOfFaulting) {
    platform_stack_note_current_thread();
    int local = 1;
    EXPECT_EQ(platform_memory_readable(reinterpret_cast<uintptr_t>(&local)), 1);
    // 0x10 lies in the lowest page, which is normally unmapped, so a plain read of it would crash
    // the test.
    EXPECT_EQ(platform_memory_readable(0x10), 0);
    uintptr_t limit = 0, base = 0;
    ASSERT_EQ(platform_stack_bounds(&limit, &base), 1);
    // The limit is the low end of the stack and the base the high end, so a live local lies
    // strictly between them.
    EXPECT_LT(limit, reinterpret_cast<uintptr_t>(&local));
    EXPECT_GT(base, reinterpret_cast<uintptr_t>(&local));
}

std::atomic<int> s_spin_stop{0};

__attribute__((noinline)) void* spinning_thread(void* ref_out) {
    *static_cast<PlatformThreadRef*>(ref_out) = platform_thread_current_ref();
    while (!s_spin_stop.load()) {
    }
    return nullptr;
}

TEST(ThreadSample, CollectsAnotherThreadsStackButNotItsOwn) {
    PlatformThreadRef self = platform_thread_current_ref();
    uintptr_t frames[64];
    EXPECT_EQ(platform_thread_sample_stack(self, frames, 64, 100), 0) << "a thread cannot sample itself";

    PlatformThreadRef other{0};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, spinning_thread, &other), 0);
    // The handle starts at 0, so a nonzero value shows that the new thread has stored its
    // reference.
    while (__atomic_load_n(&other.handle, __ATOMIC_ACQUIRE) == 0) {
    }
    const int n = platform_thread_sample_stack(other, frames, 64, 2000);
    // The thread is stopped and joined before the fatal check below, which would otherwise return
    // with it still spinning and its argument, a local here, gone.
    s_spin_stop.store(1);
    pthread_join(thread, nullptr);
    ASSERT_GT(n, 0);
    // The innermost frame is the spinning loop itself.
    const uintptr_t loop = reinterpret_cast<uintptr_t>(&spinning_thread);
    EXPECT_GE(frames[0], loop);
    // Together with the check above, this places the innermost address within the first 256 bytes
    // of spinning_thread, which noinline keeps as a separate function.
    EXPECT_LT(frames[0], loop + 256);
}

}  // namespace
