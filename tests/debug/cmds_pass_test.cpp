// The render-pass, stereo and OpenXR commands while no pass or pair has run (and, without an OpenGL context, none
// can: admission status 1) and OpenXR has no runtime: the inactive records, the refusals and the request checks,
// each reply byte for byte.
#include <algorithm>

#include "mods/render_pass_status.h"
#include "tests/debug/cmds_devices_support.h"
#include "tests/debug/cmds_support.h"

namespace {

using PassCmds = DebugCmds;

// Builds the whole status reply of an OpenXR build without a runtime, with just the request id and
// the stage text left open. Two requests are held to it: openxr_stats, and openxr_control with
// enable 0, so switching off answers with the same record as a plain status query. The text is
// compared byte for byte, so a field added, removed or moved in the reply has to change in the
// same place here.
std::string xr_stats(int id, const char* stage) {
    return strf("{\"id\":%d,\"ok\":true,\"compiled\":0,\"enabled\":0,\"initialized\":0,\"running\":0,\"state\":0,"
                "\"tracking\":0,\"frame_open\":0,\"result\":0,\"stage\":\"%s\",\"runtime\":\"\",\"last_failure\":\"\","
                "\"last_failure_result\":0,\"view_flags\":0,\"waits\":0,\"submitted\":0,\"empty\":0,\"failures\":0,"
                "\"predicted_time\":0,\"ipd_m\":0.000000,\"units_per_meter\":0.000000,\"gl_version\":0,"
                "\"min_gl_version\":0,\"max_gl_version\":0,\"swapchain_format\":0,\"submitted_layer\":0,"
                "\"quad_submitted\":0,\"submitted_source\":0,\"native_submitted\":0,\"submitted_native_frame\":0,"
                "\"quad_distance_m\":0.000000,\"quad_width_m\":0.000000,\"quad_height_m\":0.000000,\"losses\":0}\n",
                id, stage);
}

// Sends the rows from top to bottom within one test, so a row runs on the state the rows above
// left: the forced refusal is switched on and then off, and the pass dump is disarmed and then
// armed with its default count of 1. The stereo dump rows also pin the order of its checks: count
// 0 without a path answers "missing path", and the range error appears once a path is given.
TEST_F(PassCmds, RequestChecksAndRefusals) {
    struct Row {
        const char* request;
        // A string that owns its text, because xr_stats and the other helpers build some of the
        // replies at run time.
        std::string reply;
    };
    const Row rows[] = {
        // Without an OpenGL context the admission status is 1 whether refusal is forced or not.
        {"{\"cmd\":\"render_pass_refuse\",\"id\":1}", "{\"id\":1,\"ok\":true,\"on\":1,\"status\":1}\n"},
        {"{\"cmd\":\"render_pass_refuse\",\"id\":1,\"on\":0}", "{\"id\":1,\"ok\":true,\"on\":0,\"status\":1}\n"},
        {"{\"cmd\":\"render_pass_dump\",\"id\":1,\"count\":3}", error_reply(1, "missing path")},
        // A count of 0 is accepted: it disarms the dump.
        {"{\"cmd\":\"render_pass_dump\",\"id\":1,\"count\":0,\"path\":\"dumps\"}",
         "{\"id\":1,\"ok\":true,\"count\":0}\n"},
        {"{\"cmd\":\"render_pass_dump\",\"id\":1,\"path\":\"dumps\"}", "{\"id\":1,\"ok\":true,\"count\":1}\n"},
        {"{\"cmd\":\"stereo_dump\",\"id\":1,\"count\":0,\"path\":\"dumps\"}", error_reply(1, "count must be 1..100")},
        {"{\"cmd\":\"stereo_dump\",\"id\":1,\"count\":101,\"path\":\"dumps\"}", error_reply(1, "count must be 1..100")},
        {"{\"cmd\":\"stereo_dump\",\"id\":1,\"count\":0}", error_reply(1, "missing path")},
        {"{\"cmd\":\"stereo_dump\",\"id\":1,\"count\":100,\"path\":\"dumps\"}",
         "{\"id\":1,\"ok\":true,\"count\":100}\n"},
        {"{\"cmd\":\"openxr_control\",\"id\":1,\"enable\":1}",
         error_reply(1, "OpenXR enable refused (not compiled or rendering)")},
        {"{\"cmd\":\"openxr_control\",\"id\":1,\"enable\":0}", xr_stats(1, "not_compiled")},
        {"{\"cmd\":\"openxr_stats\",\"id\":2}", xr_stats(2, "not_compiled")},
        {"{\"cmd\":\"gl_fbo_peek\",\"id\":1}", error_reply(1, "GL pipeline inactive or rect out of range")},
        {"{\"cmd\":\"gl_vram_diff\",\"id\":1}", error_reply(1, "GL pipeline inactive")},
        // The handler writes nothing: the client gets no reply text at all.
        {"{\"cmd\":\"synth_recurse\",\"id\":1}", ""},
    };
    // Most rows share id 1, so a failure prints the request to tell which row it was.
    for (const Row& row : rows) EXPECT_EQ(debug_reply_to(row.request), row.reply) << row.request;
}

TEST_F(PassCmds, InactiveRecords) {
    const std::string stats = debug_reply_to("{\"cmd\":\"render_pass_stats\",\"id\":3}");
    // rfind with position 0 can match at the very start alone, which makes this a prefix test: 0
    // when the reply begins with the text, npos otherwise.
    EXPECT_EQ(stats.rfind("{\"id\":3,\"ok\":true,\"plans\":0,\"planned\":0,", 0), 0u) << stats;
    EXPECT_NE(stats.find(",\"admission\":{\"plans\":0,\"frame\":0,\"zero_credit_refusals\":0,\"idle_ms\":0.000,"),
              std::string::npos);
    // With nothing refused, last_failure is a bare null and not an object of zeroed fields, so a
    // client can tell "no failure" from a failure whose fields are zero.
    EXPECT_NE(stats.find(",\"last_failure\":null,\"last_abort_detail\":\"\",\"span_fail\":{\"reason\":"),
              std::string::npos)
        << stats;
    // One line break in all, and the next check finds it at the very end, after a nested object
    // and the reply itself have closed.
    EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 1);
    EXPECT_EQ(stats.substr(stats.size() - 3), "}}\n");

    const std::string stereo = debug_reply_to("{\"cmd\":\"stereo_stats\",\"id\":4}");
    // last_eye is -1 since 0 is a real eye index. last_failed_eye does stay at 0, so it says
    // nothing by itself: last_failed_attempt 0 is what shows that no pair has failed.
    EXPECT_EQ(stereo, "{\"id\":4,\"ok\":true,\"attempts\":0,\"pairs\":0,\"refused\":0,\"failed\":0,\"shed\":0,"
                      "\"status\":1,\"last_pair_id\":0,\"last_guest_cycle\":0,\"eye_cycles\":[0,0],"
                      "\"eye_hashes\":[\"0000000000000000\",\"0000000000000000\"],\"eye_view\":[[0,0,0],[0,0,0]],"
                      "\"last_eye\":-1,\"last_failure\":\"\",\"last_failed_attempt\":0,\"last_failed_eye\":0,"
                      "\"last_failed_reason\":\"\",\"retained_pair_id\":0,\"last_pair_ms\":0.000,"
                      "\"avg_pair_ms\":0.000,\"published\":{\"valid\":0,\"pair_id\":0,\"guest_cycle\":0,\"width\":0,"
                      "\"height\":0,\"staged_mask\":0,\"mode\":0,\"presents\":0},\"captures\":[]}\n");

    // Four lines that together make one object.
    const std::string eye = "{\"eye\":%d,\"position_m\":[0.000000,0.000000,0.000000],\"orientation_xyzw\":[0.000000,"
                            "0.000000,0.000000,0.000000],\"fov_lrud\":[0.000000,0.000000,0.000000,0.000000],"
                            "\"rotation_q12\":[0,0,0,0,0,0,0,0,0],\"translation\":[0,0,0],"
                            "\"projection_q16\":[0,0,0,0]}\n";
    // Each eye's text ends in its own line break, so the comma between the two opens the third
    // line: the head, eye 0, the comma with eye 1, then the closing brackets. A client that stops
    // at the first line break holds only the head.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"openxr_views\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"predicted_time\":0,\"submitted_pair_id\":0,\"submitted_guest_cycle\":0,"
              "\"submitted_predicted_time\":0,\"eyes\":[\n" +
                  strf(eye.c_str(), 0) + "," + strf(eye.c_str(), 1) + "]}\n");

    const std::string hands = debug_reply_to("{\"cmd\":\"openxr_hands\",\"id\":6}");
    // 4294967295 is the largest unsigned 32-bit value. An age of 0 would look like a sample taken
    // just now.
    EXPECT_NE(hands.find("\"age_ms\":4294967295,"), std::string::npos) << hands;
    EXPECT_NE(hands.find(",\"pose\":[[{\"active\":0,"), std::string::npos) << hands;
    // The tail closes the last object, the two arrays around it and then the reply.
    EXPECT_EQ(hands.substr(hands.size() - 5), "}]]}\n");
    const std::string input = debug_reply_to("{\"cmd\":\"openxr_input\",\"id\":7}");
    EXPECT_EQ(input.rfind("{\"id\":7,\"ok\":true,\"sequence\":0,\"synthetic\":0,\"focused\":0,\"active\":[0,0],", 0),
              0u)
        << input;
}

}  // namespace
