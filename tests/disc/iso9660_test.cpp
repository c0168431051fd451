#include <algorithm>
#include <cstring>

#include "disc/disc_image.h"
#include "tests/disc/disc_test_support.h"

using namespace disc_test;
using PS1::ISOFileEntry;
using PS1::ISOReader;

namespace {

std::vector<std::string> names(const std::vector<ISOFileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(v >> (24 - 8 * i));
}

// One directory record; returns its length. pad_to stretches the record (length byte included).
size_t put_record(uint8_t* p, const std::string& name, uint32_t lba, uint32_t size, bool dir, size_t pad_to = 0) {
    size_t len = 33 + name.size();
    if (len % 2) ++len;
    len = std::max(len, pad_to);
    std::memset(p, 0, len);
    p[0] = uint8_t(len);
    put32(p + 2, lba);
    put32(p + 10, size);
    p[25] = dir ? 2 : 0;
    p[32] = uint8_t(name.size());
    std::memcpy(p + 33, name.data(), name.size());
    return len;
}

// A cooked image of `sectors` sectors with a volume descriptor whose root directory is at root_lba.
std::vector<uint8_t> volume(uint32_t sectors, uint32_t root_lba, uint32_t root_size, const char* volume_id) {
    std::vector<uint8_t> img(size_t(sectors) * 2048, 0);
    uint8_t* pvd = img.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, volume_id, std::strlen(volume_id));
    put_record(pvd + 156, std::string(1, '\0'), root_lba, root_size, true);
    return img;
}

}  // namespace

TEST(ISO9660, XorrisoVolume) {
    ISOReader r;
    ASSERT_TRUE(r.Open((fixtures() / "game.iso").string()));
    EXPECT_EQ(volume_of((fixtures() / "game.iso").string()), "MY GAME");

    auto listing = names(r.ListFiles(""));
    for (const char* want : {"SYSTEM.CNF", "SLUS_048.17", "DATA"})
        EXPECT_NE(std::find(listing.begin(), listing.end(), want), listing.end()) << want;
    EXPECT_EQ(std::find(listing.begin(), listing.end(), "."), listing.end());
    EXPECT_EQ(names(r.ListFiles("data")), (std::vector<std::string>{"FILE.BIN", "SUB"}));

    struct Lookup {
        const char* path;
        bool found;
        uint32_t size;
    };
    const Lookup lookups[] = {
        {"SYSTEM.CNF", true, 68},        {"system.cnf", true, 68},       {"/SYSTEM.CNF", true, 68},
        {"SYSTEM.CNF;1", false, 0},      {"DATA\\FILE.BIN", true, 3900}, {"data/file.bin", true, 3900},
        {"DATA/SUB/DEEP.BIN", false, 0}, {"DATA", true, 2048},           {"NOPE/FILE.BIN", false, 0},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(l.path);
        ISOFileEntry e;
        EXPECT_EQ(r.FindFile(l.path, e), l.found);
        if (l.found) {
            EXPECT_EQ(e.size, l.size);
        }
    }

    std::vector<uint8_t> buf(8192, 0xEE);
    EXPECT_EQ(r.ReadFile("SYSTEM.CNF", buf.data(), 4096), 68u);
    EXPECT_EQ(0, std::memcmp(buf.data(), "BOOT = cdrom:\\SLUS_048.17;1\r\n", 29));
    EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", buf.data(), 2100), 2100u);
    EXPECT_EQ(buf[2100], 0xEE);
    EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", buf.data(), 8192), 3900u);
    EXPECT_EQ(0, std::memcmp(buf.data() + 3887, "file in data\n", 13));
    EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", nullptr, 10), 0u);
    EXPECT_EQ(r.ReadFile("MISSING", buf.data(), 10), 0u);
}

TEST(ISO9660, DirectoryWalkRules) {
    // Root at 18-20, FULL at 21-22, EMPTYDIR at 23, file data at 24, TWO.BIN at 25 (its second sector is
    // past the end of the image).
    ScratchDir dir;
    auto img = volume(26, 18, 3 * 2048, "  MY  GAME ");
    uint8_t* root = img.data() + 18 * 2048;
    size_t o = 0;
    o += put_record(root + o, std::string(1, '\0'), 18, 3 * 2048, true);
    o += put_record(root + o, std::string(1, '\1'), 18, 3 * 2048, true);
    o += put_record(root + o, "A.BIN;1", 24, 100, false);
    o += put_record(root + o, "EMPTYDIR", 23, 0, true);
    o += put_record(root + o, "FULL", 21, 4096, true);
    o += put_record(root + o, "LOOP", 18, 3 * 2048, true);     // a subdirectory that is the root again
    o += put_record(root + o, "HUGE", 24, 0xFFFFF800u, true);  // claims 4 GiB
    o += put_record(root + o, "TWO.BIN;1", 25, 4096, false);
    const size_t bad = put_record(root + o, "BADNAME", 24, 1, false);
    root[o + 32] = 200;  // a name longer than its record
    o += bad;
    // Sector 1 starts with a record; sector 2 starts with a zero length byte, so its record is never seen.
    put_record(root + 2048, "SECOND.BIN", 24, 1, false);
    put_record(root + 4096 + 40, "HIDDEN.BIN", 24, 1, false);

    // FULL: sector 0 is filled by records, the last ending exactly at the sector's end; sector 1 holds one more.
    uint8_t* full = img.data() + 21 * 2048;
    size_t f = 0;
    for (char i = '0'; i < '8'; ++i) f += put_record(full + f, std::string{'P', i}, 24, 1, false, 250);
    f += put_record(full + f, "LAST", 24, 1, false, 2048 - f);
    ASSERT_EQ(f, 2048u);
    put_record(full + 2048, "NEXT", 24, 1, false);

    put_record(img.data() + 23 * 2048, "INNER.BIN", 24, 5, false);
    std::memcpy(img.data() + 24 * 2048, "hello", 5);
    write_bytes(dir / "v.iso", img);

    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "v.iso").string()));
    EXPECT_EQ(volume_of((dir / "v.iso").string()), "  MY  GAME");  // kept as written but for the trailing blanks
    const std::vector<std::string> root_names = {"A.BIN", "EMPTYDIR", "FULL", "LOOP", "HUGE", "TWO.BIN", "SECOND.BIN"};
    EXPECT_EQ(names(r.ListFiles("")), root_names);
    EXPECT_EQ(names(r.ListFiles("emptydir")), std::vector<std::string>{"INNER.BIN"});  // size 0 lists one sector
    EXPECT_EQ(names(r.ListFiles("FULL")),
              (std::vector<std::string>{"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "LAST", "NEXT"}));
    EXPECT_EQ(names(r.ListFiles("LOOP")), root_names);  // one level only, so a cycle just lists again
    EXPECT_TRUE(r.ListFiles("HUGE").empty());           // refused before any buffer is made
    EXPECT_TRUE(r.ListFilesByLBA(18, 0xFFFFFFFFu).empty());
    EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());

    ISOFileEntry e;
    EXPECT_TRUE(r.FindFile("LOOP/A.BIN", e));
    EXPECT_FALSE(r.FindFile("LOOP/LOOP/A.BIN", e));
    std::vector<uint8_t> buf(8192);
    EXPECT_EQ(r.ReadFile("TWO.BIN", buf.data(), 8192), 2048u);
    EXPECT_EQ(r.ReadFile("A.BIN", buf.data(), 4096), 100u);
    EXPECT_EQ(0, std::memcmp(buf.data(), "hello", 5));
}

TEST(ISO9660, DirectoryRecordParsing) {
    uint8_t rec[64] = {};
    ISOFileEntry e;
    put_record(rec, std::string(1, '\0'), 5, 6, true);
    ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, sizeof rec, e));
    EXPECT_EQ(e.name, ".");
    EXPECT_EQ(e.lba, 5u);
    EXPECT_EQ(e.size, 6u);
    EXPECT_TRUE(e.is_directory);
    put_record(rec, "X;1", 1, 2, false);
    ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, sizeof rec, e));
    EXPECT_EQ(e.name, "X");
    EXPECT_FALSE(e.is_directory);
    rec[0] = 32;
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, sizeof rec, e));
    put_record(rec, "X", 1, 2, false);
    rec[32] = 0;
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, sizeof rec, e));
    EXPECT_EQ(ISOReader::Read733(reinterpret_cast<const uint8_t*>("\x78\x56\x34\x12")), 0x12345678u);
}

TEST(ISO9660, NoDescriptorStillOpens) {
    ScratchDir dir;
    write_bytes(dir / "blank.iso", std::vector<uint8_t>(20 * 2048, 0));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "blank.iso").string()));
    EXPECT_TRUE(volume_of((dir / "blank.iso").string()).empty());
    EXPECT_TRUE(r.ListFiles("").empty());
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
}

// Cue gaps make a disc far longer than its files, so a directory extent can lie "on the disc" and still be
// gigabytes long. Directories are capped at 1 MiB and read sector by sector as the walk reaches them.
TEST(ISO9660, DirectoryExtentsAreCapped) {
    ScratchDir dir;
    auto img = volume(22, 18, 2048, "GAPS");
    put_record(img.data() + 18 * 2048, "A.BIN;1", 20, 5, false);
    write_bytes(dir / "gaps.bin", img);
    // Track 1 holds the 22 stored sectors; six more tracks bring 99 minutes of pregap each.
    std::string cue = "FILE \"gaps.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    for (int t = 2; t <= 7; ++t)
        cue += "  TRACK 0" + std::to_string(t) + " MODE1/2048\n    PREGAP 99:00:00\n    INDEX 01 00:00:21\n";
    write_file(dir / "gaps.cue", cue);

    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "gaps.cue").string()));
    ASSERT_GT(uint64_t(r.GetSectorCount()) * 2048, 0xFFFFF800ull);
    struct Case {
        uint32_t size;
        bool listed;
    };
    const Case cases[] = {
        {0xFFFFF800u, false},     // 4 GiB: refused before anything is read
        {(1u << 20) + 1, false},  // just over the cap
        {1u << 20, true},         // at the cap: sectors after the records are never needed
        {2048, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ::testing::internal::CaptureStderr();
        const auto listing = names(r.ListFilesByLBA(18, c.size));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(listing, c.listed ? std::vector<std::string>{"A.BIN"} : std::vector<std::string>{});
        if (!c.listed) {
            EXPECT_NE(err.find("more than a directory can hold"), std::string::npos) << err;
        }
    }

    // The same through the volume descriptor, as disc identification reaches it.
    put_record(img.data() + 16 * 2048 + 156, std::string(1, '\0'), 18, 0xFFFFF800u, true);
    write_bytes(dir / "gaps.bin", img);
    ASSERT_TRUE(r.Open((dir / "gaps.cue").string()));
    ::testing::internal::CaptureStderr();
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("A.BIN", e));
    ::testing::internal::GetCapturedStderr();
}
