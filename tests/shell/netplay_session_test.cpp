// A running netplay session as the front end meets it, put behind the netplay interface by a scripted session:
// the admit barrier's admission, stall clock, time-outs and soft exits (each ending the process, so they run as
// death tests), the desync line, the headless pad it hands over, and the per-disc expectation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "shell/netplay_glue.h"
#include "shell/runtime_files.h"
#include "sio/host_input.h"
#include "sio/sio.h"
#include "tests/mods/mods_test_util.h"
#include "timing/timing.h"

namespace {

// The session tests run on this clock, which starts at 1000 and moves only through fake_wait, the
// script's wait_recv or a direct assignment. The barrier's limits can therefore be checked to the
// millisecond: a 2,000 ms limit ends at exactly 3000.
uint32_t s_clock = 0;
uint32_t fake_ticks() { return s_clock; }
std::vector<uint32_t> s_waits;
// Records each wait and moves the clock by the same amount, so the barrier sees time pass without
// the test sleeping, and the step sizes can be compared afterwards.
void fake_wait(uint32_t ms) {
    s_waits.push_back(ms);
    s_clock += ms;
}

// A session that admits after `admit_after` passes; every wait for the peer moves the clock by step_ms.
struct Script : NetplayScript {
    // Compared with passes at each poll: 0 admits at the first poll, and the tests that need a
    // time-out use 1 << 30, which is never reached before a limit ends the wait.
    int admit_after = 0;
    int passes = 0;
    uint32_t step_ms = 100;
    bool running = true;
    bool load_barrier = false;
    int lead = 0;
    int lead_growth_passes = 0;  // passes during which the remote side keeps advancing
    // Counts down with each query in input_desync, so the desync clears by itself after that many
    // checks and the barrier can go on.
    int desync_passes = 0;
    // The pass at which the peer is reported gone. Minus one never matches, since passes starts at
    // 0, while 0 reports the loss before the first wait.
    int disconnect_at_pass = -1;
    // A time on the host's monotonic clock, not on s_clock, so tests must derive it from
    // psx_host_mono_ms. Zero means that no mismatch is pending.
    uint32_t mismatch_since = 0;
    bool sample = false;
    std::vector<PsxNetPad> staged;
    int is_running() override { return running ? 1 : 0; }
    uint32_t sim_tick() override { return 7; }
    // The reason text is left empty, which the barrier's log lines show as "stall=?". Each output
    // pointer may be null and is checked before it is written.
    void wait_info(char* buf, size_t size, uint32_t* sim, int* l) override {
        if (buf && size) std::snprintf(buf, size, "%s", "");
        if (sim) *sim = 7;
        if (l) *l = lead;
    }
    int in_load_barrier() override { return load_barrier ? 1 : 0; }
    int peer_disconnected(uint32_t) override { return passes == disconnect_at_pass ? 1 : 0; }
    uint32_t boot_mismatch_since_ms() override { return mismatch_since; }
    int input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote) override {
        if (desync_passes <= 0) return 0;
        --desync_passes;
        *tick = 41, *local = 0x1234ABCD, *remote = 0x00FF00FF;
        return 1;
    }
    int needs_local_sample() override { return sample ? 1 : 0; }
    // Stores a copy of the pad, so the tests can inspect it after the barrier has returned.
    void stage_local(const PsxNetPad* pad) override { staged.push_back(*pad); }
    int poll_admit() override { return passes >= admit_after ? 1 : 0; }
    // One pass of waiting for the peer. The lead grows before the clock moves, so with
    // lead_growth_passes at 50 and 100 ms a pass it reaches 50 as the clock arrives at 6000.
    void wait_recv(int) override {
        ++passes;
        if (passes <= lead_growth_passes) ++lead;
        s_clock += step_ms;
    }
    // Death tests run the barrier in a child process, whose variables the parent cannot read.
    // Writing the clock to stderr lets the expected pattern check when the session ended.
    void shutdown() override { std::fprintf(stderr, "session shut down at %u ms\n", s_clock); }
};

class NetplaySession : public testing::Test {
protected:
    // Brings back the state that outlives a test: the clock, the recorded waits, the glue and
    // session state, both time hooks and the stall setting. The variable is removed so that tests
    // which do not set it get the default limit.
    void SetUp() override {
        s_clock = 1000;
        s_waits.clear();
        netplay_glue_reset_for_test();
        netplay_session_reset_for_test();
        netplay_glue_set_ticks_for_test(fake_ticks);
        netplay_glue_set_wait_for_test(fake_wait);
        unsetenv("PSX_NET_ADMIT_STALL_MS");
        g_headless = true;
    }
    void TearDown() override {
        // The scripts are locals of the test bodies and are gone by now, so the registered pointer
        // must be dropped before anything asks the session again.
        psx_netplay_script_for_test(nullptr);
        netplay_glue_set_ticks_for_test(nullptr);
        netplay_glue_set_wait_for_test(nullptr);
        unsetenv("PSX_NET_ADMIT_STALL_MS");
    }
};

// The unchanged clock and the empty wait list show that the barrier returned before its first
// pass.
TEST_F(NetplaySession, WithoutASessionTheBarrierReturnsAtOnce) {
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s_clock, 1000u);
    EXPECT_TRUE(s_waits.empty());
}

TEST_F(NetplaySession, AdmitsAfterWaitingAndReportsProgressEveryTwoSeconds) {
    Script script;
    script.admit_after = 45;  // 4.5 s of waiting at 100 ms a pass
    script.running = true;
    psx_netplay_script_for_test(&script);
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(script.passes, 45);
    EXPECT_EQ(s_clock, 1000u + 4500u);
    // Progress at 2,000 and 4,000 ms, each with the time since the stall clock started.
    EXPECT_NE(err.find("kelvardin: netplay admit waiting sim=7 stall=? lead=0 (2000ms)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("kelvardin: netplay admit waiting sim=7 stall=? lead=0 (4000ms)\n"), std::string::npos) << err;
    // Admission comes at 4,500 ms of waiting, before a third report would be due.
    EXPECT_EQ(err.find("(6000ms)"), std::string::npos) << err;
    EXPECT_EQ(err.find("linking"), std::string::npos) << err;
}

TEST_F(NetplaySession, ALinkNotYetUpSaysSoInItsProgressLine) {
    // Only this script overrides link_diag, so the text it writes must turn up in the second log
    // line.
    struct Linking : Script {
        void link_diag(char* buf, size_t size) override { std::snprintf(buf, size, "%s", "probing 2 candidates"); }
    } script;
    script.running = false;
    // 21 passes of 100 ms reach 2,100 ms, just enough to cross the first report at 2,000.
    script.admit_after = 21;
    psx_netplay_script_for_test(&script);
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kelvardin: netplay admit waiting sim=7 stall=? lead=0 (2000ms, linking)\n"
                       "kelvardin: netplay link not up: probing 2 candidates\n"),
              std::string::npos)
        << err;
}

TEST_F(NetplaySession, AnInputDesyncIsLoggedOnceWhileTheBarrierWaitsIn16MsSteps) {
    Script script;
    // With admit_after at 0 the session would admit at the first poll, so only the three desync
    // reports hold the barrier back.
    script.desync_passes = 3;
    script.admit_after = 0;
    psx_netplay_script_for_test(&script);
    testing::internal::CaptureStdout();
    netplay_barrier_admit(-1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kelvardin: netplay INPUT desync tick=41 local=1234abcd remote=00ff00ff — stalled\n");
    // These waits go through the replaced wait function, not through wait_recv: one 16 ms step for
    // each pass that still reports the desync.
    EXPECT_EQ(s_waits, (std::vector<uint32_t>{16, 16, 16}));
    // Admitted: the next desync is logged again.
    script.desync_passes = 1;
    testing::internal::CaptureStdout();
    netplay_barrier_admit(-1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("INPUT desync"), std::string::npos);
}

// An argument of -1 means that no button word is forced. The buttons are active low, so 0xFFFF is
// a pad with nothing pressed, and 128 is the centre of each axis.
TEST_F(NetplaySession, AHeadlessSampleHandsOverTheNeutralAnalogPad) {
    Script script;
    script.sample = true;
    psx_netplay_script_for_test(&script);
    netplay_barrier_admit(-1);
    ASSERT_EQ(script.staged.size(), 1u);
    const PsxNetPad& pad = script.staged[0];
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, PSX_PAD_ANALOG);
    EXPECT_EQ(pad.supplied, 1);
    for (uint8_t axis : pad.axes) EXPECT_EQ(axis, 128);
}

TEST_F(NetplaySession, AForcedButtonWordMovesTheLeftStickWithTheDpad) {
    Script script;
    script.sample = true;
    psx_netplay_script_for_test(&script);
    // Right (bit 5) and Up (bit 4) held, active low.
    netplay_barrier_admit(0xFFFF & ~0x20 & ~0x10);
    ASSERT_EQ(script.staged.size(), 1u);
    const PsxNetPad& pad = script.staged[0];
    EXPECT_EQ(pad.buttons, 0xFFCF);
    EXPECT_EQ(pad.type, PSX_PAD_ANALOG);
    EXPECT_EQ(pad.axes[0], 255);
    EXPECT_EQ(pad.axes[1], 0);
    EXPECT_EQ(pad.axes[2], 128);
    EXPECT_EQ(pad.axes[3], 128);
}

// Clears one bit, which turns 0xFFFF into 0xBFFF, and changes the type. It leaves the axes of the
// output alone, and the test expects them to arrive still centred at 128.
int take_over_pad(const PSXModPadFrame* frame, PSXModPadOutput* out) {
    out->buttons = frame->buttons & ~0x4000u;  // Cross held
    out->type = PSX_PAD_DIGITAL;
    return 1;
}
// Activation needs a function to call, but this plug-in does its work through the pad transform
// that the test sets separately.
void no_callback() {}

// A plug-in with the netplay input role in this player's own-view plan reshapes the pad handed to the session;
// without such a plan, or for a spectator, the pad goes as sampled.
TEST_F(NetplaySession, AnInputPluginReshapesTheSampledPad) {
    modtest::ScratchDir dir;
    dir.write("mods/installed/pad/1.0.0/manifest.toml",
              "format_version = 9\nid = \"pad\"\nversion = \"1.0.0\"\nname = \"Pad\"\n\n[[target]]\ngame_id = \"G\"\n"
              "\n[[feature]]\nid = \"remap\"\nname = \"Remap\"\ndefault_enabled = true\n"
              "\n[[plugin]]\nfeature = \"remap\"\nid = \"shell.remap\"\nnetplay = \"input\"\n");
    // The name must match the plug-in id in the manifest above, and it is registered before the
    // runtime starts and reads that manifest.
    KelvardinV4::mod_register_activation_plugin("shell.remap", no_callback);
    std::string error;
    ASSERT_TRUE(KelvardinV4::mod_runtime_initialize(dir.path() / "mods", "G", 0, {}, &error)) << error;
    // Captured only to keep the runtime's messages out of the test output; the text is thrown
    // away.
    testing::internal::CaptureStdout();
    KelvardinV4::mod_runtime_commit_netplay_view("", &error);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(KelvardinV4::mod_runtime_netplay_input_active());
    const PSXModPadTransform transform = {sizeof(PSXModPadTransform), 0x3, 1, take_over_pad};
    ASSERT_TRUE(psx_mod_set_pad_transform(0, &transform));

    struct Seated : Script {
        bool spectator = false;
        int local_slot() override { return 0; }
        int is_spectator() override { return spectator ? 1 : 0; }
    } script;
    script.sample = true;
    psx_netplay_script_for_test(&script);
    // The three barrier calls each stage one pad under a different condition: first seated with
    // the plan active, then as a spectator, and last seated again with the plan cleared.
    netplay_barrier_admit(-1);
    script.spectator = true;
    netplay_barrier_admit(-1);
    // Back to a seated player, so that the cleared plan alone explains why the third pad is not
    // reshaped.
    script.spectator = false;
    testing::internal::CaptureStdout();
    KelvardinV4::mod_runtime_clear_for_netplay(nullptr);
    testing::internal::GetCapturedStdout();
    netplay_barrier_admit(-1);
    // The transform and the mod runtime are process globals that the fixture does not reset. They
    // are cleared before the ASSERT below, which could leave the test early.
    mod_pad_transform_reset();
    KelvardinV4::mod_runtime_state().initialized = false;

    ASSERT_EQ(script.staged.size(), 3u);
    EXPECT_EQ(script.staged[0].buttons, 0xBFFF);
    EXPECT_EQ(script.staged[0].type, PSX_PAD_DIGITAL);
    for (uint8_t axis : script.staged[0].axes) EXPECT_EQ(axis, 128);
    // Entries 1 and 2 are the spectator's pad and the one sampled without a plan; both must arrive
    // as the neutral analog pad.
    for (size_t i : {1, 2}) {
        EXPECT_EQ(script.staged[i].buttons, 0xFFFF) << i;
        EXPECT_EQ(script.staged[i].type, PSX_PAD_ANALOG) << i;
    }
}

TEST_F(NetplaySession, EveryPresentCountsForTheSessionsTiming) {
    setenv("PSX_NETPLAY_TIMING", "1", 1);
    netplay_glue_reset_for_test();  // the setting is read once, at the first present
    gpu_init();                     // display off: each present is the blank frame
    Script script;
    psx_netplay_script_for_test(&script);
    // Three presents give two gaps, 17 and 33 ms, because the first has no earlier one to measure
    // from.
    for (uint32_t at : {1000u, 1017u, 1050u}) {
        s_clock = at;
        present_frame_step();
    }
    EXPECT_EQ(netplay_present_gap_count(), 2);
    psx_netplay_script_for_test(nullptr);
    present_frame_step();  // without a session nothing is recorded
    EXPECT_EQ(netplay_present_gap_count(), 2);
    unsetenv("PSX_NETPLAY_TIMING");
}

// ---- the barrier's ends: each leaves the process through the soft exit ----------------------------------------

using NetplaySessionDeathTest = NetplaySession;

// The exit status of 99 matches neither 0 nor 1, so a barrier that returns by mistake makes the
// death test fail.
void run_barrier(Script& script) {
    psx_netplay_script_for_test(&script);
    netplay_barrier_admit(-1);
    std::exit(99);  // never reached when the barrier ends the process
}

// Both ends of the range are accepted: 2000 and 600000 are used as given. Values just outside,
// 1999 and 600001, are not clamped to the nearest end but fall back to the 20,000 ms default.
TEST_F(NetplaySessionDeathTest, AdmitStallLimitComesFromTheSettingWithinItsRange) {
    // In this style the child process runs the test again from its start up to the death
    // statement, so SetUp and the code before it take effect there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        uint32_t limit;
    } cases[] = {{nullptr, 20000}, {"1999", 20000}, {"600001", 20000}, {"2000", 2000}, {"600000", 600000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // The clock starts at 1000 and moves 100 ms a pass, which divides each limit evenly, so
        // the session is shut down exactly at 1000 plus the limit.
        const std::string shut = "session shut down at " + std::to_string(1000 + c.limit) + " ms";
        EXPECT_EXIT(
            {
                if (c.value) setenv("PSX_NET_ADMIT_STALL_MS", c.value, 1);
                Script script;
                script.admit_after = 1 << 30;
                run_barrier(script);
            },
            testing::ExitedWithCode(1),
            "kelvardin: netplay admit stall timeout sim=7 stall=\\? lead=0 — returning to lobby\n" + shut +
                "\nkelvardin: The match ended: the players' games stopped running in step.");
    }
}

// The first barrier admits without waiting, so the clock is still at 1000 when the second begins.
// With the limit kept at 2000 the end comes at 3000; reading 9000 afresh would put it at 10000.
TEST_F(NetplaySessionDeathTest, TheStallLimitIsReadOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_NET_ADMIT_STALL_MS", "2000", 1);
            Script first;
            psx_netplay_script_for_test(&first);
            netplay_barrier_admit(-1);  // admitted at once, the limit read
            setenv("PSX_NET_ADMIT_STALL_MS", "9000", 1);
            Script script;
            script.admit_after = 1 << 30;
            run_barrier(script);
        },
        testing::ExitedWithCode(1), "session shut down at 3000 ms");
}

// The last advance comes at 1000 + 50 x 100 = 6000, and the limit of 2000 after it gives 8000. A
// stall clock that ignored the lead would already have ended the match at 3000.
TEST_F(NetplaySessionDeathTest, AGrowingLeadRestartsTheStallClock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The remote side advances for 50 passes (5 s, more than the 2 s limit); the time-out comes 2 s after its
    // last advance.
    EXPECT_EXIT(
        {
            setenv("PSX_NET_ADMIT_STALL_MS", "2000", 1);
            Script script;
            script.admit_after = 1 << 30;
            script.lead_growth_passes = 50;
            run_barrier(script);
        },
        testing::ExitedWithCode(1), "lead=50 — returning to lobby\nsession shut down at 8000 ms");
}

// Each case ends with status 1 and its own sentence. The state barrier and the link both end at
// 91000, which is 90 s after the start at 1000, in passes of one second.
TEST_F(NetplaySessionDeathTest, FatalConditionsEndTheMatchWithTheirSentenceAndAFailureStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*arrange)(Script&);
        const char* output;
    } cases[] = {
        {"peer lost", [](Script& s) { s.disconnect_at_pass = 3; },
         "kelvardin: The match ended: the other player left or stopped responding."},
        {"peer lost while a boot mismatch is pending",
         [](Script& s) {
             // The loss is reported at the very first check, while the mismatch is also pending.
             // The mismatch sentence is expected, because it names the cause and must win over the
             // plain loss of the peer.
             s.disconnect_at_pass = 0;
             s.mismatch_since = uint32_t(psx_host_mono_ms());  // pending, not yet held 3 s
         },
         "kelvardin: The match ended: the players' consoles started differently"},
        {"boot mismatch held 3 s", [](Script& s) { s.mismatch_since = uint32_t(psx_host_mono_ms()) - 3000u; },
         "kelvardin: netplay boot digest mismatch held 3000 ms — returning to lobby\n.*"
         "kelvardin: The match ended: the players' consoles started differently"},
        {"state barrier", [](Script& s) { s.load_barrier = true; },
         "kelvardin: netplay state barrier timeout sim=7 stall=\\? lead=0 — returning to lobby\n"
         "session shut down at 91000 ms\nkelvardin: The match ended: loading the shared save state timed out."},
        {"link", [](Script& s) { s.running = false; },
         "kelvardin: netplay link stall timeout sim=7 stall=\\? lead=0 — returning to lobby\n"
         "session shut down at 91000 ms\nkelvardin: The match ended: could not connect to the other player in time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is built inside the statement, so it exists only in the child and no case
        // affects the next.
        EXPECT_EXIT(
            {
                Script script;
                script.admit_after = 1 << 30;
                script.step_ms = 1000;
                c.arrange(script);
                run_barrier(script);
            },
            testing::ExitedWithCode(1), c.output);
    }
}

// The empty pattern requires that a user's own end writes nothing to stderr, in contrast to the
// fatal ends, which print a sentence and exit with 1.
TEST_F(NetplaySessionDeathTest, TheUsersOwnEndIsANormalExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* reason : {"netplay_barrier_escape", "netplay_escape", "sdl_window_close"}) {
        SCOPED_TRACE(reason);
        EXPECT_TRUE(netplay_reason_is_users_own(reason));
        EXPECT_EXIT(netplay_soft_exit(reason), testing::ExitedWithCode(0), "^$");
    }
    // These reasons are only classified here; no exit is run for them.
    for (const char* reason : {"netplay_peer_disconnect", "netplay_load_failed", "netplay_admit_stall"})
        EXPECT_FALSE(netplay_reason_is_users_own(reason)) << reason;
}

// The directory and extension are dropped and the stem is upper-cased, so "/games/Disc 2.bin"
// finds "DISC 2". The whole stem must match: "disc1x" does not find "DISC1" and gets the fallback.
TEST(NetplayDiscExpect, TheTableKeysOnTheUpperCasedStem) {
    netplay_session_reset_for_test();
    KelvardinV4::NetplayDiscExpect fallback;
    fallback.require_cue = true;
    fallback.track_count = 2;
    fallback.toc_fingerprint = "default";
    // Before a table is set, an image gets an expectation with an empty fingerprint.
    EXPECT_EQ(netplay_expect_for_disc("/games/Any.cue").toc_fingerprint, "");
    netplay_set_disc_expectations(fallback, {{"DISC1", "aa11"}, {"DISC 2", "bb22"}});
    struct Case {
        const char* image;
        const char* fingerprint;
    } cases[] = {
        {"/games/disc1.cue", "aa11"},    {"/games/Disc 2.bin", "bb22"},    {"DISC1.chd", "aa11"},
        {"/games/disc3.cue", "default"}, {"/games/disc1x.cue", "default"},
    };
    for (const Case& c : cases) {
        const KelvardinV4::NetplayDiscExpect e = netplay_expect_for_disc(c.image);
        EXPECT_EQ(e.toc_fingerprint, c.fingerprint) << c.image;
        // A table entry replaces only the fingerprint. The cue requirement and track count come
        // from the fallback, so they are the same for the images that match an entry and those
        // that do not.
        EXPECT_TRUE(e.require_cue) << c.image;
        EXPECT_EQ(e.track_count, 2) << c.image;
    }
    // This test does not use the fixture, so it has to remove its own table.
    netplay_session_reset_for_test();
}

}  // namespace
