// Sites found without a list: screen-edge culls recognised by their immediates, backdrop element x and the
// backdrop streaming bounds, and the ring of backdrop events the debug server prints.
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "widescreen/widescreen_internal.h"
#include "mods/mod_runtime.h"
#include "gpu_test_util.h"
#include "widescreen_test_util.h"
#include "tests/support/guest_boot.h"

using namespace gputest;

// Global frame counter; its value when an event is noted becomes that ring entry's "f" field, so
// tests set it directly.
extern "C" uint64_t s_frame_count;

namespace {

// MIPS I-type word: opcode in the top six bits, then rs, rt and a 16-bit immediate. The mask keeps
// a negative or oversized immediate from spilling into the register fields.
uint32_t slti(uint32_t rt, uint32_t rs, uint32_t imm) { return 10u << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t sltiu(uint32_t rt, uint32_t rs, uint32_t imm) { return 11u << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
// Opcode 1 is shared by several branches and the rt field picks which one; rt 0 is bltz, rt 1 is
// bgez. The offset of 4 is arbitrary for these tests.
uint32_t bltz(uint32_t rs) { return 1u << 26 | rs << 21 | 4; }
// Takes operands in assembly order, destination first, though rd sits below rs and rt in the
// encoded word.
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x23; }
constexpr uint32_t kNop = 0;

// The widescreen settings, site lists and event ring are globals, so they are reset both before
// and after each test; otherwise one test's mode or sequence number would show up in the next.
class WidescreenAuto : public GpuTest {
protected:
    void SetUp() override {
        zp_test_boot_memory();
        GpuTest::SetUp();
        gpu_ws_reset_for_test();
        wstest::display_320();
        s_frame_count = 0;
    }
    void TearDown() override { gpu_ws_reset_for_test(); }
    // 16:9 native-wide on a game frame: configured offset 53, X margin 53.
    static void native_wide() {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    }
    // The same 16:9 setup as native_wide() except for the last argument: mode 1 squashes X about
    // the centre instead of widening the frame.
    static void projection() {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
    }
    // The string is cut by the returned length rather than at the terminator, and the buffer
    // starts as 0x7F bytes, so a length that is too large shows up in the comparison.
    static std::string ring(int size = 1 << 16) {
        std::vector<char> buf(size_t(size), '\x7f');
        const int n = psx_ws_backdrop_ring_json(buf.data(), size);
        return std::string(buf.data(), size_t(n));
    }
};

TEST_F(WidescreenAuto, ScreenCullNeedsAWidthAndAHeightCompare) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int cull;
    };
    // A match needs one compare against a width (320 or 321 here) and one against a height (224 or
    // 241), in either order and with slti or sltiu. Near values such as 319 and 240 count for
    // neither.
    const Case cases[] = {
        {"slti 320 and sltiu 224", {kNop, slti(2, 4, 320), kNop, sltiu(3, 5, 224)}, 1},
        {"sltiu 241 then slti 321", {sltiu(3, 5, 241), slti(2, 4, 321)}, 1},
        {"widths only", {slti(2, 4, 320), sltiu(3, 5, 321)}, 0},
        {"heights only", {slti(2, 4, 224), sltiu(3, 5, 241)}, 0},
        {"224 as an addiu is no compare", {slti(2, 4, 320), 9u << 26 | 224}, 0},
        {"other immediates", {slti(2, 4, 319), sltiu(3, 5, 240)}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_func_has_screen_cull(c.words.data(), int(c.words.size())), c.cull) << c.what;
    // The immediates are configurable; an empty list keeps the previous ones.
    const uint32_t w[] = {256}, h[] = {240};
    // Widths become {256} while the null height list leaves 224 in force, so the custom pair
    // matches and 320 stops being a width.
    gpu_ws_set_cull_imms(w, 1, nullptr, 0);
    const uint32_t custom[] = {slti(2, 4, 256), slti(3, 5, 224)};
    EXPECT_EQ(psx_ws_func_has_screen_cull(custom, 2), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
    // Now only the heights change, to {240}: the 224 compare no longer counts, while 256 stays a
    // width.
    gpu_ws_set_cull_imms(nullptr, 0, h, 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(custom, 2), 0);
    EXPECT_EQ(psx_ws_is_cull_w_imm(256), 1);
}

TEST_F(WidescreenAuto, BltzMatchesOnlyBesideAWidthCompare) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int index, match;
    };
    // Two shapes match. Either the delay slot itself holds a width compare, or the word before the
    // branch is an addu into the tested register, followed closely by a subu of the same two
    // operands in the same order and a width compare of its result. Index 0 has no preceding word,
    // so only the first shape can apply there.
    const Case cases[] = {
        {"sltiu 320 in the delay slot", {bltz(4), sltiu(2, 5, 320)}, 0, 1},
        {"index 0 without such a slot", {bltz(4), kNop, sltiu(2, 5, 320)}, 0, 0},
        {"addu, subu, compare right after", {addu(4, 5, 6), bltz(4), kNop, subu(7, 5, 6), slti(2, 7, 320)}, 1, 1},
        {"addu, subu, compare two later", {addu(4, 5, 6), bltz(4), subu(7, 5, 6), kNop, slti(2, 7, 321)}, 1, 1},
        {"subu of other registers", {addu(4, 5, 6), bltz(4), subu(7, 6, 5), slti(2, 7, 320)}, 1, 0},
        {"addu writes another register", {addu(8, 5, 6), bltz(4), subu(7, 5, 6), slti(2, 7, 320)}, 1, 0},
        {"subu too far", {addu(4, 5, 6), bltz(4), kNop, kNop, kNop, kNop, subu(7, 5, 6), slti(2, 7, 320)}, 1, 0},
        {"compare after the window end", {addu(4, 5, 6), bltz(4), subu(7, 5, 6)}, 1, 0},
        {"bgez is no bltz", {1u << 26 | 4u << 21 | 1u << 16, sltiu(2, 5, 320)}, 0, 0},
        {"index out of range", {bltz(4), sltiu(2, 5, 320)}, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), int(c.words.size()), c.index), c.match) << c.what;
}

// The live flag is the OR of three sources: the auto-cull switch, a nonzero backdrop switch and a
// non-empty site list. Each is turned on alone here, and the flag must drop once all are off.
TEST_F(WidescreenAuto, SwitchesAndBackdropSitesMakeTheInterpreterAsk) {
    EXPECT_EQ(g_psx_ws_interp_sites_live, 0);
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(psx_ws_auto_cull_on(), 1);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 1);
    gpu_ws_set_auto_hooks(0, 5);
    EXPECT_EQ(psx_ws_auto_cull_on(), 0);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 1);
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 0);
    std::vector<uint32_t> sites;
    // Twenty consecutive instruction addresses, four more than the list holds; the excess is
    // dropped, not treated as an error.
    for (uint32_t i = 0; i < 20; ++i) sites.push_back(0x80040000u + 4 * i);
    psx_ws_set_backdrop_sites(sites.data(), 20);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 1);
    // 0xA0040000 is the uncached mirror of 0x80040000, so the lookup must ignore the segment bits.
    EXPECT_EQ(psx_ws_is_backdrop_site(0xA0040000u), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x8004003Cu), 1);  // the 16th
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80040040u), 0);  // past 16
    // A zero count empties the list even though the pointer is valid.
    psx_ws_set_backdrop_sites(sites.data(), 0);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80040000u), 0);
    EXPECT_EQ(g_psx_ws_interp_sites_live, 0);
}

TEST_F(WidescreenAuto, BackdropXAboutTheViewCentre) {
    struct Case {
        int x, native_wide, projection, off;
    };
    // Native-wide: 160 + (d * 426 +/- 160) / 320. Projection 16:9 squashes by 3/4: 160 + (d * 3 +/- 2) / 4.
    const Case cases[] = {
        {0, -53, 40, 0},       {320, 373, 280, 320}, {160, 160, 160, 160},
        {161, 161, 161, 161},  {100, 80, 115, 100},  {0x10000 + 20, -26, 55, 20},  // only the low halfword counts
        {0xFFFF, -54, 39, -1},
    };
    for (const Case& c : cases) {
        native_wide();
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.native_wide) << c.x;
        projection();
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.projection) << c.x;
        // With a 4:3 target nothing is scaled, but the value is still reduced to a signed
        // halfword: 0xFFFF comes back as -1.
        gpu_ws_configure(4, 3, 0, 0, 2);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.off) << c.x;
    }
}

TEST_F(WidescreenAuto, BackdropBoundsMoveOutByThePreload) {
    struct Case {
        const char* what;
        int adaptive, value, upper, step, result;
    };
    // The margin is counted in steps using the step's magnitude, so -16 and 16 both give 3. Upper
    // bounds add it and lower bounds subtract it: 2 - 3 would be -1, hence the clamp to 0.
    const Case cases[] = {
        {"adaptive upper: ceil(53 * 16 / 320) = 3", 1, 300, 1, -16, 303},
        {"adaptive lower clamps at 0", 1, 2, 0, -16, 0},
        {"adaptive upper clamps at 0x7FFF", 1, 0x7FFE, 1, 16, 0x7FFF},
        {"adaptive without a step", 1, 300, 1, 0, 300},
        {"fixed preload 0", 0, 300, 1, -16, 300},
    };
    native_wide();
    gpu_ws_set_auto_hooks(0, 1);
    ASSERT_EQ(psx_ws_backdrop_preload(), 1);
    for (const Case& c : cases) {
        // The setter returns the setting now in force, -2 for adaptive. The last case leaves it at
        // 0, which the call after the loop relies on to get 300 back.
        EXPECT_EQ(gpu_ws_set_adaptive_backdrop_preload(c.adaptive), c.adaptive ? -2 : 0);
        EXPECT_EQ(int(psx_ws_backdrop_value(c.value, c.upper, c.step)), c.result) << c.what;
    }
    // Every call above recorded itself; one the interpreter records does not, and clears the flag.
    EXPECT_NE(ring().find("\"seq\":5,"), std::string::npos);
    g_ws_bd_from_interp = 1;
    EXPECT_EQ(int(psx_ws_backdrop_value(300, 1, -16)), 300);
    EXPECT_EQ(g_ws_bd_from_interp, 0u);
    EXPECT_NE(ring().find("\"seq\":5,"), std::string::npos);
    // Off in projection mode, with the switch off, or on a native 4:3 frame: unchanged and unrecorded.
    gpu_ws_set_adaptive_backdrop_preload(1);
    // Adaptive is on again, so an active hook would return 303; 300 shows that the mode alone
    // disables it.
    projection();
    EXPECT_EQ(psx_ws_backdrop_preload(), 0);
    EXPECT_EQ(int(psx_ws_backdrop_value(300, 1, -16)), 300);
    native_wide();
    gpu_ws_set_auto_hooks(0, 0);
    // An active lower bound would be clamped to 0, so getting -5 back shows the value bypasses the
    // clamp as well.
    EXPECT_EQ(int(psx_ws_backdrop_value(-5, 0, -16)), -5);
    EXPECT_NE(ring().find("\"seq\":5,"), std::string::npos);
}

TEST_F(WidescreenAuto, ModsOwnTheAdaptivePreloadUntilTheNextPlanInstall) {
    native_wide();
    gpu_ws_set_auto_hooks(0, 1);
    EXPECT_EQ(psx_mod_set_adaptive_backdrop_preload(1), -2);
    EXPECT_EQ(int(psx_ws_backdrop_value(300, 1, -16)), 303);
    static const PSXDrawDistanceClampSite site{0x80012000u, 0x00851021u, 4, 100};
    psx_draw_distance_set_clamp_sites(&site, 1);
    psx_mod_set_draw_distance_clamp(1);
    ASSERT_EQ(g_psx_draw_distance_clamp_live, 1);
    // The reset drops the adaptive preload and the clamp switch together, but leaves the
    // registered clamp sites alone.
    mod_runtime_reset_widescreen_settings();
    EXPECT_EQ(int(psx_ws_backdrop_value(300, 1, -16)), 300);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0) << "the switch is off: the site is still there";
    EXPECT_EQ(psx_mod_set_adaptive_backdrop_preload(0), 0);
    // The reset kept the site registered, so it is removed here before other tests run.
    psx_draw_distance_set_clamp_sites(nullptr, 0);
}

TEST_F(WidescreenAuto, BackdropRingFragment) {
    EXPECT_EQ(ring(), "\"seq\":0,\"n\":0,\"ents\":[]");
    s_frame_count = 7;
    // The fifth argument, 0x18000, is stored as a signed halfword: its low half 0x8000 prints as
    // -32768.
    psx_ws_backdrop_ring_note(0x80012340u, 2, 16, -3, 0x18000, 4, -20, 9, 0x80100000u, 0x80200000u);
    EXPECT_EQ(ring(),
              "\"seq\":1,\"n\":1,\"ents\":[{\"f\":7,\"pc\":\"80012340\",\"k\":2,\"wc\":16,\"o\":-3,\"fin\":-32768,"
              "\"ext\":4,\"cam\":-20,\"cnt\":9,\"base\":\"80100000\",\"dl\":\"80200000\"}]");
    // 600 entries: the 512 latest, oldest first, the 89th recorded leading.
    for (int i = 2; i <= 600; ++i) psx_ws_backdrop_ring_note(uint32_t(i), 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const std::string all = ring(1 << 20);
    // The first note was number 1 and the loop starts at 2, so each pc equals its sequence number.
    // 600 - 512 = 88 entries were overwritten, leaving 89 (0x59) in front. rfind with position 0
    // is a starts-with test.
    EXPECT_EQ(all.rfind("\"seq\":600,\"n\":512,\"ents\":[{\"f\":7,\"pc\":\"00000059\",", 0), 0u) << all.substr(0, 80);
    EXPECT_EQ(all.substr(all.size() - 2), "}]");
    // A small buffer: whole entries only while 200 bytes are left, the array still closed, nothing past size.
    for (int size : {600, 250, 40, 20, 1}) {
        // Sixteen guard bytes after the stated size reveal any write past it.
        std::vector<char> buf(size_t(size) + 16, '#');
        const int n = psx_ws_backdrop_ring_json(buf.data(), size);
        ASSERT_LT(n, size) << size;
        EXPECT_EQ(buf[size_t(n)], '\0');
        for (size_t i = size_t(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << size;
        const std::string text(buf.data(), size_t(n));
        if (size >= 250) {
            EXPECT_EQ(text.back(), ']') << size;
        }
        // The 26-byte header leaves too little room for an entry, so the array closes empty while
        // "n" still reports the 512 held.
        if (size == 40) {
            EXPECT_EQ(text, "\"seq\":600,\"n\":512,\"ents\":[]");
        }
        // Here even the header is cut, at 19 characters plus the terminator.
        if (size == 20) {
            EXPECT_EQ(text, "\"seq\":600,\"n\":512,\"");
        }
    }
}

TEST_F(WidescreenAuto, DebugServerRepliesWithTheRing) {
    EXPECT_EQ(debug_cmd_ws_backdrop_ring(7), "{\"id\":7,\"ok\":true,\"seq\":0,\"n\":0,\"ents\":[]}");
    // A full ring: all 512 entries fit the command's buffer, the array and the object closed.
    for (int i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(0x80012340u, 2, 16, -3, 5, 4, -20, 9, 0x80100000u, 0);
    const std::string r = debug_cmd_ws_backdrop_ring(-1);
    EXPECT_EQ(r.rfind("{\"id\":-1,\"ok\":true,\"seq\":600,\"n\":512,\"ents\":[{\"f\":", 0), 0u);
    // "n" gives the number held, not the number printed, so the entries are counted in the text
    // itself.
    size_t entries = 0;
    for (size_t at = r.find("{\"f\":"); at != std::string::npos; at = r.find("{\"f\":", at + 1)) ++entries;
    EXPECT_EQ(entries, 512u);
    EXPECT_EQ(r.substr(r.size() - 3), "}]}");
}

}  // namespace
