// The shared value converters: hex strings, output stems, resolution names, aspect ratios, TOML numbers,
// pad-mode names, the clamp-site instruction predicate and the project-root search.
#include <toml.hpp>

#include "config/config_common.h"
#include "config/config_internal.h"
#include "config/game_config.h"
#include "config/pref_parsers.h"
#include "config_test_util.h"

using namespace KelvardinV4;
using cfgtest::thrown;

// Follows strtoul in base 16: leading blanks, one sign and an optional 0x are skipped, and reading
// stops at the first character that is no hex digit, so "80010000zz" keeps its digits. In "0x" and
// "0xg" the number is just the 0 before the x. A minus sign wraps within 32 bits: "-0x10" gives
// 0xFFFFFFF0.
TEST(ParseHex, AcceptsStrtoulForms) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0x80010000", 0x80010000u},
        {"80010000", 0x80010000u},
        {"  80010000  ", 0x80010000u},
        {"80010000zz", 0x80010000u},
        {"0X1f", 0x1Fu},
        {"+10", 0x10u},
        {"ffffffff", 0xFFFFFFFFu},
        {"-1", 0xFFFFFFFFu},
        {"-0x10", 0xFFFFFFF0u},
        {"0xg", 0u},
        {"0x", 0u},
        {"\t\n0x7", 7u},
        {"00000000000000000001", 1u},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex(c.text, "x.y"), c.value) << c.text;
}

// "100000000" is 2^32, one past the largest value, and a minus sign does not bring it back into
// range. Eighteen f digits need 72 bits and overflow even a 64-bit unsigned long.
TEST(ParseHex, RefusesTextWithoutDigitsOrWiderThan32Bits) {
    for (const char* text : {"", "xyz", "-", "  ", "100000000", "-100000000", "ffffffffffffffffff"}) {
        const std::string msg = thrown([&] { parse_hex(text, "game.load_address"); });
        const std::string head =
            std::string("config field 'game.load_address': expected hex string, got '") + text + "' (";
        // rfind with position 0 can match only at the start, so this is a prefix test. The reason
        // in the brackets is left open.
        EXPECT_EQ(msg.rfind(head, 0), 0u) << text << " -> " << msg;
        EXPECT_TRUE(!msg.empty() && msg.back() == ')') << msg;
    }
}

// One ending is removed at most, so "x.exe.bin" keeps ".exe". The dot is part of the ending: "bin"
// stays whole, while ".exe" leaves an empty stem.
TEST(DeriveOutStem, DropsBinAndExeEndingsInAnyCase) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"GAME.EXE", "GAME"},
                 {"x.bin", "x"},
                 {".exe", ""},
                 {"a.BiN", "a"},
                 {"PROG.X", "PROG.X"},
                 {"abc", "abc"},
                 {"ABCD_123.45", "ABCD_123.45"},
                 {"bin", "bin"},
                 {"x.exe.bin", "x.exe"}};
    for (const Case& c : cases) EXPECT_EQ(derive_out_stem(c.in), c.out) << c.in;
}

// Preset names match in any case; other text must be plain digits from 2 to 8640. A typed "1" is
// refused although "native" yields 1, and "display" yields -1. Leading zeros do not mean octal:
// "0720" is 720, not 464. Signs, blanks and trailing letters are refused.
TEST(PsxIrParse, PresetsLineCountsAndRefusals) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"native", true, 1}, {"NATIVE", true, 1},  {"720p", true, 720}, {"1080P", true, 1080}, {"1440p", true, 1440},
        {"4K", true, 2160},  {"5k", true, 2880},   {"8k", true, 4320},  {"Display", true, -1}, {"720", true, 720},
        {"0720", true, 720}, {"8640", true, 8640}, {"2", true, 2},      {"4", true, 4},        {"8641", false, 0},
        {"99999", false, 0}, {"1", false, 0},      {"0", false, 0},     {"", false, 0},        {"-720", false, 0},
        {"720 ", false, 0},  {"12x", false, 0},    {"4k ", false, 0},   {"+720", false, 0},
    };
    for (const Case& c : cases) {
        // A start value that no case expects shows whether a refused text still wrote to the
        // output.
        int32_t out = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 12345) << c.text;
    }
    int32_t out = 7;
    EXPECT_FALSE(psx_ir_parse(nullptr, &out));
    EXPECT_EQ(out, 7);
}

// The result is the factor times 1000, cut after three decimals, with 0 for refusal. The cut comes
// before the upper limit: "4.0009" becomes 4000 and passes, "4.001" becomes 4001 and fails. One x
// in either case may follow the number.
TEST(PsxSsParseMilli, FactorsFromOneToFour) {
    struct Case {
        const char* text;
        int milli;
    } cases[] = {{"2.5x", 2500}, {"2.5xx", 0}, {"0.5", 0}, {"1", 1000},           {"1.", 1000}, {"4.0009", 4000},
                 {"4.001", 0},   {"4", 4000},  {".5", 0},  {"1.5X", 1500},        {"101", 0},   {"3.14159", 3141},
                 {"2 ", 0},      {"", 0},      {"x", 0},   {"1.0000000001", 1000}};
    for (const Case& c : cases) EXPECT_EQ(psx_ss_parse_milli(c.text), c.milli) << c.text;
    EXPECT_EQ(psx_ss_parse_milli(nullptr), 0);
}

// The ratio must lie between 4:3 and 32:9, both included: 5:4 is 1.25 and too narrow, 33:9 is
// about 3.67 and too wide. The ratio alone does not decide, since 100:40 is 2.5 and still refused.
// A blank or plus may lead a number, but no blank may stand before the colon.
TEST(ParseAspectRatio, BoundsAndForms) {
    struct Case {
        const char* text;
        bool ok;
        int32_t w, h;
    } cases[] = {
        {"4:3", true, 4, 3},    {"16:9", true, 16, 9},          {"21:9", true, 21, 9},   {"32:9", true, 32, 9},
        {" 16:9", true, 16, 9}, {"+16:+9", true, 16, 9},        {"1:1", false, 0, 0},    {"5:4", false, 0, 0},
        {"33:9", false, 0, 0},  {"16:9:1", false, 0, 0},        {":9", false, 0, 0},     {"16:", false, 0, 0},
        {"16", false, 0, 0},    {"a:b", false, 0, 0},           {"100:40", false, 0, 0}, {"0:1", false, 0, 0},
        {"16 :9", false, 0, 0}, {"99999999999:9", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Both outputs must keep -7 on refusal, so a half-parsed ratio such as "16:" may not store
        // its width.
        int32_t w = -7, h = -7;
        EXPECT_EQ(parse_aspect_ratio(c.text, &w, &h), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.w : -7) << c.text;
        EXPECT_EQ(h, c.ok ? c.h : -7) << c.text;
    }
}

// An integer is widened to double. A string ends in toml11's own type error, of which only the
// start is matched, and a missing key raises std::out_of_range.
TEST(TomlNumber, IntegersAndFloatsOnly) {
    std::istringstream in("i = 3\nf = 2.5\ns = 'x'\n");
    const toml::value t = toml::parse(in, "n.toml");
    EXPECT_EQ(toml_number(t, "i"), 3.0);
    EXPECT_EQ(toml_number(t, "f"), 2.5);
    EXPECT_NE(thrown([&] { toml_number(t, "s"); }).find("toml::value::as_floating(): "), std::string::npos);
    EXPECT_THROW(toml_number(t, "missing"), std::out_of_range);
}

// The 9 passed in is the fallback and no real mode, so getting it back proves the text was not
// recognised. The two parsers differ only on "hybrid": the settings one maps it to analog (1), the
// game one throws.
TEST(PadModeNames, GameAndSettingsSpellings) {
    struct Case {
        const char* text;
        int game;  // -1: throws
        int settings;
    } cases[] = {{"digital", 2, 2}, {"DIGITAL", 2, 2}, {"analog", 1, 1}, {"Analog", 1, 1},   {"hybrid", -1, 1},
                 {"Hybrid", -1, 1}, {"x", 9, 9},       {"", 9, 9},       {"dualshock", 9, 9}};
    for (const Case& c : cases) {
        if (c.game < 0) {
            EXPECT_EQ(thrown([&] { pad_mode_from_string(c.text, 9); }),
                      "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                      "game.toml value. Use \"analog\" or \"digital\" here.");
        } else {
            EXPECT_EQ(pad_mode_from_string(c.text, 9), c.game) << c.text;
        }
        EXPECT_EQ(pad_mode_from_settings_string(c.text, 9), c.settings) << c.text;
    }
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    // Values other than 2 are written as "analog", even 0 and 3, so turning a mode into text and
    // back need not return the same number.
    for (int m : {0, 1, 3}) EXPECT_STREQ(pad_mode_to_string(m), "analog");
}

namespace {
// Packs a MIPS I-type word: itype(0x09, 5, 6, 1) is 0x24A60001, addiu $6,$5,1. The mask keeps a
// wide immediate out of the rt field.
uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// The opcode bits stay 0, which makes funct select the operation. Fields are not masked, so a
// register above 31 would spill into its neighbour.
uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (shamt << 6) | funct;
}
}  // namespace

// True needs both an ALU form and the register as a source. addiu only writes rt, so that does not
// count; sll and sra read rt alone, while sllv and srav also read rs. Loads, branches, jr and mult
// are refused even though they read registers. Register 0 is refused although addu names it.
TEST(DrawDistanceClampReads, SourceOperandsOfAluForms) {
    struct Case {
        const char* what;
        uint32_t word;
        uint32_t reg;
        bool reads;
    } cases[] = {
        {"addiu rs", itype(0x09, 5, 6, 1), 5, true},   {"addiu rt only", itype(0x09, 5, 6, 1), 6, false},
        {"addi rs", itype(0x08, 7, 2, 1), 7, true},    {"xori rs", itype(0x0E, 7, 2, 1), 7, true},
        {"lui", itype(0x0F, 0, 5, 1), 5, false},       {"lw base", itype(0x23, 5, 6, 0), 5, false},
        {"sll rt", rtype(0, 5, 2, 3, 0x00), 5, true},  {"sll rs field", rtype(5, 6, 2, 3, 0x00), 5, false},
        {"sra rt", rtype(0, 9, 2, 3, 0x03), 9, true},  {"sllv rs", rtype(5, 6, 2, 0, 0x04), 5, true},
        {"srav rt", rtype(5, 6, 2, 0, 0x07), 6, true}, {"addu rt", rtype(1, 8, 2, 0, 0x21), 8, true},
        {"nor rs", rtype(8, 1, 2, 0, 0x27), 8, true},  {"sltu rs", rtype(4, 1, 2, 0, 0x2B), 4, true},
        {"slt rt", rtype(4, 1, 2, 0, 0x2A), 1, true},  {"mult", rtype(5, 6, 0, 0, 0x18), 5, false},
        {"jr", rtype(31, 0, 0, 0, 0x08), 31, false},   {"mfhi", rtype(0, 0, 5, 0, 0x10), 5, false},
        {"beq", itype(0x04, 5, 6, 1), 5, false},       {"reg 0", rtype(0, 0, 2, 0, 0x21), 0, false},
        {"reg 32", itype(0x09, 0, 6, 1), 32, false},
    };
    for (const Case& c : cases) EXPECT_EQ(draw_distance_clamp_reads(c.word, c.reg), c.reads) << c.what;
}

TEST(FindProjectRoot, LicenceMarkerThenUpwardWalkOfEightFolders) {
    cfgtest::ScratchDir dir;
    const auto& root = dir.path();
    // The licence folder wins even when an ancestor holds ".git".
    dir.write("a/.git/HEAD", "x");
    dir.write("a/b/licenses/kelvardin-LICENSE", "x");
    EXPECT_EQ(find_project_root(root / "a/b/game.toml"), root / "a/b");
    // The first folder holding a marker, walking upward.
    dir.write("m/CMakeLists.txt", "x");
    EXPECT_EQ(find_project_root(root / "m/1/2/game.toml"), root / "m");
    // A marker in the folder itself and 7 ancestors is found; one in the 8th ancestor is not.
    dir.write("n/.gitignore", "x");
    EXPECT_EQ(find_project_root(root / "n/1/2/3/4/5/6/7/game.toml"), root / "n");
    // From folder 8 the search looks at 8 down to 1 and stops short of n. With no marker found,
    // the result is the folder of game.toml itself.
    EXPECT_EQ(find_project_root(root / "n/1/2/3/4/5/6/7/8/game.toml"), root / "n/1/2/3/4/5/6/7/8");
}
