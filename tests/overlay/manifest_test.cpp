// The range manifest parser: one row per case of what it accepts, refuses and reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "overlay/overlay_manifest.h"

namespace fs = std::filesystem;

namespace {

// Writes short manifest texts to a scratch file, runs the parser on them and checks its verdict
// and the fields it reports. Each case goes through one helper that hands back a self-contained
// copy of the result, so the tests never hold parser memory. A table covers the verdicts, with
// provenance compared for accepted texts; a second test checks exact field values, structural
// validity, growth of the record array and a file that does not exist. The scratch file has one
// fixed name in the current directory, so two parses there must not overlap.
struct Parsed {
    bool ok = false;
    int count = 0, has_pair = 0, provenance = 0;
    uint64_t pair = 0;
    uint32_t segment = 0;
    std::vector<OverlayManifestEntry> records;
};

Parsed parse_text(const std::string& text) {
    const fs::path p = fs::current_path() / "manifest_case.ranges";
    {
        // Binary mode keeps CR LF, the NUL and the byte 0xE9 as the row spells them. The inner
        // block closes the stream, so the text is on disk before the parser opens it.
        std::ofstream out(p, std::ios::binary);
        out << text;
    }
    Parsed r;
    OverlayManifestEntry* m = parse_manifest(p.c_str(), &r.count, &r.pair, &r.has_pair, &r.provenance, &r.segment);
    r.ok = m != nullptr;
    // The records are copied out before the array is freed, and the count is used only when the
    // parser returned an array.
    if (m) r.records.assign(m, m + r.count);
    std::free(m);
    fs::remove(p);
    return r;
}

// The smallest accepted manifest, with numbers in hex: an entry with its CRC, then a range start
// and length. Rows add a line to it so that the verdict turns on that line alone.
const std::string kF = "F 80010000 1234ABCD\nR 80010000 100\n";

struct Row {
    const char* name;
    std::string text;
    bool ok;
    // 0 without a provenance line, 1 for hosted, 2 for orphan, -1 when the line is malformed or
    // repeated. Not compared for a refused text.
    int provenance = 0;
};

TEST(Manifest, AcceptsAndRefuses) {
    const std::string long_comment = "#" + std::string(128, 'x') + "\n";
    const Row rows[] = {
        {"one function", kF, true},
        {"only a provenance line", "# kelvardin overlay provenance hosted-v1\n", false, 0},
        {"S 0 sets KUSEG", "S 0\nF 00010000 1\nR 80010000 10\n", true},
        {"S after F", kF + "S 80000000\n", false},
        {"a second S", "S 80000000\nS 80000000\n" + kF, false},
        {"S 20000000", "S 20000000\n" + kF, false},
        {"S 80000001", "S 80000001\n" + kF, false},
        {"a KUSEG entry without S", "F 00012345 1\nR 80012344 10\n", false},
        {"R before the first F is ignored", "R 80010000 100\n" + kF, true},
        {"a 17th R",
         [] {
             std::string t = "F 80010000 1\n";
             // The sum is decimal but its digits are read as hex: k = 1 prints 80010010 and k = 16
             // prints 80010160. The 8-byte ranges therefore never overlap, and only their number
             // is at fault.
             for (int k = 0; k < 17; ++k) t += "R " + std::to_string(80010000 + k * 10) + " 8\n";
             return t;
         }(),
         false},
        {"an R of length 0", "F 80010000 1\nR 80010000 0\n", false},
        {"entries differing only in segment bits", "F 80010000 1\nR 80010000 10\nF A0010000 1\nR 80010000 10\n", false},
        {"an entry outside its ranges", "F 80010100 1\nR 80010000 10\n", false},
        {"an entry at the last word", "F 8001000C 1\nR 80010000 10\n", true},
        {"an unaligned last entry", "F 8001000E 1\nR 80010000 10\n", false},
        {"a KUSEG range start, last record", "F 80010000 1\nR 00010000 10\n", false},
        {"a KSEG1 range start, not last", "F 80010000 1\nR A0010000 10\nF 80020000 1\nR 80020000 10\n", true},
        {"CR LF line ends", "F 80010000 1234ABCD\r\nR 80010000 100\r\n", true},
        {"a lower-case f is a comment", "f 80010000 1\n" + kF, true},
        {"a provenance line with a trailing space", "# kelvardin overlay provenance hosted-v1 \n" + kF, true, -1},
        {"two provenance lines",
         "# kelvardin overlay provenance hosted-v1\n# kelvardin overlay provenance "
         "orphan-v1\n" +
             kF,
         true, -1},
        {"orphan provenance", "# kelvardin overlay provenance orphan-v1\r\n" + kF, true, 2},
        {"hosted provenance", "# kelvardin overlay provenance hosted-v1\n" + kF, true, 1},
        {"a line of 129 characters", long_comment + kF, false},
        {"a byte 0xE9", "# caf\xE9\n" + kF, false},
        {"an embedded NUL", std::string("# a\0b\n", 6) + kF, false},
        {"a P line of 17 digits", "P 12345678901234567\n" + kF, false},
        {"a second P line", "P 1\nP 2\n" + kF, false},
        {"a 0x prefix", "F 0x80010000 1\nR 80010000 10\n", false},
        {"a missing field", "F 80010000\nR 80010000 10\n", false},
        {"text after the fields", "F 80010000 1 x\nR 80010000 10\n", false},
        {"a directive letter followed by text is a comment", "Fx 1\n" + kF, true},
        {"no final line end", "F 80010000 1\nR 80010000 10", true},
    };
    for (const Row& r : rows) {
        const Parsed p = parse_text(r.text);
        EXPECT_EQ(p.ok, r.ok) << r.name;
        if (p.ok) {
            EXPECT_EQ(p.provenance, r.provenance) << r.name;
        }
    }
}

TEST(Manifest, ReportsItsFields) {
    // P 0 is a valid pair, so has_pair is what tells it from an absent one.
    Parsed p = parse_text("S 0\nP 0\nF 00010000 DEADBEEF\nR 80010000 8\nR 80020000 4\n");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.segment, 0u);
    EXPECT_EQ(p.has_pair, 1);
    EXPECT_EQ(p.pair, 0u);
    ASSERT_EQ(p.count, 1);
    EXPECT_EQ(p.records[0].crc, 0xDEADBEEFu);
    EXPECT_EQ(p.records[0].nranges, 2);
    EXPECT_EQ(p.records[0].range_start[1], 0x80020000u);
    // Sixteen digits fill all 64 bits; the table refuses seventeen.
    p = parse_text("P FFFFFFFFFFFFFFFF\n" + kF);
    EXPECT_EQ(p.pair, ~0ull);
    // A record that fails the structural test without being the last is kept for its users to refuse.
    p = parse_text("F 80010000 1\nR A0010000 10\nF 80020000 1\nR 80020000 10\n");
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(man_structurally_valid(&p.records[0]), 0);
    EXPECT_EQ(man_structurally_valid(&p.records[1]), 1);
    EXPECT_EQ(man_structurally_valid(nullptr), 0);
    // Past the initial room for 1,024 records.
    std::string many;
    // Entries step by one word, from 80010000 to 80014E1C at k = 4999, so each is aligned,
    // distinct and inside its own 4-byte range.
    for (uint32_t k = 0; k < 5000; ++k) {
        char b[64];
        std::snprintf(b, sizeof b, "F %08X 1\nR %08X 4\n", 0x80010000u + 4 * k, 0x80010000u + 4 * k);
        many += b;
    }
    p = parse_text(many);
    EXPECT_EQ(p.count, 5000);
    EXPECT_FALSE(parse_manifest((fs::current_path() / "missing.ranges").c_str(), &p.count, nullptr, nullptr, nullptr,
                                &p.segment));
}

}  // namespace
