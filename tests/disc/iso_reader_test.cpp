/*
 * Checks how ISOReader maps disc sectors (LBAs) to the bytes of image files, both for bare images
 * and through cue sheets. Small raw or cooked images are built with bytes that depend on the
 * sector, so a read from the wrong place shows up as a mismatch. The tests open them, compare
 * track starts and sector counts with hand-computed values, and read sectors back. Others cover
 * images that must not open, the raw or cooked decision, and a prepared Mode 1 image held against
 * the ISO it was made from.
 */
#include <cstring>

#include "disc/disc_image.h"
#include "tests/disc/disc_test_support.h"

using namespace disc_test;
using PS1::ISOReader;

namespace {

// Put at the start of each raw sector; a bare bin without it is taken as cooked, whatever its
// size.
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// count raw sectors; every byte after the sync and header is (file sector + k) & 0xFF, and byte 15 is mode.
std::vector<uint8_t> raw_image(uint32_t count, uint8_t mode) {
    std::vector<uint8_t> img(size_t(count) * 2352);
    for (uint32_t s = 0; s < count; ++s) {
        uint8_t* p = img.data() + size_t(s) * 2352;
        std::memcpy(p, kSync, 12);
        p[15] = mode;
        // Sector 3 holds 27 at byte 24 and 19 at byte 16, so both a wrong sector and a wrong user
        // data offset are caught. The values repeat after 256 sectors.
        for (int k = 16; k < 2352; ++k) p[k] = uint8_t(s + k);
    }
    return img;
}

std::vector<uint8_t> cooked_image(uint32_t count) {
    std::vector<uint8_t> img(size_t(count) * 2048);
    // The first byte of each sector equals its sector number modulo 256: sector 7 starts at byte
    // 14336, where 14336 * 7 is a multiple of 256, which leaves 7.
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + i / 2048);
    return img;
}

struct TrackExpect {
    int number;
    bool audio;
    // pregap is the LBA where the pregap begins, not its length; it equals start when the track
    // has none.
    uint32_t start, pregap;
};

void expect_tracks(const ISOReader& r, const std::vector<TrackExpect>& want) {
    // A failed ASSERT leaves only this helper and the calling test goes on, but it does keep the
    // loop from asking about tracks that are not there.
    ASSERT_EQ(r.TrackCount(), want.size());
    for (const TrackExpect& t : want) {
        SCOPED_TRACE(t.number);
        EXPECT_EQ(r.TrackIsAudio(t.number), t.audio);
        EXPECT_EQ(r.TrackStartLBA(t.number), t.start);
        EXPECT_EQ(r.TrackPregapLBA(t.number), t.pregap);
    }
}

}  // namespace

TEST(ISOReader, CookedIsoIsOneDataTrack) {
    ScratchDir dir;
    const auto img = cooked_image(20);
    write_bytes(dir / "a.iso", img);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "a.iso").string()));
    EXPECT_EQ(r.GetSectorCount(), 20u);
    expect_tracks(r, {{1, false, 0, 0}});
    uint8_t buf[2352];
    ASSERT_TRUE(r.ReadSector(7, buf));
    EXPECT_EQ(0, std::memcmp(buf, img.data() + 7 * 2048, 2048));
    // A cooked image stores no sync, header or error correction bytes, so there is no raw sector
    // to give.
    EXPECT_FALSE(r.ReadRawSector(7, buf));
    EXPECT_FALSE(r.ReadSector(20, buf));
    // A track number that is not on the disc reads as LBA 0 and is no error, so the result alone
    // cannot tell it from track 1.
    EXPECT_EQ(r.TrackStartLBA(5), 0u);
    EXPECT_TRUE(volume_of((dir / "a.iso").string()).empty());
}

TEST(ISOReader, PlainBinWithoutSyncIsCookedEvenAtARawMultiple) {
    ScratchDir dir;
    std::vector<uint8_t> img(2352 * 8, 0x11);
    write_bytes(dir / "a.bin", img);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "a.bin").string()));
    // The 18816 bytes make 9 whole sectors of 2048; the 384 bytes left over are not counted.
    EXPECT_EQ(r.GetSectorCount(), 2352u * 8 / 2048);
    // Starts as the opposite of the expected answer, so the check also proves that the call wrote
    // it.
    bool raw = true;
    ASSERT_TRUE(ISOReader::FirstFileIsRaw((dir / "a.bin").string(), &raw));
    EXPECT_FALSE(raw);
}

TEST(ISOReader, RawUserDataOffsetFollowsTheMode) {
    // Mode 2 data starts at byte 24, Mode 1 at byte 16, for a bare bin (sector 0 decides) and under a cue.
    struct Case {
        uint8_t mode;
        const char* cue_type;  // nullptr: bare bin
        size_t offset;
    };
    const Case cases[] = {{2, nullptr, 24}, {1, nullptr, 16}, {2, "MODE2/2352", 24}, {1, "MODE1/2352", 16}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        const auto img = raw_image(10, c.mode);
        write_bytes(dir / "d.bin", img);
        std::string open_path = (dir / "d.bin").string();
        if (c.cue_type) {
            write_file(dir / "d.cue",
                       std::string("FILE \"d.bin\" BINARY\nTRACK 01 ") + c.cue_type + "\nINDEX 01 00:00:00\n");
            open_path = (dir / "d.cue").string();
        }
        ISOReader r;
        ASSERT_TRUE(r.Open(open_path));
        uint8_t buf[2352];
        ASSERT_TRUE(r.ReadSector(3, buf));
        // ReadSector gives the 2048 bytes of user data, while ReadRawSector below gives the whole
        // 2352 byte sector from its first sync byte, so the offset matters only here.
        EXPECT_EQ(0, std::memcmp(buf, img.data() + 3 * 2352 + c.offset, 2048));
        ASSERT_TRUE(r.ReadRawSector(3, buf));
        EXPECT_EQ(0, std::memcmp(buf, img.data() + 3 * 2352, 2352));
    }
}

TEST(ISOReader, OneFileCueWithIndex0PostgapAndTracks) {
    ScratchDir dir;
    const auto img = raw_image(40, 2);
    write_bytes(dir / "d.bin", img);
    write_file(dir / "d.cue", "FILE \"d.bin\" BINARY\n"
                              "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 00 00:00:10\n    INDEX 01 00:00:20\n    POSTGAP 00:00:05\n"
                              "  TRACK 03 AUDIO\n    INDEX 01 00:00:30\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "d.cue").string()));
    // Track 2 has its INDEX 00 at file sector 10 and its INDEX 01 at 20. Its postgap adds 5
    // sectors that no file holds, so track 3 moves from file sector 30 to LBA 35.
    expect_tracks(r, {{1, false, 0, 0}, {2, true, 20, 10}, {3, true, 35, 35}});
    // The 40 stored sectors plus the 5 of the postgap.
    EXPECT_EQ(r.GetSectorCount(), 45u);
    uint8_t buf[2352];
    // LBA 29 is file sector 29; LBAs 30..34 are the postgap; LBA 35 is file sector 30.
    struct Read {
        uint32_t lba;
        int file_sector;  // -1: zeros
    };
    for (const Read& rd : {Read{0, 0}, Read{29, 29}, Read{30, -1}, Read{34, -1}, Read{35, 30}, Read{44, 39}}) {
        SCOPED_TRACE(rd.lba);
        ASSERT_TRUE(r.ReadRawSector(rd.lba, buf));
        if (rd.file_sector < 0) {
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2352), std::vector<uint8_t>(2352, 0));
        } else {
            EXPECT_EQ(0, std::memcmp(buf, img.data() + size_t(rd.file_sector) * 2352, 2352));
        }
    }
    EXPECT_FALSE(r.ReadRawSector(45, buf));
    ASSERT_NE(r.SpanForLBA(31), nullptr);
    // A file of -1 marks a span that is generated and not stored; its sectors read as zeros.
    EXPECT_EQ(r.SpanForLBA(31)->file, -1);
}

TEST(ISOReader, PregapAndIndex0AcrossFiles) {
    ScratchDir dir;
    write_bytes(dir / "1.bin", raw_image(200, 2));
    write_bytes(dir / "2.bin", raw_image(300, 2));
    write_bytes(dir / "3.bin", raw_image(50, 2));
    write_file(dir / "d.cue", "FILE \"1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                              "FILE \"2.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n"
                              "FILE \"3.bin\" BINARY\nTRACK 03 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "d.cue").string()));
    // At 75 sectors a second, 2 seconds are 150 sectors. File 2 begins at LBA 200 and holds its
    // own pregap, so track 2 starts at 350. File 2 ends at 500, where PREGAP adds 150 sectors
    // found in no file, so track 3 starts at 650 and its 50 sectors end the disc at 700.
    expect_tracks(r, {{1, false, 0, 0}, {2, true, 350, 200}, {3, true, 650, 500}});
    EXPECT_EQ(r.GetSectorCount(), 700u);
    uint8_t buf[2048];
    // Filled with another value first, so that the zeros below must have been written by the read.
    std::memset(buf, 0xAA, sizeof buf);
    ASSERT_TRUE(r.ReadSector(560, buf));  // inside the generated pregap
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2048), std::vector<uint8_t>(2048, 0));
}

TEST(ISOReader, ImagesThatDoNotOpen) {
    ScratchDir dir;
    write_bytes(dir / "raw.bin", raw_image(4, 2));
    write_bytes(dir / "empty.bin", {});
    fs::create_directory(dir / "folder.bin");
    // Each sheet breaks one rule: a sector size of 2336, two sector sizes in one file, a second
    // file that is absent, a WAVE file, no FILE at all, an empty file, and a folder in place of a
    // file.
    const std::pair<const char*, std::string> cues[] = {
        {"2336.cue", "FILE \"raw.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"},
        {"mixed.cue",
         "FILE \"raw.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:00:02\n"},
        {"missing.cue", "FILE \"raw.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"gone.bin\" BINARY\n"},
        {"wave.cue", "FILE \"raw.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"nofile.cue", "REM nothing\n"},
        {"empty.cue", "FILE \"empty.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"dir.cue", "FILE \"folder.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
    };
    for (const auto& [name, text] : cues) write_file(dir / name, text);
    const std::string paths[] = {"2336.cue",  "mixed.cue", "missing.cue", "wave.cue",   "nofile.cue",
                                 "empty.cue", "dir.cue",   "empty.bin",   "folder.bin", "absent.bin"};
    // One reader serves all the paths, so a failed open must also leave nothing behind that
    // disturbs the next.
    ISOReader r;
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(r.Open((dir / p).string()));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.TrackCount(), 0u);
        EXPECT_EQ(r.GetSectorCount(), 0u);
    }
    // A failed open after a good one leaves the reader closed, and a reader can open again.
    ASSERT_TRUE(r.Open((dir / "raw.bin").string()));
    EXPECT_FALSE(r.Open((dir / "absent.bin").string()));
    EXPECT_FALSE(r.IsOpen());
    uint8_t buf[2352];
    EXPECT_FALSE(r.ReadSector(0, buf));
    ASSERT_TRUE(r.Open((dir / "raw.bin").string()));
    EXPECT_TRUE(r.ReadRawSector(0, buf));
    EXPECT_FALSE(r.ReadSector(0, nullptr));
}

TEST(ISOReader, FirstFileIsRawThroughACue) {
    ScratchDir dir;
    write_bytes(dir / "raw.bin", raw_image(4, 2));
    write_file(dir / "a.cue", "FILE \"raw.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    write_file(dir / "b.cue", "FILE \"raw.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    bool raw = false;
    ASSERT_TRUE(ISOReader::FirstFileIsRaw((dir / "a.cue").string(), &raw));
    EXPECT_FALSE(raw);  // the sheet's declared size wins over the sync pattern
    ASSERT_TRUE(ISOReader::FirstFileIsRaw((dir / "b.cue").string(), &raw));
    EXPECT_TRUE(raw);
    ASSERT_TRUE(ISOReader::FirstFileIsRaw((dir / "raw.bin").string(), &raw));
    EXPECT_TRUE(raw);
    // The answer has nowhere to go without a pointer, so the call reports failure.
    EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "raw.bin").string(), nullptr));
    EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "none.cue").string(), &raw));
}

TEST(ISOReader, Mode1RawImageReadsTheIsoBlocks) {
    // game_mode1.bin frames game.iso's blocks as Mode 1 raw sectors: the user data must be the ISO's bytes
    // whether the bin is opened bare or through its cue.
    const auto iso = read_bytes(fixtures() / "game.iso");
    // With an empty ISO the loop below would compare nothing and the test could pass without
    // checking a sector.
    ASSERT_FALSE(iso.empty());
    for (const char* name : {"game_mode1.bin", "game_mode1.cue"}) {
        SCOPED_TRACE(name);
        ISOReader r;
        ASSERT_TRUE(r.Open((fixtures() / name).string()));
        // Equal counts also keep the loop inside the ISO's bytes.
        ASSERT_EQ(r.GetSectorCount(), iso.size() / 2048);
        uint8_t buf[2048];
        for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
            ASSERT_TRUE(r.ReadSector(lba, buf));
            ASSERT_EQ(0, std::memcmp(buf, iso.data() + size_t(lba) * 2048, 2048)) << "lba " << lba;
        }
        EXPECT_EQ(volume_of((fixtures() / name).string()), "MY GAME");
    }
}
