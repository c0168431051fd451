/*
 * Checks that a CHD image reads exactly like the cue, bin or iso it stands for, and that a damaged
 * one is refused with a reason. The first tests open several forms of one disc through ISOReader
 * and compare sectors, track tables and files with bytes read straight from the fixtures. The
 * later ones load a good CHD into memory, change chosen bytes at offsets found in its header,
 * write the result to a scratch directory and open that. The malformed cases also go through
 * identify_disc, so the reader's reason is followed into the message shown to the user.
 */
#include <cstring>

#include "disc/disc_image.h"
#include "config/ps1_exe.h"
#include "tests/disc/disc_test_support.h"

using namespace disc_test;
using PS1::ISOReader;

namespace {

// The same disc stored with different codecs and hunk sizes, and once uncompressed. A name added
// here goes through the full comparison below.
const char* const k240pChds[] = {"240p.chd",      "240p_cdlz.chd", "240p_cdzl.chd", "240p_cdfl.chd",
                                 "240p_zlib.chd", "240p_lzma.chd", "240p_none.chd", "240p_hunk4.chd"};

// The slash keeps a directory from matching a file of the same name. Names stay in the order
// ListFiles gives them, so comparing two results also compares the order.
std::vector<std::string> root_names(ISOReader& r) {
    std::vector<std::string> out;
    for (const auto& e : r.ListFiles("")) out.push_back(e.name + (e.is_directory ? "/" : ""));
    return out;
}

// CHD header fields are big-endian: each step shifts the value up a byte and adds the next, so
// trailing bytes 01 02 give 258. Nothing is bounds-checked, so b must hold at least o + 8 bytes.
uint64_t be64(const std::vector<uint8_t>& b, size_t o) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[o + size_t(i)];
    return v;
}

// Gives the offset of the first match, or npos when the text does not occur; callers must test for
// that before using it as an index.
size_t find_text(const std::vector<uint8_t>& b, const std::string& s) {
    auto it = std::search(b.begin(), b.end(), s.begin(), s.end());
    return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

}  // namespace

// The 240p disc reads the same through its cue, its bare bin and every CHD chdman made of it.
TEST(CHDImage, The240pDiscIsTheSameInEveryForm) {
    const auto bin = read_bytes(shared_240p_bin());
    ASSERT_EQ(bin.size(), 369u * 2352);

    ISOReader ref;
    ASSERT_TRUE(ref.Open(shared_240p_cue().string()));
    const auto ref_names = root_names(ref);
    ASSERT_FALSE(ref_names.empty());
    std::vector<uint8_t> cnf(4096);
    const uint64_t cnf_size = ref.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    ASSERT_GT(cnf_size, 0u);
    // Cuts the buffer to the bytes actually read, so that the later comparison covers the length
    // of the file as well as its content.
    cnf.resize(cnf_size);
    EXPECT_NE(std::string(cnf.begin(), cnf.end()).find("cdrom:240P.EXE;1"), std::string::npos);

    std::vector<std::string> forms = {shared_240p_cue().string(), shared_240p_bin().string()};
    for (const char* c : k240pChds) forms.push_back((fixtures() / c).string());
    for (const std::string& path : forms) {
        SCOPED_TRACE(path);
        ISOReader r;
        ASSERT_TRUE(r.Open(path));
        ASSERT_EQ(r.GetSectorCount(), 369u);
        ASSERT_EQ(r.TrackCount(), 1u);
        EXPECT_FALSE(r.TrackIsAudio(1));
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        EXPECT_EQ(volume_of(path), "240pTestSuite");
        uint8_t raw[2352], user[2048];
        for (uint32_t lba = 0; lba < 369; ++lba) {
            ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
            ASSERT_EQ(0, std::memcmp(raw, bin.data() + size_t(lba) * 2352, 2352)) << "raw sector " << lba;
            ASSERT_TRUE(r.ReadSector(lba, user)) << lba;
            // User data starts 24 bytes into a raw Mode 2 sector, after 12 bytes of sync, 4 of
            // header and 8 of subheader.
            ASSERT_EQ(0, std::memcmp(user, bin.data() + size_t(lba) * 2352 + 24, 2048)) << "sector " << lba;
        }
        // Sectors count from 0, so 368 is the last and 369 must fail.
        EXPECT_FALSE(r.ReadRawSector(369, raw));
        EXPECT_EQ(root_names(r), ref_names);
        std::vector<uint8_t> cnf2(4096);
        // The arguments are evaluated before resize runs, so ReadFile still gets the full 4,096
        // bytes of room, and the vector then shrinks to what was read.
        cnf2.resize(r.ReadFile("SYSTEM.CNF", cnf2.data(), cnf2.size()));
        EXPECT_EQ(cnf2, cnf);

        // The boot executable parses, with the same header values from every form.
        PS1::ISOFileEntry exe_entry;
        ASSERT_TRUE(r.FindFile("240P.EXE", exe_entry));
        std::vector<uint8_t> exe(exe_entry.size);
        ASSERT_FALSE(exe.empty());
        ASSERT_EQ(r.ReadFile("240P.EXE", exe.data(), exe.size()), exe.size());
        std::string error;
        auto parsed = Kelvardin::PS1ExeParser::parse_buffer(exe, error);
        ASSERT_TRUE(parsed.has_value()) << error;
        // A PS-X EXE starts with a 2,048-byte header, and the payload size in it does not count
        // that header.
        EXPECT_EQ(parsed->header.payload_size() + 2048u, exe.size());
        // The top three address bits pick the segment: 0x80000000 >> 29 is 4, while the uncached
        // KSEG1 would give 5.
        EXPECT_EQ(parsed->header.load_address() >> 29, 4u);  // linked for KSEG0
        EXPECT_EQ(parsed->header.entry_pc() >> 29, 4u);
    }
}

// Three tracks: data, audio with a stored INDEX 00 area, audio with a PREGAP no file stores.
TEST(CHDImage, MultiTrackTocAndAudioMatchTheCue) {
    ISOReader cue;
    ASSERT_TRUE(cue.Open((fixtures() / "multi" / "multi.cue").string()));
    struct T {
        int n;
        bool audio;
        uint32_t start, pregap;
    };
    // Here pregap is the LBA where the pregap begins, not its length. Track 2 has 519 - 369 = 150
    // sectors of it and track 3 has 717 - 642 = 75. Track 1 has none, so both of its values are 0.
    const T want[] = {{1, false, 0, 0}, {2, true, 519, 369}, {3, true, 717, 642}};
    // The cue goes through the loop as well, which checks the table above against the form the
    // CHDs are compared with.
    for (const char* form : {"multi.cue", "multi.chd", "multi_cdzl.chd", "multi_cdfl.chd"}) {
        SCOPED_TRACE(form);
        ISOReader r;
        ASSERT_TRUE(
            r.Open((std::string(form) == "multi.cue" ? fixtures() / "multi" / form : fixtures() / form).string()));
        ASSERT_EQ(r.TrackCount(), 3u);
        ASSERT_EQ(r.GetSectorCount(), 818u);
        for (const T& t : want) {
            EXPECT_EQ(r.TrackIsAudio(t.n), t.audio) << t.n;
            EXPECT_EQ(r.TrackStartLBA(t.n), t.start) << t.n;
            EXPECT_EQ(r.TrackPregapLBA(t.n), t.pregap) << t.n;
        }
        uint8_t a[2352], b[2352];
        for (uint32_t lba = 0; lba < 818; ++lba) {
            ASSERT_TRUE(cue.ReadRawSector(lba, a)) << lba;
            ASSERT_TRUE(r.ReadRawSector(lba, b)) << lba;
            ASSERT_EQ(0, std::memcmp(a, b, 2352)) << "lba " << lba;
        }
        // The unstored pregap of track 3 reads as silence.
        ASSERT_TRUE(r.ReadRawSector(650, b));
        // LBA 650 lies in track 3's pregap, which runs from 642 to 716.
        EXPECT_EQ(std::vector<uint8_t>(b, b + 2352), std::vector<uint8_t>(2352, 0));
    }
    // Audio samples come back little-endian, as in the bin.
    const auto track2 = read_bytes(fixtures() / "multi" / "multi (Track 2).bin");
    ISOReader chd;
    ASSERT_TRUE(chd.Open((fixtures() / "multi.chd").string()));
    uint8_t s[2352];
    // Track 2's file begins with its stored INDEX 00 area at LBA 369, so sector 200 of the file is
    // LBA 569 on the disc, 50 sectors past the track's start at 519.
    ASSERT_TRUE(chd.ReadRawSector(369 + 200, s));
    EXPECT_EQ(0, std::memcmp(s, track2.data() + 200 * 2352, 2352));
}

TEST(CHDImage, CookedAndRawMode1Tracks) {
    const auto iso = read_bytes(fixtures() / "game.iso");
    const auto mode1 = read_bytes(fixtures() / "game_mode1.bin");
    // The iso has 2,048 bytes per sector and the raw bin 2,352, so equal quotients mean equal
    // sector counts. The loop below relies on this when it indexes the iso for both readers.
    ASSERT_EQ(iso.size() / 2048, mode1.size() / 2352);
    ISOReader cooked, raw;
    ASSERT_TRUE(cooked.Open((fixtures() / "game_iso.chd").string()));
    ASSERT_TRUE(raw.Open((fixtures() / "game_mode1.chd").string()));
    EXPECT_EQ(volume_of((fixtures() / "game_iso.chd").string()), "MY GAME");
    EXPECT_EQ(volume_of((fixtures() / "game_mode1.chd").string()), "MY GAME");
    for (ISOReader* r : {&cooked, &raw}) {
        ASSERT_EQ(r->GetSectorCount(), iso.size() / 2048);
        uint8_t buf[2048];
        for (uint32_t lba = 0; lba < r->GetSectorCount(); ++lba) {
            ASSERT_TRUE(r->ReadSector(lba, buf));
            ASSERT_EQ(0, std::memcmp(buf, iso.data() + size_t(lba) * 2048, 2048)) << lba;
        }
    }
    uint8_t sector[2352];
    // A cooked track keeps no sync, header or parity: no raw sector, as with a cooked bin.
    EXPECT_FALSE(cooked.ReadRawSector(16, sector));
    ASSERT_TRUE(raw.ReadRawSector(16, sector));
    EXPECT_EQ(0, std::memcmp(sector, mode1.data() + 16 * 2352, 2352));
}

TEST(CHDImage, OlderTrackTagIsRead) {
    ScratchDir dir;
    auto b = read_bytes(fixtures() / "240p.chd");
    // Offset 48 of a version 5 header holds the position of the first metadata entry, and an entry
    // starts with its four-character tag.
    const size_t meta = size_t(be64(b, 48));
    ASSERT_EQ(0, std::memcmp(b.data() + meta, "CHT2", 4));
    // Changes the tag alone and leaves the entry's text as it was, so the test covers acceptance
    // of the older tag rather than the older text.
    std::memcpy(b.data() + meta, "CHTR", 4);
    write_bytes(dir / "old.chd", b);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "old.chd").string()));
    EXPECT_EQ(r.GetSectorCount(), 369u);
    EXPECT_EQ(volume_of((dir / "old.chd").string()), "240pTestSuite");
}

// Damaged or hostile CHD files do not open, and never make the reader allocate what the header claims.
TEST(CHDImage, MalformedFilesDoNotOpen) {
    const auto good = read_bytes(fixtures() / "240p.chd");
    const auto multi = read_bytes(fixtures() / "multi.chd");
    const size_t meta = size_t(be64(good, 48));
    // Offset 40 of the header holds the position of the hunk map.
    const size_t map = size_t(be64(good, 40));
    // Writes the low n bytes of v with the highest first: v = 4 and n = 4 give 00 00 00 04.
    auto set_be = [](std::vector<uint8_t>& b, size_t o, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[o + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
    };
    // Overwrites in place, so both texts must have the same length; otherwise the fields after
    // them would no longer line up. A failed ASSERT leaves just this lambda, and the case then
    // goes on with an unchanged file.
    auto replace = [](std::vector<uint8_t>& b, const std::string& from, const std::string& to) {
        const size_t at = find_text(b, from);
        ASSERT_NE(at, std::string::npos) << from;
        std::memcpy(b.data() + at, to.data(), to.size());
    };
    // damage edits a private copy of the chosen file, and why is the exact reason the reader must
    // give. If both flags were set, from_multi would win.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* why = "";
        bool from_multi = false;
        bool from_uncompressed = false;
    };
    // An uncompressed map has a plain 4-byte entry per hunk, so the last case can zero the entry
    // of hunk 3 without having to rebuild a compressed map and its CRC.
    const auto uncompressed = read_bytes(fixtures() / "240p_none.chd");
    const char* const kDamaged = "it is not a CHD file, or its header or hunk map is damaged";
    // CD hunks are made of 2,448-byte frames, 2,352 of sector and 96 of subcode, so 4096 is
    // refused as no whole number of them. The huge hunk size is such a multiple and still fits 32
    // bits, so it has to fail on its size. A metadata offset 4 bytes before the end lies inside
    // the file but leaves no room for an entry. In the looping chain, the entry's next pointer at
    // meta + 8 leads back to the entry itself.
    const Case cases[] = {
        {"empty file", [](auto& b) { b.clear(); }, kDamaged},
        {"truncated header", [](auto& b) { b.resize(100); }, kDamaged},
        {"truncated before the map", [](auto& b) { b.resize(b.size() / 2); }, kDamaged},
        {"wrong magic", [](auto& b) { b[0] = 'X'; }, kDamaged},
        {"version 4", [&](auto& b) { set_be(b, 12, 4, 4); }, "it is not a version 5 CHD"},
        {"header length", [&](auto& b) { set_be(b, 8, 200, 4); }, kDamaged},
        {"hunk size 4096", [&](auto& b) { set_be(b, 56, 4096, 4); }, kDamaged},
        {"hunk size 0", [&](auto& b) { set_be(b, 56, 0, 4); }, kDamaged},
        {"huge hunk size", [&](auto& b) { set_be(b, 56, 2448u * 1700000u, 4); }, kDamaged},
        {"huge logical size", [&](auto& b) { set_be(b, 32, 0xFFFFFFFFFFFFull, 8); }, kDamaged},
        {"zero logical size", [&](auto& b) { set_be(b, 32, 0, 8); }, kDamaged},
        {"unit size 0", [&](auto& b) { set_be(b, 60, 0, 4); }, kDamaged},
        {"needs a parent", [](auto& b) { b[110] = 1; }, "it needs a parent CHD, which is not used"},
        {"unknown codec", [&](auto& b) { set_be(b, 28, 0x68756666, 4); },
         "it is compressed with a codec this reader does not know"},
        {"map offset past the end", [&](auto& b) { set_be(b, 40, b.size() + 10, 8); }, kDamaged},
        {"map CRC", [&](auto& b) { b[map + 10] ^= 0x5A; }, kDamaged},
        {"map length past the end", [&](auto& b) { set_be(b, map, 0x7FFFFFFF, 4); }, kDamaged},
        {"metadata offset past the end", [&](auto& b) { set_be(b, 48, b.size() - 4, 8); }, kDamaged},
        {"metadata chain loops", [&](auto& b) { set_be(b, meta + 8, meta, 8); }, kDamaged},
        {"no track metadata", [&](auto& b) { std::memcpy(b.data() + meta, "XXXX", 4); }, "it lists no track"},
        {"track number out of sequence", [&](auto& b) { replace(b, "TRACK:1 ", "TRACK:2 "); },
         "its track list is out of order or has an empty track"},
        {"unknown track type", [&](auto& b) { replace(b, "MODE2_RAW", "MODE2_RAX"); },
         "a track has a type this reader does not know"},
        {"zero frames", [&](auto& b) { replace(b, "FRAMES:369", "FRAMES:000"); },
         "its track list is out of order or has an empty track"},
        {"more frames than stored", [&](auto& b) { replace(b, "FRAMES:369", "FRAMES:999"); },
         "its track list claims more frames than the file stores"},
        {"malformed track text", [&](auto& b) { replace(b, "FRAMES:369", "FRAMES=369"); },
         "its track metadata is damaged"},
        {"second track says 3", [&](auto& b) { replace(b, "TRACK:2 ", "TRACK:3 "); },
         "its track list is out of order or has an empty track", true},
        // An uncompressed file's map may leave a hunk out: its frames are claimed but not stored.
        {"track frames in a hunk the file leaves out", [&](auto& b) { set_be(b, size_t(be64(b, 40)) + 4 * 3, 0, 4); },
         "hunks of a track are missing from the file", false, true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = c.from_multi ? multi : c.from_uncompressed ? uncompressed : good;
        c.damage(b);
        write_bytes(dir / "bad.chd", b);
        // The reader lives for one pass of the loop, so it is gone before the next case writes
        // bad.chd again.
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / "bad.chd").string()));
        EXPECT_FALSE(r.IsOpen());
        // Opens the file a second time on its own, so the reason is checked both in the user's
        // message and in the reader's OpenProblem.
        const auto id = KelvardinV4::identify_disc(dir / "bad.chd", "", 0, false, false, nullptr);
        // The user is told what is wrong with the file, not only that it did not open.
        EXPECT_EQ(id.message, std::string("The CHD disc image could not be opened: ") + c.why + ".");
        EXPECT_EQ(r.OpenProblem(), c.why);
        EXPECT_FALSE(id.opened);
        EXPECT_FALSE(id.toc_ok);
    }
}

TEST(CHDImage, DamagedHunkFailsOnlyItsSectors) {
    // Corrupt one byte in the middle of the compressed hunks: the file opens, the damaged hunk's sectors fail
    // every time they are read (the cache is not left holding a bad hunk), and the rest still read.
    auto b = read_bytes(fixtures() / "240p_cdzl.chd");
    const size_t map = size_t(be64(b, 40));
    // The map follows the compressed hunks in this file, so half its offset falls among their
    // data, clear of the header and the map.
    b[map / 2] ^= 0xFF;
    ScratchDir dir;
    write_bytes(dir / "hurt.chd", b);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "hurt.chd").string()));
    uint8_t s[2352];
    int failed = 0;
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) failed += r.ReadRawSector(lba, s) ? 0 : 1;
    EXPECT_GE(failed, 1);
    // One changed byte damages one hunk, and a hunk here holds at most 8 sectors.
    EXPECT_LE(failed, 8);
    int failed_again = 0;
    // If the first pass had left the bad hunk in the cache as good data, some of its sectors would
    // now read and this count would be lower.
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) failed_again += r.ReadRawSector(lba, s) ? 0 : 1;
    EXPECT_EQ(failed, failed_again);
}
