#include <sys/stat.h>

#include "disc/disc_image.h"
#include "tests/disc/disc_test_support.h"

using namespace disc_test;
using KelvardinV4::CueSheet;
using KelvardinV4::parse_cue_sheet;

namespace {

CueSheet parse_text(const ScratchDir& dir, const std::string& text) {
    write_file(dir / "t.cue", text);
    return parse_cue_sheet(dir / "t.cue");
}

}  // namespace

TEST(CueSheet, QuotedFileWithSpacesAndOneDataTrack) {
    ScratchDir dir;
    write_file(dir / "Game (Track 1).bin", "x");
    CueSheet s =
        parse_text(dir, "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].name, "Game (Track 1).bin");
    EXPECT_TRUE(s.files[0].is_binary);
    EXPECT_TRUE(s.files[0].exists);
    EXPECT_EQ(s.files[0].path, dir / "Game (Track 1).bin");
    ASSERT_EQ(s.tracks.size(), 1u);
    const auto& t = s.tracks[0];
    EXPECT_EQ(t.number, 1);
    EXPECT_FALSE(t.audio);
    EXPECT_EQ(t.file_index, 0u);
    EXPECT_EQ(t.index1, 0u);
    EXPECT_FALSE(t.has_index0);
    EXPECT_EQ(t.pregap, 0u);
    EXPECT_EQ(t.postgap, 0u);
    EXPECT_EQ(t.sector_size, 2352u);
    EXPECT_TRUE(s.usable());
}

TEST(CueSheet, TrackFieldsFromTheSheet) {
    struct Case {
        const char* body;  // lines after a FILE line
        size_t tracks;
        int number;
        bool audio;
        uint32_t index0, index1;
        bool has_index0;
        uint32_t pregap, postgap, sector_size;
        bool mode1;
    };
    const Case cases[] = {
        {"TRACK 02 AUDIO\nINDEX 00 03:20:10\nINDEX 01 03:22:10\n", 1, 2, true, 15010, 15160, true, 0, 0, 2352, false},
        {"TRACK 01 MODE1_RAW\nINDEX 01 00:00:00\n", 1, 1, false, 0, 0, false, 0, 0, 0, true},
        {"TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", 1, 1, false, 0, 0, false, 0, 0, 2352, true},
        {"TRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", 1, 1, false, 0, 0, false, 0, 0, 2336, false},
        {"TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", 1, 1, false, 0, 0, false, 0, 0, 2048, true},
        {"TRACK 01 MODE2/2352\nPREGAP 00:02:00\nINDEX 01 00:00:00\n", 1, 1, false, 0, 0, false, 150, 0, 2352, false},
        // A PREGAP after INDEX 01 belongs to no track.
        {"TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPREGAP 00:02:00\n", 1, 1, false, 0, 0, false, 0, 0, 2352, false},
        {"TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\n", 1, 1, false, 0, 0, false, 0, 150, 2352, false},
        // A POSTGAP after the next TRACK line (whose INDEX 01 never comes) is ignored.
        {"TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPOSTGAP 00:02:00\n", 1, 1, false, 0, 0, false, 0, 0,
         2352, false},
        // A second INDEX 01 is ignored; lower-case keywords count.
        {"track 01 mode2/2352\nindex 01 00:00:05\nindex 01 00:00:09\n", 1, 1, false, 0, 5, false, 0, 0, 2352, false},
        // A malformed (negative) position leaves the line out.
        {"TRACK 01 MODE2/2352\nPREGAP -1:00:00\nINDEX 01 00:00:00\n", 1, 1, false, 0, 0, false, 0, 0, 2352, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CueSheet s = parse_text(dir, std::string("FILE \"a.bin\" BINARY\n") + c.body);
        ASSERT_EQ(s.tracks.size(), c.tracks);
        const auto& t = s.tracks[0];
        EXPECT_EQ(t.number, c.number);
        EXPECT_EQ(t.audio, c.audio);
        EXPECT_EQ(t.index0, c.index0);
        EXPECT_EQ(t.index1, c.index1);
        EXPECT_EQ(t.has_index0, c.has_index0);
        EXPECT_EQ(t.pregap, c.pregap);
        EXPECT_EQ(t.postgap, c.postgap);
        EXPECT_EQ(t.sector_size, c.sector_size);
        EXPECT_EQ(t.mode1, c.mode1);
    }
}

TEST(CueSheet, FileLinesAndWhatIsNotOne) {
    ScratchDir dir;
    // Unquoted lower-case FILE line.
    CueSheet s = parse_text(dir, "file game.bin binary\n");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].name, "game.bin");
    EXPECT_TRUE(s.files[0].is_binary);
    EXPECT_FALSE(s.files[0].exists);
    EXPECT_FALSE(s.usable());

    // WAVE files are not BINARY.
    s = parse_text(dir, "FILE \"a.wav\" WAVE\n");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_FALSE(s.files[0].is_binary);
    EXPECT_TRUE(s.has_non_binary_file());

    // An INDEX before any FILE is ignored; a track without INDEX 01 is not recorded; an unterminated quote
    // or an empty name names nothing.
    s = parse_text(dir, "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"a.bin BINARY\nFILE \"\" BINARY\nFILE\n");
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.files.empty());
    EXPECT_TRUE(s.tracks.empty());

    // REM, TITLE and PERFORMER lines that contain the letters FILE add no file and keep the track state.
    s = parse_text(dir, "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nREM PROFILE \"x.bin\" BINARY\nTITLE \"Files\"\n"
                        "PERFORMER \"FILE\"\nPREGAP 00:01:00\nINDEX 01 00:00:00\n");
    ASSERT_EQ(s.files.size(), 1u);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].pregap, 75u);

    // Every FILE line resets the track in force, even one that names nothing.
    s = parse_text(dir, "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nFILE\nINDEX 01 00:00:00\n");
    EXPECT_TRUE(s.tracks.empty());
}

// What is wrong with a sheet is named with its line, and a sheet cut off in the middle of a line says so rather
// than what the cut happens to look like.
TEST(CueSheet, ProblemsAreNamedWithTheirLine) {
    ScratchDir dir;
    write_file(dir / "game.bin", "x");
    const std::string head = "FILE \"game.bin\" BINARY\n";
    struct Case {
        std::string text;
        std::string problem;
        size_t tracks;
    } cases[] = {
        {head + "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "", 1},
        {head + "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00", "", 1},  // no final newline, nothing cut
        {"FILE \"game.bin\" BIN",
         "line 1 is cut short: the sheet ends in the middle of it (FILE \"game.bin\" is of type BIN, not BINARY (WAVE "
         "and MP3 tracks cannot be mounted))",
         0},
        {"FILE \"game.b",
         "line 1 is cut short: the sheet ends in the middle of it (the FILE name has no closing quote)", 0},
        {"FILE \"game.bin\"",
         "line 1 is cut short: the sheet ends in the middle of it (FILE \"game.bin\" gives no file "
         "type (BINARY))",
         0},
        {head + "  TRACK 01",
         "line 2 is cut short: the sheet ends in the middle of it (TRACK needs a number and a type (such as TRACK 01 "
         "MODE2/2352))",
         0},
        {head + "  TRACK 01 MODE2/2352\n    INDEX 01 00:0",
         "line 3 is cut short: the sheet ends in the middle of it (INDEX needs a number and a position mm:ss:ff)", 0},
        {head, "the sheet has no TRACK line", 0},
        {head + "REM only a comment\n", "the sheet has no TRACK line", 0},
        {head + "  TRACK 01 MODE2/2352\n  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n", "line 2: track 1 has no INDEX 01",
         1},
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
         "line 1: FILE \"a.wav\" is of type WAVE, not BINARY (WAVE and MP3 tracks cannot be mounted)", 1},
        {head + "  TRACK 01 MODE2/2352\n    PREGAP 00:xx:00\n    INDEX 01 00:00:00\n",
         "line 3: PREGAP needs a length mm:ss:ff", 1},
    };
    for (const Case& c : cases) {
        const CueSheet s = parse_text(dir, c.text);
        EXPECT_TRUE(s.ok) << c.text;
        EXPECT_EQ(s.problem, c.problem) << c.text;
        EXPECT_EQ(s.tracks.size(), c.tracks) << c.text;
    }
}

TEST(CueSheet, UnreadableSheetIsNotOk) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.cue").c_str(), 0600), 0);
    // A sheet just past the cap (sparse: no bytes are written) is refused before anything is read.
    { std::ofstream(dir / "big.cue", std::ios::binary); }
    fs::resize_file(dir / "big.cue", KelvardinV4::kCueSheetMaxBytes + 1);
    const struct {
        fs::path path;
        std::string problem;
    } cases[] = {
        {dir / "missing.cue", "the sheet cannot be opened (No such file or directory)"},
        {dir.path(), "the sheet is a folder, not a regular file"},
        {dir / "fifo.cue", "the sheet is a FIFO, not a regular file"},
        {dir / "big.cue", "the sheet is 1048577 bytes long, more than the 1 MiB allowed"},
    };
    for (const auto& c : cases) {
        const CueSheet s = parse_cue_sheet(c.path);
        EXPECT_FALSE(s.ok) << c.path;
        EXPECT_EQ(s.problem, c.problem) << c.path;
    }
}

// Lines that would otherwise mount something other than what they say: a name cut at a NUL byte, a position
// whose seconds or frames are out of range, a track placed inside the one before it.
TEST(CueSheet, ImpossibleNamesAndPositionsAreNamed) {
    ScratchDir dir;
    write_file(dir / "d.iso", "x");
    const std::string head = "FILE \"d.iso\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:10:00\n";
    const struct {
        std::string text;
        std::string problem;
        size_t files, tracks;
    } cases[] = {
        {std::string("FILE \"d.iso\0junk\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", 69),
         "line 1: the FILE name holds a NUL byte", 0, 0},
        {std::string("FILE d.iso\0junk BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", 67),
         "line 1: the FILE name holds a NUL byte", 0, 0},
        {"FILE \"d.iso\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 99:99:99\n",
         "line 3: INDEX 1 99:99:99 is no position on a disc (minutes up to 100, seconds below 60, frames below 75)", 1,
         0},
        {"FILE \"d.iso\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:75\n",
         "line 3: INDEX 1 0:0:75 is no position on a disc (minutes up to 100, seconds below 60, frames below 75)", 1,
         0},
        {"FILE \"d.iso\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:74\n", "", 1, 1},
        {head + "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n",
         "line 5: track 2 starts at 00:05:00, inside track 1 (which starts at 00:10:00)", 1, 1},
        {head + "  TRACK 02 AUDIO\n    INDEX 00 00:09:74\n    INDEX 01 00:12:00\n",
         "line 6: track 2 starts at 00:09:74, inside track 1 (which starts at 00:10:00)", 1, 1},
        {head + "  TRACK 02 AUDIO\n    INDEX 01 00:10:01\n", "", 1, 2},
    };
    for (const auto& c : cases) {
        const CueSheet s = parse_text(dir, c.text);
        EXPECT_EQ(s.problem, c.problem) << c.text;
        EXPECT_EQ(s.files.size(), c.files) << c.text;
        EXPECT_EQ(s.tracks.size(), c.tracks) << c.text;
    }
}

TEST(CueSheet, DataFileIndexSkipsAudioAndMissingFiles) {
    ScratchDir dir;
    CueSheet s = parse_text(dir, "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                 "FILE \"b.bin\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_EQ(s.data_file_index(), 1u);
    s = parse_text(dir, "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    EXPECT_EQ(s.data_file_index(), 0u);
}

TEST(CueSheet, RelativeFileResolution) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "TRACK.BIN", "x");
    // Backslashes are separators, and the last component matches without regard to case.
    EXPECT_EQ(KelvardinV4::resolve_cue_relative_file(dir.path(), "sub\\track.bin"), dir / "sub" / "TRACK.BIN");
    // An absolute name is taken as it is.
    EXPECT_EQ(KelvardinV4::resolve_cue_relative_file(dir / "elsewhere", (dir / "sub" / "TRACK.BIN").string()),
              dir / "sub" / "TRACK.BIN");
    // A missing file comes back as the joined candidate.
    EXPECT_EQ(KelvardinV4::resolve_cue_relative_file(dir.path(), "nope/x.bin"), dir / "nope" / "x.bin");
}

TEST(CueSheet, ExtensionTest) {
    EXPECT_TRUE(KelvardinV4::path_has_extension_ci("game.CUE", ".cue"));
    EXPECT_FALSE(KelvardinV4::path_has_extension_ci("game.cue.bak", ".cue"));
    EXPECT_FALSE(KelvardinV4::path_has_extension_ci(".cue", ".cue"));
    EXPECT_TRUE(KelvardinV4::path_has_extension_ci("noext", ""));
    EXPECT_TRUE(KelvardinV4::path_has_extension_ci("/a/b/Disc.ChD", ".chd"));
}
