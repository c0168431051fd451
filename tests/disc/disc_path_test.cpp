/*
 * Checks how resolve_disc_path turns the path a user chose into the path to mount, the file that
 * holds the data track, a few flags and a message for the user. Each test but one writes small
 * files into its own ScratchDir, and the exact result is then compared field by field. The cases
 * run from an image swapped for the sheet that owns it, through paths left as they are, to sheets
 * that cannot be used and are either replaced by an image beside them or reported. Messages are
 * compared as whole strings, so a change of wording in the resolver has to be made here too.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>

#include "disc/disc_image.h"
#include "tests/disc/disc_test_support.h"

using namespace disc_test;
using KelvardinV4::resolve_disc_path;

namespace {

// The body of a sheet with one data track and no FILE line; each test puts the FILE line it needs
// in front, and some add another after it.
const char* kTrack = "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";

}  // namespace

TEST(DiscPath, ChosenBinMountsItsOwningMultiTrackCue) {
    ScratchDir dir;
    write_file(dir / "Game (Track 1).bin", "1");
    write_file(dir / "Game (Track 2).bin", "2");
    write_file(dir / "Game.cue", "FILE \"Game (Track 1).bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                 "FILE \"Game (Track 2).bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "Game (Track 1).bin");
    EXPECT_EQ(r.mount_path, dir / "Game.cue");
    EXPECT_EQ(r.data_path, dir / "Game (Track 1).bin");
    EXPECT_TRUE(r.is_cue);
    EXPECT_TRUE(r.owning_cue);
    EXPECT_FALSE(r.fell_back);
    // The count in the message is the number of tracks in the sheet, here one MODE2/2352 track and
    // one AUDIO track.
    EXPECT_EQ(r.message,
              "Mounting \"Game.cue\" instead of \"Game (Track 1).bin\" so the disc's 2 tracks (including CD audio) are "
              "available.");

    // Choosing the second file finds the same sheet by scanning the folder; data_path stays the data track.
    const auto r2 = resolve_disc_path(dir / "Game (Track 2).bin");
    EXPECT_EQ(r2.mount_path, dir / "Game.cue");
    EXPECT_EQ(r2.data_path, dir / "Game (Track 1).bin");
}

TEST(DiscPath, ChosenFilesLeftAsTheyAre) {
    ScratchDir dir;
    write_file(dir / "a.bin", "a");
    write_file(dir / "other.bin", "o");
    // This sheet gives the folder a cue that does not own a.bin, so a.bin must be judged by the
    // FILE lines and not by the mere presence of a sheet.
    write_file(dir / "other.cue", std::string("FILE \"other.bin\" BINARY\n") + kTrack);
    write_file(dir / "one.bin", "1");
    write_file(dir / "one.cue", std::string("FILE \"one.bin\" BINARY\n") + kTrack);
    // A bin whose only sheet names another file, a CHD and an unknown extension stay unchanged.
    for (const char* name : {"a.bin", "disc.chd", "readme.txt"}) {
        SCOPED_TRACE(name);
        // disc.chd and readme.txt are never written, so the resolver also has to hand back paths
        // that do not exist without a message.
        const auto r = resolve_disc_path(dir / name);
        EXPECT_EQ(r.mount_path, dir / name);
        EXPECT_EQ(r.data_path, dir / name);
        EXPECT_FALSE(r.is_cue || r.owning_cue || r.fell_back);
        EXPECT_TRUE(r.message.empty());
    }
    // A single-track owning sheet is mounted without a message.
    const auto one = resolve_disc_path(dir / "one.bin");
    EXPECT_EQ(one.mount_path, dir / "one.cue");
    EXPECT_TRUE(one.owning_cue);
    EXPECT_TRUE(one.message.empty());

    // An empty path must stay empty; turning it into an absolute path would make it name the
    // current folder.
    const auto empty = resolve_disc_path("");
    EXPECT_TRUE(empty.mount_path.empty());
    EXPECT_TRUE(empty.message.empty());
}

TEST(DiscPath, RelativePathBecomesAbsolute) {
    ScratchDir dir;
    write_file(dir / "x.iso", "x");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const auto r = resolve_disc_path("x.iso");
    // The working directory belongs to the whole process, so it is put back before any check of
    // the result; a check that ended the test earlier would leave later tests inside a removed
    // folder.
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(r.chosen_path, dir / "x.iso");
    EXPECT_EQ(r.mount_path, dir / "x.iso");
}

// A sheet chosen directly sets is_cue but not owning_cue, which marks a sheet found on behalf of a
// chosen image. The stems differ (g.cue, a.bin), so data_path can only come from the FILE line.
TEST(DiscPath, UsableCueIsMounted) {
    ScratchDir dir;
    write_file(dir / "a.bin", "a");
    write_file(dir / "g.cue", std::string("FILE \"a.bin\" BINARY\n") + kTrack);
    const auto r = resolve_disc_path(dir / "g.cue");
    EXPECT_TRUE(r.is_cue);
    EXPECT_FALSE(r.owning_cue);
    EXPECT_EQ(r.mount_path, dir / "g.cue");
    EXPECT_EQ(r.data_path, dir / "a.bin");
    EXPECT_TRUE(r.message.empty());
}

TEST(DiscPath, UnusableCueMessages) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, content; "g.cue" is the chosen sheet
        std::string fallback;                                    // empty: no fallback
        std::string message;
    };
    // The shared pieces of the expected messages. The fallback text is completed with the file's
    // name and the tail, and the reason follows only where the sheet has a line to blame.
    const std::string fell = " does not resolve to a usable BINARY payload; falling back to ";
    const std::string tail = ". CD audio tracks described by the cue will not be available.";
    const std::string wave =
        "line 1: FILE \"g.wav\" is of type WAVE, not BINARY (WAVE and MP3 tracks cannot be mounted)";
    const std::string cut =
        "line 1 is cut short: the sheet ends in the middle of it (FILE \"g.bin\" is of type BIN, not "
        "BINARY (WAVE and MP3 tracks cannot be mounted))";
    const Case cases[] = {
        {"wave with a bin of the stem",
         {{"g.cue", "FILE \"g.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"}, {"g.bin", "b"}},
         "g.bin",
         "The cue sheet \"g.cue\"" + fell + "\"g.bin\"" + tail + " The sheet's " + wave + "."},
        {"wave alone",
         {{"g.cue", "FILE \"g.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"}},
         "",
         "The cue sheet \"g.cue\" cannot be mounted: " + wave + "."},
        {"cut in the middle of its FILE line, with a bin of the stem",
         {{"g.cue", "FILE \"g.bin\" BIN"}, {"g.bin", "b"}},
         "g.bin",
         "The cue sheet \"g.cue\"" + fell + "\"g.bin\"" + tail + " The sheet's " + cut + "."},
        {"cut in the middle of its FILE line",
         {{"g.cue", "FILE \"g.bin\" BIN"}},
         "",
         "The cue sheet \"g.cue\" cannot be mounted: " + cut + "."},
        {"second file missing",
         {{"g.cue", std::string("FILE \"a.bin\" BINARY\n") + kTrack + "FILE \"b.bin\" BINARY\n"}, {"a.bin", "a"}},
         "a.bin",
         "The cue sheet \"g.cue\"" + fell + "\"a.bin\"" + tail},
        {"all files missing",
         {{"g.cue", std::string("FILE \"x 1.bin\" BINARY\n") + kTrack + "FILE \"x 2.bin\" BINARY\n"}},
         "",
         "The cue sheet \"g.cue\" references files that are not next to it: \"x 1.bin\", \"x 2.bin\"."},
        {"no FILE", {{"g.cue", "REM nothing here\n"}}, "", "The cue sheet \"g.cue\" names no FILE."},
        {"missing sheet",
         {},
         "",
         "The cue sheet \"g.cue\" could not be read: the sheet cannot be opened (No such file or directory)."},
        {"missing sheet with an img beside",
         {{"g.img", "i"}},
         "g.img",
         "The cue sheet \"g.cue\"" + fell + "\"g.img\"" + tail},
        {"stem match in any case",
         {{"g.cue", "REM\n"}, {"g.ISO", "i"}},
         "g.ISO",
         "The cue sheet \"g.cue\"" + fell + "\"g.ISO\"" + tail},
    };
    // Each case gets a fresh folder, because a g.bin left from an earlier case would give a later
    // one a fallback it must not have.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto& [name, text] : c.files) write_file(dir / name, text);
        const auto r = resolve_disc_path(dir / "g.cue");
        EXPECT_FALSE(r.is_cue);
        EXPECT_EQ(r.fell_back, !c.fallback.empty());
        // Without a fallback the unusable sheet itself stays the mount path, so a caller learns of
        // the failure from is_cue and the message, not from an empty path.
        EXPECT_EQ(r.mount_path, c.fallback.empty() ? dir / "g.cue" : dir / c.fallback);
        EXPECT_EQ(r.data_path, r.mount_path);
        EXPECT_EQ(r.message, c.message);
    }
}

// Sheets that are no regular file: a FIFO beside the chosen image is passed over without being opened for a
// blocking read (start-up would wait for a writer forever), and one chosen itself is refused with its kind.
TEST(DiscPath, FifoSheetsNeitherHangNorMount) {
    ScratchDir dir;
    write_file(dir / "g.bin", std::string(2352, '\0'));
    // One FIFO shares the stem of g.bin and the other does not, so a sheet is met both under the
    // image's own name and under an unrelated one.
    ASSERT_EQ(::mkfifo((dir / "g.cue").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "other.cue").c_str(), 0600), 0);
    const auto bin = resolve_disc_path(dir / "g.bin");
    EXPECT_FALSE(bin.is_cue);
    EXPECT_EQ(bin.mount_path, dir / "g.bin");
    EXPECT_TRUE(bin.message.empty());

    ::unlink((dir / "g.bin").c_str());
    // g.bin is gone by now; were it still there, the resolver could fall back to it by its stem
    // and the message would be a different one.
    const auto cue = resolve_disc_path(dir / "g.cue");
    EXPECT_FALSE(cue.is_cue);
    EXPECT_EQ(cue.message, "The cue sheet \"g.cue\" could not be read: the sheet is a FIFO, not a regular file.");
}
