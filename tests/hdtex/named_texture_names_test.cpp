// Names of the name-keyed pack: every accepted form parses to a self-consistent key and formats back to one
// canonical text; the hashes equal the library's one-shot XXH3-64 of the bytes the name describes.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <string>
#include <vector>

#include "hdtex/named_texture_pack.h"

namespace {

// The valid name many cases start from, with ten fields between dashes: kind, format, texture
// hash, palette hash, area, x, y, rectangle and the two ends of the palette range. One hash is in
// lower case and the other in upper case, so one parse covers both.
const std::string kP4 = "texupload-P4-0123456789abcdef-FEDCBA9876543210-64x256-0-0-64x64-P0-15";

// Changes the first occurrence, in a copy. If the text is not found, replace throws
// std::out_of_range, so a mistyped pattern cannot pass as an unchanged name.
std::string with(std::string name, const std::string& from, const std::string& to) {
    return name.replace(name.find(from), from.size(), to);
}

TEST(NamedTextureNames, AcceptedNamesParseToTheirKeyAndCanonicalText) {
    NamedTextureKey k{};
    ASSERT_EQ(named_texture_parse_name((kP4 + ".PNG").c_str(), &k), 1);
    EXPECT_EQ(k.texture_hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(k.palette_hash, 0xFEDCBA9876543210ull);
    EXPECT_EQ(k.width, 64);
    EXPECT_EQ(k.height, 256);
    EXPECT_EQ(k.rect_width, 64);
    EXPECT_EQ(k.rect_height, 64);
    EXPECT_EQ(k.texpage, 0);
    EXPECT_EQ(k.format, 0);
    EXPECT_EQ(k.palette_min, 0);
    EXPECT_EQ(k.palette_max, 15);
    // The canonical text has upper-case hashes and no extension.
    EXPECT_EQ(named_texture::stem(k), "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-64x64-P0-15");

    // P0-16 is accepted for STP8, whose palette has 256 entries, but not for P4. In the last row
    // the leading zeros vanish and the rectangle just fits its area: 3 + 7 = 10 columns and 1 + 1
    // = 2 rows.
    const struct {
        std::string name;
        std::string canonical;
        uint8_t format, st, texpage;
    } accepted[] = {
        {with(kP4, "P4", "P8") + ".webp", "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-64x64-P0-15", 1, 0,
         0},
        {with(with(kP4, "P4", "STP8"), "P0-15", "P0-16") + ".jpeg",
         "texupload-STP8-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-64x64-P0-16", 1, 1, 0},
        {"texpage-C16-00000000000000AA-256x256-0-0-256x256.jpg", "texpage-C16-00000000000000AA-256x256-0-0-256x256", 2,
         0, 1},
        {"texupload-C16-00000000000000AA-0010x0002-003-1-7x01", "texupload-C16-00000000000000AA-10x2-3-1-7x1", 2, 0, 0},
    };
    for (const auto& c : accepted) {
        NamedTextureKey key{};
        ASSERT_EQ(named_texture_parse_name(c.name.c_str(), &key), 1) << c.name;
        EXPECT_EQ(key.format, c.format) << c.name;
        EXPECT_EQ(key.semitransparent, c.st) << c.name;
        EXPECT_EQ(key.texpage, c.texpage) << c.name;
        EXPECT_EQ(named_texture::stem(key), c.canonical) << c.name;
        NamedTextureKey again{};
        ASSERT_EQ(named_texture_parse_name(c.canonical.c_str(), &again), 1);
        // Comparing the bytes also covers fields the loop does not check one by one, such as the
        // sizes, offsets and palette limits.
        EXPECT_EQ(std::memcmp(&again, &key, sizeof key), 0) << "the canonical text gives the same key";
    }
}

TEST(NamedTextureNames, MalformedOrInconsistentNamesAreRefused) {
    const std::string c16 = "texupload-C16-00000000000000AA-16x16-0-0-16x16";
    // The rows made by with() change one place in a name, so a refusal points at one rule. An x of
    // 2 fails in P4 because a word holds 4 texels, and 65536 must not wrap to a valid 0 in 16
    // bits.
    const std::string refused[] = {
        with(kP4, "P0-15", "P0-16"),                         // P4 allows palette indices up to 15
        with(kP4, "P4", "ST"),                               // the prefix needs a format behind it
        "texpage-C16-00000000000000AA-255x256-0-0-255x256",  // a texture page is 256 words wide in C16
        c16 + "-P0-15-x-y",                                  // C16 with ten fields
        "texupload-P4-0123456789abcdef-64x256-0-0-64x64",    // P4 with seven
        "dir/" + kP4 + ".png",
        "dir\\" + kP4 + ".png",
        kP4 + ".bmp",
        with(kP4, "-0-0-", "-" + std::string(121, '0') + "-0-") + ".png",  // 193 bytes, else valid
        with(c16, "16x16-0-0", "0x10-0-0"),
        with(c16, "16x16-0-0", "4X4-0-0"),
        with(c16, "-0-0-", "-+5-0-"),
        with(c16, "00000000000000AA", "0000000000000AA"),
        with(c16, "00000000000000AA", "000000000000000AA"),
        with(c16, "texupload", "TexUpload"),
        with(c16, "16x16-0-0-16x16", "16x16-0-0-17x16"),  // past the area
        with(c16, "-0-0-", "-65536-0-"),
        with(kP4, "0-0-64x64", "2-0-64x64"),  // P4 rectangles start on whole words
        with(kP4, "P0-15", "P9-3"),           // minimum above maximum
        with(kP4, "P0-15", "0-15"),
        "texupload-C16-00000000000000AA--16x16-0-0-16x16",
        "",
    };
    for (const std::string& name : refused) {
        NamedTextureKey k{};
        // Set beforehand to catch a parser that clears or half fills the key before it refuses.
        k.width = 77;
        EXPECT_EQ(named_texture_parse_name(name.c_str(), &k), 0) << name;
        EXPECT_EQ(k.width, 77) << "unchanged on refusal: " << name;
    }
    NamedTextureKey k{};
    EXPECT_EQ(named_texture_parse_name(nullptr, &k), 0);
    EXPECT_EQ(named_texture_parse_name(kP4.c_str(), nullptr), 0);
    // A name of exactly 192 bytes (leading zeros are allowed) is accepted.
    const std::string padded = with(kP4, "-0-0-", "-" + std::string(120, '0') + "-0-") + ".png";
    // kP4 with its extension has 73 bytes; 120 zeros in place of one make 192, so the refused name
    // with 121 zeros is one byte over.
    ASSERT_EQ(padded.size(), 192u);
    EXPECT_EQ(named_texture_parse_name(padded.c_str(), &k), 1);
}

TEST(NamedTextureNames, FormattingNeedsRoomForTheTerminator) {
    NamedTextureKey k{};
    ASSERT_EQ(named_texture_parse_name(kP4.c_str(), &k), 1);
    const std::string text = named_texture::stem(k);
    std::vector<char> buf(text.size() + 1, '#');
    // The size counts the terminator: a buffer just as long as the text is refused, and one byte
    // more is enough.
    EXPECT_EQ(named_texture_format_name(&k, buf.data(), text.size()), 0);
    EXPECT_EQ(named_texture_format_name(&k, buf.data(), text.size() + 1), 1);
    EXPECT_EQ(std::string(buf.data()), text);
    NamedTextureKey bad = k;
    // The key is still P4, whose palette indices end at 15.
    bad.palette_max = 16;
    buf.assign(buf.size(), '#');
    EXPECT_EQ(named_texture_format_name(&bad, buf.data(), buf.size()), 0);
    EXPECT_EQ(buf[0], '#') << "an invalid key leaves the buffer untouched";
    EXPECT_EQ(named_texture_format_name(&k, buf.data(), 0), 0);
}

TEST(NamedTextureNames, HashesAreTheOneShotHashOfTheirBytes) {
    // One word more than the 1024 x 512 of VRAM, so a count just past the limit can be tried on a
    // buffer that really has that many.
    std::vector<uint16_t> vram(524289);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 9);
    std::vector<uint8_t> bytes;
    // Low byte first, whatever the host's byte order: 0x1234 is hashed as 34 12.
    for (size_t i = 0; i < 3000; ++i) bytes.push_back(uint8_t(vram[i])), bytes.push_back(uint8_t(vram[i] >> 8));
    EXPECT_EQ(named_texture_hash_words_le(vram.data(), 3000), XXH3_64bits(bytes.data(), bytes.size()));
    // Null is accepted with a count of 0 and gives the hash of no bytes; null with words to read
    // returns 0, the failure value.
    EXPECT_EQ(named_texture_hash_words_le(nullptr, 0), XXH3_64bits(nullptr, 0));
    EXPECT_EQ(named_texture_hash_words_le(nullptr, 1), 0u);
    EXPECT_NE(named_texture_hash_words_le(vram.data(), 524288), 0u);
    EXPECT_EQ(named_texture_hash_words_le(vram.data(), 524289), 0u);

    std::vector<uint16_t> rows;
    for (int r = 0; r < 5; ++r)
        for (int c = 1000; c < 1024; ++c) rows.push_back(vram[size_t(300 + r) * 1024 + size_t(c)]);
    // The rectangle ends exactly at column 1023, and its 24 * 5 = 120 words hash as if they were
    // stored without gaps.
    EXPECT_EQ(named_texture_hash_rect(vram.data(), 524288, 1000, 300, 24, 5),
              named_texture_hash_words_le(rows.data(), rows.size()));
    // One past each limit: 1000 + 25 = 1025 columns, then 508 + 5 = 513 rows, then a buffer one
    // word short of full VRAM, which is refused although the rectangle would fit in it.
    EXPECT_EQ(named_texture_hash_rect(vram.data(), 524288, 1000, 300, 25, 5), 0u);
    EXPECT_EQ(named_texture_hash_rect(vram.data(), 524288, 0, 508, 4, 5), 0u);
    EXPECT_EQ(named_texture_hash_rect(vram.data(), 524287, 0, 0, 4, 4), 0u);
    EXPECT_EQ(named_texture_hash_rect(vram.data(), 524288, 0, 0, 0, 4), 0u);
    EXPECT_EQ(named_texture_hash_rect(nullptr, 524288, 0, 0, 4, 4), 0u);
}

}  // namespace
