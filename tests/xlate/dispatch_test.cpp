// Translation at dispatch: string arguments redirected to full-width Shift-JIS copies below the stack, which
// arguments qualify, the game's line codes, where a copy may go, the RAM records patched every 512th call, and
// the capture of untranslated Japanese strings.
#include "tests/xlate/xlate_fixture.h"

namespace {

using namespace xlate_test;

constexpr uint32_t kSrc = 0x80040000u;
const Bytes kAiu = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
const std::string kAiuHex = "82A082A282A4";

std::string entry(const std::string& src_hex, const std::string& en, const std::string& extra = "") {
    return "[[entry]]\nsrc_hex = \"" + src_hex + "\"\nen = \"" + en + "\"\n" + extra;
}

using XlateDispatch = XlateTest;

// The copy goes 2,304 bytes below sp (aligned down to 8) and the argument points at it; the game's bytes stay.
// "Hi!" becomes 0x82 0x67 0x82 0x89 0x81 0x49. The copy itself (anywhere in its 516 bytes) is not looked at
// again, and each redirection counts as a hit.
TEST_F(XlateDispatch, RedirectsToACopyBelowTheStack) {
    ProjectRoot root;
    root.write("t.toml", entry(kAiuHex, "Hi!"));
    load(root, "en");
    put(kSrc, concat(kAiu, {0}));
    const long long hits = report_number(report("stats"), "hits");
    EXPECT_EQ(dispatch(kSrc).a[0], kScratch);
    EXPECT_EQ(kScratch, 0x801FE708u);
    EXPECT_EQ(get(kScratch, 7), (Bytes{0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x00}));
    EXPECT_EQ(get(kSrc, 7), concat(kAiu, {0}));
    EXPECT_EQ(report_number(report("stats"), "hits"), hits + 1);

    put(kScratch + 100, concat(kAiu, {0}));
    put(kScratch + 516, concat(kAiu, {0}));
    const Args again = dispatch(kScratch, kScratch + 100, kScratch + 516);
    EXPECT_EQ(again.a[0], kScratch);
    EXPECT_EQ(again.a[1], kScratch + 100);
    EXPECT_EQ(again.a[2], kScratch) << "past the copy's 516 bytes a string is looked at again";
}

// Every ASCII character, and what folds onto ASCII, against python3's codec for the character the game's font
// shows: the full-width forms, the typographic quotes and minus, the ideographic space for the rest.
TEST_F(XlateDispatch, FullWidthMapAgreesWithTheShiftJisCodec) {
    std::string text;
    std::vector<uint32_t> shown;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) {
        if (c == '"' || c == '\\') text += '\\';
        text += char(c);
        switch (c) {
        case '"': shown.push_back(0x201D); break;
        case '\'': shown.push_back(0x2019); break;
        case '-': shown.push_back(0x2212); break;
        case ' ':
        case '#':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
        case '~': shown.push_back(0x3000); break;
        default: shown.push_back(c + 0xFEE0);
        }
    }
    // Full-width forms fold to ASCII, the ideographic space to a space, everything else past ASCII (two- and
    // three-byte forms, a four-byte form, a control character) to one space.
    text += "\xEF\xBC\xA1\xEF\xBD\x9A\xEF\xBC\x81\xEF\xBD\x9E\xE3\x80\x80\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\\tZ";
    for (uint32_t cp : {0xFF21u, 0xFF5Au, 0xFF01u, 0x3000u, 0x3000u, 0x3000u, 0x3000u, 0x3000u, 0x3000u, 0xFF3Au})
        shown.push_back(cp);
    const Bytes want = python_shift_jis(shown);
    ASSERT_EQ(want.size(), 2 * shown.size());

    ProjectRoot root;
    root.write("t.toml", entry(kAiuHex, text));
    load(root, "en");
    put(kSrc, concat(kAiu, {0}));
    ASSERT_EQ(dispatch(kSrc).a[0], kScratch);
    EXPECT_EQ(hex(get(kScratch, want.size() + 1)), hex(concat(want, {0})));
}

// Which strings are looked at: at least three characters or two Shift-JIS pairs, starting with a printable or
// lead byte, inside the RAM window, with a terminator within 512 bytes. All four argument registers count.
TEST_F(XlateDispatch, WhichArgumentsQualify) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool redirected;
    } cases[] = {
        {"two ASCII letters", {'a', 'b', 0}, false},
        {"three ASCII letters", {'a', 'b', 'c', 0}, true},
        {"two pairs", {0x82, 0xA0, 0x82, 0xA2, 0}, true},
        {"one pair and a letter", {0x82, 0xA0, 'a', 0}, false},
        {"a line feed does not count", {'a', 'b', 0x0A, 0}, false},
        {"half-width kana count", {0xB1, 0xB2, 0xB3, 0}, true},
        {"starts with a control byte", {0x0A, 'a', 'b', 'c', 0}, false},
        {"ended by ffff", {'a', 'b', 'c', 0xFF, 0xFF}, true},
    };
    ProjectRoot root;
    std::string tables;
    for (const Case& c : cases) {
        Bytes src(c.bytes.begin(), c.bytes.end() - (c.bytes.back() == 0xFF ? 2 : 1));
        tables += entry(hex(src), "X");
    }
    root.write("t.toml", tables);
    load(root, "en");
    for (const Case& c : cases) {
        put(kSrc, c.bytes);
        EXPECT_EQ(dispatch(0, 0, kSrc).a[2] == kScratch, c.redirected) << c.what;
    }

    // 511 bytes before the terminator is the longest string looked at.
    Bytes longest(511, 'a');
    root.write("t.toml", entry(hex(longest), "L") + entry(hex(Bytes(512, 'a')), "M"));
    load(root, "en");
    put(kSrc, concat(longest, {0}));
    EXPECT_EQ(dispatch(0, 0, 0, kSrc).a[3], kScratch);
    put(kSrc, concat(Bytes(512, 'a'), {0}));
    EXPECT_EQ(dispatch(0, 0, 0, kSrc).a[3], kSrc);

    // The same bytes through a mirror and another segment are the same string; outside the window nothing.
    root.write("t.toml", entry(kAiuHex, "M"));
    load(root, "en");
    put(kSrc, concat(kAiu, {0}));
    EXPECT_EQ(dispatch(0x00240000u).a[0], kScratch);
    EXPECT_EQ(dispatch(0xA0040000u).a[0], kScratch);
    EXPECT_EQ(dispatch(0x1F800000u).a[0], 0x1F800000u);

    // A string running off the end of RAM goes on in its mirror; one running off the window ends there.
    root.write("t.toml", entry("616263", "W"));
    load(root, "en");
    put(0x801FFFFDu, {'a', 'b', 'c'});
    put(0x80000000u, {0});
    EXPECT_EQ(dispatch(0x801FFFFDu).a[0], kScratch);
    put(0x80000000u, {'d', 0});
    EXPECT_EQ(dispatch(0x801FFFFDu).a[0], 0x801FFFFDu) << "abcd has no entry";
    EXPECT_EQ(dispatch(0x807FFFFDu).a[0], kScratch);
}

// Line controls become the game's codes: a line feed 0xFE 0xFF in text ended by 0xFF 0xFF and dropped in text
// ended by a nul; a carriage return 0x10 0xFC, a form feed 0x30 0xFC.
TEST_F(XlateDispatch, LineControlsBecomeTheGamesCodes) {
    ProjectRoot root;
    root.write("t.toml", entry(kAiuHex, "A\\nB\\rC\\f"));
    load(root, "en");
    const Bytes a = {0x82, 0x60}, b = {0x82, 0x61}, c = {0x82, 0x62}, cr = {0x10, 0xFC}, ff = {0x30, 0xFC};
    put(kSrc, concat(kAiu, {0xFF, 0xFF}));
    ASSERT_EQ(dispatch(kSrc).a[0], kScratch);
    EXPECT_EQ(hex(get(kScratch, 14)),
              hex(concat(concat(concat(concat(concat(concat(a, {0xFE, 0xFF}), b), cr), c), ff), {0xFF, 0xFF})));
    put(kSrc, concat(kAiu, {0}));
    ASSERT_EQ(dispatch(kSrc).a[0], kScratch);
    EXPECT_EQ(hex(get(kScratch, 11)), hex(concat(concat(concat(concat(concat(a, b), cr), c), ff), {0})));
}

// A nul-ended string holding control bytes (other than a line feed and 0x10) is taken for binary data and left
// alone; ended by 0xFF 0xFF it is text.
TEST_F(XlateDispatch, ControlBytesKeepNulEndedStringsUntranslated) {
    struct Case {
        Bytes src;
        uint8_t end;
        bool redirected;
    } cases[] = {
        {{'a', 'b', 0x01, 'c'}, 0x00, false},
        {{'a', 'b', 0x1F, 'c'}, 0x00, false},
        {{'a', 'b', 0x0A, 'c'}, 0x00, true},
        {{'a', 'b', 0x10, 'c'}, 0x00, true},
        {{'a', 'b', 0x01, 'c'}, 0xFF, true},
        {{0x82, 0x0A, 'a', 'b', 'c'}, 0x00, true},  // not a pair: the line feed stands alone
    };
    for (const Case& c : cases) {
        ProjectRoot root;
        root.write("t.toml", entry(hex(c.src), "X"));
        load(root, "en");
        put(kSrc, concat(c.src, {c.end, c.end}));
        EXPECT_EQ(dispatch(kSrc).a[0] == kScratch, c.redirected) << hex(c.src) << " ended by " << int(c.end);
    }
}

// A copy is written only where it and its terminator lie wholly in RAM above the kernel's area, from a stack in
// kernel segments at 0x80001000 or above, and only up to 512 bytes.
TEST_F(XlateDispatch, WhereACopyMayGo) {
    ProjectRoot root;
    root.write("t.toml", entry(kAiuHex, "Hi") + entry("83428343", std::string(256, 'x')) +
                             entry("83448345", std::string(257, 'x')));
    load(root, "en");
    put(kSrc, concat(kAiu, {0}));
    struct Case {
        uint32_t sp;
        bool redirected;
    } cases[] = {
        {0x801FFF00u, true},  {0x80010900u, true},  {0x800108FFu, false}, {0x80001000u, false},
        {0x80000FF8u, false}, {0x001FFF00u, false}, {0xA01FFF00u, true},  {0x80800904u, false},
    };
    for (const Case& c : cases) {
        const uint32_t a0 = dispatch(kSrc, 0, 0, 0, c.sp).a[0];
        EXPECT_EQ(a0, c.redirected ? (c.sp & ~7u) - 2304 : kSrc) << std::hex << c.sp;
    }
    put(kSrc, {0x83, 0x42, 0x83, 0x43, 0});
    EXPECT_EQ(dispatch(kSrc).a[0], kScratch) << "512 bytes";
    put(kSrc, {0x83, 0x44, 0x83, 0x45, 0});
    EXPECT_EQ(dispatch(kSrc).a[0], kSrc) << "514 bytes";
}

// Glyph labels: once RAM holds the source bytes, the label is rewritten low byte first, cut at its width (its
// lowest bit cleared) and padded with full-width spaces; a label whose RAM differs stays pending.
TEST_F(XlateDispatch, GlyphLabelsArePatchedWhenTheirBytesAppear) {
    ProjectRoot root;
    root.write("t.toml", "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"834283438344\"\nwidth = 7\nen = \"Hi\"\n"
                         "[[glyph_label]]\naddr = 0x80050010\nsrc_hex = \"8342\"\nwidth = 7\nen = \"Long!\"\n"
                         "[[glyph_label]]\naddr = 0x80050020\nsrc_hex = \"8342\"\nen = \"Waiting\"\n");
    load(root, "en");
    put(0x80050000u, {0x83, 0x42, 0x83, 0x43, 0x83, 0x44, 0xAB});
    put(0x80050010u, {0x83, 0x42, 0x11, 0x11, 0x11, 0x11, 0x11, 0xAB});
    run_passes();
    EXPECT_EQ(hex(get(0x80050000u, 7)), "678289824081AB");
    EXPECT_EQ(hex(get(0x80050010u, 8)), "6B828F828E8211AB") << "three characters fit in 7 bytes";
    const std::string stats = report("stats");
    EXPECT_EQ(report_number(stats, "glyph_patched"), 2) << stats;
    EXPECT_EQ(report_number(stats, "glyph_pending"), 1) << stats;

    put(0x80050020u, {0x83, 0x42});
    run_passes();
    EXPECT_EQ(hex(get(0x80050020u, 2)), "7682") << "two bytes hold one character";
    EXPECT_EQ(report_number(report("stats"), "glyph_pending"), 0);
}

// A label whose span does not lie wholly inside guest RAM is skipped at load with one line, however its end
// would wrap in 32 bits; guest RAM stays as it was. A label that ends exactly at the top of RAM is kept.
TEST_F(XlateDispatch, GlyphLabelsPastTheEndOfRamAreSkipped) {
    const struct {
        uint32_t addr, width;
        bool kept;
    } cases[] = {
        {0x80050000u, 0x80000000u, false}, {0x80050000u, 0x200000u, false}, {0x801FFFFEu, 3, false},
        {0x00050000u, 0xFFFFFFFFu, false}, {0x801FFFFEu, 2, true},          {0xA0050000u, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        zp_test_boot_memory();
        ProjectRoot root;
        char record[160];
        std::snprintf(record, sizeof record,
                      "[[glyph_label]]\naddr = 0x%08X\nsrc_hex = \"8342\"\nwidth = %u\nen = \"Hi\"\n", c.addr, c.width);
        root.write("t.toml", record);
        const std::string err = load(root, "en");
        char line[200];
        std::snprintf(line, sizeof line,
                      "[xlate] skipped glyph label at 0x%08X in %s: its %u bytes run past guest RAM\n", c.addr,
                      root.table("t.toml").c_str(), c.width);
        EXPECT_EQ(err.find(line) != std::string::npos, !c.kept) << err;
        EXPECT_EQ(report_number(report("stats"), "glyph_labels"), c.kept ? 1 : 0);
        put(c.addr, {0x83, 0x42});
        const Bytes before(ram(), ram() + 0x200000);
        run_passes();
        const Bytes after(ram(), ram() + 0x200000);
        if (!c.kept)
            EXPECT_TRUE(before == after) << "guest RAM changed";
        else
            EXPECT_EQ(hex(get(c.addr, 2)), "6782");
    }
}

// In-place messages: rewritten once their bytes appear, cut one character at a time from the end, padded with
// full-width spaces up to the source length, then terminated as their kind says.
TEST_F(XlateDispatch, MessagesAreRewrittenInPlace) {
    struct Case {
        const char* text;
        const char* term;
        std::string want;  // the bytes from the message's address, as hex
    } cases[] = {
        {"Hi", "nul",
         "6782898240814081"
         "00"
         "EE"},
        {"Hello!", "nul",
         "678285828C828C82"
         "00"
         "EE"},
        {"A\\nB", "ffff",
         "6082FEFF61824081"
         "FFFF"},
        {"A\\rB\\f", "nul",
         "608210FC618230FC"
         "00"
         "EE"},
        {"Hi", "none",
         "67828982"
         "83448345"
         "EE"},
    };
    for (const Case& c : cases) {
        ProjectRoot root;
        root.write("t.toml", entry("8342834383448345", c.text,
                                   "ram_addr = 0x80060000\nterm = \"" + std::string(c.term) + "\"\n"));
        load(root, "en");
        put(0x80060000u, {0x83, 0x42, 0x83, 0x43, 0x83, 0x44, 0x83, 0x45, 0xEE, 0xEE});
        run_passes();
        const size_t n = c.want.size() / 2;
        Bytes want;
        for (size_t i = 0; i < n; ++i) want.push_back(uint8_t(std::stoi(c.want.substr(2 * i, 2), nullptr, 16)));
        EXPECT_EQ(hex(get(0x80060000u, n)), hex(want)) << c.text << " " << c.term;
        EXPECT_EQ(report_number(report("stats"), "msg_inplace_patched"), 1);
    }
    // A message whose bytes never show up stays pending.
    ProjectRoot root;
    root.write("t.toml", entry("8342834383448345", "Hi", "ram_addr = 0x80060000\n"));
    load(root, "en");
    run_passes();
    EXPECT_EQ(report_number(report("stats"), "msg_inplace_pending"), 1);
}

// Separators become 0xFF 0xFF where the passes left a full-width space, and wait elsewhere.
TEST_F(XlateDispatch, SeparatorsReplaceFullWidthSpaces) {
    ProjectRoot root;
    root.write("t.toml", "[[msg_sep]]\naddr = 0x80070000\n[[msg_sep]]\naddr = 0x80070010\n");
    load(root, "en");
    put(0x80070000u, {0x40, 0x81});
    put(0x80070010u, {0x81, 0x40});
    run_passes();
    EXPECT_EQ(hex(get(0x80070000u, 2)), "FFFF");
    EXPECT_EQ(hex(get(0x80070010u, 2)), "8140");
    put(0x80070010u, {0x40, 0x81});
    run_passes();
    EXPECT_EQ(hex(get(0x80070010u, 2)), "FFFF");
}

// Capture keeps strings that start after a terminator and read like Japanese text; a repeat counts and moves
// its address, target and return address.
TEST_F(XlateDispatch, CaptureTakesJapaneseTextAtStringStarts) {
    struct Case {
        const char* what;
        Bytes before, text;
        bool captured;
    } cases[] = {
        {"kana after a nul", {0x00}, {0x82, 0xA0, 0x82, 0xA2, 0x88, 0x9F}, true},
        {"after 0xFF 0xFF", {0xFF, 0xFF}, {0x83, 0x41, 0x83, 0x43, 0x88, 0x9F}, true},
        {"mid-string", {'x'}, {0x82, 0xA4, 0x82, 0xA6, 0x88, 0x9F}, false},
        {"one kana", {0x00}, {0x82, 0xA8, 0x88, 0x9F, 0x88, 0xA0}, false},
        {"uncommon leads", {0x00}, {0x82, 0xA0, 0x82, 0xA2, 0x84, 0x40, 0x84, 0x41}, false},
        {"mostly ASCII", {0x00}, {0x82, 0xA0, 0x82, 0xA2, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, false},
        {"three bytes", {0x00}, {'a', 'b', 'c'}, false},
    };
    ProjectRoot root;
    root.write("t.toml", "");
    load(root, "jp", true);
    uint32_t at = 0x80080000u;
    for (const Case& c : cases) {
        put(at, concat(concat(c.before, c.text), {0}));
        const uint32_t p = at + uint32_t(c.before.size());
        dispatch(0, p);
        const std::string all = report("all");
        EXPECT_EQ(all.find("\"hex\":\"" + report_hex(c.text) + "\"") != std::string::npos, c.captured) << c.what << "\n"
                                                                                                       << all;
        at += 0x100;
    }
    // A repeat from elsewhere counts and takes the new place.
    const auto count_of_first = [] {
        const std::string all = report("all");
        const size_t end = all.find(",\"term\":\"nul\",\"xl\":false,\"hex\":\"82a082a2889f\"}");
        const size_t at = all.rfind("{", end);
        return end == std::string::npos ? std::string() : all.substr(at, end - at);
    };
    const std::string before = count_of_first();
    put(0x80090001u, {0x82, 0xA0, 0x82, 0xA2, 0x88, 0x9F, 0});
    dispatch(0x80090001u, 0, 0, 0, kSp, 0x80099990u);
    const std::string after = count_of_first();
    EXPECT_EQ(after.substr(after.find("\"addr\"")),
              "\"addr\":\"80090001\",\"pc\":\"80099990\",\"ra\":\"80015678\",\"len\":6,\"count\":" +
                  std::to_string(report_number(before, "count") + 1))
        << before << "\n"
        << after;
}

}  // namespace
