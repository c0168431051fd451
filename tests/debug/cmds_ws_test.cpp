// The widescreen and display-shape commands against the widescreen engine and the GTE in process: requests
// refused or applied as their fields say, each reply byte for byte.
#include <unistd.h>

#include <filesystem>

#include "gl/gl_renderer.h"
#include "widescreen/widescreen.h"
#include "gpu/sw_renderer.h"
#include "gte/gte.h"
#include "present/present.h"
#include "tests/debug/cmds_devices_support.h"
#include "tests/debug/cmds_support.h"
#include "tests/gpu/gpu_test_util.h"

namespace fs = std::filesystem;

namespace {

// Each test sends one-line JSON requests through debug_reply_to and compares the returned text
// with a literal or with text formatted from the engine's own getters. The settings live in
// process-wide state, so what one request stores is still there for the next request and for later
// tests. Tests therefore save and restore the globals they touch, while the fixture's TearDown
// resets the margin, aspect, dome and census. Several tests build on the order of their requests:
// one sets a value, and the next leaves the field out to show that the value was kept.
class WsCmds : public DebugCmds {
protected:
    void SetUp() override {
        DebugCmds::SetUp();
        gputest::reset_full_area();
    }
    // Runs even when an assertion has ended the test early, so a forced margin or a census left on
    // does not reach the next test. The value -1 clears the margin override, as in the ws_margin
    // command. The engine is reset before the base class tears down.
    void TearDown() override {
        gpu_ws_set_margin_override(-1);
        gte_set_display_aspect(4, 3);
        gte_ws_set_dome_expand(0, 16, 9);
        gpu_ws_census_set(0);
        DebugCmds::TearDown();
    }
};

// Only the override comes from the caller; the other three numbers are read from the engine at the
// moment of the call. It must therefore run after the command whose reply it predicts.
std::string margin_reply(int value) {
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    return strf("{\"id\":1,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}\n",
                value, w.x_margin, w.activation_margin, w.active);
}

TEST_F(WsCmds, SettingsAreRefusedOrAppliedAsTheirFieldsSay) {
    // The reply is a std::string because error_reply builds its text at run time.
    struct Row {
        const char* request;
        std::string reply;
    };
    // A missing field and an out-of-range one share a message: ws_margin gives the same text for
    // -2 as for no value, since -1 is the lowest accepted. The 3:4 aspect fails for being narrower
    // than 4:3. The 640 by 480 size is within the stated limits, so that refusal rests on there
    // being no window.
    const Row refused[] = {
        {"{\"cmd\":\"ws_margin\",\"id\":1,\"value\":-2}", error_reply(1, "missing value (>=0 to force, -1 to clear)")},
        {"{\"cmd\":\"ws_margin\",\"id\":1}", error_reply(1, "missing value (>=0 to force, -1 to clear)")},
        {"{\"cmd\":\"ws_hud_mode\",\"id\":1,\"tag_rects\":-1}", error_reply(1, "missing tag_rects (0|1)")},
        {"{\"cmd\":\"ws_aspect\",\"id\":1,\"num\":4}", error_reply(1, "need num>0 den>0 (4 3 = squash off)")},
        {"{\"cmd\":\"ws_aspect\",\"id\":1,\"num\":0,\"den\":3}", error_reply(1, "need num>0 den>0 (4 3 = squash off)")},
        {"{\"cmd\":\"display_aspect\",\"id\":1,\"num\":3,\"den\":4}",
         error_reply(1, "invalid display aspect (4:3 or wider, terms 1..99)")},
        {"{\"cmd\":\"window_size\",\"id\":1,\"w\":640,\"h\":480}", error_reply(1, "need a window and 64<=w,h<=16384")},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":1}", error_reply(1, "missing address")},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":1,\"address\":\"0x80012345\"}",
         error_reply(1, "aspect-cone site not configured")},
        // An action that merely begins with on is no action: the dump's keys are checked.
        {"{\"cmd\":\"ws_census\",\"id\":1,\"action\":\"onx\"}", error_reply(1, "missing start/end (or action on|off)")},
        {"{\"cmd\":\"ws_census\",\"id\":1,\"start\":3}", error_reply(1, "missing start/end (or action on|off)")},
    };
    // All rows share this one check, so the request is printed to show which row failed.
    for (const Row& row : refused) EXPECT_EQ(debug_reply_to(row.request), row.reply) << row.request;

    // The reply reports the engine after the change.
    const std::string forced = debug_reply_to("{\"cmd\":\"ws_margin\",\"id\":1,\"value\":12}");
    // The reply was stored first because C++ does not fix the order in which arguments are
    // evaluated. With both calls inside one EXPECT_EQ, margin_reply could read the engine before
    // the margin changed.
    EXPECT_EQ(forced, margin_reply(12));
    const std::string cleared = debug_reply_to("{\"cmd\":\"ws_margin\",\"id\":1,\"value\":-1}");
    EXPECT_EQ(cleared, margin_reply(-1));
    // A positive value counts as on and is reported as 1, so 5 comes back as 1.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_hud_mode\",\"id\":1,\"tag_rects\":5}"),
              "{\"id\":1,\"ok\":true,\"tag_rects\":1}\n");
    // Zero is a valid setting here, unlike the -1 refused above.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_hud_mode\",\"id\":1,\"tag_rects\":0}"),
              "{\"id\":1,\"ok\":true,\"tag_rects\":0}\n");
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_aspect\",\"id\":1,\"num\":4,\"den\":3}"),
              "{\"id\":1,\"ok\":true,\"num\":4,\"den\":3}\n");
    // No fields: on, 16:9.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_dome\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n");
    // The switch is folded to 0 or 1, so 7 becomes 1, but the ratio is echoed as sent: 21:9 is not
    // reduced to 7:3.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_dome\",\"id\":1,\"on\":7,\"num\":21,\"den\":9}"),
              "{\"id\":1,\"ok\":true,\"on\":1,\"num\":21,\"den\":9}\n");
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"kvo2_freshfix\",\"id\":1}"),
              strf("{\"id\":1,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":0,"
                   "\"validate_bad\":-1}\n",
                   gpu_ws_kvo2_freshfix_get(), long(gpu_ws_kvo2_refill_cols())));
}

TEST_F(WsCmds, BackdropMarginAndStretch) {
    const int32_t margin = g_ws_bd_margin;
    struct Row {
        const char* request;
        const char* reply;
    };
    // The first row sends no m and so reports the current margin, which has to be a known 0.
    g_ws_bd_margin = 0;
    const Row rows[] = {
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":1}", "{\"id\":1,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":1,\"m\":-2}",
         "{\"id\":1,\"ok\":true,\"margin\":-2,\"mode\":\"adaptive\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":1,\"m\":-123456789}",
         "{\"id\":1,\"ok\":true,\"margin\":-2,\"mode\":\"adaptive\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":1,\"m\":-1}",
         "{\"id\":1,\"ok\":true,\"margin\":-1,\"mode\":\"whole-row\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":1,\"m\":0}", "{\"id\":1,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":1,\"m\":8}",
         "{\"id\":1,\"ok\":true,\"margin\":8,\"mode\":\"widen-cols\"}\n"},
    };
    // The rows depend on their order. The one sending -123456789 expects -2 because that number is
    // treated as an absent field and the previous row had stored -2.
    for (const Row& row : rows) EXPECT_EQ(debug_reply_to(row.request), row.reply) << row.request;
    // EXPECT_EQ does not end the test, so the saved margin is put back even after a mismatch.
    g_ws_bd_margin = margin;

    // These copies serve twice: they are restored at the end, and on, thresh and mode are also the
    // expected values, since the request changes only pct and its mode of -1 stores nothing.
    const int on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, thresh = g_ws_bd_phase_thresh,
              mode = g_ws_bd_phase_mode;
    const std::string reply = debug_reply_to("{\"cmd\":\"ws_backdrop_stretch\",\"id\":2,\"pct\":40,\"mode\":-1}");
    GlBackdropSnapshot b{};
    gl_renderer_backdrop_snapshot(&b);
    uint32_t src_lo = 0, src_hi = 0;
    gpu_ws_backdrop_source_range(&src_lo, &src_hi);
    EXPECT_EQ(reply,
              strf("{\"id\":2,\"ok\":true,\"on\":%d,\"pct\":40,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                   "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                   "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}\n",
                   on, thresh, mode, b.applied, b.prims, b.cur, b.base, b.w, b.off, g_ws_backdrop_lo, g_ws_backdrop_hi,
                   src_lo, src_hi));
    g_ws_bd_stretch_on = on, g_ws_bd_stretch_pct = pct, g_ws_bd_phase_thresh = thresh, g_ws_bd_phase_mode = mode;
}

// The debug gate: a mode switches the stretch on, the ranges keep 29 bits and the CLUT 16; fields left out keep
// their values. The matches reported are those of the last present; the source range is the frame's packets.
TEST_F(WsCmds, DebugGateStretchSettingsAndMatches) {
    // The pct copy is also the expected value in the first reply, where -5 must leave it alone.
    const int on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, mode = g_ws_bd_phase_mode;
    g_ws_bd_stretch_on = 0;
    g_ws_bd_phase_mode = 0;
    GlBackdropSnapshot b{};
    gl_renderer_backdrop_snapshot(&b);
    // The applied count comes from the one snapshot taken above, so each expected reply assumes
    // that no request or packet in this test changes it.
    auto reply = [&](int id, int m, int stretch, int percent, const char* lo, const char* hi, const char* clut,
                     int matched) {
        return strf("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%s\",\"hi\":\"%s\","
                    "\"clut\":\"%s\",\"matched\":%d,\"matched_tagged\":0,\"applied\":%d}\n",
                    id, m, stretch, percent, lo, hi, clut, matched, b.applied);
    };
    // Two snapshots are needed: the first takes over any matches still pending from earlier work,
    // and the second takes an empty count, so matched starts at 0.
    psx_ws_dbg_gate_frame_snapshot();
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_dbg_stretch\",\"id\":1,\"mode\":-1,\"pct\":-5}"),
              reply(1, 0, 0, pct, "00000000", "00000000", "0000", 0))
        << "negative values store nothing";
    // Addresses are accepted with or without 0x. Keeping 29 bits turns 0x80010000 into 00010000,
    // and keeping 16 turns 0x12345 into 2345. No field sets on, yet it becomes 1 because the mode
    // is nonzero.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_dbg_stretch\",\"id\":2,\"mode\":7,\"pct\":30,\"lo\":\"0x80010000\","
                             "\"hi\":\"80020000\",\"clut\":\"0x12345\"}"),
              reply(2, 7, 1, 30, "00010000", "00020000", "2345", 0));
    // The gate's mode 7 is not copied here; setting it moved the phase mode from 0 to 1.
    EXPECT_EQ(g_ws_bd_phase_mode, 1);

    // Mode 7 takes every packet: two queried, then a present takes the count.
    const uint32_t sprite[] = {0x74808080u, 0x00100010u};
    // This address, 00040104 in 29 bits, lies above the gate's upper bound of 00020000, so the
    // match below comes from the mode and not from the range.
    gpu_load_packet_for_test(0x80040104u, sprite, 2);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gpu_load_packet_for_test(0x80040204u, sprite, 2);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    // Until this call the two matches are only pending, and a reply would still give the earlier
    // count of 0.
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_dbg_stretch\",\"id\":3}"),
              reply(3, 7, 1, 30, "00010000", "00020000", "2345", 2));
    uint32_t lo = 0, hi = 0;
    gpu_ws_backdrop_source_range(&lo, &hi);
    EXPECT_LE(lo, 0x80040104u) << "an earlier packet of the same frame may be lower";
    // The source range keeps the full address, with its top bits, unlike the gate's masked bounds.
    EXPECT_EQ(hi, 0x80040204u);
    const std::string stretch = debug_reply_to("{\"cmd\":\"ws_backdrop_stretch\",\"id\":4}");
    EXPECT_NE(stretch.find(strf("\"src_lo\":\"%08x\",\"src_hi\":\"80040204\"", lo)), std::string::npos) << stretch;

    // With the gate off, one more snapshot replaces the reported count of 2, and then the saved
    // globals go back.
    gpu_ws_set_debug_gate(0, 0, 0, 0);
    psx_ws_dbg_gate_frame_snapshot();
    g_ws_bd_stretch_on = on, g_ws_bd_stretch_pct = pct, g_ws_bd_phase_mode = mode;
}

TEST_F(WsCmds, FarThresholdAbsentValueAndMeasurement) {
    // A known starting value lets the first request, whose number stands for an absent field,
    // prove that 300 was kept.
    gte_ws_set_far_threshold(300);
    auto reply = [](int threshold) {
        return strf("{\"id\":1,\"ok\":true,\"threshold\":%d,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n",
                    threshold);
    };
    // This read throws its results away; its purpose is to empty the statistics, so that the next
    // read finds none.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    int lo = 0, hi = 0;
    uint32_t n = 0, far = 0;
    gte_ws_get_sz_stats(&lo, &hi, &n, &far);
    // An assertion that stops the test, because the replies below expect zeros in all the sz
    // fields.
    ASSERT_EQ(n, 0u);
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_far_threshold\",\"id\":1,\"t\":-123456789}"), reply(300));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_far_threshold\",\"id\":1,\"t\":450}"), reply(450));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_far_threshold\",\"id\":1}"), reply(450));
}

TEST_F(WsCmds, TagStatsNativeWideAndTheJsonRings) {
    GpuWsTagStats t[2] = {};
    gpu_ws_get_tag_stats(&t[0], &t[1]);
    // The casts make each counter fit %llu whatever integer type the struct uses.
    auto one = [](const GpuWsTagStats& s) {
        return strf("{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                    "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                    (unsigned long long)s.calls, (unsigned long long)s.refused, (unsigned long long)s.hits,
                    (unsigned long long)s.stale, (unsigned long long)s.mismatches, s.last_tag_frame, s.last_hit_frame);
    };
    // A fixed frame number lets the reply be compared with a literal 77.
    s_frame_count = 77;
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_tag_stats\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"frame\":77,\"hud\":" + one(t[0]) + ",\"background\":" + one(t[1]) + "}\n");

    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    uint64_t vertices = 0;
    // One call yields two reply fields: the return value is projection_correction, and the output
    // argument is projection_vertices.
    const int correction = gpu_ws_native_wide_projection_correction(&vertices);
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_nw\",\"id\":1}"),
              strf("{\"id\":1,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
                   "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}\n",
                   psx_ws_get_native_wide(), w.mode, w.nw_extra, correction, (unsigned long long)vertices,
                   (unsigned long long)gpu_ws_native_wide_nclip_rescues(),
                   (unsigned long long)gl_renderer_wide_triangle_recovery_count()));
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_backdrop_ring\",\"id\":7}"),
              "{\"id\":7,\"ok\":true,\"seq\":0,\"n\":0,\"ents\":[]}\n");
    const std::string groups = debug_reply_to("{\"cmd\":\"ws_ui_groups\",\"id\":7}");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Only the opening and the closing brace with its newline are checked, not the groups between.
    EXPECT_EQ(groups.rfind("{\"id\":7,\"ok\":true,", 0), 0u);
    EXPECT_EQ(groups.substr(groups.size() - 2), "}\n");
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_dome_probe\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"n\":0,\"funcs\":[]}\n");
}

TEST_F(WsCmds, CensusSwitchesAndDumpsWhole) {
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_census\",\"id\":1,\"action\":\"on\"}"),
              strf("{\"id\":1,\"ok\":true,\"on\":1,\"seq\":%llu}\n", (unsigned long long)gpu_ws_census_seq()));
    const char* run = std::getenv("ZP_TEST_RUN_FOLDER");
    // The process id keeps parallel runs apart, which the directory check below needs, as it fails
    // on any unexpected file.
    const fs::path dir = fs::path(run ? run : "/tmp") / ("census_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // An unquoted value keeps quotes and backslashes (no escape processing); the reply escapes them. Nothing was
    // counted yet, so no rows and no file.
    const fs::path out = dir / "c\"1\\.csv";
    const std::string reply =
        debug_reply_to("{\"cmd\":\"ws_census\",\"id\":1,\"start\":0,\"end\":10,\"out\":" + out.string() + "}");
    // The file name holds one quote and one backslash; JSON puts a backslash before each, and the
    // C++ literal doubles those again.
    EXPECT_EQ(reply, strf("{\"id\":1,\"ok\":true,\"rows\":0,\"path\":\"%s/c\\\"1\\\\.csv\",\"seq\":%llu}\n",
                          dir.c_str(), (unsigned long long)gpu_ws_census_seq()))
        << reply;
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path(), out);  // at most the file, no temporary
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"ws_census\",\"id\":1,\"action\":\"off\"}"),
              strf("{\"id\":1,\"ok\":true,\"on\":0,\"seq\":%llu}\n", (unsigned long long)gpu_ws_census_seq()));
    fs::remove_all(dir);
}

}  // namespace
