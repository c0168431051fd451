// The machine's table of debug-server hooks: the program installs every entry, and wherever an entry is left
// null the machine answers and runs as it does with no server running.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/debug_hooks.h"
#include "tests/support/exec_fixture.h"

using namespace exec_test;

namespace {

using AnyHook = void (*)();
// The table is treated as a row of pointer-sized slots, so a hook added to the struct later is
// checked without being named here.
constexpr size_t kHookSlots = sizeof(DebugHooks) / sizeof(AnyHook);
static_assert(sizeof(DebugHooks) == kHookSlots * sizeof(AnyHook), "the table holds function pointers only");

constexpr char kEmptyProfile[] =
    "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
    "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";

void counts_a_call(CPUState* ctx) {
    enter(0x80010000u);
    events().push_back(1);
    leave(ctx, 0);
}

// Empties the table for one case and puts the installed entries back afterwards.
class DebugHooksAbsent : public ExecMachine {
protected:
    // The copy has to be taken before the table is cleared, because the table is global and other
    // tests in the same program use it. Value-initialising DebugHooks sets each pointer to null.
    void SetUp() override {
        ExecMachine::SetUp();
        saved_ = g_debug_hooks;
        g_debug_hooks = DebugHooks{};
    }
    // The hooks go back before the base class tears down. The read-watch flag is global as well,
    // so it is cleared here even if a test ended before doing so itself.
    void TearDown() override {
        g_debug_hooks = saved_;
        g_ram_read_watch_active = 0;
        ExecMachine::TearDown();
    }

private:
    DebugHooks saved_{};
};

// This is a plain TEST without the fixture that empties the table, so it sees the entries as
// installed. Copying the bytes lets the loop check pointers of different function types alike.
TEST(DebugHooks, TheInstallerFillsEveryEntry) {
    AnyHook slots[kHookSlots];
    std::memcpy(slots, &g_debug_hooks, sizeof slots);
    for (size_t i = 0; i < kHookSlots; ++i) EXPECT_NE(slots[i], nullptr) << "entry " << i;
}

TEST_F(DebugHooksAbsent, QueriesAnswerAsAServerThatIsNotRunning) {
    // The variables start at 7 so that an answer which is never written shows up as a failure
    // instead of passing for zero.
    int listening = 7, error = 7;
    unsigned port = 7;
    debug_hook_get_status(&listening, &port, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(error, 0);
    debug_hook_get_status(nullptr, nullptr, nullptr);  // every answer is optional
    EXPECT_EQ(debug_hook_get_tcp_drops(), 0);
    EXPECT_EQ(debug_hook_get_tcp_stall_ms(), 0u);
    EXPECT_EQ(debug_hook_crash_trace_dispatch_seq_get(), 0u);
    EXPECT_EQ(debug_hook_crash_trace_dispatch_ring_get(5), 0u);
}

TEST_F(DebugHooksAbsent, TheCrashReportStillGetsTheEmptyStackFrameProfile) {
    // sizeof counts the terminating zero, which the returned length leaves out. As with snprintf,
    // the return value is the full length even when the text was cut.
    const int full = int(sizeof kEmptyProfile - 1);
    struct Case {
        int size;
        std::string text;
    };
    const Case cases[] = {
        {512, kEmptyProfile},
        {16, std::string(kEmptyProfile, 15)},  // cut to fit, still terminated
        {1, ""},
    };
    for (const Case& c : cases) {
        char buffer[512];
        // Filling the buffer with 'x' exposes a missing terminator: the string comparison would
        // then read on into the filler.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(debug_hook_ce_profile_json(buffer, c.size), full) << c.size;
        EXPECT_EQ(std::string(buffer), c.text) << c.size;
    }
    // A null buffer of size 0 is a valid way to ask for the length alone.
    EXPECT_EQ(debug_hook_ce_profile_json(nullptr, 0), full);
}

TEST_F(DebugHooksAbsent, TheMachineRunsWithNoRecorderBehindIt) {
    add_row(0x10000, counts_a_call);
    // The hit counter is global and keeps running, so the test compares the difference. The
    // dispatch to 0x80010000 is then recorded as 0x10000, without the segment bits.
    const uint64_t hits = g_dispatch_static_hits;
    test_dispatch(&ctx, 0x80010000u);  // the dispatch recorder
    EXPECT_EQ(g_dispatch_static_hits - hits, 1u);
    EXPECT_EQ(g_debug_current_func_addr, 0x10000u);

    poke(0x80001000u, 0x12345678u);
    g_ram_read_watch_active = 1;  // the read-watch recorder
    EXPECT_EQ(psx_read_word(0x80001000u), 0x12345678u);
    g_ram_read_watch_active = 0;

    // 0x1F801074 is the interrupt mask register, so this write and the read after it take the
    // register path instead of the RAM path.
    psx_write_word(0x1F801074u, 0x5u);  // the register-access recorders
    EXPECT_EQ(psx_read_word(0x1F801074u) & 0x5u, 0x5u);

    // These calls have no result to compare. The check is that each returns although its table
    // entry is null.
    debug_hook_trace_dispatch(0x10000u);
    debug_hook_log_probe();
    debug_hook_log_restore_event(1, 0x80001000u, 2);
    debug_hook_log_thread_event(8, &ctx, 1, 2, 0);
    debug_hook_poll();
    debug_hook_wait_if_paused();
}

}  // namespace
