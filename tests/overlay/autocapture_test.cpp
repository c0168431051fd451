// Autocapture: when the tick samples and when it starts a snapshot (on the fake millisecond clock and the guest
// frame counter), the snapshot written on its worker and handed to the provider, the provider's refusals and the
// futility back-off, failed writes retried and handed to the preserve writer at shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "cpu/dirty_ram.h"
#include "diag/diag.h"
#include "diag/diag_state.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "tests/overlay/code_bitmaps.h"
#include "tests/support/guest_boot.h"

extern uint64_t s_frame_count;

namespace fs = std::filesystem;

namespace {

uint64_t g_fake_ms = 0;
uint64_t fake_clock() { return g_fake_ms; }

struct FakeProvider {
    int accept = 1;
    int busy = 0;
    int requests = 0;
} g_fake;

int fake_configured() { return 1; }
int fake_request() {
    ++g_fake.requests;
    return g_fake.accept;
}
int fake_busy() { return g_fake.busy; }
void fake_poll() {}
const CodeProvider kFake = {"fake", fake_configured, fake_request, fake_busy, fake_poll};

class Autocapture : public ::testing::Test {
protected:
    void SetUp() override {
        overlay_autocapture_reset_for_test();
        overlay_capture_reset_for_test();
        overlay_capture_files_reset_for_test();
        zp_test_boot_machine(&ctx);
        clear_bitmaps();
        g_overlay_region_floor = 0x98000;
        saved_frame = s_frame_count;
        saved_disp = g_dirty_window_dispatches;
        saved_insns = g_dirty_ram_insns_run;
        s_frame_count = 1000;
        g_dirty_window_dispatches = 0;
        g_dirty_ram_insns_run = 0;
        g_fake_ms = 1000000;
        g_fake = FakeProvider{};
        overlay_autocapture_set_clock_for_test(fake_clock);
        overlay_autocapture_set_provider_for_test(&kFake);
        folder = fs::current_path() /
                 ("autocap_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "overlay_captures.json").string();
        ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
        overlay_capture_set_enabled(1);
        fntrace_restore_game_started(1);
        // The started latch: the first transfer after the game started.
        overlay_capture_on_dma(0x30000, 4, memory_get_ram_ptr() + 0x30000);
        ASSERT_EQ(overlay_capture_started(), 1);
        overlay_autocapture_set_enabled(1);
    }
    void TearDown() override {
        overlay_autocapture_reset_for_test();
        overlay_autocapture_set_clock_for_test(nullptr);
        overlay_autocapture_set_provider_for_test(nullptr);
        overlay_capture_reset_for_test();
        overlay_capture_files_reset_for_test();
        fntrace_restore_game_started(0);
        clear_bitmaps();
        s_frame_count = saved_frame;
        g_dirty_window_dispatches = saved_disp;
        g_dirty_ram_insns_run = saved_insns;
        fs::remove_all(folder);
    }
    static void clear_bitmaps() { clear_code_bitmaps(); }
    // Code run at the offset: the bitmaps a snapshot keeps.
    static void run_code_at(uint32_t offset) {
        set_bit(g_dirty_ram_exec_pc_bitmap, offset);
        g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31);
        set_bit(g_dirty_ram_dispatch_pc_bitmap, offset);
        set_bit(g_dirty_ram_dispatch_seg_bitmap[1], offset);
    }
    static void advance(uint64_t frames, uint64_t ms) {
        s_frame_count += frames;
        g_fake_ms += ms;
    }
    static void grow(uint64_t dispatches, uint64_t insns) {
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
    }
    static int write_state() {
        int state = -1;
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        return state;
    }
    static uint64_t pending_signature() {
        uint64_t sig = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &sig, nullptr);
        return sig;
    }
    static uint64_t triggers() {
        uint64_t t = 0;
        overlay_autocapture_get_status(nullptr, &t, nullptr);
        return t;
    }
    // A tick that starts a snapshot, the write finishing, and the tick that joins it and asks the provider.
    static void snapshot_and_hand_over() {
        advance(300, 0);
        run_code_at(0x40000);
        grow(128, 0);
        overlay_autocapture_tick();
        ASSERT_EQ(write_state(), 1);
        overlay_autocapture_wait_write_for_test();
        overlay_autocapture_tick();
        ASSERT_STREQ(overlay_autocapture_gate_name(), "write-join");
    }

    CPUState ctx{};
    uint64_t saved_frame = 0, saved_disp = 0, saved_insns = 0;
    fs::path folder;
    std::string path;
};

// Each row is one tick after the given growth of frames, milliseconds and the two counters: whether it took a
// sample (gate "none") and whether a snapshot write started.
TEST_F(Autocapture, TheTickSamplesEvery120FramesOr2000MsAndWritesOnlyAfterEnoughNewCode) {
    struct Row {
        const char* what;
        uint64_t frames, ms, dispatches, insns;
        int provider_busy;
        const char* gate;
        bool writes;
    };
    const Row rows[] = {
        {"first sample, too little new code", 120, 0, 127, 99999, 0, "none", false},
        {"119 frames and 1,999 ms later: interval", 119, 1999, 500, 0, 0, "interval", false},
        {"120th frame: the growth since the last sample counts", 1, 0, 0, 0, 0, "none", true},
        {"2,000 ms without frames: sample, but the provider is busy", 0, 2000, 128, 0, 1, "none", false},
        {"100,000 new instructions alone", 300, 0, 0, 100000, 0, "none", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        g_fake.busy = r.provider_busy;
        advance(r.frames, r.ms);
        grow(r.dispatches, r.insns);
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), r.gate);
        EXPECT_EQ(write_state() != 0, r.writes);
        if (!r.writes) continue;
        overlay_autocapture_wait_write_for_test();
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    }
    uint64_t growth = 1;
    overlay_autocapture_get_status(nullptr, nullptr, &growth);
    EXPECT_EQ(growth, 0u);
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 100000u);
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u);
    g_fake_ms += 37;
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 37u);
}

TEST_F(Autocapture, NoSnapshotWithoutTheStartedLatchOrWhenSwitchedOff) {
    overlay_autocapture_set_enabled(0);
    advance(500, 0);
    grow(1000, 1000000);
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
    EXPECT_EQ(write_state(), 0);
}

// Snapshots start at most every 300 frames or every 5,000 ms, whichever passes first; each started one clears
// the code bitmaps so the next holds only code run since.
TEST_F(Autocapture, SnapshotsAreSpaced300FramesOr5000MsAndClearTheCodeBitmaps) {
    snapshot_and_hand_over();
    EXPECT_FALSE(has_bit(g_dirty_ram_exec_pc_bitmap, 0x40000));
    EXPECT_FALSE(has_bit(g_dirty_ram_dispatch_pc_bitmap, 0x40000));
    EXPECT_FALSE(has_bit(g_dirty_ram_dispatch_seg_bitmap[1], 0x40000));
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x40000 >> 17], 0u);
    EXPECT_EQ(triggers(), 1u);
    const std::string written = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    EXPECT_NE(written.find("\"load_addr\": \"0x80040000\""), std::string::npos) << written.substr(0, 400);

    struct Row {
        uint64_t frames, ms;
        bool writes;
    };
    // Counted from the first snapshot's start: 120 frames; 178 frames and 4,999 ms; 178 frames and 6,999 ms.
    const Row rows[] = {{120, 0, false}, {58, 4999, false}, {0, 2000, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ms);
        advance(r.frames, r.ms);
        run_code_at(0x50000);
        grow(200, 0);
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
        EXPECT_EQ(write_state() != 0, r.writes);
    }
    overlay_autocapture_wait_write_for_test();
    advance(1, 0);
    overlay_autocapture_tick();
    EXPECT_EQ(triggers(), 2u);
}

// A provider that refuses keeps the signature pending and is asked again after 6, 12, 18 ... at most 60 frames.
TEST_F(Autocapture, ARefusingProviderIsAskedAgainWithAGrowingDistance) {
    g_fake.accept = 0;
    snapshot_and_hand_over();
    EXPECT_EQ(g_fake.requests, 1);
    ASSERT_NE(pending_signature(), 0u);
    const uint64_t distances[] = {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60};
    for (uint64_t d : distances) {
        SCOPED_TRACE(d);
        const int before = g_fake.requests;
        advance(d - 1, 0);
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
        EXPECT_EQ(g_fake.requests, before);
        advance(1, 0);
        overlay_autocapture_tick();
        EXPECT_EQ(g_fake.requests, before + 1);
    }
    // A busy provider is not asked; once it accepts, the signature is handed over and counted as a trigger.
    g_fake.busy = 1;
    advance(60, 0);
    const int before = g_fake.requests;
    overlay_autocapture_tick();
    EXPECT_EQ(g_fake.requests, before);
    g_fake.busy = 0;
    g_fake.accept = 1;
    overlay_autocapture_tick();
    EXPECT_EQ(g_fake.requests, before + 1);
    EXPECT_EQ(pending_signature(), 0u);
    EXPECT_EQ(triggers(), 1u);
}

// The same snapshot content with no new validated code is not compiled again: the back-off doubles up to 64 and
// spaces the next snapshot 300 x back-off frames or 5,000 x back-off ms apart.
TEST_F(Autocapture, ASnapshotThatCompiledBeforeBacksOffUpTo64) {
    snapshot_and_hand_over();
    ASSERT_EQ(triggers(), 1u);
    const uint32_t expected[] = {2, 4, 8, 16, 32, 64, 64};
    uint32_t backoff = 1;
    for (uint32_t want : expected) {
        SCOPED_TRACE(want);
        const uint32_t spacing = 300 * backoff;
        // One frame short of the spacing (and well inside the milliseconds): the tick samples but writes nothing.
        advance(spacing - 1, 0);
        run_code_at(0x40000);
        grow(128, 0);
        overlay_autocapture_tick();
        EXPECT_EQ(write_state(), 0);
        advance(1, 2000);  // the milliseconds let the tick sample again one frame later
        grow(128, 0);
        overlay_autocapture_tick();
        ASSERT_EQ(write_state(), 1);
        overlay_autocapture_wait_write_for_test();
        overlay_autocapture_tick();
        uint64_t futile = 0;
        overlay_autocapture_get_futility(&backoff, &futile);
        EXPECT_EQ(backoff, want);
        EXPECT_EQ(pending_signature(), 0u);
        EXPECT_EQ(g_fake.requests, 1);
    }
    uint64_t futile = 0;
    overlay_autocapture_get_futility(nullptr, &futile);
    EXPECT_EQ(futile, 7u);
    // The milliseconds alone also open the gate: 5,000 x 64 ms later a different snapshot is compiled.
    g_fake_ms += 5000 * 64;
    advance(120, 0);
    run_code_at(0x60000);
    grow(128, 0);
    overlay_autocapture_tick();
    ASSERT_EQ(write_state(), 1);
    overlay_autocapture_wait_write_for_test();
    overlay_autocapture_tick();
    EXPECT_EQ(g_fake.requests, 2);
    overlay_autocapture_get_futility(&backoff, nullptr);
    EXPECT_EQ(backoff, 1u);
}

// A write that fails keeps its job and is retried after 6, 12 ... frames; at shutdown a job still failing is
// written by the preserve writer.
TEST_F(Autocapture, AFailedWriteIsRetriedAndAtShutdownHandedToThePreserveWriter) {
    const fs::path missing = folder / "not-yet";
    const std::string late_path = (missing / "overlay_captures.json").string();
    // The folder goes away after the path is set (a path in a missing folder is refused at once).
    fs::create_directories(missing);
    ASSERT_EQ(overlay_capture_set_path(late_path.c_str()), 1);
    fs::remove_all(missing);
    advance(300, 0);
    run_code_at(0x40000);
    grow(128, 0);
    overlay_autocapture_tick();
    overlay_autocapture_wait_write_for_test();
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    int job = 0;
    uint32_t attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, &attempts, nullptr, nullptr);
    EXPECT_EQ(job, 1);
    EXPECT_EQ(attempts, 1u);
    EXPECT_EQ(g_fake.requests, 0);

    advance(5, 0);
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-retry");
    EXPECT_EQ(write_state(), 0);
    advance(1, 0);
    overlay_autocapture_tick();
    ASSERT_EQ(write_state(), 1);
    overlay_autocapture_wait_write_for_test();
    overlay_autocapture_tick();
    overlay_autocapture_get_gates(nullptr, nullptr, &job, &attempts, nullptr, nullptr);
    EXPECT_EQ(attempts, 2u);

    // Shutdown: the folder now exists, so the preserve writer's last try succeeds.
    fs::create_directories(missing);
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 0);
    EXPECT_TRUE(fs::exists(late_path));
    EXPECT_EQ(g_fake.requests, 0);
}

// Shutdown while a write runs joins it and drops the job.
TEST_F(Autocapture, ShutdownDuringAWriteJoinsItAndDropsTheJob) {
    advance(300, 0);
    run_code_at(0x40000);
    grow(128, 0);
    overlay_autocapture_tick();
    ASSERT_NE(write_state(), 0);
    overlay_autocapture_shutdown();
    int job = 1;
    EXPECT_EQ(write_state(), 0);
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 0);
    overlay_autocapture_tick();
    EXPECT_EQ(g_fake.requests, 0);
}

}  // namespace
