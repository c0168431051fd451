// Launch-timing ring: the newest 256 records, nesting of scopes, label limits and the reader's counts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mods/launch_timing.h"

using namespace KelvardinV4;

namespace {

// The buffer starts at the full slot count so that the call has room for everything the ring can
// hold, then shrinks to the count the call returns. A ring with few records therefore gives a
// short vector with no blank entries at its end.
std::vector<HostLaunchTimingRecord> snapshot_all(uint64_t* total = nullptr, uint64_t* overwritten = nullptr) {
    std::vector<HostLaunchTimingRecord> out(kHostLaunchTimingSlots);
    out.resize(host_launch_timing_snapshot(out.data(), kHostLaunchTimingSlots, total, overwritten));
    return out;
}

// Call this only after some scope has closed, since back() on an empty vector is undefined. The
// static vector keeps the returned reference valid after the return, but the next call replaces
// its contents, so copy a field before calling again.
const HostLaunchTimingRecord& newest() {
    static std::vector<HostLaunchTimingRecord> last;
    last = snapshot_all();
    return last.back();
}

}  // namespace

// The ring is process-wide and never cleared, so this suite reasons about counts relative to the start.
TEST(LaunchTiming, RingKeepsTheNewest256RecordsOldestFirst) {
    uint64_t before = 0;
    // With no buffer and a max of 0 the call reports only the total, which serves as the baseline
    // for records left by earlier tests.
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    // 300 scopes exceed the 256 slots, so the ring wraps even when this test runs alone.
    for (int i = 0; i < 300; ++i) {
        HostLaunchTimingScope s(HostLaunchStage::Resolve);
        s.set_ok(true);
    }
    uint64_t total = 0, overwritten = 0;
    std::vector<HostLaunchTimingRecord> r = snapshot_all(&total, &overwritten);
    ASSERT_EQ(r.size(), 256u);
    EXPECT_EQ(total, before + 300);
    EXPECT_EQ(overwritten, total - 256);
    // Sequence numbers start at 1 and the newest equals the total. With a total of 300, the slots
    // hold 45 to 300 and 44 records are overwritten.
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].seq, total - 255 + i) << i;
    EXPECT_EQ(r.back().stage, uint32_t(HostLaunchStage::Resolve));
    EXPECT_EQ(r.back().ok, 1u);

    // A smaller max gives the newest ones, still oldest first.
    HostLaunchTimingRecord few[3];
    ASSERT_EQ(host_launch_timing_snapshot(few, 3, nullptr, nullptr), 3u);
    EXPECT_EQ(few[0].seq, total - 2);
    EXPECT_EQ(few[2].seq, total);
}

TEST(LaunchTiming, NullOutOrZeroMaxCopiesNothingButReportsCounts) {
    { HostLaunchTimingScope s(HostLaunchStage::Commit); }
    // The 99 shows that the call writes the count even when the right answer is 0.
    uint64_t total = 0, overwritten = 99;
    EXPECT_EQ(host_launch_timing_snapshot(nullptr, 10, &total, &overwritten), 0u);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(overwritten, total > 256 ? total - 256 : 0);
    HostLaunchTimingRecord one{};
    EXPECT_EQ(host_launch_timing_snapshot(&one, 0, &total, nullptr), 0u);
    EXPECT_EQ(one.seq, 0u);
}

TEST(LaunchTiming, NestedScopesNameTheirParentAndSiblingsShareIt) {
    uint64_t outer_id = 0, first_parent = 0, second_parent = 0;
    {
        HostLaunchTimingScope outer(HostLaunchStage::RuntimeCommit);
        // The id is copied because the outer scope is gone by the time the checks run.
        outer_id = outer.record.scope_id;
        EXPECT_EQ(outer.record.parent_id, 0u);
        { HostLaunchTimingScope inner(HostLaunchStage::PluginActivation); }
        // A record reaches the ring when its scope closes, so the newest one here is the inner
        // scope although the outer is still open.
        first_parent = newest().parent_id;
        { HostLaunchTimingScope inner(HostLaunchStage::PluginCallback); }
        second_parent = newest().parent_id;
    }
    EXPECT_EQ(first_parent, outer_id);
    EXPECT_EQ(second_parent, outer_id);
    EXPECT_EQ(newest().scope_id, outer_id);
    EXPECT_EQ(newest().parent_id, 0u);
    // With every scope closed the thread has no open scope again.
    EXPECT_EQ(host_launch_timing_parent.ring, nullptr);
}

// A label of 63 characters fits whole and one of 64 loses its last. One flag covers both labels:
// 100 and 5 set it through the package alone.
TEST(LaunchTiming, LabelsAreCutAt63Characters) {
    struct Case {
        size_t package_len, feature_len;
        uint32_t truncated;
    } cases[] = {{63, 0, 0}, {64, 0, 1}, {0, 64, 1}, {100, 5, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        const std::string package(c.package_len, 'p'), feature(c.feature_len, 'f');
        { HostLaunchTimingScope s(HostLaunchStage::Commit, package.c_str(), feature.c_str()); }
        const HostLaunchTimingRecord& r = newest();
        EXPECT_EQ(std::string(r.package), package.substr(0, 63)) << c.package_len;
        EXPECT_EQ(std::string(r.feature), feature.substr(0, 63)) << c.feature_len;
        EXPECT_EQ(r.labels_truncated, c.truncated) << c.package_len << "/" << c.feature_len;
    }
}

// The flag starts at 0, and unwinding still records the scope.
TEST(LaunchTiming, ScopeLeftByAnExceptionKeepsItsOkAsItStood) {
    for (bool reported : {false, true}) {
        try {
            HostLaunchTimingScope s(HostLaunchStage::SaveState);
            if (reported) s.set_ok(true);
            throw std::runtime_error("step failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(newest().ok, reported ? 1u : 0u);
        EXPECT_EQ(newest().stage, uint32_t(HostLaunchStage::SaveState));
    }
}

TEST(LaunchTiming, StageNames) {
    EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(12), "overlay_join");
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    // 15 is the last stage with a name, so 16 is the first value past the table.
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
    EXPECT_STREQ(host_launch_timing_stage_name(0xFFFFFFFFu), "unknown");
}
