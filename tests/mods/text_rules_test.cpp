// The text rules of mod packages: ids, channels, versions and ranges, safe package-relative paths, web
// addresses, canonical integers, whole-file reads and fingerprints.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mods/mod_package_internal.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

// A dot may stand inside an id, even doubled as in "a..b", but not at either end; a hyphen or an
// underscore may stand anywhere, even alone. Capitals, spaces, both slashes, the colon and
// non-ASCII bytes are refused, and 96 characters is the longest id.
TEST(ModTextRules, Ids) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"a", true},
        {std::string(96, 'x'), true},
        {std::string(97, 'x'), false},
        {"", false},
        {"-", true},
        {"_", true},
        {"a.b-c_d", true},
        {"a..b", true},
        {"-x-", true},
        {".x", false},
        {"x.", false},
        {"Abc", false},
        {"a b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_mod_id(c.id), c.valid) << c.id;
}

TEST(ModTextRules, ChannelsShaTextsAndWebAddresses) {
    // Starts at a channel other than stable, so a failed lookup that stored stable as a default
    // would show up here.
    ModChannel ch = ModChannel::experimental;
    EXPECT_FALSE(mod_channel_from_name("Stable", ch));
    EXPECT_EQ(ch, ModChannel::experimental);  // untouched on failure
    // Round trip from name to channel and back. The lookup is an ASSERT because after a failure ch
    // would still hold the channel of the previous pass.
    for (const char* name : {"stable", "experimental", "developer"}) {
        ASSERT_TRUE(mod_channel_from_name(name, ch)) << name;
        EXPECT_STREQ(mod_channel_name(ch), name);
    }
    // A number cast into the enum still gets a printable name, the same one as the stable channel.
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");

    EXPECT_TRUE(valid_sha256_hex(std::string(64, 'f')));
    EXPECT_FALSE(valid_sha256_hex(std::string(64, 'F')));
    EXPECT_FALSE(valid_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(valid_sha256_hex(std::string(65, 'a')));
    // The right length of 64, so only the alphabet can refuse it.
    EXPECT_FALSE(valid_sha256_hex(std::string(63, 'a') + "g"));

    for (const char* url : {"https://", "http://", "https://example.org/x", "http://[::1]:99"})
        EXPECT_TRUE(valid_web_url(url)) << url;
    for (const char* url : {"", "ftp://x", "HTTPS://x", "https:/x", " https://x", "file:///x"})
        EXPECT_FALSE(valid_web_url(url)) << url;
}

TEST(ModTextRules, ParseSemver) {
    const struct {
        std::string text;
        bool valid;
        int64_t major, minor, patch;
        std::string prerelease;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"1.2.3-rc.1-x", true, 1, 2, 3, "rc.1-x"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"01.2.3", true, 1, 2, 3, ""},
        {"1.2.3.", true, 1, 2, 3, ""},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3.x", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2.3+b", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
        {"99999999999999999999.0.0", false, 0, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"1.2. 3", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const std::optional<SemVer> v = parse_semver(c.text);
        ASSERT_EQ(v.has_value(), c.valid) << c.text;
        // Refused texts have no fields to compare; the zeros in their rows are only fillers.
        if (!v) continue;
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->prerelease, c.prerelease) << c.text;
    }
}

// When both texts parse, the numbers decide, so 1.10.0 is above 1.9.0, and a version without a
// prerelease is above the same one with it. Prereleases compare as bytes: in rc.10 against rc.9,
// '1' is below '9'. A result of 0 does not mean equal texts, as 01.2.3 against 1.2.3 shows.
TEST(ModTextRules, CompareSemver) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.10.0", "1.9.0", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0", "1.0.0-alpha", 1},
        {"1.0.0-beta", "1.0.0-alpha", 1},
        {"1.0.0-rc.10", "1.0.0-rc.9", -1},  // prereleases compare as bytes
        {"abc", "1.0.0", 1},                // not a version: bytes, and '1' is below 'a'
        {"1.0", "1.0.0", -1},               // a prefix orders first
        {"01.2.3", "1.2.3", 0},
        {"2.0.0", "10.0.0", -1},
        {"1.2.3", "1.2.3", 0},
    };
    for (const auto& c : cases) {
        const int r = compare_semver(c.a, c.b);
        // Only the sign of the result is promised. This folds it to -1, 0 or 1: for r = 5 it is 1
        // - 0 = 1, for r = -3 it is 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(ModTextRules, VersionSatisfies) {
    const struct {
        const char* version;
        const char* range;
        bool ok;
    } cases[] = {
        {"2.0.0", "", true},         {"2.0.0", "*", true},
        {"1.2.3", ">=1.2.3", true},  {"1.2.3", ">1.2.3", false},
        {"1.2.4", ">1.2.3", true},   {"1.2.3", "<=1.2.3", true},
        {"1.2.3", "<1.2.3", false},  {"1.9.0", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},  {"1.2.0-rc", "^1.2.0", false},
        {"0.9.1", "^0.2.0", true},   {"1.2.3", "^x", false},
        {"1.2.3", "1.2.3", true},    {"1.2.3", "=1.2.3", false},
        {"1.2.3", ">= 1.2.3", true},  // " 1.2.3" is no version: bytes, and '1' is above ' '
        {"1.2.3", "<", false},        // an empty rest orders first
        {"1.2.3", ">", true},
    };
    for (const auto& c : cases) EXPECT_EQ(version_satisfies(c.version, c.range), c.ok) << c.version << " " << c.range;
}

// Dot segments are followed, not banned: "a/../b" ends at b and passes, "a/../../x" climbs out and
// is refused. Names that end at the package root itself, such as "." and "a/..", are refused too,
// as they name no file. The backslash counts as a separator just like the slash.
TEST(ModTextRules, SafeArchiveNames) {
    const struct {
        // A std::string, because two names hold a NUL and need an explicit length. The 17 bytes of
        // the last row are 6 for "ok.bin", 1 for the NUL and 10 for the rest; built from the bare
        // literal, the name would end at "ok.bin".
        std::string name;
        bool safe;
    } cases[] = {
        {"a/b.bin", true},
        {"a\\b.bin", true},
        {"a/../b", true},
        {"./a", true},
        {"a//b", true},
        {std::string(512, 'n'), true},
        {std::string(513, 'n'), false},
        {"", false},
        {"/x", false},
        {"\\x", false},
        {"C:x", false},
        {"z:", false},
        {"dir/", false},
        {"dir\\", false},
        {"../x", false},
        {"a/..", false},
        {"a/../../x", false},
        {".", false},
        {"a/.", false},
        {std::string("a\0b", 3), false},
        {std::string("ok.bin\0/../../etc", 17), false},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name;
}

// Canonical means that printing the value gives the same text back: "007" reads as 7, which prints
// as "7", so it is refused.
TEST(ModTextRules, CanonicalIntegers) {
    const struct {
        const char* text;
        bool canonical;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"-5", true, -5},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"007", false, 7},
        {"+5", false, 5},
        {" 5", false, 5},
        {"5 ", false, 5},
        {"-0", false, 0},
        {"1e3", false, 1},
        {"9223372036854775808", false, -1},
        {"", false, -1},
        {"x", false, -1},
    };
    for (const auto& c : cases) {
        // No row's text reads as -1, so a -1 in the value column means nothing was stored: no
        // digits, or a number past the range.
        int64_t v = -1;
        EXPECT_EQ(parse_canonical_int64(c.text, v), c.canonical) << c.text;
        EXPECT_EQ(v, c.value) << c.text;  // stored even when refused
    }
}

TEST(ModTextRules, ReadFile) {
    ScratchDir dir;
    // Not empty at the start, so reading the empty file has to clear what an earlier read left
    // behind.
    std::vector<uint8_t> out = {1, 2, 3};
    std::string message = "untouched";
    ASSERT_TRUE(read_file(dir.write("empty.bin", ""), out, &message));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(message, "untouched");

    ASSERT_TRUE(read_file(dir.write("two.bin", std::string("\r\n", 2)), out, &message));
    EXPECT_EQ(out, (std::vector<uint8_t>{'\r', '\n'}));  // raw bytes

    // One byte past the cap, without writing it: a sparse file.
    const fs::path big = dir.write("big.bin", "");
    // The cap is 256 * 1024 * 1024 = 268435456 bytes.
    fs::resize_file(big, 268435457);
    EXPECT_FALSE(read_file(big, out, &message));
    EXPECT_EQ(message, "archive is too large: " + big.string() + " holds 268435457 bytes, more than 268435456");

    // Whatever is not a regular file is refused without reading, with the path and the reason, and a FIFO
    // without a writer never blocks.
    const fs::path fifo = dir.path() / "pipe";
    // Opening a FIFO for reading normally waits for a writer, so a plain open would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero_link = dir.path() / "zero.zip";
    // The link is judged by its target, while the message names the link. /dev/zero never reaches
    // an end, so reading until end of file would not stop.
    fs::create_symlink("/dev/zero", zero_link);
    const fs::path missing = dir.path() / "missing.bin";
    for (const fs::path& p : {fifo, dir.path(), zero_link, fs::path("/dev/zero")}) {
        EXPECT_FALSE(read_file(p, out, &message)) << p;
        EXPECT_EQ(message, "cannot open " + p.string() + ": not a regular file");
    }
    // A missing file reports the system's reason, which keeps it apart from a path that exists but
    // is the wrong kind.
    EXPECT_FALSE(read_file(missing, out, &message));
    EXPECT_EQ(message, "cannot open " + missing.string() + ": No such file or directory");
    EXPECT_FALSE(read_file(missing, out));  // no place for the message
}

TEST(ModTextRules, FingerprintsAreStandardSha256) {
    // FIPS 180-4 examples.
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes no longer fit one 64-byte block with the padding, which takes at least 9
    // bytes: 56 + 9 = 65.
    EXPECT_EQ(fingerprint_text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes is exactly 15625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(fingerprint_text(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    ScratchDir dir;
    std::string text;
    // 37 is odd, so any 256 bytes in a row are all different: the full text holds each byte value,
    // NUL and those above 127 included.
    for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 37 + 11));
    // Lengths around the padding limits: 55 + 9 = 64 fills one block, 56 needs a second, 64 is a
    // full block of data, and 119 + 9 = 128 fills two.
    for (const size_t n : {size_t(0), size_t(55), size_t(56), size_t(64), size_t(119), size_t(300)}) {
        const std::string part = text.substr(0, n);
        const fs::path p = dir.write(std::to_string(n) + ".bin", part);
        EXPECT_EQ(fingerprint_text(part), sha256sum_of(p)) << n;
    }
}

}  // namespace
