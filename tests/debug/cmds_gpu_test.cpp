// The GPU state, precision geometry and capture commands against a GPU front end driven by GP0 words in process:
// each reply byte for byte, the edge cases as table rows.
#include <algorithm>
#include <cstring>

#include "gl/gl_renderer.h"
#include "gpu/gpu_internal.h"
#include "widescreen/widescreen.h"
#include "gte/gte.h"
#include "gte/pgxp.h"
#include "tests/debug/cmds_devices_support.h"
#include "tests/debug/cmds_support.h"
#include "tests/gpu/gpu_test_util.h"

namespace {

using gputest::gp0;
using gputest::xy;

// One request line and the whole reply it must get, closing newline included. The reply is a
// std::string because many rows are built at run time with strf or by joining fragments.
struct Exchange {
    const char* request;
    std::string reply;
};

// The commands read state that lives for the whole process, so both ends of a test put it back.
// Without that, a switch or ring entry from one test would show up in the exact replies of the
// next.
class GpuCmds : public DebugCmds {
protected:
    // The base set-up comes first because the rest builds on its machine. The counters are cleared
    // after the drawing area is reset, so nothing that step might send can show up in a test's
    // counts.
    void SetUp() override {
        DebugCmds::SetUp();
        gputest::reset_full_area();
        gpu::gp0_counters_reset_for_test();  // the counts run from start-up; each test starts from none
        pgxp_reset_for_test();
    }
    // This runs even when an ASSERT ends a test early, so a test may switch precision or the exact
    // sign on and leave it on. The base class is torn down last, the reverse of SetUp.
    void TearDown() override {
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_reset_for_test();
        gte_nclip_stats_reset();
        gte_nclip_exact_set_enabled(0);
        DebugCmds::TearDown();
    }
    // Rows run in order against the same state, so a row sees what earlier rows changed. The table
    // is complete before the first request is sent, so expected text taken from accessors shows
    // the state before any command of that table. A mismatch names its request and the remaining
    // rows still run.
    static void expect_exchanges(const std::vector<Exchange>& rows) {
        for (const Exchange& row : rows) EXPECT_EQ(debug_reply_to(row.request), row.reply) << row.request;
    }
};

// One triangle record of the precision ring as the GPU front end hands it over (80 bytes, packed).
#pragma pack(push, 1)
struct Tri {
    // tri() leaves this zero; the replies number the triangles 0, 1, 2 in the order they were
    // handed over, whatever the record says.
    uint64_t seq;
    uint32_t frame, address;
    // The two arrays hold one entry per vertex: whether its position is precise, and the index of
    // its word in the packet.
    uint8_t op, pass, precise[3], word_index[3];
    int16_t x[3], y[3];
    // The packed coordinate word of each vertex, the same x and y as above in the form xy() gives.
    uint32_t raw[3];
    // Positions in 16.16 fixed point, so 65536 is one pixel and 0x8000 is half a pixel.
    int32_t px[3], py[3];
    uint16_t depth[3];
    uint8_t reserved[2];
};
#pragma pack(pop)
// The record is passed on by bare address, so its layout has to match the receiver's byte for
// byte. The fields add up as 8 + 8 + 8 + 12 + 12 + 24 + 6 + 2 = 80; a field added or resized here
// alone stops the build.
static_assert(sizeof(Tri) == 80);

// Builds a record whose fields nearly all differ, so a swapped column shows in the reply. For
// example, tri(2, 200, 150) gets address 0x80100020, x values 200, 210, 220 and y values 150, 151,
// 152. The pass stays 0 from the zero initialisation.
Tri tri(uint32_t frame, int16_t x0, int16_t y0) {
    Tri t{};
    t.frame = frame;
    t.address = 0x80100000u + frame * 16;
    t.op = 0x20;
    for (int v = 0; v < 3; ++v) {
        // The middle vertex alone is not precise, so a reply that repeated one vertex's flag for
        // all three would not match.
        t.precise[v] = uint8_t(v != 1);
        t.word_index[v] = uint8_t(1 + v);
        t.x[v] = int16_t(x0 + 10 * v);
        t.y[v] = int16_t(y0 + v);
        t.raw[v] = xy(t.x[v], t.y[v]);
        // Half a pixel is added so that the precise x cannot be mistaken for the whole one: 200
        // becomes 13139968, which is 200.5.
        t.px[v] = t.x[v] * 65536 + 0x8000;
        // The sign is turned round on purpose for the test data: y 150 gives -9830400, which shows
        // that negative values are printed signed.
        t.py[v] = -t.y[v] * 65536;
        t.depth[v] = uint16_t(100 + v);
    }
    return t;
}

// Writes a triangle as the ring reply lists it. The sequence number comes from the caller because
// the record's own is zero, and first leaves out the leading comma so that fragments can simply be
// joined with +.
std::string tri_json(const Tri& t, uint64_t seq, bool first) {
    std::string s = strf("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                         first ? "" : ",", (unsigned long long)seq, t.frame, t.address, t.op, t.pass);
    // The column order is part of the expected reply: word index, raw word, x, y, precise x,
    // precise y, precise flag, depth.
    for (int v = 0; v < 3; ++v)
        s += strf("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", t.word_index[v], t.raw[v], t.x[v], t.y[v],
                  t.px[v], t.py[v], t.precise[v], t.depth[v]);
    return s + "]}";
}

// Checks the counters and the drawing environment from the same few GP0 words: opcodes are counted
// per command, not per word, and opcodes that never came are left out.
TEST_F(GpuCmds, OpcodesAndStateFollowTheCommandsSent) {
    expect_exchanges({{"{\"cmd\":\"gpu_opcodes\",\"id\":3}", "{\"id\":3,\"ok\":true,\"opcodes\":{}}\n"}});
    // The first two words set the corners of the drawing area, (16, 8) and (300, 200), with y from
    // bit 10 up. The offset has 11-bit signed fields, so -3 is masked to 0x7FD before the shift
    // and must come back as -3 in the reply.
    gp0({0xE3000000u | 16u | (8u << 10), 0xE4000000u | 300u | (200u << 10),
         0xE5000000u | 5u | ((uint32_t(-3) & 0x7FFu) << 11)});
    // Each triangle takes four words but counts once, so the two together bring opcode 0x20 to 2.
    gp0({0x20FF0000u, xy(20, 20), xy(60, 20), xy(20, 60)});
    gp0({0x20FF0000u, xy(30, 30), xy(70, 30), xy(30, 70)});
    expect_exchanges({{"{\"cmd\":\"gpu_opcodes\",\"id\":3}",
                       "{\"id\":3,\"ok\":true,\"opcodes\":{\"0x20\":2,\"0xE3\":1,\"0xE4\":1,\"0xE5\":1}}\n"}});
    const std::string state = debug_reply_to("{\"cmd\":\"gpu_state\",\"id\":4}");
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(state.rfind("{\"id\":4,\"ok\":true,\"display_x\":", 0), 0u);
    EXPECT_NE(state.find("\"draw_area\":[16,8,300,200],\"draw_offset\":[5,-3],"), std::string::npos) << state;
    // Only the draw total is fixed, at one per triangle. The other totals are taken from the
    // accessors, so the reply is checked for agreeing with them and not for a particular number.
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(draw, 2u);
    EXPECT_NE(state.find(strf("\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
                              "\"gp0_draw\":2,\"gp0_env\":%llu,\"gp0_copy\":%llu,",
                              gpu_read_gpustat(), (unsigned long long)gpu_get_gp0_count(), (unsigned long long)nop,
                              (unsigned long long)fill, (unsigned long long)env, (unsigned long long)copy)),
              std::string::npos)
        << state;
    int split = 0, left = 0, right = 0;
    gpu_vertical_split_debug(&split, &left, &right);
    EXPECT_NE(state.find(strf("\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},\"ws\":{", split,
                              left, right)),
              std::string::npos)
        << state;
    // The tail shows that the nested objects and the reply itself are closed and that one newline
    // ends the line.
    EXPECT_EQ(state.substr(state.size() - 4), "}}}\n");
}

// A negative frame is refused with the same message as an absent one. A valid frame with nothing
// to list is not an error: it gets an empty list, and the empty ring gives 0 as both its oldest
// and newest frame.
TEST_F(GpuCmds, FrameDumpNeedsAFrameAndTheRingAnswersEmpty) {
    expect_exchanges({
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":1}", error_reply(1, "missing frame")},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":1,\"frame\":-1}", error_reply(1, "missing frame")},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":1,\"frame\":7,\"count\":0}",
         "{\"id\":1,\"ok\":true,\"frame\":7,\"count\":0,\"max_words\":12,\"entries\":[]}\n"},
        {"{\"cmd\":\"gpu_ring_stats\",\"id\":2}",
         strf("{\"id\":2,\"ok\":true,\"total\":0,\"capacity\":%u,\"max_words\":12,\"oldest_frame\":0,"
              "\"newest_frame\":0}\n",
              gpu_gp0_ring_capacity())},
    });
}

// Sends one image upload and checks that its history entry carries both the rectangle and the CPU
// registers set here.
TEST_F(GpuCmds, UploadHistoryNamesTheRectangleAndTheCallersRegisters) {
    ctx.gpr[29] = 0x801FFF00u;  // sp
    ctx.gpr[31] = 0x80012345u;  // ra
    // These are s1, s2, a0 and a1 in the MIPS register numbering; each gets its own value so that
    // mixed-up columns show.
    ctx.gpr[17] = 0x11u, ctx.gpr[18] = 0x22u, ctx.gpr[4] = 0x44u, ctx.gpr[5] = 0x55u;
    // The context is hooked up before the upload goes out, so the registers are already in place
    // when the entry is made.
    debug_cpu_ptr = &ctx;
    // The words are the command, the target (100, 50), the size 4 by 2 and then the pixels. Eight
    // pixels of 16 bits fill exactly four words, and the first two of those are what the entry
    // keeps as fw0 and fw1.
    gp0({0xA0000000u, xy(100, 50), xy(4, 2), 0x11112222u, 0x33334444u, 0x55556666u, 0x77778888u});
    int x = 0, y = 0, w = 0, h = 0, words = 0;
    uint32_t fw0 = 0, fw1 = 0, func = 0, stk[10] = {}, frame = 0;
    int32_t sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0;
    // An ASSERT, because everything below reads entry 0 and means nothing without it.
    ASSERT_EQ(gpu_get_a0_count(), 1);
    gpu_get_a0_history(0, &x, &y, &w, &h, &fw0, &fw1, &words);
    gpu_get_a0_extra(0, &func, &sp, &ra, &s1, stk);
    gpu_get_a0_src(0, &s2, &a0, &a1, &frame);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(fw0, 0x11112222u);
    // The stack words, like func and frame, are not set by this test, so the expected text takes
    // them from the accessors.
    std::string stack;
    for (int i = 0; i < 10; ++i) stack += strf("%s\"0x%08X\"", i ? "," : "", stk[i]);
    expect_exchanges({{"{\"cmd\":\"a0_history\",\"id\":5}",
                       strf("{\"id\":5,\"ok\":true,\"count\":1,\"uploads\":[{\"i\":0,\"x\":100,\"y\":50,\"w\":4,"
                            "\"h\":2,\"fw0\":\"0x11112222\",\"fw1\":\"0x33334444\",\"words\":%d,\"func\":\"0x%08X\","
                            "\"sp\":\"0x801FFF00\",\"ra\":\"0x80012345\",\"s1\":\"0x00000011\",\"s2\":\"0x00000022\","
                            "\"a0\":\"0x00000044\",\"a1\":\"0x00000055\",\"frame\":%u,\"stk\":[%s]}]}\n",
                            words, func, frame, stack.c_str())}});
    // Checked by itself because the reply above was formatted from this same variable and would
    // agree with any value: 4 * 2 pixels / 2 per word = 4.
    EXPECT_EQ(words, 4);
}

// A shaded quad sends a colour before each corner, the first one sharing the command word.
// 0x38102030 therefore gives opcode 0x38 and colour 0x102030, and the reply lists corners and
// colours apart.
TEST_F(GpuCmds, ShadedQuadsListTheirCornersAsPoints) {
    // The capture has to be armed before the quad is drawn.
    expect_exchanges({{"{\"cmd\":\"capture_quads\",\"id\":1}", "{\"id\":1,\"ok\":true}\n"}});
    gp0({0x38102030u, xy(10, 20), 0x00405060u, xy(110, 21), 0x00708090u, xy(12, 120), 0x00A0B0C0u, xy(111, 122)});
    expect_exchanges({
        {"{\"cmd\":\"get_quads\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"count\":1,\"quads\":[{\"v\":[10,20,110,21,12,120,111,122],"
         "\"c\":[\"0x102030\",\"0x405060\",\"0x708090\",\"0xA0B0C0\"]}]}\n"},
        // Reading the capture disarms it: a later quad is not taken.
        {"{\"cmd\":\"get_quads\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"count\":1,\"quads\":[{\"v\":[10,20,110,21,12,120,111,122],"
         "\"c\":[\"0x102030\",\"0x405060\",\"0x708090\",\"0xA0B0C0\"]}]}\n"},
    });
    // Drawn after the capture was read. Were it still armed, the count would be 2 and not 1.
    gp0({0x38102030u, xy(0, 0), 0, xy(9, 0), 0, xy(0, 9), 0, xy(9, 9)});
    EXPECT_NE(debug_reply_to("{\"cmd\":\"get_quads\",\"id\":3}").find("\"count\":1,"), std::string::npos);
}

// Without a CPU context the command answers with an error; with one it lists 32 control words and
// then 32 data words.
TEST_F(GpuCmds, GteStateNeedsTheContextAndListsControlThenData) {
    expect_exchanges({{"{\"cmd\":\"gte_state\",\"id\":1}", error_reply(1, "no cpu")}});
    // The leading digit tells the block, C for control and D for data, and the low bits tell the
    // register, so swapped blocks or a shifted index cannot pass.
    for (int i = 0; i < 32; ++i) ctx.gte_data[i] = 0xD0000000u + i, ctx.gte_ctrl[i] = 0xC0000000u + i;
    debug_cpu_ptr = &ctx;
    std::string ctrl, data;
    for (int i = 0; i < 32; ++i) {
        ctrl += strf("%s\"0x%08X\"", i ? "," : "", 0xC0000000u + i);
        data += strf("%s\"0x%08X\"", i ? "," : "", 0xD0000000u + i);
    }
    expect_exchanges({{"{\"cmd\":\"gte_state\",\"id\":1}",
                       strf("{\"id\":1,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[%s],\"gte_data\":[%s]}\n",
                            (unsigned long long)gte_get_exec_count(), ctrl.c_str(), data.c_str())}});
}

// The rings are empty here, so what is checked is how the arguments are handled: a huge count is
// accepted, offset -5 is answered as 0, and offset 7 is echoed although no entry lies there. Zero
// frames gives an empty list, not an error.
TEST_F(GpuCmds, GteRingDumpsClampAndEchoTheirKeys) {
    expect_exchanges({
        {"{\"cmd\":\"gte_ring_dump\",\"id\":1,\"count\":99999,\"render\":5}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":1,\"offset\":-5}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":1,\"offset\":7}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":7,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_frame_stats\",\"id\":1,\"frames\":0}", "{\"id\":1,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
        {"{\"cmd\":\"gte_latch_dump\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"c0_history\",\"id\":1}", "{\"id\":1,\"ok\":true,\"count\":0,\"total\":0,\"reads\":[]}\n"},
    });
}

// The six precision switches and the renderer's depth statistics as the pgxp reply shows them.
std::string pgxp_reply(int id) {
    // The expected text is built from the live accessors at the time of the call, so call this
    // after the command whose result it should show. The five reasons are printed in array order:
    // config, area, fill, threshold, present.
    uint64_t t = 0, c = 0, s = 0, r[5] = {};
    gl_renderer_pgxp_render_stats(&t, &c, &s);
    gl_renderer_pgxp_depth_clear_reasons(r);
    return strf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
                "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{"
                "\"config\":%llu,\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}\n",
                id, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
                pgxp_preserve_projection(), pgxp_culling(), pgxp_test_suppress_depth(), pgxp_test_active(),
                gl_renderer_get_pgxp_depth(), (unsigned long long)t, (unsigned long long)c, (unsigned long long)s,
                (unsigned long long)r[0], (unsigned long long)r[1], (unsigned long long)r[2], (unsigned long long)r[3],
                (unsigned long long)r[4]);
}

// The rows build on each other: each one changes only the settings it names and inherits the rest.
// That is how cpu_mode stays 1 after the -1 row and after geometry is switched off.
TEST_F(GpuCmds, PgxpSwitchesAndTolerance) {
    struct Row {
        const char* request;
        float tolerance_after;
        int enabled, cpu_mode, culling;
    };
    // A starting value that no row expects, so the first row has to change it. The next row's
    // unreadable "x1" must then leave 0.5 in place.
    pgxp_set_tolerance(2.0f);
    const Row rows[] = {
        {"{\"cmd\":\"pgxp\",\"id\":1,\"tolerance\":\".5\"}", 0.5f, 0, 0, 0},
        {"{\"cmd\":\"pgxp\",\"id\":1,\"tolerance\":\"x1\"}", 0.5f, 0, 0, 0},
        {"{\"cmd\":\"pgxp\",\"id\":1,\"tolerance\": 1.25}", 1.25f, 0, 0, 0},
        // Geometry alone switches precision on through the texture setter, texture staying off.
        {"{\"cmd\":\"pgxp\",\"id\":1,\"geometry\":1,\"cpu_mode\":1}", 1.25f, 1, 1, 0},
        {"{\"cmd\":\"pgxp\",\"id\":1,\"culling\":1,\"cpu_mode\":-1}", 1.25f, 1, 1, 1},
        {"{\"cmd\":\"pgxp\",\"id\":1,\"geometry\":0}", 1.25f, 0, 1, 1},
    };
    for (const Row& row : rows) {
        const std::string reply = debug_reply_to(row.request);
        // This compares the reply with the live settings and would hold even if the command
        // changed nothing. The columns checked below prove that the settings really moved.
        EXPECT_EQ(reply, pgxp_reply(1)) << row.request;
        EXPECT_FLOAT_EQ(pgxp_tolerance(), row.tolerance_after) << row.request;
        EXPECT_EQ(pgxp_enabled(), row.enabled) << row.request;
        EXPECT_EQ(pgxp_cpu_mode(), row.cpu_mode) << row.request;
        EXPECT_EQ(pgxp_culling(), row.culling) << row.request;
        EXPECT_EQ(gpu_texture_correction_enabled(), 0) << row.request;
    }
    EXPECT_NE(pgxp_reply(1).find("\"tolerance\":1.250,"), std::string::npos);
    // The second command must report the same settings in its nested pgxp object, here as the last
    // row left them: precision off, cpu_mode still 1.
    const std::string geom = debug_reply_to("{\"cmd\":\"geom_correction\",\"id\":2}");
    EXPECT_EQ(geom.rfind("{\"id\":2,\"ok\":true,\"geometry_correction\":0,\"texture_correction\":0,", 0), 0u) << geom;
    EXPECT_NE(geom.find("\"pgxp\":{\"enabled\":0,\"cpu_mode\":1,\"tolerance\":1.250,\"position_fallback\":"),
              std::string::npos)
        << geom;
}

// Checks each filter of the triangle ring alone and combined, with three triangles placed so that
// each filter picks a different set.
TEST_F(GpuCmds, TriangleRingFiltersByFramePassAndRectangle) {
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"pgxp_tri_ring\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"tris\":[]}\n");
    // The x ranges are 10 to 30, 200 to 220 and 500 to 520. The last two share frame 2, so a frame
    // filter alone cannot tell them apart.
    const Tri t0 = tri(1, 10, 10), t1 = tri(2, 200, 150), t2 = tri(2, 500, 10);
    pgxp_note_triangle_detail(&t0);
    pgxp_note_triangle_detail(&t1);
    pgxp_note_triangle_detail(&t2);
    struct Row {
        const char* request;
        std::string tris;
    };
    // With frame 2 and a count of 1 the newest match stays, which is t2. Pass 1 matches nothing
    // because tri() leaves the pass at 0. The last row also shows that the lower bound x0 is
    // inclusive, as the vertex lies exactly on 220.
    const Row rows[] = {
        {"{\"cmd\":\"pgxp_tri_ring\",\"id\":1}",
         tri_json(t0, 0, true) + tri_json(t1, 1, false) + tri_json(t2, 2, false)},
        {"{\"cmd\":\"pgxp_tri_ring\",\"id\":1,\"frame\":2}", tri_json(t1, 1, true) + tri_json(t2, 2, false)},
        {"{\"cmd\":\"pgxp_tri_ring\",\"id\":1,\"frame\":2,\"count\":1}", tri_json(t2, 2, true)},
        {"{\"cmd\":\"pgxp_tri_ring\",\"id\":1,\"pass\":1}", ""},
        // Only a request naming x0 has a rectangle; x1 alone filters nothing.
        {"{\"cmd\":\"pgxp_tri_ring\",\"id\":1,\"x1\":100}",
         tri_json(t0, 0, true) + tri_json(t1, 1, false) + tri_json(t2, 2, false)},
        {"{\"cmd\":\"pgxp_tri_ring\",\"id\":1,\"x0\":0,\"x1\":100}", tri_json(t0, 0, true)},
        // One vertex inside is enough: t1's third vertex is at x 220.
        {"{\"cmd\":\"pgxp_tri_ring\",\"id\":1,\"x0\":220,\"x1\":300,\"y0\":0,\"y1\":200}", tri_json(t1, 1, true)},
    };
    for (const Row& row : rows) {
        // This relies on q occurring nowhere else in a triangle's text; another key with that
        // letter in tri_json would spoil the count.
        const int n = int(std::count(row.tris.begin(), row.tris.end(), 'q'));  // one "seq" per triangle
        EXPECT_EQ(debug_reply_to(row.request),
                  strf("{\"id\":1,\"ok\":true,\"total\":3,\"count\":%d,\"tris\":[%s]}\n", n, row.tris.c_str()))
            << row.request;
    }
}

// The lower address bound is inclusive and the upper one exclusive, and bounds are compared with
// the address as stored, without folding mirrors together.
TEST_F(GpuCmds, StoreRingNeedsTheEngineAndKeepsItsHalfOpenRange) {
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"pgxp_store_ring\",\"id\":1}"),
              error_reply(1, "pgxp store ring not allocated (engine never armed)"));
    // Switching geometry correction on is what makes the ring available; before it the command
    // could only answer with the error above.
    ASSERT_EQ(gte_geometry_correction_set(1), 1);
    // The register holds the same word that the stores below write, y 5 in the high half and x 4
    // in the low half.
    ctx.gpr[8] = 0x00050004u;
    // The opcode 43 sits in the top six bits and the source register 8 from bit 16. Base and
    // offset stay zero because the address is passed separately.
    const uint32_t sw = (43u << 26) | (8u << 16);        // sw $t0
    psx_pgxp_store(&ctx, sw, 0x00001000u, 0x00050004u);  // the same RAM through its low mirror
    psx_pgxp_store(&ctx, sw, 0x80000000u, 0x00050004u);
    psx_pgxp_store(&ctx, sw, 0x80000010u, 0x00050004u);
    const PGXPStoreRingEntry* ring = nullptr;
    uint32_t capacity = 0;
    ASSERT_EQ(pgxp_store_ring(&ring, &capacity), 3u);
    // Prints one ring entry as the reply should. The index can be used directly because three
    // stores have not yet wrapped the ring.
    auto store = [&](int i, bool first) {
        const PGXPStoreRingEntry& e = ring[i];
        return strf("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                    "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                    first ? "" : ",", (unsigned long long)e.sequence, e.frame, e.pc, e.address, e.value, e.opcode,
                    e.source_reg, e.source_current, e.source_flags, e.result_flags, e.result_x, e.result_y);
    };
    EXPECT_EQ(ring[0].opcode, 43);
    // An upper bound of 0x80000000 leaves out the store at exactly that address and keeps only the
    // one at 0x1000. The same number as lower bound, read as hex even without 0x, takes the other
    // two. A count of -4 is raised to 1 and gives the newest store.
    expect_exchanges({
        {"{\"cmd\":\"pgxp_store_ring\",\"id\":1,\"addr_hi\":\"0x80000000\"}",
         "{\"id\":1,\"ok\":true,\"total\":3,\"count\":1,\"stores\":[" + store(0, true) + "]}\n"},
        {"{\"cmd\":\"pgxp_store_ring\",\"id\":1,\"addr_lo\":\"80000000\"}",
         "{\"id\":1,\"ok\":true,\"total\":3,\"count\":2,\"stores\":[" + store(1, true) + store(2, false) + "]}\n"},
        {"{\"cmd\":\"pgxp_store_ring\",\"id\":1,\"pc\":\"0x1234\"}",
         "{\"id\":1,\"ok\":true,\"total\":3,\"count\":0,\"stores\":[]}\n"},
        {"{\"cmd\":\"pgxp_store_ring\",\"id\":1,\"count\":-4}",
         "{\"id\":1,\"ok\":true,\"total\":3,\"count\":1,\"stores\":[" + store(2, true) + "]}\n"},
    });
}

// Compares the shadow listings with the debug accessor, space by space, and then provokes one miss
// of each of two kinds.
TEST_F(GpuCmds, ShadowSpacesAndTheMissRing) {
    ASSERT_EQ(gte_geometry_correction_set(1), 1);
    // Space 0 is memory, 1 the CPU registers and 2 the GTE registers. The check inside is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    auto slot = [](int space, uint32_t key, bool first) {
        int live = 0;
        uint32_t value = 0, flags = 0, z = 0;
        int32_t x = 0, y = 0;
        EXPECT_EQ(pgxp_debug_shadow(space, key, &live, &value, &flags, &x, &y, &z), 1);
        return strf("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,"
                    "\"z\":%u}",
                    first ? "" : ",", key, live, value, flags, x, y, z);
    };
    ctx.gpr[8] = 0x00070006u;
    psx_pgxp_store(&ctx, (43u << 26) | (8u << 16), 0x00001000u, 0x00070006u);
    // A listing stops at the end of its space instead of failing: of five slots asked for from
    // index 31, the CPU registers give 31, 32 and 33, and the GTE gives only 31.
    expect_exchanges({
        {"{\"cmd\":\"pgxp_shadow\",\"id\":1,\"space\":\"gpr\",\"index\":31,\"count\":5}",
         "{\"id\":1,\"ok\":true,\"slots\":[" + slot(1, 31, true) + slot(1, 32, false) + slot(1, 33, false) + "]}\n"},
        {"{\"cmd\":\"pgxp_shadow\",\"id\":1,\"space\":\"gte\",\"index\":31,\"count\":5}",
         "{\"id\":1,\"ok\":true,\"slots\":[" + slot(2, 31, true) + "]}\n"},
        // Any other space, gprs among them, is guest memory walked by words.
        {"{\"cmd\":\"pgxp_shadow\",\"id\":1,\"space\":\"gprs\",\"addr\":\"0x1000\",\"count\":2}",
         "{\"id\":1,\"ok\":true,\"slots\":[" + slot(0, 0x1000, true) + slot(0, 0x1004, false) + "]}\n"},
    });
    // Fixes the stored value, since the listings above would also match if both sides showed an
    // empty slot.
    EXPECT_NE(slot(0, 0x1000, true).find("\"value\":\"0x00070006\""), std::string::npos);

    // The results are not looked at; the two loads are made only for the misses they leave behind.
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    pgxp_load_precise_word(0x00002000u, 0x11112222u, &x, &y, &z);  // untracked
    pgxp_load_precise_word(0x00001000u, 0x99999999u, &x, &y, &z);  // the shadow holds another value
    const PGXPWordMiss* misses = nullptr;
    uint32_t capacity = 0;
    ASSERT_EQ(pgxp_word_miss_ring(&misses, &capacity), 2u);
    // The reason is given by the test as text, so the command's wording is checked against the
    // cause set up above and not against the entry.
    auto miss = [&](int i, const char* reason, bool first) {
        const PGXPWordMiss& m = misses[i];
        return strf("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                    "\"live\":%u,\"reason\":\"%s\"}",
                    first ? "" : ",", (unsigned long long)m.sequence, m.address, m.word, m.shadow_value, m.shadow_flags,
                    m.shadow_current, reason);
    };
    // A count keeps the newest entries, so 1 gives the mismatch. Zero is taken as it is here and
    // gives an empty list.
    expect_exchanges({
        {"{\"cmd\":\"pgxp_miss_ring\",\"id\":1}", "{\"id\":1,\"ok\":true,\"total\":2,\"entries\":[" +
                                                      miss(0, "untracked", true) + miss(1, "mismatch", false) + "]}\n"},
        {"{\"cmd\":\"pgxp_miss_ring\",\"id\":1,\"count\":1}",
         "{\"id\":1,\"ok\":true,\"total\":2,\"entries\":[" + miss(1, "mismatch", true) + "]}\n"},
        {"{\"cmd\":\"pgxp_miss_ring\",\"id\":1,\"count\":0}", "{\"id\":1,\"ok\":true,\"total\":2,\"entries\":[]}\n"},
    });
}

// One request asks for the statistics, a reset and a switch together. The reply must show the
// state before the other two take effect, and a second request the state after.
TEST_F(GpuCmds, NclipStatsReportBeforeTheResetAndSwitch) {
    gte_nclip_exact_set_enabled(1);
    // Besides comparing the two signs, these calls leave the statistics with a site to report.
    EXPECT_EQ(gte_nclip_exact_sign(-5, 0x80011110u), gte_nclip_exact_sign(-5, 0x80011110u));
    GteNclipSiteStat sites[256];
    GteNclipFuncStat funcs[256];
    // Copied before the command runs, because its reset clears them and the expected reply could
    // not be built afterwards.
    const int ns = gte_nclip_site_stats(sites, 256), nf = gte_nclip_func_stats(funcs, 256);
    uint64_t h = 0, f = 0, d = 0;
    gte_nclip_precise_stats(&h, &f, &d);
    std::string fs, ss;
    // The function and site rows look alike but differ in their third and fourth columns:
    // disagreements and saturated here, changed and fallbacks for the sites.
    for (int i = 0; i < nf; ++i)
        fs += strf("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", funcs[i].key, funcs[i].evaluations,
                   funcs[i].disagreements, funcs[i].saturated, funcs[i].last_frame);
    for (int i = 0; i < ns; ++i)
        ss += strf("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", sites[i].key, sites[i].evaluations, sites[i].changed,
                   sites[i].fallbacks, sites[i].last_frame);
    ASSERT_GE(ns, 1);
    // The result is itself a format: %%d comes out as %d and is filled by the second strf below.
    // The lists are appended only after that, so their text is never read as a format.
    const std::string head =
        strf("{\"id\":1,\"ok\":true,\"enabled\":%d,\"exact\":%%d,\"hits\":%llu,\"fallbacks\":%llu,"
             "\"disagreements\":%llu,\"funcs\":[",
             gpu_ws_precise_nclip_enabled(), (unsigned long long)h, (unsigned long long)f, (unsigned long long)d);
    // The request switches exact off, yet the reply must still say 1 and carry the old counts.
    EXPECT_EQ(debug_reply_to("{\"cmd\":\"nclip_stats\",\"id\":1,\"reset\":1,\"exact\":0}"),
              strf(head.c_str(), 1) + fs + "],\"sites\":[" + ss + "]}\n");
    EXPECT_EQ(gte_nclip_exact_enabled(), 0);
    EXPECT_EQ(gte_nclip_site_stats(sites, 256), 0);
    const std::string after = debug_reply_to("{\"cmd\":\"nclip_stats\",\"id\":1}");
    EXPECT_NE(after.find("\"exact\":0,"), std::string::npos);
    EXPECT_NE(after.find("\"sites\":[]}"), std::string::npos) << after;
}

}  // namespace
