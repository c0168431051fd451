// The GPU timeline: kind names, notes dropped while frozen, and an event read back from its window.
#include <gtest/gtest.h>

#include "gpu/gpu_timeline.h"

namespace {

TEST(GpuTimeline, KindNamesFreezeAndWindow) {
    EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(6), "present");
    const uint64_t t0 = gpu_timeline_total();
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(1, 2, 3);
    EXPECT_EQ(gpu_timeline_total(), t0);
    gpu_timeline_set_frozen(0);
    gpu_timeline_note(7, 5, 6);
    GpuTimelineEvent e{};
    ASSERT_EQ(gpu_timeline_get(t0, &e), 1);
    EXPECT_EQ(e.kind, 7);
    EXPECT_EQ(e.b, 6);
}

}  // namespace
