// The front end's netplay glue as this offline build runs it: the split-screen crop, live presents during a
// replay's catch-up, the hold-last interval, the present-gap store and the local view's aspect at start-up.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "present/present.h"
#include "shell/netplay_glue.h"
#include "shell_test_support.h"

namespace {

// Checks that the crop works in place and repacks the rows: afterwards row y starts at y times the
// kept width, not at y times the old width. With an odd width the middle column belongs to neither
// half. At width 5, port 0 keeps columns 0 and 1, port 1 keeps columns 3 and 4, and column 2 is
// dropped.
TEST(NetplayGlue, CropKeepsTheLocalHalfOfEachRow) {
    struct Case {
        int width, height, port;
        int kept_width;
        std::vector<uint32_t> first_row;
    } cases[] = {
        {5, 3, 1, 2, {3, 4}},  // the right half: the last two columns
        {5, 3, 0, 2, {0, 1}},  // the left half
        {6, 2, 1, 3, {3, 4, 5}},
        {2, 4, 1, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " port " << c.port);
        std::vector<uint32_t> px(size_t(c.width * c.height));
        std::iota(px.begin(), px.end(), 0u);  // pixel (x, y) holds y * width + x
        int width = c.width;
        netplay_crop_to_half(px.data(), &width, c.height, c.port);
        // This must stop the test on a mismatch, because the loop below uses the returned width to
        // index first_row, and a larger width would read past its end.
        ASSERT_EQ(width, c.kept_width);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(px[size_t(y * width + x)], uint32_t(y * c.width) + c.first_row[size_t(x)]) << x << "," << y;
    }
    // Without a session, or on a frame too narrow to split, the present path's crop does nothing.
    std::vector<uint32_t> px = {7, 8, 9, 10, 11};
    for (int w : {1, 5}) {
        int width = w;
        EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &width, 1), 0);
        EXPECT_EQ(width, w);
    }
    EXPECT_EQ(px, (std::vector<uint32_t>{7, 8, 9, 10, 11}));
    // Minus one stands for "no local half" when no session runs, so callers must not use the slot
    // as a port without checking it.
    EXPECT_EQ(netplay_local_viewport_slot(), -1);
}

// Stands in for the tick source and moves only when a test assigns it, which makes the interval
// checks exact and free of sleeping.
uint32_t s_now = 0;
uint32_t fake_ticks() { return s_now; }

// Both limits are inclusive. At 5000 a remainder of 24 is refused and 25 is presented; at 5100
// only 100 ms have passed, so 25 is refused; at 5150 exactly 150 ms have passed since the last
// live present, so the next one goes through.
TEST(NetplayGlue, CatchUpPresentsLiveAtMostEvery150Ms) {
    netplay_glue_reset_for_test();
    netplay_glue_set_ticks_for_test(fake_ticks);
    s_now = 5000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(netplay_replay_catchup_should_live_present(24), 0);
    EXPECT_EQ(netplay_replay_catchup_should_live_present(25), 1);
    s_now += 100;
    EXPECT_EQ(netplay_replay_catchup_should_live_present(25), 0);
    s_now += 50;
    EXPECT_EQ(netplay_replay_catchup_should_live_present(300), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // The line is written once per simulation tick.
    EXPECT_EQ(err, "kelvardin: rb catchup frontier_rem=25 sim=0 target=0 present=live\n");
    // The glue keeps its state between tests in the process, so the fake clock is taken out and
    // the state cleared before another test runs.
    netplay_glue_set_ticks_for_test(nullptr);
    netplay_glue_reset_for_test();
}

TEST(NetplayGlue, HoldLastIntervalFollowsTheFramePeriod) {
    const struct {
        double period;
        uint32_t ms;
    } cases[] = {{50.0, 33}, {5.0, 8}, {16.683, 17}, {16.4, 16}, {0.0, 8}, {33.4, 33}};
    for (const auto& c : cases) EXPECT_EQ(netplay_hold_last_interval_ms(c.period), c.ms) << c.period;
}

TEST(NetplayGlue, AtMost128PresentGaps) {
    netplay_glue_reset_for_test();
    // 300 presents make 299 gaps, well past the store's limit, so the count has to stop at 128.
    for (uint32_t t = 0; t < 300; ++t) netplay_record_present_gap(100 + t * 16);
    EXPECT_EQ(netplay_present_gap_count(), 128);
    netplay_glue_reset_for_test();
    netplay_record_present_gap(0);  // the first present at 0 still counts as a previous one
    netplay_record_present_gap(16);
    // Two presents make one gap. If a time of 0 were taken to mean "no present yet", this count
    // would be 0.
    EXPECT_EQ(netplay_present_gap_count(), 1);
    netplay_glue_reset_for_test();
}

// Setting 4 widens 4:3 to 16:9 but leaves an aspect of 21:9 alone, and the line is printed in both
// cases. Setting 3 starts at 16:9 and also raises the adaptive flag. A setting of 0 or 9 changes
// nothing and prints nothing.
TEST(NetplayGlue, LocalViewAspectAtStartUp) {
    // These globals are shared by the whole process, so they are saved here and put back after the
    // last case.
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    const int32_t view = g_netplay_local_viewport, aspect = g_netplay_local_viewport_aspect;
    const uint8_t adaptive = g_ws_adaptive_view;
    struct Case {
        bool on;
        int32_t view, setting, num, den;
        int want_num, want_den;
        uint8_t want_adaptive;
        const char* line;
    } cases[] = {
        {true, 1, 4, 4, 3, 16, 9, 0, "kelvardin: mod selected fixed display aspect 16:9\n"},
        {true, 1, 4, 21, 9, 21, 9, 0, "kelvardin: mod selected fixed display aspect 21:9\n"},
        {true, 1, 2, 4, 3, 21, 9, 0, "kelvardin: mod selected fixed display aspect 21:9\n"},
        {true, 1, 3, 4, 3, 16, 9, 1,
         "kelvardin: mod selected fixed display aspect 16:9\n"
         "kelvardin: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"},
        {false, 1, 1, 4, 3, 4, 3, 0, ""},  // netplay not requested
        {true, 0, 1, 4, 3, 4, 3, 0, ""},   // no local view
        {true, 1, 0, 4, 3, 4, 3, 0, ""},   // no aspect setting
        {true, 1, 9, 4, 3, 4, 3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "on " << c.on << " view " << c.view << " setting " << c.setting);
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        g_netplay_local_viewport = c.view;
        g_netplay_local_viewport_aspect = c.setting;
        // Cleared for each case, or the 1 set by the adaptive case would carry over into the later
        // cases that expect 0.
        g_ws_adaptive_view = 0;
        testing::internal::CaptureStdout();
        apply_netplay_local_viewport_aspect(c.on);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(g_video_aspect_num, c.want_num);
        EXPECT_EQ(g_video_aspect_den, c.want_den);
        EXPECT_EQ(g_ws_adaptive_view, c.want_adaptive);
    }
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    g_netplay_local_viewport = view;
    g_netplay_local_viewport_aspect = aspect;
    g_ws_adaptive_view = adaptive;
    apply_netplay_local_viewport_aspect(false);
}

}  // namespace
