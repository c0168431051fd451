// The translation tables: which files are read and in what order, which records count, the hex forms, the
// language choice, unusable files, and the load's line on stderr.
#include <sys/stat.h>

#include "tests/xlate/xlate_fixture.h"
#include "diag/xlate_hooks.h"
#include "xlate/text_xlate_internal.h"
#include "xlate/xlate_install.h"

namespace {

using namespace xlate_test;

constexpr uint32_t kSrc = 0x80040000u;
const Bytes kAiu = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};  // three kana, the source of most entries here
const std::string kAiuHex = "82A082A282A4";

// What a string at kSrc is redirected to (with its terminator), or nothing when it is left alone.
Bytes redirected(const Bytes& source, size_t n) {
    put(kSrc, concat(source, {0}));
    const Args out = dispatch(kSrc);
    if (out.a[0] == kSrc) return {};
    EXPECT_EQ(out.a[0], kScratch);
    return get(out.a[0], n);
}

std::string loaded_line(size_t entries, size_t glyphs, size_t patches, size_t inplace, size_t files,
                        const ProjectRoot& root, const char* lang, const char* apply) {
    char line[1024];
    std::snprintf(line, sizeof line,
                  "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                  "in %s (lang=%s apply=%s)\n",
                  entries, glyphs, patches, inplace, files, (root.path() / "translations").c_str(), lang, apply);
    return line;
}

using XlateTables = XlateTest;

// Files are read in ascending byte order of their names ("Z" before "a"), so of two entries for the same bytes
// the later name wins; both count. Only regular *.toml files directly in the folder are read, in either form
// of array of tables.
TEST_F(XlateTables, LaterFileNameWinsAndEveryRecordCounts) {
    ProjectRoot root;
    root.write("a.toml", "[[entry]]\nsrc_hex = \"" + kAiuHex + "\"\nen = \"AA\"\n");
    root.write("Z.toml", "entry = [{src_hex = \"" + kAiuHex + "\", en = \"ZZ\"}, {src_hex = \"8342\", en = \"x\"}]\n");
    root.write("notes.TOML", "[[entry]]\nsrc_hex = \"8343\"\nen = \"no\"\n");
    root.write("readme.txt", "[[entry]]\nsrc_hex = \"8344\"\nen = \"no\"\n");
    fs::create_directories(root.table("sub.toml"));
    EXPECT_EQ(load(root, "en"), loaded_line(3, 0, 0, 0, 2, root, "en", "on"));
    EXPECT_EQ(redirected(kAiu, 5), (Bytes{0x82, 0x60, 0x82, 0x60, 0x00})) << "a.toml is read after Z.toml";
    EXPECT_EQ(report_number(report("stats"), "table_entries"), 2);
}

// Under "jp", "off" or no language the entries load (so captures can be marked) but nothing is applied:
// labels, patches and separators are not even read.
TEST_F(XlateTables, NoApplyLanguagesLoadEntriesOnly) {
    ProjectRoot root;
    root.write("t.toml", "[[entry]]\nsrc_hex = \"" + kAiuHex +
                             "\"\nen = \"Hi\"\n[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"8342\"\nen = \"A\"\n"
                             "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n"
                             "[[msg_sep]]\naddr = 0x80050010\n");
    for (const char* lang : {"jp", "off"}) {
        EXPECT_EQ(load(root, lang), loaded_line(1, 0, 0, 0, 1, root, lang, "off"));
        EXPECT_EQ(redirected(kAiu, 1), Bytes{}) << lang;
        EXPECT_EQ(report_number(report("stats"), "glyph_labels"), 0) << lang;
    }
    EXPECT_EQ(load(root, "en"), loaded_line(1, 1, 1, 0, 1, root, "en", "on"));
}

// The language's own key wins over "en"; without either the record is skipped. VRAM replacements follow the
// same rule with "_hex" keys.
TEST_F(XlateTables, LanguageKeyWinsOverEnglish) {
    ProjectRoot root;
    root.write("t.toml", "[[entry]]\nsrc_hex = \"" + kAiuHex +
                             "\"\nen = \"E\"\nfr = \"F\"\n"
                             "[[entry]]\nsrc_hex = \"8342\"\nde = \"D\"\n"
                             "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n"
                             "[[vram_patch]]\nx = 1\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nfr_hex = \"0300\"\n");
    EXPECT_EQ(load(root, "fr"), loaded_line(1, 0, 2, 0, 1, root, "fr", "on"));
    EXPECT_EQ(redirected(kAiu, 3), (Bytes{0x82, 0x65, 0x00}));
    EXPECT_EQ(load(root, "en"), loaded_line(1, 0, 1, 0, 1, root, "en", "on"));
    EXPECT_EQ(redirected(kAiu, 3), (Bytes{0x82, 0x64, 0x00}));
    EXPECT_EQ(load(root, "es"), loaded_line(1, 0, 1, 0, 1, root, "es", "on")) << "falls back to en";
}

// Records with missing, empty, mistyped or out-of-range values are skipped one by one; the rest of the file
// loads. Each row is a record that must not count.
TEST_F(XlateTables, UnusableRecordsAreSkippedOneByOne) {
    const std::string skipped[] = {
        "[[entry]]\nen = \"no source\"\n",
        "[[entry]]\nsrc_hex = \"8A4B8x41\"\nen = \"bad digit\"\n",
        "[[entry]]\nsrc_hex = \"8\"\nen = \"one digit\"\n",
        "[[entry]]\nsrc_hex = 0x8342\nen = \"not a string\"\n",
        "[[entry]]\nsrc_hex = \"8342\"\nen = \"\"\n",
        "[[entry]]\nsrc_hex = \"8342\"\nen = 5\n",
        "[[glyph_label]]\nsrc_hex = \"8342\"\nen = \"no address\"\n",
        "[[glyph_label]]\naddr = 0\nsrc_hex = \"8342\"\nen = \"zero address\"\n",
        "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"83428343\"\nwidth = 3\nen = \"narrower than source\"\n",
        "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"8342\"\nwidth = 0\nen = \"zero width\"\n",
        "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"8342\"\n",
        "[[vram_patch]]\nx = 1020\ny = 0\nw = 5\nh = 1\nsrc_hex = \"01000100010001000100\"\nen_hex = "
        "\"01000100010001000100\"\n",
        "[[vram_patch]]\nx = 0\ny = 511\nw = 1\nh = 2\nsrc_hex = \"01000100\"\nen_hex = \"01000100\"\n",
        "[[vram_patch]]\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0100\"\n",
        "[[vram_patch]]\nx = \"0\"\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0100\"\n",
        "[[vram_patch]]\nx = 0\ny = 0\nw = 0\nh = 1\nsrc_hex = \"\"\nen_hex = \"\"\n",
        "[[vram_patch]]\nx = 0\ny = 0\nw = 4\nh = 2\nsrc_hex = \"" + std::string(30, '1') + "\"\nen_hex = \"" +
            std::string(32, '1') + "\"\n",
        "[[vram_patch]]\nx = 0\ny = 0\nw = 4\nh = 2\nsrc_hex = \"" + std::string(32, '1') + "\"\nen_hex = \"" +
            std::string(34, '1') + "\"\n",
        "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"010\"\nen_hex = \"0100\"\n",
        "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\n",
    };
    for (const std::string& text : skipped) {
        ProjectRoot root;
        root.write("t.toml", text + "[[entry]]\nsrc_hex = \"8343\"\nen = \"kept\"\n");
        EXPECT_EQ(load(root, "en"), loaded_line(1, 0, 0, 0, 1, root, "en", "on")) << text;
    }
    // The same shapes with good values count: w = 4, h = 2 takes 32 hex digits in each key.
    ProjectRoot root;
    root.write("t.toml", "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"834283\"\nen = \"x\"\n"
                         "[[vram_patch]]\nx = 1020\ny = 510\nw = 4\nh = 2\nsrc_hex = \"" +
                             std::string(32, '1') + "\"\nen_hex = \"" + std::string(32, '2') +
                             "\"\n[[entry]]\nsrc_hex = \"8A4B8\"\nen = \"x\"\n");
    EXPECT_EQ(load(root, "en"), loaded_line(1, 1, 1, 0, 1, root, "en", "on"));
}

// The dispatch hook is in the machine's table only while the translation applies a table or captures: with
// neither, a dispatch pays nothing for it.
TEST_F(XlateTables, TheDispatchHookIsInstalledOnlyWhileSomethingIsOn) {
    xlate_install_hooks();
    ProjectRoot root;
    root.write("a.toml", "[[entry]]\nsrc_hex = \"" + kAiuHex + "\"\nen = \"AA\"\n");
    struct Case {
        const char* what;
        const char* language;
        bool capture;
        bool installed;
    } cases[] = {
        {"a table applied", "en", false, true},
        {"a language that applies nothing", "off", false, false},
        {"capturing only", "off", true, true},
        {"a table applied again", "en", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(root, c.language, c.capture);
        EXPECT_EQ(g_xlate_hooks.on_dispatch == &text_xlate_on_dispatch, c.installed);
    }
    fs::remove(root.table("a.toml"));
    load(root, "en");
    EXPECT_EQ(g_xlate_hooks.on_dispatch, nullptr) << "no tables left";
}

TEST(XlateHex, BytesAndHalfwords) {
    struct Case {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"8A4B", {0x8A, 0x4B}},
        {"8a4b", {0x8A, 0x4B}},
        {"8A4B8", {0x8A, 0x4B}},
        {"8A4B8x", {}},
        {"8A4B8x41", {}},
        {"x", {}},
        {"", {}},
        {"0x12", {}},
        {"8A 4B", {}},
        {"00ff", {0x00, 0xFF}},
    };
    for (const Case& c : cases) EXPECT_EQ(xlate::hex_to_bytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(xlate::hex_to_halfwords("0180FF7F"), (std::vector<uint16_t>{0x8001, 0x7FFF}));
    EXPECT_EQ(xlate::hex_to_halfwords("018000"), std::vector<uint16_t>{}) << "an odd number of bytes";
    EXPECT_EQ(xlate::hex_to_halfwords("01800"), std::vector<uint16_t>{0x8001}) << "a single trailing digit is ignored";
}

// A file that cannot be used is skipped whole with one line naming it and why; the other files load, and a
// reload asked for by the report leaves the same consistent tables and answers.
TEST_F(XlateTables, UnusableFilesAreReportedAndSkipped) {
    ProjectRoot root;
    root.write("1-syntax.toml", "[[entry]\nsrc_hex = \"8342\"\n");
    root.write("2-element.toml", "glyph_label = 5\nvram_patch = \"x\"\n[[entry]]\nsrc_hex = \"8343\"\nen = \"x\"\n");
    root.write("3-element.toml", "entry = [{src_hex = \"8344\", en = \"x\"}, 7]\n");
    root.write("4-utf8.toml", std::string("[[entry]]\nsrc_hex = \"8345\"\nen = \"\xC3\"\n"));
    root.write("5-good.toml", "[[entry]]\nsrc_hex = \"" + kAiuHex + "\"\nen = \"ok\"\n");
    const std::string err = load(root, "en");
    const auto lines_about = [&](const std::string& file) {
        const std::string head = "[xlate] skipped " + root.table(file).string() + ": ";
        size_t n = 0;
        for (size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(lines_about("1-syntax.toml"), 1u) << err;
    EXPECT_EQ(lines_about("2-element.toml"), 0u)
        << "a top-level key of a record name that is no array is ignored: " << err;
    EXPECT_EQ(lines_about("3-element.toml"), 1u) << err;
    EXPECT_NE(err.find("[xlate] skipped " + root.table("3-element.toml").string() +
                       ": an element of \"entry\" is not a table\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(lines_about("4-utf8.toml"), 1u) << err;
    const std::string line = loaded_line(2, 0, 0, 0, 2, root, "en", "on");
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(report("reload"), "{\"reloaded\":true,\"entries\":2}");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(line), std::string::npos);
    EXPECT_EQ(redirected(kAiu, 5), (Bytes{0x82, 0x8F, 0x82, 0x8B, 0x00}));
}

// A table file past 8 MiB is skipped with its reason, a "translations" path that is no folder says so, and
// addresses may be written as game.toml writes them, hex strings; a string that is no address names its record.
TEST_F(XlateTables, BoundsReasonsAndHexStringAddresses) {
    {
        ProjectRoot root;
        std::string big = "[[entry]]\nsrc_hex = \"8342\"\nen = \"x\"\n";
        big += std::string((size_t{8} << 20) + 1 - big.size(), '\n');
        root.write("big.toml", big);
        EXPECT_EQ(load(root, "en"), "[xlate] skipped " + root.table("big.toml").string() +
                                        ": the file is larger than 8 MiB\n" +
                                        loaded_line(0, 0, 0, 0, 0, root, "en", "off"));
    }
    {
        // One that is no regular file is named with what it is, never waited on (a FIFO has no writer).
        ProjectRoot root;
        ASSERT_EQ(::mkfifo(root.table("fifo.toml").c_str(), 0600), 0);
        fs::create_symlink("/dev/zero", root.table("zero.toml"));
        EXPECT_EQ(load(root, "en"),
                  "[xlate] skipped " + root.table("fifo.toml").string() +
                      ": the file is a FIFO, not a regular file\n[xlate] skipped " + root.table("zero.toml").string() +
                      ": the file is a device, not a regular file\n" + loaded_line(0, 0, 0, 0, 0, root, "en", "off"));
    }
    {
        ProjectRoot root;
        fs::remove_all(root.path() / "translations");
        std::ofstream(root.path() / "translations") << "[[entry]]\nsrc_hex = \"8342\"\nen = \"x\"\n";
        EXPECT_EQ(load(root, "en"), "[xlate] cannot read the tables in " + (root.path() / "translations").string() +
                                        ": not a directory\n" + loaded_line(0, 0, 0, 0, 0, root, "en", "off"));
    }
    ProjectRoot root;
    root.write("t.toml", "[[glyph_label]]\naddr = \"0x80050000\"\nsrc_hex = \"8342\"\nen = \"x\"\n"
                         "[[glyph_label]]\naddr = \"nope\"\nsrc_hex = \"8342\"\nen = \"x\"\n"
                         "[[msg_sep]]\naddr = \"80050010\"\n"
                         "[[entry]]\nsrc_hex = \"8343\"\nen = \"x\"\nram_addr = \"0x80060000\"\n"
                         "[[entry]]\nsrc_hex = \"8344\"\nen = \"x\"\nram_addr = \"0x800600001\"\n");
    EXPECT_EQ(load(root, "en"),
              "[xlate] refused a record of \"entry\" in " + root.table("t.toml").string() +
                  ": \"ram_addr\" is not a hex address\n[xlate] refused a record of \"glyph_label\" in " +
                  root.table("t.toml").string() + ": \"addr\" is not a hex address\n" +
                  loaded_line(1, 1, 0, 1, 1, root, "en", "on"));
    ASSERT_EQ(xlate::state().msg_seps.size(), 1u);
    EXPECT_EQ(xlate::state().msg_seps[0].addr, 0x80050010u);
    ASSERT_EQ(xlate::state().glyph_labels.size(), 1u);
    EXPECT_EQ(xlate::state().glyph_labels[0].addr, 0x80050000u);
}

// The terminator kind: "ffff"/"FFFF" end the copy with 0xFF 0xFF, "none" with one nul, anything else (nul) the
// way the game's own string ended.
TEST_F(XlateTables, TerminatorKinds) {
    struct Case {
        const char* term;
        uint8_t source_end;
        Bytes copy_end;
    } cases[] = {
        {"ffff", 0x00, {0xFF, 0xFF}}, {"FFFF", 0x00, {0xFF, 0xFF}}, {"Ffff", 0x00, {0x00, 0xEE}},
        {"NONE", 0xFF, {0xFF, 0xFF}}, {"none", 0xFF, {0x00, 0xEE}}, {"nul", 0xFF, {0xFF, 0xFF}},
        {"", 0x00, {0x00, 0xEE}},
    };
    for (const Case& c : cases) {
        ProjectRoot root;
        root.write("t.toml", "[[entry]]\nsrc_hex = \"" + kAiuHex + "\"\nen = \"A\"\nterm = \"" + c.term + "\"\n");
        load(root, "en");
        put(kScratch, {0xEE, 0xEE, 0xEE, 0xEE});
        put(kSrc, concat(kAiu, {c.source_end, c.source_end}));
        ASSERT_EQ(dispatch(kSrc).a[0], kScratch) << c.term;
        EXPECT_EQ(get(kScratch, 4), concat({0x82, 0x60}, c.copy_end)) << c.term;
    }
}

// PSX_LANG wins over the argument of both calls; the same language again does not reload; a missing folder
// loads nothing and says nothing.
TEST_F(XlateTables, LanguageChoice) {
    ProjectRoot root;
    root.write("t.toml", "[[entry]]\nsrc_hex = \"" + kAiuHex + "\"\nen = \"E\"\nde = \"D\"\n");
    EXPECT_EQ(load(root, "jp"), loaded_line(1, 0, 0, 0, 1, root, "jp", "off"));
    EXPECT_EQ(load(root, nullptr), loaded_line(1, 0, 0, 0, 1, root, "jp", "off"))
        << "no language keeps the current one";
    EXPECT_EQ(load(root, ""), loaded_line(1, 0, 0, 0, 1, root, "jp", "off"));
    EXPECT_EQ(load(root, "en"), loaded_line(1, 0, 0, 0, 1, root, "en", "on"));

    ::testing::internal::CaptureStderr();
    text_xlate_set_language("en");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), loaded_line(1, 0, 0, 0, 1, root, "de", "on"));
    EXPECT_EQ(redirected(kAiu, 3), (Bytes{0x82, 0x63, 0x00}));
    ::testing::internal::CaptureStderr();
    text_xlate_set_language(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), loaded_line(1, 0, 0, 0, 1, root, "", "off"));

    ::setenv("PSX_LANG", "de", 1);
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("en");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), loaded_line(1, 0, 0, 0, 1, root, "de", "on"));
    ::testing::internal::CaptureStderr();
    text_xlate_init(root.path().c_str(), "en");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), loaded_line(1, 0, 0, 0, 1, root, "de", "on"));
    ::unsetenv("PSX_LANG");

    ProjectRoot empty;
    fs::remove_all(empty.path() / "translations");
    EXPECT_EQ(load(empty, "en"), "");
    EXPECT_EQ(redirected(kAiu, 1), Bytes{});
    EXPECT_NE(report("stats").find("\"apply\":false"), std::string::npos);
}

}  // namespace
