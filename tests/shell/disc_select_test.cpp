// Disc selection: disc keys, the roster, expected serials, the validation dialogs and the text image guard.
#include <gtest/gtest.h>

#include "shell/disc_select.h"
#include "shell/runtime_files.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;

namespace {

// Built from ZP_SHARED_DIR, so the tests that use it need the shared fixtures on disk, with the
// .bin beside the .cue. It stands for a good disc: validated without an expected serial, it must
// be accepted without a word on stderr.
const fs::path kFixtureCue = fs::path(ZP_SHARED_DIR) / "fixtures/discs/240p/240pTestSuitePS1.cue";

// Holds g_hidden_window on for one scope, so the flag is cleared even when a failed ASSERT leaves
// the test early. The destructor writes false rather than the earlier value, so nested use would
// end the hidden state too soon.
struct Hidden {
    Hidden() { g_hidden_window = true; }
    ~Hidden() { g_hidden_window = false; }
};

}  // namespace

// The selection counts from 1: with two entries, 2 means discs/B.cue, while 0 and 3 fall outside
// the roster and leave the chosen path as it is. An empty chosen path takes the selected entry.
TEST(DiscSelect, RosterChoice) {
    const std::vector<fs::path> two = {"discs/A.cue", "discs/B.cue"};
    struct Case {
        std::vector<fs::path> roster;
        int selected;
        fs::path chosen, expected;
    } cases[] = {
        {{"only.cue"}, 1, "mine.cue", "mine.cue"},       // a single entry ignores the selection
        {two, 2, "elsewhere/b.bin", "elsewhere/b.bin"},  // same key as B: the file stays as chosen
        {two, 2, "A.cue", "discs/B.cue"},                // another disc: the roster entry wins
        {two, 0, "A.cue", "A.cue"},
        {two, 3, "A.cue", "A.cue"},
        {two, 1, "", "discs/A.cue"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_selected_disc(c.roster, c.selected, c.chosen), c.expected) << c.selected << " " << c.chosen;

    // Unlike the selection, this index counts from 0, so B is 1 here and 2 above. Directory,
    // extension and letter case play no part in the match; -1 covers an unknown disc, an empty
    // path and an empty roster.
    EXPECT_EQ(roster_index_for_disc(two, "x/b.BIN"), 1);
    EXPECT_EQ(roster_index_for_disc(two, "c.cue"), -1);
    EXPECT_EQ(roster_index_for_disc(two, ""), -1);
    EXPECT_EQ(roster_index_for_disc({}, "a.cue"), -1);
    EXPECT_EQ(disc_key("dir/Disc1.cue"), "DISC1");
    EXPECT_EQ(disc_key("DISC1.BIN"), "DISC1");
    // The key loses just the last extension, so a dot inside the name stays part of it.
    EXPECT_EQ(disc_key("game.disc.cue"), "GAME.DISC");
}

TEST(DiscSelect, ExpectedSerial) {
    // The table is global, so it is emptied first in case another test left entries. With no
    // entries the serial passed in is the answer.
    g_disc_serials.clear();
    EXPECT_EQ(expected_serial_for_disc("a.cue", "SLUS-04817"), "SLUS-04817");
    g_disc_serials = {{"DISC1", "SLUS-1"}, {"DISC2", "SLUS-2"}};
    EXPECT_EQ(expected_serial_for_disc("x/disc2.bin", "SLUS-04817"), "SLUS-2");
    // Once the table holds entries there is no fallback: a disc without one gets an empty serial,
    // not the SLUS-04817 passed in.
    EXPECT_EQ(expected_serial_for_disc("x/disc3.bin", "SLUS-04817"), "");
    g_disc_serials.clear();
}

TEST(DiscSelect, ValidationDialogs) {
    TempFolder t;
    Hidden hidden;
    // An image that opens but has no volume descriptor.
    write_text(t / "blank.iso", std::string(2048 * 32, '\0'));
    // Images that end before sector 16: the boot would stop at its first read; they are refused now.
    write_text(t / "short.iso", std::string(2048 * 10, '\0'));
    // Sixteen raw sectors are numbers 0 to 15, so sector 16 is the first one missing. This is the
    // boundary case; short.iso, with 10 sectors of 2048 bytes, stops well before it.
    write_text(t / "short.bin", std::string(2352 * 16, '\0'));
    write_text(t / "short.cue", "FILE \"short.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const std::string sector16 = " cannot be read at sector 16, where a PlayStation disc keeps its volume descriptor";
    struct Case {
        fs::path disc;
        std::string serial;
        bool accepted;
        // Fragments that must each occur in the captured text. An empty list means the call must
        // print nothing.
        std::vector<std::string> in_stderr;
    } cases[] = {
        {t / "missing.cue",
         "",
         false,
         {"Disc Image Not Found: ", "\n\nSelected path:\n" + (t / "missing.cue").string()}},
        {t / "blank.iso", "", true, {"Disc Image Warning: ", "The runtime will try to run it anyway."}},
        {kFixtureCue,
         "slus-04817",
         true,
         {"Disc Image Warning: ", "SLUS-04817", "This may be the wrong game or a corrupt image."}},
        {kFixtureCue, "", true, {}},
        {t / "short.iso",
         "",
         false,
         {"Disc Image Not Usable: The disc image " + (t / "short.iso").string() + sector16 +
          " (the image has 10 sectors), so it cannot boot.\n"}},
        {t / "short.cue",
         "",
         false,
         {"Disc Image Not Usable: The disc image " + (t / "short.cue").string() + sector16 +
          " (the image has 16 sectors), so it cannot boot.\n"}},
    };
    for (const Case& c : cases) {
        // Capture starts before the call and is collected straight after it, so one case's
        // messages cannot satisfy the next.
        testing::internal::CaptureStderr();
        EXPECT_EQ(validate_disc_for_launch(c.disc, c.serial), c.accepted) << c.disc;
        const std::string err = testing::internal::GetCapturedStderr();
        // The loop below has nothing to check for an empty list, so silence needs its own test.
        if (c.in_stderr.empty()) {
            EXPECT_EQ(err, "") << c.disc;
        }
        for (const std::string& part : c.in_stderr) EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
    }
}

TEST(DiscSelect, NormalisedBinMountsItsCue) {
    // Given the raw .bin, launch must switch to the cue sheet of the same name beside it; a path
    // that is already a cue passes through session_disc_path unchanged.
    const fs::path bin = kFixtureCue.parent_path() / "240pTestSuitePS1.bin";
    ASSERT_TRUE(fs::exists(bin));
    EXPECT_EQ(normalize_disc_path_for_launch(bin).filename(), "240pTestSuitePS1.cue");
    EXPECT_EQ(session_disc_path(kFixtureCue), kFixtureCue.string());
}

TEST(DiscSelect, TextImageGuardSources) {
    TempFolder t;
    // An EXE file starts with a 2048-byte header, so 4096 bytes leave 0x800 bytes of text:
    // 0x80010000 up to 0x80010800, the range in the first expected line. The 2048-byte file leaves
    // no text, so the guard has to turn to the disc.
    write_text(t / "big.exe", std::string(4096, 'x'));
    write_text(t / "small.exe", std::string(2048, 'x'));
    struct Case {
        std::string exe, disc, line;
    } cases[] = {
        {(t / "big.exe").string(), "", "kelvardin: text image guard armed (0x80010000..0x80010800, local EXE)\n"},
        // Too small locally and not on the disc: SYSTEM.CNF names the boot file.
        {(t / "small.exe").string(), kFixtureCue.string(), "disc 240P.EXE)\n"},
        {"C:\\game\\SLUS_000.00", kFixtureCue.string(), "disc 240P.EXE)\n"},
        {"", "", "kelvardin: WARNING: text image guard NOT armed"},
    };
    // The expected line is searched for as a part of the output, since some cases give just its
    // beginning or its end.
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        arm_text_image_guard(c.exe, 0x80010000u, c.disc);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << c.exe << "\n" << out;
    }
}
