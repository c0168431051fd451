// The determinism self-check: its settings and start-up lines, the part comparison and register dump it reports
// with, the button masher's words, and whole windows over a running guest program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/scheduler.h"
#include "devices/timers.h"
#include "machine_fixture.h"
#include "present/present.h"
#include "savestate/netplay.h"
#include "savestate/savestate_slots.h"
#include "sio/sio.h"
#include "tests/support/guest_program.h"

namespace {

using savestate_test::boot_machine;
using savestate_test::TempFolder;

// Both SetUp and TearDown clear exactly this list, so a variable that a fixture test sets has to
// be in it, or its value stays in the process for the next test.
const char* const kVars[] = {"PSX_RB_SELFCHECK",           "PSX_RB_SELFCHECK_INTERVAL",  "PSX_RB_SELFCHECK_SPAN",
                             "PSX_RB_SELFCHECK_FAULT",     "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                             "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED", "PSX_HLE_SCHEDULER"};

// Clears the self-check's variables around each test and puts the self-check back to off.
class SelfcheckEnv : public ::testing::Test {
protected:
    // The variables go first, so the resets and everything after them run with a clean environment
    // whatever the shell or an earlier test had set.
    void SetUp() override {
        for (const char* v : kVars) unsetenv(v);
        psx_scheduler_reset_for_test();
        psx_selfcheck_reset_for_test();
        g_idle_skip_enabled = 0;
    }
    void TearDown() override {
        for (const char* v : kVars) unsetenv(v);
        psx_selfcheck_reset_for_test();
        psx_scheduler_reset_for_test();
        g_idle_skip_enabled = 0;
    }
    // Captures only what psx_selfcheck_init prints, so callers can compare the whole text. The
    // context is static because its address is handed over and must stay valid after this helper
    // returns.
    std::string init() {
        static CPUState ctx;
        ::testing::internal::CaptureStderr();
        psx_selfcheck_init(&ctx, 0x1234, 0x80010000u);
        return ::testing::internal::GetCapturedStderr();
    }
};

// One variable with the complete settings expected after reading it. The fields it should not
// touch carry the defaults, so each row also checks that a variable changes nothing but its own
// setting. A null var sets nothing and tests the defaults alone.
struct SettingCase {
    const char* var;
    const char* value;
    uint32_t interval, span, prime, rate, seed;
    int fault, mash;
};

TEST_F(SelfcheckEnv, SettingsAreBoundedAsRead) {
    // Out-of-range values are pulled to the nearest bound and not rejected: span stays in 4 to
    // 120, interval in 120 to 1000000, prime in 0 to 4 and rate in 1 to 100. So a span of 2
    // becomes 4 and 500 becomes 120, while 5 is kept. A seed of 0 becomes 1, and a fault of 3
    // counts simply as on.
    const SettingCase cases[] = {
        {nullptr, nullptr, 600, 32, 1, 75, 12648430, 0, 0},  // defaults
        {"PSX_RB_SELFCHECK_SPAN", "2", 600, 4, 1, 75, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_SPAN", "5", 600, 5, 1, 75, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_SPAN", "500", 600, 120, 1, 75, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_SPAN", "", 600, 32, 1, 75, 12648430, 0, 0},  // empty is unset
        {"PSX_RB_SELFCHECK_INTERVAL", "50", 120, 32, 1, 75, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_INTERVAL", "121", 121, 32, 1, 75, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_INTERVAL", "5000000", 1000000, 32, 1, 75, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_PRIME", "9", 600, 32, 4, 75, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_PRIME", "0", 600, 32, 0, 75, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", 600, 32, 1, 1, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_MASH_RATE", "250", 600, 32, 1, 100, 12648430, 0, 0},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", 600, 32, 1, 75, 1, 0, 0},
        {"PSX_RB_SELFCHECK_FAULT", "3", 600, 32, 1, 75, 12648430, 1, 0},
        {"PSX_RB_SELFCHECK_MASH", "1", 600, 32, 1, 75, 12648430, 0, 1},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(std::string(c.var ? c.var : "(defaults)") + "=" + (c.value ? c.value : ""));
        // Drops the settings of the previous row before init() reads the environment again;
        // together with the unsetenv at the end of the loop this keeps the rows independent.
        psx_selfcheck_reset_for_test();
        setenv("PSX_RB_SELFCHECK", "1", 1);
        if (c.var) setenv(c.var, c.value, 1);
        init();
        EXPECT_EQ(psx_selfcheck_enabled(), 1);
        uint32_t interval, span, prime, rate, seed;
        int fault, mash;
        // The output order differs from the field order of SettingCase: fault comes before prime,
        // and mash before rate. Five of the pointers have the same type, so the compiler would not
        // notice two of them swapped.
        psx_selfcheck_settings_for_test(&interval, &span, &fault, &prime, &mash, &rate, &seed);
        EXPECT_EQ(interval, c.interval);
        EXPECT_EQ(span, c.span);
        EXPECT_EQ(prime, c.prime);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(seed, c.seed);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(mash, c.mash);
        if (c.var) unsetenv(c.var);
    }
}

// The first character decides and the value is not parsed as a number: "0x1" is off although it is
// not zero, and "yes" is on.
TEST_F(SelfcheckEnv, OnlyASetValueNotStartingWithZeroEnables) {
    const struct {
        const char* value;
        int enabled;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0x1", 0}, {"1", 1}, {"yes", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        psx_selfcheck_reset_for_test();
        if (c.value)
            setenv("PSX_RB_SELFCHECK", c.value, 1);
        else
            unsetenv("PSX_RB_SELFCHECK");
        const std::string out = init();
        EXPECT_EQ(psx_selfcheck_enabled(), c.enabled);
        // Off is silent: an init that leaves the self-check disabled for this reason prints
        // nothing, and one that enables it prints at least one line.
        EXPECT_EQ(out.empty(), c.enabled == 0) << out;
    }
}

TEST_F(SelfcheckEnv, StartUpLines) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH_SEED", "77", 1);
    // Raised on purpose so that forcing it off can be seen twice, in the first printed line and in
    // the flag reading 0 after init().
    g_idle_skip_enabled = 1;
    EXPECT_EQ(init(), "kelvardin: selfcheck — idle_skip forced off\n"
                      "kelvardin: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=1 rate=75 seed=77\n");
    EXPECT_EQ(g_idle_skip_enabled, 0);

    // Restoring relies on the scheduler's resume; without it the self-check stays off.
    psx_selfcheck_reset_for_test();
    psx_scheduler_reset_for_test();
    // PSX_RB_SELFCHECK is still 1 from above, so the refusal comes from the scheduler setting
    // alone. Here a line is printed although the self-check ends up off, unlike when it was never
    // asked for.
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    EXPECT_EQ(init(), "kelvardin: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
}

// ---- part comparison and register dump ----

struct Row {
    PsxNetPad pads[8];
    CoreDigestParts core;
    uint32_t av, aux, cd, spad, dma;
    SioDigestParts sio;
};
static_assert(sizeof(Row) == 132, "the self-check's row");

// Each case flips one bit in a copy of a row and expects just that part's name. The last case
// changes three parts from back to front and still expects "cpu,cd,sioT", which shows that the
// names follow the row's order and not the order of the changes.
TEST(SelfcheckCompare, NamesTheDifferingPartsInTheirOrder) {
    const struct {
        void (*change)(Row&);
        const char* names;
    } cases[] = {
        {[](Row& r) { r.core.cpu ^= 1; }, "cpu"},
        {[](Row& r) { r.core.clk ^= 1; }, "clk"},
        {[](Row& r) { r.core.tim ^= 1; }, "tim"},
        {[](Row& r) { r.core.ram ^= 1; }, "ram"},
        {[](Row& r) { r.core.dirty ^= 1; }, "dirty"},
        {[](Row& r) { r.av ^= 1; }, "av"},
        {[](Row& r) { r.aux ^= 1; }, "aux"},
        {[](Row& r) { r.cd ^= 1; }, "cd"},
        {[](Row& r) { r.spad ^= 1; }, "spad"},
        {[](Row& r) { r.dma ^= 1; }, "dma"},
        {[](Row& r) { r.sio.registers ^= 1; }, "sioR"},
        {[](Row& r) { r.sio.pads ^= 1; }, "sioP"},
        {[](Row& r) { r.sio.memory_cards ^= 1; }, "sioM"},
        {[](Row& r) { r.sio.state_machine ^= 1; }, "sioT"},
        // Not compared: the mod part, the totals and the pads themselves.
        {[](Row& r) { r.core.mod ^= 1; }, ""},
        {[](Row& r) { r.core.total ^= 1; }, ""},
        {[](Row& r) { r.sio.tail ^= 1; }, ""},
        {[](Row& r) { r.pads[3].buttons ^= 1; }, ""},
        {[](Row& r) {
             r.sio.state_machine ^= 1;
             r.cd ^= 1;
             r.core.cpu ^= 1;
         },
         "cpu,cd,sioT"},
    };
    for (const auto& c : cases) {
        Row a, b;
        std::memset(&a, 0x5A, sizeof a);
        b = a;
        c.change(b);
        char names[128];
        // Filled with a character other than the terminator, so a comparison that finds nothing
        // must still write an empty string; a buffer left alone would fail the text check.
        std::memset(names, '#', sizeof names);
        const int n = sc_diff_parts(&a, &b, names);
        EXPECT_STREQ(names, c.names);
        // The expected count is the number of commas plus one for a non-empty list: "cpu,cd,sioT"
        // has two commas and gives 3, while "" gives 0.
        EXPECT_EQ(n, int(std::count(c.names, c.names + std::strlen(c.names), ',')) + (c.names[0] ? 1 : 0));
    }
    // Every compared part differing still fits the text.
    Row a, b;
    // All bytes differ here, including the parts that are not compared, yet only 14 names may come
    // out. Joined by 13 commas they take 60 characters, 61 with the terminator, so a new part name
    // has to be weighed against the 128-byte buffer.
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0xFF, sizeof b);
    char names[128];
    EXPECT_EQ(sc_diff_parts(&a, &b, names), 14);
    EXPECT_STREQ(names, "cpu,clk,tim,ram,dirty,av,aux,cd,spad,dma,sioR,sioP,sioM,sioT");
}

TEST(SelfcheckCompare, RegisterDumpListsAtMostTwelve) {
    CPUState ctx{};
    uint32_t saved[32] = {};
    ::testing::internal::CaptureStderr();
    // Both register sets are still all zero, which covers the "(none)" form. In the other forms
    // each entry shows the saved value before the slash and the current one after it.
    sc_dump_gpr_diff(saved, &ctx, "win#1 idx=2");
    ctx.gpr[4] = 0x10;
    ctx.gpr[31] = 0x80012345u;
    sc_dump_gpr_diff(saved, &ctx, "win#1 post_load");
    // Starts at 1 because r0 is fixed at zero on a MIPS processor. All 31 other registers now
    // differ, but the dump stops at r12, reports n=12 as the number listed rather than the number
    // differing, and marks the cut with "...".
    for (int r = 1; r < 32; ++r) ctx.gpr[r] = uint32_t(r);
    sc_dump_gpr_diff(saved, &ctx, "t");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelvardin: selfcheck win#1 idx=2 gpr_diff n=0 (none)\n"
              "kelvardin: selfcheck win#1 post_load gpr_diff n=2 r4=00000000/00000010 r31=00000000/80012345\n"
              "kelvardin: selfcheck t gpr_diff n=12 r1=00000000/00000001 r2=00000000/00000002 r3=00000000/00000003 "
              "r4=00000000/00000004 r5=00000000/00000005 r6=00000000/00000006 r7=00000000/00000007 "
              "r8=00000000/00000008 r9=00000000/00000009 r10=00000000/0000000a r11=00000000/0000000b "
              "r12=00000000/0000000c ...\n");
}

// ---- the button masher ----

// The masher's generator as the test reads its rules.
uint32_t xs(uint32_t s) {
    // A xorshift step on 32 bits. It maps different inputs to different outputs and 0 to 0, so the
    // fallback on the return line is reached only from a state of 0. From seed 1 the first results
    // are 270369, 67634689 and 2647435461.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s ? s : 0xA5A5A5A5u;
}

// The words of the first frames for a seed and rate: a decision, then its word held for the frames it names.
std::vector<uint16_t> expected_words(uint32_t seed, uint32_t rate, int frames, std::vector<int>* holds) {
    // A random number modulo 12 indexes this table, so the order of the entries is part of the
    // expected sequence. Start, 0x0008, is left out because it has a draw of its own further down.
    static const uint16_t bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                      0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
    std::vector<uint16_t> out;
    uint32_t state = seed, hold = 0;
    // Pad words are active low: a 1 bit is a released button, so 0xFFFF means that nothing is
    // pressed.
    uint16_t word = 0xFFFF;
    for (int f = 0; f < frames; ++f) {
        // A held frame draws no random number, so the generator's state moves only on frames that
        // make a decision.
        if (hold) {
            --hold;
        } else {
            const uint32_t r0 = xs(state);
            // The draw is compared with the rate as a percentage. Seed 1 first draws 270369, which
            // leaves 69: at rate 40 that is a pause, at rate 100 a press. The pause then has
            // 67634689 % 3 = 1, so the word stays released for one more frame.
            if (r0 % 100 >= rate) {
                word = 0xFFFF;
                state = xs(r0);
                hold = state % 3;
            } else {
                uint32_t r = xs(r0);
                // Between 0 and 2 further buttons are added to the first. Two draws may hit the
                // same button, and the OR then leaves fewer distinct ones, but at least one is
                // pressed. Seed 1 at rate 100 gets n = 1, table entries 9 and 11, and so the
                // buttons 0x0A00.
                const uint32_t n = r % 3;
                r = xs(r);
                uint16_t b = bits[r % 12];
                for (uint32_t k = 0; k < n; ++k) {
                    r = xs(r);
                    b |= bits[r % 12];
                }
                r = xs(r);
                // This number is drawn whether or not Start is added, so the sequence after it
                // does not depend on the outcome. In the seed 1 example 2398689233 leaves 33,
                // Start stays up and the word becomes 0xF5FF.
                if (r % 100 < 8) b |= 0x0008;
                word = uint16_t(~b);
                state = xs(r);
                // The added 1 makes a press last at least two frames in total, whereas a pause may
                // last just one. Seed 1 at rate 100 draws 745495504 here, which gives hold = 2 and
                // the same word on frames 0, 1 and 2.
                hold = state % 3 + 1;
            }
            if (holds && word != 0xFFFF) holds->push_back(int(hold));
        }
        out.push_back(word);
    }
    return out;
}

TEST_F(SelfcheckEnv, MasherFollowsItsGeneratorOncePerFrame) {
    for (const uint32_t seed : {1u, 12648430u, 0xDEADBEEFu}) {
        for (const uint32_t rate : {100u, 40u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " rate " + std::to_string(rate));
            psx_selfcheck_reset_for_test();
            setenv("PSX_RB_SELFCHECK", "1", 1);
            setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
            setenv("PSX_RB_SELFCHECK_MASH_RATE", std::to_string(rate).c_str(), 1);
            setenv("PSX_RB_SELFCHECK_MASH_SEED", std::to_string(seed).c_str(), 1);
            init();
            constexpr int kFrames = 300;  // before the first window may start
            std::vector<int> holds;
            const std::vector<uint16_t> want = expected_words(seed, rate, kFrames, &holds);
            int starts = 0;
            for (int f = 0; f < kFrames; ++f) {
                // Neither start value is a word the table could produce, so a call that reports
                // success without writing its output fails the comparison.
                uint16_t word = 0x1234, again = 0x1234;
                ASSERT_EQ(psx_selfcheck_mash_override(&word), 1);
                ASSERT_EQ(psx_selfcheck_mash_override(&again), 1);  // a second port: the same word
                ASSERT_EQ(word, want[size_t(f)]) << "frame " << f;
                EXPECT_EQ(again, word);
                if (rate == 100) {
                    // Every decision presses one to three of the twelve buttons, Start now and then.
                    const uint16_t pressed = uint16_t(~word) & ~0x0008u;
                    // Start is masked out before counting because it comes on top of the one to
                    // three table buttons and could make a fourth.
                    const int count = __builtin_popcount(pressed);
                    EXPECT_GE(count, 1);
                    EXPECT_LE(count, 3);
                    EXPECT_EQ(uint16_t(~word) & 0x0007u, 0);
                    if (~word & 0x0008u) ++starts;
                }
                // Ends the frame and thereby moves the masher on. Reading the word does not, which
                // is why the two reads above agree and why exactly one call belongs in each round.
                psx_selfcheck_finish_frame(0);
            }
            // A press is held one to three more frames after the frame it was decided in.
            for (int h : holds) {
                EXPECT_GE(h, 1);
                EXPECT_LE(h, 3);
            }
            if (rate == 100) {
                // Counts frames with Start down, not decisions, so one press of Start adds two to
                // four. The limit of 75 in 300 frames leaves wide room over the 8 in 100 chance
                // for each decision.
                EXPECT_LT(starts, kFrames / 4);
            }
        }
    }
}

TEST_F(SelfcheckEnv, MasherIdleWhenOff) {
    // Return value 0 means no override, and the caller's word must then be left as it was; the
    // last check of this test looks for this value again.
    uint16_t word = 0x1234;
    EXPECT_EQ(psx_selfcheck_mash_override(&word), 0);  // self-check off
    setenv("PSX_RB_SELFCHECK", "1", 1);
    init();
    EXPECT_EQ(psx_selfcheck_mash_override(&word), 0);  // masher off
    EXPECT_EQ(word, 0x1234);
}

}  // namespace

// ---- whole windows over a running guest program ----

namespace e2e {

// These variables carry a run's parameters from run_program to the VBlank callbacks, which take no
// arguments. run_program sets them anew before each run, so nothing carries over from the run
// before.
int s_frames = 0;
uint64_t s_stop_cycle = 0;
bool s_selfcheck = false;
// Frame on which on_vblank asks for a save to slot 0. The counter is raised before it is compared,
// so it is at least 1 and the value -1 never matches.
int s_request_save_at = -1;

// The front end's per-VBlank calls, then the stop once the guest clock passed the stop cycle.
void on_vblank() {
    ++s_frames;
    if (s_selfcheck) {
        // The request is made before the self-check ends the frame, so it is already pending when
        // psx_selfcheck_finish_frame runs for that same frame.
        if (s_frames == s_request_save_at) savestate_request_save(0);
        psx_selfcheck_finish_frame(0);
        psx_selfcheck_flush_load();
    }
    // The frame limit ends a run whose guest clock never gets to the stop cycle, for instance
    // because windows keep rewinding it. The counter belongs to the test and not to the guest, so
    // replayed frames count too.
    if (psx_cycle_count >= s_stop_cycle || s_frames > 4000) psx_request_return_to_lobby();
}

struct WindowRun {
    std::string log;
    savestate_test::MachineDigests machine;
    uint32_t pass, fail;
    uint32_t last_buttons;  // the pad program's last word read from the port
};

// Runs the state-resume program to the first VBlank at or past stop_cycle, with the self-check on when env is not
// empty (each pair a variable and its value); the first window may start at frame 5.
bool s_headless = true;

// The real per-VBlank path of a headless run (pads, the self-check's frame end and its reload), then the stop.
void on_vblank_real() {
    ++s_frames;
    sdl_vblank_present();
    if (psx_cycle_count >= s_stop_cycle || s_frames > 4000) psx_request_return_to_lobby();
}

// Boots the machine afresh, loads the named program and runs it until the VBlank callback asks to
// return. An empty env gives the plain run that checked runs are compared with. The log, digests
// and totals are collected before the closing reset, which would otherwise come between the run
// and its result.
WindowRun run_program(const std::vector<std::pair<const char*, const char*>>& env, uint64_t stop_cycle,
                      int request_save_at = -1, const char* name = "state_resume", bool real_path = false) {
    TempFolder folder("selfcheck");
    static CPUState ctx;
    boot_machine(&ctx);
    GuestProgram program = load_guest_program(name, &ctx);
    savestate_reset_for_test();
    savestate_configure(folder.str().c_str(), memory_get_bios_checksum(), program.entry, "zidizedo", 0);
    psx_selfcheck_reset_for_test();
    // Must come before psx_selfcheck_init, which reads these variables.
    for (const auto& [k, v] : env) setenv(k, v, 1);
    s_selfcheck = !env.empty();
    ::testing::internal::CaptureStderr();
    fntrace_restore_game_started(1);  // both runs alike: a window only starts once the game has
    if (s_selfcheck) {
        psx_selfcheck_init(&ctx, memory_get_bios_checksum(), program.entry);
        // Brings the first window forward to frame 5, so that runs of a few dozen frames are long
        // enough to contain one.
        psx_selfcheck_set_next_window_for_test(5);
    }
    s_frames = 0;
    s_stop_cycle = stop_cycle;
    s_request_save_at = request_save_at;
    const PresentHostServices host{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s_headless};
    if (real_path) {
        sio_connect_pad(0);  // a controller in port 1, as a run's start-up connects it
        present_set_host_services(&host);
        present_session_reset();
    }
    gpu_set_vblank_callback(real_path ? on_vblank_real : on_vblank);
    psx_scheduler_run(&ctx);
    gpu_set_vblank_callback(nullptr);
    // The host structure is a local variable, so the presenter has to let go of its address before
    // this function returns.
    if (real_path) present_set_host_services(nullptr);
    // Withdraws the stop that the callback asked for, so it cannot reach into the next run, as
    // several tests run the program more than once.
    psx_clear_return_to_lobby();
    WindowRun r{};
    r.log = ::testing::internal::GetCapturedStderr();
    r.machine = savestate_test::machine_digests(ctx);
    // Only programs that define this symbol report a word; for the others the field keeps the zero
    // from the initialisation of r.
    if (program.symbols.count("last_buttons")) psx_peek_word(program.symbols.at("last_buttons"), &r.last_buttons);
    psx_selfcheck_totals_for_test(&r.pass, &r.fail);
    // The window tests do not use the fixture, so nothing else would remove these variables before
    // the next run, and a plain run would no longer be plain.
    for (const auto& kv : env) unsetenv(kv.first);
    psx_selfcheck_reset_for_test();
    return r;
}

size_t count_of(const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
}

// Guest cycles per frame; sixty of them make 33,868,800, the PlayStation's CPU clock for one
// second. A stop at 200 frames is therefore cycle 112,896,000.
constexpr uint64_t kFrameCycles = 564480;

TEST(SelfcheckWindows, ReplaysMatchAndLeaveNoTrace) {
    const uint64_t stop = 200 * kFrameCycles;
    const WindowRun plain = run_program({}, stop);
    const WindowRun checked =
        run_program({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_INTERVAL", "120"}, {"PSX_RB_SELFCHECK_SPAN", "16"}},
                    stop);
    // With the first window at frame 5 and an interval of 120, a second one fits in before frame
    // 200.
    EXPECT_GE(checked.pass, 2u) << checked.log;
    EXPECT_EQ(checked.fail, 0u) << checked.log;
    EXPECT_NE(checked.log.find("kelvardin: selfcheck win#1 PASS warm-resim(#2vs#3) 16/16; cold(#1vs#2) "
                               "mismatched=0/16; restore-drift 0/16 (pass=1 fail=0)\n"),
              std::string::npos)
        << checked.log;
    // The lines of a window in their order: snapshot, a prime replay, three counted replays, the report.
    const char* const order[] = {"win#1 snap boundary=",          "win#1 load ambient pre pass=0 via=present",
                                 "win#1 ambient-prime begin",     "win#1 ambient-prime done",
                                 "win#1 load ambient pre pass=1", "win#1 replay#1 begin",
                                 "win#1 replay#2 begin",          "post_load MATCH",
                                 "win#1 replay#3 begin",          "win#1 PASS"};
    size_t at = 0;
    for (const char* line : order) {
        // Each search starts at the previous hit, so a line that appears only earlier in the log
        // is not found and the order itself is tested.
        const size_t found = checked.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << checked.log;
        at = found;
    }
    // Windows leave no trace in the guest: the same machine at the same guest cycle.
    savestate_test::expect_same_machine(checked.machine, plain.machine);
}

// A window that opens while the GPU's linked-list DMA is half way through a list (the program's lists outlast the
// store that starts them by frames) replays from its snapshot exactly, and leaves the run as it was.
TEST(SelfcheckWindows, WindowOpenedDuringAListTransferReplaysExactly) {
    const uint64_t stop = 150 * kFrameCycles;
    const WindowRun plain = run_program({}, stop, -1, "dma_resume");
    // The interval keeps its default of 600 here, so a run of 150 frames has room for the first
    // window only, and one pass is enough.
    const WindowRun checked =
        run_program({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "16"}}, stop, -1, "dma_resume");
    EXPECT_GE(checked.pass, 1u) << checked.log;
    EXPECT_EQ(checked.fail, 0u) << checked.log;
    EXPECT_EQ(checked.log.find("DIVERGE"), std::string::npos) << checked.log;
    savestate_test::expect_same_machine(checked.machine, plain.machine);
}

TEST(SelfcheckWindows, InjectedFaultIsSeenColdAndTheWindowPasses) {
    // The fault lands in replay 1, so comparing replays 1 and 2 shows one bad frame of 8. Replays
    // 2 and 3 are both unharmed and agree, and that comparison decides the verdict, which is why
    // the window still passes.
    const WindowRun r = run_program({{"PSX_RB_SELFCHECK", "1"},
                                     {"PSX_RB_SELFCHECK_SPAN", "8"},
                                     {"PSX_RB_SELFCHECK_PRIME", "0"},
                                     {"PSX_RB_SELFCHECK_FAULT", "1"}},
                                    60 * kFrameCycles);
    EXPECT_EQ(r.pass, 1u) << r.log;
    EXPECT_EQ(r.fail, 0u);
    const size_t fault = r.log.find("kelvardin: selfcheck win#1 fault injected idx=4\n");
    const size_t cold = r.log.find("kelvardin: selfcheck win#1 COLD idx=4 parts=ram raw_pc=");
    ASSERT_NE(fault, std::string::npos) << r.log;
    ASSERT_NE(cold, std::string::npos) << r.log;
    EXPECT_LT(r.log.find("win#1 replay#1 begin"), fault);
    EXPECT_LT(fault, r.log.find("win#1 replay#2 begin"));
    EXPECT_EQ(count_of(r.log, "ambient-prime"), 0u);  // PRIME 0: the first reload is replay 1
    EXPECT_NE(r.log.find("cold(#1vs#2) mismatched=1/8"), std::string::npos) << r.log;
}

TEST(SelfcheckWindows, FourPrimeReplaysComeFirst) {
    const WindowRun r =
        run_program({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "4"}, {"PSX_RB_SELFCHECK_PRIME", "4"}},
                    40 * kFrameCycles);
    EXPECT_EQ(r.pass, 1u) << r.log;
    EXPECT_EQ(count_of(r.log, "ambient-prime begin"), 4u) << r.log;
    // One fewer than the replays begun, because the fourth ends with the "ambient-prime done" line
    // checked next instead of this one.
    EXPECT_EQ(count_of(r.log, "ambient-prime pass done"), 3u);
    EXPECT_LT(r.log.find("ambient-prime done — starting counted resims"), r.log.find("replay#1 begin"));
}

TEST(SelfcheckWindows, PadsReadThroughTheSerialPortReplayThroughTheRealFramePath) {
    const uint64_t stop = 280 * kFrameCycles;
    // The order matters: the masher-free run further down reuses the first three entries by index,
    // so the two masher settings have to stay behind them.
    const std::vector<std::pair<const char*, const char*>> mash = {{"PSX_RB_SELFCHECK", "1"},
                                                                   {"PSX_RB_SELFCHECK_INTERVAL", "120"},
                                                                   {"PSX_RB_SELFCHECK_SPAN", "16"},
                                                                   {"PSX_RB_SELFCHECK_MASH", "1"},
                                                                   {"PSX_RB_SELFCHECK_MASH_RATE", "100"}};
    const WindowRun mashed = run_program(mash, stop, -1, "selfcheck_pads", true);
    EXPECT_GE(mashed.pass, 2u) << mashed.log;
    EXPECT_EQ(mashed.fail, 0u) << mashed.log;
    EXPECT_NE(mashed.log.find("cold(#1vs#2) mismatched=0/16; restore-drift 0/16"), std::string::npos) << mashed.log;
    const char* const order[] = {"win#1 snap boundary=",
                                 "win#1 replay#1 begin",
                                 "win#1 replay#2 begin",
                                 "win#1 replay#3 begin",
                                 "win#1 PASS",
                                 "win#2 snap boundary=",
                                 "win#2 PASS"};
    size_t at = 0;
    for (const char* line : order) {
        const size_t found = mashed.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << mashed.log;
        at = found;
    }
    // With the masher off, windows leave no trace: the same machine at the same guest cycle as a run without them;
    // the masher's presses reach the program, which ends elsewhere.
    const WindowRun plain = run_program({}, stop, -1, "selfcheck_pads", true);
    const WindowRun checked = run_program({mash[0], mash[1], mash[2]}, stop, -1, "selfcheck_pads", true);
    EXPECT_GE(checked.pass, 2u) << checked.log;
    savestate_test::expect_same_machine(checked.machine, plain.machine);
    // Shows that the presses really reached the program. Without this check the replays could
    // agree simply because the guest never saw any input.
    EXPECT_NE(mashed.machine.core.ram, plain.machine.core.ram);
}

TEST(SelfcheckWindows, ACounterLeftUnrestoredMakesTheWindowFail) {
    // Makes a load leave counter 2 as it is, so replays start from a different timer state and the
    // comparison has something real to find.
    timers_leave_unrestored_for_test(2);
    const WindowRun r =
        run_program({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "8"}, {"PSX_RB_SELFCHECK_PRIME", "0"}},
                    40 * kFrameCycles);
    // Switched back before the first check, because a failing ASSERT leaves the test at once and
    // the setting would then spoil the windows of later tests.
    timers_leave_unrestored_for_test(-1);
    EXPECT_EQ(r.pass, 0u) << r.log;
    EXPECT_EQ(r.fail, 1u) << r.log;
    const size_t diverge = r.log.find("kelvardin: selfcheck win#1 DIVERGE idx=");
    ASSERT_NE(diverge, std::string::npos) << r.log;
    const std::string line = r.log.substr(diverge, r.log.find('\n', diverge) - diverge);
    const size_t parts = line.find("parts=");
    // Cuts out the parts field up to the next space, so "tim" has to be among the named parts and
    // cannot be matched by other text on the line.
    EXPECT_NE(line.substr(parts, line.find(' ', parts) - parts).find("tim"), std::string::npos) << line;
    EXPECT_NE(r.log.find("kelvardin: selfcheck win#1 FAIL"), std::string::npos) << r.log;
}

TEST(SelfcheckWindows, SavestateRequestWhileRecordingAborts) {
    // The window starts at frame 5, snaps at its first poll and records from there.
    const WindowRun r = run_program({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "16"}}, 40 * kFrameCycles, 8);
    EXPECT_NE(r.log.find("kelvardin: selfcheck win#1 aborted (user savestate during record)\n"), std::string::npos)
        << r.log;
    // An aborted window gives no verdict, so it counts neither as a pass nor as a failure.
    EXPECT_EQ(r.pass + r.fail, 0u);
}

}  // namespace e2e
