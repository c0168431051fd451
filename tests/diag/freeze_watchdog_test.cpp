// The watchdog's decisions without its thread: wedge classification, the dump policy, and passes driven one by
// one in a folder of their own.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "debug/debug_server.h"
#include "diag/crash_format.h"
#include "diag/diag.h"
#include "tests/diag/crash_test_support.h"

namespace {

// Fields without a parameter stay zero and the current function defaults to the same address, so
// two samples built with defaults differ only in what the caller names.
HeartbeatSample sample(uint64_t frame, uint64_t exc_re = 0, uint32_t cur_fn = 0x80010000u, uint32_t store_pc = 0,
                       uint64_t dirty_insns = 0) {
    HeartbeatSample s{};
    s.frame = frame;
    s.exc_re = exc_re;
    s.cur_fn = cur_fn;
    s.store_pc = store_pc;
    s.dirty_insns = dirty_insns;
    return s;
}

TEST(WedgeClassification, ComparesTheNewestSampleWithOneNineteenPassesOlder) {
    struct Case {
        const char* what;
        // 200010 re-entries over 10 frames are 20001 per frame, just above the limit, while 200000
        // are exactly 20000 and pass. Nine frames count as slow and ten do not. Cases that are
        // about another limit use a different current function in each sample, so that they cannot
        // end up as a spin freeze.
        HeartbeatSample older, newer;
        uint32_t kind;
    } cases[] = {
        {"no frame advance", sample(100), sample(100), kWedgeHardFreeze},
        {"frames went backwards", sample(100), sample(90), kWedgeHardFreeze},
        {"re-entries above 20000 per frame", sample(100, 0), sample(110, 200010), kWedgeReentryStorm},
        {"exactly 20000 per frame is not a storm", sample(100, 0, 1), sample(110, 200000, 2), kWedgeNone},
        {"nine frames in 19 passes", sample(100, 0, 1), sample(109, 0, 2), kWedgeSlowFrames},
        {"frames advance but nothing else moves", sample(100), sample(110), kWedgeSpinFreeze},
        {"the store pc moved", sample(100, 0, 1, 5), sample(110, 0, 1, 6), kWedgeNone},
        {"the interpreter ran", sample(100, 0, 1, 5, 7), sample(110, 0, 1, 5, 8), kWedgeNone},
        {"the guest drew",
         [] {
             HeartbeatSample s = sample(100);
             // Apart from the frame number, the count of drawing words is the only thing that
             // differs between these two samples, so it alone has to rule out the spin freeze.
             s.gp0_words = 40;
             return s;
         }(),
         [] {
             HeartbeatSample s = sample(110);
             s.gp0_words = 90;
             return s;
         }(),
         kWedgeNone},
    };
    for (const Case& c : cases) EXPECT_EQ(freeze_classify(&c.older, &c.newer), c.kind) << c.what;
}

// The numbers are written out instead of using the constants, so renumbering a kind fails here. A
// number beyond the known kinds gets "unknown" and not a null pointer.
TEST(WedgeClassification, KindNames) {
    const std::pair<uint32_t, const char*> names[] = {{0, "none"},        {1, "hard_freeze"}, {2, "reentry_storm"},
                                                      {3, "slow_frames"}, {4, "fatal"},       {5, "spin_freeze"},
                                                      {6, "unknown"}};
    for (const auto& [kind, name] : names) EXPECT_STREQ(freeze_wedge_kind_name(kind), name);
}

// Feeds kinds to a policy; each step says whether a dump is asked for and, if so, whether it succeeds.
struct Step {
    uint32_t kind;
    int dump_expected;
    int dump_ok;
};

// The result is reported only when the policy really asked for a dump, which is the order of calls
// it expects: observe, then record. The policy is returned so that a test can check its counters
// after the last step.
FreezeDumpPolicy run_policy(const std::vector<Step>& steps, int fatal = 0) {
    FreezeDumpPolicy p{};
    for (size_t i = 0; i < steps.size(); ++i) {
        const int asked = freeze_dump_policy_observe(&p, steps[i].kind, fatal);
        EXPECT_EQ(asked, steps[i].dump_expected) << "step " << i << " kind " << steps[i].kind;
        if (asked) freeze_dump_policy_record_result(&p, steps[i].dump_ok);
    }
    return p;
}

std::vector<Step> healthy(int n) { return std::vector<Step>(size_t(n), Step{kWedgeNone, 0, 0}); }

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The second and third samples belong to the episode already dumped and are not counted. Twenty
// healthy samples close it, so the last freeze starts a new episode. The one hard-freeze dump is
// used up by then, and the event is counted as suppressed.
TEST(FreezeDumpPolicy, OneHardFreezeDumpPerProcessLaterOnesAreCounted) {
    const FreezeDumpPolicy p =
        run_policy(std::vector<Step>{{1, 1, 1}, {1, 0, 0}, {1, 0, 0}} + healthy(20) + std::vector<Step>{{1, 0, 0}});
    EXPECT_EQ(p.automatic_dumps, 1u);
    EXPECT_EQ(p.suppressed_events, 1u);
}

// The slow-frames dump opens the episode, and the spin freeze inside it gets none of its own. The
// hard freeze is allowed a second dump, after which the episode stays quiet.
TEST(FreezeDumpPolicy, HardFreezeEscalatesASlowFramesEpisodeOnce) {
    const FreezeDumpPolicy p = run_policy({{3, 1, 1}, {3, 0, 0}, {5, 0, 0}, {1, 1, 1}, {1, 0, 0}, {3, 0, 0}});
    EXPECT_EQ(p.automatic_dumps, 2u);
    EXPECT_EQ(p.suppressed_events, 0u);
}

// One healthy sample fewer than the twenty that close an episode in the first policy test, so the
// slow frames afterwards still belong to the old one.
TEST(FreezeDumpPolicy, NineteenHealthySamplesKeepTheEpisodeOpen) {
    const FreezeDumpPolicy p = run_policy(std::vector<Step>{{2, 1, 1}} + healthy(19) + std::vector<Step>{{3, 0, 0}});
    EXPECT_EQ(p.suppressed_events, 0u) << "still the same episode: nothing new asked for";
    EXPECT_EQ(p.episode_active, 1u);
}

// Three attempts are made in all. The fourth sample is not asked for and counts as one suppressed
// event, while automatic_dumps stays 0 because it counts successes only.
TEST(FreezeDumpPolicy, FailedDumpsAreRetriedThreeTimesThenGivenUp) {
    const FreezeDumpPolicy p = run_policy({{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 0, 0}});
    EXPECT_EQ(p.failed_dumps, 3u);
    EXPECT_EQ(p.automatic_dumps, 0u);
    EXPECT_EQ(p.suppressed_events, 1u);
}

// The first run checks its steps with a fatal reason set, when even a hard freeze asks for
// nothing. In the second, the fatal kind and an unknown number must not open an episode either.
TEST(FreezeDumpPolicy, NothingWhileAFatalReasonStandsAndFatalKindsAreIgnored) {
    run_policy({{1, 0, 0}, {3, 0, 0}}, 1);
    const FreezeDumpPolicy p = run_policy({{4, 0, 0}, {9, 0, 0}});
    EXPECT_EQ(p.episode_active, 0u);
}

TEST(FreezeDumpPath, FitsOrFails) {
    char name[128];
    ASSERT_EQ(freeze_dump_format_path(name, sizeof name, "psx-runtime", 1700000000, 3), 1);
    EXPECT_STREQ(name, "psx_freeze_dump_psx-runtime_1700000000_3.json");
    // The full name needs more than 20 bytes, so the call reports failure and no cut name is used
    // as a path. A null program name fails as well.
    EXPECT_EQ(freeze_dump_format_path(name, 20, "psx-runtime", 1700000000, 3), 0);
    EXPECT_EQ(freeze_dump_format_path(name, sizeof name, nullptr, 1, 0), 0);
}

// Passes of the watchdog driven by hand, in a folder of their own.
class WatchdogPasses : public ::testing::Test {
protected:
    // The old folder is remembered before anything changes, and crash_test_folder builds on the
    // current one. The move into dir_ is needed because the watchdog's files are looked for there.
    // The frame count is fixed at 500, so the ticks see no progress unless a test advances it.
    void SetUp() override {
        home_ = std::filesystem::current_path();
        dir_ = crash_test_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::current_path(dir_);
        freeze_heartbeat_reset_for_test();
        s_frame_count = 500;
    }
    // The process leaves the folder before it is removed, and later tests find the working folder
    // they expect. The fatal reason and the guest stop are global and would otherwise affect the
    // next test.
    void TearDown() override {
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(dir_);
        freeze_heartbeat_reset_for_test();
        g_psx_fatal_reason = nullptr;
        psx_guest_stop_reset_for_test();
    }
    size_t dumps() const { return files_starting_with(dir_, "psx_freeze_dump_").size(); }
    // Element 0 of the result is the verdict on the whole file, so the value of the first path is
    // at index 1 and the size is one more than the number of paths.
    std::vector<std::string> heartbeat(const std::vector<std::string>& paths) const {
        return json_fields(dir_ / "psx_freeze_heartbeat.json", paths);
    }
    std::filesystem::path home_, dir_;
};

TEST_F(WatchdogPasses, TheTwentiethStillSampleIsAHardFreeze) {
    // The comparison needs a sample nineteen passes older than the newest, which exists only once
    // twenty have been taken.
    for (int i = 0; i < 19; ++i) freeze_heartbeat_tick();
    EXPECT_EQ(dumps(), 0u) << "no wedge during the first 19 samples";
    freeze_heartbeat_tick();
    const auto found = files_starting_with(dir_, "psx_freeze_dump_psx-runtime_");
    ASSERT_EQ(found.size(), 1u);
    const auto d = json_fields(found[0], {"wedge_kind_name", "main_stack", "heartbeat_ring.19.frame"});
    // json_fields returns an empty list when the parser cannot be started, so the size has to be
    // right before the elements are used.
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0], "valid");
    EXPECT_EQ(d[1], "\"hard_freeze\"");
    EXPECT_EQ(d[2], "[]") << "without a started watchdog there is no main thread to sample";
    EXPECT_EQ(d[3], "500");
    // Index 19 is the last entry and index 20 is missing, so the ring holds exactly twenty
    // samples.
    const auto h = heartbeat({"automatic_freeze_dumps", "ring.19.frame", "ring.20"});
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0], "valid");
    EXPECT_EQ(h[1], "1");
    EXPECT_EQ(h[2], "500");
    EXPECT_EQ(h[3], "<missing>");
}

TEST_F(WatchdogPasses, PausingEmptiesTheRingAndHoldsClassification) {
    for (int i = 0; i < 10; ++i) freeze_heartbeat_tick();
    freeze_heartbeat_set_paused(1);
    // Thirty passes without frame progress would be a hard freeze if samples were still being
    // kept.
    for (int i = 0; i < 30; ++i) freeze_heartbeat_tick();
    auto h = heartbeat({"ring"});
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[1], "[]");
    freeze_heartbeat_set_paused(0);
    // Had the ten samples from before the pause been kept, the tenth pass here would already
    // complete a window of twenty and write a dump.
    for (int i = 0; i < 19; ++i) freeze_heartbeat_tick();
    EXPECT_EQ(dumps(), 0u) << "classification resumes with the 20th sample after the pause";
    freeze_heartbeat_tick();
    EXPECT_EQ(dumps(), 1u);
}

TEST_F(WatchdogPasses, AFatalReasonStopsDumpsAndIsShownEscaped) {
    g_psx_fatal_reason = "bad \"dma\" \\ state\nend";
    // The frame count stands still, so without the fatal reason the twentieth pass would have
    // written a dump. The heartbeat goes on and shows the reason with quotes and backslashes
    // escaped and the line feed turned into a space. The unwritten dump is not counted as
    // suppressed.
    for (int i = 0; i < 25; ++i) freeze_heartbeat_tick();
    EXPECT_EQ(dumps(), 0u);
    const auto h = heartbeat({"fatal", "suppressed_freeze_events"});
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], "valid");
    EXPECT_EQ(h[1], R"("bad \"dma\" \\ state end")");
    EXPECT_EQ(h[2], "0");
}

// A guest spinning in the loop it stopped in for good (frames go on, nothing else moves) is a spin freeze
// until the stop is known; once it is, the watchdog writes no dump for it.
TEST_F(WatchdogPasses, AGuestThatStoppedForGoodIsNoSpinFreeze) {
    // The order matters: the stop noted in the second round is cleared only in TearDown, so the
    // running guest has to come first.
    for (const bool stopped : {false, true}) {
        freeze_heartbeat_reset_for_test();
        // Dumps of the round before are deleted, so the count below belongs to this round alone.
        for (const auto& dump : files_starting_with(dir_, "psx_freeze_dump_")) std::filesystem::remove(dump);
        if (stopped)
            psx_guest_stop_note("BIOS: boot error 0x38A (the boot executable could not be loaded); the guest stops\n");
        for (int i = 0; i < 40; ++i) {
            // Thirty frames per pass make 570 over a window of nineteen, far from slow frames or a
            // hard freeze. What remains is that nothing else moves. The forty passes form one
            // episode, hence a single dump.
            s_frame_count += 30;
            freeze_heartbeat_tick();
        }
        const auto found = files_starting_with(dir_, "psx_freeze_dump_");
        if (stopped) {
            EXPECT_TRUE(found.empty());
            // The noted text is kept without its final line feed.
            EXPECT_STREQ(psx_guest_stop_line(),
                         "BIOS: boot error 0x38A (the boot executable could not be loaded); the guest stops");
        } else {
            ASSERT_EQ(found.size(), 1u);
            const auto d = json_fields(found[0], {"wedge_kind_name"});
            EXPECT_EQ(d[1], "\"spin_freeze\"");
        }
    }
}

}  // namespace

namespace {

// The signal-safe formatter must agree with the C library on every form the reports use.
TEST(CrashFormat, AgreesWithTheCLibrary) {
    // The macro expands its arguments twice, once for each formatter, so they must have no side
    // effects. Both the returned length and the text are compared.
    char ours[128], libc[128];
#define ZP_FORMAT_CASE(...)                                          \
    do {                                                             \
        const int n = crash_format(ours, sizeof ours, __VA_ARGS__);  \
        const int m = std::snprintf(libc, sizeof libc, __VA_ARGS__); \
        EXPECT_EQ(n, m) << libc;                                     \
        EXPECT_STREQ(ours, libc);                                    \
    } while (0)
    ZP_FORMAT_CASE("0x%08X|%08x|%X", 0xABCu, 0xdeadbeefu, 0u);
    ZP_FORMAT_CASE("%d|%d|%i|%u", -12345, 0, 2147483647, 4294967295u);
    // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not
    // fit a long long literal.
    ZP_FORMAT_CASE("%lld|%llu|0x%llX|%lu", -9223372036854775807ll - 1, 18446744073709551615ull, 0x1ull, 7ul);
    // With zero padding the sign comes before the zeros and counts towards the width, so -42 in
    // "%05d" gives "-0042".
    ZP_FORMAT_CASE("%5d|%-5d|%05d|%-4u|", 42, 42, -42, 42u);
    ZP_FORMAT_CASE("%s|%.3s|%8s|%-8s|%c%%", "text", "abcdef", "right", "left", 'x');
    ZP_FORMAT_CASE("%zu|%016llX", size_t(99), 0xFEDCBA9876543210ull);
#undef ZP_FORMAT_CASE
    // A buffer too small keeps the full length as the answer and stays terminated.
    EXPECT_EQ(crash_format(ours, 5, "%s", "abcdefgh"), 8);
    // Five bytes hold four characters and the terminator.
    EXPECT_STREQ(ours, "abcd");
    // Pointers: 16 upper-case digits without a prefix.
    crash_format(ours, sizeof ours, "%p", reinterpret_cast<void*>(uintptr_t(0xabc)));
    // The expected text is spelled out here because the C library's own form of "%p" depends on
    // the platform and cannot serve as the reference.
    EXPECT_STREQ(ours, "0000000000000ABC");
}

TEST(CrashFormat, TimestampIsTheUtcCalendarTime) {
    // The fine real-time clock, read before and after: time() follows a coarser clock that can lag a tick
    // behind, so near a second boundary it may still show the previous second.
    auto utc_text = [](time_t t) {
        tm parts{};
        gmtime_r(&t, &parts);
        char text[40];
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        return std::string(text);
    };
    timespec before{}, after{};
    char ours[40];
    clock_gettime(CLOCK_REALTIME, &before);
    crash_utc_timestamp(ours, sizeof ours);
    clock_gettime(CLOCK_REALTIME, &after);
    const std::string first = utc_text(before.tv_sec), last = utc_text(after.tv_sec);
    // Usually both ends show the same second. If the clock passes a second boundary between the
    // two readings, either text is correct.
    EXPECT_TRUE(ours == first || ours == last) << ours << " not between " << first << " and " << last;
}

TEST(CrashFormat, JsonEscapeKeepsStringsValid) {
    // The flag decides what happens to control characters: they are dropped when it is false and
    // become spaces when it is true. In the last case "ab" fills two of three bytes, and the
    // escaped quote needs two more, so the output ends after "ab".
    const struct {
        const char* text;
        bool blanks;
        size_t room;
        const char* out;
    } cases[] = {
        {"a\"b\\c", false, 64, "a\\\"b\\\\c"},
        {"line\nnext\ttab", false, 64, "linenexttab"},
        {"line\nnext\ttab", true, 64, "line next tab"},
        {"ab\"cd", false, 3, "ab"},  // an escape pair is never split
    };
    for (const auto& c : cases) {
        char out[64];
        const size_t n = crash_json_escape(out, c.room, c.text, c.blanks);
        // The terminator is added by the test at the returned length. The results here are all far
        // shorter than 64 bytes, so the index stays inside the buffer.
        out[n] = '\0';
        EXPECT_STREQ(out, c.out) << c.text;
    }
}

}  // namespace
