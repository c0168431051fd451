// The presentation and renderer diagnostic commands with the software renderer in process: the capture mark,
// the toggle keys, scanlines, the GPU timeline's window and the GL commands' inactive answers.
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "debug/debug_server.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_timeline.h"
#include "present/present.h"
#include "shell/debug_keys.h"
#include "tests/debug/cmds_devices_support.h"
#include "tests/debug/cmds_support.h"
#include "tests/gpu/gpu_test_util.h"

namespace {

// Adds to the command fixture a GPU reset before each test and, after it, the undoing of what a
// test may leave set for the whole process: a frozen capture mark and a toggle key handler. Both
// are undone before the base class is torn down, since the release is itself sent as a command.
class PresentCmds : public DebugCmds {
protected:
    void SetUp() override {
        DebugCmds::SetUp();
        gputest::reset_full_area();
    }
    void TearDown() override {
        // Sent whether or not the test placed a mark. A mark left in place would keep the GPU
        // timeline frozen, and events noted by later tests would be dropped.
        debug_reply_to("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"release\"}");
        debug_set_toggle_key_handler(nullptr);
        DebugCmds::TearDown();
    }
};

// Gives the full capture_mark reply for id 1. The frame argument is the one the mark was placed
// on, while now is the frame at the time of the request, so the two differ once the frame counter
// moves on. wide_ok and both ring ranges are fixed at 0, as these tests expect them.
std::string mark_reply(int frozen, uint64_t frame, uint64_t count, const char* path, uint64_t now) {
    return strf("{\"id\":1,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                "\"wide_ok\":0,\"display_ring\":[0,0],\"gp0_ring\":[0,0],\"frame\":%llu}\n",
                frozen, (unsigned long long)frame, (unsigned long long)count, path, (unsigned long long)now);
}

// Follows one mark through its life. Marked at frame 40, it still reports 40 when marked again at
// 41, and the count does not rise. Release clears just the frozen flag and keeps the frame, count
// and path. The next mark then takes frame 41 and raises the count a second time.
TEST_F(PresentCmds, CaptureMarkFreezesOnceUntilReleased) {
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"freeze\"}"),
              error_reply(1, "op must be status|mark|release"));
    const std::string before = debug_reply_to("{\"cmd\":\"capture_mark\",\"id\":1}");
    EXPECT_NE(before.find("\"frozen\":0,"), std::string::npos) << before;
    const std::string status = before.substr(0, before.find("\"count\":"));
    // The count is read and not taken to be 0, because marks placed earlier in the process would
    // have raised it. The 8 skips the key with its quotes and colon, and stoull stops at the comma
    // after the digits.
    const unsigned long long count0 = std::stoull(before.substr(before.find("\"count\":") + 8));
    s_frame_count = 40;
    const uint64_t events = gpu_timeline_total();
    // Not native-wide: the wide capture fails and leaves no file.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}"),
              mark_reply(1, 40, count0 + 1, "capture_mark_40_wide.png", 40));
    // The reply names the path even though the capture failed, so wide_ok and not wide_path tells
    // whether there is a picture.
    EXPECT_FALSE(std::filesystem::exists("capture_mark_40_wide.png"));
    gpu_timeline_note(1, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), events);  // the timeline is frozen
    s_frame_count = 41;
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}"),
              mark_reply(1, 40, count0 + 1, "capture_mark_40_wide.png", 41));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"release\"}"),
              mark_reply(0, 40, count0 + 1, "capture_mark_40_wide.png", 41));
    // The same call that was dropped under the mark is counted now, so release has thawed the
    // timeline.
    gpu_timeline_note(1, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), events + 1);
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}"),
              mark_reply(1, 41, count0 + 2, "capture_mark_41_wide.png", 41));
}

// Keys 111 and 0 get the shell's "unavailable" text, while key 50 gets an empty state. A request
// without a key answers like 50 and not like 0, so a missing key is not read as key 0.
TEST_F(PresentCmds, DebugKeysAskTheShell) {
    debug_set_toggle_key_handler(psx_debug_toggle_key);
    struct Row {
        const char* request;
        const char* reply;
    };
    const Row rows[] = {
        {"{\"cmd\":\"debug_key\",\"id\":2,\"key\":111}",
         "{\"id\":2,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
        {"{\"cmd\":\"debug_key\",\"id\":2,\"key\":0}",
         "{\"id\":2,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
        {"{\"cmd\":\"debug_key\",\"id\":2,\"key\":50}", "{\"id\":2,\"ok\":false,\"state\":\"\"}\n"},
        {"{\"cmd\":\"debug_key\",\"id\":2}", "{\"id\":2,\"ok\":false,\"state\":\"\"}\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(debug_reply_to(row.request), row.reply) << row.request;
    // A state holding a quote or a backslash keeps the reply whole.
    debug_set_toggle_key_handler([](int key, char* state, int size) {
        // The state holds two quotes and a backslash, and the reply below shows an apostrophe in
        // place of each, so none of them can end the JSON string early or start an escape.
        std::snprintf(state, size_t(size), "k%c \"on\" a\\b", key);
        return 1;
    });
    // The handler is not given the request's number as it stands: it prints its key as a
    // character, and for 112 the reply shows "d", which is code 100.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"debug_key\",\"id\":2,\"key\":112}"),
              "{\"id\":2,\"ok\":true,\"state\":\"kd 'on' a'b\"}\n");
}

// Each request changes only what it validly names. A pct of 150 is ignored and leaves 25, yet the
// "on" beside it still takes effect; a pct alone leaves scanlines on; switching off keeps the
// strength at 60.
TEST_F(PresentCmds, ScanlinesKeepTheStrengthOutOfRange) {
    psx_video_set_scanlines(0, 0.25f);
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"scanline\",\"id\":3,\"on\":1,\"pct\":150}"),
              "{\"id\":3,\"ok\":true,\"scanlines\":1,\"strength_pct\":25}\n");
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"scanline\",\"id\":3,\"pct\":60}"),
              "{\"id\":3,\"ok\":true,\"scanlines\":1,\"strength_pct\":60}\n");
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"scanline\",\"id\":3,\"on\":0}"),
              "{\"id\":3,\"ok\":true,\"scanlines\":0,\"strength_pct\":60}\n");
    // The setting outlives the test, so it is put back to off with no strength.
    psx_video_set_scanlines(0, 0.0f);
}

TEST_F(PresentCmds, GpuTimelineWindow) {
    gpu_timeline_set_frozen(0);
    // Twenty events, one per frame, with kinds 1 to 10 used twice over: frame 0 gets kind 1, and
    // frames 9 and 19 get kind 10, one past the last named kind. The event takes its frame from
    // s_frame_count, which must therefore be set first.
    for (uint32_t f = 0; f < 20; ++f) {
        s_frame_count = f;
        gpu_timeline_note(uint8_t(1 + f % 10), f * 10, f);
    }
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"gpu_timeline\",\"id\":4,\"from\":10,\"to\":5}"), error_reply(4, "to < from"));
    GpuTimelineEvent oldest{}, e{};
    // The timeline holds at most 32768 events. With a total of 40000, the oldest one still held
    // would have sequence 40000 - 32768 = 7232.
    const uint64_t total = gpu_timeline_total(), held = total < 32768 ? total : 32768;
    gpu_timeline_get(total - held, &oldest);
    static const char* const kinds[] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start",
                                        "ll_end", "present", "present_skip", "disp_capture", "fill"};
    // Builds the expected event list from the timeline itself, with both ends of the frame range
    // included. It scans all held events, so those noted before this test with a frame in the
    // range are expected as well.
    auto events = [&](uint32_t from, uint32_t to) {
        std::string s;
        for (uint64_t seq = total - held; seq < total; ++seq) {
            gpu_timeline_get(seq, &e);
            if (e.frame < from || e.frame > to) continue;
            s += strf("%s[%llu,%llu,%u,\"%s\",%u,%u]", s.empty() ? "" : ",", (unsigned long long)seq,
                      (unsigned long long)e.cycle, e.frame, e.kind <= 9 ? kinds[e.kind] : "?", uint32_t(e.a),
                      uint32_t(e.b));
        }
        return s;
    };
    const std::string head = strf("{\"id\":4,\"ok\":true,\"total\":%llu,\"frames\":[%u,19],\"events\":[",
                                  (unsigned long long)total, oldest.frame);
    // No fields: the newest event's frame and the seven before it.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"gpu_timeline\",\"id\":4}"),
              head + events(12, 19) + "],\"truncated\":false}\n");
    // A negative start is taken as frame 0.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"gpu_timeline\",\"id\":4,\"from\":-3,\"to\":2}"),
              head + events(0, 2) + "],\"truncated\":false}\n");
    EXPECT_NE(events(9, 9).find("\"?\""), std::string::npos);  // kind 10 has no name
}

TEST_F(PresentCmds, PresentedImagesAreWrittenByFrameOrSequence) {
    // Two presented pictures: 320 x 240 of a gradient, then of one colour.
    std::vector<uint32_t> a(320 * 240), b(320 * 240, 0x00336699u);
    // Red follows x and green follows y. Red has only eight bits, so it starts again at x = 256:
    // at x = 300 it is 300 - 256 = 44, and the carry lands in the top byte.
    for (int i = 0; i < 320 * 240; ++i) a[size_t(i)] = uint32_t(i % 320) << 16 | uint32_t(i / 320) << 8;
    present_image_ring_push_argb(7, a.data(), 320, 240, 320);
    present_image_ring_push_argb(8, b.data(), 320, 240, 320);
    // hi is the sequence of the newest picture, the one pushed for frame 8; the second row relies
    // on that.
    uint32_t lo = 0, hi = 0;
    ASSERT_GT(present_image_ring_sequence_span(&lo, &hi), 0u);
    const char* run = std::getenv("ZP_TEST_RUN_FOLDER");
    // The process id keeps test processes that run side by side from writing over each other's
    // file.
    const std::filesystem::path path =
        std::filesystem::path(run ? run : "/tmp") / ("presented_" + std::to_string(getpid()) + ".png");
    struct Row {
        std::string request;
        uint32_t frame;
        // A picture asked for by frame alone is answered with sequence -1.
        int sequence;
    };
    const Row rows[] = {
        {strf("{\"cmd\":\"present_image_ring_get\",\"id\":6,\"frame\":7,\"path\":\"%s\"}", path.c_str()), 7, -1},
        // With both keys the sequence decides.
        {strf("{\"cmd\":\"present_image_ring_get\",\"id\":6,\"sequence\":%u,\"frame\":7,\"path\":\"%s\"}", hi,
              path.c_str()),
         8, int(hi)},
    };
    for (const Row& row : rows) {
        uint8_t* want = nullptr;
        int w = 0, h = 0;
        // The expected pixels come from the ring by frame number, so the second row passes only if
        // the sequence, and not the 7 in its request, chose the picture. The buffer belongs to the
        // caller and is freed at the end of the loop.
        ASSERT_TRUE(present_image_ring_get_rgb(row.frame, &want, &w, &h));
        EXPECT_EQ(debug_reply_to(row.request),
                  strf("{\"id\":6,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}\n", row.frame,
                       row.sequence, w, h));
        int pw = 0, ph = 0, comp = 0;
        stbi_uc* got = stbi_load(path.c_str(), &pw, &ph, &comp, 3);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(pw, w);
        // 240 rows were pushed and 120 come out: the ring keeps pictures at a reduced height.
        EXPECT_EQ(ph, 120);
        EXPECT_EQ(std::memcmp(got, want, size_t(w) * size_t(h) * 3), 0) << row.request;
        stbi_image_free(got);
        std::free(want);
    }
    std::filesystem::remove(path);
}

// The expected totals of the two ring commands are read while the table is built, before any
// request goes out, because earlier tests may have raised them. Both event lists must be empty
// whatever the total is.
TEST_F(PresentCmds, RendererCommandsAnswerTheirInactiveState) {
    struct Row {
        const char* request;
        std::string reply;
    };
    const Row rows[] = {
        {"{\"cmd\":\"frame_perf\",\"id\":5}",
         error_reply(5, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":5,\"path\":\"x.png\"}",
         error_reply(5, "need frame or sequence and path")},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":5,\"frame\":3}",
         error_reply(5, "need frame or sequence and path")},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":5,\"sequence\":5,\"frame\":9,\"path\":\"x.png\"}",
         error_reply(5, "image not in presented-image ring")},
        {"{\"cmd\":\"gl_coh_ring\",\"id\":5,\"n\":1}",
         strf("{\"id\":5,\"ok\":true,\"total\":%llu,\"events\":[]}\n", (unsigned long long)gl_renderer_coh_total())},
        {"{\"cmd\":\"present_ring\",\"id\":5,\"n\":0}",
         strf("{\"id\":5,\"ok\":true,\"total\":%llu,\"events\":[]}\n", (unsigned long long)present_ring_total())},
        {"{\"cmd\":\"batch_sites\",\"id\":5}", "{\"id\":5,\"ok\":true,\"tex\":[],\"flat\":[]}\n"},
        {"{\"cmd\":\"hd_textures\",\"id\":5,\"replacements\":2}",
         error_reply(5, "replacements and dump must be 0 or 1")},
        {"{\"cmd\":\"hd_textures\",\"id\":5,\"reload\":1}",
         error_reply(5, "no texture pack is configured; enable the mod and click Play")},
        {"{\"cmd\":\"dynres_force\",\"id\":5}", error_reply(5, "need scale (0 releases)")},
        {"{\"cmd\":\"dynres_force\",\"id\":5,\"scale\":-1}", error_reply(5, "need scale (0 releases)")},
        {"{\"cmd\":\"dynres_check\",\"id\":5,\"seq\":\"2,1\"}",
         error_reply(5, "runtime scale steps are not available")},
    };
    for (const Row& row : rows) EXPECT_EQ(debug_reply_to(row.request), row.reply) << row.request;
    // Two of the refused requests above name x.png, and a refusal must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists("x.png"));
    // For these two commands just the start of the reply is held fixed: they succeed and echo the
    // id even with no GL frames.
    const std::string rt = debug_reply_to("{\"cmd\":\"render_thread\",\"id\":5}");
    EXPECT_EQ(rt.rfind("{\"id\":5,\"ok\":true,", 0), 0u) << rt;
    const std::string fg = debug_reply_to("{\"cmd\":\"frame_gen\",\"id\":5}");
    EXPECT_EQ(fg.rfind("{\"id\":5,\"ok\":true,", 0), 0u) << fg;
}

}  // namespace
